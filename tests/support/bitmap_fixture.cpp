/*
 * Turns ASCII art into bitmap records and back, and moves images to and from PNG files for test
 * comparisons. Art becomes a record one bit at a time, with a data plane and, where wanted, a mask
 * plane. For output, fullAreaColor merges padding, mask and the inverted flag into one colour
 * code, which the art, RGBA and one-bit conversions share. The PNG writers assemble chunks in
 * memory before opening the file, and the reader checks the chunks, inflates the data and undoes
 * the row filters. BitmapMatches compares in art form and writes a PNG dump only on a mismatch.
 */
#include "bitmap_fixture.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/mem.h"

namespace qvtest {

// Must stay the counterpart of qv_calloc in makeRecord, which allocates the record and its rows as
// one block.
void FixtureBitmapDeleter::operator()(LCDBitmap* b) const { qv_free(b); }

static size_t fixtureAllocSize(int rowbytes, int height, bool mask)
{
    // Indexed by rowbytes % 4, this adds what would round one row up to a multiple of four, not
    // the whole size. For rowbytes 5, height 10 and no mask: 16 + 50 + 3 = 69 bytes. Small bitmaps
    // are raised to 32.
    static const int slack[4] = {0, 3, 2, 1};
    size_t data = static_cast<size_t>(rowbytes) * height * (mask ? 2 : 1);
    size_t total = 16 + data + slack[rowbytes % 4];
    return total < 32 ? 32 : total;
}

static BitmapPtr makeRecord(int width, int height, bool mask)
{
    // Rows take whole bytes, so width 9 needs 2. Width and height must fit in 16 bits because the
    // record stores them as uint16_t.
    int rowbytes = (width + 7) / 8;
    auto* b = static_cast<LCDBitmap*>(qv_calloc(1, fixtureAllocSize(rowbytes, height, mask)));
    b->width = static_cast<uint16_t>(width);
    b->height = static_cast<uint16_t>(height);
    b->rowbytes = static_cast<uint16_t>(rowbytes);
    b->flags = mask ? (kBitmapHasMask | kBitmapMaskRoom | kBitmapMayMask) : kBitmapMayMask;
    return BitmapPtr(b);
}

static void setBit(uint8_t* rows, int rowbytes, int x, int y, int value)
{
    uint8_t& byte = rows[static_cast<size_t>(y) * rowbytes + x / 8];
    // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with bit 0x20. storedPixel and
    // storedMask must use the same order.
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    byte = value ? (byte | bit) : (byte & ~bit);
}

BitmapPtr bitmapFromArt(const Art& art, bool withMask)
{
    int height = static_cast<int>(art.size());
    // The first row sets the width; empty art gives a 0 x 0 bitmap.
    int width = height ? static_cast<int>(art[0].size()) : 0;
    bool mask = withMask;
    for (const auto& row : art) {
        // ADD_FAILURE marks the test as failed but does not stop it, so the loops below must still
        // cope with uneven rows: short ones end early and extra characters are dropped.
        if (static_cast<int>(row.size()) != width) ADD_FAILURE() << "art rows differ in length";
        if (row.find(' ') != std::string::npos) mask = true;
    }
    BitmapPtr b = makeRecord(width, height, mask);
    uint8_t* rows = LCDBitmap_rows(b.get());
    uint8_t* maskRows = LCDBitmap_maskRows(b.get());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width && x < static_cast<int>(art[y].size()); ++x) {
            char c = art[y][x];
            // Only '.' sets the data bit. A ' ' therefore stores a 0 like '#', and just the mask
            // bit tells them apart; any other character counts as opaque black.
            setBit(rows, b->rowbytes, x, y, c == '.');
            if (maskRows) setBit(maskRows, b->rowbytes, x, y, c != ' ');
        }
    }
    return b;
}

BitmapPtr filledBitmap(int width, int height, char fill, bool withMask)
{
    Art art(static_cast<size_t>(height), std::string(static_cast<size_t>(width), fill));
    return bitmapFromArt(art, withMask);
}

int storedPixel(const LCDBitmap* b, int x, int y)
{
    const uint8_t* rows = LCDBitmap_rows(b);
    // The shift mirrors setBit: x = 10 reads byte 1 shifted right by 5, which is bit 0x20.
    return (rows[static_cast<size_t>(y) * b->rowbytes + x / 8] >> (7 - x % 8)) & 1;
}

int storedMask(const LCDBitmap* b, int x, int y)
{
    const uint8_t* m = LCDBitmap_maskRows(b);
    // Without a mask plane every pixel is opaque, so callers need no special case.
    if (m == nullptr) return 1;
    return (m[static_cast<size_t>(y) * b->rowbytes + x / 8] >> (7 - x % 8)) & 1;
}

