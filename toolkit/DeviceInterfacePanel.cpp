/*
 * Builds the drawn device around the display box, colours it and resizes it. Create must succeed
 * before the other calls, since they use the child windows and sizers it makes. Colours are read
 * through _deviceColors each time, so the owner changes that structure and then calls UpdateTheme
 * to spread it over the children. SetFullScreen hides the control rows and blackens the
 * surroundings, and it also changes what the size passed to SetDesiredLCDSize means.
 */
#include "DeviceInterfacePanel.h"

#include "CrankInput.h"
#include "DeviceButton.h"
#include "DeviceSlider.h"
#include "QVImageWindow.h"
#include "QVLCDBox.h"
#include "TXWxAdditions.h"
#include "skin_art.h"

#include <wx/image.h>
#include <wx/intl.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cmath>

namespace QWX {

namespace {

constexpr int kMargin = 9;
const wxColour kSpeakerTint(0, 0, 0, 120);

// An unknown name and a failed decode both give an invalid bitmap, which callers test with IsOk.
// The PNG handler is added once, if the application has not done so; wxImage then owns it.
wxBitmap DecodePicture(const wxString& name) {
  const SkinPicture* p = FindSkinPicture(name.utf8_string().c_str());
  if (p == nullptr) return wxBitmap();
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream in(p->data, p->size);
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_PNG)) return wxBitmap();
  return wxBitmap(image);
}

// A fixed spacer for the grids: the minimum size keeps the sizer from collapsing it, and the
// parent window owns it.
wxPanel* EmptyPanel(wxWindow* parent, const wxSize& size) {
  auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_NONE | wxTAB_TRAVERSAL);
  panel->SetMinSize(size);
  return panel;
}

}  // namespace

DeviceInterfacePanel::DeviceInterfacePanel(DeviceInterfaceColors* colors) : _deviceColors(colors) {}

DeviceInterfacePanel::~DeviceInterfacePanel() = default;

wxString DeviceInterfacePanel::PictureName(double dpiScale, const wxString& name) {
  // The double-size picture is taken strictly above 1.1: "lock" at scale 1.0 becomes "lock_2x" at
  // 1.25.
  return dpiScale > 1.1 ? name + "_2x" : name;
}

wxBitmap LoadSkinPicture(wxWindow* window, const wxString& name) {
  const wxBitmap decoded = DecodePicture(DeviceInterfacePanel::PictureName(window->GetDPIScaleFactor(), name));
  if (!decoded.IsOk()) return decoded;
  return TXDPIScaledPNGBitmap(window, decoded);
}

wxBitmap DeviceInterfacePanel::LoadPicture(const wxString& name) { return LoadSkinPicture(this, name); }

