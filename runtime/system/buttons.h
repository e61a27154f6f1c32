// Button input: the held, pushed and released sets games read, the d-pad
// flip of upside-down mode, opposite d-pad directions that may not be held
// together, shortcuts made while Menu is held, and an optional queue of timed
// button events for a game that wants every edge.
//
// The host reports presses and releases on the runtime thread between
// frames and latches the edges once per frame before the frame step. No lock.
#ifndef QV_SYSTEM_BUTTONS_H
#define QV_SYSTEM_BUTTONS_H

#include <stdint.h>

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

// Called for each queued event in order: the button (one bit), 1 for a press
// and 0 for a release, the runtime clock in milliseconds. A non-zero result
// stops the delivery; the queue is kept and delivered again from its start.
typedef int (*QVButtonCallback)(uint32_t button, int pressed, uint32_t when, void* userdata);

// The queue holds at most this many events per frame.
#define QV_BUTTON_QUEUE_MAX 30

// Host reports (the button is flipped first when upside down).
void buttonDown(uint32_t button);
void buttonUp(uint32_t button);
// Before each frame: this frame's edges become the latched sets.
void latchButtonEvents(void);
// Gives this frame's latched edges back for the next frame.
void unlatchButtonEvents(void);

// Each output is written when not null.
void getButtonState(uint32_t* current, uint32_t* pushed, uint32_t* released);
// As getButtonState with the Menu shortcuts added to pushed and released;
// the shortcut sets are cleared.
void getFullButtonState(uint32_t* current, uint32_t* pushed, uint32_t* released);
int buttonIsDown(uint32_t button);
int buttonWasPushed(uint32_t buttons);
// Hands out and clears the presses and releases made while Menu was held.
void checkMenuShortcuts(uint32_t* down, uint32_t* up);

void setButtonState(uint32_t buttons);
// Suspension (lock, pause): the held set is saved and games see only Menu
// and Lock; on resume what changed meanwhile becomes pushed/released edges.
void saveButtonState(void);
void restoreButtonState(void);
void clearButtons(void);
// Clears, then presses again every button that was held.
void resetPushedButtons(void);

// Bit 0 flips left/right, bit 1 up/down.
void qv_setDPadFlipped(int flipLeftRight, int flipUpDown);
int qv_getDPadFlip(void);

// Installs the event callback with room for queueSize events (clamped to
// 0..30); clears the sets and the queue.
void qv_setButtonCallback(QVButtonCallback callback, void* userdata, int queueSize);
int getButtonEventQueueSize(void);
// Forgets the callback and its queue (game load: the callback belonged to
// the old game); the button sets are kept.
void qv_clearButtonCallback(void);
// Delivers the queued events; the callback's non-zero result, or 0.
int callButtonCallbacks(void);

// "Left", "Right", "Up", "Down", "B", "A", "Menu", "Lock"; null otherwise.
const char* getButtonName(uint32_t button);

#ifdef __cplusplus
}
#endif

#endif
