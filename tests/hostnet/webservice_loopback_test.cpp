// The request queue and the web-service client through the host's real
// driver: downloads against loopback servers, and the client core against
// the substitute service over TLS.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/evp.h>

#include "base/filesys.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "loopback_servers.h"
#include "net/simple_http.h"
#include "net/webservice/account.h"
#include "net/webservice/core.h"
#include "service_hosts.h"
#include "net_fixture.h"
#include "service_override_double.h"
#include "substitute_service.h"
#include "system/access.h"
#include "system/account.h"
#include "temp_dir.h"

namespace {

using qvtest::RawAnswer;
using qvtest::RawServer;
using qvtest::waitUntil;

// Binary mode keeps bytes as stored, so line-end translation on some platforms can't alter a
// comparison. A path that can't be opened yields "", the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Lower-case hex digest, 64 characters for SHA-256. Comparing digests keeps a failed check on a
// 50000-byte file down to two short strings instead of a dump of binary data.
std::string sha256(const std::string& bytes)
{
    // Sized for the largest digest OpenSSL makes; EVP_Digest sets length to the 32 bytes used
    // here, and the loop must stop there because the rest of the array is never written.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Repeatable test content in which a misplaced byte shows. Byte 7, for example, is 7 * 131 + 1 =
// 918, cut to 0x96. The i / 7 term stretches the pattern to 896 bytes before it repeats, so a
// piece written at a wrong offset differs from the original unless it is off by a multiple of 896.
// Byte 0 is zero, so code that treats the content as a C string fails at once.
std::string servedFile(size_t size)
{
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// Record of the completion callbacks of one download, handed to the queue as userdata. It keeps a
// list and not a single result, so that a callback made twice is noticed.
struct Finished {
    std::mutex lock;
    std::vector<std::pair<int, int>> calls;  // size, status
    // Takes the lock because the tests poll this while downloaded() may be appending.
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size();
    }
};

void downloaded(int size, int status, void* userdata)
{
    Finished* finished = static_cast<Finished*>(userdata);
    std::lock_guard<std::mutex> guard(finished->lock);
    finished->calls.emplace_back(size, status);
}

// Value of a header in a raw request, matched with exact case. The leading line break in the
// search keeps it from matching in the request line or in the middle of another header's name. A
// missing header gives "", which the tests use to mean that none was sent.
std::string headerIn(const std::string& request, const std::string& name)
{
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the line break (2), the name and ": " (2): for "Range" that is 9 characters, which
    // lands on the "b" of "bytes=14-".
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

class QueueLoopbackTest : public qvtest::NetworkFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the folder, service domain and server override are
        // then put into a known state, so nothing a previous test chose decides where this one
        // connects.
        NetworkFixture::SetUp();
        qvtest::useDiskFolder(disk.path());
        vesk_setServiceDomain("");
        qvtest::setServerOverride("");
    }
    void TearDown() override
    {
        NetworkFixture::TearDown();
        // Runs for every test on this fixture, including those that installed no substitute
        // service. The override and the token are set through global functions, so they are
        // cleared here or the next test would start with them.
        qvtest::SubstituteService::uninstall();
        qvtest::setServerOverride("");
        qv_setAccessToken(nullptr);
    }
    // Host path of a file that the code under test knows as "/name" inside the disk folder. Tests
    // use it to prepare and inspect files behind the queue's back.
    std::string local(const std::string& name) { return disk.path() + "/" + name; }
    // Downloads from the host and waits for the one callback.
    std::pair<int, int> download(const std::string& host, const std::string& name, const char* path = "/file")
    {
        // Lives on this stack frame while the queue holds a pointer to it, which is why the
        // function waits for both the callback and an idle queue before it returns.
        Finished finished;
        EXPECT_EQ(qv_http_downloadFile(host.c_str(), path, ("/" + name).c_str(), downloaded, &finished), 0);
        EXPECT_TRUE(waitUntil([&] { return finished.count() > 0; }));
        // The callback count is checked only once the queue is idle, so a second callback made
        // while the download winds up is counted too.
        EXPECT_TRUE(waitUntil([] { return qv_http_isDownloading() == 0; }));
        EXPECT_EQ(finished.count(), 1u);
        // The pair {-1, -1} stands for no callback at all; it can't be mistaken for a real result,
        // since a failed connection reports 0 and 0.
        return finished.calls.empty() ? std::pair<int, int>{-1, -1} : finished.calls[0];
    }

    // A fixture member, so the folder is still there while TearDown runs and is removed after it.
    qvtest::TempDir disk;
};

TEST_F(QueueLoopbackTest, ResumedDownloadsEndAsTheServedFile)
{
    const std::string served = servedFile(50000);
    qvtest::LoopbackHTTPServer server;
    std::mutex lock;
    std::vector<std::string> ranges;
    // The handler offers the whole file each time; httplib cuts out the requested range itself and
    // turns the answer into a 206. The lock is needed because handlers run on the server's threads
    // while the test reads the list.
    server.server().Get("/file", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ranges.push_back(request.get_header_value("Range"));
        }
        response.set_content(served, "application/octet-stream");
    });
    server.start();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    struct Case {
        std::string onDisk;
        const char* range;
    };
    // A resume starts 16 bytes before the end of what is on disk: 1000 - 16 = 984. Spoiling just
    // those 16 bytes shows that the overlap is written over, not merely skipped; otherwise the
    // digest would differ.
    std::string damagedTail = served.substr(0, 1000);
    for (size_t i = 984; i < 1000; ++i) damagedTail[i] = 'X';  // the last 16 bytes are fetched again
    // Nothing on disk sends no Range header. With 10 bytes the 16-byte step back would go below
    // zero, so the range starts at 0, yet the request is still a range request and is answered
    // with 206.
    const Case cases[] = {{"", ""}, {served.substr(0, 10), "bytes=0-"}, {damagedTail, "bytes=984-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onDisk.size());
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the download looks at the file. For the first case no file is made at all.
        if (!c.onDisk.empty()) std::ofstream(local("resume"), std::ios::binary) << c.onDisk;
        {
            std::lock_guard<std::mutex> guard(lock);
            ranges.clear();
        }
        auto [size, status] = download(host, "resume");
        EXPECT_EQ(status, c.onDisk.empty() ? 200 : 206);
        // The size reported is that of the finished file, not of what was transferred: the third
        // case receives only 50000 - 984 = 49016 bytes and still reports 50000.
        EXPECT_EQ(size, 50000);
        EXPECT_EQ(sha256(readFile(local("resume"))), sha256(served));
        std::vector<std::string> asked;
        {
            std::lock_guard<std::mutex> guard(lock);
            asked = ranges;
        }
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], c.range);
        std::filesystem::remove(local("resume"));
    }
}

