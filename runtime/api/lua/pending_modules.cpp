// Modules and asset objects whose bindings are not written yet. Each entry
// point registers nothing (or stands in for the object with the block's
// address) so that games load and run; the bindings replace them.
#include "api/lua/modules.h"

extern "C" {

void tx_registerVideo(lua_State*) {}
void tx_registerSound(lua_State*) {}
void tx_registerScoreboards(lua_State*) {}
void tx_registerVESK(lua_State*) {}
void tx_registerNetwork(lua_State*) {}

// Until the sample class exists, a sample is kept in imports as the light
// userdata of its block (the block lives until the game heap is reset).
void newSampleUserdata(lua_State* L, struct AudioSample* sample) { lua_pushlightuserdata(L, sample); }

}
