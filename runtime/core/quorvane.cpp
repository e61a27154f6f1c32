/*
 * Defines the shared run state with its start values; the crank flag is stored as 0 or 1.
 */
#include "core/quorvane.h"

extern "C" {
struct lua_State* L = nullptr;
int32_t qvxversion = 0;
uint32_t frameCount = 0;
float framestart = 0.0f;
float frametime = 0.0f;
int flipCrank = 0;
const char* qv_err = nullptr;

void qv_setCrankFlipped(int flag) { flipCrank = flag ? 1 : 0; }
}
