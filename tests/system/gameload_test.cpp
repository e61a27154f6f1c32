/*
 * Loads small bundles with qv_loadQVX and checks the order of the load steps, the metadata read,
 * the results and error texts, and what is kept or dropped when one game replaces another.
 * bundle() writes a game to the test's disk folder and gives the path to load. Lua is a fake whose
 * behaviour follows the text in the compiled file, such as "frames=3", and its calls go into a
 * trace that the tests compare. Games with a C library report to a separate event list, and
 * setCGameMode chooses how that library acts before the load.
 */
#include <atomic>
#include <thread>

#include "base/filesys.h"
#include "system/localization.h"
#include "base/mem.h"
#include "system/settings.h"
#include "system/systemassets.h"
#include "gfx/bitmap.h"
#include "gfx/text.h"
#include "lifecycle_fixture.h"
#include "qvfiles/qvfiles.h"

namespace {

using Trace = std::vector<std::string>;

class GameLoadTest : public LifecycleFixture {
protected:
    // Makes EXPECT_EQ compare text instead of addresses. Null becomes "(null)", which the expected
    // values use for a missing string.
    static std::string str(const char* s) { return s != nullptr ? s : "(null)"; }
};

TEST_F(GameLoadTest, LoadStepsRunInOrder)
{
    std::string path = bundle("Game", "name=Game\nbundleID=com.test.game\nmenuTitleFont=fonts/title\n", "frames=3");
    // A title font that can't be loaded is no load error, so the printed text is the sign to look
    // for, and it has to be captured around the load.
    testing::internal::CaptureStdout();
    int loaded = qv_loadQVX(path.c_str(), nullptr);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(loaded, 0) << error();
    // The whole list is compared, so an added, missing or moved step fails the test. The scores
    // entry already carries the bundle id, which means the metadata is read before lua_init.
    EXPECT_EQ(qvtest::trace(),
              (Trace{"qv_deinitMenu", "qv_deinitSystemDialog", "tx_sound_clearNotifications",
                     "qv_deinitGameDownloads", "resetGraphics", "resetSound", "qv_resetGameListPointers",
                     "clearWeakRegistry", "scores:com.test.game", "lua_init",
                     "tx_registerSystem", "tx_registerSystemGames", "resetthread", "lua_loadQVZ:8:nil",
                     "seterrfunc:1"}));
    // The metadata's title font was tried (the bundle has none), and the
    // menu keeps the system font.
    EXPECT_NE(printed.find("localized font load failed: 1"), std::string::npos) << printed;
    EXPECT_EQ(getCustomMenuTitleFont(), system_font_large);
    EXPECT_EQ(qv_getError(), nullptr);
    EXPECT_EQ(gameHasLua, 1);
    ASSERT_NE(L, nullptr);
    // The main code is parked as a thread in slot 1.
    EXPECT_EQ(qvtest::fakeStack(L), (Trace{"thread"}));
    EXPECT_EQ(str(qv_getCurrentGame()), path);
    EXPECT_EQ(frameCount, 0u);
}

TEST_F(GameLoadTest, EachGameReadsItsOwnStringsFiles)
{
    std::string a = bundle("A", "bundleID=com.test.a\n");
    std::string b = bundle("B", "bundleID=com.test.b\n");
    // A has English text alone and B Japanese alone, so the language that answers after a load
    // tells whose files were read.
    ASSERT_TRUE(qvfiles::writeFile(disk.path() + a + "/en.qvs", qvfiles::stringsFile({{"k", "from A"}}, false)));
    ASSERT_TRUE(qvfiles::writeFile(disk.path() + b + "/jp.qvs", qvfiles::stringsFile({{"k", "from B"}}, false)));
    auto text = [](int language) {
        char* t = qv_getLocalizedStringForLanguage("k", language);
        std::string s = str(t);
        if (t != nullptr) qv_free(t);
        return s;
    };
    ASSERT_EQ(qv_loadQVX(a.c_str(), nullptr), 0) << error();
    EXPECT_EQ(text(kLanguageEnglish), "from A");
    EXPECT_EQ(text(kLanguageJapanese), "(null)");  // A has none: marked failed
    ASSERT_EQ(qv_loadQVX(b.c_str(), nullptr), 0) << error();
    // Japanese was marked failed under A. Getting B's text shows that the load clears such marks
    // along with the old strings.
    EXPECT_EQ(text(kLanguageJapanese), "from B");
    EXPECT_EQ(text(kLanguageEnglish), "(null)");
}

TEST_F(GameLoadTest, ReloadTellsTheOldGameItEnds)
{
    ASSERT_EQ(qv_loadQVX(bundle("A", "bundleID=com.test.a\n").c_str(), nullptr), 0);
    qvtest::clearTrace();
    ASSERT_EQ(qv_loadQVX(bundle("B", "bundleID=com.test.b\n").c_str(), nullptr), 0);
    ASSERT_FALSE(qvtest::trace().empty());
    // The load frees A's Lua state with the game heap, so A has to be told before any of the reset
    // steps run.
    EXPECT_EQ(qvtest::trace()[0], "event:gameWillTerminate");
    EXPECT_EQ(str(qv_getCurrentBundleID()), "com.test.b");
}

TEST_F(GameLoadTest, MetadataKeysOfTheLoader)
{
    // The rows show how keys are matched. A shortened key counts, so "nam" and even an empty key
    // set the name, but "name " with a space does not. bundleid and BUILDNUMBER are accepted
    // despite their case. A later line replaces an earlier one (version 3, then 4), a carriage
    // return at the line end is dropped, and 12x is read as 12. Without a bundleID the id is Name,
    // from the folder Name.qvx, and a missing qvxversion gives 0.
    struct Case {
        std::string metadata;
        std::string name, bundle, version, build;
        int format;
    } cases[] = {
        {"name=Game\nbundleID=com.a.b\nversion=1.2\nbuildNumber=7\nqvxversion=10900\n", "Game", "com.a.b", "1.2", "7",
         10900},
        {"name=CR\r\nbundleid=com.c.d\r\nBUILDNUMBER=8\r\n", "CR", "com.c.d", "(null)", "8", 0},
        {"nam=Short\nVersion=9\nversion=3\nversion=4\n", "Short", "Name", "4", "(null)", 0},
        {"name =Spaced\nqvxversion=12x\n", "(null)", "Name", "(null)", "(null)", 12},
        {"=EmptyKey\n", "EmptyKey", "Name", "(null)", "(null)", 0},
        {"no equals here\n\nname=Last", "Last", "Name", "(null)", "(null)", 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(qv_loadQVX(bundle("Name", c.metadata).c_str(), nullptr), 0) << c.metadata << error();
        EXPECT_EQ(qv_getCurrentGameName(), c.name) << c.metadata;
        EXPECT_EQ(str(qv_getCurrentBundleID()), c.bundle) << c.metadata;
        EXPECT_EQ(str(qv_getCurrentBundleVersion()), c.version) << c.metadata;
        EXPECT_EQ(str(qv_getCurrentBuildNumber()), c.build) << c.metadata;
        EXPECT_EQ(qvxversion, c.format) << c.metadata;
        // The next row writes a bundle of the same name, so the folder is removed to keep files of
        // this row out of it.
        std::filesystem::remove_all(disk.path() + "/Games/Name.qvx");
    }
}

TEST_F(GameLoadTest, BundleIdFromThePath)
{
    std::string path = bundle("Foo", "name=x\n");
    ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), 0);
    EXPECT_EQ(str(qv_getCurrentBundleID()), "Foo");
    // With the slash the last part of the path is empty, yet the id must still be Foo.
    ASSERT_EQ(qv_loadQVX((path + "/").c_str(), nullptr), 0);
    EXPECT_EQ(str(qv_getCurrentBundleID()), "Foo");
    ASSERT_EQ(qv_loadQVX(bundle("Bar", "bundleID=\n").c_str(), nullptr), 0);
    EXPECT_EQ(str(qv_getCurrentBundleID()), "Bar") << "an empty id counts as none";
    // The id taken from the path also names the game's data folder.
    EXPECT_EQ(qvtest::hostDataFolder(), "/Data/Bar/");
    EXPECT_EQ(traced({"lua_loadQVZ"}).back(), "lua_loadQVZ:8:nil") << "a derived id is not the metadata's";
}

