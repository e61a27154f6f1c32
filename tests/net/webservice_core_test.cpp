// The web-service client's building blocks: encodings, headers, the
// tracking decoder, error messages, and the notification stack and random
// source it shares with the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem.h"
#include "base/runloop.h"
#include "fake_network.h"
#include "net/notification.h"
#include "net/random.h"
#include "net/service_override_double.h"
#include "net/webservice/core.h"
#include "platform_double.h"
#include "system/account.h"

namespace {

// Copies a heap string and frees it, so a result can be checked in one expression without a leak.
// A null shows up as "(null)" and so differs from an empty string.
std::string take(char* text)
{
    std::string out = text != nullptr ? text : "(null)";
    qv_free(text);
    return out;
}

class WebServiceCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetNetwork();
        vesk_setServiceDomain("vesk.example");
        qv_vesk_setServiceHost("api.vesk.example");
        qvtest::setServerOverride("");
    }
    void TearDown() override
    {
        // Runs what is still queued before the driver stops, while hosts and token are still set
        // as the steps expect.
        qvtest::runSteps();
        qv_network_stop();
        qvtest::resetNetwork();
        qv_clearRunloopCallbacks();
        vesk_setServiceDomain("");
        qv_vesk_setServiceHost("");
        qvtest::setServerOverride("");
        qv_setAccessToken(nullptr);
        // Cleared a second time, so that nothing posted by the token change above can reach the
        // next test.
        qv_clearRunloopCallbacks();
    }
};

TEST_F(WebServiceCoreTest, URLEncodingAndQueries)
{
    // Works byte by byte with lower-case hex digits: the accented letter is two bytes in UTF-8 and
    // becomes two escapes. A space becomes '+'.
    EXPECT_EQ(take(url_encode("a b&c/\xc3\xa9")), "a+b%26c%2f%c3%a9");
    EXPECT_EQ(take(url_encode("AZaz09-._~")), "AZaz09-._~");
    // Decoding takes hex digits of either case. A '%' without two hex digits after it stays as it
    // is, so "%zz" survives.
    EXPECT_EQ(take(url_decode("a+b%26c%2F%c3%a9%zz")), "a b&c/\xc3\xa9%zz");

    // Names and values alternate and a null ends the list. Only values are encoded: "x=y" becomes
    // "x%3dy", but the name "k&" goes out unchanged, so a name has to be fit for a URL already.
    const char* const pairs[] = {"name", "a b", "k&", "x=y", "id", "7", nullptr};
    EXPECT_EQ(take(qv_vesk_pathForRequest("games/x/boards/", pairs)), "games/x/boards/?name=a+b&k&=x%3dy&id=7");
    // Without pairs the path gets no '?' either.
    EXPECT_EQ(take(qv_vesk_pathForRequest("device/", nullptr)), "device/");
}

TEST_F(WebServiceCoreTest, FlatJSONEscapesEachValue)
{
    struct Case {
        const char* value;
        const char* json;
    };
    const Case cases[] = {
        {"say \"hi\"", "{\"k\":\"say \\\"hi\\\"\"}"},
        {"back\\slash", "{\"k\":\"back\\\\slash\"}"},
        {"two\nlines\r\t", "{\"k\":\"two\\nlines\\r\\t\"}"},
        {"\x01\x1f\b\f", "{\"k\":\"\\u0001\\u001f\\b\\f\"}"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "{\"k\":\"caf\xc3\xa9 \xe2\x9c\x93\"}"},  // UTF-8 passes through
        {"", "{\"k\":\"\"}"},
    };
    for (const Case& c : cases) {
        const char* const pairs[] = {"k", c.value, nullptr};
        // Starts at -1, so a length that was never written cannot match. The length leaves out the
        // final NUL.
        int length = -1;
        std::string json = take(qv_vesk_jsonForPairs(pairs, &length));
        EXPECT_EQ(json, c.json) << c.value;
        EXPECT_EQ(length, static_cast<int>(json.size()));
    }
    const char* const two[] = {"verify", "registration", "n", "5", nullptr};
    // The length is optional, and a null pointer for it is accepted.
    EXPECT_EQ(take(qv_vesk_jsonForPairs(two, nullptr)), "{\"verify\":\"registration\",\"n\":\"5\"}");
}

