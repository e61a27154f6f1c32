// The "Malloc Log" window: the simulator's own game heap while it runs on
// its fixed pool. "List" replays the runtime's allocation log into one row
// per block with the Lua call chain that allocated it; "Map" draws the
// pool's in-use and free ranges with the heap map control. GUI thread only.
#pragma once

#include <wx/checkbox.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>

#include <string>
#include <vector>

#include "Allocation.h"
#include "MemoryPool.h"
#include "RequestStopwatch.h"
#include "base/mem.h"
#include "ToolWindows.h"

class MallocFrame;

// The label a log frame shows, or an empty text when the frame has neither
// a function name nor a line and is skipped.
std::string MallocFrameLabel(const AllocFrame& frame);

// Replays log records into rows: one row per block, the latest record of a
// live address updating it, a free marking it not live. A free whose
// address has no live row (the block was allocated before the log was last
// cleared) makes no row. Adds the bytes of the live rows to *liveBytes.
// The runtime's log holds every live block and a bounded recent history
// (base/mem.h), so the rows of freed blocks are those of the recent ones.
std::vector<Allocation*> ReplayAllocationLog(const AllocInstance* records, int count, bool invert,
                                             double* liveBytes);

class MallocListPanel : public wxPanel {
 public:
  explicit MallocListPanel(wxWindow* parent);
  ~MallocListPanel() override;

  void Refresh(const std::vector<Allocation*>& rows);
  size_t Count() const;
  void OnSettingChanged(wxCommandEvent& event);
  static void AddColumn(wxDataViewCtrl* view, const wxString& title, int width, bool resizable,
                        const wxString& variantType);

  wxDataViewCtrl* dataView = nullptr;
  wxCheckBox* invertCheck = nullptr;
  wxCheckBox* groupCheck = nullptr;
  wxCheckBox* activeOnlyCheck = nullptr;
  AllocationModel* model = nullptr;

  static constexpr const char* kInvertKey = "/MallocLog/Invert";
  static constexpr const char* kActiveOnlyKey = "/MallocLog/ActiveOnly";
  static constexpr const char* kGroupKey = "/MallocLog/GroupCallTree";
};

class MallocMapPanel : public wxPanel {
 public:
  explicit MallocMapPanel(wxWindow* parent);
  ~MallocMapPanel() override;

  // The map takes the list.
  void Refresh(FreeBlockList* list);

  MemoryPool* heapMap = nullptr;
};

class MallocFrame : public MallocLogWindow {
 public:
  // How long automatic refresh waits after the end of the last refresh.
  static constexpr long kRefreshAfterMs = 1000;

  explicit MallocFrame(wxWindow* parent);
  ~MallocFrame() override;

  void Clear();
  void ClearLog() override { Clear(); }
  void RefreshBlocks();
  std::vector<Allocation*> AllocationList(double* liveBytes);
  void UpdateStatus(double liveBytes, size_t rows);
  void SetCurrentPane(wxPanel* pane);

  void OnTabSelection(wxCommandEvent& event);
  void OnRefresh(wxCommandEvent& event);
  void OnClear(wxCommandEvent& event);
  void OnAutomaticUpdate(wxCommandEvent& event);
  void RefreshUI(wxUpdateUIEvent& event);

  // The free-chunk walk's callback: one chunk into the frame's list.
  static void addToList(void* chunk, unsigned int size);
  // The free blocks of the last refresh, which the frame keeps.
  static const FreeBlockList* FreeBlocks();

  MallocListPanel* listPanel = nullptr;
  MallocMapPanel* mapPanel = nullptr;
  wxBoxSizer* mainSizer = nullptr;
  wxPanel* currentPane = nullptr;
  wxStaticText* statusText = nullptr;
  wxCheckBox* autoRefreshCheck = nullptr;
  wxStopWatch refreshWatch;
  bool autoRefresh = false;
  // Refreshes so far, for whoever watches the window.
  unsigned refreshes = 0;

 private:
  // While automatic refresh is on, keeps the idle processing (which sends
  // the update-UI events) going with no input.
  IdleWakeTimer idleWake_;
};
