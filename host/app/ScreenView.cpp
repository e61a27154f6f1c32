#include "ScreenView.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "GameFileDropTarget.h"
#include "MainFrame.h"
#include "OSXAdditions.h"
#include "QVImageWindow.h"
#include "TXWxAdditions.h"
#include "display_conversion.h"
#include "gfx/framebuffer.h"
#include "platform_hooks.h"
#include "sdk_config.h"
#include "system/quorvane.h"

namespace {

namespace settings = qvhost::settings;

const char* const kTitle = "Quorvane Simulator";

uint32_t packed(const wxColour& c) { return qvhost::packColour(c.Red(), c.Green(), c.Blue(), c.Alpha()); }

qvhost::PixelTarget pixelsOf(wxImage& image)
{
    qvhost::PixelTarget t;
    if (!image.IsOk()) return t;
    t.rgb = image.GetData();
    t.alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    t.width = image.GetWidth();
    t.height = image.GetHeight();
    return t;
}

wxSize renderedSize()
{
    int w = 400, h = 240;
    sim_getRotatedDimensions(&w, &h);
    return wxSize(w, h);
}


}  // namespace

void ScreenView::BuildContent()
{
    const wxColour panelBackground(0, 0, 0, 0);
    // The panel has no dark backdrop of its own here: it shows the theme's
    // background. The light text and faint rings suit a dark one; a light
    // theme takes its own text colour, and rings of the same contrast.
    const wxColour behind = frame_.GetBackgroundColour();
    const bool darkBehind = QWX::TXIsDarkColor(behind);
    const wxColour textColor =
        darkBehind ? QWX::TXGetThemeColor(&frame_, QWX::Color_LightText, "theme_text_color", "dark")
                   : QWX::TXColorWithContrast(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), behind, 4.5);
    const wxColour fill =
        darkBehind ? (QWX::TXIsDarkColor(textColor) ? wxColour(0, 0, 0, 10) : wxColour(255, 255, 255, 30))
                   : QWX::TXColorWithContrast(wxColour(150, 150, 150), behind, 4.5);

    frame_.SetDropTarget(new GameFileDropTarget(&frame_));

    mainSizer = new wxBoxSizer(wxVERTICAL);

    // The drawn device. The panel holds the keyboard focus, so every key
    // reaches the handlers below.
    skinPanel = new QWX::DeviceInterfacePanel(&theme);
    skinPanel->_scale = 1.0;
    skinPanel->Create(&frame_, renderedSize(), QWX::DeviceInterfacePanel::kLetteredActionButtons, false);
    skinPanel->SetDesiredLCDSize(frame_.IsFullScreen() ? frame_.GetClientSize() : renderedSize());
    skinPanel->_scale = zoom;
    skinPanel->SetDesiredLCDSize(skinPanel->_desiredLCDSize);
    frame_.shownVolume = uint8_t(sim_getVolume());
    skinPanel->UpdateVolume(frame_.shownVolume);
    // The drawn device takes the room the window has beyond the layout.
    mainSizer->Add(skinPanel, 1, wxEXPAND);
    lcdBox = skinPanel->_lcdBox;
    frame_.BindSkinInput();

    BuildButtonStrip(panelBackground, textColor);

    frame_.BuildSidePanel(mainSizer, panelBackground, textColor, fill);
}

wxBitmap ScreenView::StripIcon(const wxString& name, const wxColour& tint)
{
    const wxBitmap icon = QWX::LoadSkinPicture(&frame_, name);
    return tint.IsOk() ? QWX::TXTintBitmapWithColor(icon, tint) : icon;
}