TEST_F(QueueLoopbackTest, DownloadAnswersThatAreNotTheRangeAskedFor)
{
    // At 21 bytes it is shorter than the 30 already on disk, so a file that was overwritten but
    // not cut to length would show leftover "k" characters.
    const std::string body = "the whole file, fresh";
    // The statuses are handed out in order of connection; size, status and file are what the
    // callback and the disk must show afterwards.
    struct Case {
        const char* name;
        std::vector<std::string> statuses;  // one per request
        int size;
        int status;
        std::string file;
        size_t requests;
    };
    const std::string kept = std::string(30, 'k');
    const Case cases[] = {
        // A server that ignores "Range": the whole body replaces the file.
        {"ignored range", {"200 OK"}, int(body.size()), 200, body, 1},
        // 416: the file is emptied and fetched whole, without a range.
        {"416 then whole", {"416 Range Not Satisfiable", "200 OK"}, int(body.size()), 200, body, 2},
        // A second 416 ends it.
        {"416 twice", {"416 Range Not Satisfiable", "416 Range Not Satisfiable"}, 0, 416, "", 2},
        // An error page never reaches the file.
        {"404", {"404 Not Found"}, 0, 404, kept, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](const std::string&, int connection, int) {
            // Connection 0 gets the first status, connection 1 the second. The index is held at
            // the last entry, so an unexpected extra request gets an answer and is then caught by
            // the request count, rather than reading past the end.
            const std::string& status = c.statuses[std::min<size_t>(connection, c.statuses.size() - 1)];
            // The error page has a body of its own on purpose: had it been saved, the file
            // comparison would show it.
            std::string content = status.rfind("200", 0) == 0 ? body : "<html>error page</html>";
            return RawAnswer{{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(content.size()) +
                              "\r\n\r\n" + content},
                             true, 0};
        });
        // Each case starts from the same 30 bytes, whatever the one before left in the file.
        std::ofstream(local("partial"), std::ios::binary | std::ios::trunc) << kept;
        auto [size, status] = download("127.0.0.1:" + std::to_string(server.port()), "partial");
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(readFile(local("partial")), c.file);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        // 30 bytes on disk less the 16-byte overlap gives 14. After a 416 the file is empty, so
        // the second request must carry no range.
        EXPECT_EQ(headerIn(requests[0], "Range"), "bytes=14-");
        if (requests.size() > 1) EXPECT_EQ(headerIn(requests[1], "Range"), "");
    }
}

