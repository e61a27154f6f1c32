// A stand-in for the maker's web service on loopback: HTTPS with a
// certificate for "localhost" made at test time, recording every request.
// Installing it points the runtime at it through the simulator's own
// service-host step (qvhost::applyServiceHost), as the settings
// "/Hosts/Service" = "localhost:<port>" and "/Hosts/CAFile" = its
// certificate do. Routes answer under "/api/v2/"; tests and
// later endpoints add their own.
#ifndef QV_TESTS_NET_SUBSTITUTE_SERVICE_H
#define QV_TESTS_NET_SUBSTITUTE_SERVICE_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_servers.h"

namespace qvtest {

struct RecordedRequest {
    std::string method;
    std::string path;  // with the query
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct ServiceAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class SubstituteService {
public:
    using Route = std::function<ServiceAnswer(const RecordedRequest& request)>;

    // The token the service accepts ("Authorization: Token <token>").
    explicit SubstituteService(const std::string& acceptedToken = "device-token-1");
    ~SubstituteService();

    // Answers GET or POST of "/api/v2/" + path (without the query).
    void route(const std::string& method, const std::string& path, Route answer);
    // Starts listening and points the runtime at the service.
    void install();
    // Points the runtime away again (the service is off).
    static void uninstall();

    int port() const { return server_.port(); }
    // The PEM file of the certificate it serves (made at test time).
    const std::string& certificateFile() const { return certificate_.certificateFile; }
    std::string host() const { return "localhost:" + std::to_string(port()); }
    std::vector<RecordedRequest> requests();
    // The requests to paths under "/api/v2/" that begin with the prefix.
    std::vector<RecordedRequest> requestsTo(const std::string& prefix);
    bool authorized(const RecordedRequest& request) const;

    // Scoreboards of a game: GET "games/<game>/boards/" lists them; GET
    // "games/<game>/boards/<board>/" lists the board's scores best first;
    // POST there takes a cache file's entries ({"value":n,...}) as scores of
    // the token's player and answers 201 with the best of them and its rank.
    struct Board {
        std::string id;
        std::string name;
    };
    void scoreboards(const std::string& game, const std::vector<Board>& boards);
    void addScore(const std::string& game, const std::string& board, const std::string& player, int value);
    // The player the accepted token belongs to.
    static constexpr const char* kPlayer = "player-one";
    // What "device/utctime/" answers: 2024-05-06 07:08:09 UTC in seconds.
    static constexpr const char* kServerTime = "1714979289";

private:
    TestCertificate certificate_;
    LoopbackHTTPServer server_;
    std::string token_;
    std::mutex lock_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::vector<std::pair<std::string, int>>> scores_;  // "game/board" -> scores
    std::string scoresJSON(const std::string& key);
};

}  // namespace qvtest

#endif
