/*
 * Decides whether the running game may reach a network host or the microphone, and remembers the
 * user's answers. A request first goes through qv_checkAccess, which looks at service domains,
 * default bits and the permission list in that order; an undecided one opens an alert. The alert's
 * answer comes back through alertcallback, which appends an entry to the list and the game's
 * Permissions file and then tells the requester. The list is shared by loading, checking and
 * adding, so it has to be reloaded when the running game changes.
 */
#include "system/access.h"

#include <charconv>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/util.h"
#include "platform/platform.h"
#include "system/localization.h"
#include "system/quorvane.h"
#include "system/sysscreens.h"

namespace {

// A plain struct, so realloc may move the entries. Each entry owns its host copy, which
// qv_clearAccessControl frees.
struct Permission {
    int type;
    int allowed;  // 1 allowed, 0 denied
    char* host;   // host-heap copy or null: null or empty matches every host
    int port;     // 0 matches every port
};

// Zero bits for a type mean no default, so the permission list decides.
int defaultAccess = 0;

// Host heap: the list outlives nothing but the running game and is refilled
// at each load.
Permission* permissions = nullptr;
int accesscount = 0;

// Host-heap copies owned by the slots; a null slot is skipped by qv_checkAccess.
char* serviceDomains[kAccessServiceDomainCount] = {};

// The requester waiting for the alert's answer. There is one slot, which is enough because a
// request made while an alert is running is refused.
QVAccessCallback accessCheckCallback = nullptr;
void* accessCheckUserdata = nullptr;
// The access type the open alert asks about; alertcallback needs it to store the answer under the
// right type.
int accesstype = 0;

// The permissions file is one line per entry; longer lines end the reading.
constexpr int kLineBuffer = 1024;

// Matches the domain itself or a name below it, case-sensitively. The dot test keeps a mere shared
// ending from matching: for domain "b.c", host "a.b.c" has '.' at index 5 - 3 - 1 = 1 and matches,
// while "xb.c" has 'x' at index 0 and does not.
bool endsWithSubdomain(const char* host, const char* domain)
{
    size_t h = strlen(host);
    size_t d = strlen(domain);
    if (h == d) return strcmp(host, domain) == 0;
    return h > d && host[h - d - 1] == '.' && strcmp(host + h - d, domain) == 0;
}

// An entry that names a host does not match a request without one, while an entry with no host
// matches both. The port must be equal unless the entry holds 0.
bool entryMatches(const Permission& p, const char* host, int port)
{
    bool hostMatches;
    if (p.host == nullptr || p.host[0] == '\0')
        hostMatches = true;
    else
        hostMatches = host != nullptr && host[0] != '\0' && endsWithSubdomain(host, p.host);
    return hostMatches && (p.port == 0 || p.port == port);
}

// Copies the host before growing the list, so a failed allocation leaves the list and its count as
// they were. On success the list owns the copy.
bool appendEntry(int type, int allowed, const char* host, int port)
{
    char* copy = nullptr;
    if (host != nullptr) {
        copy = strdup(host);
        if (copy == nullptr) return false;
    }
    // With an empty list permissions is null, and realloc then acts as malloc.
    Permission* grown = static_cast<Permission*>(realloc(permissions, sizeof(Permission) * size_t(accesscount + 1)));
    if (grown == nullptr) {
        free(copy);
        return false;
    }
    // The new block is stored before the entry is written, since realloc may have freed the old
    // one.
    permissions = grown;
    permissions[accesscount++] = Permission{type, allowed ? 1 : 0, copy, port};
    return true;
}

// "/Data/<id>/Permissions" for a bundle id that is one safe path component.
bool permissionsPath(const char* bundleID, char* out, size_t size)
{
    if (bundleID == nullptr || !qv_isSafePathComponent(bundleID)) return false;
    int n = snprintf(out, size, "/Data/%s/Permissions", bundleID);
    // A path cut short by snprintf is refused, because it would name a different file.
    return n > 0 && size_t(n) < size && n <= SD_MAX_PATH;
}

// Turns one line, without its LF, into a list entry. "mic+" allows the microphone; "net+a.b:80"
// allows host "a.b" and names below it on port 80; "net-" alone has an empty host and port 0 and
// so denies every host. A sign other than '+' counts as denied, and lines of another form are
// ignored.
void parseLine(const char* line, int length)
{
    if (length == 4 && strncmp(line, "mic", 3) == 0) {
        appendEntry(kAccessMicrophone, line[3] == '+', nullptr, 0);
        return;
    }
    if (length > 3 && (strncmp(line, "net", 3) == 0 || strncmp(line, "www", 3) == 0)) {
        // The host starts after the three letters and the sign. At length 4 it equals end, which
        // gives an empty host.
        const char* host = line + 4;
        const char* end = line + length;
        const char* colon = static_cast<const char*>(memchr(host, ':', size_t(end - host)));
        int port = 0;
        if (colon != nullptr) {
            // Locale-free; a bad number leaves the port at 0.
            std::from_chars(colon + 1, end, port);
        }
        size_t hostLength = size_t((colon != nullptr ? colon : end) - host);
        // As large as the loader's line buffer, so the host text, at least four bytes shorter than
        // its line, fits with its terminator.
        char hostText[kLineBuffer];
        memcpy(hostText, host, hostLength);
        hostText[hostLength] = '\0';
        appendEntry(kAccessNetwork, line[3] == '+', hostText, port);
    }
}

// Runs when the user answers the alert. The stored callback is taken out and cleared before it is
// called, so that a new request made inside the callback can store its own without being wiped
// afterwards. The permission is added first, so a check made by the callback already sees the
// answer.
void alertcallback(int ok, void*)
{
    QVAccessCallback callback = accessCheckCallback;
    void* userdata = accessCheckUserdata;
    accessCheckCallback = nullptr;
    accessCheckUserdata = nullptr;
    // Empty host and port 0: the answer holds for every host.
    qv_addPermission(accesstype, ok ? 1 : 0, "", 0, nullptr, 1);
    if (callback != nullptr) callback(ok ? 1 : 0, userdata);
}

}  // namespace

