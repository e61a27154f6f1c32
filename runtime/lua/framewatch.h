// The frame watch: a Lua frame that runs past its time limit is stopped.
//
// The runtime opens a watch around each call into the game (the frame step,
// input and event handlers). When the watch has been open longer than the
// limit, a watchdog thread sets the stop bit of the word the VM reads
// between instructions; from then until the watch closes, every instruction
// boundary (and every step of the pattern matcher and of the long library
// loops) raises the Lua error "the frame ran longer than 10 s". The stop
// cannot be caught for good: a protected call the game makes gets the
// error, and the game's next instruction raises it again. Errors that no
// one sees (a finalizer's) leave the watch marked, so the caller still stops
// the game.
//
// Watches nest: only the outermost one times the frame. Time the game is
// held (the debugger at a stop) is left out between pause and resume.
#ifndef QV_LUA_FRAMEWATCH_H
#define QV_LUA_FRAMEWATCH_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
// The limit in milliseconds (default 10000); 0 or less: frames are not timed.
void lua_setFrameLimit(int32_t milliseconds);
int32_t lua_getFrameLimit(void);

// Opens and closes a watch. Closing the outermost one clears the stop; it
// returns non-zero when the frame ran past its limit.
void lua_beginFrameWatch(void);
int lua_endFrameWatch(void);
// Non-zero while the open frame has run past its limit.
int lua_frameOverran(void);
// Non-zero while a watch is open: the game's code is on a call stack (a
// frame, a handler, or held by the debugger at a stop).
int lua_frameWatchOpen(void);

// The error text of the limit now in force: "the frame ran longer than 10 s".
// Writes at most size bytes (NUL included); returns text.
const char* lua_frameLimitMessage(char* text, size_t size);

// Holds and restarts the open frame's clock (nesting); for a debugger that
// keeps the game at a stop.
void lua_pauseFrameClock(void);
void lua_resumeFrameClock(void);
}

#endif
