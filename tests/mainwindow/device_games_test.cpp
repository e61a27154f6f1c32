// The main window's operations on a real device (the fake device on the
// serial link, its temp folder as the data disk): pictures sent to the
// device's screen and read back from the bytes the device received,
// screenshots saved as PNG, games run by their device path, and bundles
// installed through the data disk. The commands go to the window as menu
// events; dialogs are answered by the dialog hooks.
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <utime.h>

#include "../hostdevice/device_fixture.h"
#include "../support/fake_device.h"
#include "../support/temp_dir.h"
#include "QuorvaneSerial.h"
#include "mainwindow_fixture.h"
#include "sdk_config.h"
#include "system_bell.h"

namespace {

namespace fs = std::filesystem;

// The Device menu's ids of the three commands.
constexpr int kRunGameId = 6019;
constexpr int kUploadGameId = 6020;
constexpr int kSendBitmapId = 6026;

// The bell hook set in SetUp captures nothing, so its count lives in a static that the lambda can
// reach; SetUp puts it back to zero for each test.
int& bellRings()
{
  static int rings = 0;
  return rings;
}

// The test's clock in milliseconds: the window reads it through deviceWaitClock and moves it on
// through deviceWaitPause. OpenWithDevice starts it at zero, so after an install it holds the sum
// of the pauses waited.
int64_t& fakeNow()
{
  static int64_t now = 0;
  return now;
}

// Answers the text-entry dialog (before the window tests' own hook, which
// answers every other dialog) and records what it showed.
class TextEntryAnswer : public wxModalDialogHook {
 public:
  std::optional<wxString> value;  // typed into the field (none: left as shown)
  int answer = wxID_OK;
  std::vector<std::string> shownValues;
  std::vector<std::string> captions;
  // Written only when a text dialog comes up, so a test that runs the command several times clears
  // it before each.
  bool pausedWhileShown = false;

 protected:
  // Any result but wxID_NONE makes ShowModal return that id without showing the dialog, so no test
  // waits for a user. wxID_NONE passes the other dialogs on to the next hook.
  int Enter(wxDialog* dialog) override
  {
    auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
    if (entry == nullptr) return wxID_NONE;
    captions.push_back(entry->GetTitle().utf8_string());
    shownValues.push_back(entry->GetValue().utf8_string());
    pausedWhileShown = HasPause(kPauseModal) != 0;
    // The text is set even when the answer is Cancel, which lets a test check that a cancelled
    // entry is neither sent nor stored.
    if (value) entry->SetValue(*value);
    return answer;
  }
  void Exit(wxDialog*) override {}
};

// Creates the missing parent folders and replaces an existing file. The temporary stream closes at
// the end of the statement, so a SetTime that follows isn't undone by a late write.
void WriteFile(const std::string& path, const std::string& text)
{
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing or can't be opened reads as an empty string, so compare with the expected
// text rather than check for failure.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets access and modification time alike, in whole seconds. The assertion leaves only this
// helper: a caller goes on after a failure, though the test is marked as failed.
void SetTime(const std::string& path, time_t when)
{
  utimbuf t{when, when};
  ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

// Every path under the folder, relative to it (links listed, not followed).
std::set<std::string> Tree(const std::string& folder)
{
  std::set<std::string> out;
  std::error_code ec;
  // With the error code a missing folder gives the end iterator at once, and so an empty set
  // instead of an exception.
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), folder).string());
  return out;
}

// Joins the window to the fake device. SetUp installs the device before a window exists, so that
// the window's start-up poll finds it; a test then calls OpenWithDevice, or unplugs the device and
// calls OpenBound. Commands go in through Command, and results are read from the device's received
// lines, the recorded dialogs, the bell count and the logs.
class DeviceGamesTest : public MainWindowTest {
 protected:
  void SetUp() override
  {
    MainWindowTest::SetUp();
    // The tests both write and read PNG files. Handlers belong to the whole process and wxImage
    // owns them once added, so one is added only when none is there yet.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    device.Install();
    // The pause around an eject is process-wide; one millisecond keeps the installs short, and
    // TearDown sets 1000 again.
    qvdevice::SetEjectPauseMs(1);
    bellRings() = 0;
    previousBell = qvhost::setBellHook([] { ++bellRings(); });
    // wxWidgets asks the hook registered last first, so this must follow the base SetUp for text
    // dialogs to be answered here.
    textEntry.Register();
    // An empty setting keeps a bundle loaded by an earlier test from being taken as the one to
    // upload.
    qvhost::settings::LastQVXDirectory.Write("");
  }