bool alphanumeric(const std::string& text)
{
    // Plain ranges keep the check to ASCII. isalnum depends on the locale and is undefined for
    // negative char values.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// Returns the text between the header's name and its line end, or an empty string when the header
// is missing.
std::string keyOf(const std::string& headers)
{
    const std::string name = "Idempotency-Key: ";
    size_t at = headers.find(name);
    if (at == std::string::npos) return "";
    size_t end = headers.find("\r\n", at);
    return headers.substr(at + name.size(), end - at - name.size());
}

TEST_F(WebServiceCoreTest, RequiredHeaders)
{
    qv_setAccessToken("tok-9");
    // Registration: a fresh key of 16 alphanumerics and no token.
    std::string registering = take(addRequiredHeaders(qv_strdup("X-A: 1\r\n"), "device/register/QV01-000001/"));
    EXPECT_EQ(registering.substr(0, 8), "X-A: 1\r\n");
    std::string key = keyOf(registering);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_TRUE(alphanumeric(key)) << key;
    EXPECT_EQ(registering.find("Authorization"), std::string::npos);

    // Any other path: the token, to the service's own host only.
    EXPECT_EQ(take(addRequiredHeaders(nullptr, "games/")), "Authorization: Token tok-9\r\n");
    qvtest::setServerOverride("127.0.0.1:8080");  // plain HTTP: no token
    EXPECT_EQ(take(addRequiredHeaders(nullptr, "games/")), "");
    // The port does not count when the host is compared: the name before it lies under the service
    // domain, so the token is sent.
    qvtest::setServerOverride("staging.vesk.example:4443");  // the service, over TLS
    EXPECT_EQ(take(addRequiredHeaders(nullptr, "games/")), "Authorization: Token tok-9\r\n");
    qvtest::setServerOverride("");
    qv_setAccessToken(nullptr);
    // Without a token the header is left out, not sent with an empty value.
    EXPECT_EQ(take(addRequiredHeaders(nullptr, "games/")), "");
}

TEST_F(WebServiceCoreTest, IdempotencyKeysFollowTheSeed)
{
    // Seeds the random source afresh and then draws three keys, so calling it twice with one seed
    // has to give the same sequence.
    auto keys = [](uint64_t seed) {
        qv_random_seed(seed);
        std::vector<std::string> out;
        for (int i = 0; i < 3; ++i) out.push_back(keyOf(take(addRequiredHeaders(nullptr, "device/register/"))));
        return out;
    };
    std::vector<std::string> first = keys(42);
    EXPECT_EQ(keys(42), first);
    EXPECT_NE(keys(43), first);
    // Each key moves the source on, so two requests in a row do not share one.
    EXPECT_NE(first[0], first[1]);
}

TEST_F(WebServiceCoreTest, TheServerIsTheOverrideElseTheBuiltInHost)
{
    // The override goes first, then the host set in SetUp. With neither, the result is an empty
    // string and not null.
    EXPECT_EQ(take(qv_getVESKServer()), "api.vesk.example");
    qvtest::setServerOverride("staging.example.test");
    EXPECT_EQ(take(qv_getVESKServer()), "staging.example.test");
    qvtest::setServerOverride("");
    qv_vesk_setServiceHost("");
    EXPECT_EQ(take(qv_getVESKServer()), "");
}

struct Seen {
    std::vector<std::string> values;
};

// Turns a value into one line: depth, name, value, the index in the current array and in the one
// around it, then the table name. Comparing lines checks the decoder's whole state at each
// callback.
void recordValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    // The decoder's result pointer carries the test's own record through to the callback.
    Seen* seen = static_cast<Seen*>(data->result);
    std::string value = kind == kJSONString    ? payload.data.stringval
                        : kind == kJSONInteger ? std::to_string(payload.data.intval)
                        : kind == kJSONTrue    ? "true"
                        : kind == kJSONFalse   ? "false"
                                               : "float";
    const char* table = qv_vesk_currentTableName(data);
    seen->values.push_back(std::to_string(data->depth) + " " + (name ? name : "-") + "=" + value + " [" +
                           std::to_string(qv_vesk_currentArrayIndex(data)) + "," +
                           std::to_string(qv_vesk_parentArrayIndex(data)) + "] " + (table ? table : "-"));
}

