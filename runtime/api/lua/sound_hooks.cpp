// The sound bindings' entry points for the game loader and the frame step.
// They sit in their own file so that a program can link its own versions of
// these three calls in their place and still use the sound module.
#include "api/gameapi.h"
#include "api/lua/sound_internal.h"

extern "C" {

void resetSound(void) { txsound::resetModuleState(); }
void tx_sound_clearNotifications(void) { txsound::gameEnding(); }
int tx_sound_processNotifications(void) { return txsound::processNotifications(); }

}