  // The console capture and the text hook go before the base class closes the window. The bell
  // hook is put back after that, so a bell rung while closing still goes to the counter.
  void TearDown() override
  {
    console.reset();
    textEntry.Unregister();
    MainWindowTest::TearDown();
    qvhost::setBellHook(previousBell);
    qvdevice::SetEjectPauseMs(1000);
  }

  // Opens the window; the Device menu's table binds the three commands.
  void OpenBound(const std::string& game) { Open(game); }

  // Opens the game and waits until the window's device link has connected;
  // the waits of an install then read the test's clock.
  void OpenWithDevice(const std::string& game)
  {
    OpenBound(game);
    ASSERT_TRUE(IsQuorvaneSerialOpen()) << "the start-up poll found the device";
    // Connecting makes the device receive three lines. The upload tests rely on this number when
    // they count the lines of a reconnection.
    ASSERT_TRUE(device.WaitForLines(3));
    // Lines received by the device don't mean that its replies were handled: the window stores the
    // serial number only while events are pumped.
    ASSERT_TRUE(qvtest::PumpUntil([&] { return !frame->deviceConnection->versionSerial.empty(); }));
    fakeNow() = 0;
    frame->deviceWaitClock = [] { return fakeNow(); };
    // The fake device answers within milliseconds: a pass lets a tenth of
    // its pause go by for real, so the clock's minute is several seconds.
    frame->deviceWaitPause = [](int ms) {
      fakeNow() += ms;
      // The division is in whole numbers, so a pause shorter than 10 ms moves the test's clock on
      // but asks for no real sleep.
      wxMilliSleep(ms / 10);
    };
    // Drops the connection's own lines and the dialogs of the start, so that the counts and
    // "nothing sent" checks of a test concern its commands alone.
    device.ClearReceived();
    recordedDialogs().clear();
    console.emplace();
  }

  // The event is handled before this returns, so dialogs and bells raised by the handler can be
  // checked at once. What the device receives may come later and has to be waited for.
  void Command(int id)
  {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(static_cast<wxFrame*>(frame));
    frame->ProcessWindowEvent(event);
  }

  // Returns the first match, or null. The pointer leads into the recorded list, so it must not be
  // used after that list is cleared or has grown.
  const RecordedDialog* Dialog(const std::string& caption)
  {
    for (const RecordedDialog& d : recordedDialogs())
      if (d.caption == caption) return &d;
    return nullptr;
  }

  // The lines the device received after the window's last command, once
  // it has read `count` of them.
  std::vector<std::string> Lines(size_t count)
  {
    // The result of the wait is ignored on purpose: after 20 seconds the lines that did come are
    // returned, and the caller's check prints them.
    device.WaitForLines(count, 20000);
    return device.Received();
  }

  static bool Has(const std::vector<std::string>& lines, const std::string& line)
  {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // A line shorter than the prefix compares as different, so it is no match and raises no
  // exception.
  static bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix)
  {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
  }

  qvtest::FakeDevice device;
  qvtest::LogCapture log;
  // Empty until OpenWithDevice fills it; a test that only calls OpenBound has no capture.
  std::optional<qvtest::ConsoleCapture> console;
  TextEntryAnswer textEntry;
  qvtest::TempDir dir;
  qvhost::BellHook previousBell = nullptr;
};

// ---------------------------------------------------------------------------
// Pictures to the device's screen.

class SendPictureTest : public DeviceGamesTest {
 protected:
  // A PNG picture made now, each pixel coloured by the function.
  std::string Picture(const std::string& name, int w, int h, const std::function<wxColour(int, int)>& colour)
  {
    wxImage image(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const wxColour c = colour(x, y);
        image.SetRGB(x, y, c.Red(), c.Green(), c.Blue());
      }
    const std::string path = dir / (name + ".png");
    // PNG keeps each colour exactly, which the checks at the 127/128 border need. A failed save is
    // reported without ending the helper, since it has to return a path.
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
    return path;
  }

