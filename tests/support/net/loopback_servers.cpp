/*
 * Makes self-signed certificates and runs servers on the loopback address, on ports the system
 * picks. The HTTP server leaves the protocol to cpp-httplib and gives its listening loop a thread.
 * The two socket servers work alike: an acceptor thread polls the listener in turns of 20 ms and
 * starts one worker thread per connection. They share an ending flag with their workers and the
 * same shutdown, whose order matters: flag, acceptor, workers, listener.
 */
#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

namespace {

// The certificate folders go when the test program ends.
struct MadeFolders {
    std::vector<std::string> folders;
    ~MadeFolders()
    {
        for (const std::string& folder : folders) std::filesystem::remove_all(folder);
    }
};
// Cleans up through a static destructor, so a test program that aborts leaves its folders behind.
MadeFolders madeFolders;

}  // namespace

namespace qvtest {

TestCertificate makeCertificate(const std::string& name)
{
    char pattern[] = "/tmp/qvcert-XXXXXX";
    // mkdtemp writes the chosen name over the X's in pattern, so the paths can be built from it
    // only after this call.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temp folder");
    TestCertificate out{pattern, std::string(pattern) + "/cert.pem", std::string(pattern) + "/key.pem"};
    madeFolders.folders.push_back(out.folder);

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The stored value 2 means X.509 version 3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::rand() & 0x7fffffff) + 1);
    // Valid from an hour ago, which tolerates a small clock difference, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    // Subject and issuer are the same name, and the certificate's own key signs it below: that
    // makes it self-signed.
    X509_set_issuer_name(cert, subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    std::string san = "DNS:" + name;
    // Clients check the host name against the subject alternative name. CA:TRUE lets the same
    // certificate file also serve as the client's CA file.
    for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                              {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // The signature covers the extensions and all other fields, so nothing may be changed after
    // this.
    X509_sign(cert, key, EVP_sha256());

    FILE* f = fopen(out.keyFile.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    f = fopen(out.certificateFile.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

LoopbackHTTPServer::LoopbackHTTPServer(const TestCertificate* certificate)
{
    if (certificate != nullptr)
        server_ = std::make_unique<httplib::SSLServer>(certificate->certificateFile.c_str(),
                                                       certificate->keyFile.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    // The read time-out also bounds the server's side of the TLS handshake,
    // and a connection gets the keep-alive time to bring its first request.
    // Both are generous: with short ones the server dropped a client that
    // was slow on a loaded machine (parallel test runs) after the client
    // had already counted its handshake as done. Stopping waits for a
    // connection only while a client keeps it open.
    server_->set_read_timeout(5, 0);
    server_->set_keep_alive_timeout(5);
}

// Binds on the caller's thread, so the port is known before the listening thread exists. It then
// waits for the loop to run, so that a stop right after the start finds a running server.
void LoopbackHTTPServer::start()
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHTTPServer::~LoopbackHTTPServer() { stop(); }

// May be called again, as the destructor does after an explicit stop: the thread is joined only
// once.
void LoopbackHTTPServer::stop()
{
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

RawServer::RawServer(Script script) : script_(std::move(script))
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0)
        throw std::runtime_error("raw server cannot listen");
    // The address was bound with port 0, which lets the system choose; this call reads the chosen
    // port back.
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        while (!ending_.load()) {
            pollfd fd{listener_, POLLIN, 0};
            // The short wait lets the loop look at the ending flag; a plain blocking accept would
            // keep the destructor waiting for one more client.
            if (poll(&fd, 1, 20) <= 0) continue;
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // fetch_add returns the old value, so the first connection gets index 0 while
            // connections() already says 1.
            int index = connections_.fetch_add(1);
            std::lock_guard<std::mutex> guard(lock_);
            workers_.emplace_back([this, client, index] { serve(client, index); });
        }
    });
}

namespace {

// Ends a server's accepting and serving threads, then its listening socket.
void stopServing(std::atomic<bool>& ending, std::thread& acceptor, std::mutex& lock, std::vector<std::thread>& workers,
                 int listener)
{
    ending.store(true);
    // Once the acceptor has ended no worker can be added, so the list taken below is complete.
    acceptor.join();
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The threads are moved out under the lock but joined without it: a RawServer worker takes
        // the same lock to record a request, and joining while holding it would deadlock.
        running.swap(workers);
    }
    for (auto& worker : running) worker.join();
    // Closed last, so the acceptor never polls a descriptor number that has been given to
    // something else.
    close(listener);
}

}  // namespace

// The threads end here, before the members they use (the script, the request list, the lock) are
// destroyed.
RawServer::~RawServer() { stopServing(ending_, acceptor_, lock_, workers_, listener_); }

std::vector<std::string> RawServer::requests()
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

// Serves one connection on its worker thread, request after request, until an answer asks to
// close, the peer leaves or the server ends. Bytes read beyond one request stay in received and
// begin the next, so requests sent back to back are told apart.
void RawServer::serve(int fd, int connection)
{
    std::string received;
    int requestIndex = 0;
    while (!ending_.load()) {
        // One request: the head, then a body of its Content-Length.
        size_t headEnd;
        while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (ending_.load()) break;
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fd);
                return;
            }
            received.append(buffer, size_t(got));
        }
        // The loop above gives up without a head only when the server is ending.
        if (headEnd == std::string::npos) break;
        size_t bodyLength = 0;
        size_t at = received.find("Content-Length: ");
        // The match is exact in case and spacing, and 16 is the length of the searched text. Text
        // found after the head belongs to the body and does not count; without the header the body
        // length is 0.
        if (at != std::string::npos && at < headEnd) bodyLength = std::strtoul(received.c_str() + at + 16, nullptr, 10);
        while (received.size() < headEnd + 4 + bodyLength) {
            char buffer[4096];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            received.append(buffer, size_t(got));
        }
        // With the empty line at 60 and a Content-Length of 5, the request is 60 + 4 + 5 = 69
        // bytes. Of 100 bytes received, 31 remain for the next round.
        std::string request = received.substr(0, headEnd + 4 + bodyLength);
        received.erase(0, request.size());
        {
            // Recorded before the answer is sent, so a test that has read the answer finds its
            // request in the list.
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        // Runs without the lock on this connection's thread. Connections can call the script at
        // the same time, so state it shares needs its own protection.
        RawAnswer answer = script_(request, connection, requestIndex++);
        for (const std::string& piece : answer.pieces) {
            size_t sent = 0;
            // A client that stops reading must not hold the server (and the
            // test that ends it) for good.
            while (sent < piece.size() && !ending_.load()) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would
                // end the test program. MSG_DONTWAIT keeps a full socket buffer from blocking past
                // the ending check.
                ssize_t n = send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                if (n <= 0) break;
                sent += size_t(n);
            }
            if (answer.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.pauseMs));
        }
        if (answer.close) break;
    }
    close(fd);
}

