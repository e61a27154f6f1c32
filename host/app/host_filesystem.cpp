/*
 * Carries out the device's file calls on host files. A device path is first checked against what
 * the running game may touch, then routed to the game, disk or data root and appended to that
 * root's buffer. Calls that take a path do this through hostPath, except fs_rename, which needs
 * two paths at once. A mapped path lives in the root's shared buffer and holds only until the next
 * mapping into the same root. The roots, data folder, load name hook and open-file count are
 * globals, so the roots have to be set before paths are used.
 */
#include "host_filesystem.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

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
    // A null path acts as an empty root, whose mapped paths are relative to the working directory.
    if (path == nullptr) path = "";
    size_t len = strlen(path);
    bool slash = len > 0 && path[len - 1] != '/';
    // Root and added slash may take at most 1022 bytes: 1022 characters without a final slash
    // would need 1023 and are refused.
    if (len + (slash ? 1 : 0) > kRootBuffer - 2) {
        root.buffer[0] = '\0';
        root.length = 0;
        // An invalid root makes fixpath fail, rather than map paths below an empty prefix.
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
    // The folder "/Games/Foo/" covers "/Games/Foo" and "/Games/Foo/a" but not "/Games/Foobar". A
    // folder of nothing but slashes shrinks to empty and matches no path.
    if (folderLength == 0 || strncmp(path, folder, folderLength) != 0) return false;
    return path[folderLength] == '\0' || path[folderLength] == '/';
}

// Picks the root of a device path and the remainder to put behind it.
Root& route(const char* path, const char** remainder)
{
    // The data root stands for the /Data folder itself, so its name is dropped: "/Data/a" leaves
    // "a".
    if (startsWith(path, "/Data/")) {
        *remainder = path + 6;
        return dataRoot;
    }
    if (strcmp(path, "/Data") == 0) {
        *remainder = "";
        return dataRoot;
    }
    // The disk root holds these folders, so their names stay in the remainder: "/Games/a" leaves
    // "Games/a".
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
    // Every other path, relative ones included, belongs to the game root, less one leading slash.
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
    // Without a hook or an absolute load name there is no folder to compare with, and the path has
    // to pass another rule of checkUserAccess.
    if (loadname == nullptr || loadname[0] != '/') return false;
    return inFolder(path, loadname, strlen(loadname));
}

int refuse(const char* path)
{
    logToConsole("warning: access to %s is not allowed on the device", path != nullptr ? path : "(null)");
    // Set after the logging, which could change errno. The zero returned is checkUserAccess's
    // "no".
    errno = EACCES;
    return 0;
}

// The host path, or null with errno set: checked first unless raw.
const char* hostPath(const char* path, bool write, bool checked)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (checked && !checkUserAccess(path, write ? 1 : 0)) return nullptr;
    return fixpath(path);
}

void fillStat(const struct stat& st, SDFileStat* out)
{
    out->isdir = S_ISDIR(st.st_mode) ? 1 : 0;
    // Sizes from 2 GiB up are reported as 0xFFFFFFFF; 2147483647 is the largest given exactly.
    out->size = st.st_size >= (off_t(1) << 31) ? 0xFFFFFFFFu : uint32_t(st.st_size);
    struct tm local;
    time_t mtime = st.st_mtime;
    if (localtime_r(&mtime, &local) == nullptr) memset(&local, 0, sizeof local);
    // struct tm counts years from 1900 and months from 0.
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

// The entries are matched by position, so their order must follow the members of QVFilesystem.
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
    // Root, remainder and the final zero must fit in 1024 bytes, so the two texts together may
    // have at most 1023.
    if (!root.valid || root.length + n > kRootBuffer - 1) {
        errno = EINVAL;
        return nullptr;
    }
    // Writing starts at the root's own length, so the prefix survives and the remainder of the
    // previous call is replaced. The copied zero cuts off what is left of a longer one.
    memcpy(root.buffer + root.length, remainder, n + 1);
    return root.buffer;
}

