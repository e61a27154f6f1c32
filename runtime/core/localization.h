// The system language and the game's localised strings.
#ifndef QV_CORE_LOCALIZATION_H
#define QV_CORE_LOCALIZATION_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kLanguageEnglish = 0,
    kLanguageJapanese = 1,
    kLanguageNotSet = 2,  // at start-up, until the settings are read
} QVLanguage;

int qv_getSystemLanguage(void);
void qv_setSystemLanguage(int language);

#ifdef __cplusplus
}
#endif

#endif
