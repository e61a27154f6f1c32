/*
 * Checks how the simulator finds its SDK, disk and data folders, and how its settings are kept in
 * a file. The location tests give each QuorvaneConfig a private home folder and a controlled
 * environment, then follow the order of the sources: config file, environment variable, an sdk
 * folder beside the program, and four levels up. The settings tests install a global wxWidgets
 * configuration in a temporary folder; the keys read and write through it, and deleting it writes
 * the file. A global environment keeps wxBase initialised around both groups.
 */
#include "sdk_config.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/stdpaths.h>

#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform_hooks.h"

namespace {

// wxBase needs its library initialised (an application object) for the
// standard paths.
class WxBase : public ::testing::Environment {
public:
    void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
    void TearDown() override
    {
        // Set(nullptr) hands back the current configuration so that it can be deleted. This comes
        // before the initialiser goes, because the configuration still needs the library.
        delete wxConfigBase::Set(nullptr);
        init_.reset();
    }

private:
    // Held by pointer so that TearDown decides when the library ends, not the destruction of
    // static objects.
    std::unique_ptr<wxInitializer> init_;
};
::testing::Environment* const wxBase = ::testing::AddGlobalTestEnvironment(new WxBase);

std::string str(const wxString& s) { return s.utf8_string(); }

// A home folder of its own, no SDK variable, and an executable path inside
// the temporary folder.
class SdkLocation : public ::testing::Test {
protected:
    // Declared first because the members below use its path when they are built. It also outlives
    // them.
    hosttest::TempDir temp;
    hosttest::ScopedEnv home{"HOME", temp.path()};
    // nullopt removes the variable for the life of the fixture, so a value from the developer's
    // shell cannot leak in.
    hosttest::ScopedEnv sdkVariable{"QUORVANE_SDK_PATH", std::nullopt};

