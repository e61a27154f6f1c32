// Game bundle metadata ("qvxinfo"): lines of key=value. The line splitter
// that every reader of the file uses, and the record of the display and
// library keys the launcher, the metadata dialog and the Lua metadata call
// read.
#ifndef QV_NET_METADATA_H
#define QV_NET_METADATA_H

#include <stdint.h>

#include "net/net.h"

#ifdef __cplusplus
extern "C" {
#endif

// Text fields are game-heap strings or null; qv_freeMetadata frees them.
typedef struct QVMetadata {
    char* name;
    char* author;
    char* description;      // in the system language
    char* imagePath;
    char* launchSoundPath;
    char* musicPath;
    char* bundleID;
    char* hash;
    char* version;
    char* contentWarning;
    char* contentWarning2;
    char* buildNumber;
    char* titleFont;
    char* messageFont;
    int32_t qvxversion;     // 0 when absent or not a number
} QVMetadata;

// Clears every field, then reads the text (which need not be terminated;
// null gives an empty record). Returns the record.
QVMetadata* qv_loadMetadata(QVMetadata* record, const char* text, int length);
void qv_freeMetadata(QVMetadata record);

#ifdef __cplusplus
}
#endif

#endif
