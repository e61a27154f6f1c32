#include "host_filesystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/filesys.h"
#include "base/mem.h"
#include "base/util.h"
#include "platform/platform.h"

namespace {

constexpr size_t kRootBuffer = 1024;
constexpr int kMaxOpenFiles = 64;

// A host root and the buffer mapped paths are built in: the root, its "/",
// then the remainder of the device path.
struct Root {
    char buffer[kRootBuffer] = "";
    size_t length = 0;
    bool valid = true;
};

Root gameRoot;  // pathbuf
Root diskRoot;  // diskbuf
Root dataRoot;  // databuf

char* datafolder = nullptr;
int sQVfilecount = 0;
const char* (*loadnameHook)(void) = nullptr;

struct HostDir {
    DIR* stream;
    char* path;
};

void setRoot(Root& root, const char* path, const char* which)
{
    if (path == nullptr) path = "";
    size_t len = strlen(path);
    bool slash = len > 0 && path[len - 1] != '/';
    if (len + (slash ? 1 : 0) > kRootBuffer - 2) {
        root.buffer[0] = '\0';
        root.length = 0;
        root.valid = false;
        logErrorToConsole("The %s folder path is too long: %.64s...", which, path);
        return;
    }
    memcpy(root.buffer, path, len);
    if (slash) root.buffer[len++] = '/';
    root.buffer[len] = '\0';
    root.length = len;
    root.valid = true;
}

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The path is the folder itself or lies inside it (folder without its "/").
bool inFolder(const char* path, const char* folder, size_t folderLength)
{
    while (folderLength > 0 && folder[folderLength - 1] == '/') folderLength--;
    if (folderLength == 0 || strncmp(path, folder, folderLength) != 0) return false;
    return path[folderLength] == '\0' || path[folderLength] == '/';
}

// Picks the root of a device path and the remainder to put behind it.
Root& route(const char* path, const char** remainder)
{
    if (startsWith(path, "/Data/")) {
        *remainder = path + 6;
        return dataRoot;
    }
    if (strcmp(path, "/Data") == 0) {
        *remainder = "";
        return dataRoot;
    }
    static const char* const diskFolders[] = {"/System/", "/Screenshots/", "/Games/", "/Scores/", "/Shared/"};
    for (const char* folder : diskFolders) {
        if (startsWith(path, folder)) {
            *remainder = path + 1;
            return diskRoot;
        }
    }
    static const char* const diskNames[] = {"/Screenshots", "/Games", "/Scores", "/Shared"};
    for (const char* name : diskNames) {
        if (strcmp(path, name) == 0) {
            *remainder = path + 1;
            return diskRoot;
        }
    }
    *remainder = path[0] == '/' ? path + 1 : path;
    return gameRoot;
}

// The game's own folder: for a game on the disk the folder of its load name;
// for a game started from elsewhere (its root is not the disk) every path
// that maps into that root.
bool inOwnFolder(const char* path)
{
    const char* remainder;
    Root& root = route(path, &remainder);
    bool outsideDisk = strcmp(gameRoot.buffer, diskRoot.buffer) != 0;
    if (&root == &gameRoot && outsideDisk) return true;
    const char* loadname = loadnameHook != nullptr ? loadnameHook() : nullptr;
    if (loadname == nullptr || loadname[0] != '/') return false;
    return inFolder(path, loadname, strlen(loadname));
}

int refuse(const char* path)
{
    logToConsole("warning: access to %s is not allowed on the device", path != nullptr ? path : "(null)");
    errno = EACCES;
    return 0;
}

// The access check, unless the call is the runtime's own (raw).
bool allowed(const char* path, bool write, bool checked)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    return !checked || checkUserAccess(path, write ? 1 : 0) != 0;
}

// The simulated disk, like the device's, holds only files and folders. A
// link below a root (shipped in a bundle, planted in a data folder) is
// never followed, wherever it points: a link could lead out of the disk,
// or to another game's folder that the access rules keep the game out of.
// The root folders themselves are the user's choice and are followed.
int refuseLink(const char* path)
{
    logToConsole("warning: %s is refused: the simulated disk follows no links", path);
    errno = EACCES;
    return -1;
}

// Pipes, sockets and device nodes: opening one could block the GUI thread
// or reach a device of the host.
int refuseSpecial(const char* path)
{
    logToConsole("warning: %s is refused: only regular files and folders can be opened", path);
    errno = EACCES;
    return -1;
}

