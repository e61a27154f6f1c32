// quorvane.datastore: values kept as JSON in the game's data folder, the
// write that replaces the old file only when the new one is complete, and
// images saved as GIF or compiled image files.
#include "lua_files_fixture.h"

#if QV_HAVE_LIBGIF
#include <gif_lib.h>
#endif

namespace {

// Each test picks its own start, because one of them needs a game without a bundle ID. Lua globals
// outlive a single results() call: t and img are set in one chunk and used again in a later one,
// so the order of calls inside a test matters. Results are checked twice where possible, through
// the Lua return values and through the host files below dataDir().
class Datastore : public LuaFilesFixture {
protected:
    // A 16x8 image, white with its four left columns black.
    static constexpr const char* kMakeImage =
        "local g = quorvane.graphics img = g.image.new(16, 8, g.kColorWhite) g.pushContext(img) "
        "g.setColor(g.kColorBlack) g.fillRect(0, 0, 4, 8) g.popContext() ";
};

TEST_F(Datastore, NestedTablesRoundTripAndThePrettyFormIsIndented)
{
    startGame();
    EXPECT_EQ(results("t = {a = {b = {1, 2, {c = 'x'}}}, n = 3.5, flag = true, s = 'text'} "
                      "return quorvane.datastore.write(t)"),
              "true");
    // A length of 3 for r.a.b shows that the array part came back as a sequence although its third
    // element is a table, and n = 3.5 shows that fractions survive.
    EXPECT_EQ(results("local r = quorvane.datastore.read() return r.a.b[3].c, #r.a.b, r.n, r.flag, r.s"),
              "x,3,3.5,true,text");
    // A write without a name goes to data.json, and a read without one takes the same file.
    const std::string compact = readHost(dataDir() + "/data.json");
    EXPECT_EQ(compact.find('\n'), std::string::npos) << compact;

    EXPECT_EQ(results("return quorvane.datastore.write(t, 'pretty', true)"), "true");
    // The third argument of write asks for the indented form; a newline followed by a tab is
    // enough to tell it from the compact one.
    const std::string pretty = readHost(dataDir() + "/pretty.json");
    EXPECT_NE(pretty.find("\n\t"), std::string::npos) << pretty;
    EXPECT_EQ(results("return quorvane.datastore.read('pretty').a.b[2]"), "2");
    EXPECT_FALSE(std::filesystem::exists(dataDir() + "/pretty.tmp")) << "the temporary file was renamed";
}

TEST_F(Datastore, NamesAbsentOrNeverWrittenAndDeleted)
{
    startGame();
    EXPECT_EQ(results("return quorvane.datastore.read('never')"), "nil") << "one nil, nothing more";
    // Deleting a name that was never written still counts as success.
    EXPECT_EQ(results("return quorvane.datastore.delete('never')"), "true");
    // The second write passes a table as the name, so it falls back to the default file. The final
    // read() without a name therefore gives 6, while 42 still holds 5.
    EXPECT_EQ(results("quorvane.datastore.write(5, 42) quorvane.datastore.write(6, {}) "
                      "return quorvane.datastore.read(42), quorvane.datastore.read()"),
              "5,6")
        << "a number names a file; a table does not";
    // Relies on the delete running before the read in the same return list.
    EXPECT_EQ(results("return quorvane.datastore.delete(42), quorvane.datastore.read(42)"), "true,nil");
    writeHost(dataDir() + "/broken.json", "{\"a\": ");
    // The JSON stops after the colon, so the parse fails and read returns nil with a message
    // instead of raising. The rfind call at position 0 is a starts-with test; only the " at line "
    // part of the text is pinned.
    const std::string broken = results("return quorvane.datastore.read('broken')");
    EXPECT_EQ(broken.rfind("nil,", 0), 0u) << broken;
    EXPECT_NE(broken.find(" at line "), std::string::npos) << broken;
    // Names are cut at 250 characters; with the data folder in front such
    // a path is too long for the device, which refuses it.
    EXPECT_EQ(results("return select(2, pcall(quorvane.datastore.write, 1, string.rep('n', 300)))"),
              "Couldn't open file at " + std::string(250, 'n') + ".tmp: Invalid argument");
}

// A folder under the temporary name makes the open fail before the old file is touched. This
// failure is raised, so the call needs pcall, and select(2, ...) drops pcall's false and leaves
// the message.
TEST_F(Datastore, ABlockedTemporaryFileIsALuaErrorAndKeepsTheOldFile)
{
    startGame();
    ASSERT_EQ(results("return quorvane.datastore.write({old = true}, 'blocked')"), "true");
    std::filesystem::create_directories(dataDir() + "/blocked.tmp");
    EXPECT_EQ(results("return select(2, pcall(quorvane.datastore.write, {new = true}, 'blocked'))"),
              "Couldn't open file at blocked.tmp: Is a directory");
    EXPECT_EQ(results("return quorvane.datastore.read('blocked').old"), "true");
}

// Here the temporary file can be written, but a file cannot be renamed over a folder. Unlike a
// failed open, this comes back as false and a text, so there is no pcall.
TEST_F(Datastore, AFailedRenameReturnsFalseAndTheText)
{
    startGame();
    std::filesystem::create_directories(dataDir() + "/dir.json/inside");
    EXPECT_EQ(results("return quorvane.datastore.write({1}, 'dir')"), "false,Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(dataDir() + "/dir.json/inside")) << "the old entry is untouched";
    EXPECT_FALSE(std::filesystem::exists(dataDir() + "/dir.tmp")) << "the temporary file is removed";
}

TEST_F(Datastore, AnEncoderErrorRemovesTheTemporaryFileAndKeepsTheOld)
{
    startGame();
    ASSERT_EQ(results("return quorvane.datastore.write('old', 'enc')"), "true");
    // The table {[{}] = 1} has a table as its key, which JSON cannot express. The message is
    // searched for rather than compared whole.
    const std::string why = results("return select(2, pcall(quorvane.datastore.write, {[{}] = 1}, 'enc'))");
    EXPECT_NE(why.find("table key must be a number or string"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(dataDir() + "/enc.tmp"));
    EXPECT_EQ(results("return quorvane.datastore.read('enc')"), "old");
}

#if QV_HAVE_LIBGIF
TEST_F(Datastore, AGifNameWritesAOneBitGifInImages)
{
    startGame();
    EXPECT_EQ(results(std::string(kMakeImage) + "return quorvane.datastore.writeImage(img, 'shot.gif')"), "true");
    // A .gif name without a slash lands in the images folder below the data folder.
    const std::string path = dataDir() + "/images/shot.gif";
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    ASSERT_NE(gif, nullptr) << err;
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    // Exactly one frame is required before SavedImages[0] is used.
    ASSERT_EQ(gif->ImageCount, 1);
    const SavedImage& im = gif->SavedImages[0];
    ASSERT_EQ(im.ImageDesc.Width, 16);
    ASSERT_EQ(im.ImageDesc.Height, 8);
    // A GIF frame may carry its own palette, which takes precedence over the one for the whole
    // file; either is accepted.
    const ColorMapObject* colours = im.ImageDesc.ColorMap != nullptr ? im.ImageDesc.ColorMap : gif->SColorMap;
    ASSERT_NE(colours, nullptr);
    std::string rows;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Pixels are looked up through the palette, so the test does not depend on which index
            // stands for black. Rows are 16 bytes wide: x = 3, y = 2 is byte 35.
            const GifColorType c = colours->Colors[im.RasterBits[y * 16 + x]];
            rows += c.Red == 0 && c.Green == 0 && c.Blue == 0 ? '#' : '.';
        }
        rows += '\n';
    }
    // The raster and palettes belong to gif, so it is closed only after rows has been built.
    DGifCloseFile(gif, &err);
    std::string want;
    // The filled rectangle is 4 wide and 8 high, which gives four black and twelve white pixels in
    // each of the 8 rows.
    for (int y = 0; y < 8; ++y) want += "####............\n";
    EXPECT_EQ(rows, want);
}
#endif

TEST_F(Datastore, ANameWithASlashIsACompiledImageThatReadsBackEqual)
{
    startGame();
    EXPECT_EQ(results(std::string(kMakeImage) + "return quorvane.datastore.writeImage(img, 'a/b')"), "true");
    // The name is used as a path straight below the data folder, with no extension added.
    const std::string bytes = readHost(dataDir() + "/a/b");
    ASSERT_GE(bytes.size(), 16u);
    // The explicit length keeps the four zero bytes after the 12 characters of text; without it
    // the string would end at the first zero.
    EXPECT_EQ(bytes.substr(0, 16), std::string("Quorvane IMG\0\0\0\0", 16));
    // Compares against img, the global left by the previous chunk, and returns the first differing
    // position so that a failure says where.
    EXPECT_EQ(eval("(function() local back = quorvane.datastore.readImage('a/b') local w, h = back:getSize() "
                   "if w ~= 16 or h ~= 8 then return 'size ' .. w .. 'x' .. h end "
                   "for y = 0, 7 do for x = 0, 15 do "
                   "if back:sample(x, y) ~= img:sample(x, y) then return 'differs at ' .. x .. ',' .. y end "
                   "end end return 'equal' end)()"),
              "equal");
    EXPECT_EQ(results("return quorvane.datastore.readImage('nothing')"), "nil");
}

TEST_F(Datastore, WithoutABundleIDImagesAreRefusedButValuesWork)
{
    startBare();
    const char* error = "Must set a valid bundle ID to use quorvane.datastore";
    EXPECT_EQ(results(std::string(kMakeImage) +
                      "return select(2, pcall(quorvane.datastore.writeImage, img, 'x.gif'))"),
              error);
    // The missing bundle ID is reported even though no x.gif exists, where a game with an ID gets
    // nil for a missing image.
    EXPECT_EQ(results("return select(2, pcall(quorvane.datastore.readImage, 'x.gif'))"), error);
    EXPECT_EQ(results("quorvane.datastore.write({k = 'v'}) return quorvane.datastore.read().k"), "v");
}

TEST_F(Datastore, AnUnwritableImageReturnsFalseAndTheText)
{
    startGame();
    // A folder already holds the name of the GIF. As with a failed rename of a value, the error is
    // returned and not raised.
    std::filesystem::create_directories(dataDir() + "/images/taken.gif");
    EXPECT_EQ(results(std::string(kMakeImage) + "return quorvane.datastore.writeImage(img, 'taken.gif')"),
              "false,Is a directory");
}

}  // namespace