TEST_F(QueueLoopbackTest, ADownloadWithoutAServerReportsNothingReceived)
{
    // The server does listen, but its answer is a default-made RawAnswer with no HTTP response in
    // it. The download must still call back once, with 0 for both values since no status line was
    // received.
    RawServer server([](const std::string&, int, int) { return RawAnswer{}; });
    int port = server.port();
    auto [size, status] = download("127.0.0.1:" + std::to_string(port), "none", "/");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(status, 0);
}

TEST_F(QueueLoopbackTest, ProgressAndCancelDuringASlowTransfer)
{
    const int total = 40000;
    // The header is a piece of its own, followed by 40 pieces of 1000 bytes, which add up to the
    // announced 40000. Sending in pieces leaves room to look at the progress and cancel midway.
    std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n"};
    for (int i = 0; i < 40; ++i) pieces.push_back(std::string(1000, 'p'));
    RawServer server([&](const std::string&, int, int) { return RawAnswer{pieces, true, 30}; });
    // Starts at -1 so that the check for 0 proves the call writes the total even when no download
    // is running.
    int progressTotal = -1;
    EXPECT_EQ(qv_http_getDownloadProgress(&progressTotal), 0);  // before any bytes
    EXPECT_EQ(progressTotal, 0);
    qv_http_cancelDownload();                                    // no effect yet

    Finished finished;
    ASSERT_EQ(qv_http_downloadFile(("127.0.0.1:" + std::to_string(server.port())).c_str(), "/slow", "/slow",
                                   downloaded, &finished),
              0);
    // Waits until at least three body pieces are in, so the cancel hits a transfer that has
    // written data, not one still connecting.
    ASSERT_TRUE(waitUntil([&] { return qv_http_getDownloadProgress(&progressTotal) >= 3000; }));
    int done = qv_http_getDownloadProgress(&progressTotal);
    EXPECT_EQ(progressTotal, total);
    // Shows that the transfer is still unfinished at this point; without it, a download that had
    // simply completed could pass for a cancelled one.
    EXPECT_LT(done, total);
    qv_http_cancelDownload();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    ASSERT_TRUE(waitUntil([] { return qv_http_isDownloading() == 0; }));
    // A cancelled download still calls back, and with the 200 its header brought in. The status
    // alone therefore doesn't tell a whole file from a cut one; the shorter file does.
    EXPECT_EQ(finished.calls[0].second, 200);
    EXPECT_LT(readFile(local("slow")).size(), size_t(total));
    EXPECT_EQ(qv_http_getDownloadProgress(&progressTotal), 0);  // the context is gone
}

