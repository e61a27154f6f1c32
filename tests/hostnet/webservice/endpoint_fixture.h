// The web-service endpoints against the substitute service, through the
// host's real network driver, with games loaded by the real loader over the
// fake interpreter (the endpoints key their caches by the running game).
// The wall clock is fixed; the test thread plays the game thread.
#ifndef QV_TESTS_HOSTNET_WEBSERVICE_ENDPOINT_FIXTURE_H
#define QV_TESTS_HOSTNET_WEBSERVICE_ENDPOINT_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/mem.h"
#include "gfx/framebuffer.h"
#include "net_fixture.h"
#include "platform_double.h"
#include "seams_double.h"
#include "service_override_double.h"
#include "substitute_service.h"
#include "system/account.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "temp_dir.h"

namespace qvtest {

// What callbacks report, in order, from any thread.
class Reports {
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back(entry);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_.size();
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_;
    }
    std::string last()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_.empty() ? "(none)" : entries_.back();
    }

private:
    std::mutex lock_;
    std::vector<std::string> entries_;
};

inline std::string text(const char* t) { return t != nullptr ? t : "(null)"; }

class EndpointTest : public NetworkFixture {
protected:
    static constexpr int64_t kClock = 1700000000;  // 2023-11-14 22:13:20 UTC

    void SetUp() override
    {
        NetworkFixture::SetUp();
        reports = &heard;
        resetSeams();
        installFakeLua();
        useDiskFolder(disk.path());
        setSystemGame(false);
        setWallClock(kClock);
        LCD_init();
        SoundLib_init();
        qv_loadQVX(nullptr, nullptr);
        setServerOverride("");
        qv_setSerialNumber("QV01-000001");
        service.install();
        qv_setAccessToken("device-token-1");
        qv_clearPlayerId();
        // The run loop runs only while a game is loaded without an error.
        loadGame("com.test.home", "Home");
        clearTrace();
    }
    void TearDown() override
    {
        qv_loadQVX(nullptr, nullptr);
        NetworkFixture::TearDown();
        SubstituteService::uninstall();
        setServerOverride("");
        qv_setAccessToken(nullptr);
        qv_clearPlayerId();
        resetSeams();
    }

    // Loads "/Games/<name>.qvx" with the bundle id.
    void loadGame(const std::string& bundleID, const std::string& name = "Game")
    {
        std::filesystem::path folder = disk.path() + "/Games/" + name + ".qvx";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "qvxinfo", std::ios::binary) << "name=" << name << "\nbundleID=" << bundleID << "\n";
        std::string header = "Quorvane QVZ";
        header.append(4, '\0');
        std::ofstream(folder / "main.qvz", std::ios::binary) << header << "frames=1";
        ASSERT_EQ(qv_loadQVX(("/Games/" + name + ".qvx").c_str(), nullptr), 0)
            << (qv_getError() != nullptr ? qv_getError() : "");
        ASSERT_EQ(text(qv_getCurrentBundleID()), bundleID);
    }

    // The player name the account cache holds.
    void setPlayer(const std::string& name)
    {
        write("/System/Data/cachedAccountInfo.json", "{\"username\":\"" + name + "\"}");
        qv_clearPlayerId();
        qv_loadPlayerId();
    }

    std::string local(const std::string& device) { return disk.path() + device; }
    void write(const std::string& device, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(local(device)).parent_path());
        std::ofstream(local(device), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read(const std::string& device)
    {
        std::ifstream in(local(device), std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool exists(const std::string& device) { return std::filesystem::exists(local(device)); }

    // Every file of the disk with its bytes.
    std::map<std::string, std::string> snapshot()
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(disk.path())) {
            std::string device = entry.path().string().substr(disk.path().size());
            files[device] = entry.is_regular_file() ? read(device) : "<folder>";
        }
        return files;
    }

    bool waitReports(size_t n) { return waitUntil([&] { return reports->count() >= n; }); }
    // The requests to paths beginning with the prefix (under "/api/v2/").
    std::vector<RecordedRequest> requestsTo(const std::string& prefix)
    {
        return service.requestsTo(prefix);
    }

    TempDir disk;
    SubstituteService service{"device-token-1"};
public:
    // Where the callbacks of the running test report (they carry no userdata).
    static inline Reports* reports = nullptr;

protected:
    Reports heard;
};

}  // namespace qvtest

#endif
