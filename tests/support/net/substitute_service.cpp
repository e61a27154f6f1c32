/*
 * Plays the web service over HTTPS on localhost. One handler, set for GET and POST on any path,
 * records the request, looks up a route by method and path, and sends what the route returns. The
 * constructor fills the table with default routes, and scoreboards adds routes over scores kept in
 * memory. install starts the server and points the host's service settings at it, with its own
 * certificate as the CA file; uninstall empties those settings. The handlers run on the server's
 * threads, so requests, routes and scores are used under one lock.
 */
#include "substitute_service.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <strings.h>

#include <algorithm>
#include <regex>

#include "net/http.h"
#include "net/webservice/core.h"
#include "network_driver.h"
#include "service_hosts.h"

namespace qvtest {

// Compares names without regard to case, as HTTP requires. A missing header and an empty one both
// give ""; hasHeader tells them apart.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    for (const auto& entry : headers)
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

SubstituteService::SubstituteService(const std::string& acceptedToken)
    : certificate_(makeCertificate("localhost")), server_(&certificate_), token_(acceptedToken)
{
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        // The target keeps the query, while the route is looked up by the path without it:
        // "player/?x=1" is recorded in full and still finds the "player/" route.
        recorded.path = request.target;
        for (const auto& [key, value] : request.headers) recorded.headers.emplace(key, value);
        recorded.body = request.body;
        Route route;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(recorded);
            auto found = routes_.find(request.method + " " + request.path);
            // Copied out so that it can be called after the lock is released. The scoreboard
            // routes take the same lock, and calling them while holding it would deadlock.
            if (found != routes_.end()) route = found->second;
        }
        // Stands when no route matches; the request has been recorded by then all the same.
        ServiceAnswer answer{404, "{\"detail\":\"Not found.\"}"};
        if (route) answer = route(recorded);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType);
    };
    server_.server().Get(".*", handle);
    server_.server().Post(".*", handle);

    // The two requests of the client core.
    route("POST", "auth_echo/", [this](const RecordedRequest& request) {
        if (!authorized(request)) return ServiceAnswer{401, "{\"detail\":\"Invalid token.\"}"};
        return ServiceAnswer{200, request.body};
    });
    route("GET", "device/utctime/", [this](const RecordedRequest& request) {
        if (!authorized(request)) return ServiceAnswer{401, "{\"detail\":\"Invalid token.\"}"};
        // The time as the game API reads it: whole seconds, as text.
        return ServiceAnswer{200, kServerTime, "text/plain"};
    });

    // The account and device endpoints, answering as for a linked device.
    route("GET", "device/time/", [](const RecordedRequest&) {
        // Given without a token check, unlike the settings and player answers below.
        return ServiceAnswer{200, "{\"success\":true,\"country_name\":\"Canada\",\"region_name\":\"Ontario\","
                                  "\"city\":\"Toronto\",\"gmt_offset\":-18000}"};
    });
    route("GET", "device/settings/", [this](const RecordedRequest& request) {
        if (!authorized(request)) return ServiceAnswer{401, "{\"detail\":\"Invalid token.\"}"};
        return ServiceAnswer{200, "{\"settings\":{\"firmware_channel\":\"stable\",\"name\":\"Desk device\"}}"};
    });
    route("GET", "player/", [this](const RecordedRequest& request) {
        if (!authorized(request)) return ServiceAnswer{401, "{\"detail\":\"Invalid token.\"}"};
        return ServiceAnswer{200, std::string("{\"username\":\"") + kPlayer +
                                      "\",\"timezone\":\"America/Toronto\",\"uuid\":\"u-1\","
                                      "\"date_joined\":\"2024-01-02\"}"};
    });
    route("GET", "games/catalog/updated/", [](const RecordedRequest& request) {
        // The header is compared as text, not as a date: exactly "946684800" gets 200, while any
        // other value, or none, gets 304.
        return ServiceAnswer{request.header("If-Modified-Since") == "946684800" ? 200 : 304, ""};
    });
}

// The caller must hold lock_. It sorts a copy, so the stored scores keep the order they were added
// in, and a board without scores gives "[]". Equal scores keep that order but get ranks of their
// own: 50, 70, 70 become ranks 1 and 2 for the 70s and 3 for the 50.
std::string SubstituteService::scoresJSON(const std::string& key)
{
    auto scores = scores_[key];
    std::stable_sort(scores.begin(), scores.end(), [](auto& a, auto& b) { return a.second > b.second; });
    std::string body = "[";
    for (size_t i = 0; i < scores.size(); ++i) {
        if (i > 0) body += ",";
        body += "{\"rank\":" + std::to_string(i + 1) + ",\"value\":" + std::to_string(scores[i].second) +
                ",\"player\":\"" + scores[i].first + "\"}";
    }
    return body + "]";
}

