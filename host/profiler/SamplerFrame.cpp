/*
 * Runs the sampler window around one value, target, which picks the sample source, the visible
 * views and the way sampling starts and stops. Simulator stacks arrive through thread events and
 * device lines through the trace listener, and both Lua routes end in ReceiveLuaTrace while C
 * lines go to ReceiveCTrace. The models and views point at samples the frame owns, so models are
 * emptied before samples are deleted. Sampling has to stop before target changes, because
 * StopSampling uses target to decide which source to shut down. StartSampling clears the old data
 * first, so each run begins with empty views and counts.
 */
#include "SamplerFrame.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/graphics.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/persist/toplevel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>

#include "OSXAdditions.h"
#include "QVBox.h"
#include "QuorvaneSerial.h"
#include "SamplerThread.h"
#include "SamplerTimeline.h"
#include "TXCapsuleControl.h"
#include "TXWxAdditions.h"
#include "qvButton.h"

namespace {

// Holds the target number 0 to 2, written by OnSourceChoice and read back by the constructor.
const char* const kSourceKey = "/LastUsed/SamplerSource";

// The export button's template image: an arrow pointing down into an open
// tray.
wxBitmap DrawSaveIcon(int side)
{
    // Every coordinate is a multiple of u, with the shaft on x = 8 and the tray running from 2 to
    // 14, so the shape keeps its proportions at whatever size is drawn.
    return QWX::TXDrawTemplateIcon(side, [](wxGraphicsPath& path, double u) {
        path.MoveToPoint(8 * u, 1.5 * u);  // the shaft
        path.AddLineToPoint(8 * u, 10 * u);
        path.MoveToPoint(4.5 * u, 6.5 * u);  // the head
        path.AddLineToPoint(8 * u, 10 * u);
        path.AddLineToPoint(11.5 * u, 6.5 * u);
        path.MoveToPoint(2 * u, 9 * u);  // the tray
        path.AddLineToPoint(2 * u, 14 * u);
        path.AddLineToPoint(14 * u, 14 * u);
        path.AddLineToPoint(14 * u, 9 * u);
    });
}

}  // namespace

// The data view entries use wxID_ANY because one handler serves all three views; its body is empty
// and does not call Skip, so these events end here. The thread and timer ids must match the ones
// given to SamplerThread and updateTimer, or their events never reach the handlers.
wxBEGIN_EVENT_TABLE(SamplerFrame, wxFrame)
    EVT_DATAVIEW_SELECTION_CHANGED(wxID_ANY, SamplerFrame::OnDataViewEvent)
    EVT_DATAVIEW_ITEM_ACTIVATED(wxID_ANY, SamplerFrame::OnDataViewEvent)
    EVT_DATAVIEW_ITEM_START_EDITING(wxID_ANY, SamplerFrame::OnDataViewEvent)
    EVT_DATAVIEW_ITEM_EDITING_STARTED(wxID_ANY, SamplerFrame::OnDataViewEvent)
    EVT_DATAVIEW_ITEM_EDITING_DONE(wxID_ANY, SamplerFrame::OnDataViewEvent)
    EVT_DATAVIEW_ITEM_CONTEXT_MENU(wxID_ANY, SamplerFrame::OnDataViewEvent)
    EVT_THREAD(SamplerFrame::kThreadEventId, SamplerFrame::OnSampleThread)
    EVT_TIMER(SamplerFrame::kUpdateTimerId, SamplerFrame::OnUpdateTimer)
wxEND_EVENT_TABLE()

