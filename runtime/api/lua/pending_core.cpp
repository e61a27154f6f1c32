// What the runtime core calls of bindings that are not written yet: the
// Lua graphics context, the sound notifications and the system modules.
// Each does nothing for now; the graphics, sound and system bindings
// replace them.
#include "api/gameapi.h"

extern "C" {

int resetGraphicsContext(struct lua_State*) { return 0; }
void resetGraphics(void) {}
void resetSound(void) {}
void tx_sound_clearNotifications(void) {}
int tx_sound_processNotifications(void) { return 0; }
void tx_registerSystem(struct lua_State*) {}
void tx_registerSystemGames(struct lua_State*) {}

}
