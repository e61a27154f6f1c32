// A Lua frame that never ends is stopped by the frame limit: the game gets
// the limit's error, stops as after any error, and the next load runs.
#include <string>

#include "game_fixture.h"
#include "lua/framewatch.h"

namespace {

class FrameLimitTest : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        lua_setFrameLimit(150);
    }
    void TearDown() override
    {
        lua_setFrameLimit(10000);
        GameFixture::TearDown();
    }

    // Loads the runaway game, runs its main chunk and names the case the
    // next update runs.
    void start(const std::string& name)
    {
        ASSERT_EQ(qv_loadQVX(install("runaway", "Runaway").c_str(), nullptr), 0) << error();
        ASSERT_NE(frame(), 0) << error();
        ASSERT_EQ(eval("(function() case = '" + name + "' return case end)()"), name);
    }
};

struct Runaway {
    const char* name;
    const char* where;  // the error names this place, when not null
};

TEST_F(FrameLimitTest, ARunawayFrameStopsTheGameWithTheLimitsMessage)
{
    const Runaway cases[] = {
        {"loop", "main.lua:5:"},
        {"caught", nullptr},
        {"coroutine", nullptr},
        {"finalizer", nullptr},
        {"framegc", nullptr},
        {"backtracking", nullptr},
        {"gsub", nullptr},
        {"callchain", nullptr},
        {"sort", nullptr},
    };
    for (const Runaway& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.name));
        int stoppedAt = -1;
        // the runtime's own collection may take a frame or two to reach the
        // finalizer
        for (int i = 0; i < 20 && stoppedAt < 0; ++i)
            if (frame() == 0) stoppedAt = i;
        ASSERT_GE(stoppedAt, 0) << "the game was never stopped";
        const std::string text = error();
        EXPECT_NE(text.find("the frame ran longer than 0.15 s"), std::string::npos) << text;
        if (c.where != nullptr) {
            EXPECT_NE(text.find(c.where), std::string::npos) << text;
        }
        EXPECT_EQ(lua_frameOverran(), 0) << "the stop ends with the frame";

        // Stopped as after any error: no update runs while the error stands,
        // and the state still answers.
        const std::string updates = eval("updates");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), 0);
        EXPECT_EQ(eval("updates"), updates);

        // The next game loads and runs.
        ASSERT_EQ(qv_loadQVX(install("frames", "Frames").c_str(), nullptr), 0) << error();
        for (int i = 0; i < 3; ++i) ASSERT_NE(frame(), 0) << error();
        EXPECT_EQ(eval("rec.frames"), "2");
    }
}

TEST_F(FrameLimitTest, AFrameWithinTheLimitRunsOn)
{
    ASSERT_NO_FATAL_FAILURE(start("none"));
    for (int i = 0; i < 5; ++i) ASSERT_NE(frame(), 0) << error();
    EXPECT_EQ(eval("updates"), "5") << "the first frame runs the main chunk";
}

TEST_F(FrameLimitTest, AKeyHandlerThatNeverEndsIsStoppedToo)
{
    ASSERT_NO_FATAL_FAILURE(start("none"));
    ASSERT_EQ(eval("(function() quorvane.keyPressed = function() while true do end end return 1 end)()"), "1");
    qv_keyPressed('q');
    EXPECT_NE(error().find("the frame ran longer than 0.15 s"), std::string::npos) << error();
    EXPECT_EQ(frame(), 0) << "the game stopped";
}

// A __call handler that is the object itself makes no progress: the call
// ends in a Lua error at once, long before the frame limit could stop it.
TEST_F(FrameLimitTest, ACallHandlerThatIsItsOwnObjectRaises)
{
    lua_setFrameLimit(1000);
    ASSERT_NO_FATAL_FAILURE(start("none"));
    ASSERT_EQ(eval("(function() quorvane.update = function() local t = {} setmetatable(t, { __call = t }) t() "
                   "end return 1 end)()"),
              "1");
    EXPECT_EQ(frame(), 0);
    const std::string text = error();
    EXPECT_NE(text.find("'__call' chain too long; possible loop"), std::string::npos) << text;
    EXPECT_EQ(text.find("the frame ran longer"), std::string::npos) << text;
}

}  // namespace