SamplerFrame::SamplerFrame(wxWindow* parent, DeviceConnection* connection_)
    : wxFrame(parent, wxID_ANY, "Sampler"), cModel(new DeviceCModel), connection(connection_),
      updateTimer(this, kUpdateTimerId)
{
    // From here on device lines can reach this frame, so both Destroy and the destructor take the
    // pointer back, but only while it still names this frame; a listener that has replaced it is
    // left in place.
    if (connection != nullptr) connection->traceHandler = this;
    target = int32_t(wxConfigBase::Get()->ReadLong(kSourceKey, 0));
    // A stored number outside the three targets, such as 7, falls back to the simulator instead of
    // selecting a row that does not exist.
    if (target < 0 || target > 2) target = 0;

    // Needs target, which selects the row in the target choice, and has to come before
    // UpdateSampleView, which uses nearly every control made here.
    BuildLayout();

    SetSizer(mainSizer);
    // Returns true only when a saved geometry was restored, so the default size and centring apply
    // just to a window without one.
    if (!wxPersistentRegisterAndRestore(this, "samplerFrame")) {
        SetSize(800, 500);
        Centre(wxBOTH);
    }
    SetMinSize(wxSize(640, 450));

    treeView = true;
    UpdateSampleView();
    RefreshLuaSamples();
    // One tick a second drives OnUpdateTimer, which brings outdated call tree percentages up to
    // date.
    updateTimer.Start(1000);
    UpdateSampleCount();
    Bind(wxEVT_SYS_COLOUR_CHANGED, &SamplerFrame::SystemColorChanged, this);
}

// Sources are stopped first, then the models let go of the samples, and only then are the C
// samples deleted. The model pointers are tested because Destroy has already released cModel when
// it ran.
SamplerFrame::~SamplerFrame()
{
    // Destroy normally ran first; a frame deleted without it still leaves
    // nothing behind.
    if (connection != nullptr && connection->traceHandler == this) connection->traceHandler = nullptr;
    StopLocalSamplerThread();
    StopDeviceTrace();
    if (callTreeModel) callTreeModel->Clear();
    if (samplesModel) samplesModel->Clear();
    if (cModel) cModel->Clear();
    DeleteCSamples();
    CloseSymbolDB();
    if (addr2lineProcess != nullptr) {
        // The tool ends on its own now that its input is closed, and the
        // process object then deletes itself.
        addr2lineProcess->Unbind(wxEVT_END_PROCESS, &SamplerFrame::OnAddr2LineTerminate, this);
        addr2lineProcess->Detach();
        addr2lineProcess = nullptr;
    }
}