SocketServer::SocketServer(Handler handler, bool ipv6) : handler_(std::move(handler))
{
    listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Large enough for either address family; the zeroed port asks the system for a free one.
    sockaddr_storage storage{};
    socklen_t length;
    if (ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *address;
    }
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(listener_, 8) != 0)
        throw std::runtime_error("socket server cannot listen");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                 : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    acceptor_ = std::thread([this] {
        while (!ending_.load()) {
            pollfd fd{listener_, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) continue;
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            connections_.fetch_add(1);
            std::lock_guard<std::mutex> guard(lock_);
            workers_.emplace_back([this, client] {
                // The handler gets the flag itself, not a copy, so it sees the change when the
                // destructor sets it.
                handler_(client, ending_);
                // The handler must leave this close to the server: after a second close the number
                // could already belong to another thread's socket.
                close(client);
            });
        }
    });
}

SocketServer::~SocketServer() { stopServing(ending_, acceptor_, lock_, workers_, listener_); }

// Polls in 20 ms turns so that it notices the ending flag. Bytes that arrive together with the
// head are taken off the socket too and end up in *head. When the peer ends first, *head stays
// untouched.
bool readRequestHead(int fd, const std::atomic<bool>& ending, std::string* head)
{
    std::string received;
    while (!ending.load() && received.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        received.append(buffer, size_t(got));
    }
    if (head != nullptr) *head = received;
    return !ending.load();
}

}  // namespace qvtest