    // The program's folder is MacOS. Four levels up from it, past Contents, Sim.app and bin, lies
    // kit, the expected SDK folder. The file itself does not have to exist.
    std::string executable() const { return temp / "kit/bin/Sim.app/Contents/MacOS/simulator"; }
    void writeConfig(const std::string& text)
    {
        hosttest::makeFolder(temp / ".Quorvane");
        hosttest::writeFile(temp / ".Quorvane/config", text);
    }
};

TEST_F(SdkLocation, ConfigFileComesFirst)
{
    hosttest::makeFolder(temp / "MySDK");
    hosttest::makeFolder(temp / "Other");
    // Covers several rules at once: the comment line and the unknown key Colour are ignored, and
    // of the two SDKRoot lines the last one wins. The folders are made beforehand because a line
    // that names an absent folder has no effect.
    writeConfig("# my kit\nSDKRoot ~/Other\nSDKRoot ~/MySDK\nDataDir ~/Other\nLibPath ~/Other\nColour blue\n");
    hosttest::ScopedEnv variable("QUORVANE_SDK_PATH", temp / "fromEnv");
    QuorvaneConfig config(executable());
    EXPECT_EQ(str(config.GetSDKPath()), temp / "MySDK");
    EXPECT_EQ(str(config.GetDataPath()), temp / "Other");
    ASSERT_EQ(config.GetLibraryPaths().size(), 1u);
    EXPECT_EQ(str(config.GetLibraryPaths()[0]), temp / "Other");
    EXPECT_TRUE(config.ReadConfigFromDisk());
}

TEST_F(SdkLocation, EnvironmentVariableWhenTheConfigNamesNoFolder)
{
    writeConfig("SDKRoot ~/Missing\n");
    hosttest::ScopedEnv variable("QUORVANE_SDK_PATH", "/nowhere/tested/sdk");
    QuorvaneConfig config(executable());
    EXPECT_EQ(str(config.GetSDKPath()), "/nowhere/tested/sdk");  // taken without a test
    // The file is there, but the only folder it names does not exist, so the read reports false.
    EXPECT_FALSE(config.ReadConfigFromDisk());
}

TEST_F(SdkLocation, ExecutableFolderFourLevelsUpLast)
{
    hosttest::ScopedEnv empty("QUORVANE_SDK_PATH", "");
    QuorvaneConfig config(executable());
    EXPECT_EQ(str(config.GetSDKPath()), temp / "kit");
    // With no DataDir in a config file, the disk is the Disk folder of the SDK and the data folder
    // is Data inside it.
    EXPECT_EQ(str(config.GetVirtualDiskPath()), temp / "kit/Disk");
    EXPECT_EQ(str(config.GetDataPath()), temp / "kit/Disk/Data");

    // ".." in the executable's path is resolved first.
    QuorvaneConfig dotted(temp / "kit/bin/x/../Sim.app/Contents/MacOS/simulator");
    // Taken as written, four steps up from MacOS would pass Contents, Sim.app and ".." and end at
    // kit/bin/x.
    EXPECT_EQ(str(dotted.GetSDKPath()), temp / "kit");
    // Fewer than four folders: the root of the file system.
    QuorvaneConfig shallow(wxString("/bin/simulator"));
    // The program's folder is one level below the root, so the climb stops there instead of
    // failing.
    EXPECT_EQ(str(shallow.GetSDKPath()), "/");
}

TEST_F(SdkLocation, SdkFolderBesideTheProgramBeforeFourLevelsUp)
{
    // The build folder layout: the program with its "sdk" folder beside it.
    hosttest::makeFolder(temp / "build/sdk/Disk");
    // A climb from build can only reach folders above it, so build/sdk can only come from the look
    // beside the program.
    QuorvaneConfig config(temp / "build/quorvane-simulator");
    EXPECT_EQ(str(config.GetSDKPath()), temp / "build/sdk");
    EXPECT_EQ(str(config.GetVirtualDiskPath()), temp / "build/sdk/Disk");

    // The variable and the config file still come first.
    hosttest::makeFolder(temp / "fromEnv");
    {
        // The inner block ends the variable's life before the config file is written. Each source
        // is thus tried alone against the sdk folder.
        hosttest::ScopedEnv variable("QUORVANE_SDK_PATH", temp / "fromEnv");
        EXPECT_EQ(str(QuorvaneConfig(temp / "build/quorvane-simulator").GetSDKPath()), temp / "fromEnv");
    }
    hosttest::makeFolder(temp / "MySDK");
    writeConfig("SDKRoot ~/MySDK\n");
    EXPECT_EQ(str(QuorvaneConfig(temp / "build/quorvane-simulator").GetSDKPath()), temp / "MySDK");
}

TEST_F(SdkLocation, ConfigLinesSplitAtTheLastWhiteSpace)
{
    hosttest::makeFolder(temp / "My SDK");
    hosttest::makeFolder(temp / "Tabbed");
    // "SDKRoot ~/My" becomes the key: no known key, so the line is ignored.
    writeConfig("SDKRoot ~/My SDK\nSDKRootnospace\n");
    QuorvaneConfig spaced(executable());
    // The value of the first line would be just "SDK", and the second line has no white space to
    // split at. Neither names a folder, so the search goes on to the four levels.
    EXPECT_EQ(str(spaced.GetSDKPath()), temp / "kit");

    writeConfig("SDKRoot\t~/Tabbed\r\n");
    QuorvaneConfig tabbed(executable());
    // A tab separates key and value as well as a space does, and the carriage return is dropped.
    // Kept, it would name a folder that does not exist.
    EXPECT_EQ(str(tabbed.GetSDKPath()), temp / "Tabbed");
}

TEST_F(SdkLocation, PathHelpers)
{
    hosttest::makeFolder(temp / "here");
    // The expanded path is returned only if it exists; for an absent folder the result is empty,
    // which callers can test for.
    EXPECT_EQ(str(QuorvaneConfig::ExpandTilde("~/here")), temp / "here");
    EXPECT_EQ(str(QuorvaneConfig::ExpandTilde(wxString(temp / "here"))), temp / "here");
    EXPECT_EQ(str(QuorvaneConfig::ExpandTilde("~/absent")), "");
    EXPECT_EQ(str(QuorvaneConfig::ExpandTilde("~")), "");  // "~" alone is not expanded
    EXPECT_EQ(str(QuorvaneConfig::ExpandTilde("")), "");

    hosttest::ScopedEnv variable("QUORVANE_SDK_PATH", "/opt/sdk");
    QuorvaneConfig config(executable());
    EXPECT_EQ(str(config.GetSDKPath("")), "/opt/sdk");
    EXPECT_EQ(str(config.GetSDKPath("bin")), "/opt/sdk/bin");
}

std::vector<std::string> hostLines;

TEST_F(SdkLocation, MissingDiskIsReported)
{
    // The one instance is built here, on first use, from this environment.
    hosttest::ScopedEnv variable("QUORVANE_SDK_PATH", temp / "sdk");
    // The vector is shared at namespace scope, so lines from an earlier use are removed first.
    hostLines.clear();
    qvhost::setHostLogSink([](const std::string& line) { hostLines.push_back(line); });
    EXPECT_FALSE(IsSDKPathValid());
    EXPECT_EQ(hostLines, std::vector<std::string>{"Virtual Disk Path Not Found: " + temp / "sdk/Disk"});
    hosttest::makeFolder(temp / "sdk/Disk");
    // The same instance now answers true, so the disk folder is looked up on each call and not
    // remembered from the first.
    EXPECT_TRUE(IsSDKPathValid());
    // This fixture does not reset the platform state, so the sink is taken out by hand.
    qvhost::setHostLogSink(nullptr);
}

// --- The settings file -------------------------------------------------------------

class SettingsFile : public ::testing::Test {
protected:
    hosttest::TempDir temp;
    hosttest::ScopedEnv home{"HOME", temp.path()};
    // Sends the configuration folder into the temporary folder, so the tests neither read nor
    // change the user's real settings.
    hosttest::ScopedEnv xdg{"XDG_CONFIG_HOME", temp / "conf"};
    std::string file() const { return temp / "conf/com.torvex.Quorvane Simulator.ini"; }