  // Sends the picture through the menu command and returns the image the
  // device received (empty when none came).
  std::string SendThroughMenu(const std::string& path)
  {
    nextFileDialog().path = path;
    Command(kSendBitmapId);
    // The command line comes first and the raw image after it, so there are two waits. A timeout
    // in either gives an empty string, which fails the callers' size check.
    if (!device.WaitForLines(1, 20000)) return std::string();
    qvtest::PumpUntil([&] { return !device.RawBlocks().empty(); }, 20000);
    const auto blocks = device.RawBlocks();
    // This is the first block held by the device, so a test that sends several pictures clears the
    // device before each.
    return blocks.empty() ? std::string() : blocks.front();
  }
};

// The greys fix the threshold: 127 becomes black (0x00) and 128 white (0xFF). The pure colours
// show that the channels are not simply averaged: 255 / 3 = 85 for each of them would make green
// black too, yet green must come out white while red and blue come out black.
TEST_F(SendPictureTest, ThePictureArrivesAsTheScreenImageByTheGreyRule)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  struct Case {
    const char* name;
    wxColour colour;
    unsigned char byte;  // every byte of the image
  } cases[] = {
      {"white", wxColour(255, 255, 255), 0xFF}, {"black", wxColour(0, 0, 0), 0x00},
      {"grey127", wxColour(127, 127, 127), 0x00}, {"grey128", wxColour(128, 128, 128), 0xFF},
      {"green", wxColour(0, 255, 0), 0xFF},     {"red", wxColour(255, 0, 0), 0x00},
      {"blue", wxColour(0, 0, 255), 0x00},
  };
  for (const Case& c : cases) {
    device.ClearReceived();
    log.Clear();
    const std::string path = Picture(c.name, 400, 240, [&](int, int) { return c.colour; });
    const std::string image = SendThroughMenu(path);
    EXPECT_EQ(device.Received(), std::vector<std::string>{"bitmap"}) << c.name;
    // One bit per pixel: 400 x 240 / 8 = 12000 bytes. The size is asserted first so that a picture
    // that didn't come isn't reported as a long byte difference.
    ASSERT_EQ(image.size(), 12000u) << c.name;
    EXPECT_EQ(image, std::string(12000, char(c.byte))) << c.name;
    EXPECT_TRUE(log.Has("Sending bitmap to device: " + path)) << c.name;
    EXPECT_TRUE(log.Has("Bitmap sent.")) << c.name;
  }
  EXPECT_EQ(bellRings(), 0);
}

TEST_F(SendPictureTest, TheFirstPixelIsTheTopBitOfTheFirstByteAndTheLastTheLowBitOfTheLast)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  const std::string path = Picture("corners", 400, 240, [](int x, int y) {
    const bool on = (x == 0 && y == 0) || (x == 399 && y == 239) || (x == 9 && y == 1);
    return on ? wxColour(255, 255, 255) : wxColour(0, 0, 0);
  });
  const std::string image = SendThroughMenu(path);
  ASSERT_EQ(image.size(), 12000u);
  // A row takes 400 / 8 = 50 bytes, so pixel (x, y) is in byte y * 50 + x / 8 under the mask 0x80
  // >> (x % 8). Pixel (9, 1) gives byte 51 and mask 0x40; pixel (399, 239) gives 239 * 50 + 49 =
  // 11999 and mask 0x01. Comparing the whole image also shows that no other bit is set.
  std::string want(12000, '\0');
  want[0] = char(0x80);
  want[50 + 1] = char(0x40);  // row 1, column 9: the second pixel of byte 1
  want[11999] = char(0x01);
  EXPECT_EQ(image, want);
}