// ---------------------------------------------------------------------------
// The client core against the substitute service.

struct Answers {
    // Guards seen, which the callbacks append to while the test polls count().
    std::mutex lock;
    std::vector<std::string> seen;
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    }
};
// The registration and time callbacks take no userdata, so they find the record through this
// pointer. SetUp aims it at the running test's own record before any request is made.
Answers* answers = nullptr;

// Writes the answer as one string, such as "1 {...}", so tests compare flag and body together. The
// body is copied by its length, not up to a zero byte, and a null body becomes "(null)" to keep it
// apart from an empty one.
void verified(int ok, const char* body, size_t length)
{
    std::lock_guard<std::mutex> guard(answers->lock);
    answers->seen.push_back(std::to_string(ok) + " " + (body ? std::string(body, length) : "(null)"));
}
// Puts body and error on either side of a "|": a good answer reads "1714979289|(null)", a refused
// one "(null)|Invalid token.".
void timeAnswer(const char* body, const char* error)
{
    std::lock_guard<std::mutex> guard(answers->lock);
    answers->seen.push_back(std::string(body ? body : "(null)") + "|" + (error ? error : "(null)"));
}
void answered(int status, const char* body, size_t length, void*)
{
    std::lock_guard<std::mutex> guard(answers->lock);
    answers->seen.push_back(std::to_string(status) + " " + (body ? std::string(body, length) : "(null)"));
}
// The first word tells whether the callback was given a connection, so the test can check that
// along with status and body.
void uploaded(HTTPConnection* query, int status, const char* body, size_t length, void*)
{
    std::lock_guard<std::mutex> guard(answers->lock);
    answers->seen.push_back(std::string(query ? "query " : "none ") + std::to_string(status) + " " +
                            (body ? std::string(body, length) : "(null)"));
}

class ServiceLoopbackTest : public QueueLoopbackTest {
protected:
    void SetUp() override
    {
        QueueLoopbackTest::SetUp();
        // Comes after the base SetUp, which clears the service domain and the override; installing
        // earlier would have the substitute's settings wiped. The inherited TearDown uninstalls it
        // while service_ still exists.
        answers = &answers_;
        service_.install();
    }
    // Here n is the total since the test began, not the number of new answers: a test waits for 1,
    // sends again and then waits for 2.
    bool waitAnswers(size_t n)
    {
        return waitUntil([&] { return answers_.count() >= n; });
    }
    Answers answers_;
    // The token given here is the one the substitute accepts; with another, its built-in routes
    // answer "Invalid token.".
    qvtest::SubstituteService service_{"device-token-1"};
};

TEST_F(ServiceLoopbackTest, TheRegistrationCheck)
{
    qv_setAccessToken("device-token-1");
    qv_verifyVESKRegistration(verified);
    ASSERT_TRUE(waitAnswers(1));
    // Changed only after the first answer is in, so the first request can't go out with the second
    // token, and the order of the two entries is settled.
    qv_setAccessToken("stale-token");
    qv_verifyVESKRegistration(verified);
    ASSERT_TRUE(waitAnswers(2));
    EXPECT_EQ(answers_.seen[0], "1 {\"verify\":\"registration\"}");
    EXPECT_EQ(answers_.seen[1], "0 {\"detail\":\"Invalid token.\"}");

    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v2/auth_echo/");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].header("Authorization"), "Token device-token-1");
}