// Builds every control once, for all three targets, and connects the handlers at the end; which
// controls are visible is settled later by UpdateSampleView.
void SamplerFrame::BuildLayout()
{
    mainSizer = new wxBoxSizer(wxVERTICAL);
    headerSizer = new wxBoxSizer(wxVERTICAL);
    auto* toolbar = new wxBoxSizer(wxHORIZONTAL);
    toolbar->AddSpacer(20);
    // The order is the meaning of target: row 0 is the local thread, 1 the device's Lua trace and
    // 2 its C trace. Reordering the strings would also change the saved setting.
    const wxString targets[] = {"Simulator - Lua", "Device - Lua", "Device - C"};
    targetChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, targets);
    targetChoice->SetName("Sample Target");
    targetChoice->SetToolTip("Sample Target");
    targetChoice->SetSelection(target);
    wxSize best = targetChoice->GetBestSize();
    targetChoice->SetMinSize(wxSize(best.x + 2, best.y));
    toolbar->Add(targetChoice, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 8);
    symbolsChoice = new wxChoice(this, wxID_ANY);
    symbolsChoice->SetName("Symbols");
    // The attached string, not the label, tells OnSymbolsChoice what a row stands for: "OS",
    // "Game", or for a row added later the path of an ELF file. The control owns these objects.
    symbolsChoice->Append("OS", new wxStringClientData("OS"));
    symbolsChoice->Append("Choose Game...", new wxStringClientData("Game"));
    symbolsChoice->SetSelection(0);
    symbolsChoice->SetToolTip("Symbols");
    best = symbolsChoice->GetBestSize();
    // Equal minimum and maximum widths pin the control, so a long ELF file name added later cannot
    // push the toolbar apart.
    symbolsChoice->SetMinSize(wxSize(best.x + 60, best.y));
    symbolsChoice->SetMaxSize(wxSize(best.x + 60, best.y));
    symbolsChoice->Hide();
    toolbar->Add(symbolsChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 8);
    toolbar->AddStretchSpacer(1);
    sampleButton = new wxToggleButton(this, wxID_ANY, "Sample");
    sampleButton->SetName("Sample");
    QWX::OSXSetBezelStyle(sampleButton->GetHandle(), 1);
    sampleButton->SetMinSize(sampleButton->GetBestSize());
    toolbar->Add(sampleButton, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 8);
    clearButton = new wxButton(this, wxID_CLEAR, "Clear");
    toolbar->Add(clearButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 8);
    toolbar->AddSpacer(20);
    headerSizer->Add(toolbar, 0, wxEXPAND);
    headerSizer->Add(new QWX::QVBox(this, QWX::QVBoxType(0), -1), 0, wxEXPAND);
    mainSizer->Add(headerSizer, 0, wxEXPAND);

    timeline = new SamplerTimeline(this, wxID_ANY, "Timeline", wxDefaultPosition, wxSize(128, 64));
    // The timeline gets a pointer to the sample container, not a copy, so it needs only a refresh
    // after samples are added or cleared.
    timeline->SetSamples(&samples);
    mainSizer->Add(timeline, 0, wxEXPAND);

    sampleListView = new wxDataViewCtrl(this, wxID_ANY);
    sampleListView->SetName("Samples");
    sampleListView->AssociateModel(samplesModel.get());
    // The order of the AddColumn calls fixes the model column numbers: "Time" is 0, "Function" is
    // 5 and "GC Estimate" is 8. A column inserted in the middle shifts the ones after it and must
    // be matched in the model.
    wxDataViewColumn* timeColumn = AddColumn(sampleListView, "Time", 90);
    AddColumn(sampleListView, "Frame", 90);
    AddColumn(sampleListView, "Frametime", 110);
    AddColumn(sampleListView, "GCtime", 90);
    AddColumn(sampleListView, "File:line", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    AddColumn(sampleListView, "Function", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    AddColumn(sampleListView, "GC", 50);
    AddColumn(sampleListView, "Total Bytes", 110);
    AddColumn(sampleListView, "GC Estimate", 110);
    // Makes time the sort key, ascending, so the oldest sample comes first; the two count views
    // below sort descending to put the busiest functions on top.
    timeColumn->SetSortOrder(true);
    // The border of -1 makes the view one pixel wider than its slot on the left and right, which
    // moves its own side borders out of sight.
    mainSizer->Add(sampleListView, 1, wxEXPAND | wxLEFT | wxRIGHT, -1);

    callTreeView = new wxDataViewCtrl(this, wxID_ANY);
    callTreeView->SetName("Call Tree");
    callTreeView->AssociateModel(callTreeModel.get());
    wxDataViewColumn* treeSamples = AddColumn(callTreeView, "Samples", 90);
    AddColumn(callTreeView, "%", 60);
    AddColumn(callTreeView, "Self", 60);
    AddColumn(callTreeView, "Function", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    treeSamples->SetSortOrder(false);
    callTreeView->Hide();
    mainSizer->Add(callTreeView, 1, wxEXPAND | wxLEFT | wxRIGHT, -1);

    cSizer = new wxBoxSizer(wxHORIZONTAL);
    taskList = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(200, 100));
    taskList->SetName("Tasks");
    QWX::OSXApplyScrollViewBorders(taskList);
    cSizer->Add(taskList, 0, wxEXPAND);
    cFunctionView = new wxDataViewCtrl(this, wxID_ANY);
    cFunctionView->SetName("C Functions");
    cFunctionView->AssociateModel(cModel.get());
    wxDataViewColumn* cSamples = AddColumn(cFunctionView, "Samples", 90);
    AddColumn(cFunctionView, "%", 60);
    AddColumn(cFunctionView, "Function", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    cSamples->SetSortOrder(false);
    cSizer->Add(cFunctionView, 1, wxEXPAND | wxLEFT, -1);
    mainSizer->Add(cSizer, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, -1);

    footerSizer = new wxBoxSizer(wxHORIZONTAL);
    footerSizer->AddSpacer(20);

    luaOptionsPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "Lua options");
    auto* luaRow = new wxBoxSizer(wxHORIZONTAL);
    // wxRB_GROUP opens a group that the next radio button joins, so choosing one of the two clears
    // the other.
    callTreeRadio = new wxRadioButton(luaOptionsPanel, wxID_ANY, "Call Tree", wxDefaultPosition, wxDefaultSize,
                                      wxRB_GROUP);
    luaRow->Add(callTreeRadio, 0, wxALIGN_CENTER_VERTICAL);
    samplesRadio = new wxRadioButton(luaOptionsPanel, wxID_ANY, "Samples");
    luaRow->Add(samplesRadio, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    luaRow->AddSpacer(16);
    invertStackBox = new wxCheckBox(luaOptionsPanel, wxID_ANY, "Invert Stack");
    // SetValue sends no checkbox event, so OnInvertStack does not run here and the model's initial
    // m_invertStack has to agree with this tick.
    invertStackBox->SetValue(true);
    luaRow->Add(invertStackBox, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 8);
    separateByLineBox = new wxCheckBox(luaOptionsPanel, wxID_ANY, "Separate By Line");
    luaRow->Add(separateByLineBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 8);
    luaOptionsPanel->SetSizer(luaRow);

    cOptionsPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "C options");
    cOptionsPanel->Hide();
    auto* cRow = new wxBoxSizer(wxHORIZONTAL);
    hideSystemCallsBox = new wxCheckBox(cOptionsPanel, wxID_ANY, "Hide System Calls");
    cRow->Add(hideSystemCallsBox, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 8);
    cSeparateByLineBox = new wxCheckBox(cOptionsPanel, wxID_ANY, "Separate By Line");
    cRow->Add(cSeparateByLineBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 8);
    cOptionsPanel->SetSizer(cRow);

    // Called between the left spacer and the stretch spacer on purpose: the first panel is
    // appended at this point, and later swaps reuse its slot. Calling it later would put the
    // options to the right of the stretch.
    SetCurrentFooterPanel(luaOptionsPanel);
    footerSizer->AddStretchSpacer(1);
    sampleCount = new TXCapsuleControl(this, wxID_ANY, "0");
    sampleCount->SetName("Number of Samples");
    sampleCount->SetToolTip("Number of Samples");
    // A fixed-pitch face gives all digits the same width, so the counter changes size only when
    // the number of characters does.
    sampleCount->SetFont(wxFont(wxFontInfo(sampleCount->GetFont().GetPointSize())
                                    .Family(wxFONTFAMILY_TELETYPE)
                                    .Style(wxFONTSTYLE_NORMAL)
                                    .Weight(500)));
    footerSizer->Add(sampleCount, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    exportButton = new qvButton(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                QVButtonStyle(2));
    exportButton->SetName("Save Samples");
    // Above a scale of 1.1 the icon is drawn with 32 pixels and marked as double scale, which
    // still makes it 16 units wide. A factor of 1.25 therefore gets the fine bitmap and 1.0 the
    // plain one.
    const bool twice = GetDPIScaleFactor() > 1.1;
    wxBitmap icon = DrawSaveIcon(twice ? 32 : 16);
    if (twice) icon.SetScaleFactor(2.0);
    exportButton->_image = QWX::TXDPIScaledPNGBitmap(this, icon);
    exportButton->_tintImage = true;
    // The image and the flag were written straight into the fields, so the tinted image and the
    // cached best size are refreshed by hand, after both are set.
    exportButton->UpdateTintImage();
    exportButton->InvalidateBestSize();
    exportButton->SetToolTip(_("Save Samples"));
    footerSizer->Add(exportButton, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 4);
    footerSizer->AddSpacer(8);
    mainSizer->Add(footerSizer, 0, wxEXPAND);

    // Connected last, when every control exists, so no handler can run against a null pointer.
    targetChoice->Bind(wxEVT_CHOICE, &SamplerFrame::OnSourceChoice, this);
    symbolsChoice->Bind(wxEVT_CHOICE, &SamplerFrame::OnSymbolsChoice, this);
    sampleButton->Bind(wxEVT_TOGGLEBUTTON, &SamplerFrame::OnSample, this);
    clearButton->Bind(wxEVT_BUTTON, &SamplerFrame::OnClear, this);
    timeline->Bind(wxEVT_SLIDER, &SamplerFrame::OnTimelineSelect, this);
    taskList->Bind(wxEVT_LISTBOX, &SamplerFrame::OnThreadSelect, this);
    callTreeRadio->Bind(wxEVT_RADIOBUTTON, &SamplerFrame::OnCallTreeView, this);
    samplesRadio->Bind(wxEVT_RADIOBUTTON, &SamplerFrame::OnSamplesView, this);
    invertStackBox->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnInvertStack, this);
    separateByLineBox->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnSeparateByLine, this);
    // Shares its handler with the Lua box; OnSeparateByLine tells the two cases apart by target.
    cSeparateByLineBox->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnSeparateByLine, this);
    hideSystemCallsBox->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnHideSystemCalls, this);
    exportButton->Bind(wxEVT_BUTTON, &SamplerFrame::OnExportSample, this);
}

