// A Lua game bundle made by qvxbuild, loaded with qv_loadQVX and run frame
// by frame with scripted buttons and crank.
#include "api/gameapi.h"
#include "game_fixture.h"

namespace {

TEST_F(GameFixture, HundredFramesWithScriptedButtonsAndCrank)
{
    qvtest::setCrank(0.0f, true);
    ASSERT_EQ(qv_loadQVX(install("frames", "Frames").c_str(), nullptr), 0) << error();
    EXPECT_EQ(eval("rec"), "nil") << "the main chunk runs in the first frame";

    for (int i = 0; i < 100; ++i) {
        // Input is set before frame() latches it, so what the script does at i is seen in that
        // same frame. Code 32 is A, 16 is B and 4 is up. The A press at i = 5 and the B press at i
        // = 10 fall while the pushed handler table is still in place. The up press at i = 20 makes
        // that table pop itself, so the one at i = 25 no longer reaches it.
        if (i == 5) buttonDown(32);
        if (i == 6) buttonUp(32);
        if (i == 10) buttonDown(16);
        if (i == 13) buttonUp(16);
        if (i == 20) buttonDown(4);
        if (i == 21) buttonUp(4);
        if (i == 25) buttonDown(4);
        if (i == 26) buttonUp(4);
        if (i == 30) qvtest::setCrank(0.0f, false);
        if (i > 30 && i <= 40) qvtest::setCrank(10.0f * float(i - 30), false);
        if (i == 45) qvtest::setCrank(100.0f, true);
        if (i == 60) buttonDown(32);
        if (i == 95) buttonUp(32);
        ASSERT_NE(frame(), 0) << "frame " << i << ": " << error();
    }

    EXPECT_EQ(eval("rec.helper"), "helper");
    EXPECT_EQ(eval("rec.doubled"), "42");
    EXPECT_EQ(eval("rec.again"), "nil") << "a chunk is imported once";
    EXPECT_EQ(eval("helperRuns"), "1");
    // Frame 1 runs the main chunk; four frames wait out quorvane.wait(100).
    EXPECT_EQ(eval("rec.frames"), "95");
    // Until the masking handler table pops itself (frame 20), the A and B
    // handlers of the quorvane table see nothing.
    EXPECT_EQ(eval("table.concat(rec.presses, ',')"), "A@55");
    // A goes down at i = 60 and up at i = 95. Five earlier frames ran no counted update: the main
    // chunk's and the four of the wait (three make 99 ms, the fourth 132). That leaves 55 and 90.
    EXPECT_EQ(eval("table.concat(rec.releases, ',')"), "A@90");
    EXPECT_EQ(eval("rec.bHeldFrames"), "3");
    EXPECT_EQ(eval("rec.up"), "1") << "the pushed handler took one press, then popped itself";
    // From i = 31 to 40 the angle grows by 10 a frame, ten changes that add up to 100. Undocking
    // at angle 0 and docking at 100 leave the angle as it was, so they add nothing.
    EXPECT_EQ(eval("rec.cranked"), "10");
    EXPECT_EQ(eval("rec.crankSum"), "100.0");
    EXPECT_EQ(eval("string.format('%.4f', rec.lastAccelerated)"), "5.9515");
    EXPECT_EQ(eval("rec.undocked"), "1");
    EXPECT_EQ(eval("rec.docked"), "1");
    // From i = 60 to 95 A is down for 35 frames of 33 ms, 1155 ms in all, so a much shorter hold
    // would not reach the second.
    EXPECT_EQ(eval("rec.held"), "1") << "A held past a second fires once";
    EXPECT_EQ(eval("rec.resumedAt - rec.waitedAt >= 100"), "true");
    EXPECT_EQ(qv_getError(), nullptr);
}

TEST_F(GameFixture, UpdateThatRaisesStoresMessageAndTracebackAndStops)
{
    ASSERT_EQ(qv_loadQVX(install("raises", "Raises").c_str(), nullptr), 0) << error();
    int failedAt = -1;
    for (int i = 0; i < 10 && failedAt < 0; ++i)
        if (frame() == 0) failedAt = i;
    ASSERT_EQ(failedAt, 3) << "main chunk, then updates 1, 2 and the failing 3";
    const std::string text = error();
    EXPECT_NE(text.find("main.lua:5: boom at update 3"), std::string::npos) << text;
    EXPECT_NE(text.find("stack traceback:"), std::string::npos) << text;
    EXPECT_NE(text.find("in upvalue 'explode'"), std::string::npos) << text;

    for (int i = 0; i < 5; ++i) frame();
    // The failing update had already counted itself, so the counter stays at 3. The state still
    // answers eval() because this error was caught; after an uncaught one L is null, as
    // UnprotectedErrorStopsTheGameWithItsMessage checks.
    EXPECT_EQ(eval("updates"), "3") << "no update runs while the error stands";
}

struct VersionCase {
    const char* qvxinfo;  // null: the bundle built without a qvxversion line
    int result;
    const char* error;
};

TEST_F(GameFixture, FormatVersionOutsideTheSupportedRangeIsRefused)
{
    // Both limits are tried from either side: 9999 is refused and 10000 loads, 30199 loads and
    // 30200 is refused. Having no version gives the same result as having one that is too low.
    const VersionCase cases[] = {
        {nullptr, 6, "<game_incompatible>"},
        {"qvxversion=9999\n", 6, "<game_incompatible>"},
        {"qvxversion=10000\n", 0, nullptr},
        {"qvxversion=30199\n", 0, nullptr},
        {"qvxversion=30200\n", 6, "<os_incompatible>"},
    };
    for (const VersionCase& c : cases) {
        // install() keeps a bundle's own metadata when given no text, so the null case needs a
        // bundle built without the version line. It also removes the target first, so nothing of
        // the previous Versioned case is left.
        const std::string path = c.qvxinfo == nullptr ? install("frames-noversion", "NoVersion")
                                                       : install("frames", "Versioned", c.qvxinfo);
        testing::internal::CaptureStdout();
        const int result = qv_loadQVX(path.c_str(), nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << (c.qvxinfo ? c.qvxinfo : "(none)");
        if (c.error != nullptr) {
            EXPECT_EQ(error(), c.error);
            EXPECT_EQ(L, nullptr);
            // The explanation printed is the one kept for the host's box.
            EXPECT_EQ(printed, std::string(lua_getRefusalExplanation()) + "\n");
            EXPECT_NE(printed.find("Please update and try again."), std::string::npos) << printed;
        } else {
            EXPECT_EQ(qv_getError(), nullptr) << error();
            EXPECT_TRUE(printed.empty()) << printed;
        }
        // Compared as std::string because == on two char pointers would compare addresses. The
        // printed text gives major and minor: 30200 shows as 3.2, without its last two digits.
        if (c.qvxinfo != nullptr && std::string(c.qvxinfo) == "qvxversion=30200\n") {
            EXPECT_NE(printed.find("(OS version: 3.1, QVX version: 3.2.)"), std::string::npos) << printed;
        }
    }
}

TEST_F(GameFixture, CompressedChunksLoadAndRun)
{
    // The version-less bundle is also the compressed one: give it a version.
    const std::string path = install("frames-noversion", "Compressed", "qvxversion=30000\n");
    ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), 0) << error();
    for (int i = 0; i < 3; ++i) ASSERT_NE(frame(), 0) << error();
    EXPECT_EQ(eval("rec.frames"), "2");
    EXPECT_EQ(eval("rec.doubled"), "42");
}