// A candidate token goes out for its one check; the stored token is
// neither sent nor replaced, whatever the answer.
TEST_F(ServiceLoopbackTest, TheCandidateCheckLeavesTheStoredTokenAlone)
{
    qv_setAccessToken("stored-token");
    qv_verifyVESKRegistrationWithToken("device-token-1", verified);
    ASSERT_TRUE(waitAnswers(1));
    qv_verifyVESKRegistrationWithToken("wrong-token", verified);
    ASSERT_TRUE(waitAnswers(2));
    EXPECT_EQ(answers_.seen[0], "1 {\"verify\":\"registration\"}");
    EXPECT_EQ(answers_.seen[1], "0 {\"detail\":\"Invalid token.\"}");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Token device-token-1");
    EXPECT_EQ(requests[1].header("Authorization"), "Token wrong-token");
    // The returned string belongs to the caller and is released with qv_free, not free or delete.
    char* stored = qv_getAccessToken();
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, "stored-token");
    qv_free(stored);
}

TEST_F(ServiceLoopbackTest, UTCTimeArrivesOnTheGameThread)
{
    qv_setAccessToken("device-token-1");
    EXPECT_EQ(qv_getVESKUTCTime(timeAnswer), 0);
    ASSERT_TRUE(waitAnswers(1));  // waitUntil runs the run loop: the game thread's passes
    EXPECT_EQ(answers_.seen[0], "1714979289|(null)");
    qv_setAccessToken("stale-token");
    EXPECT_EQ(qv_getVESKUTCTime(timeAnswer), 0);
    ASSERT_TRUE(waitAnswers(2));
    // On a refusal the callback gets no body, only the text taken from the "detail" field of the
    // service's JSON.
    EXPECT_EQ(answers_.seen[1], "(null)|Invalid token.");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/v2/device/utctime/");
}

// The service accepts a request and answers nothing: it ends with the
// response time-out (on the test clock, moved on here), and the request
// queued behind it goes out.
TEST_F(ServiceLoopbackTest, AHungServiceRequestTimesOutAndTheNextOneGoesOut)
{
    // Holds the service's handler back until the test lets go. It is shared by pointer because the
    // handler is stored in service_, which outlives the test body and its locals.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // The held answer is let go however the test ends.
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener()
        {
            {
                std::lock_guard<std::mutex> guard(gate->lock);
                gate->open = true;
            }
            gate->opened.notify_all();
        }
    } opener{gate};
    service_.route("GET", "device/utctime/", [gate](const qvtest::RecordedRequest&) {
        std::unique_lock<std::mutex> guard(gate->lock);
        // The predicate covers a gate that was opened before the wait began, and the limit of 30
        // seconds keeps a handler thread from hanging forever.
        gate->opened.wait_for(guard, std::chrono::seconds(30), [&] { return gate->open; });
        return qvtest::ServiceAnswer{200, "{\"time\":\"late\"}"};
    });
    // The time-outs are global, so they are put back by a destructor, which also runs when an
    // ASSERT leaves the test early.
    struct Restore {
        ~Restore() { qv_net_setTimeouts(30000, 30000, 30000); }
    } restore;
    qv_net_setTimeouts(0, 1000, 1000);
    qv_setAccessToken("device-token-1");
    EXPECT_EQ(qv_getVESKUTCTime(timeAnswer), 0);
    qv_verifyVESKRegistration(verified);
    // Each poll moves the test clock on by 20 ms, so a 1000 ms time-out is passed after about 50
    // polls without a real second of waiting. Once the first answer is in, the clock is no longer
    // pushed here, which keeps the queued request from being timed out as well.
    ASSERT_TRUE(waitUntil([&] {
        qvtest::advanceMillis(20);
        return answers_.count() >= 1;
    }));
    ASSERT_TRUE(waitAnswers(2));
    std::lock_guard<std::mutex> guard(answers_.lock);
    // Seven characters cover "(null)|": no body, then some error. The wording of the error is left
    // open, and the held "late" answer must not appear.
    EXPECT_EQ(answers_.seen[0].substr(0, 7), "(null)|") << answers_.seen[0];
    EXPECT_EQ(answers_.seen[1], "1 {\"verify\":\"registration\"}");
}

