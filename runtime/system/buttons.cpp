/*
 * Turns the host's button reports into the held, pushed and released sets that games read, and
 * into an optional queue of timed events. A report is flipped once and then passes through
 * pressFlipped or releaseFlipped, which resolve opposite directions and send input made under Menu
 * to separate sets. Edges gather until latchButtonEvents moves them to the latched sets, so it
 * must run before a frame reads them. The queue is filled by the same two functions and emptied by
 * callButtonCallbacks.
 */
#include "system/buttons.h"

#include <stdlib.h>

#include "api/system_calls.h"
#include "platform/platform.h"

namespace {

struct ButtonEvent {
    uint32_t button;
    uint8_t pressed;
    uint32_t time;
};

uint8_t flip = 0;
// The held set as games see it, with flipped directions. It stays still for other buttons while
// Menu is held.
uint32_t buttonState = 0;
// Also follows presses and releases while Menu is held or the game is suspended, so
// restoreButtonState can catch up from it.
uint32_t persistentButtonState = 0;
uint32_t buttonsPushed = 0;
uint32_t buttonsReleased = 0;
uint32_t latchedPushed = 0;
uint32_t latchedReleased = 0;
uint32_t menuButtonsDown = 0;
uint32_t menuButtonsUp = 0;
// Directions let go because their opposite was pressed. They are pressed again when that opposite
// is released, unless they were released themselves first.
uint32_t forcedReleases = 0;
uint32_t savedState = 0;

QVButtonCallback buttonCallback = nullptr;
void* buttonCallbackUserdata = nullptr;
int queueSize = 0;
// Host memory: the queue outlives the game heap of any one game.
ButtonEvent* buttonQueue = nullptr;
uint8_t buttonEventCount = 0;
uint8_t buttonEventStart = 0;

const uint32_t kDPad = kButtonLeft | kButtonRight | kButtonUp | kButtonDown;

// Compares whole values, so it flips a single button; a mask of several buttons comes back
// unchanged.
uint32_t flipped(uint32_t button)
{
    if (flip & 1) {
        if (button == kButtonLeft) return kButtonRight;
        if (button == kButtonRight) return kButtonLeft;
    }
    if (flip & 2) {
        if (button == kButtonUp) return kButtonDown;
        if (button == kButtonDown) return kButtonUp;
    }
    return button;
}

uint32_t opposite(uint32_t button)
{
    switch (button) {
    case kButtonLeft: return kButtonRight;
    case kButtonRight: return kButtonLeft;
    case kButtonUp: return kButtonDown;
    case kButtonDown: return kButtonUp;
    default: return 0;
    }
}

void queueEvent(uint32_t button, int pressed)
{
    if (button > kButtonA) return;  // Menu and Lock never make events
    // When the queue is full, further events are dropped; the button sets still record them.
    if (buttonQueue == nullptr || buttonEventCount >= queueSize) return;
    ButtonEvent& e = buttonQueue[buttonEventStart + buttonEventCount];
    e.button = button;
    e.pressed = pressed ? 1 : 0;
    e.time = qv_getCurrentTimeMillis();
    ++buttonEventCount;
}

// The steps of a press and a release for a button already flipped: the
// runtime's own re-presses go through here so they are not flipped twice.
void pressFlipped(uint32_t x)
{
    persistentButtonState |= x;
    const uint32_t y = opposite(x);
    if ((x & kDPad) && (buttonState & y)) {
        persistentButtonState &= ~y;
        if (!(buttonState & kButtonMenu)) {
            buttonsReleased |= y;
            buttonState &= ~y;
            queueEvent(y, 0);
            if (forcedReleases & x) {
                forcedReleases &= ~x;
                pressFlipped(x);
            }
        } else {
            menuButtonsUp |= y;
        }
        forcedReleases |= y;
    }
    queueEvent(x, 1);
    // Under Menu a press becomes a shortcut and leaves the game's sets alone. Menu's own first
    // press takes the other branch, because its bit is not set yet.
    if (buttonState & kButtonMenu) {
        menuButtonsDown |= x;
    } else if (!(buttonState & x)) {
        buttonState |= x;
        buttonsPushed |= x;
    }
}

void releaseFlipped(uint32_t x)
{
    persistentButtonState &= ~x;
    // Menu itself is excepted so that its release clears its bit; otherwise the shortcut mode
    // would not end here.
    if ((buttonState & kButtonMenu) && x != kButtonMenu) {
        menuButtonsUp |= x;
    } else {
        if (buttonState & x) {
            buttonState &= ~x;
            buttonsReleased |= x;
            queueEvent(x, 0);
        }
        const uint32_t y = opposite(x);
        if ((x & kDPad) && (forcedReleases & y)) {
            forcedReleases &= ~y;
            pressFlipped(y);
        }
    }
    // A direction released while its opposite holds it down is forgotten, so it does not come back
    // when the opposite is let go.
    forcedReleases &= ~x;
}

}  // namespace

