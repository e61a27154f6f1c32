/*
 * Shows log output in a window with a search banner and a command line that feeds Lua to the
 * running simulator or to a device on the serial line. Messages enter through a static callback
 * that finds the window by one shared pointer; a message from another thread is queued as an event
 * and drawn later on the main thread. The constructor publishes the pointer first and installs the
 * callback last, and Destroy undoes both. A typed line goes through the history, is sorted by its
 * prefix, and ends at the serial port, the device's compiled chunk or the live Lua state, whose
 * errors come back through the same callback.
 */
#include "ConsoleFrame.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/thread.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "QVBox.h"
#include "QuorvaneSerial.h"
#include "TXWxAdditions.h"
#include "base/globals.h"
#include "console_font.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform_hooks.h"
#include "qvButton.h"
#include "sdk_config.h"
#include "system/gameload.h"
#include "system_bell.h"

// Carries one message to the main thread: the level as the event's int, the text as its string.
wxDEFINE_EVENT(qvEVT_LOG_MESSAGE, wxThreadEvent);

namespace {

// The one console, and the lock that keeps a line queued from another thread
// from reaching a console that Destroy has already let go.
std::mutex consoleLock;
// Set in the constructor and cleared in Destroy, both under consoleLock; null means that messages
// are dropped.
ConsoleFrame* _this = nullptr;

const wxColour console_info("#7e8087");
const wxColour console_info_dark("#abacae");
const wxColour console_device("#3689e6");
const wxColour console_device_dark("#64baff");
const wxColour console_warn("#d48e15");
const wxColour console_warn_dark("#ffe16b");
const wxColour console_err("#c6262e");
const wxColour console_err_dark("#ed5353");

// Asked anew for each message, so lines logged after a theme change get the colours that suit the
// new background.
bool DarkAppearance() { return wxSystemSettings::GetAppearance().IsUsingDarkBackground(); }

// The text colour of a level; invalid for plain output.
wxColour LevelColour(QVLogLevel level, bool dark)
{
    switch (level) {
    case kQVLogInfo: return dark ? console_info_dark : console_info;
    case kQVLogDevice: return dark ? console_device_dark : console_device;
    case kQVLogWarning: return dark ? console_warn_dark : console_warn;
    case kQVLogError: return dark ? console_err_dark : console_err;
    // An invalid colour tells LogMessage to leave the log's default style as it is.
    default: return wxNullColour;
    }
}

void WriteStandardOutput(const wxString& text)
{
    // The buffer's own length is used for the write, so a null character inside the text does not
    // cut it short.
    const wxScopedCharBuffer bytes = text.utf8_str();
    fwrite(bytes.data(), 1, bytes.length(), stdout);
    fflush(stdout);
}

// The buttons' template icons, drawn in black on a transparent square of
// `side` pixels; the button tints them.
enum class Icon { FindPrevious, FindNext, CloseFind, Simulator, Device };

// The shapes are given in multiples of the unit the drawing helper passes in, so one outline
// serves both the 16 and the 32 pixel picture.
wxBitmap DrawIcon(Icon icon, int side)
{
    return QWX::TXDrawTemplateIcon(side, [icon](wxGraphicsPath& path, double u) {
        switch (icon) {
        case Icon::FindPrevious:
            path.MoveToPoint(3 * u, 10 * u);
            path.AddLineToPoint(8 * u, 5 * u);
            path.AddLineToPoint(13 * u, 10 * u);
            break;
        case Icon::FindNext:
            path.MoveToPoint(3 * u, 6 * u);
            path.AddLineToPoint(8 * u, 11 * u);
            path.AddLineToPoint(13 * u, 6 * u);
            break;
        case Icon::CloseFind:
            path.MoveToPoint(4 * u, 4 * u);
            path.AddLineToPoint(12 * u, 12 * u);
            path.MoveToPoint(12 * u, 4 * u);
            path.AddLineToPoint(4 * u, 12 * u);
            break;
        case Icon::Simulator:  // a desktop screen on its foot
            path.AddRoundedRectangle(1.5 * u, 2.5 * u, 13 * u, 9 * u, 1.5 * u);
            path.MoveToPoint(5 * u, 14 * u);
            path.AddLineToPoint(11 * u, 14 * u);
            break;
        case Icon::Device:  // the handheld with its screen and crank
            path.AddRoundedRectangle(1.5 * u, 2.5 * u, 11 * u, 11 * u, 2 * u);
            path.AddRectangle(4 * u, 5 * u, 6 * u, 4 * u);
            path.MoveToPoint(12.5 * u, 8 * u);
            path.AddLineToPoint(15 * u, 8 * u);
            break;
        }
    });
}

// The icon for the window: the 2x picture when its scale factor exceeds 1.1.
wxBitmap WindowIcon(wxWindow* window, Icon icon)
{
    // At a scale of 1.25 the picture is 32 pixels with a scale factor of 2, which still counts as
    // 16 logical units; at 1.0 it is a plain 16.
    const bool twice = window->GetDPIScaleFactor() > 1.1;
    wxBitmap bitmap = DrawIcon(icon, twice ? 32 : 16);
    if (twice) bitmap.SetScaleFactor(2.0);
    return QWX::TXDPIScaledPNGBitmap(window, bitmap);
}

// The picture and the tint flag are set directly on the button, so the tinted copy, the cached
// best size and the drawing each have to be renewed here, after the fields hold their new values.
void SetButtonIcon(qvButton* button, const wxBitmap& bitmap)
{
    button->_image = bitmap;
    button->_tintImage = true;
    button->UpdateTintImage();
    button->InvalidateBestSize();
    button->Refresh();
}

// The button is a child of `parent`, but the picture's resolution follows the scale factor of
// `sizing`, for which the constructor passes the frame.
qvButton* IconButton(wxWindow* parent, wxWindow* sizing, Icon icon, const wxString& tip)
{
    auto* button = new qvButton(parent, wxID_ANY, wxEmptyString);
    SetButtonIcon(button, WindowIcon(sizing, icon));
    button->SetToolTip(tip);
    return button;
}

// Collects a chunk's dump.
int writer(lua_State*, const void* bytes, size_t length, void* userData)
{
    // Lua may hand over one dump in several pieces, so each is appended; returning 0 tells it to
    // go on.
    static_cast<std::string*>(userData)->append(static_cast<const char*>(bytes), length);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and shutdown.

ConsoleFrame::ConsoleFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Console", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame")
{
    {
        std::lock_guard<std::mutex> guard(consoleLock);
        _this = this;
    }

    // The find banner.
    findBanner = new QWX::QVBox(this, QWX::QVBoxTypeColor);
    auto* bannerSizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    searchField = new wxSearchCtrl(findBanner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, "Search");
    // Only the width is fixed; the height stays the control's own best one.
    searchField->SetMinSize(wxSize(240, searchField->GetBestSize().y));
    row->Add(searchField, 0, wxALIGN_CENTER_VERTICAL | wxALL, 8);
    qvButton* previousButton = IconButton(findBanner, this, Icon::FindPrevious, "Find Previous");
    qvButton* nextButton = IconButton(findBanner, this, Icon::FindNext, "Find Next");
    closeFindButton = IconButton(findBanner, this, Icon::CloseFind, "Close Find");
    row->Add(previousButton, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(nextButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    row->Add(closeFindButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
    bannerSizer->Add(row, 0, wxEXPAND);
    bannerSizer->Add(new QWX::QVBox(findBanner, QWX::QVBoxTypeDivider), 0, wxEXPAND);
    findBanner->SetSizer(bannerSizer);
    searchField->Bind(wxEVT_SEARCHCTRL_SEARCH_BTN, &ConsoleFrame::OnFindNext, this);
    searchField->Bind(wxEVT_SEARCHCTRL_CANCEL_BTN, &ConsoleFrame::OnFindClear, this);
    searchField->Bind(wxEVT_TEXT, &ConsoleFrame::OnFindValueChanged, this);
    previousButton->Bind(wxEVT_BUTTON, &ConsoleFrame::OnFindPrevious, this);
    nextButton->Bind(wxEVT_BUTTON, &ConsoleFrame::OnFindNext, this);
    closeFindButton->Bind(wxEVT_BUTTON, &ConsoleFrame::OnCloseFindBanner, this);

    // Escape, Ctrl+G and Ctrl+Shift+G; and Ctrl+F, the main window's Find
    // in Log: the console has no menu bar of its own to carry it.
    wxAcceleratorEntry keys[4];
    keys[0].Set(wxACCEL_NORMAL, WXK_ESCAPE, kCmdConsoleCloseFind);
    keys[1].Set(wxACCEL_CMD, 'G', kCmdConsoleFindNext);
    keys[2].Set(wxACCEL_CMD | wxACCEL_SHIFT, 'G', kCmdConsoleFindPrevious);
    keys[3].Set(wxACCEL_CMD, 'F', kCmdConsoleFind);
    SetAcceleratorTable(wxAcceleratorTable(4, keys));
    // The accelerators arrive as menu commands, which lets the same handlers serve the keys, the
    // banner's buttons and the search field.
    Bind(wxEVT_MENU, &ConsoleFrame::OnShowFindBanner, this, kCmdConsoleFind);
    Bind(wxEVT_MENU, &ConsoleFrame::OnCloseFindBanner, this, kCmdConsoleCloseFind);
    Bind(wxEVT_MENU, &ConsoleFrame::OnFindNext, this, kCmdConsoleFindNext);
    Bind(wxEVT_MENU, &ConsoleFrame::OnFindPrevious, this, kCmdConsoleFindPrevious);

    // A search marks its hit by selecting it while the focus may remain in the find field, hence
    // the style that asks for the selection to stay visible without focus.
    log = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(640, 480),
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxBORDER_NONE | wxTE_NOHIDESEL);
    // 640 x 480 is where the view starts, not the least it takes: the window
    // may be smaller.
    log->SetMinSize(wxDefaultSize);
    log->SetFont(ConsoleFont());

    mainSizer = new wxBoxSizer(wxVERTICAL);
    mainSizer->Add(findBanner, 0, wxEXPAND);
    mainSizer->Add(log, 1, wxEXPAND);
    mainSizer->Add(new QWX::QVBox(this, QWX::QVBoxTypeDivider), 0, wxEXPAND);
    auto* commandPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    auto* commandRow = new wxBoxSizer(wxHORIZONTAL);
    commandRow->AddSpacer(8);
    targetButton = IconButton(commandPanel, this, Icon::Simulator, "Command Target");
    targetButton->Bind(wxEVT_BUTTON, &ConsoleFrame::OnToggleConsoleTarget, this);
    commandRow->Add(targetButton, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 4);
    // Without wxTE_PROCESS_ENTER the control would not send the wxEVT_TEXT_ENTER that runs a
    // command.
    input = new wxTextCtrl(commandPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxBORDER_NONE | wxTE_PROCESS_ENTER);
    wxFont inputFont = ConsoleFont();
    // The console font is used here at the size the control came with, so the command line keeps
    // its native text size.
    inputFont.SetPointSize(input->GetFont().GetPointSize());
    input->SetFont(inputFont);
    input->SetHint("Enter Command");
    input->SetBackgroundColour(wxColour(0, 0, 0, 0));
    input->Bind(wxEVT_CHAR, &ConsoleFrame::OnInputChar, this);
    input->Bind(wxEVT_KEY_DOWN, &ConsoleFrame::OnInputKeyDown, this);
    input->Bind(wxEVT_TEXT_ENTER, &ConsoleFrame::OnConsoleEnter, this);
    commandRow->Add(input, 1, wxALIGN_CENTER_VERTICAL | wxALL, 8);
    commandPanel->SetSizer(commandRow);
    mainSizer->Add(commandPanel, 0, wxEXPAND);

    findBanner->Hide();
    SetSizer(mainSizer);
    input->SetFocus();

    // False means no geometry was saved under this name, as on a first run; only then do the
    // default size and the centring apply.
    if (!wxPersistentRegisterAndRestore(this, "consoleFrame")) {
        SetSize(700, 400);
        Centre(wxBOTH);
    }
    SetMinSize(wxSize(400, 200));

    // The toolkit's log messages reach the log view and, still, the target
    // that was active before.
    logChain = new wxLogChain(new wxLogTextCtrl(log));

    // Installed only now because a message writes straight to the log control, which has to exist
    // by then.
    tx_setLogCallback(&ConsoleFrame::LogCallback);
    Bind(qvEVT_LOG_MESSAGE, &ConsoleFrame::LogMessageFromThread, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &ConsoleFrame::SystemColorChanged, this);
    UpdateAppearance();
}

ConsoleFrame::~ConsoleFrame() { history.Clear(); }

// The frame itself is deleted later, at idle time, so everything that could still write to the log
// is detached here and not in the destructor.
bool ConsoleFrame::Destroy()
{
    {
        // After this no other thread queues a line to this window.
        std::lock_guard<std::mutex> guard(consoleLock);
        // The comparison keeps a console from clearing the pointer when it belongs to another one.
        if (_this == this) _this = nullptr;
    }
    tx_setLogCallback(nullptr);
    delete logChain;  // the previous log target is the active one again
    logChain = nullptr;
    return wxFrame::Destroy();
}

// ---------------------------------------------------------------------------
// Logging.

void ConsoleFrame::LogCallback(QVLogLevel level, const std::wstring& text)
{
    // Windows may only be touched on the main thread. The lock is held until the event is queued,
    // so Destroy cannot clear the pointer between the null check and the queueing. The queue takes
    // ownership of the event.
    if (!wxThread::IsMain()) {
        std::lock_guard<std::mutex> guard(consoleLock);
        if (_this == nullptr) return;
        auto* event = new wxThreadEvent(qvEVT_LOG_MESSAGE, wxID_ANY);
        event->SetInt(int(level));
        event->SetString(wxString(text));
        wxQueueEvent(_this->GetEventHandler(), event);
        return;
    }
    ConsoleFrame* console;
    {
        // Only the pointer is read under the lock. The mutex is not recursive, so holding it
        // through LogMessage would deadlock as soon as something called from there logged again.
        std::lock_guard<std::mutex> guard(consoleLock);
        console = _this;
    }
    if (console != nullptr) console->LogMessage(level, wxString(text));
}

void ConsoleFrame::LogMessageFromThread(wxThreadEvent& event)
{
    LogMessage(QVLogLevel(event.GetInt()), event.GetString());
}

void ConsoleFrame::LogMessage(QVLogLevel level, const wxString& text)
{
    // An empty message writes nothing at all, not even its line end.
    if (text.empty()) return;
    // An error brings the console up even when the user had hidden it.
    if (level == kQVLogError) {
        Show();
        Raise();
    }
    const wxColour colour = LevelColour(level, DarkAppearance());
    // AppendText uses the default style, so the colour must be set before the text is added. Font
    // and background are not named here and carry over from the style UpdateAppearance set.
    if (colour.IsOk()) log->SetDefaultStyle(wxTextAttr(colour));
    WriteStandardOutput(text);
    log->AppendText(text);
    // Puts the normal text colour back, so that a later Print does not inherit this level's
    // colour.
    log->SetDefaultStyle(wxTextAttr(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT)));
    WriteStandardOutput("\n");
    log->AppendText("\n");
}

// Adds the text as it is: unlike LogMessage it sets no colour, ends no line and never raises the
// window.
void ConsoleFrame::Print(const wxString& text)
{
    WriteStandardOutput(text);
    log->AppendText(text);
}

void ConsoleFrame::Clear() { log->Clear(); }

void ConsoleFrame::OnConsoleClear(wxCommandEvent&) { Clear(); }

// ---------------------------------------------------------------------------
// Font and appearance.

void ConsoleFrame::SetConsoleFont(const wxFont& font)
{
    log->SetFont(font);
    const wxTextAttr& current = log->GetDefaultStyle();
    wxTextAttr style(current.GetTextColour(), current.GetBackgroundColour(), font);
    // SetFont alone governs the control's base font; the text already in the log is restyled here
    // over its whole length.
    log->SetStyle(0, log->GetLastPosition(), style);
}

void ConsoleFrame::UpdateAppearance()
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    targetButton->SetBackgroundColour(GetBackgroundColour());
    const wxColour list = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    // Must come before SetConsoleFont, which reads the colours back from this default style when
    // it restyles the existing text.
    log->SetDefaultStyle(wxTextAttr(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT), list, log->GetFont()));
    log->SetBackgroundColour(list);
    SetConsoleFont(ConsoleFont());
    Refresh(true);
    Update();
}

