// The account, device, catalog, local-time and game-list endpoints against
// the substitute service.
#include <chrono>
#include <thread>

#include "base/util.h"
#include "endpoint_fixture.h"
#include "net/gamelibrary/gamelist_sync.h"
#include "net/webservice/account.h"
#include "net/webservice/device.h"
#include "net/webservice/gamelists.h"
#include "system/localtime.h"
#include "system/settings.h"

namespace {

using qvtest::RecordedRequest;
using qvtest::ServiceAnswer;
using qvtest::text;

// Calls the endpoints one after another and compares what their callbacks hear with expected text.
// Each callback flattens its answer into one line and hands it to report(), which adds it to the
// running test's Reports through a static pointer, as these callbacks carry no userdata. The tests
// wait until the number of reports has grown, compare the last line, and then look at the paths
// and headers the substitute service recorded. Table-driven tests set a new route for each row
// where the answer comes from the service, so the order of rows can matter.
void report(const std::string& entry) { qvtest::EndpointTest::reports->add(entry); }

// A null registration means failure, and only then is the message used. The texts are copied into
// the report during the call, and the registration is not freed here, unlike the record in
// registeredHeard.
void registrationHeard(QVVESKRegistration* registration, const char* message)
{
    report(registration != nullptr ? "pin " + text(registration->pin) + " " + text(registration->serial)
                                   : "error " + text(message));
}

// The token is looked up inside the callback, so the report also proves that storing or deleting
// it came before the callback. The record belongs to the callback, which frees it after its texts
// are copied.
void registeredHeard(QVDeviceRegistered* registered, const char* message)
{
    std::string token = qv_deviceIsRegistered() ? "token stored" : "no token";
    if (registered != nullptr) {
        report(std::to_string(registered->registered) + " " + text(registered->serial) + ", " + token);
        qv_freeDeviceRegistered(registered);
    } else {
        report("error " + text(message) + ", " + token);
    }
}

// All the texts are copied into the report before the record is freed, so nothing reads it
// afterwards.
void playerHeard(QVPlayerData* player, const char* message)
{
    if (player == nullptr) return report("error " + text(message));
    report(text(player->username) + " " + text(player->timezone) + " " + text(player->uuid) + " " +
           text(player->dateJoined));
    qv_freeQVPlayerData(player);
}

void deviceHeard(QVVESKDeviceInfo* info, const char* message)
{
    report(info != nullptr ? text(info->firmwareChannel) + " " + text(info->name) : "error " + text(message));
}

void catalogHeard(int updated) { report("catalog " + std::to_string(updated)); }
void timeHeard(bool success) { report(success ? "time true" : "time false"); }

// Gives the count and then each bundle id with its build number, as in "1: com.a(12)". A missing
// text shows as "(null)". The list must not be null, which both callers check first.
std::string describe(const QVVESKGameList* list)
{
    std::string out = std::to_string(list->count) + ":";
    for (int i = 0; i < list->count; ++i) {
        const QVVESKGameInfo& g = list->entries[i];
        out += " " + text(g.bundleID) + "(" + text(g.build.buildNumber) + ")";
    }
    return out;
}

// Reports the status, the list and the message together, so a test sees which of them are missing:
// "404 null Not found." has no list, "200 1: com.a(12) (null)" has no message.
void listHeard(int status, QVVESKGameList* list, const char* message)
{
    report(std::to_string(status) + " " + (list != nullptr ? describe(list) : "null") + " " + text(message));
}

// Each season becomes one bracketed group of name, start date, start timestamp, ended flag, next
// release and games. Without a schedule only the code and the message remain, as in "-1 Oops."
void scheduleHeard(int code, QVVESKGameSchedule* schedule, const char* message)
{
    std::string out = std::to_string(code);
    if (schedule != nullptr)
        for (uint32_t i = 0; i < schedule->count; ++i) {
            const QVVESKSeriade& s = schedule->entries[i];
            out += " [" + text(s.name) + " " + text(s.startDate) + " " + std::to_string(s.startDateTimestamp) + " " +
                   std::to_string(s.ended) + " " + std::to_string(s.nextReleaseTimestamp) + " " +
                   (s.games != nullptr ? describe(s.games) : "no games") + "]";
        }
    report(out + " " + text(message));
}

class AccountTest : public qvtest::EndpointTest {
protected:
    // Runs what the run loop holds.
    static void drain()
    {
        // Fifty passes with a millisecond between them, not just one, so that work which the
        // network thread queues a little late is run too.
        for (int i = 0; i < 50; ++i) {
            callRunloopCallbacks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The number is the total of reports since the test began, not of new ones, so callers count
    // upwards. Inside this class the name hides the fixture's own member heard, which is why the
    // reports are reached through the pointer.
    std::string heard(size_t n)
    {
        EXPECT_TRUE(waitReports(n));
        return reports->last();
    }
};

TEST_F(AccountTest, RegistrationWithAPin)
{
    struct Case {
        const char* name;
        ServiceAnswer answer;
        std::string heard;
    };
    // The rows separate three sources of error text: a 200 answer without a PIN gets a message of
    // the client's own, the detail about a missing password is replaced by a shorter one, and
    // another detail is passed on as it came.
    const Case cases[] = {
        {"pin", {200, "{\"serial\":\"QV01-000001\",\"pin\":\"7QX2\"}"}, "pin 7QX2 QV01-000001"},
        {"no pin", {200, "{\"serial\":\"QV01-000001\"}"}, "error Server error encountered, PIN not found"},
        {"no password", {400, "{\"detail\":\"Device has no password, please provide one.\"}"}, "error No password."},
        {"other", {500, "{\"detail\":\"Busy.\"}"}, "error Busy."},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.route("GET", "device/register/QV01-000001/", [c](const RecordedRequest&) { return c.answer; });
        qv_VESKRegisterDevice(registrationHeard);
        EXPECT_EQ(heard(++n), c.heard);
    }
    auto requests = requestsTo("device/register/");
    ASSERT_EQ(requests.size(), 4u);
    // Only the length of the key is checked, 16 characters, and not its value.
    EXPECT_EQ(requests[0].header("Idempotency-Key").size(), 16u);
}

TEST_F(AccountTest, TheRegistrationCheckStoresOrDeletesTheToken)
{
    loadGame("com.test.settings");  // a running game hears of the change
    struct Case {
        const char* name;
        const char* body;
        std::string heard;
        size_t events;  // "deviceRegistrationChanged" heard by the game
    };
    // The rows build on each other and must stay in this order. The first stores a token, the
    // second has to leave that token alone, and the third deletes it. Only the two that change the
    // token send the game an event.
    const Case cases[] = {
        {"completed", "{\"registered\":true,\"access_token\":\"device-token-2\",\"serial\":\"QV01-000001\"}",
         "1 QV01-000001, token stored", 1},
        // An answer that does not decode leaves the token as it is.
        {"broken", "{\"registered\":false,\"access_tok", "error Server error encountered when checking "
                                                          "registration status, token stored", 0},
        {"not registered", "{\"registered\":false,\"serial\":\"QV01-000001\"}",
         "error Server error encountered when checking registration status, no token", 1},
    };
    // The fixture has set a token already. It is removed so that "token stored" in the first row
    // can only come from the answer, and the drain below runs whatever the removal queued before
    // events are counted.
    qv_setAccessToken(nullptr);
    drain();
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t events = qvtest::luaEvents().size();
        service.route("GET", "device/register/QV01-000001/complete/",
                      [c](const RecordedRequest&) { return ServiceAnswer{200, c.body}; });
        testing::internal::CaptureStdout();
        qv_getVESKDeviceRegistered(registeredHeard);
        EXPECT_EQ(heard(++n), c.heard);
        // The event reaches the game through the run loop and may follow the callback. Draining
        // before the count also lets a surplus event show, since the comparison is exact.
        drain();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(qvtest::luaEvents().size(), events + c.events);
        if (c.events > 0) EXPECT_EQ(qvtest::luaEvents().back(), "deviceRegistrationChanged");
        if (n == 1) {
            // The caller owns the returned copy of the token and has to free it.
            char* token = qv_getAccessToken();
            EXPECT_EQ(text(token), "device-token-2");
            qv_free(token);
        }
    }
    auto requests = requestsTo("device/register/QV01-000001/complete/");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Idempotency-Key").size(), 16u);
}

TEST_F(AccountTest, PlayerAndDeviceRecords)
{
    // A null id asks for the player the token belongs to, and the request goes to "player/" with
    // no id in its path.
    qv_getVESKPlayerInfo(nullptr, playerHeard);
    EXPECT_EQ(heard(1), "player-one America/Toronto u-1 2024-01-02");
    // The route is named with the plain id, while the recorded path checked below holds it
    // encoded: '?' is sent as %3f, so it cannot begin a query string.
    service.route("GET", "player/p?2/", [](const RecordedRequest&) {
        return ServiceAnswer{404, "{\"detail\":\"Not found.\"}"};
    });
    qv_getVESKPlayerInfo("p?2", playerHeard);
    EXPECT_EQ(heard(2), "error Not found.");
    EXPECT_EQ(qv_getVESKDeviceInfo(deviceHeard), 0);
    EXPECT_EQ(heard(3), "stable Desk device");
    // The substitute service was created with "device-token-1", so any other token makes it answer
    // "Invalid token."
    qv_setAccessToken("stale");
    qv_getVESKDeviceInfo(deviceHeard);
    EXPECT_EQ(heard(4), "error Invalid token.");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/api/v2/player/");
    EXPECT_EQ(requests[1].path, "/api/v2/player/p%3f2/");
    EXPECT_EQ(requests[2].path, "/api/v2/device/settings/");
}

TEST_F(AccountTest, TheCatalogCheckNeedsTheCatalogBundle)
{
    qvtest::setSystemGame(true);
    // Without the catalog bundle on the disk the check returns false at once, and the next line
    // shows that no request was sent.
    EXPECT_FALSE(qv_checkVESKCatalogUpdate(catalogHeard));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(qv_VESKCatalogUpdated());

    // A folder holding nothing but its qvxinfo is enough for the bundle to count as present.
    write("/System/Catalog.qvx/qvxinfo", "name=Catalog\n");
    EXPECT_TRUE(qv_checkVESKCatalogUpdate(catalogHeard));
    EXPECT_EQ(heard(1), "catalog 1");
    auto requests = requestsTo("games/catalog/updated/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("If-Modified-Since"), "946684800");
    EXPECT_TRUE(qv_VESKCatalogUpdated());
    // The LED bit is polled for, since it need not be set yet when the callback reports.
    EXPECT_TRUE(qvtest::waitUntil([] { return (led_state & QV_VESK_CATALOG_LED_BIT) != 0; }));
}

class LocalTimeTest : public qvtest::EndpointTest {};

TEST_F(LocalTimeTest, TheAnswerSetsTheTimeZone)
{
    // The state and the callback's value are separate columns because they can disagree: the
    // refused row hears true but ends in the error state, and the broken row hears false but ends
    // idle.
    struct Case {
        const char* name;
        std::string body;
        int offset;
        int state;
        const char* heard;
    };
    const std::string place = "\"country_name\":\"Canada\",\"region_name\":\"Ontario\",\"city\":\"Toronto\",";
    // The answer gives seconds and the stored offset is whole minutes: 19800 / 60 = 330, while
    // 3659.9 loses its fraction and remainder and gives 60. The number may come as text, and 1 or
    // "yes" count as success. The refused row still sets its offset, and so does the broken one,
    // whose 7200 is read before the text breaks off.
    const Case cases[] = {
        {"integer", "{\"success\":true," + place + "\"gmt_offset\":-18000}", -300, kLocalTimeIdle, "time true"},
        {"string", "{\"success\":true," + place + "\"gmt_offset\":\"-18000\"}", -300, kLocalTimeIdle, "time true"},
        {"east", "{\"success\":1," + place + "\"gmt_offset\":19800}", 330, kLocalTimeIdle, "time true"},
        {"float", "{\"success\":\"yes\"," + place + "\"gmt_offset\":3659.9}", 60, kLocalTimeIdle, "time true"},
        {"refused", "{\"success\":false," + place + "\"gmt_offset\":3600}", 60, kLocalTimeError, "time true"},
        {"broken", "{\"success\":true,\"gmt_offset\":7200,\"city\":", 120, kLocalTimeIdle, "time false"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from 0, so an offset left by the row before cannot pass for its result.
        qv_setTimezoneOffset(0);
        service.route("GET", "device/time/", [c](const RecordedRequest&) { return ServiceAnswer{200, c.body}; });
        EXPECT_EQ(qv_fetchLocalTime(timeHeard), 0);
        ASSERT_TRUE(waitReports(++n));
        EXPECT_EQ(reports->last(), c.heard);
        EXPECT_EQ(qv_getTimezoneOffset(), c.offset);
        EXPECT_EQ(qv_getLocalTimeFetchState(), c.state);
    }
    // The last row breaks off before its city and names no country, so these values are still
    // those of the rows before it.
    EXPECT_EQ(text(qv_getTimezoneCity()), "Toronto");
    EXPECT_EQ(text(qv_getTimezoneCountry()), "Canada");
    auto requests = requestsTo("device/time/");
    // All six rows sent a request. The last one did so although the refused row had left the error
    // state behind, so that state does not block a new fetch.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].path, "/api/v2/device/time/");
}

TEST_F(LocalTimeTest, OneFetchAtATimeAndTheFailureStates)
{
    // A fetch may be started without a callback; the test then follows it by its state alone.
    EXPECT_EQ(qv_fetchLocalTime(nullptr), 0);
    EXPECT_EQ(qv_getLocalTimeFetchState(), kLocalTimeFetching);
    EXPECT_EQ(qv_fetchLocalTime(timeHeard), 0);  // running: answered at once, nothing sent
    EXPECT_EQ(reports->last(), "time true");
    ASSERT_TRUE(qvtest::waitUntil([] { return qv_getLocalTimeFetchState() == kLocalTimeIdle; }));
    // Two calls, one request: the call made during the fetch was answered without adding traffic.
    EXPECT_EQ(requestsTo("device/time/").size(), 1u);
    EXPECT_EQ(qv_getTimezoneOffset(), -300);

    service.route("GET", "device/time/", [](const RecordedRequest&) { return ServiceAnswer{500, "{}"}; });
    qv_fetchLocalTime(timeHeard);
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(reports->last(), "time false");
    EXPECT_EQ(qv_getLocalTimeFetchState(), kLocalTimeError);
    qv_resetTimeFetchError();
    EXPECT_EQ(qv_getLocalTimeFetchState(), kLocalTimeIdle);

    // A request that cannot be queued (the service is off).
    qvtest::SubstituteService::uninstall();
    testing::internal::CaptureStdout();
    // A request that cannot be queued shows in four ways: a result other than 0, a printed line,
    // the error state and a callback with false.
    EXPECT_NE(qv_fetchLocalTime(timeHeard), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR fetching time: "), std::string::npos);
    EXPECT_EQ(qv_getLocalTimeFetchState(), kLocalTimeError);
    ASSERT_TRUE(waitReports(3));
    EXPECT_EQ(reports->last(), "time false");
    // Twenty more passes of the run loop would bring out a second call of the same callback.
    for (int i = 0; i < 20; ++i) callRunloopCallbacks();
    EXPECT_EQ(reports->count(), 3u);  // once
}

class GameListTest : public qvtest::EndpointTest {};

TEST_F(GameListTest, RequestsCarryTheFirmwareVersionAndThePageInOrder)
{
    service.route("GET", "games/paged/purchased/", [](const RecordedRequest&) {
        return ServiceAnswer{200, "{\"count\":1,\"results\":[{\"bundle_id\":\"com.a\",\"build_number\":12}]}"};
    });
    service.route("GET", "games/paged/testing/", [](const RecordedRequest&) {
        return ServiceAnswer{200, "{\"count\":0,\"results\":[]}"};
    });
    // The build number comes as the integer 12 and is kept as text, which is why the report shows
    // com.a(12).
    qv_getVESKGamesPurchased(listHeard, 2, 40);
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports->last(), "200 1: com.a(12) (null)");
    // These three calls are made without waiting in between, and both the reports and the recorded
    // requests are then expected in the order of the calls.
    qv_getVESKGamesTesting(listHeard, 3, 40);
    qv_getVESKGamesUser(listHeard, 1, 40);
    qv_getVESKGamesSystem(listHeard, 1234567, 40);
    ASSERT_TRUE(waitReports(4));
    // The third report belongs to the user list, for which this test sets no route.
    EXPECT_EQ(reports->all()[2], "404 null Not found.");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/api/v2/games/paged/purchased/?firmware_version=30101&page=2&page_size=40");
    // The testing list is asked for without a page or a page size, although both were passed to
    // the call.
    EXPECT_EQ(requests[1].path, "/api/v2/games/paged/testing/?firmware_version=30101");
    EXPECT_EQ(requests[2].path, "/api/v2/games/paged/user/?firmware_version=30101&page=1&page_size=40");
    // The page number is sent with at most six digits, so 1234567 goes out as 123456.
    EXPECT_EQ(requests[3].path, "/api/v2/games/paged/system/?firmware_version=30101&page=123456&page_size=40");
}

TEST_F(GameListTest, PageDecoding)
{
    struct Case {
        int count;
        int pages;
    };
    // The page count is the number of games divided by 40, rounded up: 81 gives 3 and 80 gives 2.
    // It stops at 255, so 40 * 300 games, which would be 300 pages, give 255.
    for (Case c : {Case{81, 3}, Case{80, 2}, Case{0, 0}, Case{1, 1}, Case{40 * 300, 255}}) {
        SCOPED_TRACE(c.count);
        qv_gamelist_setPageCount(1);
        QVVESKGameList* list = qv_parseVESKGameListJSON(("{\"count\":" + std::to_string(c.count) + "}").c_str());
        ASSERT_NE(list, nullptr);
        // An answer without results still gives a list, an empty one, and not null.
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(qv_gamelist_getPageCount(), c.pages);
        // The contents go first and the list itself second, because the first call still needs the
        // list to find them.
        qv_freeGameListData(list);
        qv_free(list);
    }
    EXPECT_EQ(qv_gamelist_getPageSize(), 40);

    // The build number text wins over the integer in either order.
    for (const char* game : {"{\"build_number\":7,\"build_number_string\":\"7b\"}",
                             "{\"build_number_string\":\"7b\",\"build_number\":7}"}) {
        SCOPED_TRACE(game);
        QVVESKGameList* list = qv_parseVESKGameListJSON((std::string("{\"results\":[") + game + "]}").c_str());
        ASSERT_EQ(list->count, 1);
        EXPECT_EQ(text(list->entries[0].build.buildNumber), "7b");
        qv_freeGameListData(list);
        qv_free(list);
    }

    // 41 results fill one page of 40; members before the first are ignored.
    std::string page = "{\"name\":\"outside\",\"results\":[";
    // The loop writes g0 to g40, one more than a page holds, so g40 has to be left out and g39 is
    // the last entry.
    for (int i = 0; i < 41; ++i)
        page += std::string(i > 0 ? "," : "") + "{\"name\":\"g" + std::to_string(i) +
                "\",\"bundle_id\":\"com.g" + std::to_string(i) +
                "\",\"description\":\"d\",\"studio\":\"s\",\"url\":\"u\",\"version\":\"1.0\",\"filesize\":100,"
                "\"unzipped_filesize\":300,\"is_beta\":true,\"has_newer_build\":false}";
    page += "]}";
    QVVESKGameList* list = qv_parseVESKGameListJSON(page.c_str());
    ASSERT_EQ(list->count, 40);
    // The name "outside" stands before the results array and must not end up in the first entry.
    EXPECT_EQ(text(list->entries[0].name), "g0");
    EXPECT_EQ(text(list->entries[39].bundleID), "com.g39");
    EXPECT_EQ(list->entries[39].build.downloadSize, 100);
    EXPECT_EQ(list->entries[39].build.unzippedSize, 300);
    EXPECT_EQ(list->entries[39].build.isBeta, 1);
    EXPECT_EQ(text(list->entries[39].build.version), "1.0");
    qv_freeGameListData(list);
    qv_free(list);
}

// A null build means failure. The numbers come last in the line: download size, unzipped size and
// the beta flag as 0 or 1.
void buildHeard(QVVESKGameBuild* build, const char* message)
{
    if (build == nullptr) return report("error " + text(message));
    report(text(build->url) + " " + text(build->version) + " " + text(build->buildNumber) + " " +
           std::to_string(build->downloadSize) + " " + std::to_string(build->unzippedSize) + " " +
           std::to_string(build->isBeta));
}

TEST_F(GameListTest, TheLatestBuildOfAGame)
{
    // The unzipped size has a different member name here than in the paged lists, unzippedFilesize
    // instead of unzipped_filesize. The url inside the nested object must not replace the outer
    // one.
    service.route("GET", "games/com.a/latest_build/", [](const RecordedRequest&) {
        return ServiceAnswer{200, "{\"url\":\"https://dl/a.zip\",\"version\":\"1.2\",\"build_number_string\":\"12\","
                                  "\"filesize\":1000,\"unzippedFilesize\":3000,\"is_beta\":true,"
                                  "\"nested\":{\"url\":\"ignored\"}}"};
    });
    qv_getVESKGameDownloadInfo("com.a", buildHeard);
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports->last(), "https://dl/a.zip 1.2 12 1000 3000 1");
    qv_getVESKGameDownloadInfo("com.missing", buildHeard);
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(reports->last(), "error Not found.");
    qv_getVESKGameDownloadInfo("../x", buildHeard);  // refused before any request
    // The refusal is reported during the call itself, so there is no wait before this line.
    EXPECT_EQ(reports->last(), "error Invalid bundle ID");
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(GameListTest, TheSchedule)
{
    // The first season has a ']' inside a game's name, which must not end the games array. The
    // second gives its timestamp as text and leaves out its dates and games, which then read as
    // null, 0 and no games.
    service.route("GET", "games/scheduled/", [](const RecordedRequest&) {
        return ServiceAnswer{
            200,
            "[{\"name\":\"Season 1\",\"start_date\":\"2024-03-01\",\"start_date_timestamp\":1709251200,"
            "\"ended\":true,\"next_release_timestamp\":0,\"games\":[{\"bundle_id\":\"com.s1\",\"build_number\":1},"
            "{\"bundle_id\":\"com.s2\",\"name\":\"with ] in it\"}]},"
            "{\"name\":\"Season 2\",\"next_release_timestamp\":\"1714521600\"}]"};
    });
    qv_getVESKGameSchedule(scheduleHeard);
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports->last(),
              "200 [Season 1 2024-03-01 1709251200 1 0 2: com.s1(1) com.s2((null))] "
              "[Season 2 (null) 0 0 1714521600 no games] (null)");
    EXPECT_EQ(service.requests()[0].path, "/api/v2/games/scheduled/?firmware_version=30101");

    service.route("GET", "games/scheduled/", [](const RecordedRequest&) {
        return ServiceAnswer{401, "{\"detail\":\"Authentication credentials were not provided.\"}"};
    });
    qv_getVESKGameSchedule(scheduleHeard);
    ASSERT_TRUE(waitReports(2));
    // Failures replace the HTTP status with negative codes: 401 is heard as -2 and 500 as -1,
    // while a good answer keeps its 200.
    EXPECT_EQ(reports->last(), "-2 Authentication credentials were not provided.");
    service.route("GET", "games/scheduled/", [](const RecordedRequest&) {
        return ServiceAnswer{500, "{\"detail\":\"Oops.\"}"};
    });
    qv_getVESKGameSchedule(scheduleHeard);
    ASSERT_TRUE(waitReports(3));
    EXPECT_EQ(reports->last(), "-1 Oops.");
}

}  // namespace
