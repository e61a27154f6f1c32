// Button input: the held, pushed and released sets and the d-pad flip of
// upside-down mode.
#ifndef QV_CORE_BUTTONS_H
#define QV_CORE_BUTTONS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kButtonLeft = 1,
    kButtonRight = 2,
    kButtonUp = 4,
    kButtonDown = 8,
    kButtonB = 16,
    kButtonA = 32,
    kButtonMenu = 64,
    kButtonLock = 128,
} QVButtons;

// Bit 0 flips left/right, bit 1 up/down.
void qv_setDPadFlipped(int flipLeftRight, int flipUpDown);
int qv_getDPadFlip(void);

#ifdef __cplusplus
}
#endif

#endif