void ConsoleFrame::SystemColorChanged(wxSysColourChangedEvent& event)
{
    UpdateAppearance();
    // Skipping lets the toolkit's own handling of the colour change run as well.
    event.Skip();
}

// ---------------------------------------------------------------------------
// The find banner.

void ConsoleFrame::OnShowFindBanner(wxCommandEvent&)
{
    Show();
    Raise();
    ToggleFindBanner(true, true);
}

// Returns whether the visibility changed, which OnCloseFindBanner uses to decide if Escape had
// anything to close.
bool ConsoleFrame::ToggleFindBanner(bool show, bool focus)
{
    const bool changed = findBanner->IsShown() != show;
    if (changed) {
        if (!show) {
            searchField->ChangeValue(wxEmptyString);
            findBanner->Hide();
            long from, to;
            log->GetSelection(&from, &to);
            // Drops the highlight but keeps the place: a hit at 120 to 125 becomes a caret at 120,
            // where the next search starts.
            log->SetSelection(from, from);
        } else {
            // The banner is a drawn box, whose own best height is one
            // pixel: it takes the height its row asks for, so the field
            // and the buttons get theirs.
            findBanner->SetMinSize(findBanner->GetSizer()->GetMinSize());
            findBanner->Show();
        }
        // Showing or hiding a child does not move its neighbours; the log gets its new height only
        // from this call.
        Layout();
    }
    // Stands outside the change test so that Ctrl+F also brings the focus back to a banner that is
    // already open.
    if (show && focus) searchField->SetFocus();
    return changed;
}

