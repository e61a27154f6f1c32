// The game library, which the game loader calls and which no module of
// this test provides: each does nothing.
#include "api/gameapi.h"

extern "C" {

void qv_deleteAndRefreshGameList(void) {}
void qv_deinitGameDownloads(void) {}
void qv_resetGameListPointers(void) {}

}