// 0 black, 1 white, 2 clear over the full area.
static int fullAreaColor(const LCDBitmap* b, int x, int y)
{
    // Full-area coordinates include the padding, so subtract it to reach the stored pixel. With
    // leftpad 2, x = 1 gives sx = -1, which is clear. This test has to come before the stored
    // reads, which do no bounds check.
    int sx = x - b->leftpad, sy = y - b->toppad;
    if (sx < 0 || sy < 0 || sx >= b->width || sy >= b->height) return 2;
    if (!storedMask(b, sx, sy)) return 2;
    int p = storedPixel(b, sx, sy);
    // Inversion swaps black and white only; clear pixels have already returned.
    if (b->flags & kBitmapInverted) p ^= 1;
    return p;
}

Art bitmapToArt(const LCDBitmap* b)
{
    Art art;
    // Null gives the same empty art as a bitmap of full height 0, so BitmapMatches cannot tell the
    // two apart.
    if (b == nullptr) return art;
    int fw = LCDBitmap_fullWidth(b), fh = LCDBitmap_fullHeight(b);
    for (int y = 0; y < fh; ++y) {
        std::string row;
        for (int x = 0; x < fw; ++x) {
            // The order must follow the codes of fullAreaColor: 0 black, 1 white, 2 clear.
            static const char chars[3] = {'#', '.', ' '};
            row += chars[fullAreaColor(b, x, y)];
        }
        art.push_back(row);
    }
    return art;
}

static void putBE32(std::vector<uint8_t>& out, uint32_t v)
{
    // Highest byte first: 0x01020304 is appended as 01 02 03 04.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (i * 8)));
}

static void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    putBE32(out, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so remember where the type
    // begins.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    putBE32(out, static_cast<uint32_t>(crc));
}

bool writeBitmapPng(const LCDBitmap* b, const std::string& path)
{
    if (b == nullptr) return false;
    uint32_t w = static_cast<uint32_t>(LCDBitmap_fullWidth(b)), h = static_cast<uint32_t>(LCDBitmap_fullHeight(b));
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        for (uint32_t x = 0; x < w; ++x) {
            int c = fullAreaColor(b, static_cast<int>(x), static_cast<int>(y));
            // Clear pixels are written as black with alpha 0; the alpha byte alone separates them
            // from real black.
            uint8_t v = c == 1 ? 255 : 0;
            raw.insert(raw.end(), {v, v, v, static_cast<uint8_t>(c == 2 ? 0 : 255)});
        }
    }
    // compressBound gives the worst case. compress then overwrites packedSize with the length
    // really used, and the resize below cuts off the unused tail.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return false;
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, since buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