void ConsoleFrame::OnCloseFindBanner(wxCommandEvent& event)
{
    // With the banner already hidden the command is passed on as unhandled.
    if (!ToggleFindBanner(false, false)) event.Skip();
}

void ConsoleFrame::OnFindNext(wxCommandEvent&) { FindNext(false); }

void ConsoleFrame::OnFindPrevious(wxCommandEvent&) { FindPrevious(false); }

void ConsoleFrame::OnFindClear(wxCommandEvent&)
{
    long from, to;
    log->GetSelection(&from, &to);
    log->SetSelection(from, from);
    searchField->ChangeValue(wxEmptyString);
}

void ConsoleFrame::OnFindValueChanged(wxCommandEvent&) { searchField->ShowCancelButton(!searchField->IsEmpty()); }

// Compares in lower case on both sides, so case does not matter. The search begins at the end of
// the selection: with 10 to 13 selected, it looks from 13 on. `wrapped` marks the second pass,
// which starts at the top.
void ConsoleFrame::FindNext(bool wrapped)
{
    const wxString needle = searchField->GetValue().Lower();
    if (needle.empty()) {
        qvhost::ringBell();
        return;
    }
    const wxString text = log->GetValue().Lower();
    long from, to;
    log->GetSelection(&from, &to);
    long start = to;
    // A bare caret at the very end, with nothing after it to search, starts from the top at once
    // without counting as a wrap.
    if (wrapped || (from == to && to >= long(text.length()))) start = 0;
    // A start beyond the text counts as not found.
    const size_t found = size_t(start) <= text.length() ? text.find(needle, size_t(start)) : wxString::npos;
    if (found == wxString::npos) {
        qvhost::ringBell();
        // The second pass is made with `wrapped` set, so it cannot start a third. The bell rings
        // once on wrapping, and again if the text is nowhere in the log.
        if (!wrapped) FindNext(true);
        return;
    }
    log->SetSelection(long(found), long(found + needle.length()));
    log->ShowPosition(long(found));
}

