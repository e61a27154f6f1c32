// Shared set-up of the system-screen tests: fixture fonts of fixed-width
// glyphs, small fixture images, a fake of the life-cycle services the
// screens call (modal callback, pause events, refresh rate, crank sounds,
// sounds played), and one frame step driven by the fake clock.
#ifndef QV_TESTS_SCREENS_SCREEN_FIXTURE_H
#define QV_TESTS_SCREENS_SCREEN_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screens/modal.h"
#include "gfx/font.h"

namespace screenfix {

// A font whose glyphs for ' '..'~' (and U+200B, zero width) are all
// `advance` pixels wide and `height` high: a black block one pixel
// narrower than the advance (spaces are white).
class FixtureFont {
public:
    FixtureFont(int advance, int height);
    LCDFont* font() { return reinterpret_cast<LCDFont*>(storage_.data()); }

private:
    std::vector<uint64_t> storage_;
};

struct Life {
    std::vector<std::string> events;  // "pause" and "resume", in order
    QVModalCallback modal = nullptr;
    float rate = 30.0f;
    int crankSoundsDisabled = 1;
    std::vector<int> sounds;
    std::string gameName = "Game";
    std::string bundleID = "com.example.game";
    bool hasBundleID = true;
    bool lowPower = false;
    int lowPowerCleared = 0;
    int restarts = 0;
    float crank = 0.0f;
    bool catalog = false;
    std::vector<std::string> gifs;  // paths written
};

// Installs the fakes into qv_screenHooks; the frame buffers are cleared and
// the platform double, buttons and timers reset.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One frame as the host runs it: latch buttons, run the modal callback,
    // advance the timers, then move the clock by frameMs. The callback's
    // answer (0 when none is set).
    int frame(int frameMs = 20);
    // Frames until the modal callback is gone (at most limit).
    int runUntilClosed(int limit = 500);
    void press(uint32_t button);
    void release(uint32_t button);
    // Presses and releases within one frame.
    void click(uint32_t button);

public:
    static Life& life();
    static FixtureFont& smallFont();
    static FixtureFont& mediumFont();
};

}  // namespace screenfix

#endif
