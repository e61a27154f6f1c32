// The desktop's platform file table, "posix": device paths mapped onto host
// folders (the simulated disk, the data folder and the running game's own
// folder) and opened with the host's stdio and directory calls. It keeps to
// plain POSIX so the preview tools can reuse it.
//
// A game that is not a system game is held to the places the device allows
// it: its own folder, its data folder, "/Data/global.settings", "/Shared",
// "/Scores/" and, for reading, "/System/access_token" and "/System/Fonts/".
// Any other path, a relative one or one with a ".." component is refused
// with EACCES and logged as "warning: access to <path> is not allowed on the
// device". Opens with the raw bit (the runtime's own files) are not checked.
// A device path whose host path would not fit 1,023 characters is refused
// with EINVAL rather than cut.
//
// Every path is resolved from its root folder one component at a time, and
// no link below a root is followed: a path through a link, or to one, is
// refused with EACCES and a warning line (a link is still removed or moved
// as a link). Only regular files and folders are opened; a pipe, socket or
// device node is refused the same way, without blocking. A ".." component
// is refused for every caller.
//
// Everything here runs on the GUI thread: the mapped paths live in shared
// buffers.
#ifndef QV_HOST_APP_HOST_FILESYSTEM_H
#define QV_HOST_APP_HOST_FILESYSTEM_H

#include <stdint.h>

#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

extern QVFilesystem posix;
extern const QVFilesystem* posix_fs;

// The three host roots: the running game's root, the simulated disk and the
// data folder. Each gets a trailing "/" when not empty. A root longer than
// 1,022 characters is refused (logged) and maps nothing until set again.
void qv_setRootPath(const char* path);
void qv_setDiskPath(const char* path);
void qv_setDataPath(const char* path);

// The host path of a device path: "/Data" and "/Data/..." in the data root;
// "/System/...", "/Screenshots", "/Games", "/Scores", "/Shared" (and what
// lies under them) in the disk root; everything else in the game root. The
// result lives in a buffer of the calling thread until that thread's next
// mapping. Null (errno EINVAL) for a null path or when the result would not fit.
char* fixpath(const char* path);

// 1 when the running game may use the device path (write: for changing it),
// else 0 with the warning logged and errno EACCES.
int checkUserAccess(const char* path, int write);

// The current game's data folder as a device path, or null.
void setDataFolder(const char* path);

// The count of files open through the table goes back to 0 (every game load).
void fs_reset_filecount(void);

// Where the access check learns the running game's load name: a device path
// such as "/Games/Foo.qvx" for a game on the disk, the folder's own name for
// a game started from elsewhere. Until set, no load name is known.
void fs_setLoadnameHook(const char* (*getLoadname)(void));

// The table's operations.
int fs_getDiskSize(uint64_t* total, uint64_t* free);
int fs_stat(const char* path, SDFileStat* out);
int fs_mkdir(const char* path);
int fs_unlink(const char* path);
int fs_rename(const char* from, const char* to);
SDFileHandle* fs_open(const char* path, int mode);
int fs_close(SDFileHandle* file);
int fs_read(SDFileHandle* file, void* buffer, uint32_t length);
int fs_ungetc(SDFileHandle* file, int c);
int fs_write(SDFileHandle* file, const void* buffer, uint32_t length);
int fs_flush(SDFileHandle* file);
int fs_tell(SDFileHandle* file);
int fs_seek(SDFileHandle* file, int offset, int whence);
int fs_truncate(SDFileHandle* file, uint32_t length);
SDDirHandle* fs_opendir(const char* path);
int fs_readdir(SDDirHandle* dir, char* name, int size, SDFileStat* out, int showHidden);
int fs_closedir(SDDirHandle* dir);

#ifdef __cplusplus
}
#endif

#endif
