// quorvane.graphics.video and quorvane.graphics.videostream from Lua: files
// found with their extension added, frames rendered and counted, contexts,
// stream metadata delivered on the main loop, and wrappers that outlive the
// objects they came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../gfx/stream_fixture.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/runloop.h"
#include "graphics_fixture.h"
#include "qvfiles/qvfiles.h"

namespace fs = std::filesystem;
using qvfiles::Bytes;
using qvfiles::FrameType;

namespace {

// Writes a two-frame video and a small stream into a temporary game folder, then drives both from
// Lua through run() and eval(). The files have to exist before a script opens them, so SetUp
// writes them before it starts the Lua state. Stream metadata takes two steps: update() reads the
// packet and queues it, and callRunloopCallbacks() later hands it to the Lua function. TearDown
// empties that queue before the base class cleans up.
class VideoLua : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        fs::create_directories(fs::path(disk.path()) / "Games" / "T.qvx");
        // The scripts use bare file names, which are looked up from this working path.
        ASSERT_EQ(sd_setWorkingPath("/Games/T.qvx"), 0);
        // A small video: frame 0 all black, frame 1 all white.
        const std::vector<Bytes> images = {Bytes(2 * 8, 0), Bytes(2 * 8, 0xFF)};
        // One bit per pixel: 16 pixels are 2 bytes a row, times 8 rows. Frame 1 is stored as a
        // delta, so it builds on the key frame before it.
        write("intro.qvv", qvfiles::videoFile(16, 8, 30.0f, images, {FrameType::Key, FrameType::Delta}));
        // A stream of metadata and one key frame, due at once.
        Bytes stream = qvfiles::streamTimingPacket(0);
        streamtest::append(stream, qvfiles::streamMetadataPacket(streamtest::text("hello")));
        streamtest::append(stream, qvfiles::streamVideoPacket(
                                       FrameType::Key, qvfiles::deflateBytes(streamtest::image(3))));
        write("clip.qws", stream);
        // Kept so that a test can check that the stream was read to its last byte.
        streamSize = stream.size();
        start();
        // No game file: the state is made here, and no error stops the run loop.
        qv_err = nullptr;
    }
    void TearDown() override
    {
        // Drops callbacks a test queued but did not run, so that they cannot fire in a later test.
        qv_clearRunloopCallbacks();
        GraphicsFixture::TearDown();
    }
    size_t streamSize = 0;
    void write(const std::string& name, const Bytes& bytes)
    {
        // ASSERT_TRUE returns from this helper alone; the caller goes on, with the failure
        // recorded.
        ASSERT_TRUE(qvfiles::writeFile(disk.path() + "/Games/T.qvx/" + name, bytes));
    }
};

TEST_F(VideoLua, OpensWithTheExtensionAndRendersFrames)
{
    ASSERT_EQ(run("v = quorvane.graphics.video.new('intro')"), "");
    EXPECT_EQ(eval("select(1, v:getSize()) .. 'x' .. select(2, v:getSize())"), "16x8");
    EXPECT_EQ(eval("v:getFrameCount()"), "2");
    EXPECT_EQ(eval("v:getFrameRate()"), "30.0");
    // -1 stands for no frame rendered yet.
    EXPECT_EQ(eval("v:getCurrentFrame()"), "-1");
    // renderFrame counts from 1 but getCurrentFrame from 0, so rendering frame 1 reports 0. The
    // same shift makes renderFrame(9) below complain about frame 8.
    EXPECT_EQ(eval("v:renderFrame(1)"), "true");
    EXPECT_EQ(eval("v:getCurrentFrame()"), "0");
    EXPECT_EQ(eval("v:getContext() == v:getContext()"), "true");
    EXPECT_EQ(eval("v:getContext():sample(3, 3)"), "0");  // black
    EXPECT_EQ(eval("v:renderFrame(2)"), "true");
    EXPECT_EQ(eval("v:getContext():sample(3, 3)"), "1");
    EXPECT_EQ(eval("select(2, v:renderFrame(9))"), "LCDVideoPlayer_renderFrame: no frame 8");
    // select('#') counts results: 0 means nothing was returned, where an explicit nil would count
    // as 1.
    EXPECT_EQ(eval("select('#', quorvane.graphics.video.new('missing'))"), "0");
    EXPECT_EQ(eval("select('#', quorvane.graphics.video.new('clip.qws'))"), "0");  // not a video
}

TEST_F(VideoLua, ContextsAndTheScreen)
{
    ASSERT_EQ(run("v = quorvane.graphics.video.new('intro.qvv') own = v:getContext()"), "");
    // A 4 x 4 image does not match the 16 x 8 video. The call fails and the earlier context stays
    // in place.
    EXPECT_NE(run("v:setContext(quorvane.graphics.image.new(4, 4))"), "");
    EXPECT_EQ(eval("v:getContext() == own"), "true");
    // The image starts white, so the black sample after frame 1 proves that the video drew into
    // it.
    ASSERT_EQ(run("mine = quorvane.graphics.image.new(16, 8, quorvane.graphics.kColorWhite) v:setContext(mine)"), "");
    EXPECT_EQ(eval("v:getContext() == mine"), "true");
    EXPECT_EQ(eval("v:renderFrame(1) and mine:sample(0, 0)"), "0");
    // The screen is 400 x 240: a 16 x 8 video cannot render into it.
    EXPECT_NE(run("v:useScreenContext()"), "");
}

