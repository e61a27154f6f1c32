/*
 * Reads text from outside into plain results without touching the network or any shared state.
 * noticeResultForAnswer checks the transfer first, then the JSON, then uses hasWebScheme to decide
 * whether the answer holds a link worth showing. parseRegistrationLink stands apart and picks two
 * fields out of a query.
 */
#include "web_answers.h"

#include <json/reader.h>

#include <cctype>
#include <sstream>

namespace qvhost {

bool hasWebScheme(const std::string& url)
{
    std::string lower;
    for (size_t i = 0; i < url.size() && i < 9; ++i) lower += char(std::tolower(static_cast<unsigned char>(url[i])));
    for (const std::string scheme : {"http://", "https://"}) {
        if (lower.compare(0, scheme.size(), scheme) == 0 && url.size() > scheme.size() && url[scheme.size()] != '/')
            return true;
    }
    return false;
}

int noticeResultForAnswer(int curlCode, long httpStatus, const std::string& body, Json::Value& response,
                          std::string* logLine)
{
    response = Json::Value();
    if (curlCode != 0 || httpStatus != 200) {
        if (logLine != nullptr)
            *logLine = "Noticor: error: " + std::to_string(curlCode) + ", http code: " + std::to_string(httpStatus);
        return -1;
    }
    // An empty answer has no page to show: nothing new.
    if (body.empty()) return 1;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(body);
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &response, &errors);
    } catch (const Json::Exception& e) {
        // The reader throws past its nesting limit instead of failing.
        errors = e.what();
    }
    if (!parsed) {
        // A failed parse may leave part of a value behind.
        response = Json::Value();
        if (logLine != nullptr) *logLine = "Noticor: JSON parse error: " + errors;
        return -1;
    }
    // Looking up a member in an array or number would throw in JsonCpp.
    if (!response.isObject()) return 1;
    const Json::Value* url = response.find("URL", "URL" + 3);
    return url != nullptr && url->isString() && hasWebScheme(url->asString()) ? 0 : 1;
}

RegistrationLinkFields parseRegistrationLink(const std::string& host, const std::string& query)
{
    RegistrationLinkFields fields;
    if (host != "registration") return fields;
    size_t start = 0;
    // The last piece moves start to one past the size, which ends the loop; an empty query gives
    // one empty piece.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        const size_t equals = piece.find('=');
        // Only the first "=" splits, so "serial=a=b" gives "a=b". A repeated key overwrites the
        // earlier value, but an empty repeat is skipped.
        if (equals != std::string::npos && equals + 1 < piece.size()) {
            const std::string key = piece.substr(0, equals);
            if (key == "serial") {
                fields.serial = piece.substr(equals + 1);
                fields.hasSerial = true;
            } else if (key == "access_token") {
                fields.accessToken = piece.substr(equals + 1);
                fields.hasAccessToken = true;
            }
        }
        start = end + 1;
    }
    return fields;
}

}  // namespace qvhost
