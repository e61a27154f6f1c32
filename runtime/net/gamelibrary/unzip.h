// Unpacking a game's zip archive (minizip) into a folder, with progress and
// cancellation. Safe to run on a worker thread: it touches only the archive
// and the destination folder, reached through their host paths.
//
// Every entry name is checked before anything is written: a name with an
// empty, ".", ".." or otherwise unsafe component (a "\", a NUL, a control
// character), an absolute name or a drive name fails the whole unpack, so
// no entry can land outside the destination.
#ifndef QV_NET_GAMELIBRARY_UNZIP_H
#define QV_NET_GAMELIBRARY_UNZIP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// After each block written: nonzero to go on, 0 to stop.
typedef int (*QVUnzipProgressCallback)(uint64_t total, const void* block, int blockSize, void* userdata);
// Before each entry of the first pass and after each block: nonzero aborts.
typedef int (*QVUnzipAbortCallback)(void* userdata);

// Unpacks the archive (a device path) into destination (a device path; the
// archive's own folder when null). topName (256 bytes, or null) receives the
// archive's top folder, which must be one safe component. 1 on success, 0 on
// failure, cancellation included.
int qv_unzip_with_progress(const char* archive, const char* destination, char* topName,
                           QVUnzipProgressCallback progress, QVUnzipAbortCallback abort, void* userdata);

// 1 when an archive entry name may be unpacked: every "/"-separated
// component is a safe one (a trailing "/" marks a folder).
int qv_isSafeZipEntryName(const char* name, int length);

#ifdef __cplusplus
}
#endif

#endif