TEST_F(SendPictureTest, AWrongSizeIsRefusedWithTheBoxAndNothingIsSent)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  // It has an accepted extension but no picture inside, so the refusal has to come from reading
  // the file, and with the other message.
  const std::string notAPicture = dir / "broken.png";
  WriteFile(notAPicture, "not a picture");
  const std::string wrongSize = "Please make sure the image is the correct size (400 x 240) and format.";
  const std::string notOffered = "Only PNG, JPEG and Windows bitmap (BMP) files can be shown on the device.";
  const std::pair<std::string, std::string> cases[] = {
      {Picture("wide", 401, 240, [](int, int) { return *wxWHITE; }), wrongSize},
      {Picture("tall", 240, 400, [](int, int) { return *wxWHITE; }), wrongSize},
      {notAPicture, notOffered},
  };
  // The 240 x 400 picture has as many pixels as the screen, 96000, so a check of the total alone
  // would let it through; width and height must each match.
  for (const auto& [path, message] : cases) {
    recordedDialogs().clear();
    nextFileDialog().path = path;
    Command(kSendBitmapId);
    const RecordedDialog* box = Dialog("This image can't be displayed.");
    ASSERT_NE(box, nullptr) << path;
    EXPECT_EQ(box->message, message) << path;
  }
  // Gives a send that was wrongly started time to reach the device before its absence is checked.
  qvtest::PumpFor(50);
  EXPECT_TRUE(device.Received().empty()) << "nothing sent";
  EXPECT_TRUE(device.RawBlocks().empty());
}

TEST_F(SendPictureTest, ACancelledSelectorOrNoPortRingsTheBell)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  nextFileDialog().answer = wxID_CANCEL;
  Command(kSendBitmapId);
  ASSERT_NE(Dialog("Select an Image"), nullptr);
  EXPECT_EQ(Dialog("Select an Image")->wildcard,
            "PNG (*.png)|*.png|JPEG (*.jpeg;*.jpg)|*.jpeg;*.jpg|Windows Bitmap (*.bmp)|*.bmp");
  EXPECT_EQ(bellRings(), 1);

  // No device: the bell, and no selector.
  device.Unplug();
  // Makes the window notice the unplugged device now rather than at a later poll, so that the
  // command meets a closed port.
  frame->deviceConnection->RefreshDeviceConnections();
  ASSERT_FALSE(IsQuorvaneSerialOpen());
  recordedDialogs().clear();
  Command(kSendBitmapId);
  EXPECT_EQ(bellRings(), 2);
  EXPECT_TRUE(recordedDialogs().empty());
}

TEST_F(SendPictureTest, ADroppedPictureGoesToTheDeviceAndOtherFilesRingTheBell)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  const std::string picture = Picture("dropped", 400, 240, [](int, int) { return *wxWHITE; });
  const std::string upper = dir / "DROPPED.PNG";
  // The capital extension checks that the type is recognised whatever its case. The test needs a
  // file system that tells case apart: elsewhere both names are one file and the copy would throw.
  fs::copy_file(picture, upper);
  frame->OnDropFiles(wxString::FromUTF8(upper));
  ASSERT_TRUE(qvtest::PumpUntil([&] { return !device.RawBlocks().empty(); }, 20000));
  EXPECT_EQ(device.RawBlocks().front(), std::string(12000, char(0xFF)));
  EXPECT_EQ(bellRings(), 0);

  const std::string text = dir / "notes.txt";
  WriteFile(text, "x");
  frame->OnDropFiles(wxString::FromUTF8(text));
  EXPECT_EQ(bellRings(), 1);
}

// ---------------------------------------------------------------------------
// The device's screenshots.

TEST_F(DeviceGamesTest, AWhiteScreenshotIsSavedInTheDisplaysWhite)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  // A set bit is a white pixel, so 12000 bytes of 0xFF make an all-white screen.
  device.SetScreenImage(std::string(12000, char(0xFF)));
  const std::string path = dir / "device.png";
  nextFileDialog().path = path;
  Command(kCmdDeviceScreenshot);
  ASSERT_NE(Dialog("Save Screenshot"), nullptr);
  wxImage saved;
  ASSERT_TRUE(saved.LoadFile(path, wxBITMAP_TYPE_PNG));
  ASSERT_EQ(saved.GetSize(), wxSize(400, 240));
  const wxColour white = frame->theme.displayWhite;
  // Without this difference the pixel check below couldn't tell the theme's white from a plain
  // white picture.
  EXPECT_NE(white, wxColour(255, 255, 255)) << "the device's own white, not the plain one";
  // The wrong pixels are counted and checked once; a check for each could print 96000 failures.
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 400; ++x)
      if (saved.GetRed(x, y) != white.Red() || saved.GetGreen(x, y) != white.Green() ||
          saved.GetBlue(x, y) != white.Blue())
        ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST_F(DeviceGamesTest, AScreenshotThatDidNotArriveShowsTheErrorBox)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  // A null image stands for one that didn't arrive. The handler is called directly, and it must
  // show the error box instead of the save selector.
  frame->ProcessScreenshot(nullptr);
  const RecordedDialog* box = Dialog("An error occurred.");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->message, "A screenshot couldn't be created, please reconnect the device and try again.");
  EXPECT_EQ(Dialog("Save Screenshot"), nullptr);
}

