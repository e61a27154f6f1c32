/*
 * Turns the names a game uses into device paths and passes the file work to a registered table of
 * functions. By default a read tries the game's data folder and then its bundle folder, while a
 * write goes to the data folder, after copying the bundle's file there if masking is on. The table
 * must be registered, and sd_setWorkingPath and sd_setBundleID must have set the two folders,
 * before ordinary names can be used. Data paths are built in one shared buffer, so a mapped path
 * lasts only until the next mapping and is copied where it must live longer. Refused names leave
 * their reason in errno, which sd_geterr turns into text.
 */
#include "base/filesys.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/mem.h"
#include "base/globals.h"
#include "base/util.h"
#include "platform/platform.h"

extern "C" {
// Null until a table is registered. Helpers such as copyOnWrite and emptyFolder call through it
// without a test and rely on the exported functions having made one.
const QVFilesystem* quorvane_fs = nullptr;
}

namespace {

// SD_MAX_PATH characters and the terminating zero.
constexpr size_t kPathBuffer = SD_MAX_PATH + 1;
constexpr size_t kCopyBlock = 4096;

// The current game's bundle folder ("" or ending in "/") and data folder
// ("/Data/<id>/", "/System/Data/" or ""). The data buffer doubles as the
// place where each request's name is written behind the folder.
char pwdpath[kPathBuffer] = "";
// Points at the terminator behind the folder. mapGamePath takes the folder's length from it, so it
// must move whenever pwdpath changes.
char* pwdend = pwdpath;
char datapath[kPathBuffer] = "";
// Marks where the folder ends and the current request's name begins; what lies behind it is
// overwritten by each mapping.
char* dataend = datapath;
// Set once mkdir has succeeded for the current data folder, so that later writes skip the call; a
// change of bundle id clears it.
unsigned char datafoldercreated = 0;
// While set, a file in the data folder hides the bundle's file of the same name from sd_stat, and
// opening a bundle file for writing copies it first.
unsigned char maskGameFiles = 1;

char errorText[63];

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// "/Shared" itself or a path inside it; "/SharedX" is an ordinary name.
bool isSharedPath(const char* path) { return strncmp(path, "/Shared", 7) == 0 && (path[7] == '/' || path[7] == '\0'); }

// Depth of the system's own file work on this thread.
thread_local int systemFileAccess = 0;

// A depth above 0 gives this thread system rights even while an ordinary game runs, so each begin
// needs its end.
bool isSystemGame() { return systemFileAccess > 0 || qv_isSystemGame() != 0; }

// A path used unchanged: a system game's absolute path, or "/Shared".
bool isRawPath(const char* path) { return (path[0] == '/' && isSystemGame()) || isSharedPath(path); }

// A game that is not a system game may not climb out of its folders.
bool gameMayUse(const char* path)
{
    // Looks at the name as the caller gave it, before a folder is put in front.
    if (isSystemGame() || !qv_pathHasDotDotComponent(path)) return true;
    errno = EACCES;
    return false;
}

// True means the caller must give up; errno is then already set.
bool fsMissing()
{
    if (quorvane_fs != nullptr) return false;
    errno = EINVAL;
    return true;
}

// Writes the game-folder device path of a name into buffer (at most limit
// characters). Null with errno when refused or too long.
char* mapGamePath(const char* path, char* buffer, size_t size)
{
    if (!gameMayUse(path)) return nullptr;
    // Leaves a byte for the terminator, and holds even a larger buffer to SD_MAX_PATH characters.
    // size must not be 0, as the subtraction would wrap; make_pwdpath checks that for outside
    // callers.
    size_t limit = (size < kPathBuffer ? size : kPathBuffer) - 1;
    size_t len = strlen(path);
    // A "/System/" path is taken unchanged for ordinary games too, but only on this side:
    // mapDataPath has no such case, so a write to "/System/a" lands in "System/a" under the data
    // folder.
    if (isRawPath(path) || startsWith(path, "/System/")) {
        if (len > limit) {
            errno = EINVAL;
            return nullptr;
        }
        memcpy(buffer, path, len + 1);
    } else {
        // With the folder "/Games/x/", 9 characters long, the name "img/a" becomes
        // "/Games/x/img/a".
        size_t pw = size_t(pwdend - pwdpath);
        if (pw + len > limit) {
            errno = EINVAL;
            return nullptr;
        }
        memcpy(buffer, pwdpath, pw);
        memcpy(buffer + pw, path, len + 1);
    }
    if (buffer[0] != '/' && !isSystemGame()) {
        // No working path: the name would land outside the game's folder.
        errno = EACCES;
        return nullptr;
    }
    return buffer;
}

// The name as it lies in the data folder: leading "/" and "./" removed, and
// "Permissions" (the runtime's own file there) turned into "Persimmons".
const char* dataRelativeName(const char* path)
{
    // Loops because the prefixes can be mixed: "/./a" loses "/" and then "./", leaving "a".
    // Stripping comes before the comparison below, so "./Permissions" is caught as well. The
    // result points into the argument or at a literal; nothing is copied.
    for (;;) {
        if (path[0] == '/')
            path++;
        else if (path[0] == '.' && path[1] == '/')
            path += 2;
        else
            break;
    }
    return strcmp(path, "Permissions") == 0 ? "Persimmons" : path;
}

// Writes the data-folder device path of a name into datapath and returns it.
// Null with errno when refused or too long.
const char* mapDataPath(const char* path)
{
    if (!gameMayUse(path)) return nullptr;
    // The folder is empty when no bundle id has been accepted. An ordinary game is refused then,
    // since the bare name would not lie in a folder of its own.
    if (datapath[0] != '/' && !isSystemGame()) {
        errno = EACCES;
        return nullptr;
    }
    const char* name = dataRelativeName(path);
    size_t folder = size_t(dataend - datapath);
    size_t len = strlen(name);
    if (folder + len > SD_MAX_PATH) {
        errno = EINVAL;
        return nullptr;
    }
    // Overwrites the name of the previous request. The argument must not point into datapath
    // itself, since memcpy does not allow overlapping ranges.
    memcpy(dataend, name, len + 1);
    return datapath;
}

// Cuts datapath back to the bare folder, which loses the name mapped last, so callers have to map
// again afterwards. If mkdir does not return 0 the flag stays clear and the next write tries
// again.
void createDataFolder()
{
    if (datafoldercreated || datapath[0] != '/') return;
    *dataend = '\0';
    if (quorvane_fs->mkdir(datapath) == 0) datafoldercreated = 1;
}

// The data-folder path of a name that is about to be written: the name is
// checked before the folder is made, so a refused name makes nothing.
const char* mapDataPathForWrite(const char* path)
{
    if (mapDataPath(path) == nullptr) return nullptr;
    createDataFolder();
    // The first mapping was only a check; its name was cut off by createDataFolder.
    return mapDataPath(path);
}

bool copyBytes(SDFileHandle* from, SDFileHandle* to)
{
    char* block = static_cast<char*>(qv_malloc(kCopyBlock));
    if (block == nullptr) {
        errno = ENOMEM;
        return false;
    }
    bool ok = true;
    for (;;) {
        int n = quorvane_fs->read(from, block, kCopyBlock);
        if (n == 0) break;
        // A short write counts as a failure, so a full device does not pass for a finished copy.
        if (n < 0 || quorvane_fs->write(to, block, uint32_t(n)) != n) {
            ok = false;
            break;
        }
    }
    qv_free(block);
    return ok;
}

// Copies a bundle file into the data folder under the same relative name,
// making the folders of that name first. A partial copy is removed.
bool copyOnWrite(const char* gamePath, const char* path)
{
    // The source is opened before anything is made, so a bundle file that cannot be read leaves no
    // folders behind.
    SDFileHandle* from = quorvane_fs->open(gamePath, kSDOpenRead);
    if (from == nullptr) return false;

    const char* target = mapDataPath(path);
    if (target == nullptr) {
        quorvane_fs->close(from);
        return false;
    }
    // Folders of the relative name, from the top down.
    for (char* p = dataend; *p != '\0'; p++) {
        // For "save/a/b.txt" this makes "save" and then "save/a", cutting the shared buffer at
        // each slash and putting the slash back. The data folder itself is not made here; sd_open
        // has called mapDataPathForWrite before.
        if (*p != '/') continue;
        *p = '\0';
        bool made = quorvane_fs->stat(datapath, nullptr) == 0 || quorvane_fs->mkdir(datapath) == 0;
        *p = '/';
        // Not reported here: the open below fails if the folder is really lacking.
        if (!made) break;
    }
    SDFileHandle* to = quorvane_fs->open(datapath, kSDOpenWrite);
    if (to == nullptr) {
        quorvane_fs->close(from);
        return false;
    }
    bool ok = copyBytes(from, to);
    // The closes and the unlink below may change errno, and the caller should see why the copy
    // failed.
    int savedErrno = errno;
    quorvane_fs->close(from);
    // Data may be written out only at the close, so its result counts as part of the copy.
    if (quorvane_fs->close(to) != 0) ok = false;
    if (!ok) {
        // A partial file left here would be found by the next open, which would then skip the copy
        // and use the cut-off contents.
        quorvane_fs->unlink(datapath);
        errno = savedErrno;
    }
    return ok;
}

// The buffer must have room for SD_MAX_PATH characters and the terminator.
bool copyRaw(const char* path, char* buffer)
{
    size_t len = strlen(path);
    if (len > SD_MAX_PATH) {
        errno = EINVAL;
        return false;
    }
    memcpy(buffer, path, len + 1);
    return true;
}

// Removes everything inside the folder whose path is in buffer (the buffer
// is used for the entries' paths and given back unchanged).
int emptyFolder(char* buffer)
{
    SDDirHandle* dir = quorvane_fs->opendir(buffer);
    if (dir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    size_t len = strlen(buffer);
    // Each level of nested folders takes another buffer of this size on the stack.
    char name[kPathBuffer];
    int result = 0;
    for (;;) {
        SDFileStat st;
        // The last argument asks for hidden entries too; a folder still holding one would not be
        // empty.
        int r = quorvane_fs->readdir(dir, name, int(sizeof name), &st, 1);
        if (r == 0) break;
        if (r < 0) {
            result = -1;
            break;
        }
        // Following these would lead back into this folder or out into its parent.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        size_t n = strlen(name);
        if (len + 1 + n > SD_MAX_PATH) {
            errno = EINVAL;
            result = -1;
            break;
        }
        buffer[len] = '/';
        memcpy(buffer + len + 1, name, n + 1);
        // When the subfolder has been emptied this test is false and control goes on to the else
        // branch, which unlinks the folder itself. The recursive call has restored the buffer, so
        // it names the right entry again.
        if (st.isdir && emptyFolder(buffer) != 0) {
            result = -1;
        } else if (quorvane_fs->unlink(buffer) != 0) {
            result = -1;
        }
        buffer[len] = '\0';
        // Stops at the first failure; entries removed before it stay removed.
        if (result != 0) break;
    }
    quorvane_fs->closedir(dir);
    buffer[len] = '\0';
    return result;
}

int makePath(const char* path, bool absolute)
{
    if (path == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    if (!gameMayUse(path)) return -1;
    char buffer[kPathBuffer];
    size_t start;
    if (absolute || isRawPath(path)) {
        if (!copyRaw(path, buffer)) return -1;
        start = 0;
    } else {
        // The data folder has been made by this call, so the walk starts behind it and covers only
        // the folders in the name.
        const char* mapped = mapDataPathForWrite(path);
        if (mapped == nullptr) return -1;
        memcpy(buffer, mapped, strlen(mapped) + 1);
        start = size_t(dataend - datapath);
    }
    size_t i = start;
    // Without this skip, the first round would try to make a folder with an empty name.
    if (buffer[i] == '/') i++;
    for (; buffer[i] != '\0'; i++) {
        if (buffer[i] != '/') continue;
        buffer[i] = '\0';
        int r = quorvane_fs->stat(buffer, nullptr);
        // Only -1 from stat is taken as a folder that does not exist yet. For "a/b/c" the loop
        // handles "a" and "a/b", and "c" is left to the mkdir at the end.
        if (r == -1) r = quorvane_fs->mkdir(buffer);
        buffer[i] = '/';
        if (r != 0) return r;
    }
    // With a trailing slash the loop has already made the last folder. An empty relative name also
    // ends here, as the data folder's own slash comes before it.
    if (i > 0 && buffer[i - 1] == '/') return 0;
    // Unlike its parents the last folder is not looked up first, so if it already exists the
    // caller gets whatever the table's mkdir reports.
    return quorvane_fs->mkdir(buffer);
}

// Owns the array and each string in it until freeNames. failed means memory ran out, not that a
// folder would not open.
struct NameList {
    char** names = nullptr;
    int count = 0;
    bool failed = false;
};

bool addName(NameList& list, const char* name, bool folder)
{
    // The array is full exactly when the count is a multiple of 32, so no capacity is stored: it
    // grows at 0, 32, 64 and so on. This holds only while names are never removed one by one.
    if (list.count % 32 == 0) {
        void* grown = qv_realloc(list.names, sizeof(char*) * size_t(list.count + 32));
        if (grown == nullptr) return false;
        list.names = static_cast<char**>(grown);
    }
    size_t n = strlen(name);
    char* copy = static_cast<char*>(qv_malloc(n + (folder ? 2 : 1)));
    // The grown array is already in the list and the count is unchanged, so freeNames still works
    // after this failure.
    if (copy == nullptr) return false;
    memcpy(copy, name, n);
    // The slash marks a folder for the callback, and keeps a file "a" and a folder "a/" from being
    // taken for duplicates.
    if (folder) copy[n++] = '/';
    copy[n] = '\0';
    list.names[list.count++] = copy;
    return true;
}

// Adds the names of one folder; false when the folder cannot be opened.
bool collectNames(NameList& list, const char* path, int showHidden)
{
    // The result tells only whether the folder opened; running out of memory shows in list.failed,
    // which the caller must check as well.
    SDDirHandle* dir = quorvane_fs->opendir(path);
    if (dir == nullptr) return false;
    char name[kPathBuffer];
    SDFileStat st;
    // A read error ends the loop just as the end of the folder does, and the names found so far
    // are kept.
    while (!list.failed && quorvane_fs->readdir(dir, name, int(sizeof name), &st, showHidden) == 1) {
        if (!addName(list, name, st.isdir != 0)) list.failed = true;
    }
    quorvane_fs->closedir(dir);
    return true;
}

void freeNames(NameList& list)
{
    for (int i = 0; i < list.count; i++) qv_free(list.names[i]);
    qv_free(list.names);
    list.names = nullptr;
    list.count = 0;
}

// qsort passes the addresses of array slots, hence the extra dereference. The order is by byte
// value, so "B" comes before "a".
int compareNames(const void* a, const void* b)
{
    return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

}  // namespace

extern "C" {

// Keeps the pointer, not a copy, so the table must outlive its use here.
void qv_registerFilesystem(const QVFilesystem* table) { quorvane_fs = table; }

void qv_beginSystemFileAccess(void) { ++systemFileAccess; }
void qv_endSystemFileAccess(void)
{
    // An end without a begin is ignored; a negative depth would swallow the next begin.
    if (systemFileAccess > 0) --systemFileAccess;
}
// Reports only the begin and end pairs, not whether the running game is a system game.
int qv_isSystemFileAccess(void) { return systemFileAccess > 0 ? 1 : 0; }

int sd_setWorkingPath(const char* path)
{
    if (path == nullptr) path = "";
    size_t len = strlen(path);
    bool slash = len > 0 && path[len - 1] != '/';
    if (len + (slash ? 1 : 0) > SD_MAX_PATH) {
        // The folder is cleared rather than left at its former value, so that names do not go on
        // resolving in the previous game's folder.
        pwdpath[0] = '\0';
        pwdend = pwdpath;
        logErrorToConsole("Game folder path is too long: %s", path);
        return -1;
    }
    memcpy(pwdpath, path, len);
    if (slash) pwdpath[len++] = '/';
    pwdpath[len] = '\0';
    pwdend = pwdpath + len;
    return 0;
}

int sd_setBundleID(const char* bundleID)
{
    // The flag belonged to the former folder and must not carry over to the new one.
    datafoldercreated = 0;
    if (isSystemGame()) {
        strcpy(datapath, "/System/Data/");
        dataend = datapath + strlen(datapath);
        setDataFolder(datapath);
        // The system folder is made at once, while an ordinary game's folder waits for its first
        // write.
        if (quorvane_fs != nullptr && quorvane_fs->mkdir(datapath) == 0) datafoldercreated = 1;
        return 0;
    }
    // Emptied before the id is checked, so a refused id leaves the game without a data folder
    // instead of with the last one.
    datapath[0] = '\0';
    dataend = datapath;
    if (bundleID == nullptr || bundleID[0] == '\0') {
        setDataFolder(nullptr);
        return 0;
    }
    // "/Data/" + id + "/" must fit the path buffer.
    if (!qv_isSafePathComponent(bundleID) || strlen(bundleID) > SD_MAX_PATH - 7) {
        setDataFolder(nullptr);
        logErrorToConsole("Invalid bundle id for a data folder: %.64s", bundleID);
        return -1;
    }
    // The length check above rules out truncation, so n is the true length: id "abc" gives
    // "/Data/abc/", n is 10, and names are written from offset 10.
    int n = snprintf(datapath, sizeof datapath, "/Data/%s/", bundleID);
    dataend = datapath + n;
    setDataFolder(datapath);
    return 0;
}

void sd_setAllowsDataMasking(int flag) { maskGameFiles = flag ? 1 : 0; }

// Asks about the running game only; a thread between begin and end of system file access does not
// count here.
int isSystemPrivilege(void) { return qv_isSystemGame(); }

char* make_pwdpath(const char* path, char* buffer, int size)
{
    if (path == nullptr || buffer == nullptr || size <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    return mapGamePath(path, buffer, size_t(size));
}

SDFileHandle* sd_open(const char* path, int mode)
{
    if (path == nullptr || fsMissing()) {
        errno = EINVAL;
        return nullptr;
    }
    if (mode == 0) mode = kSDOpenRead | kSDOpenReadData;
    // Append wins when both are given, so the table is not handed the two together.
    if (mode & kSDOpenAppend) mode &= ~kSDOpenWrite;
    // Comes before the raw case, so an ordinary game cannot use the raw flag to get round the ".."
    // rule.
    if (!gameMayUse(path)) return nullptr;

    if ((mode & kSDOpenRaw) || isRawPath(path)) return quorvane_fs->open(path, mode);

    if (mode & kSDOpenReadData) {
        const char* data = mapDataPath(path);
        // A name that cannot be mapped is not final here: with the read flag also set, the bundle
        // folder is still tried below.
        if (data != nullptr) {
            SDFileHandle* file = quorvane_fs->open(data, mode);
            if (file != nullptr) return file;
        }
    } else if (mode & (kSDOpenWrite | kSDOpenAppend)) {
        // The data folder comes first, so that the copy has a place to go.
        const char* data = mapDataPathForWrite(path);
        if (data == nullptr) return nullptr;
        // The copy is made only when the name is absent from the data folder and present in the
        // bundle. A bundle path that cannot be mapped just skips it.
        if (maskGameFiles) {
            char game[kPathBuffer];
            if (mapGamePath(path, game, sizeof game) != nullptr && quorvane_fs->stat(data, nullptr) == -1 &&
                quorvane_fs->stat(game, nullptr) == 0) {
                // A write-only open truncates anyway; every other open needs
                // the bundle's bytes, so a failed copy fails the open.
                bool truncates = (mode & (kSDOpenRead | kSDOpenAppend)) == 0;
                if (!copyOnWrite(game, path) && !truncates) return nullptr;
            }
        }
        // copyOnWrite works inside the same shared buffer, so the path is mapped anew before it is
        // used.
        data = mapDataPath(path);
        if (data == nullptr) return nullptr;
        return quorvane_fs->open(data, mode);
    }

    if (mode & kSDOpenRead) {
        char game[kPathBuffer];
        if (mapGamePath(path, game, sizeof game) == nullptr) return nullptr;
        // Passes the plain read flag instead of mode, so no other flag reaches a bundle file this
        // way.
        return quorvane_fs->open(game, kSDOpenRead);
    }
    return nullptr;
}

int sd_close(SDFileHandle* file)
{
    if (file == nullptr || quorvane_fs == nullptr) return -1;
    return quorvane_fs->close(file);
}

int sd_read(SDFileHandle* file, void* buffer, uint32_t count)
{
    if (file == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    // The result is an int, so a larger count could not be reported. Callers have to go by the
    // returned number.
    if (count > uint32_t(INT32_MAX)) count = uint32_t(INT32_MAX);
    // A null buffer skips bytes instead of reading them, and the full count is reported whenever
    // the seek succeeds.
    if (buffer == nullptr) return quorvane_fs->seek(file, int(count), SEEK_CUR) == 0 ? int(count) : -1;
    return quorvane_fs->read(file, buffer, count);
}

int sd_write(SDFileHandle* file, const void* buffer, uint32_t count)
{
    if (file == nullptr || buffer == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    if (count > uint32_t(INT32_MAX)) count = uint32_t(INT32_MAX);
    return quorvane_fs->write(file, buffer, count);
}

int sd_flush(SDFileHandle* file)
{
    if (file == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    return quorvane_fs->flush(file);
}

int sd_tell(SDFileHandle* file)
{
    if (file == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    return quorvane_fs->tell(file);
}

int sd_seek(SDFileHandle* file, int offset, int whence)
{
    if (file == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    return quorvane_fs->seek(file, offset, whence);
}

int sd_truncate(SDFileHandle* file, int length)
{
    // The table takes an unsigned length, in which -1 would turn into 4294967295.
    if (file == nullptr || length < 0 || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    return quorvane_fs->truncate(file, uint32_t(length));
}

int sd_ungetc(SDFileHandle* file, int c)
{
    if (file == nullptr || quorvane_fs == nullptr) return 0;
    return quorvane_fs->ungetc(file, c);
}

int sd_stat(const char* path, SDFileStat* out)
{
    if (path == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    if (!gameMayUse(path)) return -1;
    if (isRawPath(path)) return quorvane_fs->stat(path, out);
    // With masking off, the data folder is not searched and only the bundle path counts. Testing
    // for a folder first spares mapDataPath its EACCES when none is set.
    if (maskGameFiles && datapath[0] == '/') {
        const char* data = mapDataPath(path);
        if (data != nullptr && quorvane_fs->stat(data, out) == 0) return 0;
    }
    char game[kPathBuffer];
    if (mapGamePath(path, game, sizeof game) == nullptr) return -1;
    return quorvane_fs->stat(game, out);
}

int sd_filesize(const char* path)
{
    SDFileStat st;
    if (sd_stat(path, &st) != 0) return -1;
    return int(st.size);
}

int sd_modtime(const char* path, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    SDFileStat st;
    if (sd_stat(path, &st) != 0) return -1;
    if (year != nullptr) *year = st.m_year;
    if (month != nullptr) *month = st.m_month;
    if (day != nullptr) *day = st.m_day;
    if (hour != nullptr) *hour = st.m_hour;
    if (minute != nullptr) *minute = st.m_minute;
    if (second != nullptr) *second = st.m_second;
    // Success is 1 here, not 0 as in sd_stat.
    return 1;
}

uint32_t sd_fileStatToEpoch(const SDFileStat* st)
{
    if (st == nullptr) return 0;
    return qv_convertToEpoch(st->m_year, st->m_month, st->m_day, st->m_hour, st->m_minute, st->m_second, 0, 0,
                             nullptr);
}

uint32_t sd_modtimeEpoch(const char* path)
{
    SDFileStat st;
    // A failure gives 0, which cannot be told from a file dated at epoch 0.
    if (sd_stat(path, &st) != 0) return 0;
    return sd_fileStatToEpoch(&st);
}

void sd_fileStatToQvTime(const SDFileStat* st, struct DateTime* out)
{
    if (st == nullptr || out == nullptr) return;
    // Goes through the epoch value instead of copying fields one by one. When either pointer is
    // null, out is left untouched.
    epochToGMTTime(sd_fileStatToEpoch(st), 0, out);
}

int sd_delete(const char* path, int flags)
{
    if (path == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    if (!gameMayUse(path)) return -1;
    // A private copy, because emptyFolder writes entry names behind the path and needs a buffer it
    // may change.
    char buffer[kPathBuffer];
    if ((flags & kSDDeleteRaw) || isRawPath(path)) {
        if (!copyRaw(path, buffer)) return -1;
    } else {
        // Relative names reach only the data folder, so deleting a changed copy makes the bundle's
        // file of that name visible again.
        const char* data = mapDataPath(path);
        if (data == nullptr) return -1;
        memcpy(buffer, data, strlen(data) + 1);
    }
    if (flags & kSDDeleteRecursive) {
        SDFileStat st;
        if (quorvane_fs->stat(buffer, &st) != 0) return -1;
        // A plain file skips this step, so the recursive flag makes no difference to it.
        if (st.isdir && emptyFolder(buffer) != 0) return -1;
    }
    return quorvane_fs->unlink(buffer);
}

int sd_rename(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    if (!gameMayUse(from) || !gameMayUse(to)) return -1;
    char source[260];
    if (isRawPath(from)) {
        if (!copyRaw(from, source)) return -1;
    } else {
        const char* data = mapDataPath(from);
        if (data == nullptr) return -1;
        // Both names are mapped into the same shared buffer, so the source has to be copied out
        // before the target overwrites it.
        memcpy(source, data, strlen(data) + 1);
    }
    const char* target = to;
    if (!isRawPath(to)) {
        // This may make the data folder but no folders inside it, so those of the target name must
        // exist already.
        target = mapDataPathForWrite(to);
        if (target == nullptr) return -1;
    }
    return quorvane_fs->rename(source, target);
}

int sd_mkdir(const char* path)
{
    if (path == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    if (!gameMayUse(path)) return -1;
    if (isRawPath(path)) return quorvane_fs->mkdir(path);
    const char* data = mapDataPathForWrite(path);
    if (data == nullptr) return -1;
    // Makes one folder; sd_mkpath is the call that also makes the parents.
    return quorvane_fs->mkdir(data);
}

int sd_mkpath(const char* path) { return makePath(path, false); }

// The path is used unmapped even for an ordinary game, though the ".." rule still applies.
int sd_mkabsolutepath(const char* path) { return makePath(path, true); }

int sd_mkparentpath(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return 0;
    // Leaves the slash out: "a/b/c.txt" gives "a/b", whose last folder is then made by the final
    // mkdir in makePath.
    size_t n = size_t(slash - path);
    if (n > SD_MAX_PATH) {
        errno = EINVAL;
        return -1;
    }
    char parent[kPathBuffer];
    memcpy(parent, path, n);
    parent[n] = '\0';
    return sd_mkpath(parent);
}

int sd_mkabsoluteparentpath(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return 0;
    // Keeps the slash, unlike sd_mkparentpath: "/a/b/c.txt" gives "/a/b/", so makePath looks up
    // each folder before making it and an existing parent is no error. For "/a" the parent is "/",
    // and nothing is made.
    size_t n = size_t(slash - path) + 1;
    if (n > SD_MAX_PATH) {
        errno = EINVAL;
        return -1;
    }
    char parent[kPathBuffer];
    memcpy(parent, path, n);
    parent[n] = '\0';
    return sd_mkabsolutepath(parent);
}

SDDirHandle* sd_opendir(const char* path)
{
    if (path == nullptr || fsMissing()) {
        errno = EINVAL;
        return nullptr;
    }
    char game[kPathBuffer];
    // Opens the bundle side only; sd_listfiles is the call that joins it with the data folder.
    if (mapGamePath(path, game, sizeof game) == nullptr) return nullptr;
    return quorvane_fs->opendir(game);
}

SDDirHandle* sd_openscoresdir(const char* bundleID)
{
    if (fsMissing()) return nullptr;
    if (bundleID == nullptr) return quorvane_fs->opendir("/Scores/");
    // The id becomes part of the path, so it has to be a single component that cannot lead
    // elsewhere.
    if (!qv_isSafePathComponent(bundleID)) {
        errno = EACCES;
        return nullptr;
    }
    char path[kPathBuffer];
    int n = snprintf(path, sizeof path, "/Scores/%s", bundleID);
    if (n < 0 || size_t(n) > SD_MAX_PATH) {
        errno = EINVAL;
        return nullptr;
    }
    return quorvane_fs->opendir(path);
}

int sd_readdir(SDDirHandle* dir, char* name, int size, SDFileStat* out, int showHidden)
{
    if (dir == nullptr || name == nullptr || size <= 0 || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    return quorvane_fs->readdir(dir, name, size, out, showHidden);
}

int sd_closedir(SDDirHandle* dir)
{
    if (dir == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    return quorvane_fs->closedir(dir);
}

int sd_listfiles(const char* path, void (*callback)(const char* name, void* userdata), void* userdata,
                 int showHidden)
{
    if (path == nullptr || callback == nullptr || fsMissing()) {
        errno = EINVAL;
        return -1;
    }
    if (!gameMayUse(path)) return -1;
    // The name is about to be put behind a folder that ends in "/", so "/img" is listed as "img".
    // "/System/" paths lose their slash too and are looked up inside the game's folders.
    if (!isSystemGame() && path[0] == '/' && !isSharedPath(path)) path++;
    // Below this version the caller's choice is overridden and hidden names are listed.
    if (qvxversion < 11102) showHidden = 1;

    // Bundle folder, then data folder (or, for a raw path, the same folder
    // again); -1 only when neither opens, with the table's error number.
    NameList list;
    char game[kPathBuffer];
    bool opened = false;
    if (mapGamePath(path, game, sizeof game) != nullptr) opened = collectNames(list, game, showHidden);
    const char* second = isRawPath(path) ? path : mapDataPath(path);
    if (!list.failed && second != nullptr && collectNames(list, second, showHidden)) opened = true;
    // No callback has run yet, so the caller gets either the whole list or nothing.
    if (list.failed) {
        freeNames(list);
        errno = ENOMEM;
        return -1;
    }
    if (!opened) return -1;

    // Sorting puts equal names side by side, which the duplicate test in the loop depends on.
    if (list.count > 1) qsort(list.names, size_t(list.count), sizeof(char*), compareNames);
    for (int i = 0; i < list.count; i++) {
        // Skips all but the last of a run of equal names: a, b from the bundle and b, c from the
        // data folder sort to a, b, b, c and are reported as a, b, c.
        if (i + 1 < list.count && strcmp(list.names[i], list.names[i + 1]) == 0) continue;
        // The string is freed after the loop, so the callback must copy a name it wants to keep.
        // Both folders are closed by now.
        callback(list.names[i], userdata);
    }
    freeNames(list);
    return 0;
}

int sd_getDiskSize(uint64_t* total, uint64_t* free)
{
    if (fsMissing()) return -1;
    return quorvane_fs->getDiskSize(total, free);
}

int sd_geterrno(void) { return errno; }

const char* sd_geterr(void)
{
    int number = errno;
    // Reading the text clears the error, so a second call in a row says "No error"; sd_geterrno
    // leaves the number in place.
    errno = 0;
    // The host's error numbers, named: on Linux they are the device's
    // numbers except EAGAIN (11 here).
    switch (number) {
    case 0: return "No error";
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file";
    case EIO: return "I/O error";
    case ENXIO: return "No such device or address";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EBUSY: return "Resource busy";
    case EEXIST: return "File exists";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE:
    case EMFILE: return "Too many open files";
    case ENOSPC: return "Device out of space";
    case EAGAIN: return "Resource temporarily unavailable";
    default: break;
    }
    // The text lives in one shared buffer and changes with the next unknown error; snprintf cuts
    // it to fit.
    snprintf(errorText, sizeof errorText, "Unknown error, errno=%d", number);
    return errorText;
}

// Leaves errno as it is; sd_geterr is the call that clears it.
void sd_seterr(void) {}

}  // extern "C"
