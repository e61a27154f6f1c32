// The C API probe game run through the host's real C game loader and the
// sim_ layer, on a temporary disk: each case writes the probe's bundle
// (its own "qvxinfo"), loads it with a check group as launch arguments and
// reads back the "name=value" lines the probe logged.
#ifndef QV_TESTS_API_C_PROBE_FIXTURE_H
#define QV_TESTS_API_C_PROBE_FIXTURE_H

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "system/gameload.h"
#include "system/quorvane.h"
#include "host_fixture.h"
#include "platform_hooks.h"
#include "sim.h"

class ProbeGame : public ::testing::Test {
protected:
    hosttest::TempDir home;
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("dummy")};
    hosttest::ScopedEnv homeEnv{"HOME", home.path()};
    hosttest::ScopedEnv dataEnv{"XDG_DATA_HOME", home / "data"};
    hosttest::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    std::string disk;
    static int pauses;

    void SetUp() override
    {
        qvhost::resetPlatformState();
        qv_setLaunchArgs(nullptr);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        disk = home / "Disk";
        hosttest::makeFolder(disk + "/Data");
        hosttest::makeFolder(disk + "/System");
        sim_setDiskPath(disk.c_str());
        sim_setDataPath((disk + "/Data").c_str());
        (void)qv_loadQVX(nullptr, nullptr);
        sim_init();
        pauses = 0;
        QVSetPauseHandler([](int paused) { pauses += paused != 0; });
    }

    void TearDown() override
    {
        QVSetPauseHandler(nullptr);
        ClearPause(~0);
        sim_shutdown();
        (void)qv_loadQVX(nullptr, nullptr);
        qvhost::closeCGameLibrary();
        SDL_Quit();
        qvhost::resetPlatformState();
    }

    // Writes the probe's bundle at a device path ("/Games/Probe.qvx"); a
    // C-only bundle has no main.qvz.
    std::string makeProbe(const std::string& device, const std::string& bundleID, int qvxversion = 30101,
                          bool withLua = true)
    {
        const std::string folder = disk + device;
        hosttest::makeFolder(folder);
        hosttest::writeFile(folder + "/qvxinfo",
                            "bundleID=" + bundleID + "\nname=Probe\nqvxversion=" + std::to_string(qvxversion) + "\n");
        namespace fs = std::filesystem;
        // A new file, never the one a loaded library may still map.
        fs::remove(folder + "/qvex.so");
        fs::copy_file(QV_PROBE_LIBRARY, folder + "/qvex.so");
        fs::remove(folder + "/main.qvz");
        if (withLua) fs::copy_file(QV_PROBE_MAIN, folder + "/main.qvz");
        return device;
    }

    // Loads the bundle with the group as launch arguments; 0 on success.
    int load(const std::string& device, const char* group)
    {
        qv_setLaunchArgs(group);
        const int status = sim_loadQVXAtPath((disk + device).c_str());
        qv_setLocked(0);
        return status;
    }

    // The probe's "name=value" lines in a log (the last value of a name wins).
    static std::map<std::string, std::string> results(const hosttest::LogCapture& log)
    {
        std::map<std::string, std::string> out;
        for (const auto& [level, text] : log.lines()) {
            const size_t eq = text.find('=');
            if (eq != std::string::npos && eq > 0 && text.find(' ') > eq) out[text.substr(0, eq)] = text.substr(eq + 1);
        }
        return out;
    }

    // The events the probe reported, in order ("event=N,ARG" lines).
    static std::vector<std::string> events(const hosttest::LogCapture& log)
    {
        std::vector<std::string> out;
        for (const auto& [level, text] : log.lines())
            if (text.rfind("event=", 0) == 0 || text == "update") out.push_back(text);
        return out;
    }

    static bool logged(const hosttest::LogCapture& log, int level, const std::string& text)
    {
        for (const auto& [l, t] : log.lines())
            if (l == level && t == text) return true;
        return false;
    }
};

#endif