TEST_F(WebServiceCoreTest, TheDecoderTracksDepthArraysAndTables)
{
    Seen seen;
    // The record has to start zeroed; the decoder returns to depth 0 at the end of the text.
    QVVESKParserData data = {};
    data.valueCallback = recordValue;
    data.result = &seen;
    const char* text = R"({"a":1,"list":[{"n":"x"},{"n":"y","m":[true,false]}],"t":{"z":null,"s":"v"}})";
    EXPECT_EQ(qv_vesk_decodeJSON(text, &data), 1);
    EXPECT_EQ(data.errorText, nullptr);
    EXPECT_EQ(data.depth, 0);
    freeQVVESKParserData(&data);
    // Members of the root are at depth 1. The array "list" adds a level and each table in it
    // another, which gives 3, and "m" makes 4. Within "m" the second index is 1, the place of its
    // table in "list"; -1 means no array. The null member "z" causes no callback.
    const std::vector<std::string> expected = {
        "1 a=1 [-1,-1] ",
        "3 n=x [0,-1] list",
        "3 n=y [1,-1] list",
        "4 m=true [0,1] list",
        "4 m=false [1,1] list",
        "2 s=v [-1,-1] t",
    };
    ASSERT_EQ(seen.values.size(), expected.size());
    // Compares just as much as the expected text holds, so the table name of the first entry is
    // left open.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen.values[i].substr(0, expected[i].size()), expected[i]);

    // The members of tables in a root array are at depth 2.
    seen.values.clear();
    QVVESKParserData list = {};
    list.valueCallback = recordValue;
    list.result = &seen;
    EXPECT_EQ(qv_vesk_decodeJSON(R"([{"n":1},{"n":2}])", &list), 1);
    freeQVVESKParserData(&list);
    // The table names count from 1 while the array index counts from 0, so index 0 goes with
    // "_root[1]".
    EXPECT_EQ(seen.values, (std::vector<std::string>{"2 n=1 [0,-1] _root[1]", "2 n=2 [1,-1] _root[2]"}));

    QVVESKParserData broken = {};
    broken.valueCallback = recordValue;
    broken.result = &seen;
    // The text ends inside an array, so decoding returns 0 and sets an error text. The parser data
    // has to be freed after a failure too, once that text has been checked.
    EXPECT_EQ(qv_vesk_decodeJSON("{\"a\":[1,", &broken), 0);
    EXPECT_NE(broken.errorText, nullptr);
    freeQVVESKParserData(&broken);
}

