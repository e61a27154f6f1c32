// The preview and thumbnail programs run as a file browser runs them, on
// device files written by our own writers and bundles built by qvxbuild;
// every answer is read back from the PNG, pixel by pixel.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "preview_fixture.h"
#include "qvfiles/qvfiles.h"
#include "qvfont/qvfont.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qvpreviewtest;
using qvtest::Art;

// GoogleTest builds a new fixture object for each test, and with it a new folder member, so a
// check that "out.png" does not exist speaks about that test's own runs.
class PreviewPrograms : public ::testing::Test {
protected:
    qvtest::TempDir dir;
    std::string at(const std::string& name) { return dir / name; }
    bool exists(const std::string& name) { return fs::exists(at(name)); }
    Png png(const std::string& name)
    {
        Png p;
        // A failed read does not stop the test and can leave the returned picture empty, so
        // callers that go on to read pixels should first assert its size.
        EXPECT_TRUE(readPng(at(name), &p)) << name;
        return p;
    }
};

// --- Images, tables and fonts on grey -------------------------------------

TEST_F(PreviewPrograms, ImageWithMaskAndPaddingShowsPaddingTransparentOnGrey)
{
    // Three rows of four pixels, with 8 columns of padding on the left and 2 rows above, make a 12
    // x 5 picture. Transparent art pixels and padding must look alike: both let the grey
    // background through.
    auto b = paddedBitmap({"#.# ", " ..#", "#  #"}, 8, 2, 0, 0);
    writeBytes(at("pic.qvi"), qvfiles::imageFile(b.get(), false));
    ProgramRun r = preview(at("pic.qvi"), at("out.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(artOf(png("out.png")), (Art{"gggggggggggg", "gggggggggggg", "gggggggg#.#g", "ggggggggg..#",
                                           "gggggggg#gg#"}));
}

TEST_F(PreviewPrograms, ImageWithoutMaskOrPaddingIsOpaque)
{
    // Nine columns take the rows past one byte, so the ninth pixel comes from the second byte of
    // its row.
    auto b = qvtest::bitmapFromArt({"#..#.##.#", ".##.#..#."});
    writeBytes(at("pic.qvi"), qvfiles::imageFile(b.get(), true));
    ASSERT_EQ(preview(at("pic.qvi"), at("out.png")).status, 0);
    EXPECT_EQ(artOf(png("out.png")), (Art{"#..#.##.#", ".##.#..#."}));
}

