// The lock-screen clock: while the device is locked every frame draws a
// full-screen clock in the style of the lock-screen setting (an analog
// face, a large digital time, or a sentence in a speech bubble that spells
// the time out), with the battery gauge and the Wi-Fi icon in the bottom
// right corner. Runtime thread only.
#ifndef QV_SCREENS_CLOCK_H
#define QV_SCREENS_CLOCK_H

#include <stddef.h>

#include "base/util.h"
#include "gfx/framebuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads the local time, hands the battery charge to the shared gauge and
// draws the face of the lock-screen style into the drawing frame buffer.
void updateClock(void);

void drawAnalogClock(LCDFrameBuffer* frame, const struct DateTime* time);
void drawDigitalClock(LCDFrameBuffer* frame, const struct DateTime* time);
void drawTextClock(LCDFrameBuffer* frame, const struct DateTime* time);

// The texts the faces show, for the given time: the digital time (12- or
// 24-hour form after the setting), the analog face's date line, and the
// word clock's sentence. Each writes at most size bytes, NUL included.
void qv_clockDigitalText(const struct DateTime* time, char* out, size_t size);
void qv_clockDateText(const struct DateTime* time, char* out, size_t size);
void qv_clockSentence(const struct DateTime* time, char* out, size_t size);

// Where a point of a hand lands when the hand turns clockwise by angle
// degrees around (cx, cy); coordinates truncated toward zero.
void qv_clockRotatePoint(float angle, int cx, int cy, int x, int y, int* outX, int* outY);

#ifdef __cplusplus
}
#endif

#endif
