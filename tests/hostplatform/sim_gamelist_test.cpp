// The sim_ layer's reset forgets the launcher's game library, and a game
// load that resets the heap leaves no library pointer behind.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/globals.h"
#include "base/runloop.h"
#include "host_fixture.h"
#include "net/gamelibrary/library_internal.h"
#include "net/gamelibrary/gamelibrary.h"
#include "platform_hooks.h"
#include "sim.h"
#include "system/gameload.h"

namespace {

// Starts the sim_ layer on a disk inside a temporary home, so the library holds only what a test
// puts there. The paths are set before sim_init, and a game load on both sides drops what another
// test left running.
class SimGameList : public ::testing::Test {
protected:
    hosttest::TempDir home;
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("dummy")};
    hosttest::ScopedEnv homeEnv{"HOME", home.path()};
    hosttest::ScopedEnv dataEnv{"XDG_DATA_HOME", home / "data"};
    hosttest::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};

    void SetUp() override
    {
        qvhost::resetPlatformState();
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        std::string disk = home / "Disk";
        hosttest::makeFolder(disk + "/Data");
        hosttest::makeFolder(disk + "/System");
        sim_setDiskPath(disk.c_str());
        sim_setDataPath((disk + "/Data").c_str());
        (void)qv_loadQVX(nullptr, nullptr);
        sim_init();
    }
    void TearDown() override
    {
        sim_shutdown();
        (void)qv_loadQVX(nullptr, nullptr);
        SDL_Quit();
        qvhost::resetPlatformState();
    }
};

TEST_F(SimGameList, TheSimResetForgetsTheLibrary)
{
    // Creates the group, so the list has an entry for the reset to remove.
    ASSERT_NE(qv_groupWithName("User", kQVGameGroupTypeUser, 1), nullptr);
    sim_reset();
    EXPECT_EQ(qv_getGameList()->count, 0u);
}

TEST_F(SimGameList, AGameLoadLeavesNoLibraryBehind)
{
    ASSERT_NE(qv_groupWithName("User", kQVGameGroupTypeUser, 1), nullptr);
    (void)qv_loadQVX(nullptr, nullptr);
    EXPECT_EQ(qv_getGameList()->count, 0u);
    EXPECT_EQ(qv_getGameList()->data, nullptr);
}

// Counts the entries that Linux lists for the process. The listing's own descriptor is part of
// every count, so two counts can be compared.
int openDescriptors()
{
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
    return n;
}

TEST_F(SimGameList, AGameLoadClosesTheFolderTheScanLeftOpen)
{
    std::string purchased = home / "Disk/Games/Purchased";
    // 25 folders are more than the 20 records after which the scan pauses, so it cannot finish in
    // one go.
    for (int i = 0; i < 25; i++) hosttest::makeFolder(purchased + "/g" + std::to_string(i) + ".qvx");
    int before = openDescriptors();
    qv_err = nullptr;  // no game runs: let the run loop run
    qv_loadGameList(nullptr, nullptr);
    // Stops as soon as the scan holds its folder open; the limit of ten keeps a scan that never
    // starts from hanging the test.
    for (int i = 0; i < 10 && gameUpdateDir == nullptr; i++) callRunloopCallbacks();
    ASSERT_NE(gameUpdateDir, nullptr);  // 20 records made, the folder still open
    EXPECT_GT(openDescriptors(), before);
    (void)qv_loadQVX(nullptr, nullptr);
    EXPECT_EQ(gameUpdateDir, nullptr);
    // Back to the earlier count: clearing the pointer alone would leave the descriptor open.
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
