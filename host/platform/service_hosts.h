// The web service's host as the settings give it ("/Hosts/Service", or
// "/VESK/override" where that is set), fed to every part of the runtime
// and the network driver that decides by it: which host is the service's
// (reached over TLS, verified against the system's trusted certificates
// and the extra file, and the only one the account token goes to), and
// which host games may always reach. An empty host turns the web service
// off. Free of the window toolkit, so the headless tests point the runtime
// at their loopback service through the same step the start-up takes.
#ifndef QV_HOST_PLATFORM_SERVICE_HOSTS_H
#define QV_HOST_PLATFORM_SERVICE_HOSTS_H

#include <string>

namespace qvhost {

// The host requests go to: the override when it is set, else the
// configured service host; surrounding blanks are cut.
std::string effectiveServiceHost(const std::string& serviceHost, const std::string& override);
// The name of a "name" or "name:port" host, in small letters.
std::string serviceHostName(const std::string& host);
// Points the runtime and the driver at the host ("name" or "name:port",
// "" for none). caFile names a PEM file of extra trusted certificates, or
// is empty.
void applyServiceHost(const std::string& host, const std::string& caFile);

}  // namespace qvhost

#endif
