// Screenshots and screen recordings of the main window: the saved PNG and
// the clipboard copy of the 1x screen in every rotation, the save dialogs
// (answered by the test's dialog hook), the recorder fed by the frame loop
// with its delay rule, its merging of unchanged frames and its limits, and
// every GIF read back by giflib.
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/fileconf.h>
#include <wx/stdpaths.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../gifencoder/gif_decode.h"
#include "../support/temp_dir.h"
#include "QVGifEncoder.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "mainwindow_fixture.h"
#include "sdk_config.h"
#include "system_bell.h"

namespace {

std::vector<std::string>& hostLines() {
  static std::vector<std::string> lines;
  return lines;
}
std::vector<std::pair<int, std::string>>& consoleLines() {
  static std::vector<std::pair<int, std::string>> lines;
  return lines;
}
int& bellRings() {
  static int rings = 0;
  return rings;
}
int64_t& fakeNow() {
  static int64_t now = 0;
  return now;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Draws one of two asymmetric patterns into the runtime's frame buffer.
void DrawPattern(int which) {
  LCDFrameBuffer* fb = LCD_currentFrameBuffer();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 400; ++x) {
      const bool on = which == 0 ? (x < 9 || (x * 5 + y * 3) % 7 == 0) : (y < 4 || (x + 2 * y) % 11 == 0);
      LCD_setPixel(fb, x, y, on ? kColorWhite : kColorBlack);
    }
}

// The GIF index the recorder gives a colour.
int IndexOf(const wxImage& image, int x, int y) {
  const double l = 0.2126 * image.GetRed(x, y) + 0.7152 * image.GetGreen(x, y) + 0.0722 * image.GetBlue(x, y);
  return l > 128 ? 1 : 0;
}

std::vector<uint8_t> IndexesOf(const wxImage& image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) out.push_back(uint8_t(IndexOf(image, x, y)));
  return out;
}

bool SamePixels(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3) == 0;
}

class CaptureTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    hostLines().clear();
    consoleLines().clear();
    bellRings() = 0;
    qvhost::setHostLogSink([](const std::string& line) { hostLines().push_back(line); });
    qvhost::setBellHook([] { ++bellRings(); });
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    qvhost::setBellHook(nullptr);
    tx_setLogCallback(nullptr);
    qvhost::setHostLogSink(nullptr);
  }

  // Opens the window on the input game with the recorder on a clock the
  // test moves, without the debug overlays.
  void OpenForCapture() {
    // The folders the save dialogs remember start at their defaults.
    if (wxConfigBase* config = wxConfigBase::Get()) {
      config->DeleteEntry("/LastUsed/ScreenshotDirectory");
      config->DeleteEntry("/LastUsed/CaptureDirectory");
    }
    Open(InputGame());
    sim_setEnableDebugOverlay(0);
    frame->gifEncoder.clock = [] { return fakeNow(); };
    Frame();  // the game's main chunk
    // The console's lines, after the set-up installed its own entry.
    tx_setLogCallback([](QVLogLevel level, const std::wstring& text) {
      consoleLines().emplace_back(int(level), qvhost::utf8FromWide(text));
    });
    recordedDialogs().clear();  // the log box of the game's loading
    hostLines().clear();
  }

  // The side panel's record and screenshot buttons' commands.
  void Record() {
    wxCommandEvent event(wxEVT_BUTTON);
    frame->OnRecord(event);
  }
  void Screenshot() {
    wxCommandEvent event(wxEVT_BUTTON);
    frame->OnScreenshot(event);
  }

  const RecordedDialog* LastDialog(const std::string& caption) {
    for (auto it = recordedDialogs().rbegin(); it != recordedDialogs().rend(); ++it)
      if (it->caption == caption) return &*it;
    return nullptr;
  }

  qvtest::TempDir dir;
};

// ---------------------------------------------------------------------------
// The recorder.

TEST(RecordingDelay, FollowsTheRefreshRateOrTheRowsRedrawn) {
  struct Case {
    float rate;
    int rows;
    unsigned short delay;
  } cases[] = {
      {30, 0, 4},   {30, 240, 4},  // 100 / 30 rounded up
      {60, 0, 2},   {50, 0, 2},    // rates above 50 count as 50
      {25, 0, 4},   {20, 0, 5},    // whole quotients stay as they are
      {0, 240, 2},  {0, 120, 1},   // 20 ms for a full redraw
      {0, 1, 1},    {0, 0, 0},     // nothing redrawn: no delay yet
  };
  for (const Case& c : cases)
    EXPECT_EQ(MainFrame::RecordingDelay(c.rate, c.rows), c.delay) << "rate " << c.rate << " rows " << c.rows;
}

