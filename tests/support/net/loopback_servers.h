// Loopback servers for the network tests, on 127.0.0.1 and a free port:
// an HTTP(S) server (cpp-httplib) with a self-signed certificate made at
// test time, and a raw TCP server that answers each request with scripted
// bytes, written in given pieces, and records what it received.
#ifndef QV_TESTS_NET_LOOPBACK_SERVERS_H
#define QV_TESTS_NET_LOOPBACK_SERVERS_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qvtest {

// A key and a self-signed certificate for the name (as its common name and
// its one DNS subject name), written as PEM files into a new temp folder.
struct TestCertificate {
    std::string folder;
    std::string certificateFile;
    std::string keyFile;
};
TestCertificate makeCertificate(const std::string& name);

class LoopbackHTTPServer {
public:
    // Without a certificate: plain HTTP.
    explicit LoopbackHTTPServer(const TestCertificate* certificate = nullptr);
    ~LoopbackHTTPServer();
    httplib::Server& server() { return *server_; }
    // Starts listening (after the handlers are set); the port is free-chosen.
    void start();
    int port() const { return port_; }
    // Stops listening and waits for the handlers to return.
    void stop();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// Answers: the pieces to write for the n-th request (0-based) of the n-th
// connection, and whether to close the connection after them.
struct RawAnswer {
    std::vector<std::string> pieces;
    bool close = true;
    int pauseMs = 2;  // between pieces, so they arrive in separate reads
};

class RawServer {
public:
    using Script = std::function<RawAnswer(const std::string& request, int connection, int request_index)>;
    explicit RawServer(Script script);
    ~RawServer();
    int port() const { return port_; }
    // Every request received (head and body), in order.
    std::vector<std::string> requests();
    int connections() const { return connections_.load(); }

private:
    void serve(int fd, int connection);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> ending_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A listening socket on the loopback address (IPv4, or IPv6 "::1") whose
// every accepted connection runs the handler on its own thread: for peers
// that send at once, never answer or never read. The handler is told when
// the server is being destroyed and must return then; the server closes
// the socket after the handler returns.
// Reads one request head (up to its empty line) off a socket a
// SocketServer handler serves; false when the peer or the server ended
// first. The head read goes to *head when it is given.
bool readRequestHead(int fd, const std::atomic<bool>& ending, std::string* head = nullptr);

class SocketServer {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& ending)>;
    explicit SocketServer(Handler handler, bool ipv6 = false);
    ~SocketServer();
    int port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> ending_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace qvtest

#endif
