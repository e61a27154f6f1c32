// Game downloads over the game library's temporary disk: zips made at test
// time with minizip's writer, served by a loopback HTTP file server (with
// "Range", a cut first answer and a slow mode), through the host's real
// network driver. The test thread plays the game thread.
#ifndef QV_TESTS_HOSTNET_GAMELIBRARY_DOWNLOAD_FIXTURE_H
#define QV_TESTS_HOSTNET_GAMELIBRARY_DOWNLOAD_FIXTURE_H

#include <httplib.h>
#include <minizip/zip.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library_fixture.h"
#include "loopback_servers.h"
#include "net/gamelibrary/downloads.h"
#include "net/gamelibrary/unzip.h"
#include "system/settings.h"
#include "net/simple_http.h"
#include "net_fixture.h"
#include "network_driver.h"
#include "service_override_double.h"

namespace qvtest {

// Entries in order: a name ending in "/" is a folder. In names, "<NUL>" is
// written as one NUL byte (minizip's writer takes C strings).
inline std::string makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), 0);
    EXPECT_NE(zip, nullptr);
    const std::string nulMark = "<NUL>";
    std::vector<std::string> marked;
    for (const auto& [name, data] : entries) {
        std::string written = name;
        size_t at = written.find(nulMark);
        if (at != std::string::npos) {
            written.replace(at, nulMark.size(), "\x01");
            marked.push_back(written);
        }
        zip_fileinfo info{};
        EXPECT_EQ(zipOpenNewFileInZip64(zip, written.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        if (!data.empty()) EXPECT_EQ(zipWriteInFileInZip(zip, data.data(), unsigned(data.size())), ZIP_OK);
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    // The patch works on the finished bytes because a zip stores each name twice, in the local
    // header and in the central directory. The inner loop changes every occurrence. Checksums
    // cover entry data and not names, so they still match.
    for (const std::string& name : marked) {
        std::string nul = name;
        nul[nul.find('\x01')] = '\0';
        for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
            bytes.replace(at, name.size(), nul);
        }
    }
    // The temporary stream closes at the end of this statement, so the file on disk equals the
    // returned bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
}

// 64 KiB that do not compress, so that transfers take a while in slow mode.
inline const std::string& payload()
{
    static const std::string bytes = [] {
        std::string b(65536, '\0');
        uint32_t x = 12345;
        for (char& c : b) {
            // The unsigned product wraps modulo 2^32, and the fixed seed gives the same bytes on
            // every run. The top byte is taken because the low bits of such a generator repeat
            // quickly. The first step turns 12345 into 3554416254, whose top byte is 211.
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        return b;
    }();
    return bytes;
}

// A bundle archive: "<top>/qvxinfo" and "<top>/main.qvz" plus extra entries.
inline std::vector<std::pair<std::string, std::string>> bundleEntries(const std::string& top,
                                                                      const std::string& bundleID)
{
    return {{top + "/", ""},
            {top + "/qvxinfo", "name=Downloaded\nbundleID=" + bundleID + "\nbuildNumber=7\n"},
            {top + "/main.qvz", payload()}};
}

// Runs a real transfer from a loopback server into the library's temporary disk. serve() publishes
// an archive, listedGame() makes a game pointing at its URL, and the test starts the download and
// waits on recorded events. The handler ignores the file name in the URL, so each request gets the
// archive served last.
class DownloadTest : public LibraryTest {
protected:
    void SetUp() override
    {
        resetPlatform();
        qvhost::setNetworkProbeHost("");
        qvhost::setNetworkCAFile("");
        LibraryTest::SetUp();
        setServerOverride("");
        files.server().Get(R"(/files/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            // A missing header reads as an empty string, so a request from the start of the file
            // is recorded as "".
            std::string range = request.get_header_value("Range");
            std::string body;
            {
                std::lock_guard<std::mutex> guard(lock);
                ranges.push_back(range);
                // Copied under the lock, and captured by value below, because the content
                // providers run after this handler has returned and serve() may replace the
                // archive meanwhile.
                body = served;
            }
            // Read once per request: a later change of slowMs leaves a running answer at its old
            // pace.
            int pause = slowMs.load();
            // The exchange clears the flag as it reads it, so one request is cut and the retry
            // gets a whole answer.
            if (cutNext.exchange(false)) {
                // Half the file, then the connection drops.
                response.set_content_provider(body.size(), "application/zip",
                                              [body](size_t offset, size_t, httplib::DataSink& sink) {
                                                  // The full length is announced, but the second call
                                                  // finds the offset at the half and gives up. Of 1000
                                                  // bytes, 500 are sent.
                                                  if (offset >= body.size() / 2) return false;
                                                  sink.write(body.data() + offset, body.size() / 2 - offset);
                                                  return true;
                                              });
                return;
            }
            if (pause > 0) {
                response.set_content_provider(body.size(), "application/zip",
                                              [body, pause](size_t offset, size_t length, httplib::DataSink& sink) {
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                                  // At most 1 KiB goes out per pause. With 20 ms, the
                                                  // 64 KiB payload alone takes 64 pauses, about 1.3
                                                  // seconds, which leaves a test time to act in
                                                  // mid-transfer.
                                                  size_t n = std::min<size_t>({length, 1024, body.size() - offset});
                                                  sink.write(body.data() + offset, n);
                                                  return true;
                                              });
                return;
            }
            response.set_content(body, "application/zip");
        });
        files.start();
        L_events.clear();
        seamAnswers().onEvent = [this](const std::string& name) {
            std::string entry = name;
            if (name == "gameDownloadFinished") {
                // The event's arguments are on top of the Lua stack: the game, a status number and
                // a message. A nil message needs its own branch, since lua_tostring returns null
                // for it and a std::string cannot be built from null.
                entry += std::string(" ") + (lua_isnil(L, -3) ? "nil" : "game") + " " +
                         std::to_string(lua_tointeger(L, -2)) + " " +
                         (lua_isnil(L, -1) ? std::string("nil") : std::string(lua_tostring(L, -1)));
            }
            std::lock_guard<std::mutex> guard(lock);
            L_events.push_back(entry);
        };
    }
    void TearDown() override
    {
        // Also covers a test that stopped at a failed assertion with a transfer still running. The
        // network and the server are stopped only after the transfer has had time to end and
        // report.
        qv_cancelGameDownloads();
        qv_deinitGameDownloads();
        waitUntil([] { return qv_http_isDownloading() == 0; });
        // The last transfer's result is posted: let it arrive.
        for (int i = 0; i < 50; i++) {
            callRunloopCallbacks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        qv_network_stop();
        files.stop();
        // The hook captures this fixture, so it must be gone before the object is.
        seamAnswers().onEvent = nullptr;
        LibraryTest::TearDown();
        qvhost::setNetworkCAFile("");
        qvhost::setNetworkProbeHost("");
    }

    // Serves the archive at /files/<name>; its URL.
    std::string serve(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name = "game.zip")
    {
        std::string bytes = makeZip(zipScratch.path() + "/" + name, entries);
        std::lock_guard<std::mutex> guard(lock);
        served = bytes;
        return "http://127.0.0.1:" + std::to_string(files.port()) + "/files/" + name;
    }

    // A listed, never-installed game in the group's folder.
    QVGameInfo* listedGame(const std::string& bundleID, const std::string& url,
                           const char* groupName = kGameFolderPurchased, uint32_t type = kQVGameGroupTypePurchased)
    {
        QVGameGroup* g = qv_groupWithName(groupName, type, 1);
        QVGameInfo* game = qv_getGameInfoObjectFromPool();
        qv_getGameInfoUUID(game);
        game->detailsLoaded = 1;
        qv_setGameInfoTitle(game, bundleID.c_str(), -1);
        qv_setGameInfoBundleID(game, bundleID.c_str(), -1);
        qv_setGameInfoURL(game, url.c_str(), -1);
        qv_setGameInfoInstalledState(game, kQVGameStateNeverInstalled, 0);
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 0);
        qv_resetGamePathForUninstalledGame(game, g);
        qv_insertGameAtIndex(game, g, 0, 1);
        // Written last, so that the record holds the fields set above.
        qv_writeGameInfo(game, g);
        return game;
    }

    std::vector<std::string> events()
    {
        // Returns a copy, so eventHeard() can loop without the lock. The mutex is not recursive:
        // do not call this while holding it.
        std::lock_guard<std::mutex> guard(lock);
        return L_events;
    }
    std::vector<std::string> rangesAsked()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ranges;
    }
    bool eventHeard(const std::string& prefix)
    {
        for (const std::string& e : events()) {
            // A starts-with test. "gameDownloadFinished" does not match "gameDownloadsFinished",
            // which differs at the "s".
            if (e.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    // Runs frames until the downloads finished (the last event heard).
    bool waitDownloadsFinished() { return waitUntil([this] { return eventHeard("gameDownloadsFinished"); }); }

    // Declared first and so destroyed last, after the members its handler uses. That is why
    // TearDown stops it explicitly.
    LoopbackHTTPServer files;
    TempDir zipScratch;
    // Guards served, ranges and L_events between the server's handler and the test thread.
    std::mutex lock;
    std::string served;
    std::vector<std::string> ranges;
    // Milliseconds before each chunk of an answer; 0 sends the body normally.
    std::atomic<int> slowMs{0};
    std::atomic<bool> cutNext{false};
    std::vector<std::string> L_events;
};

}  // namespace qvtest

#endif
