/*
 * Checks a player for 1-bit video by writing small video files with known pictures, rendering
 * frames and comparing the rows with the images that went in. The fixture holds one player at a
 * time: a test builds a file, opens it on a temporary disk folder, then renders frames in order or
 * by jumps. To learn which frames a jump reads, tests damage the data of the others and swap the
 * file under a running player. Later tests feed broken streams and compare error texts, and the
 * last one decodes through a read callback with no file.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/filesys.h"
#include "base/mem.h"
#include "gfx/bitmap.h"
#include "gfx/video.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"

using qvfiles::Bytes;
using qvfiles::FrameType;

namespace {

constexpr int kW = 37, kH = 11;  // odd width: rows of 5 bytes, 3 bits unused
// Bytes of one packed picture: 37 pixels round up to 5 bytes a row, times 11 rows gives 55.
constexpr size_t kImage = (kW + 7) / 8 * kH;

// One-letter names let a layout such as {K, D, D, I} be read as the video's frames from left to
// right.
const FrameType K = FrameType::Key, D = FrameType::Delta, I = FrameType::KeyAndDelta, N = FrameType::None;

// Each image is the previous one with up to six bytes altered, so a frame decoded on top of the
// wrong predecessor is likely to show a wrong picture. The same count and seed give the same
// images on every run.
std::vector<Bytes> randomImages(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Bytes> images;
    Bytes image(kImage);
    for (auto& b : image) b = uint8_t(rng());
    for (size_t f = 0; f < n; ++f) {
        // Neighbouring frames differ in a few bytes, as video does.
        for (int i = 0; i < 6; ++i) image[rng() % kImage] ^= uint8_t(rng());
        // The fifth byte of a row holds pixels 32 to 36 in its top five bits, so 0xF8 clears the
        // three bits no pixel uses.
        for (size_t y = 0; y < kH; ++y) image[y * 5 + 4] &= 0xF8;  // bits past the width stay 0
        images.push_back(image);
    }
    return images;
}

// Fixture that owns the player under test. A test that frees the player itself must set the
// pointer to null, or TearDown would free it a second time.
class Video : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(disk.path());
    }
    void TearDown() override
    {
        if (player) {
            LCDVideoPlayer_deinit(player);
            qv_free(player);
        }
    }

    // Replaces the current player, if there is one, with a new one for these bytes. Returns null
    // when the file is refused; the handle is closed here in that case alone, since on success the
    // player keeps it in its file field.
    LCDVideoPlayer* open(const Bytes& file)
    {
        if (player) {
            LCDVideoPlayer_deinit(player);
            qv_free(player);
            player = nullptr;
        }
        EXPECT_TRUE(qvfiles::writeFile(disk / "v.qvv", file));
        SDFileHandle* f = sd_open("/v.qvv", kSDOpenRead | kSDOpenRaw);
        EXPECT_NE(f, nullptr);
        player = newLCDVideoPlayer(f);
        if (player == nullptr) sd_close(f);
        return player;
    }

    // Swaps the open file for another one, keeping the decoded picture.
    void swapFile(const Bytes& file)
    {
        // Closing comes before writing because a second swap rewrites w.qvv, which is then the
        // file the player has open. The player is not created anew, so the new file must have the
        // same frame layout as the one it was opened with.
        sd_close(player->file);
        ASSERT_TRUE(qvfiles::writeFile(disk / "w.qvv", file));
        player->file = sd_open("/w.qvv", kSDOpenRead | kSDOpenRaw);
        ASSERT_NE(player->file, nullptr);
    }

    // Rows without their padding, so the result can be compared with an image whatever the row
    // width of the context.
    Bytes shown() { return qvfiles::packedRows(LCDVideoPlayer_getContext(player)); }
    // Empty both when there is no player and when the player has no error text.
    std::string error() { return player && player->error ? player->error : ""; }

    qvtest::TempDir disk;
    LCDVideoPlayer* player = nullptr;
};

// The frame data of frame f within the file, for corrupting it.
std::pair<size_t, size_t> frameSpan(const Bytes& file, int f)
{
    // The frame count is little-endian at byte 16, and the table of 4-byte entries starts at byte
    // 28. It has one entry more than there are frames, so the last frame also has an end.
    uint16_t n = uint16_t(file[16] | (file[17] << 8));
    auto entry = [&](int i) {
        size_t at = 28 + 4 * size_t(i);
        return uint32_t(file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (uint32_t(file[at + 3]) << 24));
    };
    // Frame data begins after the 28-byte header and n + 1 entries, 28 + 4(n + 1) = 4n + 32; with
    // 5 frames that is byte 52. The low two bits of an entry are not part of the offset, hence the
    // shift by 2.
    size_t base = 4 * size_t(n) + 32;
    return {base + (entry(f) >> 2), base + (entry(f + 1) >> 2)};
}

// Works on its own copy. Flipping bits changes each byte of the chosen frames but keeps their
// lengths, so the header and the frame table stay valid.
Bytes corrupted(Bytes file, std::initializer_list<int> frames)
{
    for (int f : frames) {
        auto [a, b] = frameSpan(file, f);
        for (size_t i = a; i < b; ++i) file[i] ^= 0xA5;
    }
    return file;
}

TEST_F(Video, HeaderAndMagic)
{
    auto images = randomImages(2, 1);
    Bytes file = qvfiles::videoFile(kW, kH, 12.5f, images, {K, D});
    file[12] = 'x';  // bytes 12-15 are not checked
    ASSERT_NE(open(file), nullptr);
    EXPECT_EQ(player->frameCount, 2);
    EXPECT_EQ(player->frameRate, 12.5f);
    EXPECT_EQ(player->width, kW);
    EXPECT_EQ(player->height, kH);
    EXPECT_EQ(player->currentFrame, -1);

    file[11] = 'd';
    EXPECT_EQ(open(file), nullptr);
    EXPECT_EQ(open(Bytes(file.begin(), file.begin() + 30)), nullptr);
    file[11] = 'D';
    // Two frames need three table entries, bytes 28 to 39, so 34 bytes end inside the second one.
    EXPECT_EQ(open(Bytes(file.begin(), file.begin() + 34)), nullptr);  // frame table cut short
}

TEST_F(Video, FramesDecodeInOrderToTheWrittenImages)
{
    auto images = randomImages(9, 2);
    std::vector<FrameType> types = {K, D, D, I, D, K, D, I, I};
    ASSERT_NE(open(qvfiles::videoFile(kW, kH, 30, images, types)), nullptr);
    for (int f = 0; f < 9; ++f) {
        ASSERT_EQ(LCDVideoPlayer_renderFrame(player, f), 1) << f << ": " << error();
        EXPECT_EQ(shown(), images[size_t(f)]) << f;
        EXPECT_EQ(player->currentFrame, f);
    }
    EXPECT_TRUE(LCDVideoPlayer_getContext(player)->flags & kBitmapChanged);
}

// Tries each ordered pair of frames in each layout, staying on the same frame included. The player
// stays open between pairs, so reaching the starting frame is itself a jump from wherever the
// previous pair ended.
TEST_F(Video, EveryJumpShowsTheRightPicture)
{
    const std::vector<std::vector<FrameType>> layouts = {
        {K, D, D, D, K, D, D},
        {K, D, D, I, D, D, I},
        {I, I, I, I, I},
        {K, D, D, D, D, D},
        {I, D, D, D, K, D},
    };
    for (const auto& types : layouts) {
        auto images = randomImages(types.size(), unsigned(types.size()) * 7);
        ASSERT_NE(open(qvfiles::videoFile(kW, kH, 30, images, types)), nullptr);
        int n = int(types.size());
        for (int from = 0; from < n; ++from)
            for (int to = 0; to < n; ++to) {
                SCOPED_TRACE(testing::Message() << "layout of " << n << " from " << from << " to " << to);
                ASSERT_EQ(LCDVideoPlayer_renderFrame(player, from), 1) << error();
                ASSERT_EQ(LCDVideoPlayer_renderFrame(player, to), 1) << error();
                EXPECT_EQ(shown(), images[size_t(to)]);
            }
    }
}

// A difference is an XOR, so applying it again undoes it. That lets the player step backwards
// through deltas as well as forwards, and these cases check which route it takes.
TEST_F(Video, JumpsDecodeOnlyTheFramesTheyNeed)
{
    // Frames that must not be read are corrupted after the first picture
    // is showing; the jump still succeeds.
    auto images = randomImages(5, 3);
    Bytes kdddk = qvfiles::videoFile(kW, kH, 30, images, {K, D, D, D, K});
    ASSERT_NE(open(kdddk), nullptr);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
    swapFile(corrupted(kdddk, {0, 1, 4}));
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 3), 1) << error();  // frames 2 and 3
    EXPECT_EQ(shown(), images[3]);
    // Frame 3 is showing. Stepping back would need the differences of frames 3, 2 and 1, all
    // damaged here, so success means frame 0 was decoded by itself.
    swapFile(corrupted(kdddk, {1, 2, 3, 4}));
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1) << error();  // the key frame alone
    EXPECT_EQ(shown(), images[0]);

    Bytes kddi = qvfiles::videoFile(kW, kH, 30, images, {K, D, D, I, K});
    ASSERT_NE(open(kddi), nullptr);
    // No picture has been decoded yet and frames 0 to 2 are damaged, so frame 3 has to be drawn
    // from its own key part.
    swapFile(corrupted(kddi, {0, 1, 2}));
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 3), 1) << error();
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 2), 1) << error();  // frame 3's difference only
    EXPECT_EQ(shown(), images[2]);
    // The intact file is needed to get back to frame 0, whose data is damaged in the file swapped
    // in before.
    swapFile(kddi);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1);
    // From frame 0 to frame 1 the delta of frame 1 is enough, and it is the one left intact among
    // the first four.
    swapFile(corrupted(kddi, {0, 2, 3}));
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1) << error();
    EXPECT_EQ(shown(), images[1]);

    // Frames 1, 2, 3 deltas with 3 showing: to 1 applies 3's then 2's difference.
    Bytes kddd = qvfiles::videoFile(kW, kH, 30, images, {K, D, D, D, K});
    ASSERT_NE(open(kddd), nullptr);
    for (int f = 0; f <= 3; ++f) ASSERT_EQ(LCDVideoPlayer_renderFrame(player, f), 1);
    // Image 3 XOR difference 3 gives image 2, and XOR difference 2 gives image 1. Going forward
    // from the key frame would need frames 0 and 1, which are damaged.
    swapFile(corrupted(kddd, {0, 1}));
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1) << error();
    EXPECT_EQ(shown(), images[1]);

    // The current frame again: nothing is read at all.
    sd_close(player->file);
    // The handle is already closed, and TearDown still passes this player to deinit, so no stale
    // pointer may stay in it.
    player->file = nullptr;
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
}

TEST_F(Video, Contexts)
{
    auto images = randomImages(3, 4);
    ASSERT_NE(open(qvfiles::videoFile(kW, kH, 30, images, {K, D, D})), nullptr);
    // 38 pixels also fit in 5 bytes a row, so the refusal has to come from the width in pixels and
    // not from the packed row size.
    LCDBitmap* wrong = emptyLCDBitmap(kW + 1, kH, 0);
    EXPECT_EQ(LCDVideoPlayer_setContext(player, wrong), 0);
    EXPECT_EQ(error(), "LCDVideoPlayer_setContext: context size != video size");
    freeLCDBitmap(wrong);

    // A caller's bitmap with wider rows: only the video's bytes of each row
    // are written.
    LCDBitmap* mine = newLCDBitmap(nullptr, nullptr, kW, kH, 8);
    // A marker value that shows later whether bytes beyond the video's 5 per row were touched;
    // byte 6 of each 8-byte row is checked.
    memset(LCDBitmap_rows(mine), 0x3C, 8 * kH);
    ASSERT_EQ(LCDVideoPlayer_setContext(player, mine), 1);
    EXPECT_EQ(LCDVideoPlayer_setContext(player, mine), 1);
    EXPECT_EQ(LCDVideoPlayer_getContext(player), mine);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 2), 1) << error();
    EXPECT_EQ(qvfiles::packedRows(mine), images[2]);
    for (int y = 0; y < kH; ++y) EXPECT_EQ(LCDBitmap_rows(mine)[y * 8 + 6], 0x3C);
    LCDVideoPlayer_deinit(player);  // does not free a caller's context
    qv_free(player);
    // Keeps TearDown from freeing the player again.
    player = nullptr;
    freeLCDBitmap(mine);

    EXPECT_EQ(LCDVideoPlayer_getContext(nullptr), nullptr);
    EXPECT_EQ(qvtest::nullChecks().back().text, "LCDVideoPlayer_getContext: non-NULL value required for argument 'p'");
}

TEST_F(Video, BadFramesFailWithTheirText)
{
    auto images = randomImages(3, 5);
    std::vector<FrameType> types = {K, N, D};
    Bytes file = qvfiles::videoFile(kW, kH, 30, images, types);
    ASSERT_NE(open(file), nullptr);
    // Frames are numbered 0 to 2, so 3 is the first index past the end.
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 3), 0);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, -1), 0);
    EXPECT_EQ(drawFrame(player, 1, 0), 0);
    // Frame 1 has type None and so gives no picture to draw.
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 0);

    // The expected text is compared as a prefix, which leaves out whatever follows the bracket in
    // the inflate() message.
    struct Case {
        const char* name;
        Bytes file;
        std::string text;
    } cases[] = {
        {"corrupt stream", corrupted(file, {0}), "LCDVideoPlayer_nextFrame: inflate() failed ("},
        {"file cut inside the frame", Bytes(file.begin(), file.begin() + long(frameSpan(file, 0).second) - 3),
         "LCDVideoPlayer_nextFrame: read returned 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open(c.file), nullptr);
        EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 0);
        EXPECT_EQ(error().substr(0, c.text.size()), c.text);
    }
}

// One key frame whose table entry gives it extra bytes after its stream.
Bytes keyFrameStream(const Bytes& z, size_t trailing, size_t imageW = kW, size_t imageH = kH)
{
    // Header for one frame at 30 frames per second: the bytes 0, 0, 0xF0, 0x41 are the
    // little-endian float 30. Width and height get one byte each, so both must stay below 256.
    Bytes out = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'V', 'I', 'D', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xF0, 0x41,
                 uint8_t(imageW), 0, uint8_t(imageH), 0};
    uint32_t end = uint32_t(z.size() + trailing);
    // The first entry is offset 0 with type bits 1, a key frame; the second marks the end. A
    // 60-byte stream with 10 trailing bytes ends at 70, stored as 280. The entries are copied as
    // raw memory, which matches the file on a little-endian machine.
    uint32_t entries[2] = {1, end << 2};
    out.insert(out.end(), reinterpret_cast<uint8_t*>(entries), reinterpret_cast<uint8_t*>(entries) + 8);
    out.insert(out.end(), z.begin(), z.end());
    out.insert(out.end(), trailing, 0x77);
    return out;
}

Bytes keyFrameWithTrailing(const Bytes& image, size_t trailing) { return keyFrameStream(qvfiles::deflateBytes(image), trailing); }

TEST_F(Video, StreamEndsAndFrameBounds)
{
    Bytes image = randomImages(1, 6)[0];
    // Trailing bytes inside the last 512-byte chunk are ignored...
    ASSERT_NE(open(keyFrameWithTrailing(image, 10)), nullptr);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1) << error();
    EXPECT_EQ(shown(), image);
    // ...a stream that ends a whole chunk before its length is refused.
    ASSERT_NE(open(keyFrameWithTrailing(image, 600)), nullptr);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 0);
    EXPECT_EQ(error(), "LCDVideoPlayer_nextFrame: unexpected Z_STREAM_END");
    // A stream cut short within its length.
    Bytes z = qvfiles::deflateBytes(image);
    // The table entry is computed from the shortened size, so the file itself is complete and the
    // input runs out before inflate() reaches the stream's end.
    z.resize(z.size() - 8);
    ASSERT_NE(open(keyFrameStream(z, 0)), nullptr);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 0);
    EXPECT_EQ(error(), "LCDVideoPlayer_nextFrame: unexpected end of compressed data");
    // A frame that inflates to more than the picture never writes past it.
    Bytes big(kImage * 40, 0x5A);
    // 2200 equal bytes compress to very little but inflate to 40 times the 55-byte picture.
    ASSERT_NE(open(keyFrameWithTrailing(big, 0)), nullptr);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 0);
    EXPECT_EQ(error(), "LCDVideoPlayer_nextFrame: frame data larger than the video frame");
    // After a failure the picture is not taken for a frame.
    EXPECT_EQ(player->currentFrame, -1);
    // Asking for the frame that is showing succeeds without reading, so a second failure proves
    // that frame 0 was not recorded as shown.
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 0);
}

TEST_F(Video, KeyAndDeltaOffsetPastTheFrameIsRefused)
{
    auto images = randomImages(2, 8);
    Bytes file = qvfiles::videoFile(kW, kH, 30, images, {I, I});
    auto [a, b] = frameSpan(file, 1);
    // A KeyAndDelta frame starts with a 16-bit offset to its difference part. 0xFFFF makes it
    // 65535, far beyond this small frame.
    file[a] = 0xFF;
    file[a + 1] = 0xFF;
    ASSERT_NE(open(file), nullptr);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 0);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(error().rfind("LCDVideoPlayer_nextFrame: IDFrame offset 65535 past the frame", 0), 0u) << error();
    // The last frame's difference reaches exactly to the end of the file.
    ASSERT_NE(open(qvfiles::videoFile(kW, kH, 30, images, {I, I})), nullptr);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1) << error();
    EXPECT_EQ(shown(), images[0]);
}

// The stream player's path: a caller-owned record fed by a read function.
struct Feed {
    Bytes bytes;
    size_t pos = 0;
    // Hands out at most n bytes and moves on, so repeated calls walk through the data; once it is
    // used up, the result is 0.
    static int read(void* self, void* buffer, uint32_t n)
    {
        auto* f = static_cast<Feed*>(self);
        size_t take = std::min<size_t>(n, f->bytes.size() - f->pos);
        memcpy(buffer, f->bytes.data() + f->pos, take);
        f->pos += take;
        return int(take);
    }
};

// Without a file there is no header to read, so the caller sets width and height between init and
// the first frame. Type 1 draws a whole picture and type 2 applies a difference to the one already
// there, so the key frame has to come first.
TEST_F(Video, CallerOwnedPlayerDecodesFromAReadFunction)
{
    LCDVideoPlayer p;
    ASSERT_EQ(LCDVideoPlayer_init(&p), 1);
    EXPECT_EQ(p.currentFrame, -1);
    p.width = kW;
    p.height = kH;
    auto images = randomImages(2, 9);
    Feed key{qvfiles::deflateBytes(images[0])};
    ASSERT_EQ(LCDVideoPlayer_drawFrame(&p, 1, int(key.bytes.size()), Feed::read, &key), 1);
    Bytes diff(kImage);
    // XOR of the two images, so applying it to image 0 yields image 1.
    for (size_t i = 0; i < kImage; ++i) diff[i] = images[0][i] ^ images[1][i];
    Feed delta{qvfiles::deflateBytes(diff)};
    ASSERT_EQ(LCDVideoPlayer_drawFrame(&p, 2, int(delta.bytes.size()), Feed::read, &delta), 1);
    EXPECT_EQ(qvfiles::packedRows(p.context), images[1]);
    EXPECT_EQ(drawFrame(&p, 0, 0), 0);  // no file
    // The record lives on the stack, so it is deinitialised but not passed to qv_free.
    LCDVideoPlayer_deinit(&p);

    EXPECT_EQ(LCDVideoPlayer_drawFrame(nullptr, 1, 0, Feed::read, nullptr), 0);
    EXPECT_EQ(qvtest::nullChecks().back().function, "LCDVideoPlayer_drawFrame");
    EXPECT_EQ(qvtest::nullChecks().back().argument, "player");
}

}  // namespace
