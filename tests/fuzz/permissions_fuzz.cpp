// A game's permissions file from arbitrary bytes: it loads into the access
// list, every check answers, a saved answer appends to it and the file then
// loads again.
#include <cstdint>
#include <string>

#include "memory_disk.h"
#include "platform_double.h"
#include "screens/modal.h"
#include "seams_double.h"
#include "system/access.h"

namespace {

const char* fuzzBundleID() { return "com.quorvane.fuzz"; }
constexpr const char* kPath = "/Data/com.quorvane.fuzz/Permissions";

void checkSome()
{
    static const char* const hosts[] = {"", "example.com", "a.example.com", "xample.com", "com", nullptr};
    static const int ports[] = {0, 80, 443, 65535, -1};
    for (const char* host : hosts)
        for (int port : ports) qv_checkAccess_privileged(kAccessNetwork, host, port, nullptr);
    qv_checkAccess_privileged(kAccessMicrophone, nullptr, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (qvtest::resetPlatform(), qvtest::resetSeams(), true);
    (void)once;
    qv_screenHooks.currentBundleID = fuzzBundleID;
    fuzzdisk::useNamed();
    fuzzdisk::addFile(kPath, data, size);
    qv_loadAccessControl();
    checkSome();
    // A host taken from the file itself, up to its first line end.
    std::string host(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    host = host.substr(0, host.find_first_of(std::string("\n\0", 2)));
    qv_addPermission(kAccessNetwork, 1, host.c_str(), 8080, nullptr, 1);
    qv_addPermission(kAccessMicrophone, 0, nullptr, 0, nullptr, 1);
    qv_loadAccessControl();
    checkSome();
    qv_clearAccessControl();
    return 0;
}