TEST_F(GameLoadTest, BundleOutsideTheDiskTakesTheHostFolderName)
{
    // The file system is rooted at the bundle itself and the game is "/".
    qvtest::TempDir outside;
    std::string root = outside / "Outer.qvx";
    std::filesystem::create_directories(root);
    std::ofstream(root + "/qvxinfo") << "name=Outer\n";
    std::ofstream(root + "/main.qvz") << qvzHeader() << "frames=1";
    qvtest::useDiskFolder(root);
    // The path "/" holds no name and qvxinfo gives no bundleID, so the id comes from the host
    // folder: Outer.qvx without its extension.
    ASSERT_EQ(qv_loadQVX("/", nullptr), 0) << error();
    EXPECT_EQ(str(qv_getCurrentBundleID()), "Outer");
    EXPECT_EQ(traced({"scores"}), (Trace{"scores:Outer"}));
}

TEST_F(GameLoadTest, UnsafeBundleIdsFailTheLoad)
{
    // The bundle id becomes a folder name under /Data, so an id with a path separator, a parent
    // step or a control character such as a tab is refused.
    const char* ids[] = {"../../System", "a/b", "..", "a\\b", "tab\there"};
    for (const char* id : ids) {
        qvtest::clearTrace();
        EXPECT_EQ(qv_loadQVX(bundle("Evil", std::string("bundleID=") + id + "\n").c_str(), nullptr), 6) << id;
        EXPECT_NE(error().find("Invalid bundle ID"), std::string::npos) << error();
        // The refusal has to come before the Lua state is made and before a data folder is set.
        EXPECT_TRUE(traced({"lua_init"}).empty()) << id;
        EXPECT_EQ(qvtest::hostDataFolder(), "") << "no data folder for " << id;
    }
}