// Appends a text column whose model column is the number of columns the view has so far, so the
// count must be read before AppendColumn raises it. The renderer expects the model to deliver
// "string" values. The view owns the column, and the returned pointer serves to set sorting or
// ellipsis.
wxDataViewColumn* SamplerFrame::AddColumn(wxDataViewCtrl* view, const wxString& title, int width)
{
    auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_EDITABLE);
    auto* column = new wxDataViewColumn(title, renderer, view->GetColumnCount(), width, wxALIGN_LEFT,
                                        wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
    column->SetMinWidth(40);
    view->AppendColumn(column);
    return column;
}

// wxFrame::Destroy only schedules the deletion, and events can still arrive until then. The
// listener, the thread and the trace are therefore ended now, and samples are freed while the
// controls that show them still exist.
bool SamplerFrame::Destroy()
{
    if (connection != nullptr && connection->traceHandler == this) connection->traceHandler = nullptr;
    // With no connection left, a late start request ends in the "not found" message instead of
    // sending a command.
    connection = nullptr;
    StopLocalSamplerThread();
    StopDeviceTrace();
    ClearSamples();
    // The view drops its reference before the frame does, and both come after ClearSamples, which
    // still uses the model.
    cFunctionView->AssociateModel(nullptr);
    cModel = wxObjectDataPtr<DeviceCModel>();
    return wxFrame::Destroy();
}