TEST_F(WebServiceCoreTest, ErrorMessages)
{
    struct Case {
        int status;
        const char* body;
        const char* message;
    };
    // Of several top-level texts the last one wins, whatever its name: "second" is the answer for
    // both orders of message and detail. A nested one is ignored. Without a body the status is
    // shown as an internal error, except for the missing Wi-Fi, which has its own text.
    const Case cases[] = {
        {400, R"({"detail":"Board not found."})", "Board not found."},
        {400, R"({"error":"bad_request"})", "bad_request"},
        {400, R"({"error":"e","message":"first","detail":"second"})", "second"},
        {400, R"({"detail":"first","message":"second"})", "second"},
        {400, R"({"inner":{"message":"deep"}})", "Server Error: 400"},
        {500, R"({})", "Server Error: 500"},
        {502, "<html><body>Bad gateway</body></html>", "Bad response from server."},
        {500, "", "Bad response from server."},
        {kNetNotConnectedToAP, nullptr, "Wi-Fi not available"},
        {0, nullptr, "Internal Error: 0"},
        {kNetConnectionFailed, nullptr, "Internal Error: -21"},
        {401, R"({"detail":"x)", "Server Error: 401"},  // a broken answer
    };
    for (const Case& c : cases) {
        // Some cases have no body, and strlen must not be given a null pointer.
        size_t length = c.body != nullptr ? strlen(c.body) : 0;
        EXPECT_EQ(take(qv_vesk_createErrorMessage(c.status, c.body, length)), c.message) << (c.body ? c.body : "-");
    }
}

TEST_F(WebServiceCoreTest, AMemberNestedPastAByteOfDepthIsNoTopLevelOne)
{
    // 256 tables deep the member would be at depth 1 again in a byte.
    std::string body;
    // With the innermost table the member is at depth 257, and 257 modulo 256 is 1, the depth of a
    // real top-level member.
    for (int i = 0; i < 256; ++i) body += "{\"t\":";
    body += "{\"message\":\"deep\"}";
    for (int i = 0; i < 256; ++i) body += "}";
    EXPECT_EQ(take(qv_vesk_createErrorMessage(400, body.c_str(), body.size())), "Server Error: 400");
}

TEST_F(WebServiceCoreTest, TheServiceRefusingTheTokenDeletesIt)
{
    qv_setAccessToken("refused-token");
    // Lets anything posted by setting the token run first, so the passes below are about its
    // deletion.
    callRunloopCallbacks();
    const std::string body = R"({"detail":"The provided device token was invalid."})";
    // Building the message has a side effect here: status 401 with this text also asks for the
    // token's deletion.
    EXPECT_EQ(take(qv_vesk_createErrorMessage(401, body.c_str(), body.size())),
              "The provided device token was invalid.");
    EXPECT_EQ(qv_deviceIsRegistered(), 1);  // deleted on the game thread's next pass
    for (int pass = 0; pass < 3; ++pass) callRunloopCallbacks();
    EXPECT_EQ(qv_deviceIsRegistered(), 0);
    // The token has to leave the secure storage as well, or a later start could read it back.
    EXPECT_EQ(qvtest::secureEntries().count("account:token"), 0u);
    EXPECT_EQ(take(addRequiredHeaders(nullptr, "games/")), "");
}

std::vector<std::string> timeAnswers;
// Joins body and error into one string, so a single comparison covers both, including which of
// them was null.
void timeAnswer(const char* body, const char* error)
{
    timeAnswers.push_back(std::string(body ? body : "(null)") + "|" + (error ? error : "(null)"));
}

TEST_F(WebServiceCoreTest, UTCTimeWithoutATokenFailsOnTheGameThread)
{
    timeAnswers.clear();
    // The refusal is reported twice: as the return value, and later through the run loop with the
    // same code in its text.
    EXPECT_EQ(qv_getVESKUTCTime(timeAnswer), kNetPermissionDenied);
    EXPECT_TRUE(timeAnswers.empty());  // not from inside the call
    // Without a token no network work is queued at all.
    EXPECT_EQ(qvtest::queuedSteps(), 0u);
    callRunloopCallbacks();
    EXPECT_EQ(timeAnswers, std::vector<std::string>{"(null)|Internal Error: -20"});

    // An answer for an earlier load is dropped.
    timeAnswers.clear();
    EXPECT_EQ(qv_getVESKUTCTime(timeAnswer), kNetPermissionDenied);
    qv_clearRunloopCallbacks();
    callRunloopCallbacks();
    EXPECT_TRUE(timeAnswers.empty());
}