TEST_F(GameLoadTest, FailuresGiveTheirResultAndText)
{
    std::filesystem::create_directories(disk.path() + "/Games");
    std::ofstream(disk.path() + "/Games/plain.qvx") << "not a folder";
    std::filesystem::create_directories(disk.path() + "/Games/Empty.qvx");
    // A game's source folder loaded without building it.
    std::filesystem::create_directories(disk.path() + "/Games/Source.qvx");
    std::ofstream(disk.path() + "/Games/Source.qvx/main.lua") << "print('hi')\n";
    std::ofstream(disk.path() + "/Games/Source.qvx/qvxinfo") << "name=Source\n";
    struct Case {
        std::string path;
        int result;
        std::string text;
    } cases[] = {
        {"/Games/Missing.qvx", 6, "File not found."},
        {"/Games/plain.qvx", 6, "QVX path is not a directory."},
        {"/Games/Empty.qvx", 6, "qvxinfo file not found."},
        {"/Games/Source.qvx", 6,
         "This game is not compiled: the bundle holds main.lua but no main.qvz.\n\nBuild the bundle from the "
         "game's folder with qvxbuild (qvxbuild -o Game.qvx game-folder) and load that."},
    };
    // Null is tried outside the table because the table's std::string paths can't hold it.
    EXPECT_EQ(qv_loadQVX(nullptr, nullptr), 6);
    EXPECT_EQ(error(), "Game does not exist.");
    // The path has 7 + 300 + 4 = 311 characters. Its length is reported as such, not as a file
    // that wasn't found.
    const std::string longPath = "/Games/" + std::string(300, 'x') + ".qvx";
    EXPECT_EQ(qv_loadQVX(longPath.c_str(), nullptr), 6);
    EXPECT_EQ(error(), "QVX path is too long.");
    for (const Case& c : cases) {
        EXPECT_EQ(qv_loadQVX(c.path.c_str(), nullptr), c.result) << c.path;
        EXPECT_EQ(error(), c.text) << c.path;
        EXPECT_EQ(qv_update(), 0) << "no game runs after a failed load";
    }
}

TEST_F(GameLoadTest, CompiledCodeFailures)
{
    // The body makes the fake loader fail with the text after "error:". The loader puts the file
    // name in front, which tells the user which file is bad.
    std::string path = bundle("Code", "bundleID=com.test.code\n", "error:bad segment");
    EXPECT_EQ(qv_loadQVX(path.c_str(), nullptr), 6);
    EXPECT_EQ(error(), "main.qvz: bad segment");

    // The second argument names the compiled file to load instead of main.qvz, and the messages
    // repeat that name.
    EXPECT_EQ(qv_loadQVX(path.c_str(), "other.qvz"), 6);
    EXPECT_EQ(error(), "Couldn't find qvz file other.qvz");

    // Fifteen bytes, one less than the 16-byte header, so the file is refused for its size before
    // its contents matter.
    std::ofstream(disk.path() + path + "/tiny.qvz") << "0123456789abcde";
    EXPECT_EQ(qv_loadQVX(path.c_str(), "tiny.qvz"), 6);
    EXPECT_EQ(error(), "qvz file is too small tiny.qvz");

    std::ofstream(disk.path() + path + "/main.qvz") << qvzHeader() << "yield";
    // A yield gives result 1, which is also Lua's own yield status, while the other failures here
    // give 6.
    EXPECT_EQ(qv_loadQVX(path.c_str(), nullptr), 1);
    EXPECT_EQ(error(), "yielding at load time isn't supported");
    // Replaces the general yield text, so the user can read what the game was waiting for.
    qv_setMessageForYieldError("asks for network access");
    EXPECT_EQ(qv_loadQVX(path.c_str(), nullptr), 1);
    EXPECT_EQ(error(), "asks for network access");

    // This answer stays set until the seams are reset, and no load can succeed with it, so the
    // case comes last.
    qvtest::seamAnswers().luaInitFails = true;
    EXPECT_EQ(qv_loadQVX(path.c_str(), nullptr), 6);
    EXPECT_EQ(error(), "fake: no Lua state");
}