void ConsoleFrame::FindPrevious(bool wrapped)
{
    const wxString needle = searchField->GetValue().Lower();
    if (needle.empty()) {
        qvhost::ringBell();
        return;
    }
    wxString text = log->GetValue().Lower();
    long from, to;
    log->GetSelection(&from, &to);
    // Cutting the text at the selection's start leaves only hits that end before it: with 20 to 23
    // selected, the last possible hit of three characters is 17 to 20. With the caret at 0, or on
    // the wrapped pass, the whole log is searched from its end.
    if (!(wrapped || (from == 0 && to == 0))) text.Truncate(size_t(from));
    const size_t found = text.rfind(needle);
    if (found == wxString::npos) {
        qvhost::ringBell();
        if (!wrapped) FindPrevious(true);
        return;
    }
    log->SetSelection(long(found), long(found + needle.length()));
    log->ShowPosition(long(found));
}

// ---------------------------------------------------------------------------
// The command line.

void ConsoleFrame::OnInputChar(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    if (code == WXK_ESCAPE || code == 21) {
        input->Clear();
        // -1 means no history entry is being shown, so the next Up starts at the newest command.
        historyIndex = -1;
        return;
    }
    event.Skip();
}

void ConsoleFrame::OnInputKeyDown(wxKeyEvent& event)
{
    // Up and Down are not skipped, so the text control does not also act on them.
    switch (event.GetKeyCode()) {
    case WXK_UP: GetHistoryCmd(true); break;
    case WXK_DOWN: GetHistoryCmd(false); break;
    default: event.Skip(); break;
    }
}

