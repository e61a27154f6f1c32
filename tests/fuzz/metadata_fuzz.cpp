// Metadata files from arbitrary bytes: the record reader and the line
// splitter must stay inside the text whatever it holds.
#include <cstdint>
#include <cstring>

#include "system/localization.h"
#include "net/metadata.h"
#include "platform_double.h"

namespace {

int checkPair(const char* key, int keyLength, const char* value, int valueLength, void* context)
{
    const auto* text = static_cast<const uint8_t*>(context);
    (void)text;
    if (keyLength < 0 || valueLength < 0) __builtin_trap();
    if (memchr(key, '\n', size_t(keyLength)) || memchr(value, '\n', size_t(valueLength))) __builtin_trap();
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    const char* text = reinterpret_cast<const char*>(data);
    const int length = size > 1 << 20 ? 1 << 20 : int(size);
    for (int language : {kLanguageEnglish, kLanguageJapanese}) {
        qv_setSystemLanguage(language);
        QVMetadata record;
        qv_loadMetadata(&record, text, length);
        qv_freeMetadata(record);
    }
    qv_parseMetadata(text, length, checkPair, const_cast<uint8_t*>(data));
    return 0;
}
