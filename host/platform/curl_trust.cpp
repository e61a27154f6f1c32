/*
 * Turns on peer and host checking for a libcurl transfer and registers a callback that libcurl
 * runs on its new TLS context.
 */
#include "curl_trust.h"

#include <openssl/ssl.h>

namespace qvhost {

namespace {

// libcurl has loaded the system's store into the context already.
CURLcode addExtraTrust(CURL*, void* context, void* file)
{
    const std::string& path = *static_cast<const std::string*>(file);
    if (!path.empty()) SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(context), path.c_str(), nullptr);
    return CURLE_OK;
}

}  // namespace

void curlTrustExtraCertificates(CURL* easy, const std::string* caFile)
{
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addExtraTrust);
    // Only the pointer is stored; the path is read later, when the callback runs.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, caFile);
}

}  // namespace qvhost