TEST_F(GameLoadTest, HeaderCheckAndItsBundleIdFlag)
{
    std::string path = bundle("Head", "bundleID=com.test.head\n");
    std::string wrongType = qvzHeader();
    // Bytes 8 to 11 of the header hold the file type. Four characters replace four, so the header
    // keeps its 16 bytes and the type check is what fails.
    wrongType.replace(8, 4, " IMG");
    struct Case {
        std::string header;
        int result;
        std::string text;    // the error, or the loader's trace
    } cases[] = {
        {std::string(16, 'H'), 6, "wrong file type: no header"},
        {wrongType, 6, "wrong file type: was expecting 1"},
        {qvzHeader(), 0, "lua_loadQVZ:8:nil"},
        // Bit 30 hands the metadata's bundle id to the segment loader.
        {qvzHeader(0x40000000u), 0, "lua_loadQVZ:8:com.test.head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(disk.path() + path + "/main.qvz", std::ios::binary) << c.header << "frames=1";
        qvtest::clearTrace();
        ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), c.result) << error();
        if (c.result != 0) {
            EXPECT_EQ(error(), c.text);
            // A bad header must be refused before the code reaches the Lua loader.
            EXPECT_TRUE(traced({"lua_loadQVZ"}).empty());
        } else {
            EXPECT_EQ(traced({"lua_loadQVZ"}).back(), c.text);
        }
    }
}

// Two empty functions: the test compares their addresses and doesn't need them to run.
void debugHook(lua_State*, lua_Debug*) {}
void warnings(void*, const char*, int) {}

TEST_F(GameLoadTest, DebugHookAndWarningsSurviveAReload)
{
    ASSERT_EQ(qv_loadQVX(bundle("A", "bundleID=com.test.a\n").c_str(), nullptr), 0);
    const QVLuaHooks* lua = qv_getLuaHooks();
    int ud = 0;
    lua->sethook(L, debugHook, 5, 100);
    lua->setwarnf(L, warnings, &ud);
    ASSERT_EQ(qv_loadQVX(bundle("B", "bundleID=com.test.b\n").c_str(), nullptr), 0);
    // The load replaced A's Lua state, and L now means B's. The hook with its mask and count, and
    // the warning function with its user data, must have been carried from the old state to the
    // new one.
    EXPECT_EQ(lua->gethook(L), debugHook);
    EXPECT_EQ(lua->gethookmask(L), 5);
    EXPECT_EQ(lua->gethookcount(L), 100);
    void* got = nullptr;
    EXPECT_EQ(lua->getwarnf(L, &got), warnings);
    EXPECT_EQ(got, &ud);
}

TEST_F(GameLoadTest, KeysAndSerialMessagesReachTheGame)
{
    ASSERT_EQ(qv_loadQVX(bundle("Keys", "bundleID=com.test.keys\n", "frames=9", true).c_str(), nullptr), 0);
    // The load has already sent events of its own. Both lists are emptied so that they hold just
    // what the keys and messages below cause.
    qvtest::clearCGameEvents();
    qvtest::clearTrace();
    qv_keyPressed('x');
    // With a signed char 0xE9 is -23, which widens to 0xFFFFFFE9 in the C game's uint32_t
    // argument. The Lua handler gets the single byte E9.
    qv_keyReleased(char(0xE9));
    EXPECT_EQ(qvtest::cGameEvents(),
              (std::vector<std::pair<int, uint32_t>>{{kEventKeyPressed, 'x'}, {kEventKeyReleased, 0xFFFFFFE9u}}));
    qv_receivedSerialMessage("hello there");
    EXPECT_EQ(traced({"handler"}), (Trace{"handler:keyPressed:x", "handler:keyReleased:\xE9",
                                          "handler:serialMessageReceived:hello there"}));
    EXPECT_EQ(qvtest::fakeStack(L), (Trace{"thread"})) << "the stack is left as it was";

    // Static, because a lambda that is passed as a plain C function pointer can't capture a local
    // variable.
    static std::string serial;
    qv_setSerialMessageCallback([](const char* text) { serial = text; });
    qv_receivedSerialMessage("to C");
    EXPECT_EQ(serial, "to C");
    // Still the three calls from before: once a serial callback is set, the Lua handler no longer
    // gets the message.
    EXPECT_EQ(traced({"handler"}).size(), 3u) << "the serial callback alone gets it";

    // Makes the faked handler call fail with 2, Lua's status for a runtime error. The failure must
    // show up as the game's error text.
    qvtest::seamAnswers().inputHandlerStatus = 2;
    qv_keyPressed('y');
    EXPECT_EQ(error(), "handler failed");
}