wxString ConsoleFrame::ReadInput()
{
    const wxString text = input->GetValue();
    // ChangeValue empties the field without sending a text event.
    input->ChangeValue(wxEmptyString);
    if (!text.empty()) AddToHistory(text);
    return text;
}

void ConsoleFrame::AddToHistory(const wxString& command)
{
    // Only a direct repeat is dropped; the same command may return after a different one.
    if (history.empty() || history.Last() != command) history.Add(command);
    // One entry at most is added per call, so removing the single oldest one is enough to keep the
    // limit.
    if (history.size() > kHistoryLimit) history.RemoveAt(0);
    historyIndex = -1;
}

void ConsoleFrame::GetHistoryCmd(bool older)
{
    // The index counts back from the newest entry. With three commands, Up from -1 gives 0, which
    // reads history[2]; further steps stop at 2, the oldest. Down from 0 gives -1, which empties
    // the field.
    int32_t index = older ? historyIndex + 1 : historyIndex - 1;
    // The size is cast before the subtraction, so an empty history gives -1 and falls into the
    // branch below instead of wrapping round to a huge unsigned number.
    if (index > int32_t(history.size()) - 1) index = int32_t(history.size()) - 1;
    if (index < 0) {
        historyIndex = -1;
        input->ChangeValue(wxEmptyString);
        return;
    }
    historyIndex = index;
    input->ChangeValue(history[history.size() - 1 - size_t(index)]);
    input->SetInsertionPointEnd();
}

