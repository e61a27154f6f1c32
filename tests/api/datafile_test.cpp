/*
 * Checks the data file loader and the readers below it. Tests write compiled images, tables,
 * strings, audio and fonts into a temporary folder that serves as the device's disk, load them by
 * source name and compare the bodies with what the qvfiles writers produce. Others hand damaged
 * bodies to the validator or pull raw and deflated bytes through the streaming readers. A failure
 * shows as a result code plus the text of qv_getLoadError. That text, the game version, the
 * system-game switch and the font layout are global, so the fixture sets them before each test.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bitmap_fixture.h"
#include "api/datafile.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "gfx/font.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"
#include "qvfont/qvfont.h"


namespace fs = std::filesystem;
using qvfiles::Bytes;
using qvtest::Art;
using qvtest::bitmapFromArt;

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a comparison of its first bytes fails without a crash.
std::string readHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ASSERT_TRUE needs a void function and leaves only this helper when it fails; the test goes on.
// Several tests write the same path again in a loop and count on the new content replacing the
// old.
void writeHost(const std::string& path, const Bytes& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(qvfiles::writeFile(path, bytes));
}

void writeHost(const std::string& path, const std::string& text) { writeHost(path, Bytes(text.begin(), text.end())); }

// Makes a copy, so the source buffer may be freed right after, as load does.
Bytes bodyOf(const void* p, size_t n) { return Bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }

// Turns "no error" into an empty string that can be streamed and compared. Tests that must tell
// null from an empty text call qv_getLoadError themselves.
std::string loadError() { return qv_getLoadError() ? qv_getLoadError() : ""; }

// A game at /Games/T.qvx with the data folder /Data/com.example.t/, on a
// temporary folder as the disk.
class DataFiles : public ::testing::Test {
protected:
    // The platform is reset before the temporary folder becomes the disk, and the folders exist
    // before the game's path is set. Version 20000 lies above 10100, the version at which the
    // missing slack bytes of old tables are still accepted.
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(disk.path());
        for (const char* folder : {"Data", "Games/T.qvx", "System"}) fs::create_directories(disk / folder);
        qvtest::setSystemGame(false);
        qvxversion = 20000;
        qv_setShouldUseOldFontLayout(0);
        ASSERT_EQ(sd_setWorkingPath("/Games/T.qvx"), 0);
        ASSERT_EQ(sd_setBundleID("com.example.t"), 0);
        qv_clearLoadError();
    }
    void TearDown() override
    {
        // These globals outlive the fixture, so the system-game switch and the version are changed
        // back for other tests in the same program.
        qvtest::setSystemGame(true);
        qvxversion = 0;
    }
    // bundle("pic.qvi") is the host's view of what the loader opens as /Games/T.qvx/pic.qvi; data
    // does the same for the game's data folder.
    std::string bundle(const std::string& rel) const { return disk / ("Games/T.qvx/" + rel); }
    std::string data(const std::string& rel) const { return disk / ("Data/com.example.t/" + rel); }

    // Loads into a new buffer; the body bytes, or nothing on failure.
    int load(const char* path, int type, Bytes* body = nullptr, int prefix = 0, int* value = nullptr)
    {
        // A null buffer asks the loader to allocate one, which then belongs to the caller and is
        // released with qv_free.
        void* buffer = nullptr;
        int size = 0;
        int r = qv_loadDataAtPathIntoBuffer(path, type, prefix, &buffer, &size, value);
        if (r == kQVLoadOK) {
            // The returned size counts the body without the prefix, so the body runs from buffer +
            // prefix for size bytes.
            if (body) *body = bodyOf(static_cast<uint8_t*>(buffer) + prefix, size_t(size));
            qv_free(buffer);
        }
        return r;
    }

    // gtest builds a new fixture for each test, so files written by one test are not seen by the
    // next.
    qvtest::TempDir disk;
};

// '#' is a black pixel (bit 0), '.' a white one (bit 1), and a space is left out by the mask. The
// width of 10 needs two bytes per row, which the test with a rowbytes of 1 relies on.
const Art kMasked = {
    "#.# ..#..#",
    " ##.#  ..#",
    "..#.#.#.# ",
};

// ---------------------------------------------------------------------------
// Round trips of every writer, plain and compressed.

TEST_F(DataFiles, ImagesLoadBackToTheSameRecord)
{
    auto plain = bitmapFromArt({"#.#.#.#.#.#", "..##..##..#"});
    auto masked = bitmapFromArt(kMasked);
    // After the row size come left, top, right and bottom padding: 3 x 2 pixels with 8, 1, 5 and 2
    // around them stand for a full image of 16 x 5.
    LCDBitmap* padded = newLCDBitmapWithPadding(nullptr, nullptr, 3, 2, 0, 8, 1, 5, 2);
    ASSERT_NE(padded, nullptr);
    LCDBitmap* movedOut = LCDBitmap_copy(masked.get());
    ASSERT_EQ(LCDBitmap_addMask(movedOut, nullptr, 1), 1);  // already has one: rows stay inline
    // The plain copy has no room for a mask behind its rows, so adding one moves them to a
    // separate buffer. A file cannot hold that address, so the writer has to bring the rows back
    // inline.
    LCDBitmap* byAddress = LCDBitmap_copy(plain.get());
    ASSERT_EQ(LCDBitmap_addMask(byAddress, nullptr, 1), 1);  // rows moved out to their own buffer
    ASSERT_TRUE(byAddress->flags & kBitmapRowsByAddress);

    for (const LCDBitmap* b : {plain.get(), masked.get(), padded, movedOut, byAddress}) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(compressed ? "compressed" : "plain");
            writeHost(bundle("pic.qvi"), qvfiles::imageFile(b, compressed));
            Bytes body;
            ASSERT_EQ(load("pic.png", kQVDataFileImage, &body), kQVLoadOK) << loadError();
            // Comparing bytes proves the record; comparing the art below proves that the rows can
            // be reached through it, which for byAddress means through inline rows.
            EXPECT_EQ(body, qvfiles::imageBody(b));
            auto* loaded = reinterpret_cast<const LCDBitmap*>(body.data());
            EXPECT_EQ(qvtest::bitmapToArt(loaded), qvtest::bitmapToArt(b));
        }
    }
    freeLCDBitmap(padded);
    freeLCDBitmap(movedOut);
    freeLCDBitmap(byAddress);
}

TEST_F(DataFiles, ImageTablesLoadBackToTheSameRecord)
{
    auto a = bitmapFromArt({"#..#", ".##."});
    auto b = bitmapFromArt(kMasked);
    auto c = bitmapFromArt({"#"});
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        // The cells differ in size and one has a mask, so a wrong cell offset would show up in the
        // art comparisons.
        writeHost(bundle("walk-table-8-8.qvt"), qvfiles::imageTableFile({a.get(), b.get(), c.get()}, 2, compressed));
        Bytes body;
        ASSERT_EQ(load("walk-table-8-8.png", kQVDataFileImageTable, &body), kQVLoadOK) << loadError();
        EXPECT_EQ(body, qvfiles::imageTableBody({a.get(), b.get(), c.get()}, 2));
        auto* table = reinterpret_cast<LCDBitmapTable*>(body.data());
        ASSERT_EQ(table->count, 3);
        EXPECT_EQ(table->cellsPerRow, 2);
        // The size worked out from the table's own offsets has to end exactly where the body ends.
        EXPECT_EQ(LCDBitmapTable_size(table), body.size());
        EXPECT_EQ(qvtest::bitmapToArt(LCDBitmapTable_cell(table, 1)), kMasked);
        EXPECT_EQ(qvtest::bitmapToArt(LCDBitmapTable_cell(table, 2)), Art({"#"}));
    }
}

TEST_F(DataFiles, StringsAndAudioLoadBackToTheSameBody)
{
    // Given out of order on purpose: the body stores the keys sorted. One value is empty and one
    // holds a backslash and an n, to cover both.
    std::vector<qvfiles::StringEntry> entries = {{"title", "Hello"}, {"b", "two\\nlines"}, {"a", ""}};
    Bytes audio;
    for (int i = 0; i < 1000; ++i) audio.push_back(uint8_t(i * 7));
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        writeHost(bundle("en.qvs"), qvfiles::stringsFile(entries, compressed));
        Bytes body;
        ASSERT_EQ(load("en.qvs", kQVDataFileStrings, &body), kQVLoadOK) << loadError();
        EXPECT_EQ(body, qvfiles::stringsBody(entries));
        // Entry count, then the offsets of entries 1 and 2 ("a", "b", "title").
        EXPECT_EQ(body[0], 3);
        // The count takes 4 bytes and the two offsets 4 each, so the first key starts at 4 + 2 * 4
        // = 12. Entry 0 needs no offset, as its place is fixed.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(body.data()) + 12), "a");

        writeHost(bundle("jump.qva"), qvfiles::audioFile(2, 22050, audio, compressed));
        int value = -1;
        // The prefix of 44 bytes only reserves room in front of the samples; load skips it, so
        // body holds the samples alone.
        ASSERT_EQ(load("jump.wav", kQVDataFileAudio, &body, 44, &value), kQVLoadOK) << loadError();
        EXPECT_EQ(body, audio);
        // The value packs the format into the top byte and the sample rate into the 24 bits below:
        // format 2 at 22050 gives 33554432 + 22050 = 33576482.
        EXPECT_EQ(value, (2 << 24) | 22050);
    }
}

// ---------------------------------------------------------------------------
// Source names and the compiled names they map to.

TEST_F(DataFiles, SourceNamesMapToCompiledNames)
{
    auto pic = bitmapFromArt({"#."});
    Bytes image = qvfiles::imageFile(pic.get(), false);
    Bytes sound = qvfiles::audioFile(0, 8000, Bytes(10, 1), false);
    writeHost(bundle("sprites/hero.qvi"), image);
    writeHost(bundle("hero.qvi"), image);
    writeHost(bundle("data/level.txt.qvi"), image);
    writeHost(bundle("boom.qva"), sound);
    writeHost(bundle("jump.qva"), sound);
    // A known source extension is replaced whatever its case, so hero.GIF opens hero.qvi. An
    // unknown one is kept and the compiled extension added, so level.txt opens level.txt.qvi. A
    // name without an extension gets one, and a compiled name stays as it is.
    struct Case {
        const char* path;
        int type;
        const char* opened;
    } cases[] = {
        {"sprites/hero.png", kQVDataFileImage, "/Games/T.qvx/sprites/hero.qvi"},
        {"sprites/hero.GIF", kQVDataFileImage, "/Games/T.qvx/sprites/hero.qvi"},
        {"hero.qvi", kQVDataFileImage, "/Games/T.qvx/hero.qvi"},
        {"hero", kQVDataFileImage, "/Games/T.qvx/hero.qvi"},
        {"data/level.txt", kQVDataFileImage, "/Games/T.qvx/data/level.txt.qvi"},
        {"boom.aiff", kQVDataFileAudio, "/Games/T.qvx/boom.qva"},
        {"boom.AIF", kQVDataFileAudio, "/Games/T.qvx/boom.qva"},
        {"jump.wav", kQVDataFileAudio, "/Games/T.qvx/jump.qva"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Without this a request left from an earlier case could satisfy the search below, since
        // several cases open the same file.
        qvtest::clearDiskRequests();
        EXPECT_EQ(load(c.path, c.type), kQVLoadOK) << loadError();
        ASSERT_FALSE(qvtest::diskRequests().empty());
        bool found = false;
        // Looks through all requests, not just the first, because the loader may ask for the name
        // in the data folder before it reaches the bundle.
        for (const std::string& r : qvtest::diskRequests()) found |= r == c.opened;
        EXPECT_TRUE(found);
    }
}

TEST_F(DataFiles, MissingCompiledFileFallsBackToTheSourceName)
{
    writeHost(bundle("sprites/other.png"), std::string("\x89PNG\r\n\x1a\n-not-compiled-"));
    // The source file is there and opens, so the answer is a wrong type and not a missing file:
    // its first bytes are no compiled header.
    EXPECT_EQ(load("sprites/other.png", kQVDataFileImage), kQVLoadWrongType);
    EXPECT_EQ(loadError(), "wrong file type: no header");
    EXPECT_EQ(load("sprites/none.png", kQVDataFileImage), kQVLoadNotFound);
    // rfind from position 0 tests for a prefix. What follows the colon is the reason given by the
    // file system and is left open.
    EXPECT_EQ(loadError().rfind("file sprites/none.png not found: ", 0), 0u) << loadError();
}

TEST_F(DataFiles, TheDataFolderIsReadBeforeTheBundle)
{
    // One black and one white pixel, so the loaded art tells which of the two files was opened.
    auto inBundle = bitmapFromArt({"#"});
    auto inData = bitmapFromArt({"."});
    writeHost(bundle("pic.qvi"), qvfiles::imageFile(inBundle.get(), false));
    writeHost(data("pic.qvi"), qvfiles::imageFile(inData.get(), false));
    Bytes body;
    ASSERT_EQ(load("pic.png", kQVDataFileImage, &body), kQVLoadOK);
    EXPECT_EQ(qvtest::bitmapToArt(reinterpret_cast<LCDBitmap*>(body.data())), Art({"."}));
}

// ---------------------------------------------------------------------------
// Bad files: a result code and a text, nothing else.

Bytes withBytes(Bytes file, size_t at, std::initializer_list<uint8_t> bytes)
{
    // Overwrites bytes in a copy passed by value, so the caller's file stays intact. Nothing is
    // inserted: at plus the number of bytes has to stay within the file.
    for (uint8_t b : bytes) file[at++] = b;
    return file;
}

TEST_F(DataFiles, BadFilesGetTheirResultAndText)
{
    auto pic = bitmapFromArt(kMasked);
    // The file header takes 16 bytes, so offset 16 + n in this file is byte n of the image record.
    // In the packed file the inflated size stands at offset 16, lowest byte first.
    Bytes good = qvfiles::imageFile(pic.get(), false);
    Bytes packed = qvfiles::imageFile(pic.get(), true);
    Bytes truncatedStream(packed.begin(), packed.end() - 6);
    Bytes corruptStream = packed;
    // Starts at 40 to leave the file header and the size field as they are, so the damage is met
    // while inflating.
    for (size_t i = 40; i < corruptStream.size(); ++i) corruptStream[i] ^= 0x5A;
    Bytes tooFewBytes = withBytes(packed, 16, {uint8_t(good.size() - 16 - 1), 0, 0, 0});
    Bytes tooManyBytes = withBytes(packed, 16, {uint8_t(good.size() - 16 + 8), 0, 0, 0});
    // Read lowest byte first, this claims 0x40000000 bytes, 1 GiB. Deflate shrinks data by a
    // factor of about 1032 at best, so a stream this short cannot hold that much. The expected
    // answer is invalid data, not an inflate error.
    Bytes hugeClaim = withBytes(packed, 16, {0, 0, 0, 0x40});
    Bytes shortRows = withBytes(good, 16 + 4, {1, 0});    // rowbytes 1 for width 10
    Bytes oddPadding = withBytes(good, 16 + 6, {3, 0});   // left padding 3
    Bytes bigHeight = withBytes(good, 16 + 2, {200, 0});  // more rows than the body holds
    Bytes headerOnly = qvfiles::fileHeader(" IMG", 0);
    // Each text is a prefix, so messages ending in a comma may go on with details. The two inflate
    // messages differ: "inflate() failed" belongs to streams that do not match their size,
    // "inflate failed" to data that zlib rejects.
    struct Case {
        const char* name;
        Bytes file;
        int result;
        std::string text;
    } cases[] = {
        {"no magic", withBytes(good, 0, {'q'}), kQVLoadWrongType, "wrong file type: no header"},
        {"short header", Bytes(good.begin(), good.begin() + 10), kQVLoadWrongType, "wrong file type: no header"},
        {"another tag", withBytes(good, 9, {'F', 'N', 'T'}), kQVLoadWrongType, "wrong file type: was expecting 2"},
        {"header only", headerOnly, kQVLoadInvalidData, "invalid data"},
        {"rows past the body", bigHeight, kQVLoadInvalidData, "invalid data"},
        {"rowbytes below the width", shortRows, kQVLoadInvalidData, "invalid data"},
        {"left padding not a multiple of 8", oddPadding, kQVLoadInvalidData, "invalid data"},
        {"no second header", Bytes(packed.begin(), packed.begin() + 18), kQVLoadReadError, "read error: "},
        {"truncated stream", truncatedStream, kQVLoadInflateError, "qv_readCompressedBlock: inflate() failed, "},
        {"corrupt stream", corruptStream, kQVLoadInflateError, "qv_readCompressedBlock inflate failed, "},
        {"stream longer than its size", tooFewBytes, kQVLoadInflateError, "qv_readCompressedBlock: inflate() failed, "},
        {"stream shorter than its size", tooManyBytes, kQVLoadInflateError, "qv_readCompressedBlock: inflate() failed, "},
        {"size no stream can inflate to", hugeClaim, kQVLoadInvalidData, "invalid data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeHost(bundle("bad.qvi"), c.file);
        // Cleared each round, so the text compared below has to come from this load.
        qv_clearLoadError();
        EXPECT_EQ(load("bad", kQVDataFileImage), c.result);
        EXPECT_EQ(loadError().substr(0, c.text.size()), c.text);
        // The allocating call reports the same failures as a null pointer, and here the size and
        // value outputs may be null.
        void* buffer = qv_loadDataAtPath("bad", kQVDataFileImage, nullptr, 0, nullptr);
        EXPECT_EQ(buffer, nullptr);
    }
}

TEST_F(DataFiles, NullPathIsReported)
{
    void* buffer = nullptr;
    int size = 0;
    // A null path gives the ordinary "not found" result and also leaves one record with the names
    // of the function and the argument.
    EXPECT_EQ(qv_loadDataAtPathIntoBuffer(nullptr, kQVDataFileImage, 0, &buffer, &size, nullptr), kQVLoadNotFound);
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "qv_loadDataAtPathIntoBuffer");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "path");
}

TEST_F(DataFiles, CallersBufferMustHoldPrefixAndBody)
{
    auto pic = bitmapFromArt(kMasked);
    Bytes body = qvfiles::imageBody(pic.get());
    writeHost(bundle("pic.qvi"), qvfiles::imageFile(pic.get(), false));
    const int prefix = 8;
    const int needed = prefix + int(body.size());
    // Filled with 0xEE so that a write into the prefix or into a refused buffer can be seen.
    std::vector<uint8_t> storage(size_t(needed) + 16, 0xEE);

    // A non-null buffer is the caller's own. On entry size is its capacity including the prefix,
    // on success it becomes the size of the body alone.
    void* buffer = storage.data();
    // One byte short of the exact need has to be refused before a byte is written; the exact need
    // is accepted below.
    int size = needed - 1;
    EXPECT_EQ(qv_loadDataAtPathIntoBuffer("pic.png", kQVDataFileImage, prefix, &buffer, &size, nullptr),
              kQVLoadBufferTooSmall);
    EXPECT_EQ(loadError(), "buffer too small, " + std::to_string(needed) + " bytes needed");
    EXPECT_EQ(storage[prefix], 0xEE);

    size = needed;
    ASSERT_EQ(qv_loadDataAtPathIntoBuffer("pic.png", kQVDataFileImage, prefix, &buffer, &size, nullptr), kQVLoadOK);
    EXPECT_EQ(buffer, storage.data());
    EXPECT_EQ(size, int(body.size()));
    EXPECT_EQ(bodyOf(storage.data() + prefix, body.size()), body);
    EXPECT_EQ(storage[0], 0xEE);  // a caller's prefix is left alone

    // A body that fails its check leaves the caller's header as it was.
    Bytes bad = qvfiles::imageFile(pic.get(), false);
    // Height 100 needs far more rows than the body holds, so the header is refused after it has
    // been read.
    bad[16 + 2] = 100;
    writeHost(bundle("pic.qvi"), bad);
    // Has to be set again: the successful load left the body size here, which is 8 less than
    // needed, and the call would fail as too small before it reached the check.
    size = needed;
    EXPECT_EQ(qv_loadDataAtPathIntoBuffer("pic.png", kQVDataFileImage, prefix, &buffer, &size, nullptr),
              kQVLoadInvalidData);
    // The bytes compared are the header of the good image from the load before, still in place.
    EXPECT_EQ(bodyOf(storage.data() + prefix, 16), Bytes(body.begin(), body.begin() + 16));
}

TEST_F(DataFiles, RawFilesHaveNoHeaderAndLoadWhole)
{
    // These 19 bytes are longer than a file header on purpose. If 16 were taken off as a header,
    // just "XYZ" would be left.
    writeHost(bundle("notes.bin"), std::string("0123456789abcdefXYZ"));
    Bytes body;
    int value = -1;
    ASSERT_EQ(load("notes.bin", kQVDataFileRaw, &body, 4, &value), kQVLoadOK) << loadError();
    EXPECT_EQ(std::string(body.begin(), body.end()), "0123456789abcdefXYZ");
    EXPECT_EQ(value, 0);
}

// ---------------------------------------------------------------------------
// Body checks.

TEST_F(DataFiles, PointerFlagsInAFileAreNeverFollowed)
{
    auto pic = bitmapFromArt(kMasked);
    Bytes body = qvfiles::imageBody(pic.get());
    // A body that claims its rows lie at an address stored in the file.
    uint16_t flags = uint16_t(body[14] | (body[15] << 8));
    // The flags lie at bytes 14 and 15 of the record, lowest byte first. The bytes after them are
    // filled so that they could not serve as a usable row address.
    flags |= kBitmapRowsByAddress | kBitmapRowsAllocated;
    body[14] = uint8_t(flags);
    body[15] = uint8_t(flags >> 8);
    memset(body.data() + 16, 0x41, 16);
    Bytes file = qvfiles::fileHeader(" IMG", 0);
    file.insert(file.end(), body.begin(), body.end());
    writeHost(bundle("pic.qvi"), file);
    Bytes loaded;
    ASSERT_EQ(load("pic", kQVDataFileImage, &loaded), kQVLoadOK);
    auto* b = reinterpret_cast<LCDBitmap*>(loaded.data());
    // The loader drops both flags, so the rows are read inline from the record whatever the file
    // claimed.
    EXPECT_EQ(b->flags & (kBitmapRowsByAddress | kBitmapRowsAllocated), 0);
    EXPECT_EQ(LCDBitmap_rows(b), b->data);

    // Tiny body whose inline rows would not fit: refused though the pointer
    // form would have passed the 32-byte size.
    Bytes big = qvfiles::imageBody(bitmapFromArt(Art(20, std::string(40, '#'))).get());
    big[14] |= kBitmapRowsByAddress;
    big.resize(32);
    EXPECT_EQ(qv_validateLoadedData(big.data(), 32, kQVDataFileImage), 0);
}

// Layout of a table body: count and cells per row in 2 bytes each, one 4-byte end offset per cell,
// then the cells. With two cells the offsets stand at 4 and 8 and the first cell starts at 12.
Bytes tableBody(int cellsPerRow = 2)
{
    auto a = bitmapFromArt({"#..#", ".##."});
    auto b = bitmapFromArt(kMasked);
    return qvfiles::imageTableBody({a.get(), b.get()}, cellsPerRow);
}

TEST_F(DataFiles, ImageTableChecks)
{
    Bytes body = tableBody(7);
    // The check also writes: more cells per row than there are cells is not an error but is
    // lowered in the body itself, here from 7 to 2.
    ASSERT_EQ(qv_validateLoadedData(body.data(), int(body.size()), kQVDataFileImageTable), 1);
    EXPECT_EQ(reinterpret_cast<LCDBitmapTable*>(body.data())->cellsPerRow, 2);  // lowered to the count

    // A table without cells is valid and consists of its two leading numbers alone.
    uint16_t empty[2] = {0, 0};
    EXPECT_EQ(qv_validateLoadedData(empty, 4, kQVDataFileImageTable), 1);

    // Each change breaks one rule. A count of 65535 would need 262140 bytes of offsets; b[4] and
    // b[5] raise the end of cell 0 past that of cell 1; b[12 + 2] is the height in the first
    // cell's header; a size of 6 ends inside the first offset.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        int sizeDelta;
    } cases[] = {
        {"one byte more than the table", [](Bytes& b) { b.push_back(0); }, 0},
        {"one byte less", [](Bytes& b) { b.pop_back(); }, 0},
        {"count past the body", [](Bytes& b) { b[0] = 0xFF; b[1] = 0xFF; }, 0},
        {"offsets going backwards", [](Bytes& b) { b[4] = 0xFF; b[5] = 0xFF; }, 0},
        {"first cell past the last offset", [](Bytes& b) { b[4] = 0xFF; b[8] = 0; b.resize(12); }, 0},
        {"cell header claims more rows", [](Bytes& b) { b[12 + 2] = 30; }, 0},
        {"cell at an odd offset", [](Bytes& b) { b[4] = uint8_t(b[4] + 1); b.insert(b.begin() + 12 + 32, 0); }, 0},
        {"truncated below the offsets", [](Bytes& b) { b.resize(6); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table for each case, so changes do not add up. The size is taken after the
        // change, as some cases alter it.
        Bytes b = tableBody();
        c.change(b);
        EXPECT_EQ(qv_validateLoadedData(b.data(), int(b.size()), kQVDataFileImageTable), 0);
    }
}

TEST_F(DataFiles, OldGamesMayOmitThreeSlackBytesPerCell)
{
    // Two cells of rowbytes 1, each written without its 3 slack bytes.
    auto a = bitmapFromArt(Art(18, "#"));
    // 18 rows of one byte make 16 + 18 + 3 = 37 bytes, or 34 without the slack. 34 is even, so the
    // second cell still starts at an even offset and that rule does not get in the way.
    Bytes cell = qvfiles::imageBody(a.get());
    ASSERT_EQ(cell.size(), 16u + 18 + 3);
    cell.resize(cell.size() - 3);
    Bytes body = {2, 0, 2, 0};
    // End offsets count from the start of the first cell: 34 and 68, which makes a body of 4 + 8 +
    // 68 = 80 bytes.
    uint32_t ends[2] = {uint32_t(cell.size()), uint32_t(2 * cell.size())};
    body.insert(body.end(), reinterpret_cast<uint8_t*>(ends), reinterpret_cast<uint8_t*>(ends) + 8);
    body.insert(body.end(), cell.begin(), cell.end());
    body.insert(body.end(), cell.begin(), cell.end());

    // 10101 is the first version without the allowance, 10100 the last one with it.
    qvxversion = 10101;
    EXPECT_EQ(qv_validateLoadedData(body.data(), int(body.size()), kQVDataFileImageTable), 0);
    qvxversion = 10100;
    // Handed a body alone, the last cell may not reach past it...
    EXPECT_EQ(qv_validateLoadedData(body.data(), int(body.size()), kQVDataFileImageTable), 0);
    // ...but the loader gives its own buffers the room.
    Bytes file = qvfiles::fileHeader(" IMT", 0);
    file.insert(file.end(), body.begin(), body.end());
    writeHost(bundle("old.qvt"), file);
    // The last cell may now reach 3 bytes past the file's own data, which works because the loader
    // allocates that much more.
    EXPECT_EQ(load("old", kQVDataFileImageTable), kQVLoadOK) << loadError();
}

// ---------------------------------------------------------------------------
// Image size without loading.

TEST_F(DataFiles, ImageFileInfoGivesTheFullSize)
{
    // Left 8, top 2, right 1 and bottom 4 around 5 x 3 pixels: the size reported is the padded
    // one, 14 x 9, not the stored one.
    LCDBitmap* padded = newLCDBitmapWithPadding(nullptr, nullptr, 5, 3, 0, 8, 2, 1, 4);
    ASSERT_NE(padded, nullptr);
    for (bool compressed : {false, true}) {
        writeHost(bundle("pad.qvi"), qvfiles::imageFile(padded, compressed));
        int w = 0, h = 0, z = -1;
        ASSERT_EQ(qv_getImageFileInfo("pad.png", &w, &h, &z), 1) << loadError();
        EXPECT_EQ(w, 8 + 5 + 1);
        EXPECT_EQ(h, 2 + 3 + 4);
        EXPECT_EQ(z, compressed ? 1 : 0);
    }
    freeLCDBitmap(padded);
    // The source extension is compared with case here: "pad.PNG" is opened
    // as given.
    qv_clearLoadError();
    int w = 0, h = 0;
    EXPECT_EQ(qv_getImageFileInfo("pad.PNG", &w, &h, nullptr), 0);
    // Nothing could be opened, yet no text is set; the result 0 is the whole report in this case.
    EXPECT_EQ(qv_getLoadError(), nullptr);
    // An audio file under an image's extension: the tag in the header decides, not the name.
    writeHost(bundle("snd.qvi"), qvfiles::audioFile(0, 8000, Bytes(4), false));
    EXPECT_EQ(qv_getImageFileInfo("snd", &w, &h, nullptr), 0);
    EXPECT_EQ(loadError(), "wrong file type: was expecting 2");
}

// ---------------------------------------------------------------------------
// Reloading a table into an existing one.

TEST_F(DataFiles, ImageTableReloadsIntoTheGamesTable)
{
    auto a = bitmapFromArt({"#..#.", ".##.#"});
    auto b = bitmapFromArt({"..#..", "#.#.#"}, true);
    // Room for three frames while the file has two, so the reload has to return the file's count
    // and not the table's.
    LCDBitmapTable* table = emptyLCDBitmapTable(3, 0, 5, 2, 1);
    ASSERT_NE(table, nullptr);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        writeHost(bundle("anim.qvt"), qvfiles::imageTableFile({a.get(), b.get()}, 1, compressed));
        EXPECT_EQ(qv_loadImageTableIntoBuffer("anim", table, 3), 2) << loadError();
        // The table was made with 0 cells per row; the reload takes the number from the file.
        EXPECT_EQ(table->cellsPerRow, 1);
        EXPECT_EQ(qvtest::bitmapToArt(LCDBitmapTable_cell(table, 0)), qvtest::bitmapToArt(a.get()));
        EXPECT_EQ(qvtest::bitmapToArt(LCDBitmapTable_cell(table, 1)), qvtest::bitmapToArt(b.get()));

        // The last argument is the number of frames the caller has room for, and it is the limit
        // even though this table holds three.
        EXPECT_EQ(qv_loadImageTableIntoBuffer("anim", table, 1), 0);
        EXPECT_EQ(loadError(), "loaded image table has more frames (2) than allocated buffer (1)");
    }
    freeLCDBitmapTable(table);

    // Cells too small for the file's cells: 16 + 20 rows + 3 slack bytes.
    auto tall = bitmapFromArt(Art(20, "#.#.#"));
    writeHost(bundle("tall.qvt"), qvfiles::imageTableFile({a.get(), tall.get()}, 1, false));
    // Each cell gets 16 bytes for rows behind its 16-byte header, the 32 named in the message. The
    // first frame fits, the second does not, and the message counts frames from one.
    LCDBitmapTable* small = emptyLCDBitmapTableByCellSize(2, 0, 16);
    EXPECT_EQ(qv_loadImageTableIntoBuffer("tall", small, 2), 0);
    EXPECT_EQ(loadError(), "loaded image table frame #2 needs 39 bytes, only 32 were allocated");
    freeLCDBitmapTable(small);

    LCDBitmapTable* other = emptyLCDBitmapTable(1, 1, 8, 8, 0);
    EXPECT_EQ(qv_loadImageTableIntoBuffer("none", other, 1), 0);
    EXPECT_EQ(loadError().rfind("file none not found: ", 0), 0u) << loadError();
    freeLCDBitmapTable(other);
}

TEST_F(DataFiles, FailedReloadLeavesTheCellAsItWas)
{
    auto a = bitmapFromArt({"#..#.", ".##.#"});
    auto tall = bitmapFromArt(Art(20, "#.#.#"));
    writeHost(bundle("tall.qvt"), qvfiles::imageTableFile({a.get(), tall.get()}, 1, false));
    LCDBitmapTable* table = emptyLCDBitmapTableByCellSize(2, 0, 16);
    // Set bits are white: 0xF8 is five white pixels and 0x00 five black ones, the art expected of
    // an untouched cell.
    const uint8_t before[2] = {0xF8, 0x00};
    for (int i = 0; i < 2; ++i) {
        LCDBitmap* cell = LCDBitmapTable_bitmapAtIndex(table, i);
        LCDBitmap_init(cell, before, nullptr, 5, 2, 0, 0);
        // The cell lies within the table's memory, so it must not be freed as a bitmap of its own.
        cell->flags |= kBitmapNotOwned;
    }
    // Cell 0 has moved its rows out for a mask; the reload replaces it and
    // its row buffer goes (the leak checker watches).
    ASSERT_EQ(LCDBitmap_addMask(LCDBitmapTable_cell(table, 0), nullptr, 1), 1);
    // Frames are replaced one after the other. The failure at the second one returns 0, but the
    // first already holds the new image and keeps it; the second still has its old pixels.
    EXPECT_EQ(qv_loadImageTableIntoBuffer("tall", table, 2), 0);
    EXPECT_EQ(loadError(), "loaded image table frame #2 needs 39 bytes, only 32 were allocated");
    EXPECT_EQ(qvtest::bitmapToArt(LCDBitmapTable_cell(table, 0)), qvtest::bitmapToArt(a.get()));
    EXPECT_EQ(qvtest::bitmapToArt(LCDBitmapTable_cell(table, 1)), Art({".....", "#####"}));
    freeLCDBitmapTable(table);
}

TEST_F(DataFiles, ImageTableReloadDropsSpareRowBytes)
{
    // A cell stored with 4 bytes per row for a 5-pixel width.
    auto wide = bitmapFromArt({"#.#.#", ".#.#.", "##..#"});
    LCDBitmap* stored = newLCDBitmap(nullptr, nullptr, 5, 3, 4);
    // A row of 5 pixels fits in one byte, so row y of the compact image goes to byte y * 4 of the
    // wide one and the other three bytes are spare.
    for (int y = 0; y < 3; ++y) LCDBitmap_rows(stored)[y * 4] = LCDBitmap_rows(wide.get())[y];
    Bytes file = qvfiles::imageTableFile({stored}, 1, false);
    writeHost(bundle("wide.qvt"), file);
    // Room for a compact cell only.
    LCDBitmapTable* table = emptyLCDBitmapTable(1, 1, 5, 3, 0);
    ASSERT_EQ(LCDBitmapTable_allocSizeAtIndex(table, 0), 32u + 16);
    ASSERT_EQ(qv_loadImageTableIntoBuffer("wide", table, 1), 1) << loadError();
    LCDBitmap* cell = LCDBitmapTable_cell(table, 0);
    // The reload packs the rows again to the least the width needs, (5 + 7) / 8 = 1 byte, and the
    // picture stays the same.
    EXPECT_EQ(cell->rowbytes, 1);
    EXPECT_EQ(qvtest::bitmapToArt(cell), qvtest::bitmapToArt(wide.get()));
    freeLCDBitmap(stored);
    freeLCDBitmapTable(table);
}

TEST_F(DataFiles, ImageTableReloadRefusesCellsThatDoNotHoldTheirRows)
{
    auto a = bitmapFromArt({"#..#."});
    Bytes file = qvfiles::imageTableFile({a.get()}, 1, false);
    // 16 bytes of file header, 8 of table (two numbers and one offset) and 2 more lead to the
    // height in the cell's header.
    file[16 + 8 + 2] = 40;  // cell height 40 in a 32-byte cell
    writeHost(bundle("bad.qvt"), file);
    // This table has room for 40 rows, so the refusal comes from the file's cell and not from a
    // lack of space.
    LCDBitmapTable* table = emptyLCDBitmapTable(1, 1, 8, 40, 0);
    EXPECT_EQ(qv_loadImageTableIntoBuffer("bad", table, 1), 0);
    EXPECT_EQ(loadError(), "invalid data");
    freeLCDBitmapTable(table);
}

// ---------------------------------------------------------------------------
// Writing images.

TEST_F(DataFiles, WrittenImagesLoadBack)
{
    auto masked = bitmapFromArt(kMasked);
    // The copy has a record of its own, so it outlives the temporary bitmap that ends with this
    // statement.
    LCDBitmap* byAddress = LCDBitmap_copy(bitmapFromArt({"#.#", "..#"}).get());
    ASSERT_EQ(LCDBitmap_addMask(byAddress, nullptr, 1), 1);
    // Writing an image whose rows lie elsewhere must not change the image itself, so its flags are
    // compared afterwards.
    uint16_t flagsBefore = byAddress->flags;
    for (LCDBitmap* b : {masked.get(), byAddress}) {
        ASSERT_EQ(tx_writeImageToFile(b, "out/shot", 0), 1);
        Bytes body;
        // The file was written without an extension. No out/shot.qvi exists, so the loader falls
        // back to the name as given.
        ASSERT_EQ(load("out/shot", kQVDataFileImage, &body), kQVLoadOK) << loadError();
        EXPECT_EQ(qvtest::bitmapToArt(reinterpret_cast<LCDBitmap*>(body.data())), qvtest::bitmapToArt(b));
    }
    EXPECT_EQ(byAddress->flags, flagsBefore);
    EXPECT_TRUE(fs::exists(data("out/shot")));
    freeLCDBitmap(byAddress);

    // ".gif" (case counts) gives a GIF, anything else a compiled image.
    ASSERT_EQ(tx_writeImageToFile(masked.get(), "shot.gif", 0), 1);
    EXPECT_EQ(readHost(data("shot.gif")).substr(0, 6), "GIF87a");
    ASSERT_EQ(tx_writeImageToFile(masked.get(), "shot.GIF", 0), 1);
    EXPECT_EQ(readHost(data("shot.GIF")).substr(0, 12), "Quorvane IMG");

    // Absolute: the raw device path.
    ASSERT_EQ(tx_writeImageToFile(masked.get(), "/System/Shots/a.qvi", 1), 1);
    EXPECT_EQ(readHost(disk / "System/Shots/a.qvi").substr(0, 12), "Quorvane IMG");

    // A file where the folder should be: nothing opens.
    writeHost(disk / "System/blocker", std::string("x"));
    EXPECT_EQ(tx_writeImageToFile(masked.get(), "/System/blocker/a.qvi", 1), -1);
}

// ---------------------------------------------------------------------------
// Streaming readers.

struct MemorySource {
    // Serves bytes from memory in place of a file. QVReader pairs the object with its read
    // function, and asked keeps the size of each request so that tests can check how much the
    // readers want at once.
    Bytes bytes;
    size_t pos = 0;
    std::vector<uint32_t> asked;
    static int read(void* self, void* buffer, uint32_t count)
    {
        auto* m = static_cast<MemorySource*>(self);
        m->asked.push_back(count);
        // pos does not pass the end, so the subtraction cannot wrap. At the end the answer is 0
        // bytes, which the readers have to take as a dry source.
        size_t n = std::min<size_t>(count, m->bytes.size() - m->pos);
        memcpy(buffer, m->bytes.data() + m->pos, n);
        m->pos += n;
        return int(n);
    }
};

Bytes pattern(size_t n)
{
    Bytes b(n);
    // i * 131 alone repeats every 256 bytes; the shifted term makes neighbouring blocks differ, so
    // a chunk lost or read twice shows. Example: byte 33 is 4323 & 255 = 227, then 227 ^ 1 = 226.
    // The whole pattern repeats after 8192 bytes.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131) ^ (i >> 5));
    return b;
}

TEST_F(DataFiles, RawStreamingStopsAtSectorBoundariesOfDeviceFiles)
{
    Bytes bytes = pattern(2000);
    writeHost(bundle("code.bin"), bytes);
    SDFileHandle* f = sd_open("code.bin", 3);
    ASSERT_NE(f, nullptr);
    // Starting at 100 leaves 412 bytes to the next multiple of 512. Then a full 512 follow, and
    // 1200 - 412 - 512 = 276 remain.
    ASSERT_EQ(sd_seek(f, 100, SEEK_SET), 0);
    QVReader reader = {f, sd_read};
    qv_readfile_start(1200);
    std::vector<int> chunks;
    Bytes got;
    for (;;) {
        int n = 0;
        uint8_t* p = qv_readfile(&reader, &n);
        // A count of 0 marks the end. The bytes are appended to got before the next call asks for
        // more.
        if (n == 0) break;
        chunks.push_back(n);
        got.insert(got.end(), p, p + n);
    }
    sd_close(f);
    EXPECT_EQ(chunks, (std::vector<int>{412, 512, 276}));
    EXPECT_EQ(got, Bytes(bytes.begin() + 100, bytes.begin() + 1300));
}

TEST_F(DataFiles, CompressedStreamingInflatesInChunks)
{
    Bytes plain = pattern(10000);
    Bytes packed = qvfiles::deflateBytes(plain);
    MemorySource src;
    src.bytes = packed;
    QVReader reader = {&src, MemorySource::read};
    // The start call takes the packed size; how much comes out is known once the stream ends.
    ASSERT_EQ(qv_readcompressed_start(int(packed.size())), 0);
    Bytes got;
    for (;;) {
        int n = 0;
        uint8_t* p = qv_readfilecompressed(&reader, &n);
        // A null pointer means an error, while a valid pointer with a count of 0 means the end.
        ASSERT_NE(p, nullptr) << loadError();
        if (n == 0) break;
        got.insert(got.end(), p, p + n);
    }
    EXPECT_EQ(got, plain);
    for (uint32_t asked : src.asked) EXPECT_LE(asked, 512u);
    // Ending succeeds here because the loop ran until the stream was finished; the next test stops
    // early and gets -1.
    EXPECT_EQ(qv_readcompressed_end(&reader), 0);
}

TEST_F(DataFiles, CompressedStreamingErrors)
{
    Bytes plain = pattern(3000);
    Bytes packed = qvfiles::deflateBytes(plain);
    struct Case {
        const char* name;
        Bytes bytes;
        int count;
        std::string text;
    } cases[] = {
        {"stream ends early", packed, int(packed.size()) + 600, "unexpected Z_STREAM_END"},
        {"input runs out", Bytes(packed.begin(), packed.end() - 20), int(packed.size()) - 20,
         "unexpected end of compressed data"},
        {"source runs dry", Bytes(packed.begin(), packed.begin() + 100), int(packed.size()), "inflateNextChunk: read returned 0"},
        {"not zlib", Bytes(600, 0xAB), 600, "qv_readcompressed inflate failed, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource src;
        src.bytes = c.bytes;
        Bytes trailing(700, 0x11);
        // Trailing bytes are added in the first case alone: its count claims 600 more than the
        // stream, and the 700 supply them. The dry source also claims more than it has, but its
        // text starts with 'i', so it gets none and runs out.
        src.bytes.insert(src.bytes.end(), trailing.begin(), trailing.begin() + (c.count > int(c.bytes.size()) && c.text[0] == 'u' ? 700 : 0));
        QVReader reader = {&src, MemorySource::read};
        ASSERT_EQ(qv_readcompressed_start(c.count), 0);
        // More room than the 3000 bytes the stream holds, so the read cannot finish by filling the
        // buffer and has to meet the fault.
        Bytes out(8000);
        EXPECT_EQ(qv_readcompressed(&reader, out.data(), int(out.size())), -1);
        EXPECT_EQ(loadError().substr(0, c.text.size()), c.text);
        // The result does not matter here. The start call takes no state object, so the inflate
        // state is shared and is closed before the next case opens it.
        qv_readcompressed_end(&reader);
    }
    // Ending before the stream's end says so.
    MemorySource src;
    src.bytes = packed;
    QVReader reader = {&src, MemorySource::read};
    ASSERT_EQ(qv_readcompressed_start(int(packed.size())), 0);
    Bytes out(100);
    // 100 of 3000 bytes is a complete read for the caller, but the stream is still open when it is
    // ended.
    EXPECT_EQ(qv_readcompressed(&reader, out.data(), 100), 100);
    EXPECT_EQ(qv_readcompressed_end(&reader), -1);
    EXPECT_EQ(loadError(), "qv_readcompressed_end: didn't find end of data");
}

TEST_F(DataFiles, BlockReads)
{
    Bytes plain = pattern(9000);
    MemorySource src;
    src.bytes = qvfiles::deflateBytes(plain);
    QVReader reader = {&src, MemorySource::read};
    Bytes out(plain.size());
    ASSERT_EQ(qv_readCompressedBlock(int(src.bytes.size()), out.data(), int(out.size()), &reader), 0) << loadError();
    EXPECT_EQ(out, plain);
    // A block read asks for up to 4096 bytes at a time, where the streaming reader stays within
    // 512.
    for (uint32_t asked : src.asked) EXPECT_LE(asked, 4096u);

    MemorySource shortSrc;
    shortSrc.bytes = Bytes(10, 1);
    QVReader shortReader = {&shortSrc, MemorySource::read};
    // One byte more than the source has: a short read counts as a failure, not as a smaller
    // result.
    EXPECT_EQ(qv_readBlock(out.data(), 11, &shortReader), kQVLoadReadError);
    EXPECT_EQ(loadError().rfind("qv_readBlock read failed, ", 0), 0u);
    // The source is used up by now, yet asking for nothing succeeds.
    EXPECT_EQ(qv_readBlock(out.data(), 0, &shortReader), 0);
}

TEST(DataFileErrors, ZlibCodeNamesAndTheErrorBuffer)
{
    EXPECT_STREQ(zerrname(Z_VERSION_ERROR), "version error");
    EXPECT_STREQ(zerrname(Z_BUF_ERROR), "buffer error");
    EXPECT_STREQ(zerrname(Z_MEM_ERROR), "out of memory");
    EXPECT_STREQ(zerrname(Z_DATA_ERROR), "data error");
    EXPECT_STREQ(zerrname(Z_STREAM_ERROR), "stream error");
    EXPECT_STREQ(zerrname(Z_ERRNO), "i/o error");
    // Codes without a name come back as their number, cut to three characters: -1234 becomes
    // "-12".
    EXPECT_STREQ(zerrname(2), "2");
    EXPECT_STREQ(zerrname(-1234), "-12");

    qv_clearLoadError();
    EXPECT_EQ(qv_getLoadError(), nullptr);
    setLoadError("%s", std::string(400, 'x').c_str());
    // The text is cut to 255 characters instead of overflowing, and clearing it gives null again,
    // not an empty string.
    EXPECT_EQ(strlen(qv_getLoadError()), 255u);
    qv_clearLoadError();
    EXPECT_EQ(qv_getLoadError(), nullptr);
}

// ---------------------------------------------------------------------------
// Fonts: the record in front of the body.

// A font of one page with the glyph "A": a 1 x 1 white bitmap.
Bytes tinyFontBody()
{
    Bytes glyph = {6, 0, 0, 0};
    auto dot = bitmapFromArt({"."});
    Bytes bitmap = qvfiles::imageBody(dot.get());
    glyph.insert(glyph.end(), bitmap.begin(), bitmap.end());
    Bytes page = {0, 0, 0, 1};
    page.resize(36, 0);
    // 32 bytes of bits follow the 4 leading bytes, one bit for each of the page's 256 code points.
    // 65 = 8 * 8 + 1, so it is bit 1 of byte 8.
    page[4 + 8] = 0x02;  // code point 65: word 2, bit 1
    // The end offset of the only glyph in 4 bytes, lowest first. One byte is enough for its value
    // because the glyph is this small.
    page.push_back(uint8_t(glyph.size()));
    page.push_back(0);
    page.push_back(0);
    page.push_back(0);
    page.insert(page.end(), glyph.begin(), glyph.end());
    Bytes body = {0, 10, 1, 2};
    // 4 leading bytes and 64 bytes of page bits, which cover 512 pages of 256 code points. The
    // page's end offset and the page itself follow.
    body.resize(68, 0);
    body[4] = 0x01;  // page 0 present
    for (int i = 0; i < 4; ++i) body.push_back(uint8_t(page.size() >> (8 * i)));
    body.insert(body.end(), page.begin(), page.end());
    return body;
}

TEST_F(DataFiles, FontsLoadWithTheirRecordInFront)
{
    Bytes file = qvfiles::fileHeader(" FNT", 0);
    Bytes body = tinyFontBody();
    file.insert(file.end(), body.begin(), body.end());
    writeHost(bundle("tiny.qft"), file);
    int size = 0;
    uint8_t* font = static_cast<uint8_t*>(qv_loadDataAtPath("tiny", kQVDataFileFont, &size, 0, nullptr));
    ASSERT_NE(font, nullptr) << loadError();
    EXPECT_EQ(size, int(body.size()));
    // The loader puts a 32-byte font record in front of the body on its own, although the prefix
    // asked for is 0. The size still counts the body alone.
    EXPECT_EQ(bodyOf(font + 32, body.size()), body);
    auto* record = reinterpret_cast<LCDFont*>(font);
    EXPECT_TRUE(record->state & kFontDataByAddress);
    EXPECT_EQ(record->data, font + 32);
    EXPECT_NE(LCDFont_getGlyphForCharacter(record, 'A'), nullptr);
    qv_free(font);

    qv_setShouldUseOldFontLayout(1);
    font = static_cast<uint8_t*>(qv_loadDataAtPath("tiny", kQVDataFileFont, &size, 0, nullptr));
    ASSERT_NE(font, nullptr) << loadError();
    // The old layout has 16 bytes in front and no address: the data is found right behind the
    // record.
    EXPECT_EQ(bodyOf(font + 16, body.size()), body);
    EXPECT_FALSE(reinterpret_cast<LCDFont*>(font)->state & kFontDataByAddress);
    qv_free(font);
    qv_setShouldUseOldFontLayout(0);

    // One byte short of the last page.
    file.pop_back();
    writeHost(bundle("tiny.qft"), file);
    EXPECT_EQ(qv_loadDataAtPath("tiny", kQVDataFileFont, &size, 0, nullptr), nullptr);
    EXPECT_EQ(loadError(), "invalid font data");
}

TEST_F(DataFiles, FontsFromTheFontWriterLoadBack)
{
    // The code points lie on pages 0, 0x30 and 0x200. The last is number 512, one past what 512
    // page bits can mark, which is why the font is wide. 'A' has a kerning pair within its page
    // and one across pages.
    qvfont::Font font;
    font.height = 9;
    font.tracking = 1;
    font.wide = true;
    auto glyph = [](uint32_t c, int advance, std::vector<qvfont::Kerning> k) {
        qvfont::Glyph g;
        g.codepoint = c;
        g.advance = advance;
        g.kerning = std::move(k);
        g.image.width = 3;
        g.image.height = 2;
        // The cast keeps the low three bits of the code as the three pixels of the first row: 65
        // << 5 = 2080, and its low byte is 0x20.
        g.image.rows = {uint8_t(c << 5), 0x40};
        return g;
    };
    font.glyphs = {glyph('A', 4, {{'V', -1}, {0x3042, 2}}), glyph('V', 4, {}), glyph(0x3042, 8, {}),
                   glyph(0x20001, 9, {})};
    qvfiles::Bytes body;
    std::string why;
    ASSERT_TRUE(qvfont::writeBody(font, body, &why)) << why;
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        qvfiles::Bytes file;
        ASSERT_TRUE(qvfont::writeFile(font, compressed, file, &why)) << why;
        writeHost(bundle("fonts/body.qft"), file);
        int size = 0;
        auto* loaded = static_cast<uint8_t*>(qv_loadDataAtPath("fonts/body", kQVDataFileFont, &size, 0, nullptr));
        ASSERT_NE(loaded, nullptr) << loadError();
        EXPECT_EQ(bodyOf(loaded + 32, size_t(size)), body);
        auto* record = reinterpret_cast<LCDFont*>(loaded);
        EXPECT_TRUE(record->state & kFontWide);
        LCDFontGlyph* a = LCDFont_getGlyphForCharacter(record, 'A');
        ASSERT_NE(a, nullptr);
        // Kerning is signed: -1 has to come back as -1 and not as a large positive number.
        EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(a, 'A', 'V'), -1);
        EXPECT_EQ(LCDFontGlyph_getKerningForCharacters(a, 'A', 0x3042), 2);
        ASSERT_NE(LCDFont_getGlyphForCharacter(record, 0x20001), nullptr);
        EXPECT_EQ(LCDFont_getGlyphForCharacter(record, 0x20001)->advance, 9);
        qv_free(loaded);
    }
}

}  // namespace
