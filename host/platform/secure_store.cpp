/*
 * Keeps secrets under a pair of kind and name, behind one interface with three stores: process
 * memory, a file, and the desktop's secret service through libsecret. The first call to
 * secureStore picks the secret service if a probe reaches it, else the file, and keeps that choice
 * until setSecureStore replaces it. The file store holds nothing between calls: each operation
 * loads the whole file, and changes are written to a second file that is renamed over the first. A
 * mutex guards the choice of store, not the operations on it.
 */
#include "secure_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qvhost {

namespace {

using Key = std::pair<std::string, std::string>;

// Entries last as long as the object and never reach the disk. Storing under an existing kind and
// name overwrites the secret.
class MemoryStore : public SecureStore {
public:
    bool store(const std::string& kind, const std::string& name, const std::string& secret) override
    {
        entries_[{kind, name}] = secret;
        return true;
    }
    std::optional<std::string> lookup(const std::string& kind, const std::string& name) override
    {
        auto it = entries_.find({kind, name});
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void remove(const std::string& kind, const std::string& name) override { entries_.erase({kind, name}); }
    std::vector<std::string> names(const std::string& kind) override
    {
        std::vector<std::string> out;
        for (const auto& [key, value] : entries_)
            if (key.first == kind) out.push_back(key.second);
        return out;
    }

private:
    std::map<Key, std::string> entries_;
};

// Escapes tab, newline, CR and '%' so each entry is one line of
// "kind<TAB>name<TAB>secret".
std::string escape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // The percent sign is escaped too, otherwise text that already holds "%09" would come back
        // as a tab. A "50%" followed by a tab becomes "50%25%09".
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == 0) {
            // Room for the percent sign, two hex digits and the closing zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // In "a%09b" the sign is at index 1, the digits give 9, a tab, and i moves to 3 so that
        // the loop goes on at "b". A sign with fewer than two characters after it is copied as it
        // stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            char hex[3] = {text[i + 1], text[i + 2], 0};
            char* end = nullptr;
            long v = std::strtol(hex, &end, 16);
            // True only when strtol consumed both characters. Otherwise, as in "%zz", the sign is
            // kept literally and the next characters are handled in turn.
            if (end == hex + 2) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Overwrites the characters before dropping them. The volatile pointer keeps the compiler from
// removing writes to memory that is not read again.
void wipe(std::string& s)
{
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Works on the whole file in every call: load, look or change, save if needed, then wipe the
// loaded secrets. Without a cache, a call sees what the file holds at that moment.
class FileStore : public SecureStore {
public:
    explicit FileStore(std::string path) : path_(std::move(path)) {}

    bool store(const std::string& kind, const std::string& name, const std::string& secret) override
    {
        auto entries = load();
        entries[{kind, name}] = secret;
        bool ok = save(entries);
        wipeAll(entries);
        return ok;
    }
    std::optional<std::string> lookup(const std::string& kind, const std::string& name) override
    {
        auto entries = load();
        std::optional<std::string> out;
        auto it = entries.find({kind, name});
        // Copied out before wipeAll, which would otherwise clear the very secret to be returned.
        if (it != entries.end()) out = it->second;
        wipeAll(entries);
        return out;
    }
    void remove(const std::string& kind, const std::string& name) override
    {
        auto entries = load();
        // Removing an unknown entry leaves the file untouched, since nothing was erased.
        if (entries.erase({kind, name}) > 0) save(entries);
        wipeAll(entries);
    }
    std::vector<std::string> names(const std::string& kind) override
    {
        auto entries = load();
        std::vector<std::string> out;
        for (const auto& [key, value] : entries)
            if (key.first == kind) out.push_back(key.second);
        wipeAll(entries);
        return out;
    }

private:
    // Overwrites the secrets only; kinds and names are map keys and stay as they are.
    static void wipeAll(std::map<Key, std::string>& entries)
    {
        for (auto& [key, value] : entries) wipe(value);
    }

    std::map<Key, std::string> load()
    {
        std::map<Key, std::string> entries;
        FILE* f = std::fopen(path_.c_str(), "r");
        // A file that cannot be opened reads as an empty store, which is the normal state before
        // the first secret is saved.
        if (f == nullptr) return entries;
        std::string line;
        int c;
        // Splits one line at its first two tabs. Escaping leaves no tab inside a field, so these
        // are the separators, and unescaping has to come after the split. A line with fewer than
        // two tabs is skipped. Wiping the line also empties it for the next one.
        auto take = [&]() {
            size_t a = line.find('\t');
            size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
            if (b != std::string::npos)
                entries[{unescape(line.substr(0, a)), unescape(line.substr(a + 1, b - a - 1))}] =
                    unescape(line.substr(b + 1));
            wipe(line);
        };
        while ((c = std::fgetc(f)) != EOF) {
            if (c == '\n')
                take();
            else
                line += static_cast<char>(c);
        }
        // Picks up a last line that has no newline at its end.
        if (!line.empty()) take();
        std::fclose(f);
        return entries;
    }

    // Writes the complete set to a ".new" file beside the target and renames it into place only if
    // every step succeeded. A reader thus finds either the old file or the new one, and a failure
    // leaves the old one as it was.
    bool save(const std::map<Key, std::string>& entries)
    {
        std::string dir = path_.substr(0, path_.rfind('/'));
        if (!dir.empty()) makeFolders(dir);
        std::string temp = path_ + ".new";
        // The mode counts only when open creates the file. A leftover ".new" file is truncated but
        // keeps its old mode, hence the explicit fchmod that follows.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::fchmod(fd, 0600);
        std::string body;
        for (const auto& [key, value] : entries)
            body += escape(key.first) + "\t" + escape(key.second) + "\t" + escape(value) + "\n";
        bool ok = true;
        size_t done = 0;
        // write may take only part of the data, so the loop continues from where it stopped. An
        // interrupted call is repeated; any other error, or no progress, fails the save.
        while (done < body.size()) {
            ssize_t n = ::write(fd, body.data() + done, body.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
        wipe(body);
        // Flushed before the rename, so that the new name does not come to stand for data that has
        // not reached the disk. An error reported by close also counts as a failed write.
        if (::fsync(fd) != 0) ok = false;
        if (::close(fd) != 0) ok = false;
        if (ok && std::rename(temp.c_str(), path_.c_str()) != 0) ok = false;
        if (!ok) ::unlink(temp.c_str());
        return ok;
    }

    // Creates each level in turn: "/a/b" makes "/a" and then "/a/b", starting at index 1 to pass
    // over the leading slash. Results are ignored because existing folders are expected; if a
    // folder is really missing, the open in save fails.
    static void makeFolders(const std::string& dir)
    {
        for (size_t i = 1; i <= dir.size(); ++i) {
            if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
        }
    }

    std::string path_;
};

const SecretSchema* schema()
{
    // The schema name and the two attributes are what stored items are matched by, so changing
    // them would hide items saved earlier. The null entry ends the attribute list. Static, as the
    // calls receive a pointer to it.
    static const SecretSchema s = {
        "io.quorvane.Simulator.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Talks to the secret service with blocking calls, so each method waits for the answer. Errors are
// freed here and reach the caller only as false, no value or an empty list.
class LibsecretStore : public SecureStore {
public:
    bool store(const std::string& kind, const std::string& name, const std::string& secret) override
    {
        GError* error = nullptr;
        std::string label = "Quorvane Simulator " + kind + " " + name;
        // The attributes are passed as name and value pairs closed by a null, which must stay
        // last. An item in the collection with the same kind and name is updated instead of being
        // added twice.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &error, "kind", kind.c_str(), "name", name.c_str(), nullptr);
        if (error) g_error_free(error);
        return ok;
    }
    std::optional<std::string> lookup(const std::string& kind, const std::string& name) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "kind", kind.c_str(), "name",
                                                    name.c_str(), nullptr);
        if (error) g_error_free(error);
        // Null covers both a missing entry and a failed request; callers cannot tell them apart.
        if (secret == nullptr) return std::nullopt;
        std::string out(secret);
        // libsecret's own release function is needed here; it clears the memory before freeing it.
        secret_password_free(secret);
        return out;
    }
    void remove(const std::string& kind, const std::string& name) override
    {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "kind", kind.c_str(), "name", name.c_str(), nullptr);
        if (error) g_error_free(error);
    }
    std::vector<std::string> names(const std::string& kind) override
    {
        std::vector<std::string> out;
        GError* error = nullptr;
        // SECRET_SEARCH_ALL asks for every match; without it the search returns a single item.
        // Only attributes are needed, so the secrets themselves are not requested.
        GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "kind",
                                                   kind.c_str(), nullptr);
        if (error) g_error_free(error);
        for (GList* l = items; l != nullptr; l = l->next) {
            GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
            if (attributes == nullptr) continue;
            auto* name = static_cast<const char*>(g_hash_table_lookup(attributes, "name"));
            // emplace_back copies the text, which belongs to the table released on the next line.
            if (name != nullptr) out.emplace_back(name);
            g_hash_table_unref(attributes);
        }
        // Frees the list and gives up its reference to each item.
        g_list_free_full(items, g_object_unref);
        return out;
    }
};

std::mutex& storeMutex()
{
    static std::mutex m;
    return m;
}

// Owns the store in use. It starts out empty, and both functions that touch it hold storeMutex
// while they do.
std::unique_ptr<SecureStore>& current()
{
    static std::unique_ptr<SecureStore> store;
    return store;
}

}  // namespace

std::unique_ptr<SecureStore> makeMemorySecureStore() { return std::make_unique<MemoryStore>(); }
std::unique_ptr<SecureStore> makeFileSecureStore(const std::string& path) { return std::make_unique<FileStore>(path); }

std::unique_ptr<SecureStore> makeLibsecretStore()
{
    // Without a session bus there is no secret service to ask, and asking
    // would only wait for a timeout.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == 0) return nullptr;
    GError* error = nullptr;
    // The entry need not exist: a lookup that finds nothing returns null without an error, so only
    // the error tells whether the service can be reached.
    gchar* probe = secret_password_lookup_sync(schema(), nullptr, &error, "kind", "probe", "name", "probe", nullptr);
    bool available = error == nullptr;
    if (error) g_error_free(error);
    if (probe) secret_password_free(probe);
    if (!available) return nullptr;
    return std::make_unique<LibsecretStore>();
}

std::string defaultSecretFilePath()
{
    std::string base;
    // A relative XDG_DATA_HOME is passed over, as the XDG rules ask, and HOME is tried next. With
    // HOME at "/home/user" the result is "/home/user/.local/share/quorvane-simulator/secrets".
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return base + "/quorvane-simulator/secrets";
}

void setSecureStore(std::unique_ptr<SecureStore> store)
{
    std::lock_guard<std::mutex> guard(storeMutex());
    // Destroys the previous store, so references obtained earlier from secureStore end here.
    // Passing null makes the next secureStore call choose again.
    current() = std::move(store);
}

SecureStore& secureStore()
{
    std::lock_guard<std::mutex> guard(storeMutex());
    // The probe and the choice happen under the lock, so threads arriving together get the same
    // store. The lock is released on return and does not cover what the caller then does with the
    // reference.
    if (!current()) {
        current() = makeLibsecretStore();
        if (!current()) current() = makeFileSecureStore(defaultSecretFilePath());
    }
    return *current();
}

}  // namespace qvhost
