// What the runtime core calls of bindings that are not written yet: the
// system games' module. It does nothing for now; its binding replaces it.
#include "api/gameapi.h"

extern "C" {

void tx_registerSystemGames(struct lua_State*) {}

}
