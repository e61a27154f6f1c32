// quorvane.graphics.videostream over quorvane.network connection objects on
// the fake network driver: a stream made from a TCP or an HTTP object reads
// what arrives on it, keeps the object alive, and delivers the stream's
// metadata to the game.
#include <gtest/gtest.h>

#include <string>

#include "api/gameapi.h"
#include "audio/audio.h"
#include "base/globals.h"
#include "base/runloop.h"
#include "fake_network.h"
#include "gfx/framebuffer.h"
#include "lua_eval.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"
#include "seams_double.h"
#include "system/access.h"
#include "system/gameload.h"
#include "temp_dir.h"

namespace {

class VideoStreamSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetSeams();
        qvtest::resetNetwork();
        qvtest::useDiskFolder(disk.path());
        qvtest::setSystemGame(true);
        qv_setDefaultAccess(kAccessAllowed);
        qvtest::setSystemGame(false);
        LCD_init();
        SoundLib_init();
        qv_loadQVX(nullptr, nullptr);
        qv_err = nullptr;  // no game file: nothing stops the run loop
        qvxversion = 30000;
        char* error = nullptr;
        L = lua_init(&error);
        ASSERT_NE(L, nullptr) << (error ? error : "");
        gameHasLua = 1;
        qvfiles::Bytes bytes = qvfiles::streamTimingPacket(0);
        for (const char* text : {"one", "two"}) {
            const qvfiles::Bytes packet = qvfiles::streamMetadataPacket(qvfiles::Bytes(text, text + 3));
            bytes.insert(bytes.end(), packet.begin(), packet.end());
        }
        stream.assign(bytes.begin(), bytes.end());
    }
    void TearDown() override
    {
        qv_loadQVX(nullptr, nullptr);
        qvtest::setSystemGame(true);
        qv_setDefaultAccess(0);
        qvtest::resetNetwork();
    }
    static std::string run(const std::string& code)
    {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_dostring(L, code.c_str()) != LUA_OK) out = lua_tostring(L, -1);
        lua_settop(L, top);
        return out;
    }
    static std::string eval(const std::string& expression) { return qvtest::evalInGame(expression); }
    static void settle()
    {
        qvtest::runSteps();
        callRunloopCallbacks();
    }

    qvtest::TempDir disk;
    std::string stream;
};

constexpr const char* kCollect =
    "got = {} s:setMetadataCallback(function(o, bytes) got[#got + 1] = bytes end) ";

TEST_F(VideoStreamSources, TCPObjectFeedsTheStream)
{
    ASSERT_EQ(run("local t = quorvane.network.tcp.new('a.example', 80) "
                  "t:open(function(ok) s = quorvane.graphics.videostream.new(t) end)"),
              "");
    settle();
    ASSERT_EQ(run(std::string(kCollect) + "collectgarbage() collectgarbage()"), "");  // s keeps t
    EXPECT_EQ(qvtest::deliver(0, stream), "");
    settle();
    EXPECT_EQ(eval("s:getBytesRead()"), std::to_string(stream.size()));
    ASSERT_EQ(run("s:update()"), "");
    settle();
    EXPECT_EQ(eval("table.concat(got, ',')"), "one,two");
}

TEST_F(VideoStreamSources, HTTPObjectFeedsTheStream)
{
    ASSERT_EQ(run("local h = quorvane.network.http.new('a.example', 8080) "
                  "s = quorvane.graphics.videostream.new(h) assert(h:get('/clip.qws')) " +
                  std::string(kCollect) + "collectgarbage() collectgarbage()"),
              "");
    settle();
    EXPECT_EQ(qvtest::deliver(0, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(stream.size()) +
                                     "\r\n\r\n" + stream),
              "");
    settle();
    EXPECT_EQ(eval("s:getBytesRead()"), std::to_string(stream.size()));
    ASSERT_EQ(run("s:update()"), "");
    settle();
    EXPECT_EQ(eval("table.concat(got, ',')"), "one,two");
}

}  // namespace