    void SetUp() override { qvhost::SetupSettingsFile(); }
    // Runs while the temporary folder and the variables still exist, since the fixture's members
    // are destroyed after TearDown and the delete writes the file.
    void TearDown() override { delete wxConfigBase::Set(nullptr); }
    // Deleting the configuration writes the file; a new one reads it back.
    void reopen()
    {
        delete wxConfigBase::Set(nullptr);
        qvhost::SetupSettingsFile();
    }
};

TEST_F(SettingsFile, LivesInTheUserConfigFolder)
{
    EXPECT_EQ(str(qvhost::SettingsFilePath()), file());
    qvhost::settings::SendCrashReport.Write(false);  // writes and flushes
    // The configuration is still open here, so finding the text proves that Write flushed it. A
    // bool is stored as 0 or 1.
    EXPECT_NE(hosttest::readFile(file()).find("SendCrashReport=0"), std::string::npos);
}

TEST_F(SettingsFile, EveryKeyHasItsDefault)
{
    namespace s = qvhost::settings;
    struct BoolCase {
        const s::BoolKey& key;
        bool expected;
    };
    // The temporary folder is new and holds no settings file, so each read falls back to the
    // default of its key.
    for (BoolCase c : {BoolCase{s::SendCrashReport, true}, BoolCase{s::EpochEnable, false},
                       BoolCase{s::PauseInBackground, false}, BoolCase{s::SimulateDeviceAppearance, true},
                       BoolCase{s::EnableDebugOverlay, true}, BoolCase{s::HighlightScreenUpdates, false},
                       BoolCase{s::ShowSpriteCollisions, false}, BoolCase{s::ShowPerfWarning, true},
                       BoolCase{s::ShowElist, true}, BoolCase{s::ShowConsole, false},
                       BoolCase{s::ShowDeviceControls, true}, BoolCase{s::AnalyticsAllowDataConnection, true}})
        EXPECT_EQ(c.key.Read(), c.expected) << c.key.name;
    for (const s::StringKey* key : {&s::ConsoleFont, &s::VESKOverride, &s::SerialNumber, &s::LastRelease,
                                    &s::LastQVXDirectory, &s::NoticeDisplayedID, &s::AnalyticsUUID})
        EXPECT_EQ(str(key->Read()), "") << key->name;
    EXPECT_EQ(s::MallocPoolSize.Read(), 0);
    EXPECT_EQ(s::KeyLayout(), 0);
    EXPECT_EQ(s::Zoom(), 1);
    // -1 is no rotation, so the 0 below must have been written by the call.
    int rotation = -1;
    EXPECT_TRUE(s::Rotation(&rotation));
    EXPECT_EQ(rotation, 0);
    const wxString documents = wxStandardPaths::Get().GetAppDocumentsDir();
    EXPECT_FALSE(documents.empty());
    EXPECT_EQ(s::ScreenshotDirectory(), documents);
    EXPECT_EQ(s::CaptureDirectory(), documents);
}

TEST_F(SettingsFile, ValuesSurviveWritingAndReading)
{
    namespace s = qvhost::settings;
    s::SendCrashReport.Write(false);
    s::ShowConsole.Write(true);
    s::MallocPoolSize.Write(s::kMallocPoolOnSize);
    s::SerialNumber.Write("PDU1-Y012345");
    s::LastQVXDirectory.Write(wxString::FromUTF8("/home/d\xC3\xA9v/Game.qvx"));
    s::AnalyticsUUID.Write("8a6f");
    s::SetKeyLayout(2);
    s::SetZoom(3);
    s::SetRotation(1);
    s::SetScreenshotDirectory("/shots");
    // Without this the reads below would be answered from memory and say nothing about the file.
    reopen();

    EXPECT_FALSE(s::SendCrashReport.Read());
    EXPECT_TRUE(s::ShowConsole.Read());
    // Written out as a number instead of the constant, so a change to the constant's value fails
    // here.
    EXPECT_EQ(s::MallocPoolSize.Read(), 16645684);
    EXPECT_EQ(str(s::SerialNumber.Read()), "PDU1-Y012345");
    EXPECT_EQ(str(s::LastQVXDirectory.Read()), "/home/d\xC3\xA9v/Game.qvx");
    EXPECT_EQ(str(s::AnalyticsUUID.Read()), "8a6f");
    EXPECT_EQ(s::KeyLayout(), 2);
    EXPECT_EQ(s::Zoom(), 3);
    int rotation = -1;
    EXPECT_TRUE(s::Rotation(&rotation));
    EXPECT_EQ(rotation, 1);
    EXPECT_EQ(str(s::ScreenshotDirectory()), "/shots");

    const std::string text = hosttest::readFile(file());
    EXPECT_NE(text.find("[LastUsed]"), std::string::npos);
    EXPECT_NE(text.find("[Analytics]"), std::string::npos);
    EXPECT_NE(text.find("Zoom=3\n"), std::string::npos);  // an integer, not a real
}

TEST_F(SettingsFile, OutOfRangeValuesReadAsTheirRules)
{
    namespace s = qvhost::settings;
    wxConfigBase* c = wxConfigBase::Get();
    // Writes to the configuration directly, past the setters, as a file edited by hand could. 7
    // and -1 read as 0, while 3 is kept.
    c->Write("KeyLayout", 7L);
    EXPECT_EQ(s::KeyLayout(), 0);
    c->Write("KeyLayout", -1L);
    EXPECT_EQ(s::KeyLayout(), 0);
    c->Write("KeyLayout", 3L);
    EXPECT_EQ(s::KeyLayout(), 3);

    c->Write("Zoom", "2.9");
    // The text is read as a real number and cut, not rounded: 2.9 gives 2.
    EXPECT_EQ(s::Zoom(), 2);
    c->Write("Zoom", "5");
    EXPECT_EQ(s::Zoom(), 5);  // not range-limited here

    int rotation = 2;
    c->Write("Rotation", 5L);
    // A bad rotation is reported through the result instead of being replaced by a default, so the
    // caller's own value stays in force.
    EXPECT_FALSE(s::Rotation(&rotation));
    EXPECT_EQ(rotation, 2);  // left alone
}

TEST_F(SettingsFile, CrashFilterFollowsSendCrashReport)
{
    qvhost::CrashEvent event;
    // The filter returns the event to let it through and null to drop it. It reads the setting at
    // each call, so a change takes effect without a restart.
    EXPECT_EQ(sentry_before_send(&event, nullptr, nullptr), &event);
    qvhost::settings::SendCrashReport.Write(false);
    EXPECT_EQ(sentry_before_send(&event, nullptr, nullptr), nullptr);
    qvhost::settings::SendCrashReport.Write(true);
    EXPECT_EQ(sentry_before_send(&event, nullptr, nullptr), &event);
}

TEST_F(SettingsFile, GameDebuggingForSystemGamesOnlyWithEpochEnable)
{
    struct Case {
        bool systemGame;
        bool epoch;
        bool allowed;
    };
    // All four combinations: only a system game with EpochEnable off is refused. For an ordinary
    // game the setting makes no difference.
    for (Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true},
                   Case{false, true, true}}) {
        hosttest::setSystemGame(c.systemGame);
        qvhost::settings::EpochEnable.Write(c.epoch);
        EXPECT_EQ(qvhost::AllowGameDebugging(), c.allowed) << c.systemGame << c.epoch;
    }
    // The flag is global and this fixture does not reset it, so later tests would otherwise run as
    // a system game.
    hosttest::setSystemGame(false);
}

}  // namespace