// --- Trace listener ----------------------------------------------------------

void SamplerFrame::DeviceStateChanged(bool connected)
{
    // Only a running device trace is affected; simulator sampling carries on when the device goes
    // away.
    if (!connected && deviceTraceRunning) StopSampling();
}

// The flag separates device text from simulator text, for which OnSampleThread passes false.
void SamplerFrame::ProcessLuaTrace(wxString trace) { ReceiveLuaTrace(trace, true); }

void SamplerFrame::ProcessCTrace(wxString sample) { ReceiveCTrace(sample); }

// --- Starting and stopping ----------------------------------------------------

bool SamplerFrame::StartSampling()
{
    // Also empties the symbol cache, so addresses seen in the last run are looked up again,
    // perhaps in another ELF file.
    ClearSamples();
    treeView = true;
    UpdateSampleView();
    RefreshLuaSamples();
    bool started = false;
    if (target == 0) {
        StartLocalSamplerThread();
        started = samplerThread != nullptr;
    } else {
        started = StartDeviceSampler(target == 1);
    }
    if (started) sampleButton->SetLabel("Stop");
    // Setting the value sends no toggle event, so this cannot start OnSample again. After a failed
    // start it brings the pressed button back up.
    sampleButton->SetValue(started);
    return started;
}

void SamplerFrame::StartLocalSamplerThread()
{
    if (samplerThread != nullptr) return;
    samplerThread = new SamplerThread(this, kThreadEventId);
    // A thread that could not be created never ran, so it can be deleted directly, and the null
    // pointer is what tells StartSampling that the start failed.
    if (samplerThread->Create() != wxTHREAD_NO_ERROR) {
        delete samplerThread;
        samplerThread = nullptr;
        return;
    }
    samplerThread->Run();
}

