/*
 * Checks how access rules are decided, how a request is put to the user, and how the answers are
 * stored in a text file for each game. A test adds entries directly, writes the file by hand and
 * loads it, or raises a request and answers the alert with simulated buttons. The decision then
 * comes back through qv_checkAccess, and the stored form through the bytes of the file. The entry
 * list, the default bits and qvxversion are global, so the fixture sets them before each test and
 * clears them afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/access.h"
#include "screens/alert.h"
#include "system/buttons.h"
#include "base/filesys.h"
#include "system/quorvane.h"
#include "platform_double.h"
#include "screen_fixture.h"

namespace {

using screenfix::ScreenTest;

// The -1 in allowed means that no answer has arrived, which keeps silence distinct from a denial
// (0).
struct Answer {
    int calls = 0;
    int allowed = -1;
};

// userdata must point to an Answer that is still alive when the alert closes, since the callback
// may run many frames after the request. A null userdata works only where the request is decided
// without calling back.
void record(int allowed, void* userdata)
{
    Answer* a = static_cast<Answer*>(userdata);
    a->calls++;
    a->allowed = allowed;
}

class AccessTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        qvtest::useDiskFolder(disk.path());
        // Only Data is made here. The game's own folder below it is left to the code under test,
        // which has to cope with its absence when it stores a first answer.
        std::filesystem::create_directories(disk / "Data");
        setDefault(0);
        qv_clearAccessControl();
        for (int i = 0; i < kAccessServiceDomainCount; ++i) qv_setAccessServiceDomain(i, nullptr);
        // 30100 is the value at which microphone requests start to follow the ordinary rules; at
        // 30099 they are allowed without a question.
        qvxversion = 30100;
    }
    void TearDown() override
    {
        qv_clearAccessControl();
        setDefault(0);
        qvxversion = 0;
        ScreenTest::TearDown();
    }
    // The default bits can be changed only while a system game runs, so the flag is raised just
    // for the call. It is dropped again because the tests themselves must run as an ordinary game.
    static void setDefault(int bits)
    {
        qvtest::setSystemGame(true);
        qv_setDefaultAccess(bits);
        qvtest::setSystemGame(false);
    }
    // Gives an empty string when the file does not exist. Binary mode keeps the line ends as
    // stored, so tests can compare exact bytes.
    std::string permissionsFile()
    {
        std::ifstream in(disk / "Data/com.example.game/Permissions", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole file, which is closed by the time this returns. The list in memory stays
    // as it was until qv_loadAccessControl is called.
    void writePermissions(const std::string& text)
    {
        std::filesystem::create_directories(disk / "Data/com.example.game");
        std::ofstream(disk / "Data/com.example.game/Permissions", std::ios::binary) << text;
    }
    // Lets the alert appear, then answers it with OK (Right) or cancel (Left).
    void answer(bool allow)
    {
        // 20 frames of 20 ms make 400 ms, more than the 320 ms the box takes to appear.
        for (int i = 0; i < 20; ++i) frame();
        click(allow ? kButtonRight : kButtonLeft);
        // The selection needs a frame of its own, so that it has moved before A confirms it.
        frame();
        click(kButtonA);
        runUntilClosed();
    }
    qvtest::TempDir disk;
};

TEST_F(AccessTest, DecisionOrder)
{
    qv_setAccessServiceDomain(0, "service.example");
    qv_addPermission(kAccessNetwork, 1, "example.com", 0, nullptr, 0);
    // Port 0 in an entry stands for every port. A request for blocked.org:443 meets this denial
    // first, while port 80 passes over it and reaches the allowing entry below. With the two calls
    // swapped, 443 would be allowed as well.
    qv_addPermission(kAccessNetwork, 0, "blocked.org", 443, nullptr, 0);
    qv_addPermission(kAccessNetwork, 1, "blocked.org", 0, nullptr, 0);

    struct Case {
        const char* host;
        int port;
        QVAccessResult expected;
    } cases[] = {
        {"service.example", 80, kAccessAllowed},
        {"api.service.example", 80, kAccessAllowed},
        {"badservice.example", 80, kAccessAsk},  // same letters, no dot
        {"example.com", 80, kAccessAllowed},
        {"www.example.com", 8080, kAccessAllowed},
        {"notexample.com", 80, kAccessAsk},
        {"blocked.org", 443, kAccessDenied},  // the first matching entry wins
        {"blocked.org", 80, kAccessAllowed},
        {nullptr, 0, kAccessAsk},  // no host: only host-less entries
        {"", 0, kAccessAsk},
    };
    // The failure message replaces a null host by a text, because a null char pointer must not be
    // streamed.
    for (const Case& c : cases)
        EXPECT_EQ(qv_checkAccess(kAccessNetwork, c.host, c.port), c.expected) << (c.host ? c.host : "(null)") << ":" << c.port;

    // Default bits come before the entries, after the service domains.
    setDefault(1);
    // The entry that allows example.com is still in the list, so this denial can only come from
    // the default bits. The service domain is looked up earlier and stays allowed, and the
    // microphone is not touched by this bit.
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "example.com", 80), kAccessDenied);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "api.service.example", 80), kAccessAllowed);
    EXPECT_EQ(qv_checkAccess(kAccessMicrophone, nullptr, 0), kAccessAsk);
    setDefault(8);
    EXPECT_EQ(qv_checkAccess(kAccessMicrophone, nullptr, 0), kAccessAllowed);
}

TEST_F(AccessTest, DefaultBitsChangeOnlyUnderASystemGame)
{
    qvtest::setSystemGame(false);
    // This calls the setter directly rather than through setDefault, so the system-game flag is
    // off and the 0 from SetUp must remain.
    qv_setDefaultAccess(2);
    EXPECT_EQ(qv_getDefaultAccess(), 0);
}

TEST_F(AccessTest, OlderGamesUseTheMicrophoneWithoutAsking)
{
    qvxversion = 30099;
    EXPECT_EQ(qv_requestMicrophoneAccess(nullptr, record, nullptr), kAccessAllowed);
    EXPECT_FALSE(qv_alertIsRunning());
    qvxversion = 30100;
    EXPECT_EQ(qv_checkAccess(kAccessMicrophone, nullptr, 0), kAccessAsk);
}

TEST_F(AccessTest, RequestWithoutCallbackIsDeniedSilently)
{
    // With a callback the same request would open the alert. Without one it is decided on the
    // spot, and no entry is left behind that would affect later requests.
    EXPECT_EQ(qv_requestNetworkAccess("example.com", 80, nullptr, nullptr, nullptr, nullptr), kAccessDenied);
    EXPECT_FALSE(qv_alertIsRunning());
    EXPECT_EQ(qv_getPermissionCount(), 0);
}

TEST_F(AccessTest, AllowingOnceCoversEveryHostAndSurvivesAReload)
{
    Answer a;
    // kAccessAsk as a result means that the decision is pending: the alert is open and the answer
    // arrives later through the callback.
    EXPECT_EQ(qv_requestHTTPAccess("example.com", 443, nullptr, "scores", record, &a), kAccessAsk);
    ASSERT_TRUE(qv_alertIsRunning());
    answer(true);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.allowed, 1);
    // The question named example.com and port 443, but the stored line carries neither. An entry
    // without a host matches all hosts, which is why other.net:80 is allowed next without an
    // alert.
    EXPECT_EQ(permissionsFile(), "net+\n");
    EXPECT_EQ(qv_requestNetworkAccess("other.net", 80, nullptr, nullptr, record, &a), kAccessAllowed);
    EXPECT_FALSE(qv_alertIsRunning());

    // A new load reads the answer back.
    qv_clearAccessControl();
    // Clearing empties only the list in memory. The file is untouched, so the following load can
    // restore the answer.
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "other.net", 80), kAccessAsk);
    qv_loadAccessControl();
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "other.net", 80), kAccessAllowed);
}

TEST_F(AccessTest, DenyingTheMicrophoneIsStoredPerGame)
{
    Answer a;
    qv_requestMicrophoneAccess(nullptr, record, &a);
    answer(false);
    EXPECT_EQ(a.allowed, 0);
    EXPECT_EQ(permissionsFile(), "mic-\n");

    // Another game starts with its own, empty list.
    life().bundleID = "com.example.other";
    // Loading replaces the list instead of adding to it: the microphone denial of the first game
    // is gone after this call. Changing the bundle ID must therefore be followed by a load.
    qv_loadAccessControl();
    EXPECT_EQ(qv_checkAccess(kAccessMicrophone, nullptr, 0), kAccessAsk);
    life().bundleID = "com.example.game";
    qv_loadAccessControl();
    EXPECT_EQ(qv_checkAccess(kAccessMicrophone, nullptr, 0), kAccessDenied);
}

TEST_F(AccessTest, SavedLinesAndTheirReading)
{
    // The last argument 1 asks for the entry to be written, and the result says whether it was. A
    // line is the type, + or -, the host if there is one, and the port only when it is not 0, so
    // 8080 appears below and the 0 of bad.org does not.
    EXPECT_EQ(qv_addPermission(kAccessNetwork, 1, "example.com", 8080, nullptr, 1), 1);
    EXPECT_EQ(qv_addPermission(kAccessNetwork, 0, "bad.org", 0, nullptr, 1), 1);
    EXPECT_EQ(qv_addPermission(kAccessMicrophone, 1, nullptr, 0, nullptr, 1), 1);
    EXPECT_EQ(qv_addPermission(5, 1, nullptr, 0, nullptr, 1), 0) << "an unknown type writes nothing";
    EXPECT_EQ(permissionsFile(), "net+example.com:8080\nnet-bad.org\nmic+\n");

    writePermissions("www+old.example\n"
                     "net+ported.example:99\n"
                     "micro+\n"         // not four characters: not a microphone line
                     "micx\n"           // four: a microphone entry, denied without "+"
                     "zzz+ignored\n"
                     "net-cut.example");  // no LF: left out
    qv_loadAccessControl();
    // The three are old.example, ported.example and the microphone line "micx". The entries added
    // at the start of the test do not count any more, since the load replaced them.
    EXPECT_EQ(qv_getPermissionCount(), 3);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "old.example", 1), kAccessAllowed);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "ported.example", 99), kAccessAllowed);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "ported.example", 98), kAccessAsk);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "cut.example", 1), kAccessAsk);
    EXPECT_EQ(qv_checkAccess(kAccessMicrophone, nullptr, 0), kAccessDenied);
}

TEST_F(AccessTest, LinesAcrossTheReadBufferAndOverlongLines)
{
    // Many short lines cross the 1024-byte buffer several times.
    std::string text;
    // The lines are 15 to 17 bytes long, 3290 bytes in all, so the text fills the buffer more than
    // three times. h199 is the last line and is found only if the remainders were joined
    // correctly.
    for (int i = 0; i < 200; ++i) text += "net+h" + std::to_string(i) + ".example\n";
    writePermissions(text);
    qv_loadAccessControl();
    EXPECT_EQ(qv_getPermissionCount(), 200);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "h199.example", 1), kAccessAllowed);

    // A line too long for the buffer ends the reading; nothing is lost before it.
    writePermissions("mic+\nnet+" + std::string(1100, 'a') + "\nnet+after.example\n");
    qv_loadAccessControl();
    // The long line has 1104 characters before its LF. Only "mic+" counts, and the well-formed
    // line after the long one is not reached either.
    EXPECT_EQ(qv_getPermissionCount(), 1);
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "after.example", 1), kAccessAsk);
}

TEST_F(AccessTest, AddPermissionCopiesTheHostText)
{
    char host[] = "example.com";
    qv_addPermission(kAccessNetwork, 1, host, 0, nullptr, 0);
    // If the entry kept the caller's pointer, it would now hold "Xxample.com" and the check would
    // ask instead of allowing.
    host[0] = 'X';
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "example.com", 1), kAccessAllowed);
}

TEST_F(AccessTest, AddPermissionWithoutBundleIDOrWithAnUnsafeOne)
{
    life().hasBundleID = false;
    // A missing bundle ID stops the call before anything is added, unlike the ID below, where the
    // entry is kept in memory and only the writing is refused.
    EXPECT_EQ(qv_addPermission(kAccessNetwork, 1, "", 0, nullptr, 1), 0);
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "qv_addPermission");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "qv_getCurrentBundleID()");
    EXPECT_EQ(qv_getPermissionCount(), 0);

    life().hasBundleID = true;
    life().bundleID = "../System";
    EXPECT_EQ(qv_addPermission(kAccessNetwork, 1, "", 0, nullptr, 1), 0);
    EXPECT_EQ(qv_getPermissionCount(), 1) << "kept in memory, not written";
    // Data/../System is the folder System next to Data, so this is where the file would land if
    // the ID were used as a path unchecked.
    EXPECT_FALSE(std::filesystem::exists(disk / "System/Permissions"));
    qv_loadAccessControl();
    EXPECT_EQ(qv_getPermissionCount(), 0);
}

TEST_F(AccessTest, TheGameCannotReachItsPermissionRecordThroughItsFiles)
{
    // The record denies every host. Each name tried below writes "net+", so a write that reached
    // the record would turn the final check into an allowance.
    writePermissions("net-\n");
    ASSERT_EQ(sd_setWorkingPath("/Games/game.qvx/"), 0);
    ASSERT_EQ(sd_setBundleID("com.example.game"), 0);

    for (const char* name : {"Permissions", "/Permissions", "./Permissions"}) {
        SDFileHandle* w = sd_open(name, kSDOpenWrite);
        ASSERT_NE(w, nullptr) << name;
        sd_write(w, "net+\n", 5);
        sd_close(w);
        SDFileHandle* r = sd_open(name, kSDOpenReadData);
        ASSERT_NE(r, nullptr);
        char buffer[16] = {};
        // Reading one byte less than the zeroed buffer holds keeps the text terminated for the
        // string comparison.
        sd_read(r, buffer, sizeof buffer - 1);
        sd_close(r);
        EXPECT_STREQ(buffer, "net+\n") << "the game reads back only its own file";
    }
    EXPECT_EQ(sd_open("../com.example.game/Permissions", kSDOpenReadData), nullptr);
    EXPECT_EQ(permissionsFile(), "net-\n");
    qv_loadAccessControl();
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "example.com", 1), kAccessDenied);
}

TEST_F(AccessTest, ASecondQuestionWhileOneShowsIsRefusedAndNotStored)
{
    // A long game name is cut to the 128-byte message.
    life().gameName = std::string(200, 'n');
    Answer a;
    qv_requestNetworkAccess("example.com", 1, nullptr, "why", record, &a);
    EXPECT_TRUE(qv_alertIsRunning());
    // A second question while the first shows is refused, not stored.
    Answer b;
    // The second caller learns of the refusal from the result alone, as its callback is not run.
    // The microphone is asked about again later because no entry was made.
    EXPECT_EQ(qv_requestMicrophoneAccess(nullptr, record, &b), kAccessDenied);
    answer(true);
    EXPECT_EQ(a.allowed, 1);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(qv_checkAccess(kAccessMicrophone, nullptr, 0), kAccessAsk);
}

}  // namespace