void ScreenView::BuildButtonStrip(const wxColour& panelBackground, const wxColour& textColor)
{
    wxColour disabledText = textColor;
    disabledText.MakeDisabled(75);

    controlButtonsPanel = QWX::TXCreateVisualEffectsPanel(&frame_, true);
    controlButtonsPanel->SetName("control_buttons_panel");
    controlButtonsPanel->SetBackgroundColour(panelBackground);
    auto* strip = new wxBoxSizer(wxVERTICAL);
    controlButtonsPanel->SetSizer(strip);
    auto rule = [&] {
        auto* r = new QWX::QVBox(controlButtonsPanel, QWX::QVBoxTypeColor);
        r->_color = wxColour(0, 0, 0, 90);
        r->SetBackgroundColour(panelBackground);
        QWX::TXControlSetDarkTheme(r);
        return r;
    };
    controlPanelTopRule = rule();
    strip->Add(controlPanelTopRule, 0, wxEXPAND);

    pauseIcon = StripIcon("control_pause", textColor);
    startIcon = StripIcon("control_start", textColor);
    startFrameIcon = StripIcon("control_start_frame", textColor);
    reloadIcon = StripIcon("control_reload", textColor);
    reloadPauseIcon = StripIcon("control_reload_pause", textColor);
    reloadClearIcon = StripIcon("control_reload_clear", textColor);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto button = [&](const wxString& label, const wxBitmap& icon, const wxString& tooltip,
                      void (MainFrame::*handler)(wxCommandEvent&)) {
        auto* b = new QWX::DeviceButton(controlButtonsPanel, wxID_ANY, label, wxDefaultPosition, wxSize(30, 30),
                                        QWX::DeviceButton::kClick | QWX::DeviceButton::kHover);
        b->SetMinSize(wxSize(30, 30));
        b->SetIconImage(icon);
        b->SetForegroundColour(textColor);
        b->SetBackgroundColour(panelBackground);
        b->SetToolTip(tooltip);
        b->Bind(wxEVT_BUTTON, handler, &frame_);
        return b;
    };
    const int tool = wxALIGN_CENTER_VERTICAL | wxALL;
    buttons->Add(6, 0);
    pauseButton = button("Pause", pauseIcon, "Pause Game", &MainFrame::OnPauseButton);
    buttons->Add(pauseButton, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    buttons->Add(2, 0);
    restartButton = button("Restart", StripIcon("control_reload", textColor), "Restart Game", &MainFrame::OnReset);
    buttons->Add(restartButton, 0, wxALIGN_CENTER_VERTICAL);
    buttons->Add(12, 0);
    consoleButton = button("Console", StripIcon("control_console", textColor), "Console", &MainFrame::OnConsoleButton);
    buttons->Add(consoleButton, 0, tool, 2);
    samplerButton =
        button("Time Sampler", StripIcon("control_profiler", textColor), "Time Sampler", &MainFrame::OnSamplerButton);
    buttons->Add(samplerButton, 0, tool, 2);
    memoryButton =
        button("Memory Profile", StripIcon("control_memory", textColor), "Memory Profile", &MainFrame::OnMemoryButton);
    memoryButton->SetDisabledIcon(StripIcon("control_memory", disabledText));
    buttons->Add(memoryButton, 0, tool, 2);
    buttons->Add(12, 0);
    screenshotButton = button("Screenshot", StripIcon("control_screenshot", textColor), "Take a Screenshot",
                              &MainFrame::OnScreenshot);
    screenshotButton->SetAlternateIconImage(StripIcon("control_screenshot_copy", textColor));
    buttons->Add(screenshotButton, 0, tool, 2);
    recordButton = button("Record", StripIcon("control_record", textColor), "Record the Screen", &MainFrame::OnRecord);
    recordButton->SetDisabledIcon(StripIcon("control_record", disabledText));
    recordButton->SetAlternateIconImage(StripIcon("control_record_red", wxColour()));
    buttons->Add(recordButton, 0, tool, 2);
    buttons->AddStretchSpacer(1);
    deviceButton = button("Device", StripIcon("control_console_device", textColor), "Device Options",
                          &MainFrame::OnDeviceAction);
    deviceButton->SetDisabledIcon(StripIcon("control_console_device", disabledText));
    deviceButton->Enable(false);
    buttons->Add(deviceButton, 0, tool, 2);
    deviceControlsButton = button("Device Controls", StripIcon("control_drawer", textColor),
                                  "Show or Hide the Device Controls", &MainFrame::OnToggleDeviceControls);
    buttons->Add(deviceControlsButton, 0, tool, 2);
    buttons->Add(6, 0);

    strip->Add(buttons, 0, wxEXPAND);
    controlPanelBottomRule = rule();
    strip->Add(controlPanelBottomRule, 0, wxEXPAND | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    mainSizer->Add(controlButtonsPanel, 0, wxEXPAND);
}

// ---------------------------------------------------------------------------
// Display output.

void ScreenView::UpdateImageFromBuffer(wxImage& image, const unsigned char* buffer, int rotation, unsigned setColour,
                                      unsigned clearColour, int scaleShift, wxPoint offset, int rowBytes)
{
    qvhost::convertOneBitBuffer(pixelsOf(image), buffer, rotation, setColour, clearColour, scaleShift, offset.x,
                                offset.y, rowBytes);
}

void AlphaBlend(wxImage& destination, const wxImage& source)
{
    qvhost::alphaBlendPixels(pixelsOf(destination), pixelsOf(const_cast<wxImage&>(source)));
}

int ScreenView::RenderDisplay(bool yield)
{
    const int rows = sim_render(0);
    const int rotation = sim_getRotation();
    const uint32_t white = packed(theme.displayWhite), black = packed(theme.displayBlack);
    const uint8_t* frameBuffer = sim_getFrameBuffer();
    const bool debugOverlay = sim_getEnableDebugOverlay() && qv_isLocked() == 0;
    const bool debugClear = debugOverlay && qvhost::oneBitBufferIsClear(sim_getDebugBuffer1bit(), kSimRowBytes);

    // A frame that shows just what the window shows already (a game that
    // redraws an unchanged screen) is neither converted nor repainted.
    const ShownFrame shown{rotation, white, black, debugOverlay};
    const bool plain = frameBuffer != nullptr && (!debugOverlay || debugClear) && !sim_getHighlightUpdates() &&
                       !sim_getShowCollisions();
    if (plain && shownValid && shown == shownFrame && memcmp(shownPixels, frameBuffer, kSimBufferBytes) == 0) {
        if (yield && wxTheApp != nullptr) wxTheApp->Yield(true);
        return rows;
    }
    shownValid = plain;
    if (plain) {
        shownFrame = shown;
        memcpy(shownPixels, frameBuffer, kSimBufferBytes);
    }

    UpdateImageFromBuffer(lcdImage, frameBuffer, rotation, white, black, 0, wxPoint(0, 0), kSimRowBytes);

    const int s = sim_getDisplayScale();
    int ox = 0, oy = 0;
    sim_getDisplayOffset(&ox, &oy);
    if (debugClear) {
        // Nothing drawn on the overlay (the usual case): its blend would only
        // shift each colour a step, so the screen is converted in those
        // colours at once instead of converting and blending every frame.
        UpdateImageFromBuffer(screenImage, sim_getFrameBuffer(), rotation, qvhost::colourUnderClearOverlay(white),
                              qvhost::colourUnderClearOverlay(black), 0, wxPoint(0, 0), kSimRowBytes);
    } else if (debugOverlay) {
        if (screenImage.GetSize() == lcdImage.GetSize())
            memcpy(screenImage.GetData(), lcdImage.GetData(), size_t(lcdImage.GetWidth()) * lcdImage.GetHeight() * 3);
        UpdateImageFromBuffer(debugImage, sim_getDebugBuffer1bit(), rotation, sim_getDebugDrawColor(), 0, s,
                              wxPoint(ox, oy), kSimRowBytes);
        AlphaBlend(screenImage, debugImage);
    } else if (screenImage.GetSize() == lcdImage.GetSize()) {
        memcpy(screenImage.GetData(), lcdImage.GetData(), size_t(lcdImage.GetWidth()) * lcdImage.GetHeight() * 3);
    }
    if (sim_getHighlightUpdates()) {
        UpdateImageFromBuffer(updatesImage, sim_getUpdateBuffer(), rotation, sim_getUpdateDrawColor(), 0, s,
                              wxPoint(ox, oy), kSimRowBytes);
        AlphaBlend(screenImage, updatesImage);
    }
    if (sim_getShowCollisions()) {
        UpdateImageFromBuffer(spriteRectsImage, sim_getSpriteRectsBuffer(), rotation, sim_getSpriteRectColor(), 0, s,
                              wxPoint(ox, oy), kSimRowBytes);
        AlphaBlend(screenImage, spriteRectsImage);
    }

    QWX::QVImageWindow* view = lcdBox->_imageWindow;
    view->_frameImage = screenImage;
    QWX::OSXSetLayerImage(view, screenImage);

    if (yield && wxTheApp != nullptr) wxTheApp->Yield(true);
    return rows;
}

void RenderDisplayFromC(int yield)
{
    if (mainFrame != nullptr) mainFrame->RenderDisplay(yield != 0);
}

void ScreenView::ResetFrameBufferImages()
{
    shownValid = false;
    const wxSize size = renderedSize();
    lcdBox->_imageWindow->resetFrameImage(size);
    screenImage = wxImage(size, true);
    lcdImage = wxImage(size, true);
    for (wxImage* overlay : {&debugImage, &updatesImage, &spriteRectsImage}) {
        *overlay = wxImage(size, true);
        overlay->InitAlpha();
        memset(overlay->GetAlpha(), 0, size_t(size.x) * size.y);
    }
}

void ScreenView::UpdateDeviceColor()
{
    shownValid = false;
    if (sim_getEmulateColors()) {
        theme = QWX::Theme();
    } else {
        theme.bodyColor = wxColour(0, 0, 0, 0);
        theme.textColor = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
        theme.lightnessDelta = 0.08;
        theme.displayWhite = wxColour(255, 255, 255, 255);
        theme.displayBlack = wxColour(0, 0, 0, 255);
        theme.useAlternateImages = QWX::TXIsDarkColor(theme.textColor);
    }
    skinPanel->UpdateTheme();
    skinPanel->UpdateVolume(uint8_t(sim_getVolume()));
    frame_.Refresh(true);
    frame_.Update();
}

void ScreenView::ApplyLCDSize()
{
    skinPanel->SetDesiredLCDSize(frame_.IsFullScreen() ? frame_.GetClientSize() : renderedSize());
}

void ScreenView::SetScreenScale(double scale)
{
    skinPanel->_scale = scale;
    skinPanel->SetDesiredLCDSize(renderedSize());
}

bool ScreenView::LayoutFits(const wxSize& client, int tenths)
{
    SetScreenScale(tenths / 10.0);
    const wxSize natural = mainSizer->GetMinSize();
    return natural.x <= client.x && natural.y <= client.y;
}

int ScreenView::FittingScale(const wxSize& client)
{
    // The layout's size grows with the screen, but not in one straight line
    // (the drawn device's side controls can be taller than a small screen):
    // the largest scale whose layout fits is searched for. The scale goes in
    // tenths, as the screen box draws its picture, so the picture fills the
    // box exactly and a zoom's own size gives that zoom.
    int low = kSmallestTenths, high = kLargestZoom * 10;
    if (!LayoutFits(client, low)) return low;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (LayoutFits(client, middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

wxRect ScreenView::WorkArea() const
{
    if (workArea != nullptr) return workArea(&frame_);
    const int index = wxDisplay::GetFromWindow(&frame_);
    return wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
}

void ScreenView::FitWindowToZoom()
{
    if (skinPanel == nullptr || mainSizer == nullptr) return;
    SyncFullScreenLayout();
    if (frame_.IsFullScreen()) {
        ApplyLCDSize();
        frame_.Layout();
        return;
    }
    SetScreenScale(kSmallestTenths / 10.0);
    const wxSize smallest = mainSizer->GetMinSize();
    SetScreenScale(zoom);
    wxSize target = mainSizer->GetMinSize();
    // The window keeps within the display's work area (less its own title
    // bar and borders): a zoom too large for it gets the largest screen that
    // fits instead.
    const wxRect area = WorkArea();
    const wxSize decoration = frame_.GetSize() - frame_.GetClientSize();
    const wxSize room(area.width - std::max(0, decoration.x), area.height - std::max(0, decoration.y));
    if (!area.IsEmpty() && (target.x > room.x || target.y > room.y)) {
        const int fitted = std::min(FittingScale(room), zoom * 10);
        SetScreenScale(fitted / 10.0);
        target = mainSizer->GetMinSize();
    }
    fittedClient_ = wxDefaultSize;
    frame_.SetMinClientSize(smallest);
    frame_.SetClientSize(target);
    if (!area.IsEmpty()) {
        // The whole window on the work area, its title bar first.
        const wxSize outer = frame_.GetSize();
        wxPoint at = frame_.GetPosition();
        at.x = std::max(area.x, std::min(at.x, area.GetRight() + 1 - outer.x));
        at.y = std::max(area.y, std::min(at.y, area.GetBottom() + 1 - outer.y));
        if (at != frame_.GetPosition()) frame_.Move(at);
    }
    frame_.Layout();
}

void ScreenView::FitScreenToWindow()
{
    if (skinPanel == nullptr || mainSizer == nullptr) return;
    SyncFullScreenLayout();
    if (frame_.IsFullScreen()) {
        ApplyLCDSize();
        fittedClient_ = wxDefaultSize;
        return;
    }
    // The screen scales with the window, keeping its aspect, the rest of the
    // layout whole around it.
    const wxSize client = frame_.GetClientSize();
    if (client.x <= 0 || client.y <= 0) return;
    const wxSize rendered = renderedSize();
    const bool controls = frame_.directionalPanel != nullptr && frame_.directionalPanel->IsShown();
    if (client == fittedClient_ && rendered == fittedRendered_ && controls == fittedControls_) return;
    SetScreenScale(FittingScale(client) / 10.0);
    fittedClient_ = client;
    fittedRendered_ = rendered;
    fittedControls_ = controls;
}

void ScreenView::SyncFullScreenLayout()
{
    const bool full = frame_.IsFullScreen();
    if (full == layoutFullScreen_) return;
    layoutFullScreen_ = full;
    // Full screen shows the screen alone on black; out of it the drawn
    // device, the strip and the side panel come back as they were.
    if (full) controlsBeforeFullScreen_ = frame_.directionalPanel->IsShown();
    skinPanel->SetFullScreen(full, true);
    mainSizer->Show(controlButtonsPanel, !full, true);
    mainSizer->Show(controlPanelTopRule, !full, true);
    mainSizer->Show(frame_.directionalPanel, !full && controlsBeforeFullScreen_, true);
    mainSizer->Show(controlPanelBottomRule, !full && controlsBeforeFullScreen_, true);
    fittedClient_ = wxDefaultSize;
}

void ScreenView::SetZoom(int z)
{
    if (z == zoom) return;
    zoom = z;
    FitWindowToZoom();
    FocusSkinPanel();
}

void ScreenView::OnZoom(wxCommandEvent& event)
{
    const int z = event.GetId() == kCmdZoom3 ? 3 : event.GetId() == kCmdZoom2 ? 2 : 1;
    settings::SetZoom(z);
    SetZoom(z);
}

void ScreenView::Rotate(bool clockwise)
{
    if (frame_.recording) frame_.CancelRecording();
    sim_rotate(clockwise ? 1 : 0);
    settings::SetRotation(sim_getRotation());
    FitWindowToZoom();
    FocusSkinPanel();
    ResetFrameBufferImages();
    double x, y, z;
    frame_.ReadAccelerometer(x, y, z);
    frame_.SimulatorAccelerometerAction(x, y, z);
}

void ScreenView::OnFullScreen(wxCommandEvent&)
{
    const bool f = frame_.IsFullScreen();
    frame_.ShowFullScreen(!f, wxFULLSCREEN_ALL);
    // The size and full-screen events lay the window out as well; a window
    // that took no new size in the toolkit's own time is laid out here.
    FitScreenToWindow();
    FocusSkinPanel();
    frame_.Layout();
}

void ScreenView::OnSize(wxSizeEvent& event)
{
    FitScreenToWindow();
    event.Skip();
}

void ScreenView::OnFullScreenChange(wxFullScreenEvent& event)
{
    FitScreenToWindow();
    frame_.Layout();
    event.Skip();
}

void ScreenView::UpdateButtonStates(int modifiers)
{
    const bool paused = IsPaused() != 0;
    frame_.SetTitle(paused ? wxString(kTitle) + " (Paused)" : wxString(kTitle));
    if (!frame_.controlDeviceMode) {
        if (frame_.crankDockedCheckBox != nullptr) {
            const bool docked = sim_isCrankDocked() != 0;
            if (frame_.crankDockedCheckBox->GetValue() != docked) frame_.crankDockedCheckBox->SetValue(docked);
        }
        if (skinPanel != nullptr)
            skinPanel->ApplyToFaceButtons(
                [](QWX::DeviceButton* b) { b->SetHighlighted(sim_isButtonDown(b->_buttonCode) != 0); });
    }
    if (pauseButton == nullptr) return;

    const bool alt = (modifiers & wxMOD_ALT) != 0, shift = (modifiers & wxMOD_SHIFT) != 0;
    if (alt && paused) {
        pauseButton->SetIconImage(startFrameIcon);
        pauseButton->SetToolTip("Resume One Frame");
    } else {
        pauseButton->SetIconImage(paused ? startIcon : pauseIcon);
        pauseButton->SetToolTip(paused ? "Resume" : "Pause");
    }
    // The memory, console and sampler buttons show their windows as pressed.
    memoryButton->SetState(gameHasLua ? frame_.memoryFrame != nullptr && frame_.memoryFrame->IsShown()
                                      : frame_.mallocFrame != nullptr);
    consoleButton->SetState(frame_.consoleFrame != nullptr && frame_.consoleFrame->IsShown());
    samplerButton->SetState(frame_.samplerFrame != nullptr && frame_.samplerFrame->IsShown());
    recordButton->Enable(!paused);
    recordButton->SetUseAlternateIcon(frame_.recording);
    screenshotButton->SetUseAlternateIcon(alt);
    screenshotButton->SetToolTip(alt ? "Copy a Screenshot" : "Take a Screenshot");
    if (alt) {
        restartButton->SetIconImage(shift ? reloadClearIcon : reloadPauseIcon);
        restartButton->SetToolTip(shift ? "Clear Launch Args & Restart" : "Restart & Pause");
    } else {
        restartButton->SetIconImage(reloadIcon);
        restartButton->SetToolTip("Restart");
    }
}

void ScreenView::ToggleDeviceControls(bool show)
{
    if (frame_.directionalPanel->IsShown() == show) return;
    mainSizer->Show(frame_.directionalPanel, show);
    mainSizer->Show(controlPanelBottomRule, show, true);
    FitWindowToZoom();
    settings::ShowDeviceControls.Write(show);
}

void ScreenView::OnToggleDeviceControls(wxCommandEvent&) { ToggleDeviceControls(!frame_.directionalPanel->IsShown()); }

void ScreenView::FocusSkinPanel()
{
    if (skinPanel != nullptr) skinPanel->SetFocus();
}

void ScreenView::BindViewEvents()
{
    frame_.Bind(wxEVT_SIZE, &ScreenView::OnSize, this);
    frame_.Bind(wxEVT_FULLSCREEN, &ScreenView::OnFullScreenChange, this);
}