TEST_F(GameLoadTest, CGameWithLuaGetsInitThenInitLua)
{
    qvtest::setCGameMode(0);
    ASSERT_EQ(qv_loadQVX(bundle("CLua", "bundleID=com.test.clua\n", "frames=1", true).c_str(), nullptr), 0)
        << error();
    EXPECT_EQ(qvtest::cGameEvents(), (std::vector<std::pair<int, uint32_t>>{{kEventInit, 0}, {kEventInitLua, 0}}));
    EXPECT_NE(L, nullptr);
    qvtest::clearCGameEvents();
    // Locking and pausing send separate pairs of events: a lock doesn't also reach the C game as a
    // pause.
    qv_setLocked(1);
    qv_setLocked(0);
    qv_setGamePausedAndNotify(1);
    qv_setGamePausedAndNotify(0);
    EXPECT_EQ(qvtest::cGameEvents(), (std::vector<std::pair<int, uint32_t>>{
                                         {kEventLock, 0}, {kEventUnlock, 0}, {kEventPause, 0}, {kEventResume, 0}}));
}

TEST_F(GameLoadTest, ADownloadedBundleRunsItsLuaWithoutItsNativeLibrary)
{
    qvtest::setCGameMode(0);
    std::string path = bundle("Fetched", "bundleID=com.test.fetched\n", "frames=1", true);
    // Creates an empty file. Its presence in the bundle is what marks the game as downloaded.
    std::ofstream(disk.path() + path + "/.downloaded", std::ios::binary);
    ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), 0) << error();
    // The test library records the init event even in mode 0, so an empty list shows that it was
    // not run.
    EXPECT_TRUE(qvtest::cGameEvents().empty()) << "the bundle's qvex.so ran";
    EXPECT_NE(L, nullptr);
    // Native only: refused with a clear message.
    std::string native = bundle("FetchedNative", "bundleID=com.test.native\n", "frames=1", true);
    std::ofstream(disk.path() + native + "/.downloaded", std::ios::binary);
    // Without main.qvz the native library is the only code left in the bundle, so there is nothing
    // the loader may run.
    std::filesystem::remove(disk.path() + native + "/main.qvz");
    EXPECT_EQ(qv_loadQVX(native.c_str(), nullptr), 6);
    EXPECT_NE(error().find("downloaded game without Lua code"), std::string::npos) << error();
    EXPECT_TRUE(qvtest::cGameEvents().empty());
}

TEST_F(GameLoadTest, COnlyGameRunsItsOwnUpdateAfterItsButtons)
{
    // In mode 1 the library installs its own update and button callbacks at init. The loader then
    // makes no Lua state, although the bundle was given Lua code too.
    qvtest::setCGameMode(1);
    ASSERT_EQ(qv_loadQVX(bundle("COnly", "bundleID=com.test.conly\n", "frames=1", true).c_str(), nullptr), 0)
        << error();
    EXPECT_EQ(L, nullptr) << "a C-only game has no Lua state";
    EXPECT_TRUE(traced({"lua_init"}).empty());
    qvtest::clearCGameEvents();
    qvtest::clearTrace();
    buttonDown(kButtonA);
    EXPECT_EQ(qv_update(), 1);
    // The press is delivered before the update, so the game's update can act on it in the same
    // frame.
    EXPECT_EQ(qvtest::cGameEvents(),
              (std::vector<std::pair<int, uint32_t>>{{qvtest::kCGameRecordButtonDown, kButtonA}, {qvtest::kCGameRecordUpdate, 0}}));
    // There is no "resume" in the list: the frame runs no Lua code for this game.
    EXPECT_EQ(qvtest::trace(), (Trace{"menu", "lua_setFrameBuffer", "capi_gfx_resetContext", "capi_gfx_resetContext"}));
    // Button state outlives a game, so the press is undone here.
    buttonUp(kButtonA);
}

TEST_F(GameLoadTest, CGameWithOwnUpdateRunsItsLuaDuringTheLoad)
{
    // In mode 2 the library installs its update at init Lua, when the Lua state already exists.
    // Its update then takes the place of the Lua one, so the main code has to run within the load.
    qvtest::setCGameMode(2);
    ASSERT_EQ(qv_loadQVX(bundle("CMix", "bundleID=com.test.cmix\n", "frames=1", true).c_str(), nullptr), 0)
        << error();
    EXPECT_EQ(traced({"resume"}), (Trace{"resume"})) << "the main Lua code ran inside the load";
    // The stack is empty because the main code has finished. A normal load leaves it parked there
    // as a thread.
    EXPECT_EQ(qvtest::fakeStack(L), Trace{});
    importtableref = 42;
    // With frames=2 the main code yields once before it ends. Inside a load that is not allowed,
    // so the result is 1.
    ASSERT_EQ(qv_loadQVX(bundle("CMix2", "bundleID=com.test.cmix2\n", "frames=2", true).c_str(), nullptr), 1)
        << "its main code yielded";
}

