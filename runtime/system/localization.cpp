/*
 * Looks up localized texts by key in binary strings bodies, one for Japanese and one for
 * everything else. A lookup picks the body for the requested language and loads and validates it
 * on first use. It then searches the sorted entries by bisection and returns a newly allocated
 * copy of the value. Both bodies and their failure marks stay cached in file-level state until the
 * reset, which the game unload calls before it resets the heap.
 */
#include "system/localization.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "api/datafile.h"
#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "platform/platform.h"
#include "system/systemassets.h"

static int systemLanguage = kLanguageNotSet;

namespace {

// A strings body as loaded: null not tried yet, kFailed when loading failed.
struct Strings {
    void* body;
    size_t size;
    const char* file;
};
void* const kFailed = reinterpret_cast<void*>(intptr_t(-1));
Strings en_strings = {nullptr, 0, "en.qvs"};
Strings jp_strings = {nullptr, 0, "jp.qvs"};

// Little-endian, read byte by byte, so p needs no alignment: bytes 10 01 00 00 (hex) give 0x110,
// or 272.
uint32_t read32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The entry table of a body, every read bounded by the body's size.
struct Table {
    const uint8_t* base;
    const uint8_t* data;  // entry data
    size_t dataSize;
    uint32_t count;

    bool open(const void* body, size_t size)
    {
        if (body == nullptr || size < 4) return false;
        base = static_cast<const uint8_t*>(body);
        // The first word holds the count in its low 16 bits, not an offset, which is why start()
        // answers 0 for entry 0 without reading the table.
        count = read32(base) & 0xFFFF;
        // Dividing the size rather than multiplying the count keeps the check free of overflow.
        // With count 3 and size 30, 30 / 4 = 7 covers the table; data then begins at byte 12 and
        // dataSize is 18.
        if (count == 0 || size / 4 < count) return false;
        data = base + 4 * size_t(count);
        dataSize = size - 4 * size_t(count);
        return true;
    }
    // Offsets count from data, not from base; i must be below count, since nothing here checks it.
    size_t start(uint32_t i) const { return i == 0 ? 0 : read32(base + 4 * size_t(i)); }
    size_t end(uint32_t i) const { return i + 1 == count ? dataSize : start(i + 1); }

    // Key and value of entry i; false when the entry is not inside the body
    // or lacks a terminator.
    bool entry(uint32_t i, const char** key, const uint8_t** value, size_t* valueLength) const
    {
        size_t s = start(i), e = end(i);
        if (s >= e || e > dataSize) return false;
        const void* keyEnd = memchr(data + s, 0, e - s);
        if (keyEnd == nullptr) return false;
        // For the entry "ok", NUL, "Yes", NUL at s = 0 and e = 7, the value starts at v = 3 and
        // ends at 6, a length of 3. When the key's NUL is the entry's last byte, v equals e and
        // both branches below reject the entry.
        size_t v = size_t(static_cast<const uint8_t*>(keyEnd) - data) + 1;
        size_t valueEnd;
        if (i + 1 == count) {
            // The last value runs to its own NUL.
            const void* nul = v < e ? memchr(data + v, 0, e - v) : nullptr;
            if (nul == nullptr) return false;
            valueEnd = size_t(static_cast<const uint8_t*>(nul) - data);
        } else {
            // Other values run to the byte before the next entry: their NUL.
            if (e - 1 < v || data[e - 1] != 0) return false;
            valueEnd = e - 1;
        }
        *key = reinterpret_cast<const char*>(data + s);
        *value = data + v;
        *valueLength = valueEnd - v;
        return true;
    }
};

char* copyValue(const uint8_t* value, size_t length)
{
    // An escape turns two bytes into one, so the result never outgrows length + 1.
    char* out = static_cast<char*>(qv_malloc(length + 1));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < length; ++i) {
        // Only a backslash followed by n becomes a newline; other backslashes, a final one
        // included, are copied as they are.
        if (value[i] == '\\' && i + 1 < length && value[i + 1] == 'n') {
            out[o++] = '\n';
            ++i;
        } else {
            out[o++] = char(value[i]);
        }
    }
    out[o] = '\0';
    return out;
}