// Waits for the thread to end before freeing it, so it cannot post from freed memory. The null
// pointer then makes OnSampleThread ignore events that were already queued.
void SamplerFrame::StopLocalSamplerThread()
{
    if (samplerThread == nullptr) return;
    samplerThread->Delete();  // joinable: returns once its loop has ended
    delete samplerThread;
    samplerThread = nullptr;
}

bool SamplerFrame::StartDeviceSampler(bool lua)
{
    // A trace already running counts as success, and no second command is sent.
    if (deviceTraceRunning) return true;
    if (connection == nullptr || !connection->ConnectionIsOpen(false)) {
        wxMessageBox("Quorvane Not Found.\n\nPlease connect the Quorvane to USB, make sure it is unlocked and try "
                     "again.",
                     "Connect Quorvane", wxOK, this);
        return deviceTraceRunning;
    }
    // Both symbol sources are made ready before the device is told to send, so the first address
    // can already be resolved. Without a chosen ELF file OpenAddr2Line succeeds at once; if it
    // fails, the database is not opened.
    if (!OpenAddr2Line() || !OpenSymbolDB()) return false;
    // Gives "luatrace 10" for Lua and "trace 10" for C.
    const wxString command = wxString::Format(lua ? "luatrace %d" : "trace %d", 10);
    QuorvaneSerialWriteLine(command.mb_str(wxConvLibc).data());
    // Set after the command has gone out; ReceiveCTrace discards lines while this flag is false.
    deviceTraceRunning = true;
    return true;
}

void SamplerFrame::StopDeviceTrace()
{
    // End of input makes the tool finish by itself, and OnAddr2LineTerminate then collects it.
    // This does not depend on deviceTraceRunning, because the tool may have started although the
    // trace did not.
    if (addr2lineProcess != nullptr) addr2lineProcess->CloseOutput();
    if (deviceTraceRunning) {
        // A disconnect also leads here, when there may be no port left to write to; the flag is
        // cleared either way.
        if (IsQuorvaneSerialOpen()) QuorvaneSerialWriteLine("stoptrace");
        deviceTraceRunning = false;
    }
}

void SamplerFrame::StopDeviceSampler() { StopDeviceTrace(); }

void SamplerFrame::StopSampling()
{
    if (target != 0)
        StopDeviceTrace();
    else
        StopLocalSamplerThread();
    sampleButton->SetValue(false);
    sampleButton->SetLabel("Sample");
}

void SamplerFrame::OnSample(wxCommandEvent&)
{
    // The button has already flipped when the event arrives, so its value is the wanted state, and
    // a failed start flips it back.
    if (sampleButton->GetValue())
        sampleButton->SetValue(StartSampling());
    else
        StopSampling();
}

void SamplerFrame::OnSourceChoice(wxCommandEvent& event)
{
    // Must run while target still names the old source; after the assignment below it would stop
    // the wrong one.
    StopSampling();
    ClearSamples();
    target = event.GetSelection();
    if (target < 0 || target > 2) target = 0;
    wxConfigBase::Get()->Write(kSourceKey, long(target));
    wxConfigBase::Get()->Flush();
    UpdateSampleView();
}