TEST_F(GameLoadTest, CLibraryThatCannotOpenIsReported)
{
    std::string path = bundle("Broken", "bundleID=com.test.broken\n");
    std::ofstream(disk.path() + path + "/qvex.so") << "not a library";
    // A library that can't be opened doesn't change the load's result. The failure is seen in the
    // error text, and qv_update answers 0 afterwards.
    EXPECT_EQ(qv_loadQVX(path.c_str(), nullptr), 0);
    EXPECT_NE(error().find("qvex.so"), std::string::npos) << error();
    EXPECT_EQ(qv_update(), 0);
}

TEST_F(GameLoadTest, MainCodeEndReleasesTheImportTable)
{
    ASSERT_EQ(qv_loadQVX(bundle("Imp", "bundleID=com.test.imp\n", "frames=1").c_str(), nullptr), 0);
    // The fake records the number it is asked to release, so "unref:17" below shows that this very
    // reference was given back.
    importtableref = 17;
    // With frames=1 the main code ends in its first resume, and qv_update reports the end as -1.
    EXPECT_EQ(qv_update(), -1);
    EXPECT_EQ(traced({"unref"}), (Trace{"unref:17"}));
    // -2 is Lua's LUA_NOREF, so the released reference isn't kept and can't be released again.
    EXPECT_EQ(importtableref, -2);
}

TEST_F(GameLoadTest, HeldButtonsSurviveTheLoadButTheOldCallbackDoesNot)
{
    qvtest::setCGameMode(1);
    ASSERT_EQ(qv_loadQVX(bundle("C1", "bundleID=com.test.c1\n", "frames=1", true).c_str(), nullptr), 0);
    buttonDown(kButtonUp);
    // Before a load the host makes the held buttons count as new presses.
    resetPushedButtons();
    qvtest::setCGameMode(0);
    ASSERT_EQ(qv_loadQVX(bundle("Lua", "bundleID=com.test.lua\n").c_str(), nullptr), 0);
    // C1 had asked for a queue of 8 events. Size 0 means no button callback is left that could
    // call into the replaced game.
    EXPECT_EQ(getButtonEventQueueSize(), 0) << "the old game's callback is gone";
    latchButtonEvents();
    uint32_t held = 0, pushed = 0;
    getButtonState(&held, &pushed, nullptr);
    EXPECT_EQ(held, uint32_t(kButtonUp));
    EXPECT_EQ(pushed, uint32_t(kButtonUp));
    buttonUp(kButtonUp);
}

TEST_F(GameLoadTest, LoadWhileLockedStartsUnlocked)
{
    ASSERT_EQ(qv_loadQVX(bundle("A", "bundleID=com.test.a\n").c_str(), nullptr), 0);
    // The lock and the pause are both still in force when B is loaded, so each must be undone by
    // the load itself.
    qv_setLocked(1);
    qv_setGamePaused(1);
    ASSERT_EQ(qv_loadQVX(bundle("B", "bundleID=com.test.b\n").c_str(), nullptr), 0);
    EXPECT_EQ(qv_isLocked(), 0);
    EXPECT_EQ(qv_getPauseLevel(), 0);
    qv_setLocked(0);  // nothing of A's lock is given back
    // A full lock and unlock under B must end at level 0 again, which shows that the lock flag and
    // the pause level still agree.
    qv_setLocked(1);
    qv_setLocked(0);
    EXPECT_EQ(qv_getPauseLevel(), 0);
}

// Counts runs of both A's callback and A's timer, so one number shows whether anything of A is
// still alive.
int countA = 0;
int repeatingA(void*)
{
    ++countA;
    // The answer 1 asks to be called again on later passes, so a callback that outlived A would go
    // on counting.
    return 1;
}
void timerOfA(QVTimer*) { ++countA; }

