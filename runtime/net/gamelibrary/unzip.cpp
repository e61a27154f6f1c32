/*
 * Unpacks a zip archive in two passes over one minizip handle. qv_unzip_with_progress first walks
 * the entries to check their names and sum their sizes, then works out the top folder's name,
 * makes the root and walks the entries again. In that second walk extractCurrentFile skips an
 * entry, makes its folders or has writeCurrentEntry stream it to disk. UnzipRun carries the root,
 * the total and the callbacks along. An error or a cancellation ends the walk and comes out as 0;
 * files already written stay where they are.
 */
#include "net/gamelibrary/unzip.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include <string>

#include "base/util.h"
#include "platform/platform.h"

namespace {

constexpr int kNameSize = 256;
constexpr int kBlockSize = 8192;
// Ends an entry's copy loop as an error code does, so a cancelled unpack returns 0 like a failed
// one.
constexpr int kCancelled = -104;

struct UnzipRun {
    std::string root;  // host path of the destination, ending in "/"
    uint64_t total;
    QVUnzipProgressCallback progress;
    QVUnzipAbortCallback abort;
    void* userdata;
};

// The current entry's name, checked; false when it cannot be read or is
// refused.
bool currentEntryName(unzFile zip, char name[kNameSize], unz_file_info64* info)
{
    if (unzGetCurrentFileInfo64(zip, info, name, kNameSize, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // minizip cuts a longer name to the buffer, so 255 bytes is the longest accepted, which leaves
    // index 255 for the NUL.
    if (info->size_filename >= uLong(kNameSize)) return false;
    name[info->size_filename] = '\0';
    // The length comes from the archive, not from strlen, so a NUL inside the name makes the two
    // differ and the name is refused.
    return qv_isSafeZipEntryName(name, int(info->size_filename)) != 0;
}

// Makes each folder of the relative path below the root, refusing anything
// that is already there and not a real folder (a link above all).
bool makeFolders(const std::string& root, const std::string& relative)
{
    std::string path = root;
    size_t start = 0;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) break;
        // The path grows by one component a turn: for "a/b/c.txt" the root plus "a" is looked at,
        // then "a/b". What follows the last "/" is not made, so a file's own name can be passed
        // in.
        path += relative.substr(start, slash - start);
        struct stat st;
        // lstat describes a link itself; stat would describe the folder behind it, and entries
        // could then be written through the link.
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        path += '/';
        start = slash + 1;
    }
    return true;
}

int writeCurrentEntry(unzFile zip, UnzipRun* run, const char* name, const std::string& path)
{
    int result = unzOpenCurrentFile(zip);
    if (result != UNZ_OK) {
        printf("UNZIP: Failed to open source file %s\n", name);
        return result;
    }
    unlink(path.c_str());
    // O_NOFOLLOW makes the open fail when the last component is a link, while makeFolders covers
    // the components above it. A failure of either gives -1.
    int fd = makeFolders(run->root, name) ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                                           : -1;
    if (fd < 0) {
        printf("UNZIP: Failed to open dest file %s\n", path.c_str());
        unzCloseCurrentFile(zip);
        return -1;
    }
    char block[kBlockSize];
    int status = 0;
    for (;;) {
        int count = unzReadCurrentFile(zip, block, sizeof block);
        if (count < 0) {
            printf("UNZIP: Read failure: %d\n", count);
            status = count;
            break;
        }
        if (count == 0) break;
        ssize_t written = write(fd, block, size_t(count));
        // A short write counts as a failure and is not continued, so a full disk ends the unpack.
        if (written != count) {
            if (written < 0) {
                printf("UNZIP: Write failure: (%s)\n", strerror(errno));
            } else {
                printf("UNZIP: Write failure: (%d != %d)\n", int(written), count);
            }
            status = -1;
            break;
        }
        // The total is that of the whole archive but the count is this block's alone, so a caller
        // showing progress adds up the counts itself. The block lives on this stack and is valid
        // during the call only.
        if (run->progress != nullptr && run->progress(run->total, block, count, run->userdata) == 0) {
            printf("UNZIP: Cancelled by progress callback\n");
            status = kCancelled;
            break;
        }
        if (run->abort != nullptr && run->abort(run->userdata) != 0) {
            printf("UNZIP: Cancelled by abort callback\n");
            status = kCancelled;
            break;
        }
    }
    close(fd);
    // minizip reports a checksum mismatch when a fully read entry is closed, so this result counts
    // too. An error from the loop takes precedence.
    int closed = unzCloseCurrentFile(zip);
    return status != 0 ? status : closed;
}

// 0 when the entry was written or skipped, else an error.
int extractCurrentFile(unzFile zip, UnzipRun* run)
{
    char name[kNameSize];
    unz_file_info64 info;
    if (!currentEntryName(zip, name, &info)) return -1;
    size_t length = strlen(name);
    const char* last = name;
    // Stops one short of the end so that a trailing "/" does not start a new component: "a/b.txt"
    // leaves last at "b.txt" and "a/docs/" leaves it at "docs/".
    for (size_t i = 0; i + 1 < length; i++) {
        if (name[i] == '/') last = name + i + 1;
    }
    // Hidden files and the archivers' side folders are not part of a game.
    if (last[0] == '.' || strncmp(name, "__", 2) == 0) return 0;
    std::string path = run->root + name;
    // Archives may lack folder entries, so this is not the sole place folders are made;
    // writeCurrentEntry makes a file's parents itself.
    if (name[length - 1] == '/') return makeFolders(run->root, name) ? 0 : -1;
    return writeCurrentEntry(zip, run, name, path);
}

std::string hostFolder(const char* devicePath)
{
    std::string path = fixpath(devicePath);
    // Entry names are appended straight to this path, so it has to end in "/".
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

extern "C" {

int qv_isSafeZipEntryName(const char* name, int length)
{
    if (name == nullptr || length <= 0 || int(strlen(name)) != length) return 0;
    std::string component;
    bool first = true;
    // Runs one step past the last character so that the end of the name closes a component just as
    // a "/" does.
    for (int i = 0; i <= length; i++) {
        if (i < length && name[i] != '/') {
            component += name[i];
            continue;
        }
        if (i == length && component.empty()) break;  // a folder's trailing "/"
        // This has to refuse an empty component, as in "a//b", before component.back() is used
        // below.
        if (qv_isSafePathComponent(component.c_str()) == 0) return 0;
        // "C:" would name a drive to an archiver on another system.
        if (first && component.back() == ':') return 0;
        first = false;
        component.clear();
    }
    return 1;
}

int qv_unzip_with_progress(const char* archive, const char* destination, char* topName,
                           QVUnzipProgressCallback progress, QVUnzipAbortCallback abort, void* userdata)
{
    if (archive == nullptr) return 0;
    std::string archivePath = fixpath(archive);
    unzFile zip = unzOpen64(archivePath.c_str());
    if (zip == nullptr) return 0;
    UnzipRun run{};
    if (destination != nullptr) {
        run.root = hostFolder(destination);
    } else {
        // Without a destination, "/games/x.zip" unpacks into "/games/", and a path without a "/"
        // into the current folder.
        size_t slash = archivePath.rfind('/');
        run.root = slash != std::string::npos ? archivePath.substr(0, slash + 1) : std::string("./");
    }
    run.progress = progress;
    run.abort = abort;
    run.userdata = userdata;

    // First pass: every name is checked and the sizes summed before anything
    // is written.
    int result = 1;
    int step = unzGoToFirstFile(zip);
    while (step == UNZ_OK) {
        if (abort != nullptr && abort(userdata) != 0) {
            printf("UNZIP: Cancelled by abort() callback\n");
            result = 0;
            break;
        }
        char name[kNameSize];
        unz_file_info64 info;
        if (!currentEntryName(zip, name, &info)) {
            printf("UNZIP: Refused entry name\n");
            result = 0;
            break;
        }
        run.total += info.uncompressed_size;
        step = unzGoToNextFile(zip);
    }
    // The walk must have stopped at the end of the list; another code means the directory could
    // not be read through.
    if (result == 1 && step != UNZ_END_OF_LIST_OF_FILE) result = 0;

    unz_global_info64 global;
    if (result == 1 && unzGetGlobalInfo64(zip, &global) != UNZ_OK) result = 0;
    if (result == 1 && global.number_entry == 0) {
        if (topName != nullptr) topName[0] = '\0';
        unzClose(zip);
        return 1;
    }
    // The first entry alone decides: "Game/main.bin" gives "Game", and a first entry without a "/"
    // fails the unpack.
    if (result == 1 && topName != nullptr) {
        char name[kNameSize];
        unz_file_info64 info;
        if (unzGoToFirstFile(zip) != UNZ_OK || !currentEntryName(zip, name, &info)) {
            result = 0;
        } else {
            // The bundle is the archive's one top folder.
            char* slash = strchr(name, '/');
            if (slash == nullptr) {
                result = 0;
            } else {
                *slash = '\0';
                if (qv_isSafePathComponent(name) == 0) {
                    result = 0;
                } else {
                    // Fits the caller's 256 bytes, since currentEntryName lets at most 255
                    // characters and the NUL through.
                    strcpy(topName, name);
                }
            }
        }
    }
    // Makes the last folder of the root alone; its parents must exist already.
    if (result == 1 && mkdir(run.root.c_str(), 0755) != 0 && errno != EEXIST) result = 0;
    if (result == 1) {
        step = unzGoToFirstFile(zip);
        while (step == UNZ_OK) {
            if (extractCurrentFile(zip, &run) != 0) {
                result = 0;
                break;
            }
            step = unzGoToNextFile(zip);
        }
        if (result == 1 && step != UNZ_END_OF_LIST_OF_FILE) result = 0;
    }
    unzClose(zip);
    return result;
}

}  // extern "C"