void SubstituteService::addScore(const std::string& game, const std::string& board, const std::string& player,
                                 int value)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The key has the same "game/board" form that scoreboards builds, so scores can be added
    // before or after the boards are set up.
    scores_[game + "/" + board].emplace_back(player, value);
}

// The board list is turned into text once and kept by its route; calling this again for the same
// game replaces that list. Ids and names go into the JSON as they are, so they must not contain
// quotes or backslashes.
void SubstituteService::scoreboards(const std::string& game, const std::vector<Board>& boards)
{
    std::string list = "[";
    for (size_t i = 0; i < boards.size(); ++i)
        list += std::string(i > 0 ? "," : "") + "{\"board_id\":\"" + boards[i].id + "\",\"name\":\"" +
                boards[i].name + "\"}";
    list += "]";
    route("GET", "games/" + game + "/boards/", [list](const RecordedRequest&) { return ServiceAnswer{200, list}; });
    for (const Board& board : boards) {
        const std::string key = game + "/" + board.id;
        const std::string path = "games/" + game + "/boards/" + board.id + "/";
        route("GET", path, [this, key](const RecordedRequest&) {
            std::lock_guard<std::mutex> guard(lock_);
            return ServiceAnswer{200, scoresJSON(key)};
        });
        route("POST", path, [this, key](const RecordedRequest& request) {
            // A refused score gets 403, where the other token checks here answer 401.
            if (!authorized(request)) return ServiceAnswer{403, "{\"detail\":\"Invalid token.\"}"};
            // Matches only plain digits right after the colon, so a negative value or one after a
            // space is not seen.
            static const std::regex value("\"value\":([0-9]+)");
            int best = -1;
            std::lock_guard<std::mutex> guard(lock_);
            // Stores each score in the body, but the answer speaks of the best one. If the board
            // holds 90 and 70 and the body brings 80 and 60, all four are kept and the answer is
            // value 80, rank 2.
            for (std::sregex_iterator it(request.body.begin(), request.body.end(), value), end; it != end; ++it) {
                int score = std::stoi((*it)[1]);
                scores_[key].emplace_back(kPlayer, score);
                best = std::max(best, score);
            }
            // A matched value is never negative, so -1 still standing means that the body held
            // none.
            if (best < 0) return ServiceAnswer{400, "{\"detail\":\"No scores.\"}"};
            int rank = 1;
            // Only strictly higher scores push the rank down, so the new score does not count
            // against itself and ties share the better rank.
            for (const auto& entry : scores_[key])
                if (entry.second > best) rank++;
            return ServiceAnswer{201, std::string("{\"player\":\"") + kPlayer + "\",\"value\":" +
                                          std::to_string(best) + ",\"rank\":" + std::to_string(rank) + "}"};
        });
    }
}

SubstituteService::~SubstituteService()
{
    // The handlers use the members: they end before the members go.
    server_.stop();
    uninstall();
}

// The path is given without "/api/v2/" and must match exactly, final slash included. A second call
// for the same method and path replaces the first, which lets a test override a default route.
void SubstituteService::route(const std::string& method, const std::string& path, Route answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    routes_[method + " /api/v2/" + path] = std::move(answer);
}

void SubstituteService::install()
{
    // The port is chosen here, so the server has to start before its address is handed on.
    server_.start();
    // The step the simulator takes with its "/Hosts/Service" and
    // "/Hosts/CAFile" settings.
    qvhost::applyServiceHost(host(), certificate_.certificateFile);
}

void SubstituteService::uninstall() { qvhost::applyServiceHost("", ""); }

std::vector<RecordedRequest> SubstituteService::requests()
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<RecordedRequest> SubstituteService::requestsTo(const std::string& prefix)
{
    std::vector<RecordedRequest> out;
    // The prefix is tested at the start of the recorded target. requests() takes the lock and
    // returns a copy, so this method must not hold the lock itself.
    for (const RecordedRequest& request : requests())
        if (request.path.rfind("/api/v2/" + prefix, 0) == 0) out.push_back(request);
    return out;
}

bool SubstituteService::authorized(const RecordedRequest& request) const
{
    // The whole value has to match: with the token "abc" only "Token abc" passes, and a missing
    // header reads as empty and fails.
    return request.header("Authorization") == "Token " + token_;
}

}  // namespace qvtest
