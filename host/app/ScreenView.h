// The main window's view: the drawn device with its screen box, the tool
// strip under it, the window's layout (zoom, rotation, full screen), the
// frame output converted into the screen box, and the strip's state display.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <cstdint>

#include "DeviceButton.h"
#include "DeviceInterfacePanel.h"
#include "QVBox.h"
#include "QVLCDBox.h"
#include "Theme.h"
#include "sim.h"

class MainFrame;

class ScreenView {
 public:
  explicit ScreenView(MainFrame& frame) : frame_(frame) {}

  // Display output.
  int RenderDisplay(bool yield);
  static void UpdateImageFromBuffer(wxImage& image, const unsigned char* buffer, int rotation, unsigned setColour,
                                    unsigned clearColour, int scaleShift, wxPoint offset, int rowBytes);
  void ResetFrameBufferImages();
  void UpdateDeviceColor();

  // The layout: zoom, rotation, full screen and the device controls.
  void ApplyLCDSize();
  void SetZoom(int zoom);
  void Rotate(bool clockwise);
  void OnZoom(wxCommandEvent& event);
  void OnFullScreen(wxCommandEvent& event);
  void OnSize(wxSizeEvent& event);
  // Entering or leaving full screen, whoever asked for it (the View menu or
  // the window manager).
  void OnFullScreenChange(wxFullScreenEvent& event);
  // The window sized for the zoom, fitted to the display's work area, its
  // smallest size that of the smallest screen.
  void FitWindowToZoom();
  // The screen's scale from the window's size: the largest that keeps the
  // layout whole, in the device's aspect. In full screen the screen takes
  // the whole window.
  void FitScreenToWindow();
  // The layout (the drawn device, the strip and the side panel) as the
  // frame's full-screen state has it.
  void SyncFullScreenLayout();
  // The display's work area the window is fitted to; tests replace it.
  wxRect (*workArea)(const wxWindow* window) = nullptr;
  void ToggleDeviceControls(bool show);
  void OnToggleDeviceControls(wxCommandEvent& event);
  // Gives the keyboard focus to the drawn device's panel.
  void FocusSkinPanel();

  // The strip's buttons as the pause, the modifier keys and the tool
  // windows have them.
  void UpdateButtonStates(int modifiers);

  QWX::Theme theme;
  QWX::DeviceInterfacePanel* skinPanel = nullptr;
  // The skin's screen box (skinPanel->_lcdBox), which the frame output feeds.
  QWX::QVLCDBox* lcdBox = nullptr;
  wxBoxSizer* mainSizer = nullptr;
  QWX::QVBox* controlPanelTopRule = nullptr;
  wxPanel* controlButtonsPanel = nullptr;
  QWX::QVBox* controlPanelBottomRule = nullptr;
  QWX::DeviceButton* pauseButton = nullptr;
  QWX::DeviceButton* restartButton = nullptr;
  QWX::DeviceButton* consoleButton = nullptr;
  QWX::DeviceButton* samplerButton = nullptr;
  QWX::DeviceButton* memoryButton = nullptr;
  QWX::DeviceButton* screenshotButton = nullptr;
  QWX::DeviceButton* recordButton = nullptr;
  QWX::DeviceButton* deviceButton = nullptr;
  QWX::DeviceButton* deviceControlsButton = nullptr;
  wxBitmap pauseIcon;
  wxBitmap startIcon;
  wxBitmap startFrameIcon;
  wxBitmap reloadIcon;
  wxBitmap reloadPauseIcon;
  wxBitmap reloadClearIcon;
  int zoom = 1;
  wxImage lcdImage;
  wxImage screenImage;
  wxImage debugImage;
  wxImage updatesImage;
  wxImage spriteRectsImage;

 protected:
  // The drawn device, the strip and the side panel in the window's sizer.
  void BuildContent();
  void BindViewEvents();

 private:
  // The smallest scale the window can be made for (in tenths), and the
  // largest.
  static constexpr int kSmallestTenths = 5;
  static constexpr int kLargestZoom = 8;
  void SetScreenScale(double scale);
  // Whether the layout with the screen at this scale (in tenths) fits the
  // client size.
  bool LayoutFits(const wxSize& client, int tenths);
  // The largest scale (in tenths) whose layout fits the client size.
  int FittingScale(const wxSize& client);
  wxRect WorkArea() const;

  bool layoutFullScreen_ = false;
  bool controlsBeforeFullScreen_ = true;
  // The client size, rendered size and side panel the screen was last
  // fitted for.
  wxSize fittedClient_ = wxDefaultSize;
  wxSize fittedRendered_ = wxDefaultSize;
  bool fittedControls_ = false;

  void BuildButtonStrip(const wxColour& panelBackground, const wxColour& textColor);
  // A strip icon at the window's density, tinted (untinted for an invalid
  // colour).
  wxBitmap StripIcon(const wxString& name, const wxColour& tint);

  MainFrame& frame_;

  // What the screen box shows now, so an unchanged frame is not shown again.
  struct ShownFrame {
    int rotation = 0;
    uint32_t white = 0, black = 0;
    bool debugOverlay = false;
    bool operator==(const ShownFrame&) const = default;
  };
  ShownFrame shownFrame;
  uint8_t shownPixels[kSimBufferBytes] = {};
  bool shownValid = false;
};

// Blends the source over the destination by the source's alpha.
void AlphaBlend(wxImage& destination, const wxImage& source);

// The runtime's display hook.
void RenderDisplayFromC(int yield);
