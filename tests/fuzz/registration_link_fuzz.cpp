// Feeds arbitrary bytes to the registration link reader as a query (the
// first byte picks the host). What it reads is a value that was in the
// query, never empty, and nothing comes from another host.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string host = (data[0] & 1) != 0 ? "registration" : "other";
    const std::string query(reinterpret_cast<const char*>(data + 1), size - 1);
    const qvhost::RegistrationLinkFields fields = qvhost::parseRegistrationLink(host, query);
    if (host != "registration" && (fields.hasSerial || fields.hasAccessToken)) abort();
    if (fields.hasSerial && (fields.serial.empty() || query.find("serial=" + fields.serial) == std::string::npos))
        abort();
    if (fields.hasAccessToken &&
        (fields.accessToken.empty() || query.find("access_token=" + fields.accessToken) == std::string::npos))
        abort();
    return 0;
}
