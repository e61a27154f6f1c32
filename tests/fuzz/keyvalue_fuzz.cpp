// Settings lines and UTF-8 text from arbitrary bytes: the key=value reader
// over a file held in memory, and the UTF-8 decoder walking the same bytes.
#include <cstdint>
#include <cstring>

#include "base/filesys.h"
#include "base/util.h"
#include "platform_double.h"

namespace {

struct MemoryFile {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

MemoryFile current;

SDFileHandle* memOpen(const char*, int) { return &current; }
int memClose(SDFileHandle*) { return 0; }
int memRead(SDFileHandle* f, void* buffer, uint32_t n)
{
    MemoryFile* m = static_cast<MemoryFile*>(f);
    size_t left = m->size - m->pos;
    size_t take = n < left ? n : left;
    if (take > 0) memcpy(buffer, m->data + m->pos, take);
    m->pos += take;
    return int(take);
}
int memSeek(SDFileHandle*, int, int) { return -1; }

const QVFilesystem memoryTable = {
    nullptr, nullptr, nullptr, nullptr, nullptr, memOpen, memClose, memRead, nullptr,
    nullptr, nullptr, nullptr, memSeek, nullptr, nullptr, nullptr,  nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The platform double supplies what the runtime calls of the host (and
    // calling it here is what links it in ahead of the runtime).
    qvtest::resetPlatform();
    qv_registerFilesystem(&memoryTable);
    current = {data, size, 0};
    SDFileHandle* f = sd_open("/System/Data/global.settings", kSDOpenRead | kSDOpenRaw);
    char key[128], value[128];
    while (readKeyValuePair(f, key, value, sizeof key) == 1) {
        if (strlen(key) >= sizeof key || strlen(value) >= sizeof value) __builtin_trap();
    }
    sd_close(f);

    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        unsigned int cp;
        const char* before = p;
        if (!qv_decodeUTF8(&p, int(end - p), &cp)) p++;
        if (p <= before || p > end) __builtin_trap();
    }
    return 0;
}