// The index rule on every grey level, the colours the display uses and a
// spread of others, in runs of eight and alone.
TEST(RecorderIndexes, LuminanceAbove128IsLight) {
  std::vector<wxColour> colours = {{50, 47, 41}, {215, 212, 204}, {0, 0, 0}, {255, 255, 255}, {0, 179, 0},
                                   {0, 178, 0},  {255, 0, 0},     {128, 128, 128}, {129, 128, 128}};
  for (int g = 0; g < 256; ++g) colours.emplace_back(g, g, g);
  for (int i = 0; i < 300; ++i) colours.emplace_back((i * 37) & 255, (i * 91) & 255, (i * 53) & 255);
  const int n = int(colours.size());
  // Row 0: each colour once; rows 1-2: each colour eight times running.
  wxImage image(n * 8 + 3, 3);
  for (int x = 0; x < image.GetWidth(); ++x) {
    const wxColour& once = colours[size_t(x % n)];
    image.SetRGB(x, 0, once.Red(), once.Green(), once.Blue());
    const wxColour& run = colours[size_t((x / 8) % n)];
    image.SetRGB(x, 1, run.Red(), run.Green(), run.Blue());
    image.SetRGB(x, 2, run.Red(), run.Green(), run.Blue());
  }
  QVGifFrame frame;
  QVGifEncoder::MakeIndexMap(image, frame);
  const size_t rowBytes = (size_t(image.GetWidth()) + 7) / 8;
  ASSERT_EQ(frame.bits.size(), rowBytes * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      const int bit = (frame.bits[y * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
      ASSERT_EQ(bit, IndexOf(image, x, y)) << "pixel " << x << "," << y;
    }
}

TEST(RecorderPalette, EmulatedOrPlainColours) {
  struct Case {
    bool emulate;
    std::array<uint8_t, 3> dark, light;
  } cases[] = {{true, {50, 47, 41}, {215, 212, 204}}, {false, {0, 0, 0}, {255, 255, 255}}};
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emulate);
    wxImage image(16, 4);
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 4; ++y) {
        const auto& colour = (x + y) % 3 == 0 ? c.light : c.dark;
        image.SetRGB(x, y, colour[0], colour[1], colour[2]);
      }
    QVGifEncoder recorder;
    recorder.RecordFrame(image, 3);
    const std::string path = dir / "p.gif";
    ASSERT_TRUE(recorder.Encode(wxString::FromUTF8(path), c.emulate));
    const giftest::Gif gif = giftest::Decode(path);
    ASSERT_EQ(gif.error, "");
    ASSERT_EQ(gif.palette.size(), 2u);
    EXPECT_EQ(gif.palette[0], c.dark);
    EXPECT_EQ(gif.palette[1], c.light);
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].pixels, IndexesOf(image));
  }
}

// Identical frames become one image with their summed delay; a sum past 16
// bits is split so that no time is lost.
TEST(RecorderMerging, RunsOfOnePictureAndLongSums) {
  wxImage a(8, 8), b(8, 8);
  b.SetRGB(3, 3, 255, 255, 255);
  struct Case {
    const char* name;
    std::vector<std::pair<const wxImage*, int>> frames;
    std::vector<int> delays;  // of the images written
  } cases[] = {
      {"five the same", {{&a, 4}, {&a, 4}, {&a, 4}, {&a, 4}, {&a, 4}}, {20}},
      {"a change between", {{&a, 4}, {&a, 4}, {&b, 4}, {&a, 4}}, {8, 4, 4}},
      {"past 16 bits", {{&a, 30000}, {&a, 30000}, {&a, 30000}}, {60000, 30000}},
  };
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVGifEncoder recorder;
    for (auto [image, delay] : c.frames) recorder.RecordFrame(*image, uint16_t(delay));
    const std::string path = dir / "m.gif";
    ASSERT_TRUE(recorder.Encode(wxString::FromUTF8(path), false));
    const giftest::Gif gif = giftest::Decode(path);
    ASSERT_EQ(gif.error, "");
    std::vector<int> delays;
    for (const auto& f : gif.frames) delays.push_back(f.delay);
    EXPECT_EQ(delays, c.delays);
  }
}

TEST(RecorderFailures, NothingHeldOrAFileThatCannotBeWritten) {
  QVGifEncoder recorder;
  EXPECT_FALSE(recorder.Encode("/tmp/never-written.gif", false)) << "no frames";
  wxImage image(8, 8);
  recorder.RecordFrame(image, 2);
  EXPECT_FALSE(recorder.Encode("/dev/full", false));
  EXPECT_FALSE(recorder.Encode("/no/such/folder/x.gif", false));
}

