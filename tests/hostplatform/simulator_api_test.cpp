/*
 * Tests the simulator calls that reach outside the game: writing a picture file, fetching a URL,
 * opening one in the browser and ending the process. Log lines from the host land in hostLines,
 * which the fixture empties before a test, so assertions can read the last line as the outcome of
 * the latest call. Written pictures are decoded again with zlib and compared pixel by pixel,
 * fetches go to a local HTTP server, and browser and exit calls go to replaceable seams. The
 * system-game switch decides whether these calls act at all.
 */
#include "simulator_api.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "platform_hooks.h"

namespace {

std::vector<std::string> hostLines;
void captureHostLine(const std::string& line) { hostLines.push_back(line); }

// A decoded PNG file of the kind written here (8-bit RGB or RGBA, filter 0).
struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

// PNG numbers are big-endian, so bytes 00 00 00 0A give 10. The uint8_t casts keep a char of 0x80
// or more from being sign-extended into the higher bytes. The caller must ensure that four bytes
// exist from at.
uint32_t big32(const std::string& s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

bool readPicture(const std::string& path, Picture* out)
{
    const std::string file = hosttest::readFile(path);
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes surround
    // the data and the next chunk starts at 12 + length.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = big32(file, at);
        const std::string type = file.substr(at + 4, 4);
        // The CRC covers type and data but not the length field, hence the start at + 4 and the
        // length + 4.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(file.data() + at + 4), uInt(length + 4));
        if (crc != big32(file, at + 8 + length)) return false;
        if (type == "IHDR") {
            out->width = int(big32(file, at + 8));
            out->height = int(big32(file, at + 12));
            // IHDR data starts at + 8: width, height, bit depth at + 16, then the colour type at +
            // 17, where 6 means RGBA.
            out->channels = file[at + 17] == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined before
            // inflating.
            idat += file.substr(at + 8, length);
        }
        at += 12 + length;
    }
    // Each row carries a leading filter byte: 10x2 RGBA inflates to 2 * (1 + 40) = 82 bytes.
    std::vector<uint8_t> raw(size_t(out->height) * (1 + size_t(out->width) * size_t(out->channels)));
    uLongf rawLength = raw.size();
    if (uncompress(raw.data(), &rawLength, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK)
        return false;
    const size_t row = 1 + size_t(out->width) * size_t(out->channels);
    // Skips the filter byte, so row 1 of that example copies bytes 42 to 81.
    for (int y = 0; y < out->height; ++y) out->pixels.insert(out->pixels.end(), &raw[y * row + 1], &raw[(y + 1) * row]);
    return true;
}

class SimulatorApi : public ::testing::Test {
protected:
    hosttest::TempDir temp;
    // Must stay declared after temp, whose path it reads during construction. It makes "~" lead
    // into the temporary folder.
    hosttest::ScopedEnv home{"HOME", temp.path()};

    void SetUp() override
    {
        qvhost::resetPlatformState();
        hostLines.clear();
        qvhost::setHostLogSink(captureHostLine);
        hosttest::setSystemGame(false);  // a game run from its own folder
    }
    void TearDown() override
    {
        // Puts default seams back so that one test's lambdas don't serve the next.
        qvhost::setSimulatorApiSeams(qvhost::SimulatorApiSeams());
        qvhost::resetPlatformState();
    }
};

// --- writeToFile -----------------------------------------------------------------------

TEST_F(SimulatorApi, ImagesBecomePNGFilesWithTheirMaskAsAlpha)
{
    // 10x2 pixels in rows of 2 bytes: row 0 alternates white and black,
    // row 1 is white from x = 8; the mask hides the first column.
    const uint8_t rows[] = {0xAA, 0x80, 0x00, 0xC0};
    // The leftmost pixel is the highest bit: 0x7F clears x = 0 and keeps 1 to 7, 0xC0 keeps 8 and
    // 9.
    const uint8_t mask[] = {0x7F, 0xC0, 0x7F, 0xC0};
    hosttest::LogCapture warnings;
    // Covers three path steps at once: "~" becomes HOME, "new/.." cancels out, and the absent
    // shots folder gets made.
    ASSERT_EQ(tx_graphics_writeToFile_cpp("~/shots/new/../a.png", rows, mask, 10, 2, 2), 1);
    ASSERT_EQ(hostLines.back(), "writeToFile() OK: " + temp / "shots/a.png");

    Picture p;
    ASSERT_TRUE(readPicture(temp / "shots/a.png", &p));
    EXPECT_EQ(p.width, 10);
    EXPECT_EQ(p.height, 2);
    ASSERT_EQ(p.channels, 4);
    // Four bytes per pixel, so (8, 1) starts at (10 + 8) * 4 = 72.
    auto at = [&](int x, int y) { return &p.pixels[(size_t(y) * 10 + size_t(x)) * 4]; };
    EXPECT_EQ(at(0, 0)[0], 255);
    EXPECT_EQ(at(0, 0)[3], 0);  // masked off
    EXPECT_EQ(at(1, 0)[0], 0);
    EXPECT_EQ(at(1, 0)[3], 255);
    EXPECT_EQ(at(8, 0)[1], 255);
    EXPECT_EQ(at(9, 0)[2], 0);
    EXPECT_EQ(at(7, 1)[0], 0);
    EXPECT_EQ(at(8, 1)[0], 255);
    EXPECT_EQ(at(9, 1)[3], 255);

    // An upper-case extension counts too, and without a mask the file has no alpha channel.
    ASSERT_EQ(tx_graphics_writeToFile_cpp((temp / "b.PNG").c_str(), rows, nullptr, 10, 2, 2), 1);
    Picture q;
    ASSERT_TRUE(readPicture(temp / "b.PNG", &q));
    EXPECT_EQ(q.channels, 3);
    EXPECT_EQ(q.pixels[0], 255);
    EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(SimulatorApi, BadPicturesAreRefusedAndLogged)
{
    const uint8_t rows[4] = {0};
    struct Case {
        std::string path;
        int width, height, rowbytes;
    };
    const Case cases[] = {
        {temp / "a.sh", 10, 2, 2},            // not a picture file
        {temp / "a.png", 10, 2, 1},           // rows too short for the width
        {temp / "a.png", 0, 2, 2},            // empty
        {temp / "no/such/deep/a.png", 8, 1, 1},  // only one folder level is made
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tx_graphics_writeToFile_cpp(c.path.c_str(), rows, nullptr, c.width, c.height, c.rowbytes), 0)
            << c.path;
        // rfind with position 0 matches at the start alone, which makes it a prefix test.
        EXPECT_EQ(hostLines.back().rfind("writeToFile() FAILED: ", 0), 0u) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "a.sh"));
    EXPECT_FALSE(std::filesystem::exists(temp / "a.png"));
}

// --- Games on the disk -------------------------------------------------------------------

TEST_F(SimulatorApi, OnlyTheDevelopersOwnGameReachesTheHost)
{
    hosttest::setSystemGame(true);
    ASSERT_FALSE(qvhost::developerGameRunning());
    hosttest::LogCapture warnings;
    const uint8_t rows[1] = {0xFF};
    EXPECT_EQ(tx_graphics_writeToFile_cpp((temp / "x.png").c_str(), rows, nullptr, 8, 1, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(temp / "x.png"));
    // Junk starting values show that a refused call still resets both outputs.
    char* data = reinterpret_cast<char*>(0x1);
    int length = -1;
    tx_getURL_cpp("http://127.0.0.1:1/", &data, &length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    // Static, so that lambdas without captures can reach them; zeroed by hand because statics
    // outlive a repeated run.
    static int opened, exited;
    opened = 0;
    exited = 0;
    qvhost::SimulatorApiSeams seams;
    seams.openInBrowser = [](const char*) { return ++opened > 0; };
    // Counts instead of exiting, which would end the test program.
    seams.exitProcess = [](int) { ++exited; };
    qvhost::setSimulatorApiSeams(seams);
    tx_openURL_cpp("https://example.test/");
    qvhost::simulatorExit(3);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(exited, 0);

    auto lines = warnings.lines();
    // One warning per refused call, in call order: write, fetch, open, exit.
    ASSERT_EQ(lines.size(), 4u);
    for (auto& line : lines) EXPECT_EQ(line.first, 3);
    EXPECT_EQ(lines[0].second, "quorvane.simulator.writeToFile is only available to a game run from its own folder");
    EXPECT_EQ(lines[3].second, "quorvane.simulator.exit is only available to a game run from its own folder");

    // With the same seams still set, the switch alone lets both calls through.
    hosttest::setSystemGame(false);
    tx_openURL_cpp("https://example.test/");
    qvhost::simulatorExit(3);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(exited, 1);
}

// --- URLs --------------------------------------------------------------------------------

TEST_F(SimulatorApi, WebURLsAreFetchedOthersAreNot)
{
    httplib::Server server;
    server.Get("/hello", [](const httplib::Request&, httplib::Response& r) { r.set_content("hi there", "text/plain"); });
    server.Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.set_content("", "text/plain"); });
    server.Get("/away", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/hostname"); });
    server.Get("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; r.set_content("no", "text/plain"); });
    // Binding before the thread starts makes the port known here, and a free port avoids clashes.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    char* data = nullptr;
    int length = 0;
    tx_getURL_cpp((base + "/hello").c_str(), &data, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, size_t(length)), "hi there");
    EXPECT_EQ(hostLines.back(), "Read 8 bytes.");

    // An empty body, a redirect to a file URL and a 404 all end as null and 0, replacing what the
    // "/hello" fetch left.
    for (const char* path : {"/empty", "/away", "/gone"}) {
        tx_getURL_cpp((base + path).c_str(), &data, &length);
        EXPECT_EQ(data, nullptr) << path;
        EXPECT_EQ(length, 0) << path;
    }
    // listen_after_bind blocks its thread until stop, so join has to come second.
    server.stop();
    serving.join();

    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", "http://"}) {
        hostLines.clear();
        tx_getURL_cpp(url, &data, &length);
        EXPECT_EQ(data, nullptr) << url;
        ASSERT_EQ(hostLines.size(), 1u) << url;
        EXPECT_EQ(hostLines[0], std::string("Failed to parse URL: ") + url);
    }
    hostLines.clear();
    tx_getURL_cpp("gopher://h/?token=abc", &data, &length);
    // The query value is masked in the log while the rest of the URL stays readable.
    EXPECT_EQ(hostLines[0], "Failed to parse URL: gopher://h/?token=***");
}

TEST_F(SimulatorApi, OpenURLTakesOnlyWebURLs)
{
    static std::vector<std::string> opened;
    opened.clear();
    qvhost::SimulatorApiSeams seams;
    seams.openInBrowser = [](const char* url) {
        opened.push_back(url);
        return true;
    };
    qvhost::setSimulatorApiSeams(seams);
    tx_openURL_cpp("https://example.test/page");
    tx_openURL_cpp("file:///home/user/.ssh/id_rsa");
    tx_openURL_cpp("vnd.some-app://launch");
    // A null URL must neither crash nor reach the browser seam.
    tx_openURL_cpp(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/page"});
}

}  // namespace
