// The main window's screenshots (saved as PNG or copied to the clipboard)
// and its screen recordings (an animated GIF of lcdImage, fed by the frame
// loop).
#include "ScreenCapture.h"

#include <wx/clipbrd.h>
#include <wx/datetime.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>

#include "MainFrame.h"
#include "platform/platform.h"
#include "platform_hooks.h"
#include "sdk_config.h"
#include "sim.h"
#include "system_bell.h"

namespace {

// The save dialogs propose a name of the local time now.
wxString nameForNow(const char* extension)
{
    return wxDateTime::Now().Format(wxString("quorvane-%Y%m%d-%H%M%S.") + extension);
}

// The folder the dialog ended in: the chosen file's. (The toolkit's own
// answer on this desktop is the folder it opened in.)
wxString folderOf(const wxString& path) { return wxFileName(path).GetPath(); }

void hostLog(const wxString& line) { qvhost::hostLog(line.utf8_string()); }

}  // namespace

unsigned short ScreenCapture::RecordingDelay(float rate, int rows)
{
    if (rate != 0) {
        const double d = std::ceil(100.0 / std::min(50.0, double(rate)));
        return !(d > 0) ? 0 : d > 65535 ? 65535 : static_cast<unsigned short>(d);
    }
    // rows * 0.02 / 240 seconds in hundredths, rounded up: rows / 120 taken
    // to the next whole number, counted in integers so that 120 rows is 1.
    if (rows <= 0) return 0;
    return static_cast<unsigned short>(std::min(65535, (rows + 119) / 120));
}

void ScreenCapture::OnScreenshot(wxCommandEvent&)
{
    // The screenshot button shows its copy form while Alt is held.
    if ((frame_.Modifiers() & wxMOD_ALT) != 0)
        CopyScreenshot(frame_.lcdImage);
    else
        SaveScreenShot(frame_.lcdImage);
}

void ScreenCapture::CopyScreenshot(const wxImage& image)
{
    if (!wxTheClipboard->Open()) return;
    if (image.IsOk()) wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(image)));
    wxTheClipboard->Close();
}

void ScreenCapture::SaveScreenShot(const wxImage& image)
{
    const wxString name = nameForNow("png");
    const wxString folder = qvhost::settings::ScreenshotDirectory();
    frame_.SetPaused(true, kPauseModal);
    wxFileDialog dialog(&frame_, "Save Screenshot", folder, name, "PNG Image (*.png)|*.png|All Files (*.*)|*.*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() == wxID_OK) {
        const wxString path = dialog.GetPath();
        hostLog("Screenshot: " + path);
        qvhost::settings::SetScreenshotDirectory(folderOf(path));
        bool saved;
        {
            wxLogNull quiet;  // the failure is reported below, once
            saved = image.IsOk() && image.SaveFile(path);
        }
        if (!saved) logErrorToConsole("Error saving file: %s", path.utf8_string().c_str());
    }
    frame_.SetPaused(false, kPauseModal);
}

void ScreenCapture::OnRecord(wxCommandEvent&)
{
    if (recording) {
        recording = false;
        SaveRecording();
    } else {
        gifEncoder.Reset();
        recording = true;
    }
    frame_.UpdateButtonStates(0);
}

void ScreenCapture::RecordFrame(unsigned short delay)
{
    if (gifEncoder.FrameCount() > 8999) {
        recording = false;
        SaveRecording();
        frame_.UpdateButtonStates(0);
        return;
    }
    gifEncoder.RecordFrame(frame_.lcdImage, delay);
}

void ScreenCapture::CancelRecording()
{
    recording = false;
    gifEncoder.Reset();
    frame_.UpdateButtonStates(0);
    hostLog("Recording cancelled.");
}

void ScreenCapture::SaveRecording()
{
    if (gifEncoder.FrameCount() == 0) {
        qvhost::ringBell();
        return;
    }
    const wxString name = nameForNow("gif");
    const wxString folder = qvhost::settings::CaptureDirectory();
    frame_.SetPaused(true, kPauseModal);
    wxFileDialog dialog(&frame_, "Save Screen Recording", folder, name, "GIF Image (*.gif)|*.gif|All Files (*.*)|*.*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() == wxID_OK) {
        const wxString path = dialog.GetPath();
        hostLog("Capture: " + path);
        qvhost::settings::SetCaptureDirectory(folderOf(path));
        if (!gifEncoder.Encode(path, sim_getEmulateColors() != 0)) hostLog("Error saving file: " + path);
    }
    gifEncoder.Reset();
    frame_.SetPaused(false, kPauseModal);
}