std::vector<std::string> failures;
void recordFailure(int status, const char* body, size_t, void*)
{
    failures.push_back(std::to_string(status) + (body == nullptr ? " null" : " body"));
}
// Also records whether a query was passed and whether the userdata came through unchanged.
void recordUploadFailure(HTTPConnection* query, int status, const char* body, size_t, void* userdata)
{
    failures.push_back(std::string(query == nullptr ? "no query " : "query ") + std::to_string(status) +
                       (body == nullptr ? " null" : " body") + (userdata == &failures ? " ud" : ""));
}

TEST_F(WebServiceCoreTest, FailuresToQueueCallBackAtOnce)
{
    failures.clear();
    qvtest::networkAnswers().queueResult = -1;
    const char* const pairs[] = {"a", "b", nullptr};
    // The callback runs before the call returns, unlike the time request above, which waits for
    // the run loop. A caller must be ready for that.
    EXPECT_EQ(qv_sendVESKRequest("games/", pairs, qv_strdup("X-A: 1\r\n"), recordFailure, nullptr), -1);
    EXPECT_EQ(qv_sendVESKPostWithJSON("games/", pairs, recordFailure, nullptr), -1);
    // No connection was made, so the callback gets a null query along with its userdata.
    EXPECT_EQ(qv_sendVESKPostWithFile("scores/", nullptr, nullptr, recordUploadFailure, &failures), kNetWriteError);
    qvtest::networkAnswers().queueResult = 0;
    qv_vesk_setServiceHost("");  // the service is off
    EXPECT_EQ(qv_sendVESKRequest("games/", nullptr, nullptr, recordFailure, nullptr), kNetConnectionFailed);
    EXPECT_EQ(qvtest::queuedSteps(), 0u);
    // One entry for each call, in order: no failure is reported twice or left out. Neither steps
    // nor the run loop had to run for it.
    EXPECT_EQ(failures, (std::vector<std::string>{"-1 null", "-1 null", "no query -3 null ud", "-21 null"}));
}

TEST(NotificationStack, PushesAndPops)
{
    // The stack is global and may hold entries from elsewhere, so it is emptied first. The popping
    // happens in the condition, and -1 means empty.
    while (popNotification() != -1) {
    }
    EXPECT_EQ(popNotification(), -1);
    // Pushing returns the number of entries now on the stack.
    EXPECT_EQ(pushNotification(1), 1);
    EXPECT_EQ(pushNotification(2), 2);
    EXPECT_EQ(popNotification(), 2);
    EXPECT_EQ(popNotification(), 1);
    EXPECT_EQ(popNotification(), -1);

    for (int i = 0; i < 128; ++i) EXPECT_EQ(pushNotification(1000 + i), i + 1);
    // A full stack keeps its old entries and returns the same count, so the first pop below gives
    // 1127 and not 5.
    EXPECT_EQ(pushNotification(5), 128);  // the 129th is dropped
    for (int i = 127; i >= 0; --i) EXPECT_EQ(popNotification(), 1000 + i);
    EXPECT_EQ(popNotification(), -1);
}

TEST(RandomSource, BelowStaysInRangeAndCoversIt)
{
    // A fixed seed makes the draws the same on each run, so the coverage check cannot fail by
    // chance now and then.
    qv_random_seed(7);
    int seen[62] = {};
    // 12400 draws give each of the 62 values about 200 hits, so a count of zero points to a value
    // that cannot be reached.
    for (int i = 0; i < 62 * 200; ++i) {
        uint32_t value = qv_random_below(62);
        // Has to be an ASSERT, because the value is used as an index next and one out of range
        // would write past the array.
        ASSERT_LT(value, 62u);
        seen[value]++;
    }
    for (int count : seen) EXPECT_GT(count, 0);
    // No number lies below 0, so this bound is a case of its own and gives 0.
    EXPECT_EQ(qv_random_below(0), 0u);
}

}  // namespace
