// Download throughput of the HTTP client over the network driver, from a
// loopback server, against libcurl fetching the same URL in the same run.
// The body is 64 MiB; both clients throw it away as it arrives.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "loopback_servers.h"
#include "net/http.h"
#include "network_driver.h"
#include "platform_double.h"

namespace {

constexpr size_t kBodySize = size_t(64) << 20;

struct Servers {
    // Declared before secure because members are built in this order and secure takes the address
    // of the certificate.
    qvtest::TestCertificate certificate = qvtest::makeCertificate("localhost");
    qvtest::LoopbackHTTPServer plain;
    qvtest::LoopbackHTTPServer secure{&certificate};
    Servers()
    {
        for (auto* server : {&plain, &secure}) {
            server->server().Get("/big", [](const httplib::Request&, httplib::Response& response) {
                // httplib calls the provider again and again until kBodySize bytes have gone out.
                // Each call sends at most one 256 KiB block, so the 64 MiB body takes at least 256
                // calls; the length cap keeps the last one from running past the announced size.
                response.set_content_provider(kBodySize, "application/octet-stream",
                                              [](size_t offset, size_t length, httplib::DataSink& sink) {
                                                  static const std::string block(256 * 1024, 'z');
                                                  size_t n = std::min(length, block.size());
                                                  (void)offset;
                                                  return sink.write(block.data(), n);
                                              });
            });
            server->start();
        }
        qvhost::setNetworkCAFile(certificate.certificateFile);
    }
};

Servers& servers()
{
    static Servers instance;
    return instance;
}

// Atomic because the waiting loop in fetchWithClient only sleeps and reads, so the callbacks that
// write these have to run on another thread. One pair serves every request, which allows one
// connection at a time.
std::atomic<size_t> received{0};
std::atomic<bool> finished{false};

int discard(HTTPConnection*, int, const char*, size_t length, int)
{
    received += length;
    return static_cast<int>(length);
}
void onClosed(HTTPConnection*) { finished = true; }

void fetchWithClient(benchmark::State& state, bool tls)
{
    qvtest::resetPlatform();
    int port = tls ? servers().secure.port() : servers().plain.port();
    for (auto _ : state) {
        // Both are reset before the request goes out; a reset after it could wipe out the
        // end-of-connection signal and leave the loop below waiting for ever.
        received = 0;
        finished = false;
        // The certificate is made for localhost, so the TLS run connects by that name.
        HTTPConnection* http = qv_http_new(tls ? "localhost" : "127.0.0.1", port, tls);
        qv_http_setResponseCallback(http, discard);
        qv_http_setConnectionClosedCallback(http, onClosed);
        qv_http_requestPath(http, "GET", "/big", nullptr, 0, nullptr, 0);
        while (!finished.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        qv_http_release(http);
        if (received.load() != kBodySize) state.SkipWithError("short body");
    }
    qv_network_stop();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}

// libcurl takes a count smaller than size * count as a write error and ends the transfer, so the
// full count goes back even though the data is dropped.
size_t curlDiscard(char*, size_t size, size_t count, void* userdata)
{
    *static_cast<size_t*>(userdata) += size * count;
    return size * count;
}

void fetchWithCurl(benchmark::State& state, bool tls)
{
    std::string url = tls ? "https://localhost:" + std::to_string(servers().secure.port()) + "/big"
                          : "http://127.0.0.1:" + std::to_string(servers().plain.port()) + "/big";
    for (auto _ : state) {
        size_t got = 0;
        // A new handle per iteration means a new connection each time, as on the client's side, so
        // both pay for connecting and, with TLS, for the handshake.
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlDiscard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
        if (tls) curl_easy_setopt(curl, CURLOPT_CAINFO, servers().certificate.certificateFile.c_str());
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (got != kBodySize) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}

void BM_HTTPClientPlain(benchmark::State& state) { fetchWithClient(state, false); }
void BM_CurlPlain(benchmark::State& state) { fetchWithCurl(state, false); }
void BM_HTTPClientTLS(benchmark::State& state) { fetchWithClient(state, true); }
void BM_CurlTLS(benchmark::State& state) { fetchWithCurl(state, true); }

// Wall-clock time is used because the client's work happens on other threads while the benchmark
// thread sleeps; its own CPU time would show next to nothing.
BENCHMARK(BM_HTTPClientPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HTTPClientTLS)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlTLS)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