bool DeviceInterfacePanel::Create(wxWindow* parent, const wxSize& screenSize, long style, bool) {
  // If the window itself cannot be created, no child exists yet and the panel must not be used
  // further.
  if (!wxControl::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, wxDefaultValidator))
    return false;
  const bool lettered = (style & kLetteredActionButtons) != 0;
  const bool compact = (style & kCompactWithCrank) != 0;
  const int m = kMargin;
  wxFont labelFont(*wxNORMAL_FONT);
  labelFont.SetSymbolicSize(wxFONTSIZE_SMALL);

  // The size of the normal picture becomes both the button's size and its minimum, so the sizers
  // neither stretch nor squeeze the artwork. The codes passed below are distinct single bits from
  // 1 to 64, with 0 for Lock and the middle of the d-pad.
  auto makeButton = [&](const wxString& label, long buttonStyle, const wxString& normal, const wxString& pressed,
                        int code) {
    const wxBitmap n = LoadPicture(normal), p = LoadPicture(pressed);
    auto* b = new DeviceButton(this, wxID_ANY, label, wxDefaultPosition, TXBitmapPointSize(n), buttonStyle);
    b->SetMinSize(TXBitmapPointSize(n));
    b->SetDeviceImages(n, p);
    b->SetButtonCode(code);
    return b;
  };
  auto makeLabel = [&](const wxString& text) {
    auto* t = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    t->SetFont(labelFont);
    return t;
  };

  // Items fill the two columns row by row: a row of spacers, then the display box beside the side
  // column, then the controls beside an empty panel. Adding or dropping a single item would shift
  // everything after it.
  _mainSizer = new wxFlexGridSizer(2, 0, 0);
  _mainSizer->AddGrowableCol(0);
  _mainSizer->Add(EmptyPanel(this, wxSize(0, 9)));
  _mainSizer->Add(EmptyPanel(this, wxSize(0, 9)));
  _lcdBox = new QVLCDBox(this);
  _mainSizer->Add(_lcdBox, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, m);
  _sideSizer = new wxFlexGridSizer(4, 0, 0);
  _sideSizer->AddGrowableCol(0);
  _sideSizer->AddGrowableCol(2);
  _mainSizer->Add(_sideSizer, 0, wxTOP, 4);

  // Each call must add exactly four cells to fill one row of the side grid. The growable empty
  // cells in columns 0 and 2 centre the control between them, and the last cell keeps the right
  // margin.
  auto sideRow = [&](wxWindow* control, int flags, int border) {
    _sideSizer->Add(0, 0);
    _sideSizer->Add(control, 0, flags, border);
    _sideSizer->Add(0, 0);
    _sideSizer->Add(m, m);
  };
  // Lock reports one event per completed click, whereas Menu and the game buttons, with style 1,
  // report press and release separately.
  _lockButton = makeButton("Lock", DeviceButton::kClick, "lock", "lock_pressed", 0);
  sideRow(_lockButton, wxALIGN_CENTER, 0);
  _lockLabel = makeLabel("LOCK");
  sideRow(_lockLabel, wxALIGN_CENTER | wxBOTTOM, 6);
  _menuButton = makeButton("Menu", 1, "menu", "menu_pressed", 64);
  sideRow(_menuButton, wxALIGN_CENTER, 0);
  _menuLabel = makeLabel("MENU");
  sideRow(_menuLabel, wxALIGN_CENTER | wxBOTTOM, 4);
  // The icons have to exist before the slider is given _volumeIcon below.
  MakeSpeakerIcons();
  _volumeSlider = new DeviceSlider(this, wxID_ANY, wxDefaultPosition, wxSize(20, 130), 0);
  _volumeSlider->SetMinSize(wxSize(20, 130));
  _volumeSlider->SetIconImage(_volumeIcon);
  _volumeSlider->SetToolTip(_("Volume"));
  _volumeSlider->SetColors(wxColour(0, 0, 0, 75), wxColour(0, 0, 0, 120), *wxWHITE, wxColour(0, 0, 0, 25));
  sideRow(_volumeSlider, wxALIGN_CENTER_HORIZONTAL, 0);

  _controlsSizer = new wxBoxSizer(wxHORIZONTAL);
  _mainSizer->Add(_controlsSizer, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, m);
  _mainSizer->Add(EmptyPanel(this, wxSize(0, 0)));

  wxFont hint12(*wxNORMAL_FONT);
  hint12.SetPointSize(12);
  wxFont hint23(*wxNORMAL_FONT);
  hint23.SetPointSize(23);

  // Picture names derive from the base: "d_up" also loads "d_up_pressed", "d_up_light" and
  // "d_up_pressed_light". The light pair is the alternate set that UpdateTheme switches to.
  auto arrow = [&](const wxString& label, const wxString& base, int code) {
    DeviceButton* b = makeButton(label, 1, base, base + "_pressed", code);
    b->SetAlternateDeviceImages(LoadPicture(base + "_light"), LoadPicture(base + "_pressed_light"));
    b->SetHintFont(hint12);
    return b;
  };
  _upButton = arrow("Up", "d_up", 4);
  _leftButton = arrow("Left", "d_left", 1);
  _rightButton = arrow("Right", "d_right", 2);
  _downButton = arrow("Down", "d_down", 8);
  // The middle piece is just artwork: it has the same picture for both states and is disabled so
  // that it takes no presses.
  _dpadCenter = makeButton("", 1, "d_middle", "d_middle", 0);
  const wxBitmap middleLight = LoadPicture("d_middle_light");
  _dpadCenter->SetAlternateDeviceImages(middleLight, middleLight);
  _dpadCenter->Enable(false);

  // The empty cells are the corners of a 3x3 grid; the order of the Add calls puts each arrow on
  // its side of the middle.
  auto* dpad = new wxFlexGridSizer(3, 0, 0);
  dpad->Add(0, 0);
  dpad->Add(_upButton);
  dpad->Add(0, 0);
  dpad->Add(_leftButton);
  dpad->Add(_dpadCenter);
  dpad->Add(_rightButton);
  dpad->Add(0, 0);
  dpad->Add(_downButton);
  dpad->Add(0, 0);

  _bButton = makeButton("B", 1, lettered ? "b_action" : "action", lettered ? "b_action_pressed" : "action_pressed", 16);
  _aButton = makeButton("A", 1, lettered ? "a_action" : "action", lettered ? "a_action_pressed" : "action_pressed", 32);
  _bButton->SetHintFont(hint23);
  _aButton->SetHintFont(hint23);
  _bLabel = makeLabel("B");
  _aLabel = makeLabel("A");
  auto* ab = new wxFlexGridSizer(5, 0, 0);
  ab->Add(_bButton);
  ab->Add(_bLabel, 0, wxALIGN_BOTTOM);
  ab->Add(compact ? 11 : 30, 0);
  ab->Add(_aButton);
  ab->Add(_aLabel, 0, wxALIGN_BOTTOM);

  _controlsSizer->Add(8, 0);
  _controlsSizer->Add(dpad);
  // The compact layout narrows this gap by 55 and the one between B and A by 19, which wins back
  // 74 of the 96 pixels taken by the crank and its spacer.
  _controlsSizer->Add(compact ? 25 : 80, 0);
  _controlsSizer->Add(ab, 0, wxTOP, 26);
  if (compact) {
    _controlsSizer->Add(11, 0);
    _crankInput = new CrankInput(this, wxID_ANY, wxDefaultPosition, wxSize(85, 85));
    _crankInput->SetMinSize(wxSize(85, 85));
    _controlsSizer->Add(_crankInput, 0, wxTOP, 20);
  }

  // Theme and size are set before SetSizer, so SetDesiredLCDSize finds no sizer yet and skips its
  // size hints; Fit then lays the panel out once with the final minimum sizes.
  UpdateTheme();
  SetDesiredLCDSize(screenSize);
  _lcdBox->_imageWindow->resetFrameImage(screenSize);

  SetSizer(_mainSizer);
  Fit();
  // An explicit minimum of 0 lets the parent shrink the panel below its content, until a later
  // SetSizeHints sets a new minimum.
  SetMinSize(wxSize(0, 0));
  _mainSizer->SetMinSize(wxSize(0, 0));
  // The device buttons refuse the focus, so the display box takes it.
  _lcdBox->SetFocus();
  return true;
}

