/*
 * Splits key=value text into lines and gathers the known keys into a QVMetadata record.
 * qv_loadMetadata clears the record and runs qv_parseMetadata over the text with readKey as the
 * callback, the record travelling as the context pointer. Keys and values reach readKey as pointer
 * and length into the caller's text, unterminated, so comparisons go by length and text values are
 * copied to the heap. The record owns those copies until qv_freeMetadata.
 */
#include "net/metadata.h"

#include <string.h>

#include "base/mem.h"
#include "base/system_reads.h"

namespace {

bool keyIs(const char* key, int keyLength, const char* name)
{
    // The length test comes first, so memcmp stays inside the key and a mere prefix fails.
    return size_t(keyLength) == strlen(name) && memcmp(key, name, size_t(keyLength)) == 0;
}

bool keyIsNoCase(const char* key, int keyLength, const char* name)
{
    if (size_t(keyLength) != strlen(name)) return false;
    for (int i = 0; i < keyLength; ++i) {
        char a = key[i];
        char b = name[i];
        // Folds only A to Z, so the result doesn't depend on the locale.
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Replaces the field with a copy of the value (a later line wins).
void setText(char** field, const char* value, int valueLength)
{
    // The first value for a key finds null here, because qv_loadMetadata zeroed the record.
    qv_free(*field);
    *field = qv_strndup(value, size_t(valueLength));
}

// The value's leading decimal digits; stops short of overflowing.
int32_t leadingNumber(const char* value, int valueLength)
{
    int32_t n = 0;
    for (int i = 0; i < valueLength && value[i] >= '0' && value[i] <= '9'; ++i) {
        const int digit = value[i] - '0';
        // Tests before multiplying: at 214748364 a next digit of 7 still fits and gives
        // 2147483647, while 8 returns INT32_MAX. "12b" gives 12, and "-5" gives 0.
        if (n > (INT32_MAX - digit) / 10) return INT32_MAX;
        n = n * 10 + digit;
    }
    return n;
}

// Whole keys only: a key that is just the start of a known key is ignored.
int readKey(const char* key, int keyLength, const char* value, int valueLength, void* context)
{
    auto* m = static_cast<QVMetadata*>(context);
    const int language = qv_getSystemLanguage();
    // Under any other system language the suffixed keys are ignored and the plain ones alone
    // count.
    const bool english = language == kLanguageEnglish;
    const bool japanese = language == kLanguageJapanese;

    if (keyIs(key, keyLength, "name")) setText(&m->name, value, valueLength);

    // A plain key and its language variant fill the same field, so file order decides: in English,
    // description_en replaces a description above it and is replaced by one below.
    if (keyIs(key, keyLength, "author"))
        setText(&m->author, value, valueLength);
    else if (keyIs(key, keyLength, "description") || (english && keyIs(key, keyLength, "description_en")))
        setText(&m->description, value, valueLength);
    else if (japanese && keyIs(key, keyLength, "description_jp"))
        setText(&m->description, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "imagepath"))
        setText(&m->imagePath, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "launchsoundpath"))
        setText(&m->launchSoundPath, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "bundleid"))
        setText(&m->bundleID, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "hash"))
        setText(&m->hash, value, valueLength);
    else if (keyIs(key, keyLength, "version"))
        setText(&m->version, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "buildnumber"))
        setText(&m->buildNumber, value, valueLength);
    else if (keyIs(key, keyLength, "musicpath"))
        setText(&m->musicPath, value, valueLength);
    else if (keyIs(key, keyLength, "qvxversion") || keyIs(key, keyLength, "sdkversion"))
        m->qvxversion = leadingNumber(value, valueLength);
    else if (keyIsNoCase(key, keyLength, "contentwarning") ||
             (english && keyIsNoCase(key, keyLength, "contentwarning_en")) ||
             (japanese && keyIsNoCase(key, keyLength, "contentwarning_jp")))
        setText(&m->contentWarning, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "contentwarning2") ||
             (english && keyIsNoCase(key, keyLength, "contentwarning2_en")) ||
             (japanese && keyIsNoCase(key, keyLength, "contentwarning2_jp")))
        setText(&m->contentWarning2, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "titleFont"))
        setText(&m->titleFont, value, valueLength);
    else if (keyIsNoCase(key, keyLength, "messageFont"))
        setText(&m->messageFont, value, valueLength);
    // Unknown keys also return 1, since 0 would end the parse and lose the lines after them.
    return 1;
}

}  // namespace

extern "C" {

void qv_parseMetadata(const char* text, int length, qv_metadataCallback callback, void* context)
{
    if (text == nullptr || callback == nullptr || length <= 0) return;
    const char* end = text + length;
    const char* line = text;
    while (line < end) {
        const char* stop = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
        // Taken before stop moves back over a CR, so the next line starts just past the LF.
        const char* next = stop != nullptr ? stop + 1 : end;
        if (stop == nullptr) stop = end;
        // The stop > line test keeps stop[-1] from reading before an empty line.
        if (stop > line && stop[-1] == '\r') --stop;
        const char* equals = static_cast<const char*>(memchr(line, '=', size_t(stop - line)));
        if (equals != nullptr) {
            // "name=a=b" passes key length 4 and the 3-byte value "a=b". Spaces aren't trimmed, so
            // "name =x" has the key "name ".
            if (callback(line, int(equals - line), equals + 1, int(stop - equals - 1), context) == 0) return;
        }
        line = next;
    }
}

QVMetadata* qv_loadMetadata(QVMetadata* record, const char* text, int length)
{
    if (record == nullptr) return nullptr;
    // setText frees whatever a field holds, so stray pointers must be cleared first. Nothing is
    // freed here: a record already loaded has to go through qv_freeMetadata before reuse.
    memset(record, 0, sizeof *record);
    if (text != nullptr) qv_parseMetadata(text, length, readKey, record);
    return record;
}

// The record comes by value, so the caller's own pointers stay set and must not be used or freed
// again.
void qv_freeMetadata(QVMetadata record)
{
    // A new text field in QVMetadata must be listed here too, or its copy leaks.
    char* fields[] = {record.name,      record.author,         record.description, record.imagePath,
                      record.launchSoundPath, record.musicPath, record.bundleID,  record.hash,
                      record.version,   record.contentWarning, record.contentWarning2, record.buildNumber,
                      record.titleFont, record.messageFont};
    for (char* field : fields) qv_free(field);
}

}