int checkUserAccess(const char* path, int write)
{
    // A system game may use any path; for other games the first matching rule below grants access.
    if (qv_isSystemGame()) return 1;
    // The rules below compare prefixes, which mean nothing for relative paths or those that climb
    // out with "..", so both are refused first.
    if (path == nullptr || path[0] != '/' || qv_pathHasDotDotComponent(path)) return refuse(path);
    if (inOwnFolder(path)) return 1;
    if (datafolder != nullptr && inFolder(path, datafolder, strlen(datafolder))) return 1;
    if (strcmp(path, "/Data/global.settings") == 0) return 1;
    if (inFolder(path, "/Shared", 7)) return 1;
    // These places under /System are open for reading only.
    if (!write && startsWith(path, "/System/access_token")) return 1;
    if (!write && startsWith(path, "/System/Fonts/")) return 1;
    if (inFolder(path, "/Scores", 7)) return 1;
    return refuse(path);
}

void setDataFolder(const char* path)
{
    // Host memory: the copy outlives the game heap, which every load resets.
    free(datafolder);
    // A null path leaves no data folder, and its rule in checkUserAccess then grants nothing.
    datafolder = path != nullptr ? strdup(path) : nullptr;
}

// Only the count is cleared; streams still open stay open.
void fs_reset_filecount(void) { sQVfilecount = 0; }

// The hook is asked anew at each check that needs it, so a changed load name takes effect at once.
void fs_setLoadnameHook(const char* (*getLoadname)(void)) { loadnameHook = getLoadname; }

int fs_getDiskSize(uint64_t* total, uint64_t* free)
{
    if (total != nullptr) *total = 0;
    if (free != nullptr) *free = 0;
    return 0;
}

int fs_stat(const char* path, SDFileStat* out)
{
    const char* host = hostPath(path, false, true);
    if (host == nullptr) return -1;
    struct stat st;
    if (stat(host, &st) != 0) return -1;
    // A null out turns the call into a plain test for existence.
    if (out != nullptr) fillStat(st, out);
    return 0;
}