// A fully transparent body takes the parent's colour. UpdateTheme gives this result to the panel,
// the display box and the crank, but passes the raw body colour to the buttons, because
// DeviceButton looks up an opaque background itself.
wxColour DeviceInterfacePanel::PaintedBody() const {
  const wxColour body = _deviceColors->bodyColor;
  if (body.IsOk() && body.Alpha() == 0 && GetParent() != nullptr) return GetParent()->GetBackgroundColour();
  return body;
}

void DeviceInterfacePanel::MakeSpeakerIcons() {
  // A valid body colour, even a transparent one, gets the fixed dark tint; without one the tint
  // derives from the text colour.
  const wxColour tint = _deviceColors->bodyColor.IsOk()
                            ? kSpeakerTint
                            : TXColorWithEffect(_deviceColors->textColor, TXColorEffectHover);
  _volumeIcon = TXTintBitmapWithColor(LoadPicture("volume"), tint);
  _volumeMuteIcon = TXTintBitmapWithColor(LoadPicture("volume_mute"), tint);
}

void DeviceInterfacePanel::UpdateTheme() {
  const DeviceInterfaceColors& c = *_deviceColors;
  const wxColour body = PaintedBody();
  const bool alt = c.useAlternateImages;
  SetBackgroundColour(body);
  _lcdBox->SetBackgroundColour(body);
  const wxColour frame = TXColorByAdjustingLightness(c.displayBlack, c.lightnessDelta, 0);
  // The frame around the screen and the image window's background share one colour, so no seam
  // shows between them.
  _lcdBox->_frameColor = frame;
  _lcdBox->_imageWindow->SetBackgroundColour(frame);

  for (DeviceButton* b : {_lockButton, _menuButton}) {
    b->SetBackgroundColour(c.bodyColor);
    b->SetUseAlternateDeviceImage(alt);
  }
  _lockLabel->SetForegroundColour(c.textColor);
  _menuLabel->SetForegroundColour(c.textColor);
  MakeSpeakerIcons();
  _volumeSlider->SetBackgroundColour(c.bodyColor);
  for (DeviceButton* b : {_aButton, _bButton}) {
    b->SetBackgroundColour(c.bodyColor);
    b->SetForegroundColour(c.textColor);
    b->SetUseAlternateDeviceImage(alt);
  }
  _aLabel->SetForegroundColour(c.textColor);
  _bLabel->SetForegroundColour(c.textColor);
  _dpadCenter->SetBackgroundColour(c.bodyColor);
  _dpadCenter->SetUseAlternateDeviceImage(alt);
  for (DeviceButton* b : {_upButton, _rightButton, _downButton, _leftButton}) {
    b->SetBackgroundColour(c.bodyColor);
    b->SetForegroundColour(c.textColor);
    b->SetUseAlternateDeviceImage(alt);
  }
  // The crank exists just in the compact layout.
  if (_crankInput != nullptr) _crankInput->SetBackgroundColour(body);
  Refresh(true);
  Update();
}