void ConsoleFrame::OnConsoleEnter(wxCommandEvent&)
{
    wxString line = ReadInput();
    if (line.empty()) {
        // Enter on an empty line runs a command from the history again, the newest one unless the
        // user was stepping through older ones. Reading it back through ReadInput also resets the
        // history position.
        if (history.empty()) return;
        GetHistoryCmd(true);
        line = ReadInput();
        if (line.empty()) return;
    }

    wxString rest;
    if (line.StartsWith("!", &rest)) {
        wxString message;
        // With a device connected, everything after the "!" goes to it, "msg " included. Without
        // one, "!msg hello" gives "hello" to the simulator's own message handler, and any other
        // text only rings the bell.
        if (IsQuorvaneSerialOpen())
            QuorvaneSerialWriteLine(rest.utf8_string().c_str());
        else if (line.StartsWith("!msg ", &message))
            qv_receivedSerialMessage(message.utf8_string().c_str());
        else
            qvhost::ringBell();
        return;
    }
    // A leading ">" sends this one line to the device whatever the target button says.
    if (line.StartsWith(">", &rest)) {
        SendLuaCommandToDevice(rest);
        return;
    }
    wxString command = line;
    // A shorthand for showing a value: "p 1+2" becomes "print(1+2)".
    if (line.StartsWith("p ", &rest)) command = "print(" + rest + ")";
    if (targetIsDevice)
        SendLuaCommandToDevice(command);
    else
        SendLuaCommandToSimulator(command);
}

