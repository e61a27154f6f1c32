// quorvane.file and its file objects on small fixture files: line and byte
// reads, type detection, open modes, write failures by format version,
// closed objects, listings and modification times, the json library's
// file-object forms, and the files a game leaves open when it is reloaded.
#include <dirent.h>

#include "api/lua/file.h"
#include "base/mem.h"
#include "lua_files_fixture.h"

namespace {

// Every test here starts from the bare game. Fixtures are written to bundleDir(), files that Lua
// writes are checked in dataDir(), and a plain open for reading finds files in either, which is
// why a test can write a file and read it back by the same name.
class FileModule : public LuaFilesFixture {
protected:
    void SetUp() override
    {
        LuaFilesFixture::SetUp();
        startBare();
    }
};

struct LineCase {
    const char* bytes;
    const char* lines;  // readline results until the first nil, joined by "|"
};

// "\r\n" is one break but "\n\r" is two, so "a\n\rb\r" gives a, an empty line and b. A break at
// the very end adds no further empty line: "a\n\n" gives a, one empty line and then nil.
TEST_F(FileModule, ReadlineEndsLinesAtEveryKindOfBreak)
{
    const LineCase cases[] = {
        {"a\rb", "a|b|nil"},      {"a\r\nb", "a|b|nil"}, {"a\n\n", "a||nil"},
        {"", "nil"},              {"a\n\rb\r", "a||b|nil"}, {"last", "last|nil"},
    };
    for (const LineCase& c : cases) {
        writeHost(bundleDir() + "/lines.txt", std::string(c.bytes));
        // The result is stored before the loop tests it, so the closing nil appears in the joined
        // text and an early end of file would show.
        EXPECT_EQ(eval("(function() local f = quorvane.file.open('lines.txt') local out = {} "
                       "repeat local l = f:readline() out[#out + 1] = tostring(l) until l == nil "
                       "f:close() return table.concat(out, '|') end)()"),
                  c.lines)
            << "bytes: " << c.bytes;
    }
}

TEST_F(FileModule, ReadlineCollectsALongLine)
{
    // The second readline must give "end", which shows that the long line was consumed up to and
    // including its break and no further.
    writeHost(bundleDir() + "/long.txt", std::string(100000, 'x') + "\nend");
    EXPECT_EQ(results("local f = quorvane.file.open('long.txt') local a = f:readline() return #a, f:readline()"),
              "100000,end");
}

TEST_F(FileModule, ReadGivesBytesAndCounts)
{
    // The file is 2004 bytes long. Seeking to 1990 therefore leaves 14 bytes to read, and four
    // bytes before the end is position 2000.
    writeHost(bundleDir() + "/bytes.bin", std::string(2000, 'q') + "tail");
    EXPECT_EQ(results("local f = quorvane.file.open('bytes.bin') local s, n = f:read(3) return s, n"), "qqq,3");
    // A count of 512 or more goes through a heap buffer; the end cuts it.
    EXPECT_EQ(results("local f = quorvane.file.open('bytes.bin') f:seek(1990) local s, n = f:read(4096) "
                      "return #s, n, s:sub(-4)"),
              "14,14,tail");
    // A negative count reads nothing and gives an empty string and 0, hence the bare comma in
    // front.
    EXPECT_EQ(results("local f = quorvane.file.open('bytes.bin') return f:read(-5)"), ",0");
    // The position is saved before the read moves it. The read stands last in the return list so
    // that both of its results are kept.
    EXPECT_EQ(results("local f = quorvane.file.open('bytes.bin') f:seek(-4, quorvane.file.kSeekFromEnd) "
                      "local t = f:tell() return t, f:read(10)"),
              "2000,tail,4");
}

TEST_F(FileModule, AReadTheHeapCannotHoldGivesNilAndOutOfMemory)
{
    writeHost(bundleDir() + "/small.bin", "abc");
    // 64 << 20 is 67108864 bytes, well below the 200000000 asked for. The file has only three
    // bytes, so it is the requested count and not the file size that makes the read fail.
    qv_setHostHeapLimit(64u << 20);
    const std::string got = results("local f = quorvane.file.open('small.bin') return f:read(200000000)");
    // The limit is put back to 0 before the checks, so that the next read runs without it.
    qv_setHostHeapLimit(0);
    EXPECT_EQ(got, "nil,out of memory");
    EXPECT_EQ(results("local f = quorvane.file.open('small.bin') return f:read(4096)"), "abc,3");
}

// The bytes field has three meanings: empty makes a folder, "-" creates nothing, and anything else
// is the file's content. It is a std::string because the headers contain zero bytes that a C
// string would cut off.
struct TypeCase {
    const char* name;
    std::string bytes;  // empty: a folder
    const char* type;
};

TEST_F(FileModule, GetTypeReadsTheHeader)
{
    const std::string pad(8, '\0');
    const TypeCase cases[] = {
        {"pic.qvi", std::string("Quorvane IMG\0\0\0\0", 16) + pad, "image"},
        {"code.qvz", std::string("Quorvane QVZ\0\0\0\0", 16), "qvz"},
        {"snd.qva", std::string("Quorvane AUD\0\0\0\0", 16), "audio"},
        {"folder", "", "directory"},
        {"notes.txt", "just some text, long enough to fill a header", "nil"},
        {"short.qvi", "Quorvane I", "nil"},  // ten bytes
        {"magic.qvi", std::string("Quorvant IMG\0\0\0\0", 16), "nil"},
        {"tag.qvi", std::string("Quorvane XYZ\0\0\0\0", 16), "nil"},
        {"missing.qvi", "-", "nil"},
    };
    // Two of the recognised files are nothing but a 16-byte header, so no content after it is
    // needed. The extension does not decide: short.qvi, magic.qvi and tag.qvi all give nil, the
    // last because its third word is unknown although the first matches.
    for (const TypeCase& c : cases) {
        if (c.bytes.empty())
            std::filesystem::create_directories(bundleDir() + "/" + c.name);
        else if (c.bytes != "-")
            writeHost(bundleDir() + "/" + c.name, c.bytes);
        EXPECT_EQ(eval(std::string("quorvane.file.getType('") + c.name + "')"), c.type) << c.name;
    }
    EXPECT_EQ(tx_file_openFileCount(), 0) << "getType closes what it opened";
}

TEST_F(FileModule, OpenModesAndTheRawBitDropped)
{
    // 0x84 is 0x80 plus 4, and 4 is the mode other tests here pass to write. The extra bit must
    // not change the result.
    EXPECT_EQ(run("local f = quorvane.file.open('out.txt', 0x84) f:write('written') f:close()"), "");
    EXPECT_EQ(readHost(dataDir() + "/out.txt"), "written") << "0x84 writes into the data folder";
    EXPECT_EQ(run("local f = quorvane.file.open('out.txt', quorvane.file.kFileAppend) f:write('+more') f:close()"),
              "");
    EXPECT_EQ(readHost(dataDir() + "/out.txt"), "written+more");
    // A nil mode, or a third argument, leaves the mode at kFileRead.
    EXPECT_EQ(results("local f = quorvane.file.open('out.txt', nil) return f:read(7)"), "written,7");
    EXPECT_EQ(results("local f = quorvane.file.open('out.txt', 4, 'x') return f:read(7)"), "written,7");
    EXPECT_EQ(results("return quorvane.file.open('absent.txt')"), "nil,No such file");
}

// The file is opened with the default read mode, so writing to it has to fail. The two versions
// sit on either side of the boundary, and qvxversion is changed with the game already running, so
// the version has to be looked up at run time.
TEST_F(FileModule, WriteFailureResultsFollowTheFormatVersion)
{
    writeHost(bundleDir() + "/ro.txt", "x");
    const char* script = "local f = quorvane.file.open('ro.txt') return f:write('abc')";
    qvxversion = 10099;
    const std::string old = results(script);
    // No comma means a single result, which can then be parsed as a number.
    EXPECT_EQ(old.find(','), std::string::npos) << old;
    EXPECT_LT(std::stoi(old), 0) << "older games get the negative result alone";
    qvxversion = 10100;
    EXPECT_EQ(results(script), "0,Bad file descriptor");
}

TEST_F(FileModule, ClosedObjectsRefuseEveryMethodButClose)
{
    // f is a global on purpose: the loop below calls methods on the same closed object from
    // separate chunks.
    EXPECT_EQ(run("f = quorvane.file.open('c.txt', 4) f:close() f:close()"), "") << "closing twice does nothing";
    for (const char* call : {"f:write('x')", "f:read(1)", "f:readline()", "f:seek(0)", "f:tell()", "f:flush()"})
        EXPECT_NE(run(call).find("file was closed"), std::string::npos) << call;
    EXPECT_EQ(tx_file_openFileCount(), 0);
}

TEST_F(FileModule, CollectionClosesAnUnclosedObject)
{
    EXPECT_EQ(run("local f = quorvane.file.open('gc.txt', 4) f:write('kept')"), "");
    // The local went out of reach when the chunk ended, but the file stays open until a collection
    // runs. The full collection then closes it, and the text must have reached the disk by that
    // time.
    EXPECT_EQ(tx_file_openFileCount(), 1);
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(tx_file_openFileCount(), 0);
    EXPECT_EQ(readHost(dataDir() + "/gc.txt"), "kept");
}

TEST_F(FileModule, ModtimeOfAMissingFileGivesNoValues)
{
    // select('#', ...) counts the results, which tells no values apart from a single nil.
    EXPECT_EQ(eval("select('#', quorvane.file.modtime('none.txt'))"), "0");
    writeHost(bundleDir() + "/t.txt", "x");
    EXPECT_EQ(eval("(function() local t = quorvane.file.modtime('t.txt') "
                   "return t.year >= 2000 and t.month >= 1 and t.day >= 1 and t.second ~= nil end)()"),
              "true");
}

TEST_F(FileModule, FoldersRenameDeleteAndExistence)
{
    // mkdir creates the missing parents too, so a and a/b exist after the one call.
    EXPECT_EQ(results("return quorvane.file.mkdir('a/b/c'), quorvane.file.isdir('a/b'), quorvane.file.exists('a/b/c')"),
              "true,true,true");
    // A missing file has size -1, which keeps it apart from an empty one.
    EXPECT_EQ(results("local f = quorvane.file.open('a/b/c/f.txt', 4) f:write('12345') f:close() "
                      "return quorvane.file.getSize('a/b/c/f.txt'), quorvane.file.getSize('nope')"),
              "5,-1");
    EXPECT_EQ(results("return quorvane.file.rename('a/b/c/f.txt', 'g.txt'), quorvane.file.exists('g.txt')"),
              "true,true");
    // The file was moved out, but a still contains b, so a plain delete refuses it. The second
    // argument makes the delete recursive, and isdir then confirms that the folder is gone.
    EXPECT_EQ(results("return quorvane.file.delete('a'), quorvane.file.delete('a', true), quorvane.file.isdir('a')"),
              "false,true,false");
}

TEST_F(FileModule, ListFilesDefaultsToTheGameFolderAndHidesByVersion)
{
    writeHost(bundleDir() + "/visible.txt", "v");
    writeHost(bundleDir() + "/.hidden", "h");
    std::filesystem::create_directories(bundleDir() + "/sub");
    // Folders are listed with a trailing slash, which is how sub/ differs from a file of that
    // name.
    EXPECT_EQ(eval("table.concat(quorvane.file.listFiles(), ',')"), "sub/,visible.txt") << "lists \".\"";
    EXPECT_EQ(eval("quorvane.file.listFiles('nowhere')"), "nil");

    struct HiddenCase {
        int version;
        const char* flag;
        const char* names;
    };
    // Below 11100 hidden entries are always listed; the device file system
    // itself lists them for every game below 11102, whatever the flag.
    const HiddenCase cases[] = {
        {11099, "false", ".hidden,sub/,visible.txt"}, {11100, "false", ".hidden,sub/,visible.txt"},
        {11102, "false", "sub/,visible.txt"},         {11102, "true", ".hidden,sub/,visible.txt"},
    };
    // The version changes between calls without a reload. At 11100 the flag is false and .hidden
    // is still listed; at 11102 the same flag hides it, and true brings it back.
    for (const HiddenCase& c : cases) {
        qvxversion = c.version;
        EXPECT_EQ(eval(std::string("table.concat(quorvane.file.listFiles('.', ") + c.flag + "), ',')"), c.names)
            << c.version << " " << c.flag;
    }
}

TEST_F(FileModule, JsonReadsAndWritesThroughFileObjects)
{
    // encodeToFile writes at the object's current position and leaves it open, so the newline
    // written next follows the JSON directly.
    EXPECT_EQ(run("local f = quorvane.file.open('j.json', quorvane.file.kFileWrite) "
                  "json.encodeToFile(f, {a = 1}) f:write('\\n') f:close()"),
              "");
    EXPECT_EQ(readHost(dataDir() + "/j.json"), "{\"a\":1}\n");
    EXPECT_EQ(eval("json.decodeFile(quorvane.file.open('j.json')).a"), "1");
    EXPECT_NE(run("local f = quorvane.file.open('j.json') f:close() json.decodeFile(f)")
                  .find("json.decodeFile requires a path or a quorvane.file.file object"),
              std::string::npos)
        << "a closed object gives no handle";
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses. That surplus
// is the same each time, so only differences between two counts mean anything. Gives -1 if the
// folder cannot be opened.
int openDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

TEST_F(FileModule, FilesLeftOpenCloseWhenTheGameIsReloaded)
{
    const std::string path =
        install("frames", "Files", std::string("name=Files\nbundleID=") + kBundleID + "\nqvxversion=30100\n");
    // The same call with null comes before the first count and before the last, so both are taken
    // in the same state and can be compared for equality.
    qv_loadQVX(nullptr, nullptr);
    const int before = openDescriptors();
    // Fifty loads of twenty files would add up to 1000 descriptors if none were closed. A leak
    // already shows in the second round, with 40 files open instead of 20.
    for (int load = 0; load < 50; ++load) {
        ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), 0) << error();
        // The global table keeps all twenty objects reachable, so the collector cannot close them
        // early and it is the reload that has to.
        ASSERT_EQ(run("kept = {} for i = 1, 20 do kept[i] = quorvane.file.open('open' .. i .. '.txt', 4) end"), "");
        ASSERT_EQ(tx_file_openFileCount(), 20);
        ASSERT_LE(openDescriptors(), before + 20) << "load " << load;
    }
    qv_loadQVX(nullptr, nullptr);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(tx_file_openFileCount(), 0);
}

}  // namespace
