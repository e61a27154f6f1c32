// The desktop's network driver: the qv_network_ functions of the platform
// contract (platform/network.h) over standalone Asio, with asio::ssl for
// TLS. One worker thread runs the runtime's network steps in order and,
// whenever no step waits, reads the open connections straight into their
// ring buffers. Wi-Fi is simulated: three access points, a 2 s scan, a 3 s
// connect, a 3 s first start. Free of the window toolkit, so headless tests
// link it.
#ifndef QV_HOST_NETWORK_DRIVER_H
#define QV_HOST_NETWORK_DRIVER_H

#include <string>

#include "platform/network.h"

namespace qvhost {

// The host name whose lookup tells whether the internet is reachable.
// Empty (the default) turns the probe off: the internet counts as reachable.
void setNetworkProbeHost(const std::string& host);
// A file of extra trusted certificates (PEM) for TLS, on top of the system's.
void setNetworkCAFile(const std::string& path);
// The file set by setNetworkCAFile ("" for none); the analytics client's
// HTTPS trusts it too.
std::string networkCAFile();
// The names of the three simulated access points (each the password of the
// secured two; the third is open).
void setSimulatedAccessPointNames(const std::string& first, const std::string& second, const std::string& third);
// Fills the simulated access-point table (the main window does this once).
void CreateInternalAccessPoints();

// Looks the probe host up now and keeps the answer (status queries read the
// kept answer, which a background lookup refreshes every 2 s).
void refreshNetworkProbe();
// Ends the background lookup (program exit).
void shutdownNetworkProbe();

}  // namespace qvhost

#endif
