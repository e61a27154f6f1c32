// A device file table over one block of memory for the loader fuzz targets:
// every name opens the same bytes; writes are counted and dropped.
#ifndef QV_TESTS_FUZZ_MEMORY_DISK_H
#define QV_TESTS_FUZZ_MEMORY_DISK_H

#include <cstdint>
#include <cstring>

#include "platform/filesystem.h"

namespace fuzzdisk {

struct MemoryFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t written = 0;
};

inline MemoryFile& file()
{
    static MemoryFile f;
    return f;
}

inline int memStat(const char*, SDFileStat* out)
{
    if (out) {
        memset(out, 0, sizeof *out);
        out->size = uint32_t(file().size);
    }
    return 0;
}
inline int memMkdir(const char*) { return 0; }
inline SDFileHandle* memOpen(const char*, int)
{
    file().pos = 0;
    return &file();
}
inline int memClose(SDFileHandle*) { return 0; }
inline int memRead(SDFileHandle*, void* buffer, uint32_t n)
{
    MemoryFile& f = file();
    size_t left = f.size - f.pos;
    size_t take = n < left ? n : left;
    if (buffer != nullptr && take > 0) memcpy(buffer, f.data + f.pos, take);
    f.pos += take;
    return int(take);
}
inline int memWrite(SDFileHandle*, const void*, uint32_t n)
{
    file().written += n;
    return int(n);
}
inline int memTell(SDFileHandle*) { return int(file().pos); }
inline int memSeek(SDFileHandle*, int offset, int whence)
{
    MemoryFile& f = file();
    long base = whence == 0 ? 0 : whence == 1 ? long(f.pos) : long(f.size);
    long to = base + offset;
    if (to < 0 || to > long(f.size)) return -1;
    f.pos = size_t(to);
    return 0;
}

inline const QVFilesystem* table()
{
    static const QVFilesystem t = {
        nullptr, memStat, memMkdir, nullptr, nullptr, memOpen, memClose, memRead, nullptr,
        memWrite, nullptr, memTell, memSeek, nullptr, nullptr, nullptr, nullptr,
    };
    return &t;
}

// Points the table at the bytes and registers it.
inline void use(const uint8_t* data, size_t size)
{
    file() = MemoryFile();
    file().data = data;
    file().size = size;
    qv_registerFilesystem(table());
}

}  // namespace fuzzdisk

#endif
