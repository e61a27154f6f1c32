// The public game header as the runtime compiles it: the records and
// enumerations the header shares with games come from the runtime's own
// headers (QV_CAPI_RUNTIME_TYPES), so every table slot is type-checked
// against the function the runtime puts there. tests/api/c checks that the
// header's own copies of those records match the runtime's byte for byte.
#ifndef QV_API_C_CAPI_TYPES_H
#define QV_API_C_CAPI_TYPES_H

#include "audio/lfo.h"
#include "audio/sample.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/json/json.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"
#include "base/rect.h"
#include "gfx/sprite.h"
#include "gfx/text.h"
#include "lua/lua.h"
#include "platform/filesystem.h"

// The game's file handle is the device file system's.
#define QV_CAPI_RUNTIME_TYPES 1
#define SDFile SDFileHandle
#include "quorvane/quorvane.h"
#undef SDFile

#ifdef __cplusplus
extern "C" {
#endif

// The constant sub-tables of this subsystem.
extern const qv_sys qv_sys_ex;
extern const qv_display qv_disp_ex;
extern const qv_file qv_file_ex;
extern const qv_json qv_json_ex;
extern const qv_graphics qv_gfx_ex;
extern const qv_video qv_video_ex;
extern const qv_tilemap qv_tilemap_ex;
extern const qv_videostream qv_videostream_ex;
extern const qv_scoreboards qv_scoreboards_ex;
extern const qv_sound qv_sound_ex;
extern const qv_sprite qv_sprite_ex;
extern const qv_lua qv_lua_ex;
// Writable: slots 4 to 6 hold the older Wi-Fi requests only while a system
// game runs.
extern qv_network qv_network_ex;
void qv_addOldWifiFunctions(void);
void qv_removeOldWifiFunctions(void);
// A network error code (0 to -22) as the older Wi-Fi error numbers.
int netErrToESPErr(int error);

// The writable top-level table (slot 10 follows the running game).
extern QVApi qv_capi_table;
// The device table: filled only while a system game runs.
extern qv_device qv_device_ex;

// The system slots' wrappers that other tables and the tests reach.
void qv_capi_error(const char* format, ...);

// Drops the pending server-time callback (every game load does).
void qv_capi_clearServerTimeCallback(void);

// The C drawing contexts (capi_gfx.cpp): the default context's frame
// buffer, and the unwinding of every pushed context (the default frame
// buffer's draw state back as it was at the first push, its stencil
// cleared), which answers that frame buffer.
struct LCDFrameBuffer;
void capi_gfx_installFrameBuffer(struct LCDFrameBuffer* fb);
struct LCDFrameBuffer* capi_gfx_unwindContexts(void);
// A fresh default context for the next game (the Lua graphics reset calls it).
void capi_gfx_reset(void);

// A C game's connection handed to a video stream (capi_network.cpp). The
// stream keeps its player in the connection's userdata slot, so the C
// table's record of the connection and its callbacks step aside while the
// stream has it: the game's callbacks are not called and its userdata reads
// null. Lending answers 0 for a connection the C table did not make. Taking
// back restores the record and the callbacks and drops one reference (the
// one the caller took before the stream let go). Every game start forgets
// what the last game lent.
int capi_http_lendToStream(HTTPConnection* connection);
void capi_http_takeBackFromStream(HTTPConnection* connection);
int capi_tcp_lendToStream(TCPConnection* connection);
void capi_tcp_takeBackFromStream(TCPConnection* connection);
void capi_network_forgetLentConnections(void);

#ifdef __cplusplus
}
#endif

#endif
