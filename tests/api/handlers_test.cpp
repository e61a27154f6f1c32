// Event and input handlers on the event coroutine: a refused yield or an
// error leaves the coroutine usable for the next handler.
#include "api/gameapi.h"
#include "game_fixture.h"

namespace {

// Runs Lua handlers through the C entry points and checks the returned status and error text.
// SetUp loads a game and runs one frame so that its main chunk has executed; each test then
// defines handlers with run() and fires them with call(), which leaves any error text in message.
class Handlers : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        ASSERT_EQ(qv_loadQVX(install("frames", "Handlers").c_str(), nullptr), 0) << error();
        ASSERT_NE(frame(), 0) << error();  // the main chunk
        run("quorvane.inputHandlers.pop()");
    }

    static void run(const std::string& code)
    {
        // A failed assertion returns from run() only, so the calling test carries on, with the
        // error text still on the Lua stack.
        ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
        lua_settop(L, 0);
    }

    static int call(const char* name)
    {
        const int status = lua_callInputHandler(L, name, 0);
        // The text is copied before lua_settop pops the string that owns it. A status below 2
        // leaves message as the previous failure set it.
        if (status >= 2) message = lua_tostring(L, -1);
        lua_settop(L, 0);
        return status;
    }

    static inline std::string message;
};

TEST_F(Handlers, RefusedYieldLeavesInputHandlingAlive)
{
    run("function quorvane.AButtonDown() coroutine.yield() end\n"
        "function quorvane.BButtonDown() bSeen = (bSeen or 0) + 1 end");
    EXPECT_EQ(call("AButtonDown"), 2);
    EXPECT_EQ(message, "yield not allowed from system event handler function");
    EXPECT_EQ(call("BButtonDown"), 0) << message;
    EXPECT_EQ(call("BButtonDown"), 0) << message;
    // Both calls must have run: bSeen goes from nil to 1, then to 2.
    EXPECT_EQ(eval("bSeen"), "2");

    qv_setMessageForYieldError("custom yield text");
    // The same yielding handler is still installed, so only the text differs.
    EXPECT_EQ(call("AButtonDown"), 2);
    EXPECT_EQ(message, "custom yield text");
}

TEST_F(Handlers, ErrorInHandlerCarriesTracebackAndNextHandlerRuns)
{
    run("function quorvane.AButtonDown() error('bad press') end\n"
        "function quorvane.AButtonUp() upSeen = true end");
    EXPECT_EQ(call("AButtonDown"), 2);
    EXPECT_NE(message.find("bad press"), std::string::npos) << message;
    EXPECT_NE(message.find("stack traceback:"), std::string::npos) << message;
    EXPECT_EQ(call("AButtonUp"), 0) << message;
    EXPECT_EQ(eval("upSeen"), "true");
}

TEST_F(Handlers, WaitOutsideUpdateIsAnError)
{
    run("function quorvane.AButtonDown() quorvane.wait(100) end");
    EXPECT_EQ(call("AButtonDown"), 2);
    EXPECT_NE(message.find("quorvane.wait() can only be called from quorvane.update()"), std::string::npos)
        << message;
}

TEST_F(Handlers, MissingEventHandlerIsNoErrorMissingUpdateIs)
{
    EXPECT_EQ(lua_callEventHandler(L, "gameWillPause", 0), 0);
    run("quorvane.update = nil");
    EXPECT_EQ(lua_callUpdateFunction(L), 2);
    EXPECT_EQ(error(), "no such function 'update'");
}

}  // namespace
