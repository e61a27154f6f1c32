#include "host_fixture.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "system/gameload.h"
#include "gfx/framebuffer.h"
#include "host_filesystem.h"
#include "platform_hooks.h"

namespace {

std::mutex logMutex;
std::vector<std::pair<int, std::string>> captured;

void captureLine(QVLogLevel level, const std::wstring& text)
{
    std::lock_guard<std::mutex> guard(logMutex);
    captured.emplace_back(int(level), qvhost::utf8FromWide(text));
}

}  // namespace

// The seams double's fake collector moves the test double's clock; here
// the clock is the real one and cannot be moved.
namespace qvtest {
void advanceMillis(int64_t) {}
}  // namespace qvtest

// The network driver and the memory tools are other parts of the program;
// a game load only tells them a new game starts. Weak: a program that links
// the real driver (the sound module's file player needs the HTTP client)
// gets the driver's.
extern "C" __attribute__((weak)) void qv_network_stop(void) {}
extern "C" __attribute__((weak)) int qv_network_getConnectionStatus(void) { return 0; }
extern "C" void dataLoadedFromPath(const void*, const char*) {}
extern "C" void clearPathAddresses(void) {}

namespace hosttest {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
{
    if (const char* old = getenv(name)) old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> guard(logMutex);
        captured.clear();
    }
    tx_setLogCallback(captureLine);
}

LogCapture::~LogCapture() { tx_setLogCallback(nullptr); }

std::vector<std::pair<int, std::string>> LogCapture::lines() const
{
    std::lock_guard<std::mutex> guard(logMutex);
    return captured;
}

void setSystemGame(bool isSystem)
{
    // The answer follows the loaded game: none (a load without a path)
    // counts as a system game, a game folder of its own does not.
    registerPlatform();
    if (isSystem) {
        (void)qv_loadQVX(nullptr, nullptr);
        return;
    }
    static TempDir* game = nullptr;
    if (game == nullptr) {
        game = new TempDir;
        writeFile(*game / "qvxinfo", "bundleID=com.example.developer\n");
    }
    qv_setRootPath(game->path().c_str());
    (void)qv_loadQVX("/", nullptr);
}

void makeFolder(const std::string& path) { std::filesystem::create_directories(path); }

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace hosttest

namespace {
// A game load resets the frame buffers' drawing state, which the runtime's
// start-up makes; many of these tests load games without starting the
// runtime, so the frame buffers are made once for the whole program.
struct FrameBuffersMade : ::testing::Environment {
    void SetUp() override { LCD_init(); }
};
const auto* const frameBuffersMade = ::testing::AddGlobalTestEnvironment(new FrameBuffersMade);
}  // namespace
