// Feeds arbitrary bytes to the update notice's answer reader as a 200
// body. The result is one of -1, 0, 1; 0 only with an http(s) "URL"
// string, and a failure leaves no parsed answer behind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    Json::Value response;
    std::string log;
    const int result = qvhost::noticeResultForAnswer(0, 200, body, response, &log);
    if (result < -1 || result > 1) abort();
    if (result == -1 && (!response.isNull() || log.empty())) abort();
    if (result == 0) {
        if (!response.isObject() || !response["URL"].isString()) abort();
        if (!qvhost::hasWebScheme(response["URL"].asString())) abort();
    }
    return 0;
}
