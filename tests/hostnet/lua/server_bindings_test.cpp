// quorvane.server for system games against the substitute service: the
// device info, the account link with its PIN and token, the player's
// profile, and the firmware calls over the desktop's answers and over a
// host's firmware service.
#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include "api/lua/server.h"
#include "base/mem.h"
#include "web_game_fixture.h"

namespace {

using qvtest::RecordedRequest;
using qvtest::ServiceAnswer;

// Each test starts in a system game with a stored token the service accepts. Most then set a route
// or a firmware service, make one call and compare the recorded line; tests of other states change
// the token or the game first.
class ServerBindings : public qvtest::WebGameTest {
protected:
    void SetUp() override
    {
        WebGameTest::SetUp();
        loadGame("com.quorvane.launcher", true);
    }
    void TearDown() override
    {
        // The updater is set through a global call and would outlast the test, so it is taken away
        // before the next one runs.
        tx_setFirmwareUpdater(nullptr);
        WebGameTest::TearDown();
    }
    // Runs the call on a fresh `heard` and waits for its one reply.
    std::vector<std::string> replyOf(const std::string& call)
    {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. On a
        // time-out the lines heard so far are returned, so the caller's comparison fails as well.
        EXPECT_EQ(run("heard = {} quorvane.server." + call), "") << call;
        EXPECT_TRUE(waitHeard(1)) << call;
        return heard();
    }
    void answer(const std::string& path, int status, const std::string& body)
    {
        // Status and body are captured by value: the handler runs later, on the server's thread,
        // when the caller's arguments may be gone.
        service.route("GET", path, [status, body](const RecordedRequest&) { return ServiceAnswer{status, body}; });
    }
    static std::string registerPath() { return std::string("device/register/") + kSerial + "/"; }
};

TEST_F(ServerBindings, TheModuleExistsOnlyForSystemGames)
{
    EXPECT_EQ(eval("type(quorvane.server)"), "table");
    loadGame("com.test.user", false);
    EXPECT_EQ(eval("type(quorvane.server)"), "nil");
    EXPECT_EQ(eval("type(quorvane.scoreboards)"), "table");
}

TEST_F(ServerBindings, TwoDeviceInfoCallsInOneFrameSendOneRequestAndAnswerOnce)
{
    ASSERT_EQ(run("quorvane.server.getDeviceInfo(record) quorvane.server.getDeviceInfo(record)"), "");
    ASSERT_TRUE(waitHeard(1));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(heard(), std::vector<std::string>{"{code=OK} {firmware_channel=stable,name=Desk device}"});
    EXPECT_EQ(requestsTo("device/settings/").size(), 1u);
}

TEST_F(ServerBindings, EachKindOfReplyReachesTheGameAsItsTableSays)
{
    struct Case {
        std::string path;  // the route the case sets ("" keeps the service's own)
        int status;
        std::string body;
        std::string call;
        std::string reply;
    } cases[] = {
        // device info: error text, a name, no name
        {"device/settings/", 500, "{\"detail\":\"Service down.\"}", "getDeviceInfo(record)",
         "{code=ERROR,message=Service down.} nil"},
        {"device/settings/", 200, "{\"settings\":{\"name\":\"Only name\"}}", "getDeviceInfo(record)",
         "{code=OK} {name=Only name}"},
        {"device/settings/", 200, "{\"settings\":{\"firmware_channel\":\"beta\"}}", "getDeviceInfo(record)",
         "{code=ERROR,message=Device info not found.} nil"},
        // verify registration: accepted (the service's own echo), refused
        {"", 0, "", "verifyRegistration(record)", "true"},
        // registration PIN: a PIN, error text
        {registerPath(), 200, "{\"pin\":\"ABC123\",\"serial\":\"QV01-000001\"}", "getRegistrationPIN(record)",
         "{code=OK} {pin=ABC123,serial=QV01-000001}"},
        {registerPath(), 500, "{\"detail\":\"No PIN today.\"}", "getRegistrationPIN(record)",
         "{code=ERROR,message=No PIN today.} nil"},
        // complete registration: a record, error text, an answer without a token
        {registerPath() + "complete/", 200,
         "{\"registered\":true,\"access_token\":\"device-token-1\",\"serial\":\"QV01-000001\"}",
         "completeRegistration(record)", "{code=OK} {accessToken=device-token-1,registered=true,serial=QV01-000001}"},
        {registerPath() + "complete/", 500, "{\"detail\":\"Try later.\"}", "completeRegistration(record)",
         "{code=ERROR,message=Try later.} {registered=false}"},
        // player info: a record with an id (the service's own), without an id
        {"", 0, "", "getPlayerInfo(record)",
         "{code=OK} {dateJoined=2024-01-02,playerID=u-1,timezone=America/Toronto,username=player-one}"},
        {"player/nobody/", 200, "{\"username\":\"ghost\"}", "getPlayerInfo('nobody', record)",
         "{code=ERROR,message=Player info not found.} nil"},
        {"player/missing/", 404, "{\"detail\":\"Not found.\"}", "getPlayerInfo('missing', record)",
         "{code=ERROR,message=Not found.} nil"},
    };
    for (const Case& c : cases) {
        // A route stays set after its case, and rows with the same path count on the newer one
        // replacing it: device/settings/ answers first with a 500, then with a name, then with
        // only a channel. With an empty path, status and body go unused.
        if (!c.path.empty()) answer(c.path, c.status, c.body);
        EXPECT_EQ(replyOf(c.call), std::vector<std::string>{c.reply}) << c.call << " " << c.body;
    }
}

TEST_F(ServerBindings, AVerificationTheServiceRefusesGivesNil)
{
    // The service was built to accept device-token-1, so this token is refused. The callback then
    // gets a lone nil, with no error text beside it.
    qv_setAccessToken("stale-token");
    EXPECT_EQ(replyOf("verifyRegistration(record)"), std::vector<std::string>{"nil"});
}

TEST_F(ServerBindings, VerificationWithoutAFunctionRaises)
{
    // The argument is checked before anything is sent or marked as pending: no echo request goes
    // out, and the next proper call is answered.
    EXPECT_NE(run("quorvane.server.verifyRegistration(1)").find("callback function expected"), std::string::npos);
    EXPECT_TRUE(requestsTo("auth_echo/").empty());
    // Nothing was left pending.
    EXPECT_EQ(replyOf("verifyRegistration(record)"), std::vector<std::string>{"true"});
}

TEST_F(ServerBindings, CompletingTheLinkStoresTheTokenSecurelyAndNeverLogsIt)
{
    // SetUp stores a token, so it is removed first. The change from unregistered to registered
    // then comes from the service's answer alone.
    qv_setAccessToken(nullptr);
    EXPECT_EQ(eval("quorvane.server.isDeviceRegistered()"), "false");
    answer(registerPath() + "complete/", 200,
           "{\"registered\":true,\"access_token\":\"fresh-secret-7\",\"serial\":\"QV01-000001\"}");
    EXPECT_EQ(replyOf("completeRegistration(record)"),
              std::vector<std::string>{"{code=OK} {accessToken=fresh-secret-7,registered=true,serial=QV01-000001}"});
    // The same token is handed to the game in the reply and kept in the secure store. at() throws
    // if the entry is missing, which fails the test.
    EXPECT_EQ(qvtest::secureEntries().at("account:token"), "fresh-secret-7");
    EXPECT_EQ(eval("quorvane.server.isDeviceRegistered()"), "true");
    for (const auto& line : qvtest::logLines())
        EXPECT_EQ(line.text.find("fresh-secret-7"), std::string::npos) << line.text;
}

TEST_F(ServerBindings, PlayerInfoAsksForTheGivenPlayerOrTheRegisteredOne)
{
    answer("player/p-9/", 200, "{\"username\":\"nine\",\"uuid\":\"p-9\"}");
    EXPECT_EQ(replyOf("getPlayerInfo('p-9', record)"), std::vector<std::string>{"{code=OK} {playerID=p-9,username=nine}"});
    // The content of this record is checked in the table of replies. Here the call only has to
    // finish, so that its request stands in the list after the one for p-9.
    EXPECT_EQ(replyOf("getPlayerInfo(record)").size(), 1u);
    std::vector<std::string> paths;
    for (const auto& request : requestsTo("player/")) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/v2/player/p-9/", "/api/v2/player/"}));
}

TEST_F(ServerBindings, OnTheDesktopNoFirmwareIsEverAvailable)
{
    ASSERT_EQ(run("quorvane.server.updateFirmware(record)"), "");
    EXPECT_EQ(heardCount(), 0u);
    frame();
    EXPECT_EQ(heard(), std::vector<std::string>{"noupdate 0 0 nil"});
    EXPECT_EQ(eval("quorvane.server.applyFirmwareUpdate()"), "false");
    ASSERT_EQ(run("heard = {} record(quorvane.server.availableFirmware())"), "");
    EXPECT_EQ(heard(), std::vector<std::string>{"{available=false}"});
    // Without a callback the update still runs, and nothing is called.
    ASSERT_EQ(run("heard = {} quorvane.server.updateFirmware()"), "");
    frame();
    EXPECT_EQ(heardCount(), 0u);
}

TEST_F(ServerBindings, AnErrorInAReplyFunctionBecomesTheRuntimeError)
{
    ASSERT_EQ(run("quorvane.server.getDeviceInfo(function() error('reply broke') end)"), "");
    ASSERT_TRUE(qvtest::waitUntil([] { return qv_getError() != nullptr; }));
    EXPECT_NE(std::string(qv_getError()).find("reply broke"), std::string::npos);
}

// A host firmware service the test drives: it keeps the callback and
// reports the statuses the test gives.
struct TestFirmware {
    // These are static because the updater's table holds plain function pointers with no object
    // behind them. Each start overwrites the callback, so report() speaks to the latest one and
    // needs a start before it.
    static inline QVFirmwareCallback callback = nullptr;
    static inline void* userdata = nullptr;
    static inline int starts = 0;
    static void progress(int* done, int* total)
    {
        *done = 3;
        *total = 8;
    }
    static void start(QVFirmwareCallback c, void* u)
    {
        callback = c;
        userdata = u;
        ++starts;
    }
    static int apply() { return 1; }
    static const char* error() { return "disk full"; }
    static char* version() { return qv_strdup("2.1"); }
    // With null notes the game's table has no notes field, which gives
    // {available=true,version=2.1}.
    static char* notes() { return nullptr; }
    static int available() { return 1; }
    static void report(int status) { callback(status, userdata); }
};

// The members are given by position, and some share a signature (version and notes, apply and
// available), so a swap would still compile.
const QVFirmwareUpdater testFirmware = {
    TestFirmware::progress, TestFirmware::start,   TestFirmware::apply,     TestFirmware::error,
    TestFirmware::version,  TestFirmware::notes,   TestFirmware::available,
};

TEST_F(ServerBindings, FirmwareProgressReachesTheLatestCallbackUntilTheUpdateEnds)
{
    tx_setFirmwareUpdater(&testFirmware);
    ASSERT_EQ(run("quorvane.server.updateFirmware(function() heard[#heard + 1] = 'replaced' end) "
                  "quorvane.server.updateFirmware(record)"),
              "");
    // A second update is not refused while the first is pending: both calls reach the host's
    // service, and the later function takes over, so 'replaced' is not heard.
    EXPECT_EQ(TestFirmware::starts, 2);
    // The replaced callback is let go.
    ASSERT_EQ(run("weak = setmetatable({}, {__mode = 'v'}) local f = function() end weak[1] = f "
                  "quorvane.server.updateFirmware(f)"),
              "");
    ASSERT_EQ(run("quorvane.server.updateFirmware(record) collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(eval("weak[1] == nil"), "true");
    // 2 and 3 give their names and 9 gives nil. The update is over at that point, so -1 and 4 are
    // dropped and five reports make three lines.
    for (int status : {2, 3, 9, -1, 4}) TestFirmware::report(status);
    frame();
    // Status 9 has no name and ends the update like -1: what follows is
    // unheard.
    EXPECT_EQ(heard(), (std::vector<std::string>{"downloading 3 8 nil", "unpacking 3 8 nil", "nil 3 8 nil"}));
    ASSERT_EQ(run("heard = {} quorvane.server.updateFirmware(record)"), "");
    TestFirmware::report(-1);
    frame();
    // The host's error text comes with -1. The lines for 2, 3 and 9 ended in nil, although error()
    // would have returned the same text then.
    EXPECT_EQ(heard(), std::vector<std::string>{"error 3 8 disk full"});
    EXPECT_EQ(eval("quorvane.server.applyFirmwareUpdate()"), "true");
    ASSERT_EQ(run("heard = {} record(quorvane.server.availableFirmware())"), "");
    EXPECT_EQ(heard(), std::vector<std::string>{"{available=true,version=2.1}"});
}

TEST_F(ServerBindings, AReplyOfTheLastLoadIsDroppedAndTheNewGameAsksAtOnce)
{
    // Shared with the server's thread: the dropped first answer may still be
    // on its way out after the test's own frame is gone.
    struct Held {
        std::atomic<bool> release{false};
        std::atomic<int> asked{0};
    };
    auto held = std::make_shared<Held>();
    std::atomic<bool>& release = held->release;
    std::atomic<int>& asked = held->asked;
    service.route("GET", "player/", [held](const RecordedRequest&) {
        // Request 1 is held until the release and later ones pass at once. The number goes into
        // the username, so load-1 would be the old reply and load-2 the new one.
        const int n = ++held->asked;
        while (n == 1 && !held->release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ServiceAnswer{200, "{\"username\":\"load-" + std::to_string(n) + "\",\"uuid\":\"u\"}"};
    });
    ASSERT_EQ(run("quorvane.server.getPlayerInfo(record)"), "");
    // The first request must be at the service before the reload. Otherwise it could be dropped
    // unsent, and there would be no old reply to test.
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked == 1; }));
    loadGame("com.quorvane.launcher", true);
    ASSERT_EQ(run("quorvane.server.getPlayerInfo(record)"), "");
    release = true;
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked == 2; }));
    ASSERT_TRUE(waitHeard(1));
    // The expected line has already come; five more frames give an old load-1 reply time to show
    // up as a second line.
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(heard(), std::vector<std::string>{"{code=OK} {playerID=u,username=load-2}"});
}

}  // namespace
