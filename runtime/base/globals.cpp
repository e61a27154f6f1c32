// The runtime's global state words, on their own so that a program linking
// only the interpreter (the command-line Lua tools) does not pull in the whole
// life cycle with them.
#include "base/globals.h"

extern "C" {
struct lua_State* L = nullptr;
int gameHasLua = 0;
int32_t qvxversion = 0;
std::atomic<uint32_t> frameCount{0};
float framestart = 0.0f;
std::atomic<float> frametime{0.0f};
std::atomic<float> gctime{0.0f};
int flipCrank = 0;
const char* qv_err = nullptr;
QVCEventHandler capi_handler = nullptr;

void qv_setCrankFlipped(int flag) { flipCrank = flag ? 1 : 0; }
}
