// The main window's operations on a real device's screen and games: the
// device's screenshots (saved as PNG), pictures sent to the device's screen
// in its 12,000-byte one-bit image, games run by their path on the device,
// and local game bundles installed through the device's data disk (the
// device restarts as a USB disk, the bundle is mirrored into its "Games"
// folder, the disk is ejected, and the game is run once the serial port is
// back). Everything runs on the GUI thread.
#include "DeviceCommands.h"

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/power.h>
#include <wx/stopwatch.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "DevicePicture.h"
#include "MainFrame.h"
#include "QuorvaneSerial.h"
#include "display_conversion.h"
#include "platform_hooks.h"
#include "sdk_config.h"
#include "sim.h"
#include "system_bell.h"

namespace {

constexpr int kScreenWidth = 400;
constexpr int kScreenHeight = 240;
constexpr int kScreenRowBytes = 50;
constexpr int kScreenBytes = kScreenRowBytes * kScreenHeight;
// The largest file "Show Image on Device" reads: far above any PNG, JPEG or
// bitmap file of 400 x 240 pixels.
constexpr wxFileOffset kLargestPictureFile = 16 * 1024 * 1024;

// The last path typed for "Run Game On Device".
constexpr qvhost::settings::StringKey LastRunGame{"/LastUsed/RunGame", "/Games/Example.qvx"};

// The waits' deadlines and the pauses between their passes.
constexpr int64_t kDataDiskWaitMs = 60000;
constexpr int64_t kEjectWaitMs = 30000;
constexpr int64_t kDeviceWaitMs = 60000;
constexpr int kProbePauseMs = 100;
constexpr int kEjectPauseMs = 500;

void toConsole(QVLogLevel level, const wxString& text) { QVLogToConsole(level, text.ToStdWstring()); }

void yieldOnce()
{
  if (wxTheApp != nullptr) wxTheApp->Yield(true);
}

void pulse(wxProgressDialog* dialog, const wxString& message)
{
  if (dialog != nullptr) dialog->Pulse(message);
}

int64_t steadyMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleepMs(int ms) { wxMilliSleep(ms); }

// A folder path's last component, with or without its trailing separator.
wxString lastComponent(const wxString& folder)
{
  const wxArrayString dirs = wxFileName::DirName(folder).GetDirs();
  return dirs.empty() ? wxString() : dirs.Last();
}

// A folder path without its trailing separators ("/" stays "/").
wxString withoutTrailingSeparator(wxString path)
{
  while (path.length() > 1 && path.EndsWith("/")) path.RemoveLast();
  return path;
}

// A symbolic link itself (not what it points to).
bool isLink(const wxString& path)
{
  struct stat st;
  return lstat(path.fn_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRealFolder(const wxString& path)
{
  struct stat st;
  return lstat(path.fn_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRealFile(const wxString& path)
{
  struct stat st;
  return lstat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates the folder with every missing parent; an existing one counts.
bool makeFolder(const wxString& path)
{
  return wxFileName::DirExists(path) || wxFileName::Mkdir(path, 0777, wxPATH_MKDIR_FULL);
}

// The screen image of a 400 × 240 picture: a pixel is white (bit set) when
// its grey level is 0.5 or more; the first pixel of each eight is bit 7.
std::vector<unsigned char> screenImageOf(const wxImage& picture)
{
  std::vector<unsigned char> bytes(kScreenBytes, 0);
  const unsigned char* rgb = picture.GetData();
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const unsigned char* p = rgb + (size_t(y) * kScreenWidth + x) * 3;
      const double grey = (p[0] / 255.0 * 0.2126 + p[1] / 255.0 * 0.7152) + p[2] / 255.0 * 0.0722;
      if (grey >= 0.5) bytes[size_t(y) * kScreenRowBytes + x / 8] |= (unsigned char)(0x80 >> (x % 8));
    }
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// The two directory walks of an install. Both hold the folder they walk
// (`rootPath`) and the folder that holds each entry's counterpart
// (`otherPath`): an entry's counterpart is `otherPath` joined with the
// entry's path relative to `rootPath`, taken as written, so a folder named
// "~" or "." stays a name inside the two folders.

class qvWalkTraverser : public wxDirTraverser {
 public:
  qvWalkTraverser(const wxString& root, const wxString& other, wxProgressDialog* progress)
      : rootPath(withoutTrailingSeparator(root)), otherPath(withoutTrailingSeparator(other)), dialog(progress)
  {
  }

  int errors = 0;
  wxString rootPath;
  wxString otherPath;
  wxProgressDialog* dialog;

 protected:
  wxString Relative(const wxString& path) const
  {
    wxString rest;
    if (path.StartsWith(rootPath + "/", &rest)) return rest;
    return wxFileName(path).GetFullName();
  }
  wxString Counterpart(const wxString& path) const { return otherPath + "/" + Relative(path); }
};

// Removes the device entries that the local bundle no longer has. The walk
// never leaves the device folder: a symbolic link there is removed as the
// link itself, never followed (the device's disk holds no links of its
// own, so one is never the mirror of a local entry).
class qvDeleteTraverser : public qvWalkTraverser {
 public:
  using qvWalkTraverser::qvWalkTraverser;

  wxDirTraverseResult OnFile(const wxString& path) override
  {
    if (isLink(path) || !isRealFile(Counterpart(path))) {
      pulse(dialog, wxString::Format(_("Deleting \"%s\" from Quorvane..."), wxFileName(path).GetFullName()));
      toConsole(kQVLogInfo, wxString::Format("Local file doesn't exist, deleting `%s`", path));
      if (!wxRemoveFile(path)) {
        toConsole(kQVLogWarning, wxString::Format("File deletion failed -> %s", path));
        ++errors;
      }
    }
    yieldOnce();
    return wxDIR_CONTINUE;
  }

  wxDirTraverseResult OnDir(const wxString& path) override
  {
    if (isLink(path)) return OnFile(path) == wxDIR_STOP ? wxDIR_STOP : wxDIR_IGNORE;
    if (isRealFolder(Counterpart(path))) {
      yieldOnce();
      return wxDIR_CONTINUE;
    }
    pulse(dialog, wxString::Format(_("Deleting \"%s\"..."), lastComponent(path)));
    toConsole(kQVLogInfo, wxString::Format("Local dir doesn't exist, deleting `%s`", path));
    // The whole subtree goes at once; links inside it are removed, not
    // followed.
    std::error_code failed;
    std::filesystem::remove_all(std::filesystem::path(path.fn_str().data()), failed);
    if (failed) {
      toConsole(kQVLogWarning, wxString::Format("Directory deletion failed -> %s", path));
      ++errors;
    }
    return wxDIR_IGNORE;
  }
};

// Creates the folders and copies the files that are new or newer than the
// device's copies.
class qvCopyTraverser : public qvWalkTraverser {
 public:
  using qvWalkTraverser::qvWalkTraverser;

  wxDirTraverseResult OnFile(const wxString& path) override
  {
    const wxFileName local(path);
    if (local.GetFullName().StartsWith("._")) return wxDIR_CONTINUE;
    const wxString counterpart = Counterpart(path);
    if (local.FileExists() && wxFileName::FileExists(counterpart) && !isLink(counterpart)) {
      const wxDateTime localTime = local.GetModificationTime();
      const wxDateTime deviceTime = wxFileName(counterpart).GetModificationTime();
      if (localTime.IsValid() && deviceTime.IsValid() && deviceTime >= localTime) return wxDIR_CONTINUE;
    }
    pulse(dialog, wxString::Format(_("Copying \"%s\" to Quorvane..."), local.GetFullName()));
    // A link where the copy goes would take the bytes out of the device
    // folder: it is replaced, not written through.
    if (isLink(counterpart)) wxRemoveFile(counterpart);
    bool copied;
    {
      wxLogNull quiet;  // the failure is reported below, once
      copied = wxCopyFile(path, counterpart, true);
    }
    if (!copied) {
      toConsole(kQVLogWarning, wxString::Format("Copy file failed %s -> %s", Relative(path), counterpart));
      ++errors;
    }
    yieldOnce();
    return wxDIR_CONTINUE;
  }

  wxDirTraverseResult OnDir(const wxString& path) override
  {
    const wxString counterpart = Counterpart(path);
    if (isLink(counterpart)) wxRemoveFile(counterpart);
    bool made;
    {
      wxLogNull quiet;
      made = makeFolder(counterpart);
    }
    if (!made) {
      toConsole(kQVLogWarning, wxString::Format("Directory creation failed %s -> %s", path, counterpart));
      ++errors;
    }
    yieldOnce();
    return wxDIR_CONTINUE;
  }
};

// ---------------------------------------------------------------------------
// Screenshots and pictures.

void DeviceCommands::ProcessScreenshot(QWX::MemoryBuffer* image)
{
  if (image == nullptr || image->GetDataLen() < size_t(kScreenBytes)) {
    wxMessageBox("A screenshot couldn't be created, please reconnect the device and try again.",
                 "An error occurred.", wxOK | wxICON_ERROR);
    return;
  }
  wxImage picture(kScreenWidth, kScreenHeight, true);
  const wxColour& white = frame_.theme.displayWhite;
  const wxColour& black = frame_.theme.displayBlack;
  frame_.UpdateImageFromBuffer(picture, static_cast<const unsigned char*>(image->GetData()), 0,
                        qvhost::packColour(white.Red(), white.Green(), white.Blue(), white.Alpha()),
                        qvhost::packColour(black.Red(), black.Green(), black.Blue(), black.Alpha()), 0,
                        wxPoint(0, 0), kScreenRowBytes);
  frame_.SaveScreenShot(picture);
}

void DeviceCommands::OnDeviceSendBitmap(wxCommandEvent&)
{
  if (!IsQuorvaneSerialOpen()) {
    qvhost::ringBell();
    return;
  }
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  if (wxImage::FindHandler(wxBITMAP_TYPE_GIF) == nullptr) wxImage::AddHandler(new wxGIFHandler);
  if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr) wxImage::AddHandler(new wxJPEGHandler);
  const wxString path = wxFileSelector(
      "Select an Image", wxEmptyString, wxEmptyString, wxEmptyString,
      "PNG (*.png)|*.png|JPEG (*.jpeg;*.jpg)|*.jpeg;*.jpg|Windows Bitmap (*.bmp)|*.bmp", 0, nullptr);
  SendBitmapToDevice(path);
}

void DeviceCommands::SendBitmapToDevice(const wxString& path)
{
  if (path.empty() || deviceConnection == nullptr || !deviceConnection->ConnectionIsOpen(true)) {
    qvhost::ringBell();
    return;
  }
  // Only the formats the command offers, known by the file's header; a
  // file larger than any such picture of the screen's size is not read.
  wxImage picture;
  qvdevice::PictureResult loaded = qvdevice::PictureResult::kUnreadable;
  {
    wxLogNull quiet;  // the box below says it
    wxFile file;
    const wxFileOffset length = file.Open(path) ? file.Length() : -1;
    if (length >= 0 && length <= kLargestPictureFile) {
      std::vector<unsigned char> bytes(static_cast<size_t>(length));
      if (file.Read(bytes.data(), bytes.size()) == ssize_t(bytes.size()))
        loaded = qvdevice::LoadDevicePicture(bytes.data(), bytes.size(), picture);
    }
  }
  if (loaded == qvdevice::PictureResult::kUnsupportedFormat) {
    wxMessageBox("Only PNG, JPEG and Windows bitmap (BMP) files can be shown on the device.",
                 "This image can't be displayed.", wxOK | wxICON_ERROR);
    return;
  }
  if (loaded != qvdevice::PictureResult::kLoaded) {
    wxMessageBox(wxString::Format("Please make sure the image is the correct size (%d x %d) and format.",
                                  kScreenWidth, kScreenHeight),
                 "This image can't be displayed.", wxOK | wxICON_ERROR);
    return;
  }
  wxLogMessage("Sending bitmap to device: %s", path);
  const std::vector<unsigned char> image = screenImageOf(picture);
  QuorvaneSerialWriteLine("bitmap");
  for (int row = 0; row < kScreenHeight; ++row)
    QuorvaneSerialWrite(image.data() + size_t(row) * kScreenRowBytes, kScreenRowBytes);
  wxLogMessage("Bitmap sent.");
}

// ---------------------------------------------------------------------------
// Running and installing games.

void DeviceCommands::OnDeviceRun(wxCommandEvent&)
{
  if (!IsQuorvaneSerialOpen()) {
    qvhost::ringBell();
    return;
  }
  SetPause(kPauseModal);
  wxTextEntryDialog dialog(&frame_, "Enter on-device path to game:", "Run Game On Device", LastRunGame.Read(),
                           wxOK | wxCANCEL);
  dialog.SetMinSize(dialog.GetBestSize());
  dialog.SetSize(350, dialog.GetMinSize().y);
  dialog.SetMaxSize(wxSize(600, dialog.GetSize().y));
  dialog.CentreOnParent(wxBOTH);
  if (dialog.ShowModal() == wxID_OK) {
    const wxString path = dialog.GetValue();
    LastRunGame.Write(path);
    QuorvaneSerialWriteLine(("run " + path).utf8_string().c_str());
  }
  frame_.SetPaused(false, kPauseModal);
}

void DeviceCommands::OnDeviceUploadGame(wxCommandEvent&)
{
  if (!IsQuorvaneSerialOpen()) {
    qvhost::ringBell();
    return;
  }
  SetPause(kPauseModal);
  wxString path = qvhost::settings::LastQVXDirectory.Read();
  if (path.empty() || !wxFileName::DirExists(path) || qv_isSystemGame() != 0) {
    wxFileDialog chooser(&frame_, _("Select QVX"), wxEmptyString, wxEmptyString, "QVX (*.qvx)|*.qvx",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    path = chooser.ShowModal() == wxID_OK ? chooser.GetPath() : wxString();
  }
  if (!path.empty()) {
    const wxString name = lastComponent(path);
    if (!name.Lower().EndsWith(".qvx")) {
      wxMessageBox("The selected item is not a valid qvx file.\n\nPlease choose a different item and try again.",
                   "Upload Failed", wxOK);
    } else {
      wxLogMessage("Installing Game: %s", name);
      wxProgressDialog* dialog = new wxProgressDialog(wxString::Format(_("Installing \"%s\""), name),
                                                      wxString(' ', 130), 100, &frame_,
                                                      wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
      if (InstallQVXToDevice(path, dialog)) {
        pulse(dialog, wxString::Format(_("Running \"%s\"..."), name));
        if (WaitForDevice(dialog)) QuorvaneSerialWriteLine(("run /Games/" + name).utf8_string().c_str());
      } else {
        toConsole(kQVLogError, "Copying game to the Quorvane encountered an error.");
      }
      dialog->Destroy();
    }
  }
  frame_.SetPaused(false, kPauseModal);
  frame_.UpdateButtonStates(0);
}

bool DeviceCommands::InstallQVXToDevice(const wxString& bundlePath, wxProgressDialog* dialog)
{
  const wxString bundleName = lastComponent(bundlePath);
  bool result = false;
  // The data disk that never came is no install: nothing was copied, so
  // the caller reports the error and runs nothing.
  if (WaitForDataDisk(dialog)) {
    wxStopWatch watch;
    const wxString deviceFolder = withoutTrailingSeparator(deviceConnection->DeviceDisk(true)) + "/Games/" + bundleName;
    if (isRealFolder(deviceFolder)) {
      pulse(dialog, wxString::Format(_("Deleting \"%s\"..."), bundleName));
      qvDeleteTraverser deleter(deviceFolder, bundlePath, dialog);
      wxDir(deviceFolder).Traverse(deleter, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
      wxLogMessage("Deletion Complete (%d errors)", deleter.errors);
    }
    bool made;
    {
      wxLogNull quiet;
      if (isLink(deviceFolder)) wxRemoveFile(deviceFolder);
      made = makeFolder(deviceFolder);
    }
    if (!made) {
      toConsole(kQVLogError, wxString::Format("Copying \"%s\" failed", bundleName));
    } else {
      pulse(dialog, wxString::Format(_("Copying \"%s\" to Quorvane..."), bundleName));
      qvCopyTraverser copier(bundlePath, deviceFolder, dialog);
      wxDir(withoutTrailingSeparator(bundlePath)).Traverse(copier, wxEmptyString,
                                                           wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
      wxLogMessage("Installation Complete (%d errors)", copier.errors);
      result = copier.errors == 0;
    }
    pulse(dialog, _("Copy complete."));
    const long ms = watch.Time();
    wxLogMessage("Copying finished in %ld.%02ld seconds", ms / 1000, (ms % 1000) / 10);
  }
  WaitForDiskEject(dialog);
  return result;
}

namespace {

// One of the install's waits: `probe` each pass until it holds or the
// deadline (from the clock) passes; `between` runs after a failed probe.
template <typename Probe, typename Between>
bool waitUntil(int64_t (*clock)(), int64_t spanMs, wxProgressDialog* dialog, const wxString& message, Probe probe,
               Between between)
{
  const int64_t deadline = clock() + spanMs;
  for (;;) {
    if (clock() >= deadline) return false;
    pulse(dialog, message);
    if (probe()) return true;
    between();
  }
}

}  // namespace

bool DeviceCommands::WaitForDataDisk(wxProgressDialog* dialog)
{
  if (deviceConnection == nullptr) return false;
  if (deviceConnection->HasDataDisk()) return true;
  deviceConnection->RebootToDataDisk();
  void (*pause)(int) = deviceWaitPause != nullptr ? deviceWaitPause : sleepMs;
  return waitUntil(
      deviceWaitClock != nullptr ? deviceWaitClock : steadyMs, kDataDiskWaitMs, dialog,
      _("Waiting for Quorvane disk..."), [&] { return deviceConnection->HasDataDisk(); },
      [&] {
        yieldOnce();
        pause(kProbePauseMs);
      });
}

bool DeviceCommands::WaitForDiskEject(wxProgressDialog* dialog)
{
  if (deviceConnection == nullptr) return false;
  if (!deviceConnection->HasDataDisk()) return true;
  void (*pause)(int) = deviceWaitPause != nullptr ? deviceWaitPause : sleepMs;
  return waitUntil(
      deviceWaitClock != nullptr ? deviceWaitClock : steadyMs, kEjectWaitMs, dialog, _("Ejecting Quorvane..."),
      [&] {
        deviceConnection->EjectDeviceDisk();
        pause(kEjectPauseMs);
        yieldOnce();
        return !deviceConnection->HasDataDisk();
      },
      [] {});
}

bool DeviceCommands::WaitForDevice(wxProgressDialog* dialog)
{
  if (deviceConnection == nullptr) return false;
  void (*pause)(int) = deviceWaitPause != nullptr ? deviceWaitPause : sleepMs;
  return waitUntil(
      deviceWaitClock != nullptr ? deviceWaitClock : steadyMs, kDeviceWaitMs, dialog, _("Waiting for Quorvane..."),
      [&] { return deviceConnection->HasSerialConnection(true); },
      [&] {
        yieldOnce();
        pause(kProbePauseMs);
      });
}

// ---------------------------------------------------------------------------
// The real device: its state, its controls in device-as-controller mode, and
// the Device menu's operations.

void DeviceCommands::DeviceStateChanged(bool connected)
{
    if (!connected) {
        if (deviceConnection != nullptr && deviceConnection->UseDeviceAsController()) {
            deviceConnection->SetUseDeviceAsController(false, false);
            DisableDisplaySleep(false);
        }
        controlDeviceMode = false;
    }
    if (frame_.deviceButton != nullptr)
        frame_.deviceButton->Enable(deviceConnection != nullptr && deviceConnection->HasDevice(false));
    frame_.UpdateButtonStates(0);
}

void DeviceCommands::DeviceCrankDocked(bool docked)
{
    if (docked) {
        frame_.crankControl->SetDirection(0);
        frame_.crankSpin->SetValue(0);
        sim_setCrankPosition(0);
    }
    sim_setCrankDocked(docked ? 1 : 0);
    frame_.UpdateButtonStates(0);
    frame_.crankSpeed = 0;
    frame_.crankSpeedSlider->SetValue(0);
}

void DeviceCommands::DeviceCrankChanged(double angle)
{
    if (!sim_isCrankDocked()) {
        frame_.crankControl->SetDirection(angle);
        frame_.crankSpin->SetValue(int(angle));
        sim_setCrankPosition(float(angle));
    }
    frame_.crankSpeed = 0;
    frame_.crankSpeedSlider->SetValue(0);
}

void DeviceCommands::DeviceAccelerometerChanged(double x, double y, double z)
{
    sim_setAccelerometer(float(x), float(y), float(z));
    frame_.accelerometerControl->SetVector(float(x), float(y));
}

void DeviceCommands::DeviceButtonChanged(QVButtons button, bool pressed)
{
    sim_handleButton(button, pressed ? 1 : 0);
    frame_.UpdateButtonStates(0);
}

void DeviceCommands::DisableDisplaySleep(bool disable)
{
    if (disable) {
        if (deviceConnection != nullptr && deviceConnection->UseDeviceAsController() && !displaySleepDisabled)
            displaySleepDisabled = wxPowerResource::Acquire(wxPOWER_RESOURCE_SCREEN, "Device Controller Mode");
    } else if (displaySleepDisabled) {
        wxPowerResource::Release(wxPOWER_RESOURCE_SCREEN);
        displaySleepDisabled = false;
    }
}

void DeviceCommands::OnDeviceAsController(wxCommandEvent& event)
{
    if (!IsQuorvaneSerialOpen() || deviceConnection == nullptr) {
        qvhost::ringBell();
        return;
    }
    const bool ticked = event.IsChecked();
    if (ticked && controlDeviceMode) controlDeviceMode = false;
    deviceConnection->SetUseDeviceAsController(ticked, false);
    DisableDisplaySleep(ticked);
}

void DeviceCommands::OnDeviceAsControllerUpdate(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection != nullptr && deviceConnection->ConnectionIsOpen(false));
    event.Check(deviceConnection != nullptr && deviceConnection->UseDeviceAsController());
}

void DeviceCommands::OnSimulatorAsController(wxCommandEvent& event)
{
    if (!IsQuorvaneSerialOpen()) {
        qvhost::ringBell();
        return;
    }
    const bool ticked = event.IsChecked();
    controlDeviceMode = ticked;
    frame_.SetPaused(ticked, kPauseModal);
    if (ticked && deviceConnection != nullptr && deviceConnection->UseDeviceAsController()) {
        deviceConnection->SetUseDeviceAsController(false, false);
        DisableDisplaySleep(false);
    }
}

void DeviceCommands::OnSimulatorAsControllerUpdate(wxUpdateUIEvent& event)
{
    event.Enable(IsQuorvaneSerialOpen());
    event.Check(controlDeviceMode);
}

namespace {

// A Device menu operation that needs the serial port: without one, the bell.
void onOpenPort(DeviceConnection* connection, void (DeviceConnection::*operation)())
{
    if (IsQuorvaneSerialOpen() && connection != nullptr)
        (connection->*operation)();
    else
        qvhost::ringBell();
}

}  // namespace

void DeviceCommands::OnDeviceDataDisk(wxCommandEvent&)
{
    onOpenPort(deviceConnection, &DeviceConnection::RebootToDataDisk);
}

void DeviceCommands::OnDeviceRecoveryDisk(wxCommandEvent&)
{
    onOpenPort(deviceConnection, &DeviceConnection::RebootToRecoveryDisk);
}

void DeviceCommands::OnDeviceScreenshot(wxCommandEvent&)
{
    onOpenPort(deviceConnection, &DeviceConnection::RequestScreenshot);
}

void DeviceCommands::OnDeviceEjectDisk(wxCommandEvent&)
{
    if (deviceConnection != nullptr) deviceConnection->EjectDeviceDisk();
}

void DeviceCommands::OnDeviceEjectDiskUpdate(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection != nullptr && (deviceConnection->HasDataDisk() || deviceConnection->HasBootDisk()));
}

void DeviceCommands::OnDeviceMenuItemUpdate(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection != nullptr && deviceConnection->ConnectionIsOpen(false));
}
void DeviceCommands::SendButtonSerialCommand(QVButtons button, bool down)
{
    if (!IsQuorvaneSerialOpen()) return;
    char letter;
    switch (button) {
        case kButtonLeft: letter = 'l'; break;
        case kButtonRight: letter = 'r'; break;
        case kButtonUp: letter = 'u'; break;
        case kButtonDown: letter = 'd'; break;
        case kButtonB: letter = 'b'; break;
        case kButtonA: letter = 'a'; break;
        case kButtonMenu: letter = 'm'; break;
        default: return;
    }
    const char line[] = {'b', 't', 'n', ' ', down ? '+' : '-', letter, '\0'};
    QuorvaneSerialWriteLine(line);
}
