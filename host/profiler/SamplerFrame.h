// The "Sampler" tool window: a sampling profiler with three targets. The
// game in the simulator is sampled on a local thread ("Simulator - Lua"); a
// connected device streams Lua stacks ("Device - Lua") or program counters
// ("Device - C") over the serial link. The window starts and stops
// sampling, owns every sample, shows Lua samples as a call tree or a list
// under the timeline and C samples per task and function, counts them in
// its footer and saves them as a text file. GUI thread only.
#pragma once

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/process.h>
#include <wx/string.h>
#include <wx/textfile.h>
#include <wx/timer.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CallTreeModel.h"
#include "DeviceCModel.h"
#include "DeviceConnection.h"
#include "LuaSampleCollection.h"

class SamplerThread;
class SamplerTimeline;
class TXCapsuleControl;
class qvButton;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxListBox;
class wxPanel;
class wxRadioButton;
class wxToggleButton;
struct sqlite3;
struct sqlite3_stmt;

class SamplerFrame : public wxFrame, public LuaSampleCollection, public TraceInterface {
public:
    SamplerFrame(wxWindow* parent, DeviceConnection* connection);
    ~SamplerFrame() override;

    bool Destroy() override;
    // Hidden, it has nothing to bring up to date at idle time (the first
    // idle pass after it is shown does): the walk over its controls after
    // every frame is skipped.
    bool SendIdleEvents(wxIdleEvent& event) override { return IsShown() && wxFrame::SendIdleEvents(event); }

    // TraceInterface
    void DeviceStateChanged(bool connected) override;
    void ProcessLuaTrace(wxString trace) override;
    void ProcessCTrace(wxString sample) override;

    bool StartSampling();
    void StopSampling() override;
    void StartLocalSamplerThread();
    void StopLocalSamplerThread();
    bool StartDeviceSampler(bool lua);
    void StopDeviceSampler();
    void ClearSamples();
    void UpdateSampleView();
    void SetTreeView(bool tree);
    void SetCurrentFooterPanel(wxPanel* panel);
    void UpdateSampleCount() override;
    void ReloadThreadSamples();
    wxDataViewColumn* AddColumn(wxDataViewCtrl* view, const wxString& title, int width);
    void UpdateAppearance() {}

    // C samples.
    void ReceiveCTrace(const wxString& line);
    void RecordCSample(const wxString& address, const wxString& task);
    CSampleFunc* LookupAddressInSymbolDB(const wxString& address);
    CSampleLine* CreateOrUpdateLine(CSample* sample, int line, const wxString& address);
    void RecalculateCSamplePercentages();
    bool OpenSymbolDB();
    bool OpenAddr2Line();
    bool CheckARMTools();
    void OnAddr2LineTerminate(wxProcessEvent& event);
    void OnSymbolsChoice(wxCommandEvent& event);

    // Export.
    void OnExportSample(wxCommandEvent& event);
    void WriteTreeNode(CallTreeModelNode* node, long depth, wxTextFile& file);
    void WriteSample(LuaSample* sample, wxTextFile& file);
    void WriteThread(wxString task, wxTextFile& file);

    // The folder that holds "symbols.db": the resources folder, which is the
    // program's own folder; tests name another.
    static wxString resourcesDirOverride;
    // How long the addr2line tool may take for one reply.
    static int addr2lineReplyMs;

    static constexpr uint32_t kCSampleLimit = 100000;
    static constexpr int kThreadEventId = 6054;
    static constexpr int kUpdateTimerId = 1;