TEST_F(ServiceLoopbackTest, RequestsCarryQueriesKeysAndTheToken)
{
    qv_setAccessToken("device-token-1");
    service_.route("GET", "games/", [](const qvtest::RecordedRequest&) { return qvtest::ServiceAnswer{200, "[]"}; });
    // Sends the request body back, so the answer shows exactly how the client wrote its JSON.
    service_.route("POST", "device/register/QV01-000001/", [](const qvtest::RecordedRequest& request) {
        return qvtest::ServiceAnswer{200, request.body};
    });
    // Names and values alternate in one flat list, and the null pointer ends it. The space in "a
    // b" checks the query encoding, which turns it into "a+b".
    const char* const query[] = {"q", "a b", "page", "2", nullptr};
    EXPECT_EQ(qv_sendVESKRequest("games/", query, nullptr, answered, nullptr), 0);
    // The line break and the quotes check the escaping: they must arrive as \n and \" inside the
    // JSON string.
    const char* const pairs[] = {"serial", "QV01-000001", "note", "line\n\"quoted\"", nullptr};
    EXPECT_EQ(qv_sendVESKPostWithJSON("device/register/QV01-000001/", pairs, answered, nullptr), 0);
    ASSERT_TRUE(waitAnswers(2));
    // Both requests are queued at once, and the answers are expected in the order they were sent.
    EXPECT_EQ(answers_.seen[0], "200 []");
    EXPECT_EQ(answers_.seen[1], "200 {\"serial\":\"QV01-000001\",\"note\":\"line\\n\\\"quoted\\\"\"}");

    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/v2/games/?q=a+b&page=2");
    EXPECT_EQ(requests[0].header("Authorization"), "Token device-token-1");
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_EQ(requests[1].header("Idempotency-Key").size(), 16u);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(ServiceLoopbackTest, AnUploadSendsTheRestOfTheFile)
{
    qv_setAccessToken("device-token-1");
    service_.route("POST", "scores/", [](const qvtest::RecordedRequest& request) {
        return qvtest::ServiceAnswer{201, "{\"got\":" + std::to_string(request.body.size()) + "}"};
    });
    // The prefix is 8 bytes long, the same number the test reads before the upload, so 9000 of the
    // 9008 bytes are left to send. The content holds zero bytes, which an upload measuring it as
    // text would cut short.
    const std::string content = "skipped|" + servedFile(9000);
    std::ofstream(local("cache.json"), std::ios::binary) << content;
    SDFileHandle* file = sd_open("/cache.json", kSDOpenRead);
    ASSERT_NE(file, nullptr);
    // Moves the position on without storing anything. The upload is expected to start from the
    // file's current position, not from its beginning.
    sd_read(file, nullptr, 8);
    EXPECT_EQ(qv_sendVESKPostWithFile("scores/", nullptr, file, uploaded, nullptr), 0);
    ASSERT_TRUE(waitAnswers(1));
    // The handle is closed only after the answer is in, since the upload reads from it until then.
    sd_close(file);
    EXPECT_EQ(answers_.seen[0], "query 201 {\"got\":9000}");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure doesn't print 9000 bytes of binary data.
    EXPECT_TRUE(requests[0].body == content.substr(8));
}

TEST_F(ServiceLoopbackTest, AnOverrideOffTheServiceGetsNoToken)
{
    qv_setAccessToken("device-token-1");
    RawServer plain([](const std::string&, int, int) {
        return RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true, 0};
    });
    // Points requests at a plain HTTP server while the stored token stays set, so the client
    // itself has to decide to leave it out.
    qvtest::setServerOverride("127.0.0.1:" + std::to_string(plain.port()));
    EXPECT_EQ(qv_sendVESKRequest("games/", nullptr, nullptr, answered, nullptr), 0);
    qv_verifyVESKRegistration(verified);
    ASSERT_TRUE(waitAnswers(2));
    EXPECT_EQ(answers_.seen[0], "200 ok");
    auto requests = plain.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Searches the entire raw request, so the token is also caught in the path, the body or a
    // header of another name.
    for (const std::string& request : requests) {
        EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
        EXPECT_EQ(request.find("device-token-1"), std::string::npos) << request;
    }
    EXPECT_TRUE(service_.requests().empty());
}

