// The drawn device in the main window: the screen (the LCD box) with a side
// column to its right (Lock, Menu, volume slider) and a row below it (d-pad,
// B and A, optionally a crank picture). It builds and lays out these
// children, loads the button pictures at the window's pixel density,
// recolours everything from the device look and sizes the screen area for
// the zoom and for full screen. It posts and handles no events itself: the
// main window binds its handlers on the buttons and the slider.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

#include <functional>

#include "DeviceButton.h"
#include "Theme.h"

class wxBoxSizer;
class wxFlexGridSizer;
class wxStaticText;

namespace QWX {

class CrankInput;
class DeviceSlider;
class QVLCDBox;

// An embedded picture (the 2x form when the window's DPI scale is above
// 1.1) adapted to the window's density; invalid when the name is unknown.
wxBitmap LoadSkinPicture(wxWindow* window, const wxString& name);

class DeviceInterfacePanel : public wxControl {
 public:
  // Style bits of Create.
  static constexpr long kLetteredActionButtons = 1;
  static constexpr long kCompactWithCrank = 4;

  explicit DeviceInterfacePanel(DeviceInterfaceColors* colors);
  ~DeviceInterfacePanel() override;

  bool Create(wxWindow* parent, const wxSize& screenSize, long style, bool unused);

  void UpdateTheme();
  void SetDesiredLCDSize(wxSize size);
  void UpdateVolume(uint8_t volume);
  void SetFullScreen(bool fullScreen, bool showSideControls);
  void HideSideControls();
  void ShowSideControls();
  void HideABLabels();
  void ShowABLabels();

  // Menu, B, A, Up, Left, Right, Down.
  void ApplyToFaceButtons(const std::function<void(DeviceButton*)>& apply);
  template <typename Class, typename Handler>
  void BindFaceButtons(void (Class::*method)(wxCommandEvent&), Handler* handler);

  // The name of the picture to decode at a DPI scale: the 2x form above 1.1.
  static wxString PictureName(double dpiScale, const wxString& name);
  // A picture of the kit at this panel's density (invalid when unknown).
  wxBitmap LoadPicture(const wxString& name);

  DeviceInterfaceColors* _deviceColors;
  QVLCDBox* _lcdBox = nullptr;
  double _scale = 1.0;
  wxSize _desiredLCDSize{0, 0};
  bool _fullScreen = false;
  wxFlexGridSizer* _mainSizer = nullptr;
  wxFlexGridSizer* _sideSizer = nullptr;
  DeviceButton* _lockButton = nullptr;
  wxStaticText* _lockLabel = nullptr;
  DeviceButton* _menuButton = nullptr;
  wxStaticText* _menuLabel = nullptr;
  DeviceSlider* _volumeSlider = nullptr;
  wxBoxSizer* _controlsSizer = nullptr;
  DeviceButton* _bButton = nullptr;
  DeviceButton* _aButton = nullptr;
  wxStaticText* _aLabel = nullptr;
  wxStaticText* _bLabel = nullptr;
  DeviceButton* _upButton = nullptr;
  DeviceButton* _leftButton = nullptr;
  DeviceButton* _rightButton = nullptr;
  DeviceButton* _downButton = nullptr;
  DeviceButton* _dpadCenter = nullptr;
  CrankInput* _crankInput = nullptr;
  wxBitmap _volumeIcon;
  wxBitmap _volumeMuteIcon;

 private:
  // The body colour as painted: GTK child windows do not composite, so a
  // fully transparent body shows the parent's background colour.
  wxColour PaintedBody() const;
  void MakeSpeakerIcons();
};

template <typename Class, typename Handler>
void DeviceInterfacePanel::BindFaceButtons(void (Class::*method)(wxCommandEvent&), Handler* handler) {
  ApplyToFaceButtons([&](DeviceButton* b) { b->Bind(wxEVT_BUTTON, method, handler); });
}

}  // namespace QWX