// ---------------------------------------------------------------------------
// Run Game On Device.

TEST_F(DeviceGamesTest, RunSendsTheTypedPathAndRemembersIt)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  // With no stored path the first case sees the built-in default text.
  wxConfigBase::Get()->DeleteEntry("/LastUsed/RunGame");
  struct Case {
    std::optional<wxString> typed;
    int answer;
    const char* shown;  // the field's first text
    const char* line;   // sent, or null
    const char* stored;
  } cases[] = {
      {std::nullopt, wxID_OK, "/Games/Example.qvx", "run /Games/Example.qvx", "/Games/Example.qvx"},
      {wxString("/Games/Other.qvx"), wxID_CANCEL, "/Games/Example.qvx", nullptr, "/Games/Example.qvx"},
      {wxString::FromUTF8("/Games/Ünï.qvx"), wxID_OK, "/Games/Example.qvx", "run /Games/Ünï.qvx", "/Games/Ünï.qvx"},
      {wxString(""), wxID_OK, "/Games/Ünï.qvx", "run ", ""},
  };
  // The cases depend on their order, as each dialog starts with the path stored by the one before.
  // The cancelled entry stores nothing, so the third case still shows Example.qvx; the last one
  // shows the accented path, and its empty text is sent as "run " with the trailing space and
  // stored as empty.
  for (const Case& c : cases) {
    device.ClearReceived();
    textEntry.shownValues.clear();
    textEntry.value = c.typed;
    textEntry.answer = c.answer;
    textEntry.pausedWhileShown = false;
    Command(kRunGameId);
    ASSERT_EQ(textEntry.shownValues.size(), 1u);
    EXPECT_EQ(textEntry.shownValues[0], c.shown);
    EXPECT_EQ(textEntry.captions.back(), "Run Game On Device");
    EXPECT_TRUE(textEntry.pausedWhileShown) << "the game waits while the dialog is up";
    EXPECT_FALSE(HasPause(kPauseModal)) << "and runs again after";
    if (c.line != nullptr) {
      EXPECT_EQ(Lines(1), std::vector<std::string>{c.line});
    } else {
      // Nothing is expected here, so there is no line to wait for; events are pumped for a short
      // while instead.
      qvtest::PumpFor(50);
      EXPECT_TRUE(device.Received().empty());
    }
    wxConfigBase::Get()->Flush();
    // The default "unset" tells a missing entry from the empty string that the last case stores.
    EXPECT_EQ(wxConfigBase::Get()->Read("/LastUsed/RunGame", "unset").utf8_string(), c.stored);
  }
}

TEST_F(DeviceGamesTest, RunAndUploadWithoutAPortRingTheBell)
{
  // Unplugged before the window opens, so the start-up poll finds no device and both commands stop
  // at the bell, before any dialog or pause.
  device.Unplug();
  OpenBound(DemoGame());
  ASSERT_FALSE(IsQuorvaneSerialOpen());
  Command(kRunGameId);
  Command(kUploadGameId);
  EXPECT_EQ(bellRings(), 2);
  EXPECT_TRUE(textEntry.shownValues.empty());
  EXPECT_TRUE(recordedDialogs().empty());
  EXPECT_FALSE(HasPause(kPauseModal));
}

// ---------------------------------------------------------------------------
// Upload Game To Device.

class UploadTest : public DeviceGamesTest {
 protected:
  // The capital extension is deliberate: the upload has to accept it and keep it in the folder
  // name and the run line.
  std::string Bundle(const std::string& name = "Game.QVX") { return dir / ("local/" + name); }
  std::string DeviceFolder(const std::string& name = "Game.QVX") { return device.DiskFolder() + "/Games/" + name; }

