// The game library, which the game loader calls and which no module of
// this test provides: each does nothing.
#include "api/gameapi.h"

extern "C" {

__attribute__((weak)) void qv_deleteAndRefreshGameList(void) {}
__attribute__((weak)) void qv_deinitGameDownloads(void) {}
__attribute__((weak)) void qv_resetGameListPointers(void) {}

}
