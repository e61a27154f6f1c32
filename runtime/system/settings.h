// The device's system settings, kept in "/System/Data/global.settings" as
// key=value lines. Values live in memory; a setter that changes one marks the
// settings for the next flush, which rewrites the whole file. Wi-Fi passwords
// and tokens are never written to the file: passwords go to the host's
// secure storage.
#ifndef QV_SYSTEM_SETTINGS_H
#define QV_SYSTEM_SETTINGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_SETTINGS_PATH "/System/Data/global.settings"

typedef enum {
    kLockScreenAnalogClock = 0,
    kLockScreenDigitalClock = 1,
    kLockScreenWordClock = 2,
} QVLockScreenStyle;

typedef enum {
    kAutoLockDefault = 0,
    kAutoLockOnBattery = 1,
    kAutoLockNever = 2,
} QVAutoLockMode;

void qv_loadSettings(void);
void qv_flushSettings(void);
void qv_setSettingsNeedsSync(void);
// 1 while changes wait for the next flush.
int qv_settingsNeedSync(void);
// Frees every value and returns to the state before any file was read.
void qv_resetSettings(void);

uint8_t qv_getVolume(void);
void qv_setVolume(int volume);

const char* qv_getUsername(void);
const char* qv_setUsername(const char* name);
const char* qv_getToken(void);
const char* qv_setToken(const char* token);

int qv_getFirstLaunchStatus(void);
void qv_setFirstLaunchStatus(int status);
void qv_incrementFirstLaunchStatus(void);

int qv_getReduceFlashing(void);
void qv_setReduceFlashing(int flag);
int qv_shouldSyncGames(void);
void qv_setShouldSyncGames(int flag);

void qv_settings_setSystemLanguage(int language);

int32_t qv_getTimezoneOffset(void);
void qv_setTimezoneOffset(int32_t minutes);
int qv_display24HourTime(void);
int qv_setDisplay24HourTime(int flag);
int qv_getUpdateLocalTimeAutomatically(void);
int qv_setUpdateLocalTimeAutomatically(int flag);
const char* qv_getTimezoneCountry(void);
const char* qv_getTimezoneRegion(void);
const char* qv_getTimezoneCity(void);
const char* qv_setTimezoneCountry(const char* text);
const char* qv_setTimezoneRegion(const char* text);
const char* qv_setTimezoneCity(const char* text);
const char* qv_setTimezoneLocationDescription(const char* country, const char* region, const char* city);

int qv_getLockScreenStyle(void);
void qv_setLockScreenStyle(int style);

const char* qv_getLastGameDownloadPath(void);
void qv_setLastGameDownloadPath(const char* path);
int qv_getLastGameDownloadNeedsLEDNotification(void);
void qv_setLastGameDownloadNeedsLEDNotification(int flag);

int qv_getFlipped(void);
void qv_setFlipped(int flag);

int qv_getAutoLockMode(void);
void qv_setAutoLockMode(int mode);
int qv_getSuppressNewGameNotificationLight(void);
void qv_setSuppressNewGameNotificationLight(int value);
int qv_getSuppressCatalogUpdateNotificationLight(void);
void qv_setSuppressCatalogUpdateNotificationLight(int value);
int qv_getMetricsOptOut(void);
void qv_setMetricsOptOut(int value);
uint32_t qv_getNextSeriadeGameTime(void);
void qv_setNextSeriadeGameTime(uint32_t seconds);

// Stored Wi-Fi access points, most preferred first.
int qv_addAccessPoint(const char* ssid, const char* password);
int qv_getAccessPointCount(void);
const char* qv_getAccessPointSSID(int index);
void qv_setFirstAccessPoint(int index);
void qv_removeSSID(const char* ssid);
// A game-heap copy of the password (qv_free), or null.
char* qv_getPasswordForSSID(const char* ssid);
int shouldPruneAccessPoint(const char* ssid);

#ifdef __cplusplus
}
#endif

#endif