// Asks for the game list and waits for the answer: the error text it makes.
// The record outlives the test, so an answer that comes late writes nothing
// freed.
std::string gamesErrorText()
{
    // Static because the lambda passed as callback can't capture and gets the record through
    // userdata. The done flag is set after text is written, so a reader that sees it true may read
    // text without a lock.
    static struct Message {
        std::atomic<bool> done{false};
        std::string text;
    } message;
    message.done.store(false);
    EXPECT_EQ(qv_sendVESKRequest(
                  "games/", nullptr, nullptr,
                  [](int status, const char* body, size_t length, void* userdata) {
                      auto* m = static_cast<Message*>(userdata);
                      char* text = qv_vesk_createErrorMessage(status, body, length);
                      m->text = text;
                      qv_free(text);
                      m->done.store(true);
                  },
                  &message),
              0);
    if (!waitUntil([&] { return message.done.load(); })) return "(no answer)";
    return message.text;
}

TEST_F(ServiceLoopbackTest, TheServiceRefusingTheTokenDeletesIt)
{
    qv_setAccessToken("device-token-1");
    service_.route("GET", "games/", [](const qvtest::RecordedRequest&) {
        return qvtest::ServiceAnswer{401, "{\"detail\":\"The provided device token was invalid.\"}"};
    });
    EXPECT_EQ(gamesErrorText(), "The provided device token was invalid.");
    // The callback with the error text can arrive before the token is gone, so the deletion is
    // waited for and not checked straight away.
    ASSERT_TRUE(waitUntil([] { return qv_deviceIsRegistered() == 0; }));
    // Later requests go without the token.
    EXPECT_EQ(qv_sendVESKRequest("games/", nullptr, nullptr, answered, nullptr), 0);
    ASSERT_TRUE(waitAnswers(1));
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].hasHeader("Authorization"));
}

// Every run-loop step posted so far has run once a marker posted now has.
void drainRunLoop()
{
    static std::atomic<bool> reached;
    reached.store(false);
    addRunloopCallback(
        [](void*) {
            reached.store(true);
            return 0;
        },
        nullptr);
    ASSERT_TRUE(waitUntil([] { return reached.load(); }));
}

// Gives "(none)" when no token is stored, so tests can compare the result directly. The text is
// copied before the original is freed.
std::string storedToken()
{
    char* token = qv_getAccessToken();
    std::string out = token != nullptr ? token : "(none)";
    qv_free(token);
    return out;
}

