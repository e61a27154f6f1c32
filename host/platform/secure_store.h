// The host's store for secrets (the account token and Wi-Fi passwords).
// Backends: the desktop's secret service through libsecret when one runs,
// else a file readable only by the user (mode 0600) in the user's data
// folder; tests install an in-memory store.
#ifndef QV_HOST_SECURE_STORE_H
#define QV_HOST_SECURE_STORE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvhost {

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // kind is "account" or "wifi"; name is the entry within the kind.
    virtual bool store(const std::string& kind, const std::string& name, const std::string& secret) = 0;
    virtual std::optional<std::string> lookup(const std::string& kind, const std::string& name) = 0;
    virtual void remove(const std::string& kind, const std::string& name) = 0;
    virtual std::vector<std::string> names(const std::string& kind) = 0;
};

std::unique_ptr<SecureStore> makeMemorySecureStore();
// A file of mode 0600 at the given path (its folder is created 0700).
std::unique_ptr<SecureStore> makeFileSecureStore(const std::string& path);
// The desktop's secret service; null when none answers.
std::unique_ptr<SecureStore> makeLibsecretStore();

// The default file of the file store: $XDG_DATA_HOME (or ~/.local/share)
// + "/quorvane-simulator/secrets".
std::string defaultSecretFilePath();

// The store behind the runtime's secureStorage_ functions. Until one is
// set, the first use picks libsecret when a session bus is there and the
// service answers, else the file store at the default path.
void setSecureStore(std::unique_ptr<SecureStore> store);
SecureStore& secureStore();

}  // namespace qvhost

#endif