extern "C" {

void buttonDown(uint32_t button) { pressFlipped(flipped(button)); }
void buttonUp(uint32_t button) { releaseFlipped(flipped(button)); }

void latchButtonEvents(void)
{
    latchedPushed = buttonsPushed;
    latchedReleased = buttonsReleased;
    buttonsPushed = 0;
    buttonsReleased = 0;
}

void unlatchButtonEvents(void)
{
    // Merged rather than assigned, so edges that arrived since the latch are kept.
    buttonsPushed |= latchedPushed;
    buttonsReleased |= latchedReleased;
    latchedPushed = 0;
    latchedReleased = 0;
}

void getButtonState(uint32_t* current, uint32_t* pushed, uint32_t* released)
{
    if (current != nullptr) *current = buttonState;
    if (pushed != nullptr) *pushed = latchedPushed;
    if (released != nullptr) *released = latchedReleased;
}

// Reading takes the shortcuts: this function and checkMenuShortcuts clear the same sets, so
// whichever runs first gets them.
void getFullButtonState(uint32_t* current, uint32_t* pushed, uint32_t* released)
{
    if (current != nullptr) *current = buttonState;
    if (pushed != nullptr) *pushed = latchedPushed | menuButtonsDown;
    if (released != nullptr) *released = latchedReleased | menuButtonsUp;
    menuButtonsDown = 0;
    menuButtonsUp = 0;
}

int buttonIsDown(uint32_t button) { return (buttonState & flipped(button)) != 0; }

// True if one or more of the given bits had an edge, latched or still waiting for the next latch.
// The mask is in flipped directions.
int buttonWasPushed(uint32_t buttons) { return ((latchedPushed | buttonsPushed) & buttons) != 0; }

void checkMenuShortcuts(uint32_t* down, uint32_t* up)
{
    if (down != nullptr) *down = menuButtonsDown;
    if (up != nullptr) *up = menuButtonsUp;
    menuButtonsDown = 0;
    menuButtonsUp = 0;
}

// Sets both held sets without making edges or events.
void setButtonState(uint32_t buttons)
{
    buttonState = buttons;
    persistentButtonState = buttons;
}

// persistentButtonState is left alone and goes on following reports during the suspension.
void saveButtonState(void)
{
    savedState = buttonState & ~uint32_t(kButtonMenu | kButtonLock);
    buttonState &= kButtonMenu | kButtonLock;
}

// Replaces the edges gathered while suspended with the net change. If A (32) was saved and B (16)
// is held now, pushed is 16 & ~32 = 16 and released is 32 & ~16 = 32. A button pressed and
// released in between leaves no edge.
void restoreButtonState(void)
{
    buttonState = persistentButtonState;
    buttonsPushed = persistentButtonState & ~savedState;
    buttonsReleased = savedState & ~persistentButtonState;
}

// Leaves persistentButtonState, the latched sets and forcedReleases as they are, so
// restoreButtonState can still bring back the held set.
void clearButtons(void)
{
    buttonState = 0;
    buttonsPushed = 0;
    buttonsReleased = 0;
    menuButtonsDown = 0;
    menuButtonsUp = 0;
    buttonEventCount = 0;
}

void resetPushedButtons(void)
{
    // Saved first, because clearButtons empties buttonState.
    const uint32_t held = buttonState;
    clearButtons();
    // Goes from the lowest bit up, so the d-pad, B and A are pressed before Menu and land in
    // buttonState rather than among the shortcuts.
    for (uint32_t bit = 1; bit <= kButtonLock; bit <<= 1)
        if (held & bit) pressFlipped(bit);  // the held set is already flipped
}

void qv_setDPadFlipped(int flipLeftRight, int flipUpDown)
{
    flip = uint8_t((flipLeftRight ? 1 : 0) | (flipUpDown ? 2 : 0));
}

int qv_getDPadFlip(void) { return flip; }

// A size of 0 still stores the callback, but with no queue there is nothing to deliver.
void qv_setButtonCallback(QVButtonCallback callback, void* userdata, int size)
{
    if (size < 0) size = 0;
    if (size > QV_BUTTON_QUEUE_MAX) size = QV_BUTTON_QUEUE_MAX;
    buttonCallback = callback;
    buttonCallbackUserdata = userdata;
    if (size == 0) {
        free(buttonQueue);
        buttonQueue = nullptr;
    } else {
        // Room for two runs of size events, since buttonEventStart is either 0 or size.
        void* grown = realloc(buttonQueue, sizeof(ButtonEvent) * 2 * size_t(size));
        if (grown == nullptr) {
            // Without storage there is no queue at all.
            free(buttonQueue);
            buttonQueue = nullptr;
            size = 0;
        } else {
            buttonQueue = static_cast<ButtonEvent*>(grown);
        }
    }
    queueSize = size;
    buttonEventStart = 0;
    // Also resets the event count, as the old events do not belong to the new queue.
    clearButtons();
}

int getButtonEventQueueSize(void) { return queueSize; }

void qv_clearButtonCallback(void)
{
    buttonCallback = nullptr;
    buttonCallbackUserdata = nullptr;
    free(buttonQueue);
    buttonQueue = nullptr;
    queueSize = 0;
    buttonEventCount = 0;
    buttonEventStart = 0;
}

// After a non-zero result the count and start are unchanged, so events already handled are
// delivered again. If the second of three stops the delivery, the next call begins with the first.
int callButtonCallbacks(void)
{
    if (buttonEventCount == 0 || buttonCallback == nullptr || buttonQueue == nullptr) return 0;
    for (int i = 0; i < buttonEventCount; ++i) {
        if (buttonQueue == nullptr) return 0;  // the callback removed the queue
        // Copied out because the callback may free or resize the queue while it runs.
        const ButtonEvent e = buttonQueue[buttonEventStart + i];
        int result = buttonCallback(e.button, e.pressed, e.time, buttonCallbackUserdata);
        if (result != 0) return result;
    }
    buttonEventCount = 0;
    // Switches to the other half of the storage: with a size of 4 the start goes from 0 to 4 and
    // then back to 0, so indexes stay within 0 to 7.
    buttonEventStart = uint8_t(queueSize - buttonEventStart);
    return 0;
}

const char* getButtonName(uint32_t button)
{
    switch (button) {
    case kButtonLeft: return "Left";
    case kButtonRight: return "Right";
    case kButtonUp: return "Up";
    case kButtonDown: return "Down";
    case kButtonB: return "B";
    case kButtonA: return "A";
    case kButtonMenu: return "Menu";
    case kButtonLock: return "Lock";
    default: return nullptr;
    }
}

}