TEST_F(PreviewPrograms, ImageFileFlaggedNotOwnedIsStillFreed)
{
    // The flag means something only in memory; the programs run under the
    // leak checker in the sanitizer build, which fails the exit status.
    auto b = qvtest::bitmapFromArt({"#."});
    std::vector<uint8_t> file = qvfiles::imageFile(b.get(), false);
    // The body starts at byte 16 and its flags lie 14 bytes further in. The bit is OR-ed in so
    // that the flags the writer set stay as they are.
    file[16 + 14] |= kBitmapNotOwned;
    writeBytes(at("pic.qvi"), file);
    for (bool thumb : {false, true}) {
        ProgramRun r = thumb ? thumbnail(32, at("pic.qvi"), at("out.png")) : preview(at("pic.qvi"), at("out.png"));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(PreviewPrograms, ImageWithLeftPaddingOffTheByteIsRefusedByTheLoader)
{
    // The runtime's loader accepts only left paddings of whole bytes.
    auto b = paddedBitmap({"#.#"}, 3, 0, 0, 0);
    writeBytes(at("pic.qvi"), qvfiles::imageFile(b.get(), false));
    // A padding of 3 is no multiple of 8, unlike the 8 used in the padding test above. The refusal
    // must name its reason and leave no output file behind.
    ProgramRun r = preview(at("pic.qvi"), at("out.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("invalid data"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("out.png"));
}

// Cell i of a table is white with pixel i black (row by row in 4 x 4).
qvtest::BitmapPtr numberedCell(int i)
{
    // i must be between 0 and 15. Cell 6, for example, has its black pixel in row 1, column 2.
    Art art(4, "....");
    art[size_t(i / 4)][size_t(i % 4)] = '#';
    return qvtest::bitmapFromArt(art);
}

// Ten cells at four a row fill two rows, and cells 8 and 9 would start a third. That incomplete
// row is left out, so the sheet is 4 * 4 = 16 wide and 2 * 4 = 8 high.
TEST_F(PreviewPrograms, TableSheetShowsWholeRowsOnly)
{
    std::vector<qvtest::BitmapPtr> cells;
    // These pointers only borrow the bitmaps that cells owns, so cells has to stay alive until the
    // table file has been built.
    std::vector<const LCDBitmap*> raw;
    for (int i = 0; i < 10; ++i) {
        cells.push_back(numberedCell(i));
        raw.push_back(cells.back().get());
    }
    writeBytes(at("walk.qvt"), qvfiles::imageTableFile(raw, 4, false));
    ASSERT_EQ(preview(at("walk.qvt"), at("out.png")).status, 0);
    Png p = png("out.png");
    ASSERT_EQ(p.width, 16);
    ASSERT_EQ(p.height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // cell is the table cell under the pixel and k the pixel's number inside that cell. At
            // (10, 5) both are 6, so it is black; at (9, 5) cell is 6 but k is 5, so it is white.
            int cell = (y / 4) * 4 + x / 4, k = (y % 4) * 4 + x % 4;
            EXPECT_EQ(p.at(x, y), k == cell ? kBlack : kWhite) << x << "," << y;
        }
}

// A font of the 95 printable ASCII characters; glyph c is 8 x 8 white with
// the bits of c - 32 black in its top row and one black pixel in its bottom
// row, so each cell says which glyph it holds.
qvfont::Font asciiFont()
{
    qvfont::Font font;
    font.height = 8;
    for (uint32_t c = 32; c < 127; ++c) {
        qvfont::Glyph g;
        g.codepoint = c;
        g.advance = 8;
        g.image.width = 8;
        g.image.height = 8;
        g.image.rows.assign(8, 0xFF);
        // Set bits are white, so the code is inverted to make its bits black. 'A' is 65, 65 - 32 =
        // 33 = 0x21, and the row byte becomes 0xDE.
        g.image.rows[0] = uint8_t(~(c - 32));
        // Only the leftmost bit is clear. This marks the cell as drawn even for the space, whose
        // top row has no black pixel at all.
        g.image.rows[7] = 0x7F;
        font.glyphs.push_back(g);
    }
    return font;
}

void expectAsciiSheet(const Png& p, int cellWidth)
{
    ASSERT_EQ(p.width, 16 * cellWidth);
    // 95 glyphs at sixteen a row fill five rows and leave 15 for the sixth, so one cell, number
    // 95, stays empty.
    ASSERT_EQ(p.height, 6 * 8);
    for (int k = 0; k < 96; ++k) {
        int x0 = (k % 16) * cellWidth, y0 = (k / 16) * 8;
        if (k == 95) {
            EXPECT_EQ(p.at(x0, y0), kGrey) << "the cell after the last glyph is empty";
            continue;
        }
        uint8_t top = 0;
        // Reads the eight pixels back with the leftmost as the highest bit and black as 1, which
        // undoes the inversion in asciiFont. The result is the glyph's code minus 32, and in code
        // point order that equals k.
        for (int b = 0; b < 8; ++b) top = uint8_t(top << 1 | (p.at(x0 + b, y0) == kBlack ? 1 : 0));
        EXPECT_EQ(top, k) << "cell " << k;
        EXPECT_EQ(p.at(x0, y0 + 7), kBlack);
        EXPECT_EQ(p.at(x0 + 1, y0 + 7), kWhite);
        // This runs only when the cell is wider than the 8-pixel glyph. The extra columns must
        // stay background, which shows that the glyph is neither stretched nor moved to the
        // middle.
        for (int x = 8; x < cellWidth; ++x) EXPECT_EQ(p.at(x0 + x, y0 + 3), kGrey);
    }
}

TEST_F(PreviewPrograms, FontSheetShowsGlyphsInCodePointOrderSixteenARow)
{
    std::vector<uint8_t> file;
    ASSERT_TRUE(qvfont::writeFile(asciiFont(), true, file));
    writeBytes(at("ascii.qft"), file);
    ASSERT_EQ(preview(at("ascii.qft"), at("out.png")).status, 0);
    // Our writer leaves the cell width unrecorded: the widest glyph's counts.
    expectAsciiSheet(png("out.png"), 8);
}

TEST_F(PreviewPrograms, FontSheetCellsTakeTheRecordedCellWidth)
{
    std::vector<uint8_t> file;
    ASSERT_TRUE(qvfont::writeFile(asciiFont(), false, file));
    // Patching works because the body is stored as plain bytes here. The cell becomes two pixels
    // wider than the widest glyph, so the sheet must grow from 128 to 160 pixels.
    file[16] = 10;  // the body's first byte: glyph cell width
    writeBytes(at("ascii.qft"), file);
    ASSERT_EQ(preview(at("ascii.qft"), at("out.png")).status, 0);
    expectAsciiSheet(png("out.png"), 10);
}

// --- Which files get an answer --------------------------------------------

struct KindCase {
    // Also used as the suffix of the generated test's name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    const char* file;          // the name the file is saved under
    // "bundle" is accepted as well and builds a game folder. Any value without a branch of its own
    // is written as plain text.
    const char* content;       // "image", "font", "table", "text"
    bool thumbnail;            // ask the thumbnailer instead of the preview
    int status;
    // Kept apart from status because a file of another kind is no error: the program exits with 0
    // and simply writes nothing.
    bool output;
};

class PreviewKinds : public PreviewPrograms, public ::testing::WithParamInterface<KindCase> {};

TEST_P(PreviewKinds, AnswerByNameAndContent)
{
    const KindCase& c = GetParam();
    auto b = qvtest::bitmapFromArt({"#."});
    std::string content = c.content;
    if (content == "image") {
        writeBytes(at(c.file), qvfiles::imageFile(b.get(), false));
    } else if (content == "table") {
        writeBytes(at(c.file), qvfiles::imageTableFile({b.get(), b.get()}, 2, false));
    } else if (content == "font") {
        std::vector<uint8_t> file;
        ASSERT_TRUE(qvfont::writeFile(asciiFont(), false, file));
        writeBytes(at(c.file), file);
    } else if (content == "bundle") {
        buildBundle(at(c.file), "name=Game\n");
    } else {
        writeText(at(c.file), "some text\n");
    }
    ProgramRun r = c.thumbnail ? thumbnail(128, at(c.file), at("out.png")) : preview(at(c.file), at("out.png"));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(exists("out.png"), c.output);
    // Status 1 has to come with an explanation on the error stream, whatever its wording.
    if (c.status == 1) {
        EXPECT_FALSE(r.err.empty());
    }
    if (c.output) {
        Png p;
        EXPECT_TRUE(readPng(at("out.png"), &p)) << "not a PNG";
    }
}

// The suffix, in either case, decides how a file is read, and the content must then agree with it:
// a valid font named .qvi fails. A suffix of another kind ends quietly with status 0. A bundle
// gets a preview picture, but the thumbnailer writes none and still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PreviewKinds,
    ::testing::Values(KindCase{"UpperCaseSuffix", "X.QVI", "image", false, 0, true},
                      KindCase{"FontNamedAsImage", "font.qvi", "font", false, 1, false},
                      KindCase{"TableNamedAsFont", "table.qft", "table", true, 1, false},
                      KindCase{"OtherKind", "notes.txt", "text", false, 0, false},
                      KindCase{"OtherKindThumbnail", "notes.txt", "text", true, 0, false},
                      KindCase{"TextNamedAsImage", "bad.qvi", "text", true, 1, false},
                      KindCase{"TableThumbnail", "t.qvt", "table", true, 0, true},
                      KindCase{"FontThumbnail", "f.qft", "font", true, 0, true},
                      KindCase{"BundlePreview", "Game.qvx", "bundle", false, 0, true},
                      KindCase{"BundleThumbnail", "Game.qvx", "bundle", true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewPrograms, AFileReachedThroughALinkedFolderIsShown)
{
    auto b = qvtest::bitmapFromArt({"#.", ".#"});
    fs::create_directory(at("real"));
    writeBytes(at("real/pic.qvi"), qvfiles::imageFile(b.get(), true));
    // The link is a folder on the way to the file, not the file itself, so this covers paths that
    // have to be followed through a link before the image is reached.
    fs::create_directory_symlink(at("real"), at("linked"));
    ProgramRun r = preview(at("linked/pic.qvi"), at("out.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(artOf(png("out.png")), (Art{"#.", ".#"}));
}

TEST_F(PreviewPrograms, MissingFileFails)
{
    ProgramRun r = preview(at("nothing.qvi"), at("out.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("out.png"));
}

// Files whose sizes give no picture, and files cut short or bent: each is a
// clear failure, never a crash.
TEST_F(PreviewPrograms, UnusableAndDamagedFilesFail)
{
    auto small = qvtest::bitmapFromArt({"#."});
    auto wide = qvtest::filledBitmap(8193, 1, '#');
    auto empty = qvtest::filledBitmap(0, 0, '#');
    qvfont::Font noGlyphs;
    noGlyphs.height = 8;
    std::vector<uint8_t> noGlyphsFile;
    ASSERT_TRUE(qvfont::writeFile(noGlyphs, false, noGlyphsFile));
    // Zero cells a row leaves no sheet width to lay the cells out in, although the two cells
    // themselves are sound.
    std::vector<uint8_t> zeroPerRow = qvfiles::imageTableFile({small.get(), small.get()}, 0, false);
    std::vector<uint8_t> truncated = qvfiles::imageFile(wide.get(), true);
    truncated.resize(truncated.size() / 2);
    std::vector<uint8_t> bent = qvfiles::imageFile(small.get(), false);
    // A row of 255 pixels needs 32 bytes, so trusting this width would read far past the single
    // row that the file holds.
    bent[16] = 0xFF;  // width 255 with one byte a row
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"wide.qvi", qvfiles::imageFile(wide.get(), false)},
        {"empty.qvi", qvfiles::imageFile(empty.get(), false)},
        {"noglyphs.qft", noGlyphsFile},
        {"zeroperrow.qvt", zeroPerRow},
        {"truncated.qvi", truncated},
        {"bent.qvi", bent},
        {"header-only.qvt", qvfiles::fileHeader(" IMT", 0)},
    };
    for (const auto& [name, bytes] : files) {
        writeBytes(at(name), bytes);
        // Both programs and all the files share one output name, so a picture written by mistake
        // in one round is caught at once by the check in that round.
        for (bool thumb : {false, true}) {
            ProgramRun r = thumb ? thumbnail(64, at(name), at("out.png")) : preview(at(name), at("out.png"));
            EXPECT_EQ(r.status, 1) << name << (thumb ? " thumbnail" : " preview") << ": " << r.err;
            EXPECT_FALSE(r.err.empty()) << name;
            EXPECT_FALSE(exists("out.png")) << name;
        }
    }
}

// A small compressed table whose body inflates to far more than the
// programs' memory budget: refused at the allocation, without the program
// growing to what the file claims (a sanitizer build has no process limit).
TEST_F(PreviewPrograms, ACompressedFileThatInflatesPastTheBudgetIsRefused)
{
    // A row of 4000 pixels takes 500 bytes, so one cell holds 2,000,000 bytes of pixels and 400 of
    // them come to 800,000,000. The peak allowed below is 700 * 1024 kilobytes, about 734,000,000
    // bytes, so a program that inflated everything would go over it.
    auto cell = qvtest::filledBitmap(4000, 4000, '.');
    const qvfiles::Bytes one = qvfiles::imageTableBody({cell.get()}, 1);
    const qvfiles::Bytes image(one.begin() + 8, one.end());  // count, per row, one offset
    const uint32_t cells = 400;                              // 400 x 2 MB
    qvfiles::Bytes head;
    auto put16 = [&](uint32_t v) { head.push_back(uint8_t(v)); head.push_back(uint8_t(v >> 8)); };
    // Values are written lowest byte first, whatever the byte order of the machine running the
    // test.
    auto put32 = [&](qvfiles::Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    put16(cells);
    put16(1);
    // Each offset marks the end of a cell, counted from the first cell's start, so the loop runs
    // from 1 to cells. The last one is near 800 million and still fits in 32 bits.
    for (uint32_t i = 1; i <= cells; ++i) put32(head, uint32_t(i * image.size()));
    const uint64_t bodySize = head.size() + uint64_t(cells) * image.size();

    qvfiles::Bytes file = qvfiles::fileHeader(" IMT", 0x80000000u);
    // Four numbers stand before the deflate stream: the inflated size of the body, the cell width,
    // the cell height and the cell count. They agree with the body, so the refusal cannot come
    // from a mismatch between them.
    put32(file, uint32_t(bodySize));
    put32(file, 4000);
    put32(file, 4000);
    put32(file, cells);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::vector<uint8_t> out(1 << 16);
    // Compresses one piece and appends the result to file through a 64 KB buffer. A buffer that
    // comes back full may mean that more output is waiting, so deflate is called again until some
    // room is left.
    auto feed = [&](const qvfiles::Bytes& bytes, int flush) {
        z.next_in = const_cast<Bytef*>(bytes.data());
        z.avail_in = uInt(bytes.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            file.insert(file.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    };
    feed(head, Z_NO_FLUSH);
    // The same cell is fed 400 times, so the test itself never holds the inflated body. Only the
    // last piece uses Z_FINISH, which ends the stream; using it earlier would cut the body short.
    for (uint32_t i = 0; i < cells; ++i) feed(image, i + 1 == cells ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&z);
    // The file has to stay under 4 MB, so that its size on disk gives no reason to refuse it.
    ASSERT_LT(file.size(), size_t(4) << 20);
    writeBytes(at("bomb.qvt"), file);

    ProgramRun r = thumbnail(64, at("bomb.qvt"), at("out.png"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(exists("out.png"));
    EXPECT_LT(r.peakKilobytes, 700L * 1024) << "the thumbnailer grew past its budget";
}

TEST_F(PreviewPrograms, BadUsageIsRefused)
{
    // Status 2 stands for bad arguments and 1 for a file that gives no picture. x.qvi does not
    // exist here, so getting 2 also shows that the arguments are judged before the file is looked
    // for. The three calls lack an output path, ask for size 0 and give a size that is no number.
    EXPECT_EQ(run({"quorvane-preview", at("x.qvi")}).status, 2);
    EXPECT_EQ(run({"quorvane-thumbnailer", "-s", "0", at("x.qvi"), at("o.png")}).status, 2);
    EXPECT_EQ(run({"quorvane-thumbnailer", "-s", "big", at("x.qvi"), at("o.png")}).status, 2);
}

// --- Thumbnail scaling ------------------------------------------------------

TEST_F(PreviewPrograms, ThumbnailKeepsAspectAndRoundsToWholePixels)
{
    auto b = qvtest::filledBitmap(400, 240, '.');
    writeBytes(at("screen.qvi"), qvfiles::imageFile(b.get(), true));
    ASSERT_EQ(thumbnail(128, at("screen.qvi"), at("out.png")).status, 0);
    Png p = png("out.png");
    // The longer side fills the box exactly, a scale of 128 / 400 = 0.32, and the shorter side
    // follows from it.
    EXPECT_EQ(p.width, 128);
    EXPECT_EQ(p.height, 77);  // 76.8
}

TEST_F(PreviewPrograms, SmallImageIsScaledUpWithoutSmoothing)
{
    Art art;
    for (int y = 0; y < 16; ++y) {
        std::string row;
        // The pattern differs across the diagonal, so swapped axes are noticed: at x 2, y 0 the
        // sum is 14, remainder 4, which is white, while at x 0, y 2 it is 6, remainder 1, which is
        // black.
        for (int x = 0; x < 16; ++x) row += ((x * 7 + y * 3) % 5 < 2) ? '#' : (x == y ? ' ' : '.');
        art.push_back(row);
    }
    auto b = qvtest::bitmapFromArt(art);
    writeBytes(at("icon.qvi"), qvfiles::imageFile(b.get(), false));
    ASSERT_EQ(thumbnail(256, at("icon.qvi"), at("out.png")).status, 0);
    Png p = png("out.png");
    ASSERT_EQ(p.width, 256);
    ASSERT_EQ(p.height, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Each source pixel must cover a block of 16 x 16, so the output pixel at x 35, y 20
            // comes from column 2 of row 1. Exact colours rule out any blending at the block
            // edges.
            char c = art[size_t(y / 16)][size_t(x / 16)];
            Pixel want = c == '#' ? kBlack : c == '.' ? kWhite : kGrey;
            // A fatal check stops at the first wrong pixel, where a misplaced picture could
            // otherwise print tens of thousands of failures.
            ASSERT_EQ(p.at(x, y), want) << x << "," << y;
        }
}

// --- Game bundle cards -------------------------------------------------------

// The card rectangle of the 1024 x 1024 picture, rows top down, and the
// title area inside it.
constexpr int kCardX = 162, kCardY = 308, kCardW = 700, kCardH = 310;
// The card rectangle drawn in by 20 pixels on each side: 162 + 20 = 182 and 700 - 40 = 660 across,
// 308 + 20 = 328 and 310 - 40 = 270 down.
constexpr int kAreaX = 182, kAreaY = 328, kAreaW = 660, kAreaH = 270;

// The corners are inclusive, hence the + 1 in the sizes. The start values are inside out, so the
// first pixel sets all four, and a box that met no pixel has a negative width, which is what the
// "no title" checks look for.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

// The bounding box of the card rectangle's pixels that are not the light
// card colour; every pixel outside the title area must be light.
Box titleBox(const Png& p)
{
    Box box;
    for (int y = kCardY; y < kCardY + kCardH; ++y)
        for (int x = kCardX; x < kCardX + kCardW; ++x) {
            // Anything but the exact light colour counts as ink, including the blended edges of
            // letters, so the box can reach slightly beyond the solid strokes.
            if (p.at(x, y) == kCardLight) continue;
            bool inArea = x >= kAreaX && x < kAreaX + kAreaW && y >= kAreaY && y < kAreaY + kAreaH;
            EXPECT_TRUE(inArea) << "ink outside the title area at " << x << "," << y;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x);
            box.y1 = std::max(box.y1, y);
        }
    return box;
}

// Whether the card rectangle shows the 70 x 31 checker card image scaled by
// 10 (dark where x + y is even), every pixel exactly one of the two colours.
bool showsChecker(const Png& p)
{
    for (int y = kCardY; y < kCardY + kCardH; ++y)
        for (int x = kCardX; x < kCardX + kCardW; ++x) {
            // Each checker square covers 10 x 10 pixels. At (175, 310) the offsets are 13 and 2,
            // giving square (1, 0); the sum is odd, so the light colour is expected.
            int cx = (x - kCardX) / 10, cy = (y - kCardY) / 10;
            if (p.at(x, y) != ((cx + cy) % 2 == 0 ? kCardDark : kCardLight)) return false;
        }
    return true;
}

std::vector<uint8_t> checkerCard()
{
    Art art;
    // 70 x 31 is a tenth of the card rectangle in both directions, so the image fills it without
    // borders. On the card its black and white pixels appear as kCardDark and kCardLight, not as
    // kBlack and kWhite.
    for (int y = 0; y < 31; ++y) {
        std::string row;
        for (int x = 0; x < 70; ++x) row += (x + y) % 2 == 0 ? '#' : '.';
        art.push_back(row);
    }
    auto b = qvtest::bitmapFromArt(art);
    return qvfiles::imageFile(b.get(), true);
}

TEST_F(PreviewPrograms, TitleOnTheLightCardIsCentredAtFullSize)
{
    // The letter H has no descender and no curve that overshoots, so the ink height equals the
    // height of a capital and the ink is evenly spread from left to right.
    buildBundle(at("Short.qvx"), "name=HHH\nauthor=someone\n");
    ASSERT_EQ(preview(at("Short.qvx"), at("out.png")).status, 0);
    Png p = png("out.png");
    ASSERT_EQ(p.width, 1024);
    ASSERT_EQ(p.height, 1024);
    Box box = titleBox(p);
    ASSERT_GT(box.width(), 0) << "no title drawn";
    int centreX = (box.x0 + box.x1) / 2, centreY = (box.y0 + box.y1) / 2;
    EXPECT_NEAR(centreX, kCardX + kCardW / 2, 4);
    // The vertical tolerance is wider because a line of text also reserves room below the
    // baseline, so capitals need not sit in its exact middle.
    EXPECT_NEAR(centreY, kCardY + kCardH / 2, 20);
    // Capital letters of a 78-pixel font stand about 56 pixels tall.
    EXPECT_NEAR(box.height(), 56, 4);
    // Letter edges may be blended with the background, so one pixel of the pure dark colour inside
    // the box is enough.
    bool darkInk = false;
    for (int y = box.y0; y <= box.y1 && !darkInk; ++y)
        for (int x = box.x0; x <= box.x1 && !darkInk; ++x) darkInk = p.at(x, y) == kCardDark;
    EXPECT_TRUE(darkInk) << "the title is drawn in the dark colour";
}

TEST_F(PreviewPrograms, WideTitleIsShrunkToTheTitleArea)
{
    std::string title(30, 'H');
    buildBundle(at("Long.qvx"), "name=" + title + "\n");
    ASSERT_EQ(preview(at("Long.qvx"), at("out.png")).status, 0);
    Box box = titleBox(png("out.png"));
    // 30 capitals at 78 pixels are far wider than 660: shrunk, the ink spans
    // nearly the whole area (less the side bearings) and stands lower.
    EXPECT_LE(box.width(), kAreaW);
    EXPECT_GE(box.width(), kAreaW - 20);
    // At full size the capitals stand about 56 pixels tall. A lower box shows that the letters
    // themselves got smaller, and that the title was not merely cut off at the sides.
    EXPECT_LT(box.height(), 40);
    EXPECT_NEAR((box.x0 + box.x1) / 2, kCardX + kCardW / 2, 4);
}

TEST_F(PreviewPrograms, CardImageFillsTheCardRectangleWithoutSmoothing)
{
    // The path in qvxinfo has no suffix while the file does, so this also needs the loader to add
    // ".qvi".
    buildBundle(at("Card.qvx"), "name=Card\nimagePath=launcher/card\n", {{"launcher/card.qvi", checkerCard()}});
    ASSERT_EQ(preview(at("Card.qvx"), at("out.png")).status, 0);
    EXPECT_TRUE(showsChecker(png("out.png")));
}

struct CardCase {
    const char* name;
    const char* qvxinfo;
    // A leading "../" puts the card beside the bundle in the games folder; any other path is
    // packed into the bundle by buildBundle.
    const char* cardFile;  // where the checker card lies, inside or beside the bundle
    bool shown;
};

class CardPaths : public PreviewPrograms, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardPaths, ImagePathResolvesInsideTheBundleOnly)
{
    const CardCase& c = GetParam();
    // The bundle lies one folder down, so that a file beside it is still inside this test's own
    // folder.
    fs::create_directories(at("games"));
    std::map<std::string, std::vector<uint8_t>> files;
    std::string card = c.cardFile;
    // rfind with position 0 matches only at the start of the string, and substr(3) drops the
    // "../": "../outside.qvi" is written to games/outside.qvi.
    if (card.rfind("../", 0) == 0)
        writeBytes(at("games/" + card.substr(3)), checkerCard());
    else
        files[card] = checkerCard();
    buildBundle(at("games/Game.qvx"), c.qvxinfo, files);
    // The link is made after the build, directly in the finished bundle. Its relative target is
    // resolved from the link's own folder and so leads to games/outside.qvi, which holds a valid
    // card. The refusal is therefore about where the card lies, not about its content.
    if (std::string(c.name) == "LinkLeadingOut")
        fs::create_symlink("../outside.qvi", at("games/Game.qvx/link.qvi"));
    ASSERT_EQ(preview(at("games/Game.qvx"), at("out.png")).status, 0);
    Png p = png("out.png");
    EXPECT_EQ(showsChecker(p), c.shown);
    // A card that cannot be used is not an error: the program still exits with 0 and draws the
    // title. titleBox also checks that no ink falls outside the title area.
    if (!c.shown) {
        EXPECT_GT(titleBox(p).width(), 0) << "the light card with the title instead";
    }
}

// A folder stands for the card.qvi inside it, a missing suffix is added, and the key is matched
// whatever its case. Giving the key twice cancels it, even with two equal values that name an
// existing file. In NoSuchCard the bundle holds a valid image under another name, which must not
// be picked up in place of the missing one.
INSTANTIATE_TEST_SUITE_P(
    Cards, CardPaths,
    ::testing::Values(CardCase{"FolderMeansCardQvi", "name=G\nimagePath=images\n", "images/card.qvi", true},
                      CardCase{"MissingNameGetsSuffix", "name=G\nimagePath=cardart\n", "cardart.qvi", true},
                      CardCase{"UpperCaseKey", "IMAGEPATH=cardart.qvi\n", "cardart.qvi", true},
                      CardCase{"TwoImagePaths", "imagePath=cardart\nimagePath=cardart\n", "cardart.qvi", false},
                      CardCase{"DotDotLeadsOut", "name=G\nimagePath=../outside\n", "../outside.qvi", false},
                      CardCase{"LinkLeadingOut", "name=G\nimagePath=link.qvi\n", "../outside.qvi", false},
                      CardCase{"NoSuchCard", "name=G\nimagePath=nothing\n", "other.qvi", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewPrograms, TitleFallsBackToTheBundleName)
{
    // "name=" twice (the second inside another key) gives no title: the
    // folder's name without its suffix is shown, as if it had been given.
    buildBundle(at("Folder.qvx"), "name=First\nnickname=Second\n");
    buildBundle(at("Given.qvx"), "name=Folder\n");
    buildBundle(at("Bare.qvx"), "author=nobody\n");
    ASSERT_EQ(preview(at("Folder.qvx"), at("twice.png")).status, 0);
    ASSERT_EQ(preview(at("Given.qvx"), at("given.png")).status, 0);
    ASSERT_EQ(preview(at("Bare.qvx"), at("bare.png")).status, 0);
    Png twice = png("twice.png"), given = png("given.png"), bare = png("bare.png");
    // Comparing all pixels shows that the fallback title is exactly "Folder", without needing to
    // read the text from the picture.
    EXPECT_EQ(twice.rgba, given.rgba);
    // Guards the comparison above: if titles were ignored, all three pictures would be equal and
    // that check would pass for the wrong reason.
    EXPECT_NE(bare.rgba, given.rgba);
    EXPECT_GT(titleBox(bare).width(), 0);
}

TEST_F(PreviewPrograms, BundleWithoutMetadataShowsItsNameOnTheLightCard)
{
    // The folder is empty, so the .qvx suffix alone has to make it a bundle, and the absence of
    // qvxinfo must not be an error.
    fs::create_directories(at("Plain.qvx"));
    ASSERT_EQ(preview(at("Plain.qvx"), at("out.png")).status, 0);
    EXPECT_GT(titleBox(png("out.png")).width(), 0);
}

// --- Desktop integration: MIME types and the thumbnailer entry -------------

class DesktopEntry : public PreviewPrograms {
protected:
    // Builds a private MIME database from the project's XML, so the result does not depend on
    // whether the types are installed on this machine. A fatal failure here keeps the test body
    // from running.
    void SetUp() override
    {
        fs::create_directories(at("data/mime/packages"));
        fs::copy_file(std::string(QV_PREVIEW_SOURCE_DIR) + "/quorvane-mime.xml", at("data/mime/packages/quorvane.xml"));
        ProgramRun r = run({"update-mime-database", at("data/mime")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string contentType(const std::string& file)
    {
        // The private data folder is searched before /usr/share, which still supplies the standard
        // types. GIO_USE_VFS=local makes gio read the file directly instead of going through a
        // desktop service.
        ProgramRun r = run({"gio", "info", "-a", "standard::content-type", file},
                    {{"XDG_DATA_HOME", at("data")}, {"XDG_DATA_DIRS", at("data") + ":/usr/share"},
                     {"GIO_USE_VFS", "local"}});
        size_t k = r.out.find("standard::content-type: ");
        // When the attribute is missing, the program's whole output is returned, so the failed
        // comparison in the test shows what gio said.
        if (k == std::string::npos) return "(none) " + r.out + r.err;
        // 24 is the length of "standard::content-type: " with its trailing space; the type runs
        // from there to the end of the line.
        std::string type = r.out.substr(k + 24);
        return type.substr(0, type.find('\n'));
    }
};

TEST_F(DesktopEntry, GioNamesOurTypesBySuffixAndByHeader)
{
    auto b = qvtest::bitmapFromArt({"#."});
    std::vector<uint8_t> font;
    ASSERT_TRUE(qvfont::writeFile(asciiFont(), false, font));
    writeBytes(at("a.qvi"), qvfiles::imageFile(b.get(), false));
    writeBytes(at("a.qvt"), qvfiles::imageTableFile({b.get()}, 1, false));
    writeBytes(at("a.qft"), font);
    // With no suffix to go by, the type can be found only from the first bytes of the file.
    writeBytes(at("unnamed-image"), qvfiles::imageFile(b.get(), false));
    EXPECT_EQ(contentType(at("a.qvi")), "application/x-quorvane-image");
    EXPECT_EQ(contentType(at("a.qvt")), "application/x-quorvane-image-table");
    EXPECT_EQ(contentType(at("a.qft")), "application/x-quorvane-font");
    EXPECT_EQ(contentType(at("unnamed-image")), "application/x-quorvane-image");
}

TEST_F(DesktopEntry, ThumbnailerEntryRunsAsItsExecLineSays)
{
    GKeyFile* entry = g_key_file_new();
    GError* error = nullptr;
    const std::string path = std::string(QV_PREVIEW_SOURCE_DIR) + "/quorvane.thumbnailer";
    ASSERT_TRUE(g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, &error)) << error->message;
    // GLib hands these strings and the list over to the caller, so they are released at the end
    // with g_free and g_strfreev.
    gchar* exec = g_key_file_get_string(entry, "Thumbnailer Entry", "Exec", nullptr);
    gchar* tryExec = g_key_file_get_string(entry, "Thumbnailer Entry", "TryExec", nullptr);
    gsize typeCount = 0;
    gchar** types = g_key_file_get_string_list(entry, "Thumbnailer Entry", "MimeType", &typeCount, nullptr);
    // Must be checked before exec becomes a std::string, which cannot be built from a null
    // pointer. tryExec needs no such check, because EXPECT_STREQ accepts null and reports it.
    ASSERT_NE(exec, nullptr);
    ASSERT_NE(types, nullptr);
    EXPECT_STREQ(tryExec, "quorvane-thumbnailer");
    std::vector<std::string> mime(types, types + typeCount);
    // The order counts too, since vectors are compared element by element. Bundles are not listed,
    // which agrees with the BundleThumbnail case, where the thumbnailer writes no file.
    EXPECT_EQ(mime, (std::vector<std::string>{"application/x-quorvane-image", "application/x-quorvane-image-table",
                                              "application/x-quorvane-font"}));

    auto b = qvtest::filledBitmap(400, 240, '#');
    writeBytes(at("shot.qvi"), qvfiles::imageFile(b.get(), true));
    // The file manager's substitutions: %s size, %i input path, %o output.
    std::string line = exec;
    // Replaces the first occurrence of the key. The value is quoted for the shell, so a path with
    // spaces remains one argument when the line is split again. A failed assertion leaves only the
    // lambda, and the test goes on.
    auto substitute = [&](const std::string& key, const std::string& value) {
        size_t k = line.find(key);
        ASSERT_NE(k, std::string::npos) << key;
        gchar* quoted = g_shell_quote(value.c_str());
        line.replace(k, key.size(), quoted);
        g_free(quoted);
    };
    substitute("%s", "256");
    substitute("%i", at("shot.qvi"));
    substitute("%o", at("thumb.png"));
    gint argc = 0;
    gchar** argv = nullptr;
    // Splits the line by shell rules without starting a shell. The array is newly allocated and
    // freed with g_strfreev below.
    ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr));
    // The copied arguments go through run, which puts the build folder first in PATH, so a bare
    // program name in the Exec line finds the freshly built thumbnailer.
    ProgramRun r = run(std::vector<std::string>(argv, argv + argc));
    EXPECT_EQ(r.status, 0) << r.err;
    Png p = png("thumb.png");
    EXPECT_EQ(p.width, 256);
    // The scale is 256 / 400 = 0.64, and 240 * 0.64 is rounded up to the next whole pixel.
    EXPECT_EQ(p.height, 154);  // 153.6
    EXPECT_EQ(p.at(100, 100), kBlack);
    g_strfreev(argv);
    g_strfreev(types);
    g_free(exec);
    g_free(tryExec);
    g_key_file_free(entry);
}

}  // namespace