// Loads a language's file when it was not tried yet; true when a body is there.
bool ensureLoaded(Strings& s)
{
    // A failure sticks until the reset, so later lookups neither touch the file nor print again.
    if (s.body == kFailed) return false;
    if (s.body != nullptr) return true;
    int size = 0;
    void* body = nullptr;
    if (sd_filesize(s.file) >= 0) body = qv_loadDataAtPath(s.file, kQVDataFileStrings, &size, 0, nullptr);
    if (body != nullptr && !qv_validateStringsBody(body, size_t(size))) {
        qv_free(body);
        body = nullptr;
    }
    if (body == nullptr) {
        s.body = kFailed;
        printf("Failed to load localized strings.\n");
        return false;
    }
    s.body = body;
    s.size = size_t(size);
    return true;
}

}  // namespace

extern "C" {

int qv_getSystemLanguage(void) { return systemLanguage; }

// Weak, so a regular definition elsewhere in the program replaces this empty one at link time.
__attribute__((weak)) void qv_setMenuLanguage(int) {}

void qv_setSystemLanguage(int language)
{
    systemLanguage = language;
    qv_setMenuLanguage(language);
    loadCrashScreenImages(language);
}

int qv_stringToLanguage(const char* text)
{
    if (text == nullptr) return 0;
    // Case is ignored; null and every unrecognized text give 0.
    return strcasecmp(text, "jp") == 0 || strcasecmp(text, "japanese") == 0 ? 1 : 0;
}

int qv_validateStringsBody(const void* body, size_t size)
{
    Table t;
    if (!t.open(body, size)) return 0;
    size_t previous = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        // Starts must rise strictly, so entries can't overlap or be empty.
        if (i > 0 && t.start(i) <= previous) return 0;
        previous = t.start(i);
        const char* key;
        const uint8_t* value;
        size_t length;
        if (!t.entry(i, &key, &value, &length)) return 0;
    }
    return 1;
}

// Keys must be sorted in strcmp order, or the bisection can miss one that exists. The caller owns
// the returned text; null means a missing key, a malformed body or a failed allocation.
char* localizedStringForKey(const void* body, size_t size, const char* key)
{
    Table t;
    if (key == nullptr || !t.open(body, size)) return nullptr;
    // Signed, because a key sorting before the first entry drives hi to -1, which ends the loop.
    int64_t lo = 0, hi = int64_t(t.count) - 1;
    while (lo <= hi) {
        uint32_t probe = uint32_t((lo + hi) / 2);
        const char* entryKey;
        const uint8_t* value;
        size_t length;
        if (!t.entry(probe, &entryKey, &value, &length)) return nullptr;
        int cmp = strcmp(key, entryKey);
        if (cmp == 0) return copyValue(value, length);
        if (cmp < 0)
            hi = int64_t(probe) - 1;
        else
            lo = int64_t(probe) + 1;
    }
    return nullptr;
}

char* qv_getLocalizedStringForLanguage(const char* key, int language)
{
    if (key == nullptr) return nullptr;
    bool system = language == kLanguageNotSet;
    int lang = system ? systemLanguage : language;
    // The second pass happens only for the system language, after its own file failed to load.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Strings& s = lang == kLanguageJapanese ? jp_strings : en_strings;
        Strings& other = lang == kLanguageJapanese ? en_strings : jp_strings;
        if (ensureLoaded(s)) {
            char* text = localizedStringForKey(s.body, s.size, key);
            if (text != nullptr) return text;
            break;  // no fallback to the other language for a missing key
        }
        // Only the system language falls back to the other file, and only
        // while that one has not failed too.
        if (!system || other.body == kFailed) break;
        lang = lang == kLanguageJapanese ? kLanguageEnglish : kLanguageJapanese;
    }
    logToConsole("Localized text not found for the key: %s\n", key);
    return nullptr;
}

char* qv_getLocalizedString(const char* key) { return qv_getLocalizedStringForLanguage(key, kLanguageNotSet); }

void qv_resetLocalizedStrings(void)
{
    Strings* const all[] = {&en_strings, &jp_strings};
    for (Strings* s : all) {
        // kFailed is a marker, not an allocation, and must not reach qv_free. Clearing it to null
        // as well lets the next lookup try the file again.
        if (s->body != nullptr && s->body != kFailed) qv_free(s->body);
        s->body = nullptr;
        s->size = 0;
    }
}

}