int fs_mkdir(const char* path)
{
    const char* host = hostPath(path, true, true);
    if (host == nullptr) return -1;
    struct stat st;
    // A folder that already exists counts as success. Missing parents are not created, so mkdir
    // fails for them.
    if (stat(host, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return mkdir(host, 0777) == 0 ? 0 : -1;
}

int fs_unlink(const char* path)
{
    const char* host = hostPath(path, true, true);
    if (host == nullptr) return -1;
    // lstat: a link is removed as a link, never followed.
    struct stat st;
    if (lstat(host, &st) != 0) return -1;
    // rmdir removes only an empty folder. A link to a folder takes the unlink branch, because
    // lstat describes the link.
    return (S_ISDIR(st.st_mode) ? rmdir(host) : unlink(host)) == 0 ? 0 : -1;
}

int fs_rename(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The old path needs write access too, since renaming removes it from its place.
    if (!checkUserAccess(from, 1) || !checkUserAccess(to, 1)) return -1;
    // Both may map into the same root buffer: keep the first.
    const char* hostFrom = fixpath(from);
    if (hostFrom == nullptr) return -1;
    char source[kRootBuffer];
    memcpy(source, hostFrom, strlen(hostFrom) + 1);
    const char* hostTo = fixpath(to);
    if (hostTo == nullptr) return -1;
    return rename(source, hostTo) == 0 ? 0 : -1;
}

SDFileHandle* fs_open(const char* path, int mode)
{
    // Only successful opens raise the count, so failed ones use up none of the 64 places.
    if (sQVfilecount >= kMaxOpenFiles) {
        errno = EMFILE;
        return nullptr;
    }
    const bool append = (mode & kSDOpenAppend) != 0;
    const bool write = (mode & kSDOpenWrite) != 0;
    const char* host = hostPath(path, write || append, (mode & kSDOpenRaw) == 0);
    if (host == nullptr) return nullptr;

    // Append wins over write, as in the runtime's open: it never truncates.
    const char* hostMode = "re";
    // Read, append and read with write all start from an existing file and keep its contents;
    // write alone creates or empties it. The "e" closes the descriptor when the process runs
    // another program.
    if (append)
        hostMode = "r+e";
    else if (write && (mode & kSDOpenRead))
        hostMode = "r+e";
    else if (write)
        hostMode = "we";

    FILE* stream = fopen(host, hostMode);
    if (append) {
        if (stream != nullptr) {
            // Append is an update stream moved to the end, not mode "a", which would force each
            // write to the end even after fs_seek.
            if (fseek(stream, 0, SEEK_END) != 0) {
                int saved = errno;
                fclose(stream);
                errno = saved;
                return nullptr;
            }
        } else if (errno == ENOENT) {
            // Only a missing file is created here; on other errors the open fails, so an existing
            // file is not emptied.
            stream = fopen(host, "we");
        }
    }
    if (stream == nullptr) return nullptr;
    sQVfilecount++;
    return stream;
}

int fs_close(SDFileHandle* file)
{
    if (file == nullptr) return -1;
    // The count drops even if fclose fails, as the stream is gone either way. It stops at zero
    // because fs_reset_filecount may have cleared it while files were open.
    if (sQVfilecount > 0) sQVfilecount--;
    return fclose(asStream(file)) == 0 ? 0 : -1;
}

int fs_read(SDFileHandle* file, void* buffer, uint32_t length)
{
    if (file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The result is an int, so longer requests are cut to what it can express.
    if (length > uint32_t(INT_MAX)) length = uint32_t(INT_MAX);
    FILE* stream = asStream(file);
    // A null buffer skips forward. Seeking past the end succeeds, so the full length is returned
    // there too.
    if (buffer == nullptr) return fseeko(stream, off_t(length), SEEK_CUR) == 0 ? int(length) : -1;
    size_t n = fread(buffer, 1, length, stream);
    // An error gives -1 even if some bytes arrived, and the flag is cleared so that the next call
    // does not report it again. At the end of the file the count is merely short, or 0.
    if (ferror(stream)) {
        clearerr(stream);
        return -1;
    }
    return int(n);
}

int fs_ungetc(SDFileHandle* file, int c)
{
    if (file == nullptr) return 0;
    // Here 1 means the character was pushed back and 0 that it was not.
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
    // Writes are buffered, so a disk error may surface only in a later write, fs_flush or
    // fs_close.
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
    // Positions above 2147483647 do not fit the result. A failed ftello yields -1, which passes
    // through with its errno.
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
    // The file position does not move, even if it now lies past the new end.
    return ftruncate(fileno(stream), off_t(length)) == 0 ? 0 : -1;
}

SDDirHandle* fs_opendir(const char* path)
{
    const char* host = hostPath(path, false, true);
    if (host == nullptr) return nullptr;
    DIR* stream = opendir(host);
    if (stream == nullptr) return nullptr;
    HostDir* dir = static_cast<HostDir*>(qv_malloc(sizeof(HostDir)));
    // The path is copied because host points into a root buffer that later calls overwrite while
    // the folder is still open.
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
        // readdir returns null both at the end and on failure; with errno cleared first, a nonzero
        // value afterwards marks a failure.
        errno = 0;
        entry = readdir(dir->stream);
        if (entry == nullptr) return 0;
        const char* n = entry->d_name;
        // With showHidden only "." and ".." are left out, otherwise every name that starts with a
        // dot.
        if (showHidden) {
            if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
        } else if (n[0] == '.') {
            continue;
        }
        break;
    }
    size_t len = strlen(entry->d_name);
    // The name and its final zero must fit. The entry has already been consumed, so the next call
    // goes on with the one after it.
    if (len >= size_t(size)) {
        errno = EINVAL;
        return -1;
    }
    memcpy(name, entry->d_name, len + 1);
    if (out == nullptr) return 1;

    out->isdir = entry->d_type == DT_DIR ? 1 : 0;
    char joined[kRootBuffer];
    int n = snprintf(joined, sizeof joined, "%s/%s", dir->path, entry->d_name);
    struct stat st;
    if (n < 0 || size_t(n) >= sizeof joined || stat(joined, &st) != 0) return 0;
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
    // The result is kept so that the memory is released even when closedir fails.
    int result = closedir(dir->stream) == 0 ? 0 : -1;
    qv_free(dir->path);
    qv_free(dir);
    return result;
}

}  // extern "C"