TEST_F(GameLoadTest, AThenBThenAKeepsNothingOfTheFirstA)
{
    std::string a = bundle("A", "bundleID=com.test.a\nname=A\n", "frames=50", true);
    std::string b = bundle("B", "bundleID=com.test.b\nname=B\n", "frames=50");
    countA = 0;
    ASSERT_EQ(qv_loadQVX(a.c_str(), nullptr), 0);
    addRunloopCallback(repeatingA, nullptr);
    qv_createTimer(nullptr, timerOfA, nullptr, 0, 1, 100000, 0);
    // Read while A is current. A load starts a new generation, so work handed in with this number
    // can be told from B's.
    const uint32_t generationA = qv_runloopGeneration();
    // A job of A finishes on another thread only after B has loaded.
    std::atomic<int> lateResult{-1};
    std::atomic<bool> bLoaded{false};
    std::thread job([&] {
        while (!bLoaded.load()) std::this_thread::yield();
        lateResult = addRunloopCallbackForGeneration(generationA, repeatingA, nullptr);
    });
    qv_update();
    qv_updateTimers();
    // One run of the callback and one of the timer. Both are known to work before the load, which
    // gives the zeros below their meaning.
    EXPECT_EQ(countA, 2);

    ASSERT_EQ(qv_loadQVX(b.c_str(), nullptr), 0);
    // Set after the load has returned, so the job's call is certain to come too late.
    bLoaded = true;
    // After the join the late call is over, so the count from zero below would also catch a
    // callback that was wrongly accepted.
    job.join();
    // lateResult starts at -1, so a job that never made its call can't pass as a dropped one.
    EXPECT_EQ(lateResult.load(), 0) << "A's late completion is dropped";
    countA = 0;
    for (int i = 0; i < 3; ++i) {
        qv_update();
        qv_updateTimers();
    }
    EXPECT_EQ(countA, 0) << "nothing of A runs under B";
    EXPECT_EQ(qv_getCurrentGameName(), std::string("B"));

    // The same bundle is loaded again, so registrations kept by path or bundle id would come back
    // to life here.
    ASSERT_EQ(qv_loadQVX(a.c_str(), nullptr), 0);
    qv_update();
    qv_updateTimers();
    EXPECT_EQ(countA, 0) << "nor under A's second load";
    EXPECT_EQ(qv_getCurrentGameName(), std::string("A"));
}

// Draws into a box 40 wide and 20 high with word wrap, which makes the text engine build the glyph
// run the next test is about. The clip is the full 400 by 240 screen.
LCDRect drawWrappedText(LCDFont* font, const char* text)
{
    LCDBitmap* target = LCD_currentFrameBuffer()->bitmap;
    return LCDBitmap_drawTextInRect(target, nullptr, font, nullptr, text, int(strlen(text)), kASCIIEncoding,
                                    LCDRect{0, 40, 0, 20}, kDrawModeCopy, 0, 0, LCDRect{0, 400, 0, 240},
                                    kWrapWord, kAlignLeft, nullptr);
}

// With pool size 0 every game-heap block is a host allocation that the
// reset frees, so the address sanitizer sees any use of the old game's
// objects after the next load.
TEST_F(GameLoadTest, LoadForgetsTheOldGamesGraphicsObjects)
{
    qvfont::Font oneGlyph;
    oneGlyph.height = 2;
    oneGlyph.glyphs = {columnGlyph('a', 2, 2)};
    // The font data sits in this vector and not on the game heap, so it stays valid across both
    // loads. The uint64_t elements give it the alignment an LCDFont needs.
    std::vector<uint64_t> storage = fontStorage(oneGlyph);
    auto* font = reinterpret_cast<LCDFont*>(storage.data());
    std::string a = bundle("A", "bundleID=com.test.a\n");
    std::string b = bundle("B", "bundleID=com.test.b\n");

    ASSERT_EQ(qv_loadQVX(a.c_str(), nullptr), 0);
    // The two frame buffers outlive the load, so they are remembered here and checked again under
    // B.
    LCDFrameBuffer* draw = LCD_currentFrameBuffer();
    LCDFrameBuffer* shown = LCD_displayFrameBuffer();
    // The text engine's glyph run, a display list, a collision world and a
    // stencil image, all made on A's heap.
    EXPECT_FALSE(LCDRect_isEmpty(drawWrappedText(font, "aaaa aaaa aaaa aaaa aaaa")));
    ASSERT_NE(LCD_getDisplayList(draw), nullptr);
    ASSERT_NE(LCD_getCollisionWorld(draw), nullptr);
    LCDBitmap* stencil = newLCDBitmap(nullptr, nullptr, 400, 240, 0);
    ASSERT_NE(stencil, nullptr);
    draw->drawState.stencil = stencil;
    LCD_swapFrameBuffers();  // the shown frame takes the drawing state along
    ASSERT_EQ(shown->drawState.stencil, stencil);

    ASSERT_EQ(qv_loadQVX(b.c_str(), nullptr), 0);
    for (LCDFrameBuffer* frame : {draw, shown}) {
        // Null makes the getters below build new objects. A pointer left over from A would lead
        // into freed memory.
        EXPECT_EQ(frame->displayList, nullptr);
        EXPECT_EQ(frame->collisionWorld, nullptr);
        EXPECT_EQ(frame->drawState.stencil, nullptr);
    }
    // B gets fresh objects and the text engine a fresh glyph run.
    EXPECT_FALSE(LCDRect_isEmpty(drawWrappedText(font, "aaaa aaaa aaaa aaaa aaaa aaaa aaaa")));
    ASSERT_NE(LCD_getDisplayList(draw), nullptr);
    ASSERT_NE(LCD_getCollisionWorld(draw), nullptr);
    // No result is checked from here on: the calls use the frame's state so that the address
    // sanitizer would report a pointer left from A.
    LCD_setBackgroundColor(draw, kColorBlack);
    LCD_addUpdateRect(draw, LCDRect{0, 10, 0, 10});
    LCD_resetState(draw);
}