// A host reached in plain HTTP can neither delete the stored token with the
// service's refusal text nor replace or delete it through a registration
// answer: only the service's own host over TLS may.
TEST_F(ServiceLoopbackTest, APlainHostCannotDeleteOrReplaceTheToken)
{
    qv_setAccessToken("device-token-1");
    // Plays three answers: the refusal text for the game list, a "not registered" answer for the
    // first serial number, and a registration with a new token for the serial number containing
    // "evil". A client that believed them would delete the token or replace it.
    RawServer plain([](const std::string& request, int, int) {
        std::string body = "{\"detail\":\"The provided device token was invalid.\"}";
        std::string status = "401 Unauthorized";
        if (request.find("/complete/") != std::string::npos) {
            status = "200 OK";
            body = request.find("evil") != std::string::npos ? "{\"registered\":true,\"access_token\":\"evil\"}"
                                                             : "{\"registered\":false}";
        }
        return RawAnswer{{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          body},
                         true, 0};
    });
    qvtest::setServerOverride("127.0.0.1:" + std::to_string(plain.port()));
    ASSERT_EQ(qv_vesk_serverIsService(), 0);

    EXPECT_EQ(gamesErrorText(), "The provided device token was invalid.");
    // The refusal text still reaches the caller, but the token must survive, which can only be
    // judged after the pending steps have run.
    drainRunLoop();
    EXPECT_EQ(storedToken(), "device-token-1");

    // The callback has no userdata, so its results go into a static list, which is cleared first
    // in case the test is repeated in one process.
    static std::vector<std::string> registered;
    registered.clear();
    auto heard = [](QVDeviceRegistered* record, const char* error) {
        registered.push_back(record != nullptr ? std::string("record") : std::string(error ? error : "(null)"));
        // The callback owns the record and frees it on both paths, also when it is null.
        qv_freeDeviceRegistered(record);
    };
    qv_setSerialNumber("QV01-000001");
    qv_getVESKDeviceRegistered(heard);
    ASSERT_TRUE(waitUntil([] { return registered.size() == 1; }));
    // Set only after the first answer is in, since the server picks its reply by the serial number
    // in the request.
    qv_setSerialNumber("QV01-evil");
    qv_getVESKDeviceRegistered(heard);
    ASSERT_TRUE(waitUntil([] { return registered.size() == 2; }));
    drainRunLoop();
    EXPECT_EQ(registered, (std::vector<std::string>{"Server error encountered when checking registration status",
                                                     "Server error encountered when checking registration status"}));
    EXPECT_EQ(storedToken(), "device-token-1");
    // The game list and the two registration checks: the plain host was really asked each time, so
    // the token wasn't kept merely because nothing was sent.
    EXPECT_EQ(plain.requests().size(), 3u);
}

// The host the settings name, through the simulator's own step: the
// override in place of the service host, the token over TLS to it, and an
// empty host turning the web service off with nothing sent anywhere.
TEST_F(ServiceLoopbackTest, TheConfiguredHostGetsTLSAndTheTokenAndNoHostTurnsTheServiceOff)
{
    qv_setAccessToken("device-token-1");
    qvtest::SubstituteService::uninstall();
    // With no override the configured host is used, stripped of surrounding spaces; a non-empty
    // override wins over it. The name used for matching is in lower case and without the port.
    EXPECT_EQ(qvhost::effectiveServiceHost(" elsewhere.invalid:1 ", ""), "elsewhere.invalid:1");
    EXPECT_EQ(qvhost::effectiveServiceHost("elsewhere.invalid:1", service_.host()), service_.host());
    EXPECT_EQ(qvhost::serviceHostName("API.Example.COM:8443"), "api.example.com");
    EXPECT_EQ(qvhost::serviceHostName("api.example.com"), "api.example.com");

    // No host: the request fails at once and nothing goes out.
    EXPECT_NE(qv_sendVESKRequest("games/", nullptr, nullptr, answered, nullptr), 0);
    // Read without waiting: the callback has already run by the time the failed call returns. This
    // entry also makes the later good answer the second one, at seen[1].
    ASSERT_EQ(answers_.count(), 1u);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(qv_http_isTrustedHost("localhost"), 0);

    qvtest::setServerOverride(service_.host());
    // The certificate file goes in together with the host, so the client can verify the
    // substitute's TLS certificate.
    qvhost::applyServiceHost(qvhost::effectiveServiceHost("elsewhere.invalid:1", service_.host()),
                             service_.certificateFile());
    service_.route("GET", "games/", [](const qvtest::RecordedRequest&) { return qvtest::ServiceAnswer{200, "[]"}; });
    EXPECT_EQ(qv_sendVESKRequest("games/", nullptr, nullptr, answered, nullptr), 0);
    ASSERT_TRUE(waitAnswers(2));
    EXPECT_EQ(answers_.seen[1], "200 []");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u) << "the service answers TLS only";
    EXPECT_EQ(requests[0].header("Authorization"), "Token device-token-1");
    // Applying the host also grants it network access, so a game's request to the configured
    // service isn't held up by a permission question.
    EXPECT_EQ(qv_checkAccess(kAccessNetwork, "localhost", service_.port()), kAccessAllowed);
}

}  // namespace
