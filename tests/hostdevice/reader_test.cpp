// The reader thread on a pseudo-terminal: lines as the device sends them,
// one event per request, the queue's cap, raw bytes.
#include "../support/fake_device.h"
#include "QuorvaneSerial.h"
#include "SerialReadThread.h"
#include "device_fixture.h"

namespace {

using qvtest::FakeDevice;
using qvtest::LogCapture;
using qvtest::PumpFor;
using qvtest::PumpUntil;

// Counts the thread events it receives and keeps the last id. The handler runs as the test pumps
// events, so a test sees a new count only after PumpUntil or PumpFor.
class Events : public wxEvtHandler {
 public:
  Events()
  {
    Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
      ++count;
      lastId = e.GetId();
    });
  }
  int count = 0;
  int lastId = -1;
};

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(QuorvaneSerialOpen(device.PortPath()));
    reader = new SerialReadThread(&events, 2);
    ASSERT_EQ(reader->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(reader->Run(), wxTHREAD_NO_ERROR);
  }
  // Joins the thread before deleting its object and closing the port. Events still pending are
  // then delivered while the handler they are addressed to exists.
  void TearDown() override
  {
    reader->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
    delete reader;
    QuorvaneSerialClose();
    wxTheApp->ProcessPendingEvents();
  }
  std::vector<std::string> TakeLines()
  {
    std::vector<std::string> lines;
    wxString line;
    while (reader->ReadLine(line)) lines.push_back(line.utf8_string());
    return lines;
  }

  FakeDevice device;
  LogCapture log;
  Events events;
  SerialReadThread* reader = nullptr;
};

// Carriage returns before the line feed are dropped, even two of them, and an empty line is kept.
// A line that is not valid UTF-8 is marked in front and its bad byte becomes a dot.
TEST_F(ReaderTest, LinesAreCutAtLineFeedsAsTheDeviceSendsThem)
{
  const struct {
    const char* sent;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc\r\n", {"abc"}},
      {"f\xff" "g\n", {"<UTF8ERR>f.g"}},
      {"\xe2\x9c\x93 ok\n", {"\xe2\x9c\x93 ok"}},
      {"one\n\ntwo\n", {"one", "", "two"}},
      {"\r\r\n", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const int before = events.count;
    device.Send(c.sent);
    ASSERT_TRUE(PumpUntil([&] { return events.count > before; }));
    EXPECT_EQ(events.lastId, 2);
    EXPECT_EQ(TakeLines(), c.lines);
    // Each event has to be asked for again; without this the next case would wait for an event
    // that is not posted.
    reader->RequestEvent();
  }
}

TEST_F(ReaderTest, TwoLinesInOneBurstMakeOneEventAndEventsWaitForTheRequest)
{
  device.Send("first\nsecond\n");
  ASSERT_TRUE(PumpUntil([&] { return events.count == 1; }));
  // The event may come once the first line is in, so the test waits for all 13 bytes, 6 for
  // "first" and 7 for "second", before it reads.
  ASSERT_TRUE(PumpUntil([&] { return reader->QueuedBytes() == 13; }));
  wxString line;
  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "first");
  EXPECT_TRUE(reader->LineReady());
  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "second");
  EXPECT_FALSE(reader->LineReady());
  EXPECT_FALSE(reader->ReadLine(line));

  // Not asked for: further lines post nothing.
  device.Send("third\n");
  ASSERT_TRUE(PumpUntil([&] { return reader->LineReady(); }));
  PumpFor(50);
  EXPECT_EQ(events.count, 1);
  // The third line is already queued, so the request alone brings the event, with nothing more
  // sent.
  reader->RequestEvent();
  ASSERT_TRUE(PumpUntil([&] { return events.count == 2; }));
  PumpFor(50);
  EXPECT_EQ(events.count, 2);
}

TEST_F(ReaderTest, AFullQueueIsEmptiedAndTheNextByteDropped)
{
  // A queue filled exactly to the cap is still accepted. One more byte empties it and is itself
  // dropped, so the count is 0 and not 1, and the next line arrives without any leftover in front.
  device.Send(std::string(SerialReadThread::kQueueCap, 'a'));
  ASSERT_TRUE(PumpUntil([&] { return reader->QueuedBytes() == SerialReadThread::kQueueCap; }, 20000));
  EXPECT_FALSE(log.HasPrefix("Serial buffer full"));
  device.Send("b");
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Serial buffer full (1048576 bytes)"); }));
  EXPECT_EQ(reader->QueuedBytes(), 0u);
  device.Send("ok\n");
  ASSERT_TRUE(PumpUntil([&] { return reader->LineReady(); }));
  EXPECT_EQ(TakeLines(), std::vector<std::string>{"ok"});
}

TEST_F(ReaderTest, RawBytesComeOutAsSentAndALineWithoutItsLineFeedTakesTheRest)
{
  device.Send(std::string("\x00\x01\n\xff", 4));
  ASSERT_TRUE(PumpUntil([&] { return reader->QueuedBytes() == 4; }));
  std::vector<unsigned char> bytes;
  EXPECT_EQ(reader->ReadBytes(bytes, 2), 2);
  // Asks for more than is queued and gets the 2 bytes left; they are appended to the first 2.
  EXPECT_EQ(reader->ReadBytes(bytes, 100), 2);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0, 1, '\n', 0xff}));
  // The line feed that set the flag went out as a raw byte.
  device.Send("tail");
  ASSERT_TRUE(PumpUntil([&] { return reader->QueuedBytes() == 4; }));
  wxString line;
  // The flag still says a line is ready although no line feed is queued, so ReadLine hands out all
  // 4 bytes and clears the flag.
  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "tail");
  EXPECT_FALSE(reader->LineReady());
}

// The thread outlives the closed port and goes on reading once it is open again, without being
// restarted.
TEST_F(ReaderTest, AClosedPortPausesReadingWithoutEvents)
{
  QuorvaneSerialClose();
  PumpFor(100);
  EXPECT_EQ(events.count, 0);
  ASSERT_TRUE(QuorvaneSerialOpen(device.PortPath()));
  device.Send("back\n");
  ASSERT_TRUE(PumpUntil([&] { return events.count == 1; }, 5000));
  EXPECT_EQ(TakeLines(), std::vector<std::string>{"back"});
}

}  // namespace
