// The platform file table: the 17 file operations the host implements for the
// device file system. The runtime's sd_ layer maps a game's paths onto device
// paths and then calls these; the host maps device paths onto its own files.
// Slot order is part of the contract.
#ifndef QV_PLATFORM_FILESYSTEM_H
#define QV_PLATFORM_FILESYSTEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handles made by the table (on the desktop, a stdio stream and a
// directory record).
typedef void SDFileHandle;
typedef void SDDirHandle;

// File status: folder flag, size (sizes of 2^31 and above read 0xFFFFFFFF)
// and the modification time broken down.
typedef struct SDFileStat {
    int isdir;
    uint32_t size;
    int m_year;
    int m_month;   // 1-12
    int m_day;     // 1-31
    int m_hour;    // 0-23
    int m_minute;  // 0-59
    int m_second;  // 0-60
} SDFileStat;

// Open mode bits as the runtime passes them to the table.
enum {
    kSDOpenRead = 1,        // read from the game folder
    kSDOpenReadData = 2,    // read from the data folder, tried first
    kSDOpenWrite = 4,
    kSDOpenAppend = 8,      // wins over kSDOpenWrite
    kSDOpenRaw = 0x80,      // the runtime's own file: path used unchanged
};

typedef struct QVFilesystem {
    int (*getDiskSize)(uint64_t* total, uint64_t* free);
    int (*stat)(const char* path, SDFileStat* out);          // 0 or -1; out may be null
    int (*mkdir)(const char* path);                          // 0 also when the folder exists
    int (*unlink)(const char* path);                         // removes a file or an empty folder
    int (*rename)(const char* from, const char* to);
    SDFileHandle* (*open)(const char* path, int mode);
    int (*close)(SDFileHandle* file);
    int (*read)(SDFileHandle* file, void* buffer, uint32_t length);  // null buffer skips
    int (*ungetc)(SDFileHandle* file, int c);                // 1 pushed back, 0 not
    int (*write)(SDFileHandle* file, const void* buffer, uint32_t length);
    int (*flush)(SDFileHandle* file);
    int (*tell)(SDFileHandle* file);
    int (*seek)(SDFileHandle* file, int offset, int whence);  // whence 0 set, 1 current, 2 end
    int (*truncate)(SDFileHandle* file, uint32_t length);
    SDDirHandle* (*opendir)(const char* path);
    // 1 per entry, 0 at the end, -1 when the name does not fit the buffer.
    int (*readdir)(SDDirHandle* dir, char* name, int size, SDFileStat* out, int showHidden);
    int (*closedir)(SDDirHandle* dir);
} QVFilesystem;

// Stores the table every sd_ call goes through (the host calls it once, from
// registerPlatform, before any other file call).
void qv_registerFilesystem(const QVFilesystem* table);

// The registered table; null until qv_registerFilesystem.
extern const QVFilesystem* quorvane_fs;

#ifdef __cplusplus
}
#endif

#endif
