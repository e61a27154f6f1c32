// URLs from arbitrary text: the parts stay inside the text and are sane.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/http.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    std::string text(reinterpret_cast<const char*>(data), size);
    URLParts* parts = qv_url_parse(text.c_str());
    if (parts != nullptr) {
        if (parts->path == nullptr || parts->path[0] != '/') __builtin_trap();
        if (parts->port <= 0 || parts->port > 65535) __builtin_trap();
        if (parts->host != nullptr) {
            if (strchr(parts->host, '/')) __builtin_trap();
            // A host with ":" is an IPv6 address given in brackets.
            if (strchr(parts->host, ':'))
                for (const char* c = parts->host; *c != '\0'; ++c)
                    if (!isxdigit(static_cast<unsigned char>(*c)) && *c != ':' && *c != '.') __builtin_trap();
        }
        qv_url_free(parts);
    }
    return 0;
}