OneBitImage oneBitImageOf(const LCDBitmap* b)
{
    OneBitImage image;
    if (b == nullptr) return image;
    image.width = LCDBitmap_fullWidth(b);
    image.height = LCDBitmap_fullHeight(b);
    image.pixels.reserve(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.pixels.push_back(fullAreaColor(b, x, y) == 0 ? 0 : 1);
    return image;
}

bool writeOneBitPng(const OneBitImage& image, const std::string& path)
{
    // The pixel count must match the size because at() indexes without a check.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height)
        return false;
    // Width 10 gives 2 bytes per row, plus the filter byte in front. The 6 unused low bits of the
    // last byte stay 0.
    const size_t rowbytes = (static_cast<size_t>(image.width) + 7) / 8;
    std::vector<uint8_t> raw;
    raw.reserve((rowbytes + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no filter
        size_t start = raw.size();
        raw.resize(start + rowbytes, 0);
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y)) raw[start + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    putBE32(ihdr, static_cast<uint32_t>(image.width));
    putBE32(ihdr, static_cast<uint32_t>(image.height));
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1-bit greyscale
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

static uint32_t getBE32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before the shift; a plain int would overflow for a top byte
    // of 0x80 or more.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

static int paeth(int a, int b, int c)
{
    int p = a + b - c;
    // Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20,
    // c = 15 the estimate is 15, the distances are 5, 5 and 0, and c wins.
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

bool readOneBitPng(const std::string& path, OneBitImage* image, std::string* error)
{
    // Lets each check report and return false in one statement; error may be null.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        return false;
    };
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return fail("cannot be opened");
    std::vector<uint8_t> file;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return fail("not a PNG file");
    uint32_t width = 0, height = 0;
    bool haveHeader = false, ended = false;
    std::vector<uint8_t> packed;
    for (size_t at = 8; !ended;) {
        // Length, type and checksum take 12 bytes even in an empty chunk. A file without an end
        // chunk also stops here, when no bytes are left.
        if (file.size() - at < 12) return fail("truncated chunk");
        uint32_t length = getBE32(&file[at]);
        // Written as a subtraction so that a huge length cannot wrap. It also keeps at within the
        // file, which the unsigned subtraction above relies on.
        if (length > file.size() - at - 12) return fail("truncated chunk");
        const uint8_t* type = &file[at + 4];
        const uint8_t* data = &file[at + 8];
        uLong crc = crc32(0, type, static_cast<uInt>(length + 4));
        if (getBE32(data + length) != static_cast<uint32_t>(crc)) return fail("chunk checksum wrong");
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13) return fail("bad header chunk");
            width = getBE32(data);
            height = getBE32(data + 4);
            // Checked before the sizes are used for allocation. At the limit the unpacked rows
            // take (512 + 1) * 4096 = 2101248 bytes.
            if (width == 0 || height == 0 || width > 4096 || height > 4096) return fail("bad image size");
            if (data[8] != 1 || data[9] != 0) return fail("not a one-bit greyscale image");
            if (data[10] != 0 || data[11] != 0 || data[12] != 0) return fail("interlaced or unknown method");
            haveHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The compressed stream may be split over several chunks, so the pieces are joined and
            // unpacked once after the loop.
            packed.insert(packed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else if ((type[0] & 0x20) == 0) {
            // Bit 0x20 is the lower-case bit of the first letter. An unhandled "PLTE" has it clear
            // and is refused, while "tEXt" has it set and is skipped.
            return fail("unknown critical chunk");
        }
        at += 12 + size_t(length);
    }
    if (!haveHeader) return fail("no header chunk");

    const size_t rowbytes = (size_t(width) + 7) / 8;
    std::vector<uint8_t> raw((rowbytes + 1) * height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // Too much data makes uncompress fail, but too little can still return Z_OK, so the resulting
    // size is compared as well.
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size())
        return fail("image data damaged or of the wrong size");

    // Undo the row filters; for one-bit pixels the byte to the left is the
    // neighbour the filters use.
    std::vector<uint8_t> previous(rowbytes, 0), row(rowbytes);
    // From here on the caller's image is changed, and an unknown filter in a later row returns
    // false with it partly filled.
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->pixels.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = &raw[y * (rowbytes + 1)];
        uint8_t filter = in[0];
        if (filter > 4) return fail("unknown row filter");
        for (size_t i = 0; i < rowbytes; ++i) {
            // The neighbours are bytes already decoded, not the filtered input. Those outside the
            // image count as 0.
            int left = i > 0 ? row[i - 1] : 0, up = previous[i], upLeft = i > 0 ? previous[i - 1] : 0;
            int predictor = filter == 1 ? left : filter == 2 ? up : filter == 3 ? (left + up) / 2
                          : filter == 4 ? paeth(left, up, upLeft) : 0;
            // The sum wraps at 256, as the filters require: 0xF0 plus a predictor of 0x20 gives
            // 0x10.
            row[i] = static_cast<uint8_t>(in[1 + i] + predictor);
        }
        for (uint32_t x = 0; x < width; ++x) image->pixels[size_t(y) * width + x] = (row[x / 8] >> (7 - x % 8)) & 1;
        previous = row;
    }
    return true;
}

static std::string joinArt(const Art& art)
{
    std::ostringstream s;
    // The bars make clear pixels at the row ends visible in the message.
    for (const auto& row : art) s << "  |" << row << "|\n";
    return s.str();
}

::testing::AssertionResult BitmapMatches(const LCDBitmap* bitmap, const Art& expected)
{
    Art actual = bitmapToArt(bitmap);
    if (actual == expected) return ::testing::AssertionSuccess();
    std::string name = "bitmap";
    // Null when no test is running; the plain name is used then. A second mismatch in the same
    // test overwrites the first dump.
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterised tests contain '/', which would otherwise be read as a directory.
    for (char& c : name)
        if (c == '/' || c == ' ') c = '_';
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv-bitmap-failures";
    std::error_code ec;
    // The error code overload does not throw. If the directory is missing the dump fails, and the
    // message just leaves out its path.
    std::filesystem::create_directories(dir, ec);
    std::string png = (dir / (name + ".png")).string();
    bool dumped = writeBitmapPng(bitmap, png);
    return ::testing::AssertionFailure() << "bitmap differs\nexpected:\n"
                                         << joinArt(expected) << "actual:\n"
                                         << joinArt(actual) << (dumped ? "actual dumped to " + png : "");
}

}  // namespace qvtest
