/*
 * Keeps the device settings in one static record, s, and moves them between memory and a key=value
 * file. Loading hands each pair it reads to applyPair, which fills a field or passes the value on
 * to the volume, language, access or flip calls; flushing writes the whole file anew when
 * needsSync is set. Setters store a value and raise that flag, so most changes wait for a later
 * flush, while reordering or removing access points flushes at once. Texts are host-heap copies
 * owned by s, and the text getters lend out those pointers until the value is replaced, removed or
 * reset.
 */
#include "system/settings.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "base/system_reads.h"
#include "base/util.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"
#include "system/access.h"
#include "system/buttons.h"
#include "system/localization.h"
#include "system/quorvane.h"

namespace {

// An entry owns both strings. Its position in the array is its preference: flush writes the SSIDs
// in array order and load appends them in file order, so the order survives a restart. Entries are
// moved bytewise by realloc and memmove, so the struct must stay plain data.
struct AccessPoint {
    char* ssid;
    char* password;  // only when the secure storage refused it; this run only
};

// Allocated when a path is first set and freed when the path is cleared, so a null pointer in
// Settings means no download is recorded.
struct LastDownload {
    char* path;
    // Kept in memory only: a path set at run time raises it, a path read from the file leaves it
    // 0.
    int32_t needsLED;
};

// The initialisers double as the state that qv_resetSettings returns to. The pointers are owned
// but have no destructor, so whoever overwrites the record must free them first.
struct Settings {
    uint8_t volume = 0;
    // 1 while memory is ahead of the file. A flush clears it only after every write and the close
    // succeeded.
    uint8_t needsSync = 0;
    char* username = nullptr;
    // Flush writes no line for it, so a token set at run time lasts only as long as this record.
    char* token = nullptr;
    int32_t firstLaunchStatus = 0;
    int reduceFlashing = 0;
    int syncGames = 1;
    int32_t timezoneOffsetMinutes = 0;
    int display24HourTime = 0;
    int updateLocalTimeAutomatically = 0;
    char* timezoneCountry = nullptr;
    char* timezoneRegion = nullptr;
    char* timezoneCity = nullptr;
    LastDownload* lastGameDownloadInfo = nullptr;
    int lockScreenStyle = kLockScreenAnalogClock;
    int flipped = 0;
    AccessPoint* accessPoints = nullptr;
    int nAccessPoints = 0;
    int autoLockMode = kAutoLockDefault;
    int suppressNewGameNotificationLight = 0;
    int suppressCatalogUpdateNotificationLight = 0;
    int metricsOptOut = 0;
    // 0 means no time is set, and flush then leaves the line out.
    uint32_t nextSeriadeGameTime = 0;
};

Settings s;

// Settings texts live on the host heap: they outlive every game's heap.
char* copyText(const char* text) { return text ? strdup(text) : nullptr; }

// Overwrites the characters before releasing them, so a password or token does not linger in freed
// heap memory. The length comes from strlen, so the text must still be terminated.
void freeSecret(char* text)
{
    if (text == nullptr) return;
    qv_zeroize(text, strlen(text));
    free(text);
}

void replaceText(char** slot, const char* text)
{
    // Copying before freeing lets the caller pass the slot's own string, for instance a getter's
    // result given back to its setter. A null text, or a failed copy, leaves the slot null.
    char* copy = copyText(text);
    free(*slot);
    *slot = copy;
}

void markChanged() { s.needsSync = 1; }

// Decimal conversion the way the file has always been read: leading digits,
// anything else reads as 0.
int32_t decimal(const char* text) { return static_cast<int32_t>(strtol(text, nullptr, 10)); }

// Pointer and count must be cleared together: the next storeAccessPoint then starts from realloc
// on null, which allocates a fresh array.
void clearAccessPoints()
{
    for (int i = 0; i < s.nAccessPoints; ++i) {
        free(s.accessPoints[i].ssid);
        freeSecret(s.accessPoints[i].password);
    }
    free(s.accessPoints);
    s.accessPoints = nullptr;
    s.nAccessPoints = 0;
}

// Exact, case-sensitive match. Null gives -1, which lets callers such as qv_removeSSID pass their
// argument on unchecked.
int findAccessPoint(const char* ssid)
{
    if (ssid == nullptr) return -1;
    for (int i = 0; i < s.nAccessPoints; ++i)
        if (strcmp(s.accessPoints[i].ssid, ssid) == 0) return i;
    return -1;
}

// Adds or reuses the entry for an SSID and files its password: the secure
// storage keeps it when it can, else it stays in memory for this run.
int storeAccessPoint(const char* ssid, const char* password)
{
    int index = findAccessPoint(ssid);
    if (index < 0) {
        // Grows by one entry. The result goes to a separate variable so that a failed realloc
        // leaves the old array and its count valid.
        auto* grown = static_cast<AccessPoint*>(realloc(s.accessPoints, sizeof(AccessPoint) * (s.nAccessPoints + 1)));
        if (grown == nullptr) return -1;
        s.accessPoints = grown;
        index = s.nAccessPoints++;
        s.accessPoints[index] = {copyText(ssid), nullptr};
    } else {
        // A known SSID keeps its place in the order. Its in-memory password is dropped even when
        // the new one is null; in that case the secure storage is not touched.
        freeSecret(s.accessPoints[index].password);
        s.accessPoints[index].password = nullptr;
    }
    if (password != nullptr && !secureStorage_storeAccessPoint(ssid, password))
        s.accessPoints[index].password = copyText(password);
    markChanged();
    return index;
}

int isPrunable(const char* ssid) { return shouldPruneAccessPoint(ssid); }

// Applies one pair from the file; an unknown key is ignored, and a repeated plain key overwrites
// the earlier value. lastAccessPoint carries the index of the latest apssid line between calls,
// since an appass line names no SSID of its own. Some branches go through functions that mark the
// settings as changed, which qv_loadSettings undoes at the end.
void applyPair(const char* key, const char* value, int* lastAccessPoint)
{
    if (strcmp(key, "volume") == 0) {
        s.volume = static_cast<uint8_t>(decimal(value));
        platform_setVolume(s.volume);
    } else if (strcmp(key, "username") == 0) {
        replaceText(&s.username, value);
    } else if (strcmp(key, "token") == 0) {
        freeSecret(s.token);
        s.token = copyText(value);
    } else if (strcmp(key, "firstLaunchStatus") == 0) {
        int32_t v = decimal(value);
        // Only the steps 0, 10, 20 up to 110 are accepted: 30 is kept, while 35, 120 or -10 become
        // 65535.
        s.firstLaunchStatus = (v >= 0 && v <= 110 && v % 10 == 0) ? v : 65535;
    } else if (strcmp(key, "reduceFlashing") == 0) {
        s.reduceFlashing = decimal(value) != 0;
    } else if (strcmp(key, "syncGames") == 0) {
        s.syncGames = decimal(value) != 0;
    } else if (strcmp(key, "language") == 0) {
        // Only the first two characters count, and whatever does not start with jp selects 0.
        // Flush writes the same two choices, jp for 1 and en for the rest.
        qv_setSystemLanguage(strncmp(value, "jp", 2) == 0 ? 1 : 0);
    } else if (strcmp(key, "permissions") == 0) {
        qv_setDefaultAccess(decimal(value));
    } else if (strcmp(key, "timezoneOffset") == 0) {
        s.timezoneOffsetMinutes = decimal(value);
    } else if (strcmp(key, "daylightSavings") == 0) {
        // Adds to the offset already read, so this line must follow timezoneOffset, which assigns.
        // An offset of 60 with this flag set becomes 120; flush writes that sum as timezoneOffset
        // and no daylightSavings line, so the hour is not added again on the next load.
        if (decimal(value) != 0) s.timezoneOffsetMinutes += 60;
    } else if (strcmp(key, "24HourTime") == 0) {
        s.display24HourTime = decimal(value) != 0;
    } else if (strcmp(key, "updateTimeAutomatically") == 0) {
        s.updateLocalTimeAutomatically = decimal(value) != 0;
    } else if (strcmp(key, "timezoneCountry") == 0) {
        replaceText(&s.timezoneCountry, value);
    } else if (strcmp(key, "timezoneRegion") == 0) {
        replaceText(&s.timezoneRegion, value);
    } else if (strcmp(key, "timezoneCity") == 0) {
        replaceText(&s.timezoneCity, value);
    } else if (strcmp(key, "lastGameDownloadPath") == 0) {
        qv_setLastGameDownloadPath(value);
        // The setter has just raised needsLED as for a new download. A path that merely comes back
        // from the file is not new, so the flag is lowered again.
        if (s.lastGameDownloadInfo) s.lastGameDownloadInfo->needsLED = 0;
    } else if (strcmp(key, "lockscreenstyle") == 0) {
        // An unrecognised style falls back to the analog clock. These names must match the styles
        // table in qv_flushSettings.
        s.lockScreenStyle = strcmp(value, "digitalClock") == 0 ? kLockScreenDigitalClock
                            : strcmp(value, "wordClock") == 0  ? kLockScreenWordClock
                                                               : kLockScreenAnalogClock;
    } else if (strcmp(key, "flipdevice") == 0) {
        // Goes through the setter rather than the field so that display, crank and D-pad are
        // turned as well.
        qv_setFlipped(decimal(value));
    } else if (strcmp(key, "apssid") == 0) {
        *lastAccessPoint = storeAccessPoint(value, nullptr);
    } else if (strcmp(key, "appass") == 0) {
        // Passwords were once stored in this file; move them to the secure
        // storage and drop the line at the next flush.
        if (*lastAccessPoint >= 0 && *lastAccessPoint < s.nAccessPoints)
            storeAccessPoint(s.accessPoints[*lastAccessPoint].ssid, value);
    } else if (strcmp(key, "autolock") == 0) {
        // Flush writes no line for the default mode, so the default is what remains for any other
        // text.
        s.autoLockMode = strcmp(value, "onBattery") == 0 ? kAutoLockOnBattery
                         : strcmp(value, "no") == 0      ? kAutoLockNever
                                                         : kAutoLockDefault;
    } else if (strcmp(key, "suppressNewGameNotificationLight") == 0) {
        s.suppressNewGameNotificationLight = decimal(value);
    } else if (strcmp(key, "suppressCatalogUpdateNotificationLight") == 0) {
        s.suppressCatalogUpdateNotificationLight = decimal(value);
    } else if (strcmp(key, "metricsOptOut") == 0) {
        s.metricsOptOut = decimal(value);
    } else if (strcmp(key, "seriadeGameTime") == 0) {
        // strtoul covers the full unsigned range that flush prints with %u; strtol would stop at
        // 2147483647 where long has 32 bits.
        s.nextSeriadeGameTime = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    }
}

// The reader takes values of up to kLongestValue bytes (its buffers hold
// 256 with the terminator, and a value that fills them is refused), so that
// is what the writer keeps of a value: every line it writes reads back whole,
// and two entries never collapse into one because the writer cut them.
constexpr size_t kLongestValue = 254;

// Collects write errors across a whole flush: ok starts true and one short write turns it false
// for good, so the caller needs to check only once at the end.
struct LineWriter {
    SDFileHandle* file;
    bool ok = true;

