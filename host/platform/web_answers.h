// The toolkit-free readers behind the update notice and the account link:
// mapping the update-notice service's answer to a result, and reading a
// registration link's query. Each takes outside text and must hold for
// any bytes.
#pragma once

#include <json/value.h>

#include <string>

namespace qvhost {

// True for an absolute "http:" or "https:" URL (any case) with something
// after the "//" that does not begin with "/".
bool hasWebScheme(const std::string& url);

// The update notice's result for a finished transfer (libcurl's result
// code, the HTTP status, the body): -1 a failed transfer, a status other
// than 200 or a body that is not JSON (the log line in *logLine); 1 an
// empty body or an answer without an http(s) "URL" string; 0 an answer
// with one. The parsed answer goes to `response` (null on failure).
int noticeResultForAnswer(int curlCode, long httpStatus, const std::string& body, Json::Value& response,
                          std::string* logLine);

// A registration link's serial and token (raw, not percent-decoded) when
// its host is exactly "registration": the query split at "&", the key
// before the first "=", pieces with an empty value skipped, other keys
// ignored.
struct RegistrationLinkFields {
    std::string serial, accessToken;
    bool hasSerial = false, hasAccessToken = false;
};
RegistrationLinkFields parseRegistrationLink(const std::string& host, const std::string& query);

}  // namespace qvhost
