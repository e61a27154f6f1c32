// quorvane.file.run and quorvane.file.load over compiled ".qvz" files built
// here segment by segment: what runs, what each refuses and the texts of
// their errors.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "api/lua/file.h"
#include "lua_files_fixture.h"

namespace {

using Bytes = std::string;

// Writes the low n bytes of v, lowest first, whatever the host's byte order. Anything above n
// bytes is dropped: putLE(b, 0x012345, 3) appends 45 23 01.
void putLE(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) b.push_back(char(uint8_t(v >> (8 * i))));
}

// The result is 16 bytes: 8 for the name, 4 for the tag and 4 zero bytes. That is why the expected
// errors place the first segment at offset 16. A replacement tag must also be four characters long
// to keep that offset.
Bytes header(const char* tag = " QVZ")
{
    Bytes b = std::string("Quorvane") + tag;
    putLE(b, 0, 4);
    return b;
}

// One segment: kind, 24-bit length (the data's unless given), name,
// padding to the next multiple of 4 of the file offset, the data.
void segment(Bytes& b, uint8_t kind, const std::string& name, const Bytes& data, int64_t length = -1)
{
    b.push_back(char(kind));
    // A negative length means the real size of the data. A test passes its own number to make the
    // header disagree with the bytes that follow.
    putLE(b, uint32_t(length >= 0 ? length : int64_t(data.size())), 3);
    b += name;
    // The padding counts from the start of b, so b must hold the whole file so far, header
    // included. For a first segment named "main", the kind, length, name and NUL end at 25, and
    // the data starts at 28.
    b.push_back('\0');
    while (b.size() % 4 != 0) b.push_back('\0');
    b += data;
}

// A compressed Lua segment's data: the uncompressed length, then zlib.
Bytes compressedChunk(const std::string& source)
{
    // compressBound gives the worst case, which sizes the buffer. compress2 then overwrites n with
    // the size really used, so the append below takes n bytes and not the whole buffer.
    uLongf n = compressBound(source.size());
    std::vector<Bytef> out(n);
    EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(source.data()), source.size(), 9), Z_OK);
    Bytes b;
    putLE(b, uint32_t(source.size()), 4);
    b.append(reinterpret_cast<const char*>(out.data()), n);
    return b;
}

class QVZFiles : public LuaFilesFixture {
protected:
    void SetUp() override
    {
        LuaFilesFixture::SetUp();
        startBare();
    }
    void put(const std::string& name, const Bytes& bytes) { writeHost(bundleDir() + "/" + name, bytes); }
};

// helper returns 21 and main doubles it to 42. The second import yields nil and leaves helperRuns
// at 1, so the chunk did not run again. The trailing ... adds no value, so main received no
// arguments.
TEST_F(QVZFiles, RunLoadsEverySegmentAndRunsTheLastChunk)
{
    Bytes two = header();
    segment(two, 1, "helper", "helperRuns = (helperRuns or 0) + 1 return 21");
    segment(two, 1, "main", "local h = import 'helper' return h * 2, import 'helper', ...");
    put("two.qvz", two);
    EXPECT_EQ(results("return quorvane.file.run('two')"), "42,nil") << "x opens x.qvz; a chunk imports once";
    EXPECT_EQ(eval("helperRuns"), "1");
    // The environment given becomes the main chunk's and the imports'.
    Bytes env = header();
    segment(env, 1, "a", "return v + 1");
    segment(env, 1, "main", "return v, import 'a'");
    put("env.qvz", env);
    // The table replaces the globals, so import has to be handed over in it or main could not call
    // it. With v = 4, main returns 4 and the imported chunk 4 + 1 = 5.
    EXPECT_EQ(results("return quorvane.file.run('env.qvz', {v = 4, import = import})"), "4,5");
}

TEST_F(QVZFiles, LoadReturnsTheOneChunkUnrun)
{
    Bytes one = header();
    segment(one, 1, "only", "ran = true return v or 'no env'");
    put("one.qvz", one);
    // ran is read before f() is called, so nil there shows that loading alone did not execute the
    // chunk.
    EXPECT_EQ(results("local f = quorvane.file.load('one') return ran, f()"), "nil,no env");
    EXPECT_EQ(results("return quorvane.file.load('one.qvz', {v = 'given'})()"), "given");
    Bytes packed = header();
    // 0x81 is kind 1 with the top bit set, and here it goes with data made by compressedChunk.
    segment(packed, 0x81, "z", compressedChunk("return ('packed'):rep(3)"));
    put("packed.qvz", packed);
    EXPECT_EQ(results("return quorvane.file.load('packed')()"), "packedpackedpacked");
    // The chunk is named by the path exactly as given.
    Bytes bad = header();
    segment(bad, 1, "e", "error('boom')");
    put("bad.qvz", bad);
    EXPECT_EQ(results("return pcall(quorvane.file.load('bad'))"), "false,[string \"bad\"]:1: boom");
}

