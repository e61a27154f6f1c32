/*
 * Runs the 1-bit GIF encoder against a filesystem table that collects the written bytes in memory,
 * then inspects the result. The fixture installs that table and resets the shared memoryDisk
 * before each test, and encode() clears the buffer so its return value holds one file. With libgif
 * present, the output is decoded again and compared with the bitmap's own pixels and mask, and the
 * framing of the code stream is walked separately. Without libgif, only the failure test is built.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef QV_HAVE_LIBGIF
#include <gif_lib.h>
#endif

#include "bitmap_fixture.h"
#include "base/filesys.h"
#include "gfx/bitmap.h"
#include "gfx/gifwriter.h"
#include "platform_double.h"

using qvtest::Art;
using qvtest::bitmapFromArt;
using Bytes = std::vector<uint8_t>;

namespace {

// A file table over memory: every write appends to one buffer; writes fail
// once the buffer holds failAfter bytes.
struct MemoryDisk {
    Bytes bytes;
    size_t failAfter = SIZE_MAX;
};
MemoryDisk memoryDisk;

// The address serves as a non-null handle. memWrite ignores its handle and appends to the global,
// so opening a file does not empty the buffer.
SDFileHandle* memOpen(const char*, int) { return &memoryDisk; }
int memClose(SDFileHandle*) { return 0; }
int memWrite(SDFileHandle*, const void* buffer, uint32_t n)
{
    // A write that would pass the limit is refused whole: with a limit of 20 and 13 bytes held, 7
    // more are stored but 8 return -1 and store nothing.
    if (memoryDisk.bytes.size() + n > memoryDisk.failAfter) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    memoryDisk.bytes.insert(memoryDisk.bytes.end(), p, p + n);
    return int(n);
}
// The entries are positional, so they must follow the member order of QVFilesystem. Only open,
// close and write are filled in.
const QVFilesystem memoryTable = {
    nullptr, nullptr, nullptr, nullptr, nullptr, memOpen, memClose, nullptr, nullptr,
    memWrite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

class GifWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qv_registerFilesystem(&memoryTable);
        // Restores failAfter as well as the bytes, so a limit set by one test does not reach the
        // next.
        memoryDisk = MemoryDisk();
    }

    // The whole file for a bitmap (its stored rows and mask).
    Bytes encode(const LCDBitmap* b, int* result = nullptr)
    {
        // Clears only the bytes and leaves failAfter alone, which lets a test set a write limit
        // before calling encode().
        memoryDisk.bytes.clear();
        SDFileHandle* f = sd_open("/x.gif", kSDOpenWrite | kSDOpenRaw);
        int r = encodeTo1BitGIF(f, LCDBitmap_rows(b), LCDBitmap_maskRows(b), b->width, b->height, b->rowbytes);
        if (result) *result = r;
        sd_close(f);
        return memoryDisk.bytes;
    }
};

// The length of the LZW code stream: the sub-blocks from offset 44 on.
struct Blocks {
    size_t codeBytes = 0;
    std::vector<int> lengths;
    size_t end = 0;  // offset of the terminator
};
Blocks subBlocks(const Bytes& gif)
{
    Blocks b;
    // The code stream starts right after the 44 leading bytes that the black-screen test spells
    // out.
    size_t at = 44;
    while (at < gif.size() && gif[at] != 0) {
        b.lengths.push_back(gif[at]);
        b.codeBytes += gif[at];
        // Steps over the length byte and its data: a block of 255 at offset 44 puts the next
        // length byte at 300.
        at += 1 + gif[at];
    }
    b.end = at;
    return b;
}

qvtest::BitmapPtr randomBitmap(int w, int h, bool withMask, unsigned seed)
{
    // The output of mt19937 is fixed by the standard, so a seed gives the same image on each
    // platform.
    std::mt19937 rng(seed);
    Art art(size_t(h), std::string(size_t(w), '#'));
    for (auto& row : art)
        for (char& c : row) {
            unsigned r = rng() % 8;
            // With a mask, 0 gives a clear pixel, the four odd values '.', and 2, 4 and 6 '#'.
            // Without one, 0 also gives '#', an even split.
            c = withMask && r == 0 ? ' ' : (r & 1) ? '.' : '#';
        }
    return bitmapFromArt(art, withMask);
}

#ifdef QV_HAVE_LIBGIF
struct Decoded {
    int width = 0, height = 0;
    std::vector<int> pixels;  // colour indexes
    int transparent = -1;
    int colours = 0;
    int error = 0;
};

struct Cursor {
    const Bytes* bytes;
    size_t pos;
};

int readGif(GifFileType* gif, GifByteType* out, int n)
{
    auto* c = static_cast<Cursor*>(gif->UserData);
    // Limits the read to what is left, so a truncated file ends in a short count, not a read past
    // the buffer.
    size_t take = std::min<size_t>(size_t(n), c->bytes->size() - c->pos);
    memcpy(out, c->bytes->data() + c->pos, take);
    c->pos += take;
    return int(take);
}

Decoded decode(const Bytes& bytes)
{
    Decoded d;
    Cursor cursor = {&bytes, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&cursor, readGif, &err);
    if (gif == nullptr) {
        d.error = err;
        return d;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        d.error = gif->Error;
    } else if (gif->ImageCount == 1) {
        // A file without exactly one image skips this branch and keeps error 0 with width and
        // height 0, so callers must check the size too.
        const SavedImage& im = gif->SavedImages[0];
        d.width = im.ImageDesc.Width;
        d.height = im.ImageDesc.Height;
        // Copied out because DGifCloseFile frees the raster along with gif.
        d.pixels.assign(im.RasterBits, im.RasterBits + size_t(d.width) * d.height);
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) d.transparent = gcb.TransparentColor;
        d.colours = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
    }
    DGifCloseFile(gif, &err);
    return d;
}

// The colour index each pixel must decode to.
std::vector<int> expectedIndexes(const LCDBitmap* b)
{
    std::vector<int> out;
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x)
            out.push_back(LCDBitmap_maskRows(b) && !qvtest::storedMask(b, x, y) ? 2 : qvtest::storedPixel(b, x, y));
    return out;
}

TEST_F(GifWriter, FullScreenOfBlackDecodesToIndexZero)
{
    auto black = qvtest::filledBitmap(400, 240, '#');
    int result = 0;
    Bytes gif = encode(black.get(), &result);
    EXPECT_EQ(result, 1);
    const uint8_t head[44] = {'G', 'I', 'F', '8', '7', 'a', 0x90, 1, 240, 0, 0x91, 0, 0,
                              0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255,
                              0x21, 0xF9, 4, 5, 0, 0, 2, 0,
                              0x2C, 0, 0, 0, 0, 0x90, 1, 240, 0, 0, 2};
    // 44 leading bytes plus terminator and trailer make 46. Stopping here keeps the iterators and
    // the size() - 2 index below in range.
    ASSERT_GE(gif.size(), 46u);
    EXPECT_EQ(Bytes(gif.begin(), gif.begin() + 44), Bytes(head, head + 44));
    EXPECT_EQ(gif[gif.size() - 2], 0x00);
    EXPECT_EQ(gif.back(), 0x3B);
    Decoded d = decode(gif);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.width, 400);
    EXPECT_EQ(d.height, 240);
    EXPECT_EQ(d.colours, 4);
    EXPECT_EQ(d.pixels, std::vector<int>(400 * 240, 0));
}

TEST_F(GifWriter, ImagesDecodeToTheSamePixels)
{
    struct Case {
        const char* name;
        qvtest::BitmapPtr bitmap;
    } cases[] = {
        {"small masked", bitmapFromArt({"#. #.", " .#. ", "## ..", ".# # "})},
        {"one pixel", bitmapFromArt({"."})},
        {"odd width", bitmapFromArt({"#.#.#.#.#.#.#", ".#.#.#.#.#.#."})},
        // Alternating pixels fill the dictionary many times over: clear codes
        // and the return to 3-bit codes.
        {"alternating 400 x 240", qvtest::filledBitmap(400, 240, '.')},
        {"random masked 400 x 240", randomBitmap(400, 240, true, 7)},
        {"random 333 x 97", randomBitmap(333, 97, false, 11)},
    };
    // The index ties this to the fourth table entry, so reordering the cases would overwrite a
    // different bitmap.
    auto& alt = cases[3].bitmap;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 50; ++x) LCDBitmap_rows(alt.get())[y * alt->rowbytes + x] = (y & 1) ? 0xAA : 0x55;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        Bytes gif = encode(c.bitmap.get(), &result);
        EXPECT_EQ(result, 1);
        Decoded d = decode(gif);
        ASSERT_EQ(d.error, 0);
        EXPECT_EQ(d.width, c.bitmap->width);
        EXPECT_EQ(d.height, c.bitmap->height);
        EXPECT_EQ(d.transparent, 2);
        EXPECT_TRUE(d.pixels == expectedIndexes(c.bitmap.get()));
        Blocks b = subBlocks(gif);
        // The block walk must end on the terminator, with just the trailer byte behind it.
        EXPECT_EQ(b.end, gif.size() - 2);
        // Only the last sub-block may be short. Writing i + 1 < size() avoids the unsigned wrap
        // that size() - 1 would give for an empty list.
        for (size_t i = 0; i + 1 < b.lengths.size(); ++i) EXPECT_EQ(b.lengths[i], 255);
    }
}

TEST_F(GifWriter, CodeStreamOfExactlyOneFullBlockStaysReadable)
{
    // Find an image whose code stream is exactly 255 bytes long.
    qvtest::BitmapPtr found;
    Bytes gif;
    for (int h = 1; h <= 64 && !found; ++h)
        for (int w = 8; w <= 160 && !found; ++w) {
            auto b = randomBitmap(w, h, false, 3);
            Bytes g = encode(b.get());
            // The total alone could also come from several short blocks, so the lengths are
            // checked separately below.
            if (subBlocks(g).codeBytes == 255) {
                found = std::move(b);
                gif = g;
            }
        }
    ASSERT_TRUE(found);
    Blocks b = subBlocks(gif);
    ASSERT_EQ(b.lengths, std::vector<int>{255});
    // One full sub-block, then the terminator and the trailer: no empty
    // sub-block in between.
    EXPECT_EQ(gif.size(), 44u + 256 + 2);
    Decoded d = decode(gif);
    ASSERT_EQ(d.error, 0);
    EXPECT_TRUE(d.pixels == expectedIndexes(found.get()));
}
#endif

TEST_F(GifWriter, FailuresAreReportedAsFailures)
{
    auto b = bitmapFromArt({"#.", ".#"});
    // 20 bytes is less than the 44 leading bytes, so the encoder hits the limit on even this tiny
    // image.
    memoryDisk.failAfter = 20;
    int result = 1;
    encode(b.get(), &result);
    EXPECT_EQ(result, 0);
    // Lifts the limit so the failures below come from the arguments.
    memoryDisk.failAfter = SIZE_MAX;

    SDFileHandle* f = sd_open("/x.gif", kSDOpenWrite | kSDOpenRaw);
    uint8_t row = 0;
    EXPECT_EQ(encodeTo1BitGIF(f, &row, nullptr, 0, 1, 1), 0);
    // Nine pixels need two bytes per row, and one is given.
    EXPECT_EQ(encodeTo1BitGIF(f, &row, nullptr, 9, 1, 1), 0);  // rowbytes too small
    EXPECT_EQ(encodeTo1BitGIF(f, nullptr, nullptr, 1, 1, 1), 0);
    EXPECT_EQ(encodeTo1BitGIF(nullptr, &row, nullptr, 1, 1, 1), 0);
    sd_close(f);
    // Only the two null arguments leave a report, in call order. The bad sizes return 0 without
    // one.
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "rows");
    EXPECT_EQ(qvtest::nullChecks()[1].argument, "file");
}

}  // namespace