// ---------------------------------------------------------------------------
// Recording through the frame loop.

// At rate 30 each frame is 4 hundredths; a recording of one unchanged
// screen is one image with the sum.
TEST_F(CaptureTest, FramesAtRate30AreFourHundredthsAndMergeWhenUnchanged) {
  OpenForCapture();
  setRefreshRate(30);
  DrawPattern(0);
  Frame();
  Record();
  EXPECT_TRUE(frame->recording);
  for (int i = 0; i < 6; ++i) Frame();
  ASSERT_EQ(frame->gifEncoder.FrameCount(), 6u);
  for (const QVGifFrame& f : frame->gifEncoder.Frames()) EXPECT_EQ(f.delay, 4);

  nextFileDialog().path = dir / "rate30.gif";
  Record();
  EXPECT_FALSE(frame->recording);
  EXPECT_EQ(frame->gifEncoder.FrameCount(), 0u) << "the recorder is emptied after the dialog";

  const giftest::Gif gif = giftest::Decode(dir / "rate30.gif");
  ASSERT_EQ(gif.error, "");
  ASSERT_EQ(gif.frames.size(), 1u);
  EXPECT_EQ(gif.frames[0].delay, 24);
  EXPECT_EQ(gif.loop, 0);
  EXPECT_EQ(gif.frames[0].pixels, IndexesOf(frame->lcdImage));
}

// At rate 0 the delay follows the rows redrawn; frames that redraw nothing
// are held as one frame whose delay is the time until the next change.
TEST_F(CaptureTest, AtRate0UnchangedFramesTakeTheTimeUntilTheNextChange) {
  OpenForCapture();
  setRefreshRate(0);
  Record();
  fakeNow() = 1000;
  DrawPattern(0);
  Frame();  // 240 rows: 2
  const wxImage first = frame->lcdImage.Copy();
  Frame();  // nothing redrawn: the run opens, delay 0
  fakeNow() += 100;
  Frame();
  fakeNow() += 137;
  Frame();
  ASSERT_EQ(frame->gifEncoder.FrameCount(), 2u) << "one frame holds the unchanged run";
  DrawPattern(1);
  Frame();  // the change closes the run: 237 ms is 24 hundredths
  ASSERT_EQ(frame->gifEncoder.FrameCount(), 3u);
  EXPECT_EQ(frame->gifEncoder.Frames()[1].delay, 24);

  nextFileDialog().path = dir / "rate0.gif";
  Record();
  const giftest::Gif gif = giftest::Decode(dir / "rate0.gif");
  ASSERT_EQ(gif.error, "");
  ASSERT_EQ(gif.frames.size(), 2u);
  EXPECT_EQ(gif.frames[0].delay, 2 + 24);
  EXPECT_EQ(gif.frames[1].delay, 2);
  EXPECT_EQ(giftest::Canvas(gif, 0), IndexesOf(first));
  EXPECT_EQ(giftest::Canvas(gif, 1), IndexesOf(frame->lcdImage));
  setRefreshRate(30);
}

TEST_F(CaptureTest, SavingARecordingProposesANameAndStoresTheFolder) {
  OpenForCapture();
  Record();
  Frame();
  const std::string folder = dir / "captures";
  std::filesystem::create_directories(folder);
  nextFileDialog().path = folder + "/mine.gif";
  Record();

  const RecordedDialog* d = LastDialog("Save Screen Recording");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(std::regex_match(d->filename, std::regex("quorvane-[0-9]{8}-[0-9]{6}\\.gif"))) << d->filename;
  EXPECT_EQ(d->directory, wxStandardPaths::Get().GetAppDocumentsDir().utf8_string());
  EXPECT_EQ(d->wildcard, "GIF Image (*.gif)|*.gif|All Files (*.*)|*.*");
  EXPECT_TRUE(d->style & wxFD_OVERWRITE_PROMPT);
  EXPECT_TRUE(d->modalPause) << "the simulation waits while the dialog is up";
  EXPECT_FALSE(HasPause(kPauseModal)) << "and runs again after it";
  EXPECT_TRUE(HasLine(hostLines(), "Capture: " + folder + "/mine.gif"));
  EXPECT_EQ(qvhost::settings::CaptureDirectory().utf8_string(), folder);
  EXPECT_EQ(giftest::Decode(folder + "/mine.gif").error, "");
}