bool isFileOrFolder(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// A device path resolved inside its root: the folder holding its last
// component, reached from the root one component at a time without
// following any link, and that component's name ("." for the root itself).
// Every operation then works on (parent, name) with the *at calls, so no
// link below the root is followed, not even one swapped in meanwhile.
struct Resolved {
    int parent = -1;
    std::string name;
    Resolved() = default;
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
    ~Resolved()
    {
        if (parent >= 0) close(parent);
    }
};

// Why an openat or fstatat of (folder, name) failed: a link or a special
// file gets its refusal, anything else keeps the host's error number.
int explainFailure(int folder, const char* name, const char* path)
{
    const int saved = errno;
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return refuseLink(path);
        if (!isFileOrFolder(st.st_mode)) return refuseSpecial(path);
    }
    errno = saved;
    return -1;
}

bool resolve(const char* path, Resolved& out)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const char* remainder;
    Root& root = route(path, &remainder);
    if (!root.valid || root.length + strlen(remainder) > kRootBuffer - 1) {
        errno = EINVAL;
        return false;
    }
    std::vector<std::string> parts;
    for (const char* p = remainder; *p != '\0';) {
        if (*p == '/') {
            p++;
            continue;
        }
        const char* end = strchr(p, '/');
        if (end == nullptr) end = p + strlen(p);
        std::string part(p, size_t(end - p));
        p = end;
        if (part == ".") continue;
        if (part == "..") {
            // Climbing would leave the root: refused for every caller.
            logToConsole("warning: access to %s is not allowed on the device", path);
            errno = EACCES;
            return false;
        }
        parts.push_back(std::move(part));
    }

    char rootPath[kRootBuffer];
    memcpy(rootPath, root.buffer, root.length);
    rootPath[root.length] = '\0';
    int folder = open(root.length > 0 ? rootPath : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        int next = openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (next < 0) {
            explainFailure(folder, parts[i].c_str(), path);
            const int saved = errno;
            close(folder);
            errno = saved;
            return false;
        }
        close(folder);
        folder = next;
    }
    out.parent = folder;
    out.name = parts.empty() ? "." : parts.back();
    return true;
}