void DeviceInterfacePanel::SetDesiredLCDSize(wxSize size) {
  _desiredLCDSize = size;
  wxSize box = size, screen;
  if (!_fullScreen) {
    // In a window the size is the unscaled display: 400x240 at scale 1.5 gives a 600x360 screen in
    // a 618x378 box. In full screen the size is the whole box, so 1920x1080 leaves 1902x1062 for
    // the screen.
    screen = wxSize(int(std::lround(size.x * _scale)), int(std::lround(size.y * _scale)));
    box = screen + wxSize(2 * kMargin, 2 * kMargin);
  } else {
    // The screen view keeps the box's margin on each side.
    screen = wxSize(std::max(0, size.x - 2 * kMargin), std::max(0, size.y - 2 * kMargin));
  }
  _lcdBox->SetMinSize(box);
  _lcdBox->_imageWindow->SetMinSize(screen);
  _lcdBox->_imageWindow->SetSize(screen);
  _lcdBox->_errorOverlay->SetMinSize(screen);
  _lcdBox->Layout();
  // During Create the sizer is not attached yet, and Create does the fitting itself.
  if (GetSizer() != nullptr) GetSizer()->SetSizeHints(this);
}

void DeviceInterfacePanel::UpdateVolume(uint8_t volume) {
  // The byte range 0..255 maps to 0..1, so 128 gives about 0.5; exactly 0 switches to the mute
  // icon.
  _volumeSlider->SetValue(float(volume) / 255.0f);
  _volumeSlider->SetIconImage(volume == 0 ? _volumeMuteIcon : _volumeIcon);
  _volumeSlider->Refresh(true);
}

void DeviceInterfacePanel::SetFullScreen(bool fullScreen, bool showSideControls) {
  // The display is not resized here: the next SetDesiredLCDSize reads this flag. showSideControls
  // matters when leaving full screen; entering it hides both rows regardless.
  _fullScreen = fullScreen;
  if (fullScreen) {
    _mainSizer->Show(_sideSizer, false, true);
    _mainSizer->Show(_controlsSizer, false, true);
    _lcdBox->_frameColor = *wxBLACK;
    _lcdBox->_imageWindow->SetBackgroundColour(*wxBLACK);
    SetBackgroundColour(*wxBLACK);
    _lcdBox->SetBackgroundColour(*wxBLACK);
  } else {
    _mainSizer->Show(_sideSizer, showSideControls, false);
    _mainSizer->Show(_controlsSizer, true, false);
    // The children of the rows were hidden one by one: show them again.
    if (showSideControls) _sideSizer->ShowItems(true);
    _controlsSizer->ShowItems(true);
    // This brings back the theme colours that full screen had replaced with black.
    UpdateTheme();
  }
  _mainSizer->SetSizeHints(this);
  _lcdBox->_drawBezel = !fullScreen;
  _lcdBox->Refresh(true);
}

void DeviceInterfacePanel::HideSideControls() {
  _mainSizer->Show(_sideSizer, false, true);
  // Hidden items take no space, so the panel is fitted again and its minimum size recomputed.
  _mainSizer->SetSizeHints(this);
}

void DeviceInterfacePanel::ShowSideControls() {
  _mainSizer->Show(_sideSizer, true, true);
  _mainSizer->SetSizeHints(this);
}

void DeviceInterfacePanel::HideABLabels() {
  // No layout runs here or in ShowABLabels. The hiding lasts until ShowABLabels, or until leaving
  // full screen shows the whole controls row again.
  _aLabel->Hide();
  _bLabel->Hide();
}

void DeviceInterfacePanel::ShowABLabels() {
  _aLabel->Show();
  _bLabel->Show();
}

void DeviceInterfacePanel::ApplyToFaceButtons(const std::function<void(DeviceButton*)>& apply) {
  // Lock and the d-pad's middle are left out, so the callback sees exactly the buttons with a
  // nonzero code.
  for (DeviceButton* b : {_menuButton, _bButton, _aButton, _upButton, _leftButton, _rightButton, _downButton})
    apply(b);
}

}  // namespace QWX