extern "C" {

int qv_getDefaultAccess(void) { return defaultAccess; }

void qv_setDefaultAccess(int bits)
{
    if (qv_isSystemGame()) defaultAccess = bits;
}

void qv_setAccessServiceDomain(int index, const char* domain)
{
    if (index < 0 || index >= kAccessServiceDomainCount) return;
    // The old copy is freed whatever the new text is. If strdup fails the slot ends up null, which
    // means unused.
    free(serviceDomains[index]);
    serviceDomains[index] = (domain != nullptr && domain[0] != '\0') ? strdup(domain) : nullptr;
}

// The first rule that decides wins: service domains, then the microphone version rule, then the
// default bits, then the list. In the list the earliest match wins, so "net-" followed by
// "net+a.b" still denies "a.b", and an entry appended later does not override an earlier match.
QVAccessResult qv_checkAccess(int type, const char* host, int port)
{
    if (host != nullptr && host[0] != '\0') {
        for (char* domain : serviceDomains)
            if (domain != nullptr && endsWithSubdomain(host, domain)) return kAccessAllowed;
    }
    // This comes before the default bits and the list, so with such a qvxversion neither of them
    // affects the microphone.
    if (type == kAccessMicrophone && qvxversion < 30100) return kAccessAllowed;
    // Picks the type's two bits. With defaultAccess 8 (binary 1000), type 1 gives (8 >> 2) & 3 =
    // 2, and type 0 gives 0, which leaves the decision to the list.
    int bits = (defaultAccess >> (type * 2)) & 3;
    if (type >= 0 && type <= 1 && bits != 0) return QVAccessResult(bits);
    for (int i = 0; i < accesscount; ++i) {
        const Permission& p = permissions[i];
        // Shifts the stored 0 or 1 to the result values 1 (denied) and 2 (allowed), since 0 stands
        // for undecided.
        if (p.type == type && entryMatches(p, host, port)) return QVAccessResult(p.allowed + 1);
    }
    return kAccessAsk;
}

QVAccessResult qv_checkAccess_privileged(int type, const char* host, int port, void*)
{
    return qv_checkAccess(type, host, port);
}

// The callback runs only when the result is kAccessAsk; a request decided here is answered by the
// return value alone.
QVAccessResult qv_requestAccess(int type, const char* host, int port, void*, const char* reason,
                                QVAccessCallback callback, void* userdata)
{
    QVAccessResult decided = qv_checkAccess(type, host, port);
    if (decided != kAccessAsk) return decided;
    // Without a callback the later answer could not be delivered, so no question is shown.
    if (callback == nullptr) return kAccessDenied;
    // One question at a time: a second one is refused for now, not stored.
    if (qv_alertIsRunning()) return kAccessDenied;

    bool japanese = qv_getSystemLanguage() == kLanguageJapanese;
    bool mic = type == kAccessMicrophone;
    const char* title;
    const char* format;
    if (mic) {
        title = japanese ? "マイクアクセスを\n許可しますか？" : "Allow Mic Access?";
        format = japanese ? "%s が\u200bマイク\u200bアクセス\u200bしようと\u200bしています"
                          : "%s would like to use the microphone";
    } else {
        title = japanese ? "ネットアクセスを許可しますか？" : "Allow Internet Access?";
        format = japanese ? "%s が\u200bネット\u200bアクセス\u200bしようと\u200bしています"
                          : "%s would like to connect to the Internet";
    }
    const char* name = qv_screen_gameName();
    // Both snprintf calls cut the text to fit. After the first, used is at most 127, so the second
    // has at least one byte left for the terminator.
    char message[128];
    snprintf(message, sizeof message, format, name != nullptr ? name : "");
    if (reason != nullptr) {
        size_t used = strlen(message);
        snprintf(message + used, sizeof message - used, ": %s", reason);
    }
    // The pending state is set before the alert is shown, because alertcallback reads it.
    accessCheckCallback = callback;
    accessCheckUserdata = userdata;
    accesstype = type;
    qv_showAlert(title, message, "OK", japanese ? "しない" : "No thanks", 0, alertcallback, nullptr);
    return kAccessAsk;
}

QVAccessResult qv_requestNetworkAccess(const char* host, int port, void* ignored, const char* reason,
                                       QVAccessCallback callback, void* userdata)
{
    return qv_requestAccess(kAccessNetwork, host, port, ignored, reason, callback, userdata);
}

QVAccessResult qv_requestHTTPAccess(const char* host, int port, void* ignored, const char* reason,
                                    QVAccessCallback callback, void* userdata)
{
    return qv_requestAccess(kAccessNetwork, host, port, ignored, reason, callback, userdata);
}

QVAccessResult qv_requestMicrophoneAccess(const char* reason, QVAccessCallback callback, void* userdata)
{
    return qv_requestAccess(kAccessMicrophone, nullptr, 0, nullptr, reason, callback, userdata);
}

// The entry joins the list in memory before anything is written. A result of 0 from a failed save
// therefore still leaves the permission in force until the list is cleared or reloaded.
int qv_addPermission(int type, int allowed, const char* host, int port, void*, int save)
{
    const char* bundleID = qv_screen_bundleID();
    if (bundleID == nullptr) {
        qv_nullCheckFailed("qv_addPermission", "qv_getCurrentBundleID()");
        return 0;
    }
    if (!appendEntry(type, allowed, host, port)) return 0;
    if (!save) return 1;

    char path[SD_MAX_PATH + 1];
    if (!permissionsPath(bundleID, path, sizeof path)) {
        logErrorToConsole("Permissions not saved: bundle id \"%s\" is not a folder name", bundleID);
        return 0;
    }
    char folder[SD_MAX_PATH + 1];
    snprintf(folder, sizeof folder, "/Data/%s/", bundleID);
    // The game's data folder may not exist yet, and the file is opened inside it.
    sd_mkabsolutepath(folder);
    // Appending keeps the lines already saved; write mode is the fallback when the append open
    // fails.
    SDFileHandle* file = sd_open(path, kSDOpenAppend | kSDOpenRaw);
    if (file == nullptr) file = sd_open(path, kSDOpenWrite | kSDOpenRaw);
    if (file == nullptr) return 0;

    int result = 0;
    char line[SD_MAX_PATH + 32];
    // Stays -1 for a type that is neither microphone nor network, so nothing is written and the
    // result is 0.
    int n = -1;
    const char* sign = allowed ? "+" : "-";
    if (type == kAccessMicrophone) {
        n = snprintf(line, sizeof line, "mic%s\n", sign);
    } else if (type == kAccessNetwork) {
        const char* h = host != nullptr ? host : "";
        if (port != 0) {
            char portText[16];
            // to_chars adds no terminator, so one byte of portText is held back for it.
            auto r = std::to_chars(portText, portText + sizeof portText - 1, port);
            *r.ptr = '\0';
            n = snprintf(line, sizeof line, "net%s%s:%s\n", sign, h, portText);
        } else {
            n = snprintf(line, sizeof line, "net%s%s\n", sign, h);
        }
    }
    // Writes the line only when it is complete and its first LF is also its last character. A host
    // containing an LF would otherwise add a second entry to the file.
    if (n > 0 && size_t(n) < sizeof line && strchr(line, '\n') == line + n - 1)
        result = sd_write(file, line, uint32_t(n)) == n ? 1 : 0;
    sd_close(file);
    return result;
}

// Frees the host copies before the array that holds them. Resetting the pointer and the count
// makes a second call harmless and lets appendEntry start afresh.
void qv_clearAccessControl(void)
{
    for (int i = 0; i < accesscount; ++i) free(permissions[i].host);
    free(permissions);
    permissions = nullptr;
    accesscount = 0;
}

int qv_getPermissionCount(void) { return accesscount; }

// Empties the list first, so a game without a bundle id or a permissions file starts with no
// entries.
void qv_loadAccessControl(void)
{
    qv_clearAccessControl();
    char path[SD_MAX_PATH + 1];
    if (!permissionsPath(qv_screen_bundleID(), path, sizeof path)) return;
    SDFileHandle* file = sd_open(path, kSDOpenRead | kSDOpenRaw);
    if (file == nullptr) return;

    char buffer[kLineBuffer];
    int used = 0;
    for (;;) {
        // Reads behind the bytes carried over from the last pass. After "mic+\nne", the five bytes
        // of the full line are parsed, "ne" moves to the front with used = 2, and the next read
        // continues that line.
        int n = sd_read(file, buffer + used, uint32_t(kLineBuffer - used));
        if (n <= 0) break;  // a last line without LF is left out
        used += n;
        int start = 0;
        for (int i = 0; i < used; ++i) {
            if (buffer[i] != '\n') continue;
            parseLine(buffer + start, i - start);
            start = i + 1;
        }
        // No LF in a full buffer means there is no room to read more. Entries parsed so far are
        // kept.
        if (start == 0 && used == kLineBuffer) break;  // a line too long for the buffer
        memmove(buffer, buffer + start, size_t(used - start));
        used -= start;
    }
    sd_close(file);
}

}
