#include "substitute_service.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <strings.h>

#include "net/http.h"
#include "net/webservice/core.h"
#include "network_driver.h"

namespace qvtest {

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
        recorded.path = request.target;
        for (const auto& [key, value] : request.headers) recorded.headers.emplace(key, value);
        recorded.body = request.body;
        Route route;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(recorded);
            auto found = routes_.find(request.method + " " + request.path);
            if (found != routes_.end()) route = found->second;
        }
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
        return ServiceAnswer{200, "{\"time\":\"2024-05-06T07:08:09Z\"}"};
    });
}

SubstituteService::~SubstituteService() { uninstall(); }

void SubstituteService::route(const std::string& method, const std::string& path, Route answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    routes_[method + " /api/v2/" + path] = std::move(answer);
}

void SubstituteService::install()
{
    server_.start();
    vesk_setServiceDomain("localhost");
    qv_vesk_setServiceHost(host().c_str());
    qvhost::setNetworkCAFile(certificate_.certificateFile);
}

void SubstituteService::uninstall()
{
    vesk_setServiceDomain("");
    qv_vesk_setServiceHost("");
    qvhost::setNetworkCAFile("");
}

std::vector<RecordedRequest> SubstituteService::requests()
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool SubstituteService::authorized(const RecordedRequest& request) const
{
    return request.header("Authorization") == "Token " + token_;
}

}  // namespace qvtest
