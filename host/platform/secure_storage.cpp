// The runtime's secure-storage functions over the host's secret store.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "secure_store.h"

namespace {

// Kinds keep the two sorts of secret apart in the store. Access points are named by their SSID;
// the account kind has one fixed entry, so storing a new token replaces the old one. Changing
// these strings would leave secrets already stored out of reach.
const char* const kWifi = "wifi";
const char* const kAccount = "account";
const char* const kAccountEntry = "token";

// Copies the text with its closing zero into malloc memory, which the receiver owns and releases
// with free. Null means the allocation failed.
char* hostCopy(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

extern "C" {

int secureStorage_storeAccessPoint(const char* ssid, const char* password)
{
    if (ssid == nullptr || password == nullptr) return 0;
    return qvhost::secureStore().store(kWifi, ssid, password) ? 1 : 0;
}

char* secureStorage_getAccessPointPassword(const char* ssid)
{
    if (ssid == nullptr) return nullptr;
    auto secret = qvhost::secureStore().lookup(kWifi, ssid);
    return secret ? hostCopy(*secret) : nullptr;
}

void secureStorage_deleteAccessPoint(const char* ssid)
{
    if (ssid != nullptr) qvhost::secureStore().remove(kWifi, ssid);
}

void secureStorage_pruneAccessPoints(int (*isUnknown)(const char* ssid))
{
    if (isUnknown == nullptr) return;
    auto& store = qvhost::secureStore();
    // names returns its own list, so removing entries inside the loop does not disturb the walk. A
    // nonzero answer from the callback deletes that access point.
    for (const auto& name : store.names(kWifi))
        if (isUnknown(name.c_str())) store.remove(kWifi, name);
}

int secureStorage_storeAccountToken(const char* token)
{
    if (token == nullptr) return 0;
    return qvhost::secureStore().store(kAccount, kAccountEntry, token) ? 1 : 0;
}

char* secureStorage_getAccountToken(void)
{
    auto secret = qvhost::secureStore().lookup(kAccount, kAccountEntry);
    return secret ? hostCopy(*secret) : nullptr;
}

void secureStorage_deleteAccountToken(void) { qvhost::secureStore().remove(kAccount, kAccountEntry); }

}