    // Controls (children of the frame).
    wxBoxSizer* mainSizer = nullptr;
    wxBoxSizer* headerSizer = nullptr;
    wxBoxSizer* footerSizer = nullptr;
    wxBoxSizer* cSizer = nullptr;
    wxPanel* luaOptionsPanel = nullptr;
    wxPanel* cOptionsPanel = nullptr;
    wxPanel* currentFooterPanel = nullptr;
    wxChoice* targetChoice = nullptr;
    wxChoice* symbolsChoice = nullptr;
    wxRadioButton* samplesRadio = nullptr;
    wxRadioButton* callTreeRadio = nullptr;
    wxCheckBox* invertStackBox = nullptr;
    wxCheckBox* hideSystemCallsBox = nullptr;
    wxCheckBox* separateByLineBox = nullptr;
    wxCheckBox* cSeparateByLineBox = nullptr;
    TXCapsuleControl* sampleCount = nullptr;
    wxToggleButton* sampleButton = nullptr;
    wxButton* clearButton = nullptr;
    qvButton* exportButton = nullptr;
    wxDataViewCtrl* sampleListView = nullptr;
    wxDataViewCtrl* callTreeView = nullptr;
    wxDataViewCtrl* cFunctionView = nullptr;
    wxListBox* taskList = nullptr;
    wxObjectDataPtr<DeviceCModel> cModel;

    DeviceConnection* connection = nullptr;
    SamplerThread* samplerThread = nullptr;
    wxTimer updateTimer;
    int32_t target = 0;

    // C samples.
    std::map<wxString, CSampleFunc*> symbolCache;  // owned
    uint32_t cSampleCount = 0;
    wxString currentTask = "defaultTask";
    wxString selectedTask;
    std::map<wxString, std::map<wxString, CSample*>> taskSamples;  // owned
    std::map<wxString, int32_t> taskTotals;
    sqlite3* symbolDB = nullptr;
    sqlite3_stmt* functionQuery = nullptr;
    sqlite3_stmt* lineQuery = nullptr;
    wxString elfPath;
    wxProcess* addr2lineProcess = nullptr;
    // Symbol-source lookups made since the window opened (addr2line and
    // database); the cache spares repeated addresses.
    uint64_t symbolLookups = 0;

protected:
    void RefreshCallTreeView() override;
    void RefreshSampleListView() override;
    void RefreshTimeline() override;

private:
    void OnSourceChoice(wxCommandEvent& event);
    void OnSample(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void OnTimelineSelect(wxCommandEvent& event);
    void OnThreadSelect(wxCommandEvent& event);
    void OnCallTreeView(wxCommandEvent& event);
    void OnSamplesView(wxCommandEvent& event);
    void OnInvertStack(wxCommandEvent& event);
    void OnSeparateByLine(wxCommandEvent& event);
    void OnHideSystemCalls(wxCommandEvent& event);
    void OnSampleThread(wxThreadEvent& event);
    void OnUpdateTimer(wxTimerEvent& event);
    void SystemColorChanged(wxSysColourChangedEvent& event) { event.Skip(); }
    void OnDataViewEvent(wxDataViewEvent&) {}

    void BuildLayout();
    // The tree rebuilt from the samples in range after a switch changed.
    void RebuildTree();
    // The device half of stopping: addr2line's input closed, "stoptrace".
    void StopDeviceTrace();
    // One address asked of addr2line: the symbol, or null with `answered`
    // false when the tool gave no line in time (the sample is dropped).
    CSampleFunc* AskAddr2Line(const wxString& address, bool& answered);
    void CloseSymbolDB();
    void DeleteCSamples();

    std::string addr2linePending;  // bytes read after the last full line

    wxDECLARE_EVENT_TABLE();
};

// The address and the task (empty when the line names none) of a device C
// trace line, split at spaces, tabs and line ends; false without a token.
bool SplitCTraceLine(const wxString& line, wxString& address, wxString& task);
// A sample's address text as a number: hexadecimal with an optional "0x",
// its low 32 bits; false for any other text.
bool ParseSampleAddress(const wxString& text, uint32_t& address);

// Matches one addr2line reply ("function at path:line"); false when the
// reply has another form.
bool ParseAddr2LineReply(const wxString& reply, CSampleFunc& symbol);
