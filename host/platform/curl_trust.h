// The extra trusted certificates of the network driver's CA-file setting
// for a libcurl transfer, on top of the system's store.
#pragma once

#include <string>

#include <curl/curl.h>

#include "network_driver.h"

namespace qvhost {

// Verifies the peer and its host name, and adds the PEM file (when the
// path is not empty) to the trusted certificates. The path must outlive
// the transfer.
void curlTrustExtraCertificates(CURL* easy, const std::string* caFile);

}  // namespace qvhost
