// What the runtime core calls of bindings that are not written yet: the
// sound notifications and the system modules. Each does nothing for now;
// the sound and system bindings replace them.
#include "api/gameapi.h"

extern "C" {

void tx_registerSystemGames(struct lua_State*) {}

}