  // A local bundle, and the device's copy of an earlier version of it.
  void MakeFixture()
  {
    const std::string local = Bundle();
    WriteFile(local + "/main.qvz", "new main");
    WriteFile(local + "/qvxinfo", "name=Game");
    WriteFile(local + "/images/a.pdi", "picture");
    // A file named like this must not be copied: the expected tree of the mirror test leaves it
    // out.
    WriteFile(local + "/._resource", "desktop junk");
    // The times are set after the writes, which would change them. main.qvz is newer here (2000000
    // against 1500000) and so is copied; qvxinfo has 1000000 on both sides and is left alone
    // although its bytes differ.
    SetTime(local + "/main.qvz", 2000000);
    SetTime(local + "/qvxinfo", 1000000);

    const std::string remote = DeviceFolder();
    WriteFile(remote + "/main.qvz", "old main");
    WriteFile(remote + "/qvxinfo", "same time, other bytes");
    WriteFile(remote + "/stale.txt", "gone locally");
    WriteFile(remote + "/._stale", "gone locally too");
    // Two levels below a folder that the local bundle lacks: the whole folder must go, with one
    // message for the folder and none for the files in it.
    WriteFile(remote + "/oldlevel/deep/map.txt", "gone with its folder");
    WriteFile(remote + "/oldlevel/top.txt", "also");
    SetTime(remote + "/main.qvz", 1500000);
    SetTime(remote + "/qvxinfo", 1000000);
  }

  // Uploads the bundle last loaded (the setting), as the menu command does.
  void Upload(const std::string& bundle)
  {
    // The setting is written with a slash at its end, so the bundle's name has to be taken from
    // the part before it.
    qvhost::settings::LastQVXDirectory.Write(wxString::FromUTF8(bundle + "/"));
    Command(kUploadGameId);
  }

  std::vector<std::string> ConsoleTexts(QVLogLevel level) { return qvtest::ConsoleCapture::Texts(level); }
};

TEST_F(UploadTest, TheBundleIsMirroredOnTheDataDiskAndRunAfterTheEject)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  MakeFixture();
  Upload(Bundle());

  // "datadisk", then the reconnection after the eject, then the run line.
  const std::vector<std::string> lines = Lines(5);
  // Five lines are one "datadisk", three of the new connection and one "run". The run line must be
  // last, since the game can start only once the device is back from disk mode.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "datadisk");
  EXPECT_EQ(lines.back(), "run /Games/Game.QVX");
  EXPECT_TRUE(Has(lines, "version")) << "the device came back on its serial port";
  EXPECT_FALSE(device.InDiskMode()) << "the disk was ejected";

  // The set is exact: it proves that stale files and folders are gone, that images/ was made, and
  // that ._resource was not copied.
  EXPECT_EQ(Tree(DeviceFolder()), (std::set<std::string>{"main.qvz", "qvxinfo", "images", "images/a.pdi"}));
  EXPECT_EQ(ReadFile(DeviceFolder() + "/main.qvz"), "new main") << "a newer local file is copied";
  EXPECT_EQ(ReadFile(DeviceFolder() + "/qvxinfo"), "same time, other bytes") << "an equal time is not copied";

  const auto info = ConsoleTexts(kQVLogInfo);
  EXPECT_TRUE(Has(info, "Local dir doesn't exist, deleting `" + DeviceFolder() + "/oldlevel`"));
  EXPECT_TRUE(Has(info, "Local file doesn't exist, deleting `" + DeviceFolder() + "/stale.txt`"));
  EXPECT_TRUE(Has(info, "Local file doesn't exist, deleting `" + DeviceFolder() + "/._stale`"));
  EXPECT_FALSE(HasPrefix(info, "Local file doesn't exist, deleting `" + DeviceFolder() + "/oldlevel/"))
      << "a removed folder's files are not reported one by one";
  EXPECT_TRUE(ConsoleTexts(kQVLogWarning).empty());
  EXPECT_TRUE(ConsoleTexts(kQVLogError).empty());
  EXPECT_TRUE(log.Has("Installing Game: Game.QVX"));
  EXPECT_TRUE(log.Has("Deletion Complete (0 errors)"));
  EXPECT_TRUE(log.Has("Installation Complete (0 errors)"));
  EXPECT_TRUE(log.HasPrefix("Copying finished in "));
  EXPECT_TRUE(recordedDialogs().empty()) << "the last game's folder was used without asking";
  EXPECT_FALSE(HasPause(kPauseModal));
}

