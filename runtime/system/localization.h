// The system language and the game's localised strings.
//
// Strings files "en.qvs" and "jp.qvs" of a game's bundle are compiled data
// files of type 6 (" STR"). Their body, little-endian:
//   u32        entry count n in the low 16 bits
//   u32 x n-1  offset of entries 1 to n-1 within the entry data
//   entry data (from byte 4n): n entries sorted by key in byte order, each
//              the key, a NUL, the value, a NUL
// A value's two characters backslash and "n" stand for a line feed.
//
// Bodies are checked when they load: every entry must lie inside the body
// in ascending order and hold its key's and its value's NUL. A body that
// fails is refused like a missing file. Lookups in any body stay inside it.
#ifndef QV_SYSTEM_LOCALIZATION_H
#define QV_SYSTEM_LOCALIZATION_H

#include <stddef.h>

// The language enum QVLanguage is there, for the layers below.
#include "base/system_reads.h"

#ifdef __cplusplus
extern "C" {
#endif

int qv_getSystemLanguage(void);
// Stores the language, switches the system menu's fixed texts
// (qv_setMenuLanguage) and loads the crash-screen pictures of the language.
void qv_setSystemLanguage(int language);

// The system menu's switch of its fixed texts (1 Japanese, else English).
// A weak no-op here until the menu defines it.
void qv_setMenuLanguage(int language);

// 1 for "jp" or "japanese" (case ignored), else 0.
int qv_stringToLanguage(const char* text);

// The game's text for key in language 0, 1, or 2 for the system language,
// as a new game-heap copy the caller frees; null when not found.
char* qv_getLocalizedStringForLanguage(const char* key, int language);
char* qv_getLocalizedString(const char* key);

// The value of key in a strings body of size bytes, as a new game-heap copy
// with each backslash-"n" made a line feed; null when the key is absent or
// the entries it reaches do not lie inside the body.
char* localizedStringForKey(const void* body, size_t size, const char* key);

// 1 when a strings body is well formed (see above).
int qv_validateStringsBody(const void* body, size_t size);

// Frees both loaded bodies; both languages are tried again on the next
// lookup (game load).
void qv_resetLocalizedStrings(void);

#ifdef __cplusplus
}
#endif

#endif