// --- Views --------------------------------------------------------------------

void SamplerFrame::UpdateSampleView()
{
    // Exactly one of the call tree, the sample list and the C pane is shown: C for target 2,
    // otherwise the one treeView picks. The timeline belongs to Lua only, and the two tree options
    // are enabled only while the tree is visible.
    const bool c = target == 2;
    SetCurrentFooterPanel(c ? cOptionsPanel : luaOptionsPanel);
    symbolsChoice->Show(c);
    invertStackBox->Enable(!c && treeView);
    separateByLineBox->Enable(!c && treeView);
    mainSizer->Show(timeline, !c);
    mainSizer->Show(callTreeView, !c && treeView);
    mainSizer->Show(sampleListView, !c && !treeView);
    mainSizer->Show(cSizer, c);
    if (!c) {
        callTreeRadio->SetValue(treeView);
        samplesRadio->SetValue(!treeView);
    }
    mainSizer->Layout();
    Refresh();
}

void SamplerFrame::SetTreeView(bool tree)
{
    treeView = tree;
    UpdateSampleView();
    RefreshLuaSamples();
}

void SamplerFrame::OnCallTreeView(wxCommandEvent&) { SetTreeView(true); }

void SamplerFrame::OnSamplesView(wxCommandEvent&) { SetTreeView(false); }

void SamplerFrame::SetCurrentFooterPanel(wxPanel* panel)
{
    // The first call appends the panel to the footer. Later ones replace the old panel in the same
    // sizer slot, since adding it again would place it behind the counter and the export button.
    if (panel == currentFooterPanel) return;
    if (currentFooterPanel != nullptr && panel != nullptr) {
        footerSizer->Replace(currentFooterPanel, panel, true);
        currentFooterPanel->Hide();
        panel->Show();
    } else if (panel != nullptr) {
        footerSizer->Add(panel, 0, 0, 0);
        panel->Show();
    }
    currentFooterPanel = panel;
}

// Adds the samples in range again from the start, because the two switches are model settings that
// have to be in place before the adding begins. The model only borrows the samples.
void SamplerFrame::RebuildTree()
{
    callTreeModel->Clear();
    for (LuaSample* sample : samplesInRange) callTreeModel->Add(sample);
    RefreshCallTreeView();
    UpdatePercentages();
}

void SamplerFrame::OnInvertStack(wxCommandEvent& event)
{
    callTreeModel->m_invertStack = event.IsChecked();
    RebuildTree();
}

void SamplerFrame::OnSeparateByLine(wxCommandEvent& event)
{
    // Both models take the setting, but only the one on screen is refilled; changing the target
    // clears all samples, so the other has nothing to regroup.
    callTreeModel->m_separateByLine = event.IsChecked();
    cModel->m_separateByLine = event.IsChecked();
    if (target == 2)
        ReloadThreadSamples();
    else
        RebuildTree();
}

void SamplerFrame::OnHideSystemCalls(wxCommandEvent& event)
{
    cModel->m_hideSystemCalls = event.IsChecked();
    ReloadThreadSamples();
}

void SamplerFrame::OnThreadSelect(wxCommandEvent& event)
{
    selectedTask = event.GetString();
    ReloadThreadSamples();
}

void SamplerFrame::OnTimelineSelect(wxCommandEvent&) { RefreshLuaSamples(); }

// Does not stop sampling: a running source goes on and fills the emptied views again.
void SamplerFrame::OnClear(wxCommandEvent&) { ClearSamples(); }

