// The C drawing contexts' two calls from the frame step: the screen's frame
// buffer at start-up, and the unwinding of the stack around each call of a
// C game's update function, so that no context pushed in one frame is
// current in the next. They sit apart from the graphics table so that a
// program built with stand-ins for the frame step's calls links those
// instead.
#include "api/c/capi_types.h"
#include "api/gameapi.h"

extern "C" {

void capi_gfx_setFrameBuffer(struct LCDFrameBuffer* fb) { capi_gfx_installFrameBuffer(fb); }

void capi_gfx_resetContext(void) { (void)capi_gfx_unwindContexts(); }

}  // extern "C"
