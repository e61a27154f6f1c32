#include "service_override_double.h"

#include <mutex>

#include "base/system_reads.h"

namespace {

std::mutex overrideLock;
std::string serverOverride;

}  // namespace

namespace qvtest {

void setServerOverride(const std::string& server)
{
    std::lock_guard<std::mutex> guard(overrideLock);
    serverOverride = server;
}

}  // namespace qvtest

extern "C" const char* getVESKServerOverride(void)
{
    // The text stays valid until the next set; tests set it only while no
    // request is being made.
    std::lock_guard<std::mutex> guard(overrideLock);
    return serverOverride.empty() ? nullptr : serverOverride.c_str();
}
