// The 24 system sounds: short ".qva" files of the launcher bundle
// ("/System/Launcher.qvx/systemsfx/"), played one at a time through a sound
// channel of their own. A new sound replaces the one playing.
#ifndef QV_SYSTEM_SYSSOUND_H
#define QV_SYSTEM_SYSSOUND_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kSystemSoundSelection = 0,
    kSystemSoundSelectionReverse = 1,
    kSystemSoundAction = 2,
    kSystemSoundDenial = 3,
    kSystemSoundAlert = 4,
    kSystemSoundError = 5,
    kSystemSoundMenuOpen = 6,
    kSystemSoundMenuClose = 7,
    kSystemSoundVolume0 = 8,  // 8 + n for volume step n (0-10)
    kSystemSoundScreenshot = 19,
    kSystemSoundCrankOut = 20,
    kSystemSoundCrankIn = 21,
    kSystemSoundPlugIn = 22,
    kSystemSoundUnplug = 23,
    kSystemSoundCount = 24,
} QVSystemSound;

// The file name of a sound (no folder); null outside 0-23.
const char* qv_systemSoundFileName(int index);

// Game load: a sample record on the game heap, the channel and its player.
void qv_initSystemSound(void);
void qv_deinitSystemSound(void);
// Plays sound index once. Nothing before qv_initSystemSound, outside 0-23,
// or for the crank sounds (20, 21) while they are disabled; a file that is
// missing, empty, short or not a playable audio file plays nothing.
void qv_playSystemSound(int index);
// Sets the crank-sounds-disabled flag; returns the previous one.
int qv_setCrankSoundsDisabled(int flag);

#ifdef __cplusplus
}
#endif

#endif
