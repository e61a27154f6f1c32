// The main window's screenshots (saved as PNG or copied to the clipboard)
// and its screen recordings (an animated GIF of the screen, fed by the
// frame loop).
#pragma once

#include <wx/event.h>
#include <wx/image.h>

#include "QVGifEncoder.h"

class MainFrame;

class ScreenCapture {
 public:
  explicit ScreenCapture(MainFrame& frame) : frame_(frame) {}

  void OnScreenshot(wxCommandEvent& event);
  void CopyScreenshot(const wxImage& image);
  void SaveScreenShot(const wxImage& image);
  void OnRecord(wxCommandEvent& event);
  void RecordFrame(unsigned short delay);
  void CancelRecording();
  void SaveRecording();
  // A recorded frame's delay in hundredths of a second, after a frame that
  // redrew `rows` rows at the refresh rate.
  static unsigned short RecordingDelay(float rate, int rows);

  bool recording = false;
  QVGifEncoder gifEncoder;

 private:
  MainFrame& frame_;
};