TEST_F(UploadTest, AMountedDiskIsUsedWithoutDatadisk)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  MakeFixture();
  // The device restarts as its disk before the window's poll notices: the
  // port still counts as open.
  QuorvaneSerialWriteLine("datadisk");
  // Sleeps instead of pumping events, for about a second at most: pumped events could let the
  // window's poll notice that the port has gone, and the state under test would be lost.
  for (int i = 0; i < 500 && !device.InDiskMode(); ++i) wxMilliSleep(2);
  ASSERT_TRUE(device.InDiskMode());
  // Removes the "datadisk" line written by the test itself, so that one found below could come
  // only from the upload.
  device.ClearReceived();
  Upload(Bundle());

  // One line fewer than in a full install: three of the reconnection and the run line.
  const std::vector<std::string> lines = Lines(4);
  EXPECT_FALSE(Has(lines, "datadisk"));
  EXPECT_EQ(lines.back(), "run /Games/Game.QVX");
  EXPECT_EQ(ReadFile(DeviceFolder() + "/main.qvz"), "new main");
}

// One unreadable file doesn't end the walk: main.qvz is still copied and the error is counted. The
// disk is then ejected as usual, but a count above zero keeps the run line from being sent.
TEST_F(UploadTest, ACopyErrorStillEjectsButRunsNothing)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  MakeFixture();
  // A file that cannot be read: a link to nothing.
  fs::create_symlink(dir / "nowhere", Bundle() + "/broken.txt");
  Upload(Bundle());

  // (the install's last line says it is over)
  ASSERT_TRUE(qvtest::PumpUntil([&] { return log.Has("Installation Complete (1 errors)"); }));
  const std::vector<std::string> lines = device.Received();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "datadisk");
  EXPECT_FALSE(HasPrefix(lines, "run ")) << "nothing is run";
  EXPECT_FALSE(device.InDiskMode()) << "the disk was ejected all the same";
  EXPECT_TRUE(log.Has("Installation Complete (1 errors)"));
  EXPECT_TRUE(Has(ConsoleTexts(kQVLogWarning), "Copy file failed broken.txt -> " + DeviceFolder() + "/broken.txt"));
  EXPECT_EQ(ConsoleTexts(kQVLogError), std::vector<std::string>{"Copying game to the Quorvane encountered an error."});
  EXPECT_EQ(ReadFile(DeviceFolder() + "/main.qvz"), "new main") << "the other files were copied";
}

TEST_F(UploadTest, ABundleFolderThatCannotBeMadeFailsTheInstall)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  WriteFile(Bundle() + "/main.qvz", "x");
  // A plain file takes the place of the Games folder, so no bundle folder can be made below it.
  // MakeFixture can't be used here because it creates that folder.
  WriteFile(device.DiskFolder() + "/Games", "a file where the folder goes");
  Upload(Bundle());

  // (the install's last error says it is over)
  ASSERT_TRUE(qvtest::PumpUntil([&] {
    return Has(ConsoleTexts(kQVLogError), "Copying game to the Quorvane encountered an error.");
  }));
  EXPECT_FALSE(HasPrefix(device.Received(), "run "));
  EXPECT_EQ(ConsoleTexts(kQVLogError),
            (std::vector<std::string>{"Copying \"Game.QVX\" failed", "Copying game to the Quorvane encountered an error."}));
  EXPECT_FALSE(device.InDiskMode());
}

TEST_F(UploadTest, ADiskThatNeverComesWalksNothingAndRunsNothing)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  WriteFile(Bundle() + "/main.qvz", "x");
  // The device refuses the command and stays a serial device, so the wait for the disk can end
  // only at its deadline.
  device.SetReply("datadisk", "~datadisk: refused");
  // Replaces the pause of OpenWithDevice by one without a real sleep, so the minute passes at
  // once.
  frame->deviceWaitPause = [](int ms) { fakeNow() += ms; };
  Upload(Bundle());

  EXPECT_GE(fakeNow(), 60000) << "the wait ran to its deadline on the test's clock";
  // The wait may overrun its 60000 ms by less than 200 ms, which limits how long its last pause
  // can be.
  EXPECT_LT(fakeNow(), 60000 + 200);
  EXPECT_EQ(device.Received(), std::vector<std::string>{"datadisk"});
  EXPECT_TRUE(Tree(device.DiskFolder()).empty()) << "no walk ran";
  EXPECT_FALSE(log.HasPrefix("Copying finished"));
  EXPECT_EQ(ConsoleTexts(kQVLogError), std::vector<std::string>{"Copying game to the Quorvane encountered an error."});
  EXPECT_FALSE(HasPause(kPauseModal));
}