// Refills the C model from the chosen task's stored samples, which hiding never removes, so
// unticking the box brings them back. While hiding, only kCSampleGame rows pass, which leaves out
// hidden functions as well as system ones. An unknown or empty task gives an empty view.
void SamplerFrame::ReloadThreadSamples()
{
    cModel->Clear();
    auto task = taskSamples.find(selectedTask);
    if (task != taskSamples.end())
        for (const auto& [key, sample] : task->second)
            if (!cModel->m_hideSystemCalls || sample->kind == kCSampleGame) cModel->Add(sample);
    cFunctionView->Refresh();
}

void SamplerFrame::RefreshCallTreeView() { callTreeView->Refresh(); }

void SamplerFrame::RefreshSampleListView() { sampleListView->Refresh(); }

void SamplerFrame::RefreshTimeline() { timeline->Refresh(false); }

// For Lua the text is the total alone, such as "250", when every sample is in range, and "40/250"
// when a selection narrows it. For C it is the number of counted samples. The capsule disappears
// at zero, and the layout runs again because its width follows the text.
void SamplerFrame::UpdateSampleCount()
{
    wxString text;
    bool shown;
    if (target == 2) {
        text = wxString::Format("%u", unsigned(cSampleCount));
        shown = cSampleCount != 0;
    } else if (samplesInRange.size() == samples.size()) {
        text = wxString::Format("%zu", samples.size());
        shown = !samples.empty();
    } else {
        text = wxString::Format("%zu/%zu", samplesInRange.size(), samples.size());
        shown = true;
    }
    sampleCount->SetLabelText(text);
    sampleCount->InvalidateBestSize();
    sampleCount->Refresh();
    sampleCount->Show(shown);
    Layout();
}

// --- Samples ------------------------------------------------------------------

void SamplerFrame::ClearSamples()
{
    // Timing state goes back to zero together with the samples, so the next run does not continue
    // from the last one's times.
    timeOffset = 0;
    lastSampleTime = 0;
    // The models are emptied before the samples are deleted, as their rows refer to them.
    // selectedTask is kept, so the same task is selected again when it next appears.
    samplesModel->Clear();
    callTreeModel->Clear();
    if (cModel) cModel->Clear();
    taskList->Clear();
    for (LuaSample* sample : samples) delete sample;
    samples.clear();
    // Holds the same pointers as samples and owns none of them, so it is emptied without deleting.
    samplesInRange.clear();
    DeleteCSamples();
    // Also restarts the count that ReceiveCTrace compares with kCSampleLimit.
    cSampleCount = 0;
    UpdateSampleCount();
    timeline->ClearSelection();
    timeline->Refresh(false);
    timeline->Update();
}

// Frees the cached symbols and the per-task samples, both owned by these maps. Callers clear
// cModel first. RecordCSample copies what it needs out of a symbol, so the two groups can go in
// either order.
void SamplerFrame::DeleteCSamples()
{
    for (auto& [address, symbol] : symbolCache) delete symbol;
    symbolCache.clear();
    for (auto& [task, functions] : taskSamples)
        for (auto& [key, sample] : functions) delete sample;
    taskSamples.clear();
    taskTotals.clear();
}

void SamplerFrame::OnSampleThread(wxThreadEvent&)
{
    // An event posted before the thread was stopped can still be delivered afterwards.
    if (samplerThread == nullptr) return;
    std::vector<wxString> texts;
    samplerThread->GetSamples(texts);
    for (const wxString& text : texts) ReceiveLuaTrace(text, false);
    // Asks for the next event only after this batch is handled, so slow processing does not pile
    // up events. The pointer is tested again because receiving a sample may have stopped the
    // sampling.
    if (samplerThread != nullptr) samplerThread->RequestEvent();
}

void SamplerFrame::OnUpdateTimer(wxTimerEvent&)
{
    // New samples only need to mark the percentages as stale, which limits this recalculation to
    // one per tick. While the list is shown the mark stays set, and the first tick after the tree
    // returns does the work.
    if (treeView && percentagesStale) {
        callTreeModel->UpdatePercentages(uint32_t(samplesInRange.size()));
        percentagesStale = false;
    }
}
