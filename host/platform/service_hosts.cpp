#include "service_hosts.h"

#include <cctype>

#include "net/http.h"
#include "net/simple_http.h"
#include "net/webservice/core.h"
#include "network_driver.h"
#include "system/access.h"

namespace qvhost {

namespace {

std::string trimmed(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string effectiveServiceHost(const std::string& serviceHost, const std::string& override)
{
    const std::string chosen = trimmed(override);
    return !chosen.empty() ? chosen : trimmed(serviceHost);
}

std::string serviceHostName(const std::string& host)
{
    std::string name = trimmed(host);
    // A ":port" ending of one to five digits is the port, as the request
    // queue reads it.
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos && colon + 1 < name.size() && name.size() - colon - 1 <= 5) {
        bool digits = true;
        for (size_t i = colon + 1; i < name.size(); ++i) digits &= std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (digits) name.erase(colon);
    }
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

void applyServiceHost(const std::string& host, const std::string& caFile)
{
    const std::string chosen = trimmed(host);
    const std::string name = serviceHostName(chosen);
    // The certificates first: a request the new host setting lets out
    // already verifies against them.
    setNetworkCAFile(trimmed(caFile));
    // The name alone decides TLS and the token; the host with its port is
    // where requests go.
    vesk_setServiceDomain(name.c_str());
    qv_http_setMakerDomain(name.c_str());
    qv_http_setCrashDataHost(name.c_str());
    qv_vesk_setServiceHost(name.empty() ? "" : chosen.c_str());
    qv_setAccessServiceDomain(0, name.c_str());
    for (int i = 1; i < kAccessServiceDomainCount; ++i) qv_setAccessServiceDomain(i, nullptr);
}

}  // namespace qvhost
