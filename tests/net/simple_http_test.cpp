// The simple-request queue over the fake driver: order, hosts, ports and
// the headers a download sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/mem.h"
#include "base/runloop.h"
#include "fake_network.h"
#include "net/simple_http.h"
#include "platform_double.h"
#include "system/account.h"
#include "temp_dir.h"

namespace {

// One call of the callback, kept so that a test can check it after the steps have run.
struct Answer {
    int status;
    std::string body;
    // Kept apart from the body, since a null body and an empty one both become an empty string
    // there.
    bool nullBody;
};
// A global that outlives each fixture, so SetUp has to empty it.
std::vector<Answer> answers;

void collect(int status, const char* body, size_t length, void*)
{
    // The length is used only when there is a body; a null pointer must not reach the string
    // constructor.
    answers.push_back({status, body != nullptr ? std::string(body, length) : "", body == nullptr});
}

// Makes the heap copies that the tests hand over as headers or body. The tests do not free them
// afterwards, even when the request fails.
char* heapText(const std::string& text) { return qv_strdup(text.c_str()); }

class SimpleHTTPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetNetwork();
        answers.clear();
        vesk_setServiceDomain("vesk.example");
        qv_http_setMakerDomain("maker.example");
        qv_http_setCrashDataHost("crash.upload.test");
    }
    void TearDown() override
    {
        // Queued steps run first, while the connections they work on still exist. Only then is the
        // driver stopped and its fake state reset.
        qvtest::runSteps();
        qv_network_stop();
        qvtest::resetNetwork();
        qv_clearRunloopCallbacks();
        vesk_setServiceDomain("");
        qv_http_setMakerDomain("");
        qv_http_setCrashDataHost("");
        qv_setAccessToken(nullptr);
    }
};

TEST_F(SimpleHTTPTest, QueriesRunOneAtATimeInOrder)
{
    EXPECT_EQ(qv_http_get("a.test", "/first", nullptr, 0, collect, nullptr), 0);
    EXPECT_EQ(qv_http_get("b.test", "/second", nullptr, 0, collect, nullptr), 0);
    // A queued query already counts as downloading, although no step has run yet.
    EXPECT_EQ(qv_http_isDownloading(), 1);
    qvtest::runSteps();
    // Both queries are queued, but one connection is open. A host without a port that is not
    // trusted gets port 80.
    ASSERT_EQ(qvtest::opens(), std::vector<std::string>{"a.test:80"});
    EXPECT_NE(qvtest::fakeSlot(0).sent.find("GET /first HTTP/1.1\r\n"), std::string::npos);

    // The first answer arrives; the second starts only once the first
    // query's connection has ended.
    qvtest::deliver(0, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "one");
    qvtest::runSteps();
    ASSERT_EQ(qvtest::opens().size(), 2u);
    EXPECT_EQ(qvtest::opens()[1], "b.test:80");

    // The second connection is in slot 0 again, because the first one has given it up.
    qvtest::deliver(0, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    qvtest::runSteps();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, 404);
    // An answer of length zero reaches the callback with a null body, not with an empty string.
    EXPECT_TRUE(answers[1].nullBody);
    EXPECT_EQ(qv_http_isDownloading(), 0);

    // The queue is empty again: the next query starts at once.
    EXPECT_EQ(qv_http_get("c.test", "/", nullptr, 0, collect, nullptr), 0);
    qvtest::runSteps();
    EXPECT_EQ(qvtest::opens().size(), 3u);
}

TEST_F(SimpleHTTPTest, AQueryThatCannotStartLeavesTheQueueFree)
{
    // Makes the fake driver refuse to queue work, so the request fails inside the call itself.
    qvtest::networkAnswers().queueResult = -1;
    // The failure comes back as the return value alone, without a callback. 8 is the length of the
    // header line with its line end.
    EXPECT_EQ(qv_http_get("a.test", "/", heapText("X-A: 1\r\n"), 8, collect, nullptr), -1);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(qv_http_isDownloading(), 0);
    qvtest::networkAnswers().queueResult = 0;
    // Queries run one at a time, so anything left over from the failed one would keep this one
    // waiting.
    EXPECT_EQ(qv_http_get("b.test", "/", nullptr, 0, collect, nullptr), 0);
    qvtest::runSteps();
    EXPECT_EQ(qvtest::opens(), std::vector<std::string>{"b.test:80"});
}

TEST_F(SimpleHTTPTest, ARequestWithoutAnAnswerReportsStatusZero)
{
    // The two calls below still return 0, since they only queue; the failed connection shows up
    // later, as status 0 in the callback.
    qvtest::networkAnswers().openResult = kNetConnectionFailed;
    EXPECT_EQ(qv_http_post("a.test", "/", nullptr, 0, heapText("x=1"), 3, collect, nullptr), 0);
    EXPECT_EQ(qv_http_get("b.test", "/", nullptr, 0, collect, nullptr), 0);
    qvtest::runSteps();
    ASSERT_EQ(answers.size(), 2u);  // the failed one does not hold up the next
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(answer.nullBody);
    }
}

