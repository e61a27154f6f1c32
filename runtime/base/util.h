// Small shared services of the runtime: the device's date arithmetic, the
// reader of one key=value line, the notification-LED state, null-safe string
// comparisons, the UTF-8 decoder and the path-component validator.
//
// Runtime times are seconds since the device epoch, 2000-01-01 00:00:00 UTC
// (Unix time minus 946684800). Every year divisible by 4 counts as a leap
// year, which holds from 2000 to 2099.
#ifndef QV_BASE_UTIL_H
#define QV_BASE_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_EPOCH_UNIX_OFFSET 946684800

struct DateTime {
    uint16_t year;
    uint8_t month;    // 1-12
    uint8_t day;      // 1-31
    uint8_t weekday;  // 1 Monday ... 7 Sunday
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint16_t millisecond;
};

// Broken-down time to device seconds; *microseconds (when given) gets the
// millisecond field times 1000. Years before 2000 and months outside 1-12
// give 0 seconds and 0 microseconds.
uint32_t gmtimeToEpoch(const struct DateTime* time, uint32_t* microseconds);
// As gmtimeToEpoch for a local time: the time-zone offset is taken off.
uint32_t localTimeToEpoch(const struct DateTime* time, uint32_t* microseconds);
// The same from separate fields, with extra minutes added (file times pass 0).
uint32_t qv_convertToEpoch(int year, int month, int day, int hour, int minute, int second,
                           int millisecond, int extraMinutes, uint32_t* microseconds);

// Device seconds to a broken-down UTC time. Negative seconds count as 0.
void epochToGMTTime(int64_t seconds, int microseconds, struct DateTime* out);
// The same in local time (the time-zone offset added first, unless that
// would make the time negative).
void epochToLocalTime(int64_t seconds, int microseconds, struct DateTime* out);

// (The time-zone offset in minutes comes from the system settings,
// qv_getTimezoneOffset.)

// Reads one "key=value\n" pair through sd_read into the two buffers of the
// given size. 1 for a pair; 0 at the end of the file or when a key or value
// reaches size - 1 bytes (the reading stops there).
int readKeyValuePair(SDFileHandle* file, char* key, char* value, int size);

// Notification LED.
typedef enum {
    kQVLEDNewGame = 1,        // a new game is ready (blinks magenta)
    kQVLEDWarning = 2,        // steady red-orange
    kQVLEDCatalogUpdate = 4,  // the catalog changed (blinks cyan)
} QVLEDState;

extern uint32_t led_state;
extern int8_t counter;

void setLEDState(uint32_t bits);
void unsetLEDState(uint32_t bits);
void updateCurrentLEDState(int advance);
void resetLEDState(void);
void updateLED(void);
// Whether the new-game and catalog lights are suppressed comes from the
// system settings.

// String comparisons: equal only when both texts are non-null (two nulls are
// not equal). Case is folded for ASCII letters only.
int qv_stringsEqual(const char* a, const char* b);
int qv_stringsEqualCaseInsensitive(const char* a, const char* b);
int qv_substringsEqualCaseInsensitive(const char* a, const char* b, int n);
int qv_stringIsEmpty(const char* text);

// Decodes one UTF-8 sequence at *cursor with bytesLeft bytes remaining.
// 1: *codepoint set and *cursor moved past the sequence; 0: the sequence is
// invalid or does not fit, nothing changed.
int qv_decodeUTF8(const char** cursor, int bytesLeft, unsigned int* codepoint);

// The one check for ids that become a single path component (bundle ids,
// board ids, group names, zip entry names, screenshot names): non-empty, at
// most QV_MAX_PATH_COMPONENT bytes, not "." or "..", and no "/", "\", NUL or
// control characters.
#define QV_MAX_PATH_COMPONENT 255
int qv_isSafePathComponent(const char* name);
// 1 when one of the path's "/"-separated components is exactly "..".
int qv_pathHasDotDotComponent(const char* path);

#ifdef __cplusplus
}
#endif

#endif
