#include "core/quorvane.h"

extern "C" {
struct lua_State* L = nullptr;
int32_t qvxversion = 0;
uint32_t frameCount = 0;
float framestart = 0.0f;
float frametime = 0.0f;
}