TEST_F(GameFixture, VersionGatedEntriesAppearAtTheirVersions)
{
    struct Entry {
        const char* expression;
        uint32_t since;
    };
    const Entry entries[] = {
        {"type(quorvane.setButtonQueueSize)", 20400},
        {"type(quorvane.getLocalizedText)", 30100},
        {"type(quorvane.getSystemVolume)", 30100},
        {"type(quorvane.kLanguageEnglish)", 30100},
        {"type(quorvane.kLanguageJapanese)", 30100},
        {"type(quorvane.apiVersion)", 0},
    };
    // The versions sit on both sides of each step: setButtonQueueSize is nil at 20399 and present
    // at 20400, and the entries of 30100 are still nil at 30099.
    const uint32_t versions[] = {10000, 20399, 20400, 30099, 30100, 30199};
    for (uint32_t v : versions) {
        const std::string path = install("frames", "Gated", "qvxversion=" + std::to_string(v) + "\n");
        ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), 0) << error();
        for (const Entry& e : entries) {
            const std::string type = eval(e.expression);
            if (v >= e.since) {
                EXPECT_NE(type, "nil") << e.expression << " at " << v;
            } else {
                EXPECT_EQ(type, "nil") << e.expression << " at " << v;
            }
        }
        EXPECT_EQ(eval("quorvane.metadata.qvxversion"), std::to_string(v));
    }
}

}  // namespace

namespace {
// An update that raises with no protected call around it, as a binding that
// forgot its pcall would.
int unprotectedRaise(void*)
{
    // lua_error() takes the string on top of the stack as the error value and does not return, so
    // the return statement after it is not reached.
    lua_pushstring(L, "raised outside any protected call");
    lua_error(L);
    return 1;
}
}  // namespace

TEST_F(GameFixture, UnprotectedErrorStopsTheGameWithItsMessage)
{
    ASSERT_EQ(qv_loadQVX(install("raises", "Raises").c_str(), nullptr), 0) << error();
    ASSERT_NE(L, nullptr);
    qv_setUpdateCallback(unprotectedRaise, nullptr);
    EXPECT_EQ(frame(), 0);
    EXPECT_NE(error().find("raised outside any protected call"), std::string::npos) << error();
    EXPECT_EQ(L, nullptr) << "the stopped state is never used again";
    EXPECT_EQ(frame(), 0);

    // The next game loads and runs on a fresh state.
    ASSERT_EQ(qv_loadQVX(install("frames", "Frames").c_str(), nullptr), 0) << error();
    EXPECT_NE(frame(), 0) << error();
    EXPECT_NE(frame(), 0) << error();
}