void ConsoleFrame::OnToggleConsoleTarget(wxCommandEvent&)
{
    targetIsDevice = !targetIsDevice;
    SetButtonIcon(targetButton, WindowIcon(this, targetIsDevice ? Icon::Device : Icon::Simulator));
}

void ConsoleFrame::SendLuaCommandToDevice(const wxString& command)
{
    if (!IsQuorvaneSerialOpen()) {
        LogCallback(kQVLogInfo, _("Device is not available").ToStdWstring());
        return;
    }
    // A throwaway state only compiles the command, which never runs in it. Syntax errors are thus
    // reported before anything is sent, and the simulator's own Lua state is neither needed nor
    // touched.
    lua_State* compiler = luaL_newstate();
    if (compiler == nullptr) return;
    const wxScopedCharBuffer source = command.utf8_str();
    if (luaL_loadbufferx(compiler, source.data(), source.length(), "console", nullptr) != LUA_OK) {
        const char* message = lua_tostring(compiler, -1);
        LogCallback(kQVLogError, wxString::FromUTF8(message != nullptr ? message : "").ToStdWstring());
    } else {
        std::string chunk;
        chunk.reserve(1024);
        // The dump gives up and takes back the process-wide Lua lock around
        // every writer call: it must hold it to begin with.
        wx_lua_lock();
        // The 0 keeps the debug information in the chunk.
        lua_dump(compiler, writer, &chunk, 0);
        wx_lua_unlock();
        // The header gives the length of the chunk alone, which follows as raw bytes: a chunk of
        // 180 bytes is announced by "eval 180" and a newline.
        const std::string header = "eval " + std::to_string(chunk.size()) + "\n";
        QuorvaneSerialWrite(header.data(), header.size());
        QuorvaneSerialWrite(chunk.data(), chunk.size());
        LogCallback(kQVLogInfo, wxString::Format("> %s", command).ToStdWstring());
    }
    lua_close(compiler);
}

void ConsoleFrame::SendLuaCommandToSimulator(const wxString& command)
{
    if (L == nullptr) {
        LogCallback(kQVLogWarning, L"Lua is not available");
        return;
    }
    if (!qvhost::AllowGameDebugging()) {
        LogCallback(kQVLogInfo, L"Cannot debug system apps");
        return;
    }
    // Echoed before the command runs, so that whatever it prints appears below it.
    LogCallback(kQVLogInfo, wxString::Format("> %s", command).ToStdWstring());
    const wxScopedCharBuffer source = command.utf8_str();
    int status = luaL_loadbufferx(L, source.data(), source.length(), "console", nullptr);
    // A command that failed to load is not called. Either failure leaves one error value on the
    // stack, so the code below serves both; a successful call leaves nothing.
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    if (status != LUA_OK) {
        if (const char* message = lua_tostring(L, -1))
            LogCallback(kQVLogError, wxString::FromUTF8(message).ToStdWstring());
        // The message belongs to the Lua stack, so it is popped only after it has been logged. An
        // error value that is not text logs nothing but is still popped, which keeps the shared
        // stack level.
        lua_pop(L, 1);
    }
}
