// quorvane.graphics.videostream over quorvane.network connection objects on
// the fake network driver: a stream made from a TCP or an HTTP object reads
// what arrives on it, keeps the object alive, and delivers the stream's
// metadata to the game.
#include <gtest/gtest.h>

#include <string>

#include "lua_netfake_fixture.h"
#include "qvfiles/qvfiles.h"

namespace {

// Two metadata blocks, due at once.
class VideoStreamSources : public LuaNetFakeFixture {
protected:
    void SetUp() override
    {
        LuaNetFakeFixture::SetUp();
        qvfiles::Bytes bytes = qvfiles::streamTimingPacket(0);
        for (const char* text : {"one", "two"}) {
            const qvfiles::Bytes packet = qvfiles::streamMetadataPacket(qvfiles::Bytes(text, text + 3));
            bytes.insert(bytes.end(), packet.begin(), packet.end());
        }
        stream.assign(bytes.begin(), bytes.end());
    }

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