TEST_F(GameLoadTest, PoolHeapIsResetByEveryLoad)
{
    // A pool of 4 * 1048576 = 4194304 bytes. The heap is reset after the size is changed, both
    // here and when the pool is switched off again at the end.
    setMemoryPoolSize(4 << 20);
    resetHeap();
    std::string a = bundle("A", "bundleID=com.test.a\n");
    ASSERT_EQ(qv_loadQVX(a.c_str(), nullptr), 0);
    int32_t used = 0;
    qv_getMemoryUsed(&used, nullptr);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(qv_loadQVX(a.c_str(), nullptr), 0);
        int32_t now = 0;
        qv_getMemoryUsed(&now, nullptr);
        // The same bundle needs the same memory each time, so a rise would mean that blocks of an
        // earlier load were still in the pool.
        EXPECT_EQ(now, used) << "load " << i;
    }
    // This load fails and leaves no game running, so the pool can be taken away without a game
    // still using it.
    qv_loadQVX(nullptr, nullptr);
    setMemoryPoolSize(0);
    resetHeap();
}

TEST_F(GameLoadTest, BuildNumberOrder)
{
    // Leading zeros don't count, and a longer number ranks higher: 123 is above 99 although 1
    // sorts before 9. A minus sign ranks below none, but two negative numbers are ordered by their
    // digits, which puts -10 above -5.
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"-3", "2", -1}, {"0012", "12", 0}, {"123", "99", 1}, {"-10", "-5", 1}, {"5", "-1", 1},
        {"7", "8", -1},  {"0", "0", 0},     {"", "1", -1},     {"abc", "abd", -1},
    };
    for (const Case& c : cases) {
        const int r = qv_compareBuildNumbers(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since its size doesn't matter: -7 gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST_F(GameLoadTest, AccelerometerIsMirroredUpsideDown)
{
    qv_startAccelerometer();
    EXPECT_EQ(qv_accelerometerIsRunning(), 1);
    // These values are exact in binary floating point, so the readings can be compared with
    // EXPECT_EQ.
    qvtest::setAccelerometer(0.25f, -0.5f, 0.75f);
    float x, y, z;
    qv_readAccelerometer(&x, &y, &z);
    EXPECT_EQ(x, 0.25f);
    qv_setFlipped(1);
    qv_readAccelerometer(&x, &y, &z);
    // Each output pointer may be null, for callers that don't need that axis.
    qv_readAccelerometer(nullptr, nullptr, nullptr);
    qv_setFlipped(0);
    // Turning the device upside down negates x and y, while z keeps its sign.
    EXPECT_EQ(x, -0.25f);
    EXPECT_EQ(y, 0.5f);
    EXPECT_EQ(z, 0.75f);
    qv_stopAccelerometer();
    EXPECT_EQ(qv_accelerometerIsRunning(), 0);
}

TEST_F(GameLoadTest, SystemBundlesAndLaunchArgs)
{
    EXPECT_EQ(qv_catalogAvailable(), 0);
    // The folder alone makes the catalog count as available. It takes a qvxinfo file inside as
    // well to make the install valid.
    std::filesystem::create_directories(disk.path() + "/System/Catalog.qvx");
    EXPECT_EQ(qv_catalogAvailable(), 1);
    EXPECT_EQ(qv_catalogInstallIsValid(), 0);
    std::ofstream(disk.path() + "/System/Catalog.qvx/qvxinfo") << "name=Catalog\n";
    EXPECT_EQ(qv_catalogInstallIsValid(), 1);
    EXPECT_EQ(qv_setupIntroAvailable(), 0);

    qv_setLaunchArgs("level=3");
    ASSERT_EQ(qv_loadQVX(bundle("Args", "bundleID=" QV_CATALOG_BUNDLE_ID "\n").c_str(), nullptr), 0);
    EXPECT_EQ(str(qv_getLaunchArgs()), "level=3") << "loading keeps the launch arguments";
    EXPECT_EQ(qv_shouldUseOldFontLayout(), 1);
    qv_setLaunchArgs(nullptr);
    EXPECT_EQ(qv_getLaunchArgs(), nullptr);
}

}  // namespace