TEST_F(SimpleHTTPTest, TrustedHostsGetTLSOn443)
{
    struct Case {
        const char* host;
        int trusted;
        // The connection as the fake driver records it: host, port, and " tls" when it is
        // encrypted.
        const char* opened;
    };
    // A port ends at 65535, so ":99999" stays part of the host name and the default ":80" is added
    // after it.
    const Case cases[] = {
        {"vesk.example", 1, "vesk.example:443 tls"},            // the service domain
        {"api.vesk.example", 1, "api.vesk.example:443 tls"},    // its sub-domains
        {"a.b.VESK.example", 1, "a.b.VESK.example:443 tls"},
        {"www.maker.example", 1, "www.maker.example:443 tls"},  // the maker's sub-domains
        {"maker.example", 0, "maker.example:80"},               // not the maker's domain itself
        {"crash.upload.test", 1, "crash.upload.test:443 tls"},  // the crash-data host
        {"x.crash.upload.test", 0, "x.crash.upload.test:80"},
        {"evilvesk.example", 0, "evilvesk.example:80"},         // a look-alike without the dot
        {"vesk.example.evil", 0, "vesk.example.evil:80"},
        {".vesk.example", 0, ".vesk.example:80"},               // no longer than "." + domain
        {"x", 0, "x:80"},
        {"api.vesk.example:8443", 1, "api.vesk.example:8443 tls"},  // ":port" replaces 443
        {"plain.test:8080", 0, "plain.test:8080"},                  // and 80
        {"plain.test:99999", 0, "plain.test:99999:80"},             // not a port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The rule is asked directly as well as through a request, so the answer and the
        // connection made cannot drift apart unnoticed.
        EXPECT_EQ(qv_http_isTrustedHost(c.host), c.trusted);
        // Forgets the connection of the previous case, so that the size check and opens()[0]
        // concern this host alone.
        qvtest::resetNetwork();
        ASSERT_EQ(qv_http_get(c.host, "/", nullptr, 0, collect, nullptr), 0);
        qvtest::runSteps();
        ASSERT_EQ(qvtest::opens().size(), 1u);
        EXPECT_EQ(qvtest::opens()[0], c.opened);
        // The query gets no answer, so the peer has to end it. Otherwise it would stay active and
        // the next case would wait behind it.
        qvtest::peerClose(0);
        qvtest::runSteps();
    }
    // Empty settings trust nothing.
    vesk_setServiceDomain("");
    qv_http_setMakerDomain("");
    qv_http_setCrashDataHost("");
    // An empty setting is a trap for a suffix or equality test: any host ends in an empty string,
    // and an empty host equals one.
    for (const char* host : {"vesk.example", "www.maker.example", "crash.upload.test", ""})
        EXPECT_EQ(qv_http_isTrustedHost(host), 0) << host;
}

TEST_F(SimpleHTTPTest, TheTokenTravelsOnlyOverTLSToTheService)
{
    qv_setAccessToken("secret-token");
    // The maker's host is trusted and gets TLS too, yet must not see the token. TLS alone is
    // therefore not enough; the host has to belong to the service.
    for (const char* host : {"api.vesk.example", "www.maker.example", "plain.test"}) {
        SCOPED_TRACE(host);
        qvtest::resetNetwork();
        ASSERT_EQ(qv_http_get(host, "/api/v2/x/", nullptr, 0, collect, nullptr), 0);
        qvtest::runSteps();
        bool sent = qvtest::fakeSlot(0).sent.find("Authorization: Token secret-token") != std::string::npos;
        EXPECT_EQ(sent, std::string(host) == "api.vesk.example");
        qvtest::peerClose(0);
        qvtest::runSteps();
    }
}

TEST_F(SimpleHTTPTest, AResumedDownloadAsksForTheLastSixteenBytesAgain)
{
    qvtest::TempDir disk;
    // Paths such as "/file16" now resolve inside the temporary folder, where the test puts the
    // partial file.
    qvtest::useDiskFolder(disk.path());
    struct Case {
        size_t onDisk;
        const char* range;  // null: no Range header
    };
    // The range starts 16 bytes before the end of what is on disk, but not below 0: 1000 gives
    // 984, 17 gives 1, and 10 and 16 both give 0. With 0 no file is written and no Range header is
    // sent.
    const Case cases[] = {{0, nullptr}, {10, "Range: bytes=0-\r\n"}, {16, "Range: bytes=0-\r\n"},
                          {17, "Range: bytes=1-\r\n"}, {1000, "Range: bytes=984-\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onDisk);
        qvtest::resetNetwork();
        // A name for each size keeps the partial file of one case from being found by the next.
        const std::string path = "/file" + std::to_string(c.onDisk);
        if (c.onDisk > 0) std::ofstream(disk.path() + path, std::ios::binary) << std::string(c.onDisk, 'k');
        ASSERT_EQ(qv_http_downloadFile("files.test", "/f", path.c_str(), nullptr, nullptr), 0);
        qvtest::runSteps();
        const std::string& sent = qvtest::fakeSlot(0).sent;
        // Checks presence both ways, so a Range header in the case without a file fails as well.
        EXPECT_EQ(sent.find("Range:") != std::string::npos, c.range != nullptr) << sent;
        if (c.range != nullptr) EXPECT_NE(sent.find(c.range), std::string::npos) << sent;
        qvtest::peerClose(0);
        qvtest::runSteps();
    }
}

TEST_F(SimpleHTTPTest, ADownloadToAnUnopenableFileFails)
{
    qvtest::TempDir disk;
    qvtest::useDiskFolder(disk.path());
    // The missing folders make opening the file fail inside the call, and no network step or
    // active query is left behind.
    EXPECT_EQ(qv_http_downloadFile("files.test", "/f", "/no/such/folder/file", nullptr, nullptr), -14);
    EXPECT_EQ(qvtest::queuedSteps(), 0u);
    EXPECT_EQ(qv_http_isDownloading(), 0);
}

}  // namespace