TEST_F(CaptureTest, CancellingTheSaveDropsTheRecording) {
  OpenForCapture();
  Record();
  Frame();
  Frame();
  nextFileDialog().path = dir / "cancelled.gif";
  nextFileDialog().answer = wxID_CANCEL;
  Record();
  EXPECT_NE(LastDialog("Save Screen Recording"), nullptr);
  EXPECT_EQ(frame->gifEncoder.FrameCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "cancelled.gif"));
  EXPECT_FALSE(HasPause(kPauseModal));
}

TEST_F(CaptureTest, ARecordingThatCannotBeWrittenIsReported) {
  OpenForCapture();
  Record();
  Frame();
  nextFileDialog().path = "/dev/full";
  Record();
  EXPECT_TRUE(HasLine(hostLines(), "Error saving file: /dev/full"));
  EXPECT_EQ(frame->gifEncoder.FrameCount(), 0u);
  EXPECT_FALSE(frame->recording);
}

TEST_F(CaptureTest, StoppingWithNoFramesRingsTheBellAndOpensNoDialog) {
  OpenForCapture();
  Record();
  Record();
  EXPECT_EQ(bellRings(), 1);
  EXPECT_TRUE(recordedDialogs().empty());
  EXPECT_FALSE(frame->recording);
}

// The frame that arrives while 9,000 are held is not recorded: the
// recording ends and its save dialog opens by itself.
TEST_F(CaptureTest, TheFrameAfter9000OpensTheSaveDialogByItself) {
  OpenForCapture();
  const wxImage small(4, 4);
  // The recorder's own entry fills it quickly with small identical frames.
  Record();
  for (int i = 0; i < 8999; ++i) frame->gifEncoder.RecordFrame(small, 1);
  Frame();  // the 9,000th is still recorded
  EXPECT_TRUE(recordedDialogs().empty());
  EXPECT_EQ(frame->gifEncoder.FrameCount(), 9000u);
  EXPECT_TRUE(frame->recording);
  frame->CancelRecording();

  Record();
  for (int i = 0; i < 9000; ++i) frame->gifEncoder.RecordFrame(small, 1);
  nextFileDialog().path = dir / "full.gif";
  Frame();  // the 9,001st
  EXPECT_NE(LastDialog("Save Screen Recording"), nullptr);
  EXPECT_FALSE(frame->recording);
  EXPECT_EQ(frame->gifEncoder.FrameCount(), 0u);
  const giftest::Gif gif = giftest::Decode(dir / "full.gif");
  ASSERT_EQ(gif.error, "");
  ASSERT_EQ(gif.frames.size(), 1u);
  EXPECT_EQ(gif.frames[0].delay, 9000) << "the held frames, merged; the last one is not recorded";
  EXPECT_EQ(gif.width, 4);
}

TEST_F(CaptureTest, RotatingDropsTheRecording) {
  OpenForCapture();
  Record();
  Frame();
  Frame();
  frame->Rotate(true);
  EXPECT_FALSE(frame->recording);
  EXPECT_EQ(frame->gifEncoder.FrameCount(), 0u);
  EXPECT_TRUE(HasLine(hostLines(), "Recording cancelled."));
  Frame();
  EXPECT_EQ(frame->gifEncoder.FrameCount(), 0u);
  EXPECT_TRUE(recordedDialogs().empty());
  frame->Rotate(false);
}

// ---------------------------------------------------------------------------
// The strip's Screenshot and Record buttons, clicked with the mouse: the
// click's event reaches the handlers, whose save dialogs the hook answers.