// The status of the resolved entry itself; a link is refused.
bool entryStatus(const Resolved& at, const char* path, struct stat& st)
{
    if (fstatat(at.parent, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        refuseLink(path);
        return false;
    }
    return true;
}

// Opens the resolved entry without following a link and without blocking
// (a pipe or device would), then keeps it only when it is a regular file or
// a folder; the descriptor blocks again as a stream expects.
int openEntry(const Resolved& at, const char* path, int flags)
{
    int fd = openat(at.parent, at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return explainFailure(at.parent, at.name.c_str(), path);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!isFileOrFolder(st.st_mode)) {
        close(fd);
        return refuseSpecial(path);
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

void fillStat(const struct stat& st, SDFileStat* out)
{
    out->isdir = S_ISDIR(st.st_mode) ? 1 : 0;
    out->size = st.st_size >= (off_t(1) << 31) ? 0xFFFFFFFFu : uint32_t(st.st_size);
    struct tm local;
    time_t mtime = st.st_mtime;
    if (localtime_r(&mtime, &local) == nullptr) memset(&local, 0, sizeof local);
    out->m_year = local.tm_year + 1900;
    out->m_month = local.tm_mon + 1;
    out->m_day = local.tm_mday;
    out->m_hour = local.tm_hour;
    out->m_minute = local.tm_min;
    out->m_second = local.tm_sec;
}

FILE* asStream(SDFileHandle* file) { return static_cast<FILE*>(file); }

}  // namespace

extern "C" {

QVFilesystem posix = {
    fs_getDiskSize, fs_stat,  fs_mkdir,  fs_unlink, fs_rename,   fs_open,    fs_close,   fs_read,     fs_ungetc,
    fs_write,       fs_flush, fs_tell,   fs_seek,   fs_truncate, fs_opendir, fs_readdir, fs_closedir,
};
const QVFilesystem* posix_fs = &posix;

void qv_setRootPath(const char* path) { setRoot(gameRoot, path, "game"); }
void qv_setDiskPath(const char* path) { setRoot(diskRoot, path, "disk"); }
void qv_setDataPath(const char* path) { setRoot(dataRoot, path, "data"); }

char* fixpath(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const char* remainder;
    Root& root = route(path, &remainder);
    size_t n = strlen(remainder);
    if (!root.valid || root.length + n > kRootBuffer - 1) {
        errno = EINVAL;
        return nullptr;
    }
    // Each thread maps into its own buffer: score caches are written on the
    // network thread while the game thread maps its own paths.
    static thread_local char mapped[kRootBuffer];
    memcpy(mapped, root.buffer, root.length);
    memcpy(mapped + root.length, remainder, n + 1);
    return mapped;
}

int checkUserAccess(const char* path, int write)
{
    if (qv_isSystemGame() || qv_isSystemFileAccess()) return 1;
    if (path == nullptr || path[0] != '/' || qv_pathHasDotDotComponent(path)) return refuse(path);
    if (inOwnFolder(path)) return 1;
    if (datafolder != nullptr && inFolder(path, datafolder, strlen(datafolder))) return 1;
    if (strcmp(path, "/Data/global.settings") == 0) return 1;
    if (inFolder(path, "/Shared", 7)) return 1;
    if (!write && startsWith(path, "/System/access_token")) return 1;
    if (!write && startsWith(path, "/System/Fonts/")) return 1;
    if (inFolder(path, "/Scores", 7)) return 1;
    return refuse(path);
}

void setDataFolder(const char* path)
{
    // Host memory: the copy outlives the game heap, which every load resets.
    free(datafolder);
    datafolder = path != nullptr ? strdup(path) : nullptr;
}

void fs_reset_filecount(void) { sQVfilecount = 0; }

void fs_setLoadnameHook(const char* (*getLoadname)(void)) { loadnameHook = getLoadname; }

int fs_getDiskSize(uint64_t* total, uint64_t* free)
{
    if (total != nullptr) *total = 0;
    if (free != nullptr) *free = 0;
    return 0;
}

int fs_stat(const char* path, SDFileStat* out)
{
    Resolved at;
    if (!allowed(path, false, true) || !resolve(path, at)) return -1;
    struct stat st;
    if (!entryStatus(at, path, st)) return -1;
    if (out != nullptr) fillStat(st, out);
    return 0;
}

int fs_mkdir(const char* path)
{
    Resolved at;
    if (!allowed(path, true, true) || !resolve(path, at)) return -1;
    struct stat st;
    if (entryStatus(at, path, st)) {
        if (S_ISDIR(st.st_mode)) return 0;
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return mkdirat(at.parent, at.name.c_str(), 0777) == 0 ? 0 : -1;
}

int fs_unlink(const char* path)
{
    Resolved at;
    if (!allowed(path, true, true) || !resolve(path, at)) return -1;
    // A link is removed as a link: its target stays as it is.
    struct stat st;
    if (fstatat(at.parent, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    return unlinkat(at.parent, at.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : -1;
}

int fs_rename(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!checkUserAccess(from, 1) || !checkUserAccess(to, 1)) return -1;
    // Entries are moved as they are: a link moves as a link.
    Resolved source, target;
    if (!resolve(from, source) || !resolve(to, target)) return -1;
    return renameat(source.parent, source.name.c_str(), target.parent, target.name.c_str()) == 0 ? 0 : -1;
}

SDFileHandle* fs_open(const char* path, int mode)
{
    if (sQVfilecount >= kMaxOpenFiles) {
        errno = EMFILE;
        return nullptr;
    }
    const bool append = (mode & kSDOpenAppend) != 0;
    const bool write = (mode & kSDOpenWrite) != 0;
    Resolved at;
    if (!allowed(path, write || append, (mode & kSDOpenRaw) == 0) || !resolve(path, at)) return nullptr;

    // Append wins over write, as in the runtime's open: it never truncates.
    const char* streamMode = "r";
    int flags = O_RDONLY;
    bool truncate = false;
    if (append || (write && (mode & kSDOpenRead))) {
        streamMode = "r+";
        flags = O_RDWR;
    } else if (write) {
        streamMode = "w";
        flags = O_WRONLY | O_CREAT;
        truncate = true;  // once the file is known to be a regular one
    }

    int fd = openEntry(at, path, flags);
    if (fd < 0 && append && errno == ENOENT) {
        streamMode = "w";
        fd = openEntry(at, path, O_WRONLY | O_CREAT);
    }
    if (fd < 0) return nullptr;
    FILE* stream = nullptr;
    if (!truncate || ftruncate(fd, 0) == 0) stream = fdopen(fd, streamMode);
    if (stream == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    if (append && fseek(stream, 0, SEEK_END) != 0) {
        const int saved = errno;
        fclose(stream);
        errno = saved;
        return nullptr;
    }
    sQVfilecount++;
    return stream;
}

int fs_close(SDFileHandle* file)
{
    if (file == nullptr) return -1;
    if (sQVfilecount > 0) sQVfilecount--;
    return fclose(asStream(file)) == 0 ? 0 : -1;
}

int fs_read(SDFileHandle* file, void* buffer, uint32_t length)
{
    if (file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (length > uint32_t(INT_MAX)) length = uint32_t(INT_MAX);
    FILE* stream = asStream(file);
    if (buffer == nullptr) return fseeko(stream, off_t(length), SEEK_CUR) == 0 ? int(length) : -1;
    size_t n = fread(buffer, 1, length, stream);
    if (ferror(stream)) {
        clearerr(stream);
        return -1;
    }
    return int(n);
}

int fs_ungetc(SDFileHandle* file, int c)
{
    if (file == nullptr) return 0;
    return ungetc(c, asStream(file)) == EOF ? 0 : 1;
}

int fs_write(SDFileHandle* file, const void* buffer, uint32_t length)
{
    if (file == nullptr || buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (length > uint32_t(INT_MAX)) length = uint32_t(INT_MAX);
    FILE* stream = asStream(file);
    size_t n = fwrite(buffer, 1, length, stream);
    if (ferror(stream)) {
        clearerr(stream);
        return -1;
    }
    return int(n);
}

int fs_flush(SDFileHandle* file)
{
    if (file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return fflush(asStream(file)) == 0 ? 0 : -1;
}

int fs_tell(SDFileHandle* file)
{
    if (file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    off_t position = ftello(asStream(file));
    if (position > off_t(INT_MAX)) {
        errno = EOVERFLOW;
        return -1;
    }
    return int(position);
}

int fs_seek(SDFileHandle* file, int offset, int whence)
{
    if (file == nullptr || whence < 0 || whence > 2) {
        errno = EINVAL;
        return -1;
    }
    static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return fseeko(asStream(file), off_t(offset), kWhence[whence]) == 0 ? 0 : -1;
}

int fs_truncate(SDFileHandle* file, uint32_t length)
{
    if (file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    FILE* stream = asStream(file);
    // Buffered bytes go out first, or they would land past the new end.
    if (fflush(stream) != 0) return -1;
    return ftruncate(fileno(stream), off_t(length)) == 0 ? 0 : -1;
}

SDDirHandle* fs_opendir(const char* path)
{
    Resolved at;
    if (!allowed(path, false, true) || !resolve(path, at)) return nullptr;
    const char* host = fixpath(path);
    if (host == nullptr) return nullptr;
    int fd = openEntry(at, path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    HostDir* dir = static_cast<HostDir*>(qv_malloc(sizeof(HostDir)));
    char* copy = qv_strdup(host);
    if (dir == nullptr || copy == nullptr) {
        qv_free(dir);
        qv_free(copy);
        closedir(stream);
        errno = ENOMEM;
        return nullptr;
    }
    dir->stream = stream;
    dir->path = copy;
    return dir;
}

int fs_readdir(SDDirHandle* handle, char* name, int size, SDFileStat* out, int showHidden)
{
    if (handle == nullptr || name == nullptr || size <= 0) {
        errno = EINVAL;
        return -1;
    }
    HostDir* dir = static_cast<HostDir*>(handle);
    struct dirent* entry;
    for (;;) {
        errno = 0;
        entry = readdir(dir->stream);
        if (entry == nullptr) return 0;
        const char* n = entry->d_name;
        if (showHidden) {
            if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
        } else if (n[0] == '.') {
            continue;
        }
        break;
    }
    size_t len = strlen(entry->d_name);
    if (len >= size_t(size)) {
        errno = EINVAL;
        return -1;
    }
    memcpy(name, entry->d_name, len + 1);
    if (out == nullptr) return 1;

    out->isdir = entry->d_type == DT_DIR ? 1 : 0;
    // The entry itself, relative to the open folder: a link is listed as
    // what it is (not a folder, so a recursive delete removes the link and
    // never walks into what it points at).
    struct stat st;
    if (fstatat(dirfd(dir->stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    fillStat(st, out);
    return 1;
}

int fs_closedir(SDDirHandle* handle)
{
    if (handle == nullptr) {
        errno = EINVAL;
        return -1;
    }
    HostDir* dir = static_cast<HostDir*>(handle);
    int result = closedir(dir->stream) == 0 ? 0 : -1;
    qv_free(dir->path);
    qv_free(dir);
    return result;
}

}  // extern "C"
