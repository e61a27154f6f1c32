// The device file system: every file access of the runtime and of games.
//
// A game's paths are mapped onto device paths: reads look in the game's data
// folder first and then in its bundle folder, writes always go to the data
// folder (a bundle file that is written is copied there first), and listings
// merge both folders. System games and "/Shared" paths use device paths
// unchanged. The file operations themselves are those of the platform table
// registered with qv_registerFilesystem.
//
// A game that is not a system game cannot leave its folders: a path with a
// ".." component, or one that would map outside the bundle folder, the data
// folder, "/Shared" or "/System/", fails with EACCES ("Permission denied").
// A path that does not fit the 255-character device path buffers fails with
// EINVAL ("Invalid argument") instead of being cut to another name.
//
// The layer keeps its paths in static buffers: call it from the runtime
// thread only.
#ifndef QV_BASE_FILESYS_H
#define QV_BASE_FILESYS_H

#include <stdint.h>

#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DateTime;

// The longest device path the layer handles (its buffers hold 256 bytes).
#define SD_MAX_PATH 255

// The system's own file work (screenshots, system sounds, its own data) is
// done as the system, never under the running game's access rules: from
// begin to the matching end, on the calling thread, the file layer maps
// and checks paths as it does for a system game. Nests.
void qv_beginSystemFileAccess(void);
void qv_endSystemFileAccess(void);
int qv_isSystemFileAccess(void);

// Set-up.
// The current game's bundle folder ("/" appended when missing). A path that
// does not fit leaves the working path empty and returns -1; else 0.
int sd_setWorkingPath(const char* path);
// The current game's data folder from its bundle id: "/System/Data/" for a
// system game (made at once), "/Data/<id>/" otherwise (made on the first
// write), none for a null or empty id. An id that is not a safe single path
// component (or is too long for the path buffer) leaves the game without a
// data folder, logs an error and returns -1; else 0.
int sd_setBundleID(const char* bundleID);
void sd_setAllowsDataMasking(int flag);
int isSystemPrivilege(void);

// The device path of a name inside the current game's bundle folder, written
// into buffer. Names under "/System/", "/Shared" paths and, for system games,
// names beginning with "/" pass unchanged. Null (errno set) when the name is
// refused or does not fit.
char* make_pwdpath(const char* path, char* buffer, int size);

// Files. mode bits: kSDOpenRead 1, kSDOpenReadData 2, kSDOpenWrite 4,
// kSDOpenAppend 8, kSDOpenRaw 0x80; 0 means 3.
SDFileHandle* sd_open(const char* path, int mode);
int sd_close(SDFileHandle* file);
int sd_read(SDFileHandle* file, void* buffer, uint32_t count);  // null buffer skips count bytes
int sd_write(SDFileHandle* file, const void* buffer, uint32_t count);
int sd_flush(SDFileHandle* file);
int sd_tell(SDFileHandle* file);
int sd_seek(SDFileHandle* file, int offset, int whence);
int sd_truncate(SDFileHandle* file, int length);
int sd_ungetc(SDFileHandle* file, int c);

int sd_stat(const char* path, SDFileStat* out);
int sd_filesize(const char* path);
int sd_modtime(const char* path, int* year, int* month, int* day, int* hour, int* minute, int* second);
uint32_t sd_modtimeEpoch(const char* path);
uint32_t sd_fileStatToEpoch(const SDFileStat* stat);
void sd_fileStatToQvTime(const SDFileStat* stat, struct DateTime* out);

// flags: 1 recursive, 2 raw path.
enum { kSDDeleteRecursive = 1, kSDDeleteRaw = 2 };
int sd_delete(const char* path, int flags);
int sd_rename(const char* from, const char* to);
int sd_mkdir(const char* path);
int sd_mkpath(const char* path);
int sd_mkabsolutepath(const char* path);
int sd_mkparentpath(const char* path);
int sd_mkabsoluteparentpath(const char* path);

SDDirHandle* sd_opendir(const char* path);
SDDirHandle* sd_openscoresdir(const char* bundleID);
int sd_readdir(SDDirHandle* dir, char* name, int size, SDFileStat* out, int showHidden);
int sd_closedir(SDDirHandle* dir);
// Calls back once per name of the bundle folder and the data folder merged
// (each name once, in byte order, folders with a trailing "/"). 0 or -1.
int sd_listfiles(const char* path, void (*callback)(const char* name, void* userdata), void* userdata,
                 int showHidden);

int sd_getDiskSize(uint64_t* total, uint64_t* free);
int sd_geterrno(void);
// The text of the last error; reading it clears the error number.
const char* sd_geterr(void);
void sd_seterr(void);

#ifdef __cplusplus
}

// The system's file access for the lifetime of a scope.
struct SystemFileAccess {
    SystemFileAccess() { qv_beginSystemFileAccess(); }
    ~SystemFileAccess() { qv_endSystemFileAccess(); }
    SystemFileAccess(const SystemFileAccess&) = delete;
    SystemFileAccess& operator=(const SystemFileAccess&) = delete;
};
#endif

#endif