struct ErrorCase {
    const char* name;
    const char* call;     // run or load
    const char* path;     // as passed
    // nullptr in the long path row, whose text is put together in the loop because it contains the
    // path.
    const char* message;  // the error, exactly
};

TEST_F(QVZFiles, RefusalsAndTheirTexts)
{
    Bytes two = header();
    segment(two, 1, "a", "return 1");
    segment(two, 1, "main", "return 2");
    put("two.qvz", two);
    Bytes imageFirst = header();
    // This file breaks two of load's rules, a first segment of another kind and more than one
    // segment. The expected text is the one about the type, which pins which check wins.
    segment(imageFirst, 2, "pic", Bytes(8, '\0'));
    segment(imageFirst, 1, "main", "return 1");
    put("imagefirst.qvz", imageFirst);
    Bytes wrongType = header();
    segment(wrongType, 4, "odd", "data");
    put("wrongtype.qvz", wrongType);
    Bytes shortChunk = header();
    // The same file fails differently by call: run reports the overrun with its offset, while load
    // answers with its one-segment text.
    segment(shortChunk, 1, "main", "return 1", 100);  // claims 100 bytes, holds 8
    put("short.qvz", shortChunk);
    Bytes cut = header();
    // The container is well formed here and the Lua source is not, so the failure comes from
    // compiling the chunk.
    segment(cut, 1, "main", "return (");
    put("cut.qvz", cut);
    Bytes yields = header();
    segment(yields, 1, "main", "coroutine.yield(1)");
    put("yields.qvz", yields);
    put("tiny.qvz", "Quorvane Q");  // ten bytes
    Bytes image = header(" IMG");
    image += Bytes(8, '\0');
    put("image.qvz", image);
    // With ".qvz" added this makes 255 characters, yet the expected message quotes the path
    // without the extension. The string must outlive cases, which keeps its c_str().
    const std::string longPath(251, 'p');

    const ErrorCase cases[] = {
        {"two segments", "load", "two", "qvz files loaded with file.load() can only contain one segment (i.e., no imports)"},
        {"image first", "load", "imagefirst", "unexpected segment type in file.load()"},
        {"wrong type (run)", "run", "wrongtype", "unexpected segment type 4 at offset 16"},
        {"wrong type (load)", "load", "wrongtype", "unexpected segment type in file.load()"},
        {"short chunk (run)", "run", "short", "lua_loadQVZ: segment at offset 16 runs past the end of the file"},
        {"short chunk (load)", "load", "short",
         "qvz files loaded with file.load() can only contain one segment (i.e., no imports)"},
        {"cut chunk (load)", "load", "cut", "luaL_loadbuffer failed"},
        {"yield", "run", "yields", "yielding from file:run() isn't supported"},
        {"missing", "run", "nothere", "file not found: nothere.qvz"},
        {"ten bytes", "load", "tiny", "tiny.qvz isn't a valid QVZ file"},
        {"long path", "run", longPath.c_str(), nullptr},
    };
    for (const ErrorCase& c : cases) {
        // pcall returns false and the message, and select(2, ...) leaves just the message to
        // compare. The path goes between single quotes in Lua source, so a row's path must not
        // contain one.
        const std::string got = results(std::string("return select(2, pcall(quorvane.file.") + c.call + ", '" +
                                        c.path + "'))");
        const std::string want = c.message != nullptr ? c.message : "path too long: " + longPath;
        EXPECT_EQ(got, want) << c.name;
    }
    // A wrong header gives the header check's own text.
    EXPECT_EQ(results("return select(2, pcall(quorvane.file.run, 'image'))"), "wrong file type: was expecting 1");
    // Checked after all the refusals, so a handle left open by one of them shows up here.
    EXPECT_EQ(tx_file_openFileCount(), 0);
}

// The iterator's own descriptor on /proc/self/fd is counted too. It adds the same amount to each
// call, so compare two results with each other rather than with a fixed number.
int openDescriptors()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator()));
}

TEST_F(QVZFiles, RefusedFilesAreClosed)
{
    Bytes wrongType = header();
    segment(wrongType, 4, "odd", "data");
    put("wrongtype.qvz", wrongType);
    run("pcall(quorvane.file.run, 'wrongtype')");
    // The baseline follows one refused run, so whatever the first call opens for good is not taken
    // for a leak.
    const int before = openDescriptors();
    // Two refusals per round make 600, so even a leak in just one of the two calls would move the
    // count by 300.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(run("pcall(quorvane.file.run, 'wrongtype') pcall(quorvane.file.load, 'wrongtype')"), "");
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