TEST_F(UploadTest, TheChooserAsksWhenTheLastGameIsASystemGameAndRefusesANonBundle)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DiskPath() + "/System/Launcher.qvx"));
  // The rest of the test needs this: a running system game is what makes the upload ask although
  // the setting names an existing folder.
  ASSERT_NE(qv_isSystemGame(), 0);
  WriteFile(Bundle() + "/main.qvz", "x");

  nextFileDialog().answer = wxID_CANCEL;
  Upload(Bundle());
  const RecordedDialog* chooser = Dialog("Select QVX");
  ASSERT_NE(chooser, nullptr) << "the last game's folder exists, but a system game ran";
  EXPECT_EQ(chooser->wildcard, "QVX (*.qvx)|*.qvx");
  EXPECT_TRUE(chooser->modalPause);
  EXPECT_FALSE(HasPause(kPauseModal));

  recordedDialogs().clear();
  const std::string notes = dir / "notes.txt";
  WriteFile(notes, "x");
  // Replaces the whole answer, since the Cancel set above would otherwise remain in force.
  nextFileDialog() = FileDialogAnswer{notes, wxID_OK};
  Command(kUploadGameId);
  const RecordedDialog* box = Dialog("Upload Failed");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->message, "The selected item is not a valid qvx file.\n\nPlease choose a different item and try again.");
  qvtest::PumpFor(50);
  EXPECT_TRUE(device.Received().empty()) << "nothing sent";
}

TEST_F(UploadTest, TheWalksStayInsideTheTwoFolders)
{
  ASSERT_NO_FATAL_FAILURE(OpenWithDevice(DemoGame()));
  const std::string home = wxGetHomeDir().utf8_string();
  // The test creates and compares files in the home folder, so it stops here unless that is the
  // tests' own.
  ASSERT_NE(home.find("qv-guitest"), std::string::npos) << "the tests' own home";
  // Two folders outside the device's disk, which links on the device name.
  WriteFile(home + "/outside-a/keep.txt", "mine");
  fs::create_directories(home + "/outside-b");
  const std::string local = Bundle();
  WriteFile(local + "/main.qvz", "x");
  // A folder whose name is a plain tilde: if it were expanded, the copy would write into the home
  // folder.
  WriteFile(local + "/~/tilde.txt", "stays in the bundle");
  WriteFile(local + "/shared/f.txt", "belongs on the device");
  fs::create_directories(DeviceFolder());
  // The bundle has no "linked", so the link must be deleted and not what it leads to: following it
  // would remove keep.txt.
  fs::create_directory_symlink(home + "/outside-a", DeviceFolder() + "/linked");
  // The bundle has a real "shared" folder, and copying through this link would put f.txt into
  // outside-b. The link has to be replaced by a folder first.
  fs::create_directory_symlink(home + "/outside-b", DeviceFolder() + "/shared");
  auto homeTree = [&] {
    std::set<std::string> t;
    // Leaves out entries whose names begin with those of the test run's own folders, and two of
    // its files, which may change during the test for other reasons; rfind with position 0 matches
    // only at the start.
    for (const auto& e : Tree(home))
      if (e.rfind("config", 0) != 0 && e.rfind("cache", 0) != 0 && e.rfind("data", 0) != 0 &&
          e.rfind("runtime", 0) != 0 && e != "xvfb.log" && e != "display")
        t.insert(e);
    return t;
  };
  const std::set<std::string> before = homeTree();

  Upload(local);
  // Used only for its wait: the install is over when the fifth line, the run command, has arrived,
  // and the trees can then be compared.
  Lines(5);

  EXPECT_EQ(homeTree(), before) << "nothing outside the two folders changed";
  EXPECT_EQ(ReadFile(home + "/outside-a/keep.txt"), "mine");
  EXPECT_EQ(Tree(DeviceFolder()),
            (std::set<std::string>{"main.qvz", "~", "~/tilde.txt", "shared", "shared/f.txt"}));
  EXPECT_FALSE(fs::is_symlink(DeviceFolder() + "/shared")) << "the link became a real folder";
  EXPECT_EQ(device.Received().back(), "run /Games/Game.QVX");
}

}  // namespace
