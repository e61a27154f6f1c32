// HTTP responses from arbitrary bytes, through the fake network driver: the
// first byte of the input sets the read-buffer size, the second the size of
// the pieces the bytes arrive in. Parsing, the body callback and reads must
// stay inside the buffers whatever the server sends.
#include <cstdint>
#include <cstring>
#include <string>

#include "fake_network.h"
#include "net/http.h"
#include "platform_double.h"

namespace {

int consumeSome(HTTPConnection*, int, const char* data, size_t length, int)
{
    if (length > 0 && data == nullptr) __builtin_trap();
    volatile char sink = 0;
    for (size_t i = 0; i < length; ++i) sink = sink ^ data[i];
    return length > 3 ? int(length - 3) : int(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    qvtest::resetPlatform();
    qvtest::resetNetwork();
    const int bufferSize = 64 + data[0] * 16;
    const size_t piece = 1 + data[1] % 97;
    const bool withCallback = (data[1] & 0x80) != 0;
    std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    HTTPConnection* http = qv_http_new("example.org", 80, 0);
    qv_http_setReadBufferSize(http, bufferSize);
    if (withCallback) qv_http_setResponseCallback(http, consumeSome);
    qv_http_setKeepAlive(http, 1);
    qv_http_requestPath(http, "GET", "/", nullptr, 0, nullptr, 0);
    qv_http_requestPath(http, "GET", "/again", nullptr, 0, nullptr, 0);
    qvtest::runSteps();
    char out[300];
    for (size_t at = 0; at < bytes.size(); at += piece) {
        int slot = http->tcp.handle.load();
        if (slot < 0) break;
        std::string left = qvtest::deliver(slot, bytes.substr(at, piece));
        qvtest::runSteps();
        if (qv_http_read(http, out, sizeof out) > int(sizeof out)) __builtin_trap();
        if (!left.empty()) qv_http_read(http, nullptr, left.size());
    }
    int slot = http->tcp.handle.load();
    if (slot >= 0) qvtest::peerClose(slot);
    qvtest::runSteps();
    for (int i = 0; i < 64 && qv_http_read(http, out, sizeof out) > 0; ++i) {
    }
    qv_http_close(http);
    qvtest::runSteps();
    qv_http_release(http);
    qv_network_stop();
    return 0;
}
