/*
 * Keeps the listed ports in one mutex-guarded vector, so threads may add, remove and test ports
 * concurrently.
 */
#include "own_ports.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex portsLock;
std::vector<uint16_t> ports;  // a port listed twice is held twice

}  // namespace

void qvhost_addOwnPort(uint16_t port)
{
    if (port == 0) return;
    std::lock_guard<std::mutex> guard(portsLock);
    ports.push_back(port);
}

void qvhost_removeOwnPort(uint16_t port)
{
    std::lock_guard<std::mutex> guard(portsLock);
    auto at = std::find(ports.begin(), ports.end(), port);
    // Drops one entry at most: after two adds of 8080, one removal leaves the port listed.
    if (at != ports.end()) ports.erase(at);
}

bool qvhost_isOwnPort(uint16_t port)
{
    std::lock_guard<std::mutex> guard(portsLock);
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}