TEST_F(VideoLua, StreamDeliversMetadataOnTheMainLoop)
{
    // The second setMetadataCallback gets a number, which leaves the function set before it in
    // place: "hello" still arrives below.
    ASSERT_EQ(run("got = {} s = quorvane.graphics.videostream.new('clip') "
                  "s:setMetadataCallback(function(o, bytes) got[#got + 1] = bytes same = o == s end) "
                  "s:setMetadataCallback(5) s:update()"),
              "");
    EXPECT_EQ(eval("#got"), "0");  // queued, not yet delivered
    callRunloopCallbacks();
    EXPECT_EQ(eval("got[1]"), "hello");
    EXPECT_EQ(eval("same"), "true");
    EXPECT_EQ(eval("s:getBytesRead()"), std::to_string(streamSize));
    // After its one frame the stream's player reports 1, where a video opened from a file reports
    // 0 after its first.
    EXPECT_EQ(eval("s:getVideoPlayer():getCurrentFrame()"), "1");
    EXPECT_EQ(eval("s:getVideoPlayer():getContext():sample(0, 36)"), "0");  // image 3's bar
    EXPECT_EQ(eval("s:getBufferedFrameCount()"), "0");
}

TEST_F(VideoLua, MetadataAfterItsStreamWasCollectedIsDropped)
{
    // The packet is queued by update() while the stream is alive. Lua needs a second collection to
    // free an object whose finalizer ran in the first, hence the two calls.
    ASSERT_EQ(run("got = {} local s = quorvane.graphics.videostream.new('clip') "
                  "s:setMetadataCallback(function(o, bytes) got[#got + 1] = bytes end) s:update() "
                  "s = nil collectgarbage() collectgarbage()"),
              "");
    callRunloopCallbacks();
    EXPECT_EQ(eval("#got"), "0");
}

TEST_F(VideoLua, WrappersOutliveTheirOwners)
{
    // The owners are locals set to nil, while vp, fp and img are globals, so after the collections
    // just the wrappers can keep the player, the sound and the pixels alive.
    ASSERT_EQ(run("local s = quorvane.graphics.videostream.new('clip') s:update() "
                  "vp = s:getVideoPlayer() fp = s:getFilePlayer() same = fp == s:getFilePlayer() "
                  "local v = quorvane.graphics.video.new('intro') v:renderFrame(2) img = v:getContext() "
                  "s = nil v = nil collectgarbage() collectgarbage()"),
              "");
    EXPECT_EQ(eval("same"), "true");
    EXPECT_EQ(eval("select(1, vp:getSize())"), "400");
    EXPECT_EQ(eval("vp:getCurrentFrame()"), "1");
    EXPECT_EQ(eval("vp:getContext():sample(0, 36)"), "0");
    EXPECT_EQ(eval("fp:isPlaying()"), "false");
    // White is frame 2's colour, so the image still holds what was rendered before its video was
    // let go.
    EXPECT_EQ(eval("img:sample(5, 5)"), "1");
    // Then the wrappers go, and with them the owners.
    EXPECT_EQ(run("vp = nil fp = nil img = nil collectgarbage() collectgarbage()"), "");
}

TEST_F(VideoLua, StreamVideoRendersIntoTheScreen)
{
    // Cleared first, so that the 1 found later must come from the stream's render.
    LCD_currentFrameBuffer()->allRowsUpdated = 0;
    // Stream video is 400 wide like the screen, so useScreenContext succeeds here, unlike with the
    // 16 x 8 video.
    ASSERT_EQ(run("s = quorvane.graphics.videostream.new('clip.qws') vp = s:getVideoPlayer() vp:useScreenContext() "
                  "s:update()"),
              "");
    EXPECT_EQ(screen(0, 35, 3, 2), (qvtest::Art{"...", "###"}));  // image 3's bar starts at row 36
    EXPECT_EQ(LCD_currentFrameBuffer()->allRowsUpdated, 1);
    EXPECT_EQ(eval("vp:getContext() == vp:getContext()"), "true");
    EXPECT_EQ(eval("select(1, vp:getContext():getSize())"), "400");
}

TEST_F(VideoLua, StreamArguments)
{
    // Lua often takes a number for a string, but here it is refused as a file name.
    EXPECT_NE(run("quorvane.graphics.videostream.new(5)").find("file name or http or tcp object"),
              std::string::npos);
    EXPECT_EQ(eval("select('#', quorvane.graphics.videostream.new('nothing'))"), "0");
    // Called with a dot, so the video object is passed as self and fails the type check.
    EXPECT_NE(run("quorvane.graphics.videostream.update(quorvane.graphics.video.new('intro'))"), "");
}

TEST_F(VideoLua, StreamsAreForNewerGames)
{
    // Starts the state again with a lower version number: the videostream table is then absent,
    // while video remains.
    start(20699);
    EXPECT_EQ(eval("quorvane.graphics.videostream"), "nil");
    EXPECT_NE(eval("quorvane.graphics.video"), "nil");
}

}  // namespace