    void write(const char* bytes, size_t len)
    {
        if (sd_write(file, bytes, static_cast<int>(len)) != static_cast<int>(len)) ok = false;
    }

    // For short lines with numbers or fixed words. Free text belongs in text(), which takes longer
    // values without the key eating into their room.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char buffer[256];
        va_list args;
        va_start(args, format);
        // One byte is held back for the newline. A 300-character line is cut to 254 characters and
        // a terminator; the newline then replaces the terminator, giving 255 bytes. The buffer is
        // no longer terminated after that, so write gets an explicit length.
        int n = vsnprintf(buffer, sizeof buffer - 1, format, args);
        va_end(args);
        if (n < 0) return;
        size_t len = strlen(buffer);
        buffer[len++] = '\n';
        write(buffer, len);
    }

    // key=value with the value written whole up to what the reader reads.
    void text(const char* key, const char* value)
    {
        // A value of 300 bytes is written as its first 254; strnlen also avoids scanning past that
        // limit.
        size_t len = strnlen(value, kLongestValue);
        write(key, strlen(key));
        write("=", 1);
        write(value, len);
        write("\n", 1);
    }
};

}  // namespace

extern "C" {

// Call it before relying on any getter. Apart from the access points, which are rebuilt, a key
// absent from the file keeps the value it has in memory, so call qv_resetSettings first for a load
// from defaults.
void qv_loadSettings(void)
{
    SDFileHandle* file = sd_open(QV_SETTINGS_PATH, kSDOpenRead | kSDOpenRaw);
    if (file == nullptr) {
        // Without a readable file only the volume gets a starting value, and the mark makes the
        // next flush create the file. Returning here also skips the pruning below, so no stored
        // password is judged against a list that was never read.
        s.volume = 162;
        platform_setVolume(s.volume);
        s.needsSync = 1;
        return;
    }
    // Every apssid line appends to the list or matches an entry in it, so entries left from before
    // would survive and keep their old places ahead of the file's order.
    clearAccessPoints();
    // The writer cuts each line to 255 characters, so buffers of 256 read
    // back every pair it can have written.
    char key[256];
    // Must be the same size as key, because the reader is given one size for both buffers.
    char value[256];
    int lastAccessPoint = -1;
    bool movedPassword = false;
    // Remembered because applyPair raises the flag for access points, a download path or a flip. A
    // change that was already waiting before the load must still be flushed afterwards.
    uint8_t wasMarked = s.needsSync;
    while (readKeyValuePair(file, key, value, sizeof key)) {
        // A password line with no SSID before it is ignored by applyPair, so it does not force a
        // rewrite either.
        if (strcmp(key, "appass") == 0 && lastAccessPoint >= 0) movedPassword = true;
        applyPair(key, value, &lastAccessPoint);
    }
    sd_close(file);
    // Reading the file is not a change, except where an old password line
    // moved out of it: the file must then be rewritten without it.
    s.needsSync = (wasMarked || movedPassword) ? 1 : 0;
    if (qv_getSystemLanguage() == 2) qv_setSystemLanguage(0);
    // Must come after the whole file is read: isPrunable answers 1 for every SSID not in the list,
    // so with a half-filled list it would give up passwords that are still wanted.
    secureStorage_pruneAccessPoints(isPrunable);
}

// Does nothing when no change is waiting, so it can be called freely. If the file cannot be opened
// the mark stays, and a later call tries again.
void qv_flushSettings(void)
{
    if (!s.needsSync) return;
    SDFileHandle* file = sd_open(QV_SETTINGS_PATH, kSDOpenWrite | kSDOpenRaw);
    if (file == nullptr) return;
    LineWriter w{file};
    w.line("volume=%i", s.volume);
    if (s.username) w.text("username", s.username);
    w.line("firstLaunchStatus=%i", s.firstLaunchStatus);
    w.line("reduceFlashing=%i", s.reduceFlashing);
    w.line("syncGames=%i", s.syncGames);
    // Language and permissions have no field in s; they are asked of their own modules at this
    // moment. A change to the language therefore needs the mark that qv_settings_setSystemLanguage
    // sets.
    w.line("language=%s", qv_getSystemLanguage() == 1 ? "jp" : "en");
    w.line("permissions=%i", qv_getDefaultAccess());
    w.line("timezoneOffset=%i", s.timezoneOffsetMinutes);
    w.line("24HourTime=%i", s.display24HourTime);
    w.line("updateTimeAutomatically=%i", s.updateLocalTimeAutomatically);
    if (s.timezoneCountry) w.text("timezoneCountry", s.timezoneCountry);
    if (s.timezoneRegion) w.text("timezoneRegion", s.timezoneRegion);
    if (s.timezoneCity) w.text("timezoneCity", s.timezoneCity);
    if (s.lastGameDownloadInfo && s.lastGameDownloadInfo->path)
        w.text("lastGameDownloadPath", s.lastGameDownloadInfo->path);
    static const char* const styles[] = {"analogClock", "digitalClock", "wordClock"};
    // The setter stores any number, so the index is checked here; a style of 7, say, is written as
    // analogClock.
    w.line("lockscreenstyle=%s", styles[s.lockScreenStyle >= 0 && s.lockScreenStyle <= 2 ? s.lockScreenStyle : 0]);
    // From here on a setting at its default gets no line at all, and the reader's starting value
    // stands in for it.
    if (s.flipped) w.line("flipdevice=1");
    // One line per entry, in preference order. Passwords held in memory are left out on purpose of
    // the field: they last for this run only.
    for (int i = 0; i < s.nAccessPoints; ++i) w.text("apssid", s.accessPoints[i].ssid);
    if (s.autoLockMode == kAutoLockOnBattery) w.line("autolock=onBattery");
    if (s.autoLockMode == kAutoLockNever) w.line("autolock=no");
    if (s.suppressNewGameNotificationLight > 0) w.line("suppressNewGameNotificationLight=1");
    if (s.suppressCatalogUpdateNotificationLight > 0) w.line("suppressCatalogUpdateNotificationLight=1");
    if (s.metricsOptOut > 0) w.line("metricsOptOut=1");
    if (s.nextSeriadeGameTime != 0) w.line("seriadeGameTime=%u", s.nextSeriadeGameTime);
    // The close result counts too, since an error can surface only when the file is finished.
    int closed = sd_close(file);
    // A file that could not be written whole stays marked for the next try.
    if (w.ok && closed == 0) s.needsSync = 0;
}

void qv_setSettingsNeedsSync(void) { s.needsSync = 1; }
int qv_settingsNeedSync(void) { return s.needsSync; }

// Waiting changes are lost unless qv_flushSettings ran first, because the fresh record has
// needsSync 0. Pointers lent out by the text getters become invalid. Language and default access
// live outside s and keep their values.
void qv_resetSettings(void)
{
    clearAccessPoints();
    free(s.username);
    freeSecret(s.token);
    free(s.timezoneCountry);
    free(s.timezoneRegion);
    free(s.timezoneCity);
    if (s.lastGameDownloadInfo) {
        free(s.lastGameDownloadInfo->path);
        free(s.lastGameDownloadInfo);
    }
    // Every owned pointer has to be freed before this line, as the assignment overwrites them all
    // with null.
    s = Settings();
}

uint8_t qv_getVolume(void) { return s.volume; }

void qv_setVolume(int volume)
{
    uint8_t v = static_cast<uint8_t>(volume);
    if (v != s.volume) {
        s.volume = v;
        markChanged();
    }
    // Runs even when the value is unchanged, so the platform is brought back in line with the
    // stored volume.
    platform_setVolume(v);
}

const char* qv_getUsername(void) { return s.username; }
// Null clears the name. The returned pointer is the stored copy, not the argument, and is replaced
// by the next call.
const char* qv_setUsername(const char* name)
{
    replaceText(&s.username, name);
    markChanged();
    return s.username;
}

const char* qv_getToken(void) { return s.token; }
const char* qv_setToken(const char* token)
{
    freeSecret(s.token);
    s.token = copyText(token);
    markChanged();
    return s.token;
}

int qv_getFirstLaunchStatus(void) { return 65535; }
void qv_setFirstLaunchStatus(int) {}
void qv_incrementFirstLaunchStatus(void) {}

int qv_getReduceFlashing(void) { return s.reduceFlashing; }
void qv_setReduceFlashing(int flag)
{
    // Reduced to 0 or 1 before comparing, so setting 5 when 1 is stored is no change and causes no
    // flush.
    int v = flag ? 1 : 0;
    if (v != s.reduceFlashing) {
        s.reduceFlashing = v;
        markChanged();
    }
}

int qv_shouldSyncGames(void) { return s.syncGames; }
void qv_setShouldSyncGames(int flag)
{
    s.syncGames = static_cast<uint8_t>(flag);
    markChanged();
}

void qv_settings_setSystemLanguage(int language)
{
    qv_setSystemLanguage(language);
    markChanged();
}

int32_t qv_getTimezoneOffset(void) { return s.timezoneOffsetMinutes; }
void qv_setTimezoneOffset(int32_t minutes)
{
    s.timezoneOffsetMinutes = minutes;
    markChanged();
}

int qv_display24HourTime(void) { return s.display24HourTime; }
int qv_setDisplay24HourTime(int flag)
{
    s.display24HourTime = flag ? 1 : 0;
    markChanged();
    return s.display24HourTime;
}

int qv_getUpdateLocalTimeAutomatically(void) { return s.updateLocalTimeAutomatically; }
int qv_setUpdateLocalTimeAutomatically(int flag)
{
    s.updateLocalTimeAutomatically = flag ? 1 : 0;
    markChanged();
    return s.updateLocalTimeAutomatically;
}

const char* qv_getTimezoneCountry(void) { return s.timezoneCountry; }
const char* qv_getTimezoneRegion(void) { return s.timezoneRegion; }
const char* qv_getTimezoneCity(void) { return s.timezoneCity; }

const char* qv_setTimezoneCountry(const char* text)
{
    replaceText(&s.timezoneCountry, text);
    markChanged();
    return s.timezoneCountry;
}

const char* qv_setTimezoneRegion(const char* text)
{
    replaceText(&s.timezoneRegion, text);
    markChanged();
    return s.timezoneRegion;
}

const char* qv_setTimezoneCity(const char* text)
{
    replaceText(&s.timezoneCity, text);
    markChanged();
    return s.timezoneCity;
}

// Replaces all three parts, so a null argument clears that part instead of keeping it. Returns the
// stored city.
const char* qv_setTimezoneLocationDescription(const char* country, const char* region, const char* city)
{
    qv_setTimezoneCountry(country);
    qv_setTimezoneRegion(region);
    return qv_setTimezoneCity(city);
}

int qv_getLockScreenStyle(void) { return s.lockScreenStyle; }
void qv_setLockScreenStyle(int style)
{
    s.lockScreenStyle = style;
    markChanged();
}

const char* qv_getLastGameDownloadPath(void) { return s.lastGameDownloadInfo ? s.lastGameDownloadInfo->path : nullptr; }

// A non-null path counts as a new download even when it equals the old one: the LED flag is raised
// and the settings are marked. Null drops the whole record, flag included, and marks only if there
// was a path to remove from the file.
void qv_setLastGameDownloadPath(const char* path)
{
    if (path == nullptr) {
        if (s.lastGameDownloadInfo) {
            if (s.lastGameDownloadInfo->path) markChanged();
            free(s.lastGameDownloadInfo->path);
            free(s.lastGameDownloadInfo);
            s.lastGameDownloadInfo = nullptr;
        }
        return;
    }
    if (s.lastGameDownloadInfo == nullptr) {
        s.lastGameDownloadInfo = static_cast<LastDownload*>(calloc(1, sizeof(LastDownload)));
        if (s.lastGameDownloadInfo == nullptr) return;
    }
    replaceText(&s.lastGameDownloadInfo->path, path);
    s.lastGameDownloadInfo->needsLED = 1;
    markChanged();
}

int qv_getLastGameDownloadNeedsLEDNotification(void)
{
    return s.lastGameDownloadInfo ? s.lastGameDownloadInfo->needsLED : 0;
}

void qv_setLastGameDownloadNeedsLEDNotification(int flag)
{
    // Not marked as a change, because the flag is never written to the file. Without a recorded
    // download the call has no effect.
    if (s.lastGameDownloadInfo) s.lastGameDownloadInfo->needsLED = flag;
}

int qv_getFlipped(void) { return s.flipped; }

void qv_setFlipped(int flag)
{
    // The early return means display, crank and D-pad are updated only on a real change. The raw
    // values are compared, so pass 0 or 1 consistently.
    if (flag == s.flipped) return;
    s.flipped = flag;
    markChanged();
    qv_setDisplayFlipped(flag, flag);
    qv_setCrankFlipped(flag);
    qv_setDPadFlipped(flag, flag);
}

int qv_getAutoLockMode(void) { return s.autoLockMode; }
void qv_setAutoLockMode(int mode)
{
    if (mode != s.autoLockMode) {
        s.autoLockMode = mode;
        markChanged();
    }
}

// Shared by the setters whose value needs no conversion; storing the same value again causes no
// rewrite of the file.
static void setIfDifferent(int* field, int value)
{
    if (*field != value) {
        *field = value;
        markChanged();
    }
}

int qv_getSuppressNewGameNotificationLight(void) { return s.suppressNewGameNotificationLight; }
void qv_setSuppressNewGameNotificationLight(int value) { setIfDifferent(&s.suppressNewGameNotificationLight, value); }
int qv_getSuppressCatalogUpdateNotificationLight(void) { return s.suppressCatalogUpdateNotificationLight; }
void qv_setSuppressCatalogUpdateNotificationLight(int value)
{
    setIfDifferent(&s.suppressCatalogUpdateNotificationLight, value);
}
int qv_getMetricsOptOut(void) { return s.metricsOptOut; }
void qv_setMetricsOptOut(int value) { setIfDifferent(&s.metricsOptOut, value); }

uint32_t qv_getNextSeriadeGameTime(void) { return s.nextSeriadeGameTime; }

void qv_setNextSeriadeGameTime(uint32_t seconds)
{
    // Brings larger values down to the count that the next line compares with the clock: 946685900
    // becomes 1100, while 946684800 and below pass unchanged.
    if (seconds >= 946684801u) seconds -= 946684800u;
    // Only a time still ahead is kept. With the clock at 1000, 1100 is stored but 1000 or 900
    // becomes 0, which removes the line from the file.
    s.nextSeriadeGameTime = seconds > secondsSinceEpoch(nullptr) ? seconds : 0;
    markChanged();
}

// Returns the entry's index, or -1 for a null SSID or when the list cannot grow. A new SSID goes
// to the end as the least preferred; the index shifts when entries are reordered or removed.
int qv_addAccessPoint(const char* ssid, const char* password)
{
    if (ssid == nullptr) return -1;
    return storeAccessPoint(ssid, password);
}

int qv_getAccessPointCount(void) { return s.nAccessPoints; }

// The string belongs to its entry. It stays put when others are added or reordered, since only the
// pointers move, but goes when its entry is removed or the list is cleared.
const char* qv_getAccessPointSSID(int index)
{
    return (index >= 0 && index < s.nAccessPoints) ? s.accessPoints[index].ssid : nullptr;
}

void qv_setFirstAccessPoint(int index)
{
    // Index 0 is already first, so it is refused along with the invalid ones and costs no file
    // write.
    if (index < 1 || index >= s.nAccessPoints) return;
    AccessPoint chosen = s.accessPoints[index];
    // Shifts the entries ahead of the chosen one by a place, overwriting its slot, hence the copy
    // above. With A, B, C and index 2, A and B move up and C goes in front: C, A, B.
    memmove(&s.accessPoints[1], &s.accessPoints[0], sizeof(AccessPoint) * index);
    s.accessPoints[0] = chosen;
    markChanged();
    qv_flushSettings();
}

void qv_removeSSID(const char* ssid)
{
    int index = findAccessPoint(ssid);
    if (index < 0) return;
    // Done before the entry is freed, because ssid may be the entry's own string as returned by
    // qv_getAccessPointSSID.
    secureStorage_deleteAccessPoint(ssid);
    free(s.accessPoints[index].ssid);
    freeSecret(s.accessPoints[index].password);
    // Closes the gap and keeps the order: removing index 1 of 4 moves 2 entries down. Removing the
    // last one moves none.
    memmove(&s.accessPoints[index], &s.accessPoints[index + 1], sizeof(AccessPoint) * (s.nAccessPoints - index - 1));
    s.nAccessPoints--;
    markChanged();
    qv_flushSettings();
}

char* qv_getPasswordForSSID(const char* ssid)
{
    if (ssid == nullptr) return nullptr;
    // The secure storage comes first; the copy in memory exists only for passwords it refused.
    char* stored = secureStorage_getAccessPointPassword(ssid);
    if (stored != nullptr) {
        char* copy = qv_strdup(stored);
        // The stored text is ours to release, and it is wiped once the game-heap copy is made.
        freeSecret(stored);
        return copy;
    }
    int index = findAccessPoint(ssid);
    if (index < 0 || s.accessPoints[index].password == nullptr) return nullptr;
    return qv_strdup(s.accessPoints[index].password);
}

// Judges by the list as it is now, so it is meaningful only once the settings are loaded. A null
// SSID also gives 1.
int shouldPruneAccessPoint(const char* ssid) { return findAccessPoint(ssid) < 0 ? 1 : 0; }

}
