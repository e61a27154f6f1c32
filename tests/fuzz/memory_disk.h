// A device file table over one block of memory for the loader fuzz targets:
// every name opens the same bytes; writes are counted and dropped. Below it,
// a table of named files that keeps what is written.
#ifndef QV_TESTS_FUZZ_MEMORY_DISK_H
#define QV_TESTS_FUZZ_MEMORY_DISK_H

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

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

// --- A disk of named files -------------------------------------------------------
//
// For the targets that load several files (a bundle's metadata and code) or
// write a file and read it back (settings, permissions): files by their
// device path, folders by theirs; writes land in the file, so what was
// written can be read again.
struct NamedFiles {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
};

inline NamedFiles& named()
{
    static NamedFiles n;
    return n;
}

struct NamedHandle {
    std::string* bytes;
    size_t pos;
};

inline std::string withoutSlash(const char* path)
{
    std::string p = path != nullptr ? path : "";
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

inline int namedStat(const char* path, SDFileStat* out)
{
    const std::string p = withoutSlash(path);
    SDFileStat st = {};
    auto f = named().files.find(p);
    if (f != named().files.end()) {
        st.size = uint32_t(f->second.size());
    } else if (named().folders.count(p) != 0 || p == "/") {
        st.isdir = 1;
    } else {
        return -1;
    }
    if (out) *out = st;
    return 0;
}
inline int namedMkdir(const char* path)
{
    named().folders.insert(withoutSlash(path));
    return 0;
}
inline int namedUnlink(const char* path)
{
    const std::string p = withoutSlash(path);
    return named().files.erase(p) + named().folders.erase(p) > 0 ? 0 : -1;
}
inline SDFileHandle* namedOpen(const char* path, int mode)
{
    const std::string p = withoutSlash(path);
    if (named().folders.count(p) != 0) return nullptr;
    auto f = named().files.find(p);
    const bool writes = (mode & (kSDOpenWrite | kSDOpenAppend)) != 0;
    if (f == named().files.end()) {
        if (!writes) return nullptr;
        f = named().files.emplace(p, std::string()).first;
    }
    if ((mode & kSDOpenWrite) && !(mode & kSDOpenAppend)) f->second.clear();
    return new NamedHandle{&f->second, (mode & kSDOpenAppend) ? f->second.size() : 0};
}
inline int namedClose(SDFileHandle* h)
{
    delete static_cast<NamedHandle*>(h);
    return 0;
}
inline int namedRead(SDFileHandle* h, void* buffer, uint32_t n)
{
    auto* f = static_cast<NamedHandle*>(h);
    size_t left = f->pos < f->bytes->size() ? f->bytes->size() - f->pos : 0;
    size_t take = n < left ? n : left;
    if (buffer != nullptr && take > 0) memcpy(buffer, f->bytes->data() + f->pos, take);
    f->pos += take;
    return int(take);
}
inline int namedWrite(SDFileHandle* h, const void* buffer, uint32_t n)
{
    auto* f = static_cast<NamedHandle*>(h);
    if (f->bytes->size() < f->pos + n) f->bytes->resize(f->pos + n);
    memcpy(f->bytes->data() + f->pos, buffer, n);
    f->pos += n;
    return int(n);
}
inline int namedFlush(SDFileHandle*) { return 0; }
inline int namedTell(SDFileHandle* h) { return int(static_cast<NamedHandle*>(h)->pos); }
inline int namedSeek(SDFileHandle* h, int offset, int whence)
{
    auto* f = static_cast<NamedHandle*>(h);
    long base = whence == 0 ? 0 : whence == 1 ? long(f->pos) : long(f->bytes->size());
    long to = base + offset;
    if (to < 0 || to > long(f->bytes->size())) return -1;
    f->pos = size_t(to);
    return 0;
}

// The named disk lists no folder (the game loader's score upload looks
// for waiting files with it).
inline SDDirHandle* namedOpendir(const char*) { return nullptr; }

inline const QVFilesystem* namedTable()
{
    static const QVFilesystem t = {
        nullptr, namedStat, namedMkdir, namedUnlink, nullptr, namedOpen, namedClose, namedRead, nullptr,
        namedWrite, namedFlush, namedTell, namedSeek, nullptr, namedOpendir, nullptr, nullptr,
    };
    return &t;
}

// Empties the named disk and registers it; then add files and folders.
inline void useNamed()
{
    named() = NamedFiles();
    qv_registerFilesystem(namedTable());
}

inline void addFile(const std::string& path, const uint8_t* data, size_t size)
{
    named().files[path] = std::string(reinterpret_cast<const char*>(data), size);
    for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1))
        named().folders.insert(path.substr(0, cut));
}

inline const std::string* fileAt(const std::string& path)
{
    auto f = named().files.find(path);
    return f != named().files.end() ? &f->second : nullptr;
}

}  // namespace fuzzdisk

#endif
