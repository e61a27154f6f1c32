// The debugger's wire over a raw socket: framing splits, header forms, bad
// and huge frames, the bytes of one response and the seq numbering; and the
// JSON encodings of the debugger's records and the requests' argument
// readers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DebugAdapterArguments.h"
#include "DebugAdapterFraming.h"
#include "DebugAdapterRecords.h"
#include "DebuggerConnection.h"
#include "own_ports.h"

namespace {

// The length counts the bytes of the JSON alone: "{}" becomes "Content-Length: 2", a blank line
// and "{}".
std::string frame(const std::string& json) { return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json; }

// The command goes in without escaping, so it must hold no quotes or backslashes.
std::string request(int seq, const std::string& command)
{
    return "{\"seq\":" + std::to_string(seq) + ",\"type\":\"request\",\"command\":\"" + command + "\"}";
}

// A connection whose thread listens on a free port, and a raw client.
class Wire : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Set before the connection is made, so that its thread finds it. With port 0 the system picks
    // the number, which is why ListeningPort is asked only after the wait below.
    setenv(kDebuggerPortVariable, "0", 1);
    connection = std::make_unique<DebuggerConnection>(nullptr);
    // A failure here skips the test's body, but TearDown still runs, so socketFd may still be -1
    // there.
    ASSERT_TRUE(connection->Thread()->WaitUntilListening(5000));
    socketFd = connectTo(connection->Thread()->ListeningPort());
  }
  void TearDown() override
  {
    if (socketFd >= 0) close(socketFd);
    connection.reset();
  }

  // Returns the descriptor even if connecting failed. The check is an EXPECT because an ASSERT
  // returns without a value and can't be used in a function that has a result.
  static int connectTo(uint16_t port)
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // A negative fd stands for the fixture's own client; a test with a second client passes that
  // one's descriptor.
  void sendText(const std::string& bytes, int fd = -1)
  {
    // MSG_NOSIGNAL turns writing to a connection the debugger has closed into a failed check;
    // otherwise SIGPIPE would end the whole test program.
    ASSERT_EQ(send(fd < 0 ? socketFd : fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }

  // The wire bytes of the next message, or "" when none comes in time.
  std::string nextFrame(int milliseconds = 3000, int fd = -1)
  {
    if (fd < 0) fd = socketFd;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Bytes past the returned frame stay here for the next call, since one recv can bring several
    // frames or part of one.
    std::string& pending = received[fd];
    for (;;) {
      const size_t end = pending.find("\r\n\r\n");
      // Buffered bytes are looked at before the deadline, so a wait of 0 ms still returns a frame
      // that is already here, but never reads the socket.
      if (end != std::string::npos) {
        // "Content-Length: " has 16 characters, so the digits start at 16. For "Content-Length:
        // 2\r\n\r\n{}" end is 17, one digit is read, and the frame is 17 + 4 + 2 = 23 bytes. This
        // relies on the debugger writing exactly this one header.
        const size_t length = std::stoul(pending.substr(16, end - 16));
        if (pending.size() >= end + 4 + length) {
          std::string whole = pending.substr(0, end + 4 + length);
          pending.erase(0, whole.size());
          return whole;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd wait = {fd, POLLIN, 0};
      if (poll(&wait, 1, int(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      // A closed connection gives "" just as silence does; a test that must tell them apart calls
      // recv itself.
      if (got <= 0) return "";
      pending.append(chunk, size_t(got));
    }
  }

  // Gives a null value when no frame came in time. Its fields then read as 0 or "", so a check for
  // a non-zero request_seq fails without a crash.
  Json::Value nextMessage(int milliseconds = 3000, int fd = -1)
  {
    const std::string bytes = nextFrame(milliseconds, fd);
    Json::Value value;
    if (bytes.empty()) return value;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A frame from nextFrame always contains the blank line, so the result of find needs no test.
    const size_t body = bytes.find("\r\n\r\n") + 4;
    reader->parse(bytes.data() + body, bytes.data() + bytes.size(), &value, &errors);
    return value;
  }

  // Stays null in HeldGame, where the debugger runs in a child process.
  std::unique_ptr<DebuggerConnection> connection;
  int socketFd = -1;
  // Bytes received but not yet returned, by descriptor. The system may give a closed descriptor's
  // number to the next socket, so a client's frames should be read out before it is replaced.
  std::map<int, std::string> received;
};

TEST_F(Wire, AFrameSplitAtEveryOffsetIsTakenOnceComplete)
{
  const std::string bytes = frame(request(7, "threads"));
  // The frame is 68 bytes, a 22-byte header block and 46 bytes of JSON, so the splits run from 1
  // to 67 and fall inside the header, the blank line and the body.
  for (size_t split = 1; split < bytes.size(); split++) {
    sendText(bytes.substr(0, split));
    // Only splits 1, 17, 33, 49 and 65 really wait for a premature answer. The others look just at
    // bytes already received, which saves about four seconds of waiting.
    EXPECT_EQ(nextFrame(split % 16 == 1 ? 60 : 0), "") << "split at " << split;
    sendText(bytes.substr(split));
    const Json::Value answer = nextMessage();
    EXPECT_EQ(answer["request_seq"].asInt(), 7) << "split at " << split;
    EXPECT_EQ(answer["command"].asString(), "threads");
  }
}

TEST_F(Wire, HeaderFormsAndBadFrames)
{
  struct Case {
    const char* what;
    std::string bytes;
    int answeredSeq;  // 0: nothing answered
  };
  const std::string body = request(3, "threads");
  // 67108865 is 64 MiB (67108864) plus one, the smallest length over that limit. The two cases
  // with a bad length still send a short body, which must not upset the frame that follows.
  const std::vector<Case> cases = {
      {"lower case, no space", "content-length:" + std::to_string(body.size()) + "\r\n\r\n" + body, 3},
      {"an extra header line", "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n" + body, 3},
      {"bad JSON", frame("{not json"), 0},
      {"a root that is no object", frame("[1,2]"), 0},
      {"nested past the reader's limit", frame(std::string(5000, '[')), 0},
      {"seq given as text", frame("{\"seq\":\"x\",\"type\":\"request\",\"command\":\"threads\"}"), 0},
      {"a response from the editor", frame("{\"type\":\"response\",\"request_seq\":1}"), 0},
      {"a length too large", "Content-Length: 99999999999999999999999\r\n\r\n{}", 0},
      {"a length over 64 MiB", "Content-Length: 67108865\r\n\r\n{}", 0},
  };
  for (const Case& c : cases) {
    sendText(c.bytes);
    if (c.answeredSeq != 0) {
      EXPECT_EQ(nextMessage()["request_seq"].asInt(), c.answeredSeq) << c.what;
    } else {
      // Silence can only be shown by waiting, so each unanswered case costs the full 150 ms.
      EXPECT_EQ(nextFrame(150), "") << c.what;
    }
    // The connection goes on: a good frame after it is answered.
    sendText(frame(request(42, "threads")));
    // The number 42 differs from the seq in every case above, so a late answer to the bad frame
    // can't pass for this one.
    EXPECT_EQ(nextMessage()["request_seq"].asInt(), 42) << "after " << c.what;
  }
}

// Only an editor speaking the protocol may drive the debugger: a header
// block with anything but Content-Length and Content-Type (an HTTP request
// from a web page, say) closes the connection unanswered, and the listener
// serves the next client.
TEST_F(Wire, AHeaderBlockOfAnotherProtocolClosesTheConnection)
{
  const std::string body = frame(request(3, "threads")).substr(frame(request(3, "threads")).find("\r\n\r\n") + 4);
  const std::string length = std::to_string(body.size());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an HTTP request", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
                              length + "\r\n\r\n" + body},
      {"another header", "Content-Length: " + length + "\r\nOrigin: http://example.test\r\n\r\n" + body},
      {"a tab after the colon", "Content-Length:\t" + length + "\r\n\r\n" + body},
      {"no length", "Content-Type: application/json\r\n\r\n" + body},
      {"two lengths", "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n\r\n" + body},
      {"a header block without end", std::string(2000, 'x')},
  };
  for (const auto& [what, bytes] : cases) {
    sendText(bytes);
    // Returns as soon as the close is seen, so the full three seconds pass only if the connection
    // wrongly stays open.
    EXPECT_EQ(nextFrame(), "") << what;
    char byte;
    pollfd wait = {socketFd, POLLIN, 0};
    // A socket closed by the other side counts as readable, and recv keeps giving 0 for it, so the
    // close can be checked again after nextFrame has met it.
    ASSERT_EQ(poll(&wait, 1, 5000), 1) << what;
    EXPECT_EQ(recv(socketFd, &byte, 1, 0), 0) << what << ": the connection stayed open";
    // The old connection is finished, so the next case needs a new client; storing it in socketFd
    // leaves TearDown one descriptor to close.
    close(socketFd);
    socketFd = connectTo(connection->Thread()->ListeningPort());
    sendText(frame(request(42, "threads")));
    EXPECT_EQ(nextMessage()["request_seq"].asInt(), 42) << "after " << what;
  }
}

TEST_F(Wire, TheListeningPortIsTheSimulatorsOwnWhileItListens)
{
  // Copied while the connection exists, because the thread can't be asked once the connection is
  // gone.
  const uint16_t port = connection->Thread()->ListeningPort();
  EXPECT_TRUE(qvhost_isOwnPort(port));
  // Ends the listening early; the reset in TearDown then finds a null pointer and does nothing.
  connection.reset();
  EXPECT_FALSE(qvhost_isOwnPort(port));
}

TEST_F(Wire, TwoFramesInOneReadAreAnsweredInOrderWithRisingSeq)
{
  // The third frame lacks a seq and names an unknown command, so one send covers the order, the
  // numbering and the refusal.
  sendText(frame(request(1, "threads")) + frame(request(2, "initialize")) + frame("{\"type\":\"request\",\"command\":\"x\"}"));
  const Json::Value first = nextMessage(), second = nextMessage(), third = nextMessage();
  EXPECT_EQ(first["request_seq"].asInt(), 1);
  EXPECT_EQ(first["seq"].asInt(), 1);
  EXPECT_EQ(second["request_seq"].asInt(), 2);
  EXPECT_EQ(second["seq"].asInt(), 2);
  // A request without seq is answered with request_seq 0.
  EXPECT_EQ(third["request_seq"].asInt(), 0);
  // The debugger numbers its own messages apart from the requests. An event sent after the
  // initialize response would have taken 3, so this also shows that none came in between.
  EXPECT_EQ(third["seq"].asInt(), 3);
  EXPECT_EQ(third["success"].asBool(), false);
  EXPECT_EQ(third["message"].asString(), "Unhandled message: x");
}

TEST_F(Wire, OneResponsesWireBytes)
{
  sendText(frame(request(5, "threads")));
  // JsonCpp keeps an object's members sorted by name, so this text doesn't depend on the order in
  // which the fields are set. A new field in the response has to be added here in its sorted
  // place.
  const std::string json =
      "{\"body\":{\"threads\":[{\"id\":0,\"name\":\"Main Thread\"}]},\"command\":\"threads\",\"message\":\"\","
      "\"request_seq\":5,\"seq\":1,\"success\":true,\"type\":\"response\"}";
  EXPECT_EQ(nextFrame(), "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json);
}

TEST_F(Wire, InitializeWithArgumentsOfTheWrongKindFails)
{
  // linesStartAt1 is given as text where a boolean belongs; one such field is enough to refuse the
  // whole request.
  sendText(frame("{\"seq\":9,\"type\":\"request\",\"command\":\"initialize\",\"arguments\":{\"linesStartAt1\":\"yes\"}}"));
  const Json::Value answer = nextMessage();
  EXPECT_FALSE(answer["success"].asBool());
  EXPECT_EQ(answer["message"].asString(), "Initialize message in unexpected format.");
  EXPECT_TRUE(answer["body"].isNull());
}

TEST_F(Wire, BreakpointRequestsWithArgumentsOfTheWrongKindFail)
{
  struct Case {
    const char* command;
    const char* arguments;
    const char* message;
  };
  // The wrong kind sits at a different depth each time: a line inside a breakpoint, the source
  // itself, a name, a condition. Each command has its own message.
  const Case cases[] = {
      {"setBreakpoints", "{\"source\":{\"path\":\"/g/main.lua\"},\"breakpoints\":[{\"line\":\"x\"}]}",
       "Breakpoints are in unexpected format."},
      {"setBreakpoints", "{\"source\":[1]}", "Breakpoints are in unexpected format."},
      {"setFunctionBreakpoints", "{\"breakpoints\":[{\"name\":[1]}]}",
       "Function breakpoints are in unexpected format."},
      {"setExceptionBreakpoints", "{\"filterOptions\":[{\"filterId\":\"uncaught\",\"condition\":{}}]}",
       "Exception breakpoints are in unexpected format."},
  };
  int seq = 20;
  for (const Case& c : cases) {
    // seq rises before use, so the cases carry 21 to 24 and each answer can be matched to its own
    // request.
    sendText(frame("{\"seq\":" + std::to_string(++seq) + ",\"type\":\"request\",\"command\":\"" + c.command +
                   "\",\"arguments\":" + c.arguments + "}"));
    const Json::Value answer = nextMessage();
    EXPECT_EQ(answer["request_seq"].asInt(), seq) << c.arguments;
    EXPECT_FALSE(answer["success"].asBool()) << c.arguments;
    EXPECT_EQ(answer["message"].asString(), c.message) << c.arguments;
  }
}

TEST_F(Wire, ASecondClientTakesOverAndTheFirstIsClosed)
{
  const int second = connectTo(connection->Thread()->ListeningPort());
  sendText(frame(request(1, "threads")), second);
  // Waiting for this answer first makes sure the second client has been taken on before the first
  // one is checked for its close.
  EXPECT_EQ(nextMessage(3000, second)["request_seq"].asInt(), 1);
  char byte;
  pollfd wait = {socketFd, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 3000), 1);
  EXPECT_EQ(recv(socketFd, &byte, 1, 0), 0);
  // TearDown only knows socketFd, so the second client is closed here.
  close(second);
}

TEST_F(Wire, AClosedClientLeavesTheListenerServing)
{
  close(socketFd);
  socketFd = connectTo(connection->Thread()->ListeningPort());
  sendText(frame(request(4, "threads")));
  EXPECT_EQ(nextMessage()["request_seq"].asInt(), 4);
}

// ---------------------------------------------------------------------------
// Framing without a socket.

TEST(Framing, ContentLengthForms)
{
  struct Case {
    const char* headers;
    int64_t length;
  };
  // -1 means a proper header block whose number is unusable, here one too large for 64 bits. A
  // tab, sign, trailing letter, unknown header or space before the colon gives kNotAHeaderBlock.
  // The Wire tests show the difference: the connection goes on after the first and is closed after
  // the second.
  const Case cases[] = {
      {"Content-Length: 12\r\n\r\n", 12},
      {"CONTENT-LENGTH:3\r\n\r\n", 3},
      {"Content-Length:   7  \r\n\r\n", 7},
      {"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\ncontent-length: 5\r\n\r\n", 5},
      {"Content-Length: 99999999999999999999\r\n\r\n", -1},
      {"Content-Length:\t3\r\n\r\n", qvdebug::kNotAHeaderBlock},
      {"Content-Length: 3x\r\n\r\n", qvdebug::kNotAHeaderBlock},
      {"Content-Length: -3\r\n\r\n", qvdebug::kNotAHeaderBlock},
      {"X: 1\r\n\r\n", qvdebug::kNotAHeaderBlock},
      {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", qvdebug::kNotAHeaderBlock},
      {"Content-Length : 3\r\n\r\n", qvdebug::kNotAHeaderBlock},
  };
  for (const Case& c : cases) EXPECT_EQ(qvdebug::ContentLengthFromHeaders(c.headers), c.length) << c.headers;
}

TEST(Framing, FindBytes)
{
  const unsigned char bytes[] = "ab\r\nx\r\n\r\nz";
  // The lone \r\n at index 2 is only half a match and must be passed over; the full one starts at
  // 5. The size is less one to leave out the literal's terminating zero.
  EXPECT_EQ(qvdebug::FindBytes(bytes, sizeof bytes - 1, "\r\n\r\n", 4), std::optional<size_t>(5));
  // The text searched for is longer than the three bytes given, so no starting place fits.
  EXPECT_EQ(qvdebug::FindBytes(bytes, 3, "\r\n\r\n", 4), std::nullopt);
  EXPECT_EQ(qvdebug::FindBytes(bytes, sizeof bytes - 1, "q", 1), std::nullopt);
}

// ---------------------------------------------------------------------------
// Record encodings.

std::string json(const Json::Value& value) { return qvdebug::WriteCompactJSON(value); }

TEST(Records, Encodings)
{
  DebugAdapterSource source;
  EXPECT_EQ(json(source.Json()), "{}");
  // Unset and zero differ: the reference is left out until it is set, and then written even as 0.
  source.sourceReference = 0;
  EXPECT_EQ(json(source.Json()), "{\"sourceReference\":0}");

  DebugAdapterStackFrame frame;
  frame.source.name = "main.lua";
  frame.source.path = "/p/main.lua";
  frame.source.presentationHint = DebugAdapterSource::kHintNormal;
  EXPECT_EQ(json(frame.Json()), "{\"column\":0,\"id\":0,\"line\":0,\"name\":\"\",\"presentationHint\":\"normal\"}");
  frame.line = 3;
  EXPECT_EQ(frame.Json()["source"]["presentationHint"].asString(), "normal");
  // The line is still 3, so now the hint alone keeps the source out.
  frame.source.presentationHint = DebugAdapterSource::kHintNone;
  EXPECT_FALSE(frame.Json().isMember("source"));
  // A hint outside the known values drops the field; no number is written in its place.
  frame.presentationHint = 7;
  EXPECT_FALSE(frame.Json().isMember("presentationHint"));

  DebugAdapterScope scope;
  scope.source = frame.source;
  scope.source.presentationHint = DebugAdapterSource::kHintNormal;
  scope.line = 0;
  EXPECT_FALSE(scope.Json().isMember("source"));
  EXPECT_EQ(scope.Json()["line"].asInt(), 0);

  DebugAdapterChecksum checksum;
  checksum.algorithm = 7;
  checksum.checksum = "ab";
  EXPECT_EQ(json(checksum.Json()), "{\"checksum\":\"ab\"}");

  DebugAdapterVariable variable("x", "1");
  // Unlike the records above, a variable writes its empty evaluateName and type, and a reference
  // of 0.
  EXPECT_EQ(json(variable.Json()), "{\"evaluateName\":\"\",\"name\":\"x\",\"presentationHint\":{\"lazy\":false},"
                                   "\"type\":\"\",\"value\":\"1\",\"variablesReference\":0}");
  variable.presentationHint.kind = 9;
  // Order is kept and unknown values are dropped: 3 becomes readOnly, 0 gives nothing and 8
  // becomes hasDataBreakpoint. Kind 9 likewise leaves no member, while visibility 5 is "final".
  variable.presentationHint.attributes = {3, 0, 8};
  variable.presentationHint.visibility = 5;
  EXPECT_EQ(json(variable.presentationHint.Json()),
            "{\"attributes\":[\"readOnly\",\"hasDataBreakpoint\"],\"lazy\":false,\"visibility\":\"final\"}");

  EvaluateResponse evaluate("3");
  EXPECT_EQ(json(evaluate.Json()), "{\"presentationHint\":{\"lazy\":false},\"result\":\"3\",\"variablesReference\":0}");
  evaluate.namedVariables = 0;
  EXPECT_EQ(evaluate.Json()["namedVariables"].asInt(), 0);

  SetVariableResponse set;
  set.value = "v";
  // Here an unset reference is left out, whereas a variable or an evaluate response writes 0.
  EXPECT_FALSE(set.Json().isMember("variablesReference"));
  set.variablesReference = 2;
  EXPECT_EQ(set.Json()["variablesReference"].asInt(), 2);
}

TEST(Records, Paths)
{
  // The folder is matched without regard to case, but the rest keeps the spelling of the path that
  // was passed in.
  EXPECT_EQ(qvdebug::RelativePathForProject("/Users/Me/Game/sub/main.lua", "/users/me/game/", ""), "sub/main.lua");
  EXPECT_EQ(qvdebug::RelativePathForProject("/Users/Me/Game/main.lua", "", ""), "");
  // The path is not under the project, so the third argument, the SDK's folder, is tried and the
  // result is relative to it.
  EXPECT_EQ(qvdebug::RelativePathForProject("/sdk/CoreLibs/a.lua", "/src/", "/sdk/"), "CoreLibs/a.lua");

  // In Lua a chunk name starting with "=" is a label and one starting with "@" is a file name. A
  // label therefore gets no path, only the hint to show it less prominently.
  const DebugAdapterSource text = qvdebug::SourceForChunkName("=stdin", "/src/", "/sdk/");
  EXPECT_EQ(text.presentationHint, DebugAdapterSource::kHintDeemphasize);
  EXPECT_TRUE(text.name.empty() && text.path.empty());
  EXPECT_EQ(qvdebug::SourceForChunkName(nullptr, "/src/", "").presentationHint, DebugAdapterSource::kHintNone);
  EXPECT_EQ(qvdebug::SourceForChunkName("@main.lua", "/src/", "").path, "/src/main.lua");
  // Without a source folder a game file gets an empty path, not a relative one that the editor
  // could not open.
  EXPECT_EQ(qvdebug::SourceForChunkName("@main.lua", "", "").path, "");
  // The CoreLibs folder is recognised in any case and leads to the SDK's folder instead of the
  // game's. With no SDK folder, as in the next check, the relative name is kept.
  EXPECT_EQ(qvdebug::SourceForChunkName("@CORELIBS/ui.lua", "/src/", "/sdk/").path, "/sdk/CORELIBS/ui.lua");
  EXPECT_EQ(qvdebug::SourceForChunkName("@corelibs/ui.lua", "/src/", "").path, "corelibs/ui.lua");
}

TEST(Arguments, ExceptionFiltersInOrderNamelessOnesSkipped)
{
  Json::Value arguments;
  std::string errors;
  std::unique_ptr<Json::CharReader>(Json::CharReaderBuilder().newCharReader())
      ->parse(R"({"filters":["uncaught","",3],"filterOptions":[{"filterId":"warnings","condition":"n > 1"},{"filterId":""},{}]})",
              nullptr, &arguments, &errors);
  const auto filters = qvdebug::ReadSetExceptionBreakpointsArguments(arguments);
  // Of six entries two remain: those from "filters" come first, then those from "filterOptions".
  // The empty names, the number 3 and the object without a filterId are skipped.
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].filter, "uncaught");
  EXPECT_EQ(filters[0].condition, "");
  EXPECT_EQ(filters[1].filter, "warnings");
  EXPECT_EQ(filters[1].condition, "n > 1");
  // No arguments at all read as nothing set.
  EXPECT_TRUE(qvdebug::ReadSetBreakpointsArguments(Json::Value()).breakpoints.empty());
  EXPECT_FALSE(qvdebug::ReadTerminateDebuggee(Json::Value()));
}

TEST(Records, CommandsCompareByNameOrShortName)
{
  // Either name is enough for a match, and case counts: "h" matches while "H" does not.
  const DebugeeCommand help("help", "h", "");
  EXPECT_TRUE(help == DebugeeCommand("other", "h", ""));
  EXPECT_TRUE(help == std::string("h"));
  EXPECT_FALSE(help == std::string("H"));
}

}  // namespace

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Keeps wxWidgets initialised until main returns, so it must be made before the tests run.
  wxInitializer toolkit;
  // Tests defined below main run as well, because each one registers itself before main starts.
  return RUN_ALL_TESTS();
}

TEST(Records, CompletionItemTypesAndPositions)
{
  CompletionItem item;
  item.label = "player";
  EXPECT_EQ(json(item.Json()), "{\"label\":\"player\"}");
  // 1 and 19 are the first and last types with a name; 0, 20 and -3 check that a value on either
  // side writes no type.
  const struct {
    int32_t type;
    const char* text;  // null: no "type"
  } types[] = {{0, nullptr}, {1, "method"}, {2, "function"}, {5, "variable"}, {9, "property"},
               {19, "customcolor"}, {20, nullptr}, {-3, nullptr}};
  for (const auto& c : types) {
    item.type = c.type;
    const Json::Value encoded = item.Json();
    if (c.text == nullptr)
      EXPECT_FALSE(encoded.isMember("type")) << c.type;
    else
      EXPECT_EQ(encoded["type"].asString(), c.text) << c.type;
  }
  item.type = 5;
  item.detail = "number";
  // A start of 0 is a real position, so once set it has to be written, as the text below expects.
  item.start = 0;
  item.selectionLength = 2;
  EXPECT_EQ(json(item.Json()),
            "{\"detail\":\"number\",\"label\":\"player\",\"selectionLength\":2,\"start\":0,\"type\":\"variable\"}");
}

TEST(Records, VariablesReferenceBits)
{
  // The low 12 bits hold the frame level, the next 4 the scope and the upper 16 a signed handle.
  // So (5 << 16) | 0x2007 is handle 5, scope 2, level 7, and 0x8000 in the upper half reads as
  // -32768.
  const struct {
    int32_t number;
    int32_t scope, level, handle;
  } cases[] = {{0x1000, 1, 0, 0},
               {0x3FFF, 3, 0xFFF, 0},
               {(5 << 16) | 0x2007, 2, 7, 5},
               {int32_t(0x80001001u), 1, 1, -32768},
               {0x4000, 4, 0, 0}};
  for (const auto& c : cases) {
    const VariablesReference decoded = VariablesReference::Decode(c.number);
    EXPECT_EQ(decoded.scopeKind, c.scope) << c.number;
    EXPECT_EQ(decoded.frameLevel, c.level) << c.number;
    EXPECT_EQ(decoded.pathHandle, c.handle) << c.number;
    // Encoding must give back the same number even for a negative handle, since the editor returns
    // the reference it was sent.
    EXPECT_EQ(decoded.Encode(), c.number);
  }
}

// The headless host (qvdebughost) holding the inspect fixture at a
// breakpoint, spoken to over the raw wire: the debugger thread reads and
// changes the Lua state while the main thread is held, which is what the
// ThreadSanitizer build of this program checks (a report makes the host
// end with a non-zero status).
class HeldGame : public Wire {
 protected:
  void SetUp() override
  {
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char folder[] = "/tmp/qvheld-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home = folder;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    child = fork();
    ASSERT_GE(child, 0);
    // The child's standard output becomes the pipe, and its home, settings and data go to the
    // temporary folder, so a run neither reads nor changes the user's own.
    if (child == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      setenv("QUORVANE_SDK_PATH", QV_BUILT_SDK_DIR, 1);
      setenv(kDebuggerPortVariable, "0", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      execl(QV_DEBUG_HOST, QV_DEBUG_HOST, QV_DEBUG_GAMES "/inspect.qvx", static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit leaves without running the test program's exit
      // handlers or flushing its copied output buffers.
      _exit(127);
    }
    // While the parent kept its own copy of the write end, it would never read end of file from a
    // host that died early.
    close(out[1]);
    hostOutput = out[0];
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t at;
    // A read can end in the middle of the number, so the loop also waits for the newline after it.
    // The space in "listening " keeps the host's "not listening" line from matching.
    while ((at = seen.find("listening ")) == std::string::npos || seen.find('\n', at) == std::string::npos) {
      pollfd wait = {hostOutput, POLLIN, 0};
      ASSERT_GT(poll(&wait, 1, 1000), -1);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << seen;
      char chunk[512];
      const ssize_t got = read(hostOutput, chunk, sizeof chunk);
      ASSERT_GT(got, 0) << seen;
      seen.append(chunk, size_t(got));
    }
    // "listening " has 10 characters, so the port starts at at + 10, and stoi stops at the
    // newline.
    socketFd = connectTo(uint16_t(std::stoi(seen.substr(at + 10))));
  }
  void TearDown() override
  {
    if (socketFd >= 0) close(socketFd);
    socketFd = -1;
    if (child > 0) {
      // The host handles SIGTERM with its normal shutdown, so the status checked below is that of
      // a complete run.
      kill(child, SIGTERM);
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Closed only after the host has ended, since its last lines written to a pipe without a
    // reader would raise SIGPIPE.
    if (hostOutput >= 0) close(hostOutput);
    std::filesystem::remove_all(home);
  }

  // Sends a request and returns its response, skipping events.
  Json::Value ask(const std::string& command, const std::string& arguments)
  {
    const int seq = nextSeq++;
    sendText(frame("{\"seq\":" + std::to_string(seq) + ",\"type\":\"request\",\"command\":\"" + command +
                   "\",\"arguments\":" + arguments + "}"));
    for (;;) {
      // A null message means ten seconds of silence or a closed connection; it is returned, and
      // the caller's checks fail on its empty fields.
      Json::Value message = nextMessage(10000);
      if (message.isNull() || (message["type"] == "response" && message["request_seq"].asInt() == seq))
        return message;
      // A stop can arrive before the response being waited for. It is counted here so that
      // waitForStop still finds it.
      if (message["type"] == "event" && message["event"] == "stopped") stops++;
    }
  }
  bool waitForStop()
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A stop already counted by ask ends the wait without reading anything. The short waits below
    // let the deadline be tested in between.
    while (stops == 0 && std::chrono::steady_clock::now() < deadline) {
      Json::Value message = nextMessage(500);
      if (message["type"] == "event" && message["event"] == "stopped") stops++;
    }
    return stops-- > 0;
  }

  std::string home;
  pid_t child = -1;
  int hostOutput = -1;
  int nextSeq = 1;
  // Stopped events received but not yet used up; ask and waitForStop both add to it, and
  // waitForStop takes one off.
  int stops = 0;
};

TEST_F(HeldGame, TheDebuggerThreadReadsAndChangesTheHeldState)
{
  const std::string main = std::string(QV_DEBUG_SOURCES) + "/inspect/main.lua";
  ask("initialize", "{\"adapterID\":\"quorvane\"}");
  // Sent without ask, so nobody waits for its response here. Its seq of 900 is far from those that
  // ask counts up from 1, so a later ask skips that response whenever it comes.
  sendText(frame("{\"seq\":900,\"type\":\"request\",\"command\":\"launch\",\"arguments\":{\"gamePath\":\"" QV_DEBUG_GAMES
                 "/inspect.qvx\",\"sourcePath\":\"" QV_DEBUG_SOURCES "/inspect/\"}}"));
  // The breakpoint is set before configurationDone, which tells the debugger that the editor has
  // finished setting up.
  ask("setBreakpoints", "{\"source\":{\"path\":\"" + main + "\"},\"breakpoints\":[{\"line\":28}]}");
  ask("configurationDone", "{}");
  ASSERT_TRUE(waitForStop());
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(ask("stackTrace", "{\"threadId\":0}")["body"]["stackFrames"][0]["line"].asInt(), 28);
    // 4096 is 0x1000: scope 1, frame level 0 and no path handle, by the bits checked in
    // VariablesReferenceBits.
    const Json::Value locals = ask("variables", "{\"variablesReference\":4096}")["body"]["variables"];
    EXPECT_EQ(locals[0]["name"].asString(), "enemies");
    EXPECT_EQ(ask("evaluate", "{\"expression\":\"eval x = " + std::to_string(round) +
                                  "\",\"context\":\"repl\",\"frameId\":0}")["body"]["result"].asString(),
              "Eval complete.");
    EXPECT_EQ(ask("setVariable", "{\"variablesReference\":4096,\"name\":\"big\",\"value\":\"4\"}")["body"]["value"]
                  .asString(),
              "4");
    EXPECT_EQ(ask("completions", "{\"text\":\"p pl\",\"column\":4,\"frameId\":0}")["body"]["targets"].size(), 2u);
    // Released and held again: the main thread runs frames in between.
    ask("continue", "{\"threadId\":0}");
    // The last round ends with the game held again, so TearDown also shows that a held host can be
    // terminated cleanly.
    ASSERT_TRUE(waitForStop());
  }
}

// A conditional breakpoint runs its condition from the hook, and a watch that
// warns reaches the debugger's warning function while the evaluating thread
// holds the Lua lock. Both locks (the stores' mutex and the Lua lock) must be
// taken in one order on every path: the ThreadSanitizer build of the host
// reports a lock-order inversion otherwise, and the host then ends with a
// non-zero status.
TEST_F(HeldGame, ConditionsAndWarningWatchesTakeTheLocksInOneOrder)
{
  const std::string main = std::string(QV_DEBUG_SOURCES) + "/inspect/main.lua";
  ask("initialize", "{\"adapterID\":\"quorvane\"}");
  sendText(frame("{\"seq\":900,\"type\":\"request\",\"command\":\"launch\",\"arguments\":{\"gamePath\":\"" QV_DEBUG_GAMES
                 "/inspect.qvx\",\"sourcePath\":\"" QV_DEBUG_SOURCES "/inspect/\"}}"));
  ask("setBreakpoints",
      "{\"source\":{\"path\":\"" + main + "\"},\"breakpoints\":[{\"line\":28,\"condition\":\"counter % 3 == 0\"}]}");
  ask("configurationDone", "{}");
  for (int round = 0; round < 3; round++) {
    ASSERT_TRUE(waitForStop()) << round;
    // Only frames whose counter is a multiple of 3 stop.
    EXPECT_EQ(ask("evaluate", "{\"expression\":\"counter % 3\",\"context\":\"watch\",\"frameId\":0}")["body"]["result"]
                  .asString(),
              "0");
    EXPECT_TRUE(ask("evaluate", "{\"expression\":\"warn('probe')\",\"context\":\"watch\",\"frameId\":0}")["success"]
                    .asBool());
    // Lets the game run on to the next frame that meets the condition; its stop may be counted
    // already while this response is awaited.
    ask("continue", "{\"threadId\":0}");
  }
}
