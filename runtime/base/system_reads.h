// What the foundation and the subsystems read of the device's system above
// them: the settings the date helpers and the notification light follow,
// and the system language (the web client sends it). The system defines
// them (system/settings.cpp, system/localization.cpp); this header declares
// them once more, down here, so that base/ and the subsystems call them
// without including a layer above their own. The defining sources include
// it, so the compiler holds the two declarations together.
#ifndef QV_BASE_SYSTEM_READS_H
#define QV_BASE_SYSTEM_READS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device's languages (system/localization.h).
typedef enum {
    kLanguageEnglish = 0,
    kLanguageJapanese = 1,
    kLanguageNotSet = 2,  // at start-up, until the settings are read
} QVLanguage;

int qv_getSystemLanguage(void);

// The local time's offset from GMT in minutes (local = GMT + offset).
int32_t qv_getTimezoneOffset(void);
// Whether the new-game and catalog lights are suppressed.
int qv_getSuppressNewGameNotificationLight(void);
int qv_getSuppressCatalogUpdateNotificationLight(void);

#ifdef __cplusplus
}
#endif

#endif