TEST_F(CaptureTest, ClickingScreenshotSavesWhatTheScreenShows) {
  OpenForCapture();
  DrawPattern(0);
  Frame();
  const std::string path = dir / "clicked.png";
  nextFileDialog().path = path;
  Click(frame->screenshotButton);
  ASSERT_NE(LastDialog("Save Screenshot"), nullptr) << "the click reached the handler";
  EXPECT_FALSE(HasPause(kPauseModal));
  wxImage saved;
  ASSERT_TRUE(saved.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
  EXPECT_TRUE(SamePixels(saved, ::Screenshot(frame))) << "the picture in the screen box";
}

TEST_F(CaptureTest, ClickingRecordTwiceSavesTheFramesBetween) {
  OpenForCapture();
  setRefreshRate(30);
  Click(frame->recordButton);
  ASSERT_TRUE(frame->recording) << "the click reached the handler";
  EXPECT_EQ(frame->recordButton->_iconIndex, 1) << "the red record icon";
  DrawPattern(0);
  Frame();
  const wxImage first = frame->lcdImage.Copy();
  Frame();
  DrawPattern(1);
  Frame();
  Frame();
  Frame();
  nextFileDialog().path = dir / "clicked.gif";
  Click(frame->recordButton);
  EXPECT_FALSE(frame->recording);
  EXPECT_EQ(frame->recordButton->_iconIndex, 0);
  ASSERT_NE(LastDialog("Save Screen Recording"), nullptr);

  const giftest::Gif gif = giftest::Decode(dir / "clicked.gif");
  ASSERT_EQ(gif.error, "");
  ASSERT_EQ(gif.frames.size(), 2u) << "two pictures, each held over its unchanged frames";
  EXPECT_EQ(gif.frames[0].delay, 8);
  EXPECT_EQ(gif.frames[1].delay, 12);
  EXPECT_EQ(giftest::Canvas(gif, 0), IndexesOf(first));
  EXPECT_EQ(giftest::Canvas(gif, 1), IndexesOf(frame->lcdImage));
}

// ---------------------------------------------------------------------------
// Screenshots.

// The saved picture is the 1x screen in its rotation and display colours.
TEST_F(CaptureTest, TheSavedPNGIsTheScreenInEveryRotation) {
  OpenForCapture();
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    DrawPattern(0);
    Frame();
    const wxSize want = turn % 2 == 0 ? wxSize(400, 240) : wxSize(240, 400);
    ASSERT_EQ(frame->lcdImage.GetSize(), want);
    const std::string path = dir / ("shot" + std::to_string(turn) + ".png");
    nextFileDialog().path = path;
    Screenshot();
    wxImage saved;
    ASSERT_TRUE(saved.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(SamePixels(saved, frame->lcdImage));
    frame->Rotate(true);
  }
  EXPECT_EQ(sim_getRotation(), 0);
}

TEST_F(CaptureTest, AScreenshotProposesANameAndStoresAndFlushesTheFolder) {
  OpenForCapture();
  const std::string folder = dir / "shots";
  std::filesystem::create_directories(folder);
  nextFileDialog().path = folder + "/a.png";
  Screenshot();

  const RecordedDialog* d = LastDialog("Save Screenshot");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(std::regex_match(d->filename, std::regex("quorvane-[0-9]{8}-[0-9]{6}\\.png"))) << d->filename;
  EXPECT_EQ(d->directory, wxStandardPaths::Get().GetAppDocumentsDir().utf8_string());
  EXPECT_EQ(d->wildcard, "PNG Image (*.png)|*.png|All Files (*.*)|*.*");
  EXPECT_TRUE(d->style & wxFD_OVERWRITE_PROMPT);
  EXPECT_TRUE(d->modalPause);
  EXPECT_FALSE(HasPause(kPauseModal));
  EXPECT_TRUE(HasLine(hostLines(), "Screenshot: " + folder + "/a.png"));

  // On disk, as a fresh read of the settings file sees it.
  wxFileConfig onDisk(wxEmptyString, wxEmptyString, qvhost::SettingsFilePath(), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
  EXPECT_EQ(onDisk.Read("/LastUsed/ScreenshotDirectory", "").utf8_string(), folder);

  nextFileDialog().answer = wxID_CANCEL;
  Screenshot();
  EXPECT_EQ(recordedDialogs().back().directory, folder) << "the next dialog opens there";
}

TEST_F(CaptureTest, AScreenshotThatCannotBeSavedIsAConsoleError) {
  OpenForCapture();
  // A folder where the file should be: it cannot be written.
  std::filesystem::create_directories(dir / "taken.png");
  nextFileDialog().path = dir / "taken.png";
  Screenshot();
  const std::pair<int, std::string> want{int(kQVLogError), "Error saving file: " + dir / "taken.png"};
  EXPECT_NE(std::find(consoleLines().begin(), consoleLines().end(), want), consoleLines().end());
}

// With Alt held the button copies: the clipboard gets the screen as a
// bitmap, and no dialog opens.
TEST_F(CaptureTest, TheCopyFormPutsTheScreenOnTheClipboard) {
  OpenForCapture();
  DrawPattern(1);
  Frame();
  frame->heldModifiers = [] { return int(wxMOD_ALT); };
  Screenshot();
  frame->heldModifiers = [] { return 0; };
  EXPECT_TRUE(recordedDialogs().empty());

  ASSERT_TRUE(wxTheClipboard->Open());
  wxBitmapDataObject data;
  const bool got = wxTheClipboard->IsSupported(wxDF_BITMAP) && wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  ASSERT_TRUE(got);
  EXPECT_TRUE(SamePixels(data.GetBitmap().ConvertToImage(), frame->lcdImage));
}

}  // namespace
