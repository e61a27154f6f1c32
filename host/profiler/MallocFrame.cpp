/*
 * Runs a window over the game heap with two panes, a list of logged allocations and a map of free
 * blocks, one shown at a time. RefreshBlocks is the one path by which both get new data: under the
 * heap lock it collects the free chunks and replays the allocation log into rows, then it fills
 * the panes and the status line. The buttons, the list's check boxes and the automatic update all
 * lead there. The free list is shared at file level because the heap walk's callback receives just
 * a chunk and a size.
 */
#include "MallocFrame.h"

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>

#include <fmt/format.h>

#include <unordered_map>

#include "DataViewRebuild.h"
#include "DeviceMemoryWindow.h"
#include "QVBox.h"
#include "SegmentedControl.h"
#include "qvButton.h"

namespace {

// The free blocks of the last refresh; addToList fills it.
FreeBlockList* freeBlockList = nullptr;

// A status figure "%.02f" in the C locale, whatever the process's is.
std::string Fixed2(double value)
{
  return fmt::format("{:.2f}", value);
}

void SizeWithUnit(double bytes, double& value, const char*& unit)
{
  value = bytes / 1024.0;
  unit = "KB";
  // Exactly 1024 KB stays in KB; 3145728 bytes make 3072 KB and so 3.00 MB, the largest unit used.
  if (value > 1024.0) {
    value /= 1024.0;
    unit = "MB";
  }
}

qvButton* IconButton(wxWindow* parent, const char* icon, const wxString& tip)
{
  auto* button = new qvButton(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              QVButtonStyleHighlightOnHover);
  button->_image = DeviceInfoIcon(parent, icon);
  button->_tintImage = true;
  button->UpdateTintImage();
  button->InvalidateBestSize();
  button->SetToolTip(tip);
  return button;
}

}  // namespace

std::string MallocFrameLabel(const AllocFrame& frame)
{
  const std::string source = frame.source != nullptr ? frame.source : "";
  const bool hasLine = frame.currentline != -1;
  if (frame.name == nullptr) return hasLine ? fmt::format("{}:{}", source, frame.currentline) : std::string();
  const bool meta = frame.namewhat != nullptr && std::string(frame.namewhat) == "metamethod";
  if (meta)
    return hasLine ? fmt::format("{}:{} __{}", source, frame.currentline, frame.name)
                   : fmt::format("{} __{}", source, frame.name);
  return hasLine ? fmt::format("{}: {} {}", source, frame.currentline, frame.name)
                 : fmt::format("{} {}", source, frame.name);
}

// Plays the records back in order and returns one row for each lifetime of a block, newly
// allocated and handed to the caller. Records of sizes 16, 32, 0 and 8 at one address give two
// rows: the first takes 16, then SetSize with 32, and ends as not live; the second starts at 8 and
// is live. Null records or a count below 1 give no rows.
std::vector<Allocation*> ReplayAllocationLog(const AllocInstance* records, int count, bool invert,
                                             double* liveBytes)
{
  std::vector<Allocation*> result;
  if (records == nullptr || count < 1) return result;
  std::unordered_map<uint64_t, Allocation*> latest;
  for (int i = 0; i < count; ++i) {
    const AllocInstance& record = records[i];
    const uint64_t address = reinterpret_cast<uintptr_t>(record.address);
    auto found = latest.find(address);
    // A row that is no longer live stays in the result as history, and the address gets a new row
    // below.
    if (found != latest.end() && found->second->live) {
      if (record.size == 0)
        found->second->live = false;
      else
        found->second->SetSize(record.size, record.frame);
      continue;
    }
    // A free of a block this log never saw allocated.
    if (record.size == 0) continue;
    std::vector<std::string> labels;
    for (const AllocFrame* frame = record.frames; frame != nullptr; frame = frame->next) {
      std::string label = MallocFrameLabel(*frame);
      if (!label.empty()) labels.push_back(std::move(label));
    }
    auto* row = new Allocation(record, std::move(labels), invert);
    result.push_back(row);
    latest[address] = row;
  }
  // The sum is added to what the caller passed in, which therefore has to start at 0.
  if (liveBytes != nullptr)
    for (const Allocation* row : result)
      if (row->live) *liveBytes += double(row->size);
  return result;
}

// The list pane.

MallocListPanel::MallocListPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "Malloc List")
{
  // These values hold when no configuration object exists; a missing key falls back to the same
  // ones.
  bool invert = true, activeOnly = true, group = false;
  if (wxConfigBase* config = wxConfigBase::Get()) {
    config->Read(kInvertKey, &invert, true);
    config->Read(kActiveOnlyKey, &activeOnly, true);
    config->Read(kGroupKey, &group, false);
  }

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  dataView = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                                wxDefaultValidator, "dataviewCtrl");
  // A new model starts with one reference, which the destructor gives back; the view takes its
  // own.
  model = new AllocationModel();
  model->activeOnly = activeOnly;
  model->groupCallTree = group;
  dataView->AssociateModel(model);
  AddColumn(dataView, "Time", 100, true, "string");
  AddColumn(dataView, "Address", 140, false, "string");
  AddColumn(dataView, "Size", 110, false, "string");
  AddColumn(dataView, "Source", 250, true, "string");
  AddColumn(dataView, "Active", 70, false, "string");
  dataView->GetColumn(3)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
  dataView->GetColumn(0)->SetSortOrder(true);
  sizer->Add(dataView, 1, wxEXPAND);
  sizer->Add(new QWX::QVBox(this, QWX::QVBoxTypeDivider), 0, wxEXPAND);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddSpacer(8);
  invertCheck = new wxCheckBox(this, wxID_ANY, _("Invert Stack"));
  groupCheck = new wxCheckBox(this, wxID_ANY, _("Group by Call Tree"));
  activeOnlyCheck = new wxCheckBox(this, wxID_ANY, _("Show Active Only"));
  invertCheck->SetValue(invert);
  groupCheck->SetValue(group);
  activeOnlyCheck->SetValue(activeOnly);
  row->Add(invertCheck, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 8);
  row->Add(groupCheck, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  row->Add(activeOnlyCheck, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  // Hidden, yet its stored value is still read, applied to the model and written back with the
  // others.
  groupCheck->Hide();
  for (wxCheckBox* box : {invertCheck, groupCheck, activeOnlyCheck})
    box->Bind(wxEVT_CHECKBOX, &MallocListPanel::OnSettingChanged, this);
  sizer->Add(row, 0, wxEXPAND);
  SetSizer(sizer);
  Hide();
}

MallocListPanel::~MallocListPanel()
{
  // The view is a child window and outlives this body, so it lets go of the model before our
  // reference is dropped.
  dataView->AssociateModel(nullptr);
  model->DecRef();
}

void MallocListPanel::AddColumn(wxDataViewCtrl* view, const wxString& title, int width, bool resizable,
                                const wxString& variantType)
{
  auto* renderer = new wxDataViewTextRenderer(variantType, wxDATAVIEW_CELL_INERT);
  int flags = wxDATAVIEW_COL_SORTABLE;
  if (resizable) flags |= wxDATAVIEW_COL_RESIZABLE;
  // The view's column count becomes the model column, so the order of the AddColumn calls has to
  // match the model's columns.
  auto* column = new wxDataViewColumn(title, renderer, view->GetColumnCount(), width, wxALIGN_LEFT, flags);
  column->SetMinWidth(40);
  view->AppendColumn(column);
}

void MallocListPanel::Refresh(const std::vector<Allocation*>& rows)
{
  RebuildKeepingSort(dataView, model, [&] {
    model->Clear();
    model->AddItems(rows);
  });
}

size_t MallocListPanel::Count() const { return model->Rows().size(); }

void MallocListPanel::OnSettingChanged(wxCommandEvent&)
{
  model->activeOnly = activeOnlyCheck->GetValue();
  model->groupCallTree = groupCheck->GetValue();
  if (wxConfigBase* config = wxConfigBase::Get()) {
    config->Write(kInvertKey, invertCheck->GetValue());
    config->Write(kActiveOnlyKey, activeOnlyCheck->GetValue());
    config->Write(kGroupKey, groupCheck->GetValue());
    config->Flush();
  }
  // The invert setting is not a model flag: it goes into each row's constructor, so a change needs
  // the log replayed.
  if (auto* frame = dynamic_cast<MallocFrame*>(GetParent())) frame->RefreshBlocks();
}

// The map pane.

MallocMapPanel::MallocMapPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "Malloc Map")
{
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  heapMap = new MemoryPool(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxEmptyString);
  heapMap->SetInUseColor(wxColour("#28bca3"));
  heapMap->SetMaxUsedColor(wxColour("#de3e80"));
  sizer->Add(heapMap, 1, wxEXPAND);
  SetSizer(sizer);
  Hide();
}

MallocMapPanel::~MallocMapPanel() = default;

void MallocMapPanel::Refresh(FreeBlockList* list) { heapMap->SetFreeBlockList(list); }

// The frame.

MallocFrame::MallocFrame(wxWindow* parent)
    : MallocLogWindow(parent, wxID_ANY, _("Malloc Log"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
{
  mainSizer = new wxBoxSizer(wxVERTICAL);

  auto* top = new wxFlexGridSizer(3, 8, 0);
  top->AddGrowableCol(0);
  top->AddGrowableCol(2);
  wxArrayString labels;
  labels.Add(_("List"));
  labels.Add(_("Map"));
  auto* tabs = new QWX::SegmentedControl(this, wxID_ANY, labels, wxDefaultPosition, wxDefaultSize,
                                         QWX::SegmentTabStyleTabs);
  tabs->_tintImages = true;
  tabs->SetImages({DeviceInfoIcon(this, "malloc_list"), DeviceInfoIcon(this, "control_frag")});
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetNumericWeight(500);
  tabs->SetFont(font);
  tabs->SetSelectedSegment(0);
  tabs->Bind(wxEVT_BUTTON, &MallocFrame::OnTabSelection, this);
  top->AddStretchSpacer();
  top->Add(tabs);
  top->AddStretchSpacer();
  mainSizer->Add(top, 0, wxEXPAND);
  mainSizer->Add(new QWX::QVBox(this, QWX::QVBoxTypeDivider), 0, wxEXPAND);

  listPanel = new MallocListPanel(this);
  mapPanel = new MallocMapPanel(this);
  // The first call appends the pane to the sizer, so it has to come between the two dividers;
  // later calls swap panes in that place.
  SetCurrentPane(listPanel);
  mainSizer->Add(new QWX::QVBox(this, QWX::QVBoxTypeDivider), 0, wxEXPAND);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  qvButton* refresh = IconButton(this, "reload_medium", _("Refresh"));
  refresh->Bind(wxEVT_BUTTON, &MallocFrame::OnRefresh, this);
  bottom->Add(refresh, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 4);
  qvButton* clear = IconButton(this, "clear", _("Clear Malloc History"));
  clear->Bind(wxEVT_BUTTON, &MallocFrame::OnClear, this);
  bottom->Add(clear, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  autoRefreshCheck = new wxCheckBox(this, wxID_ANY, _("Automatically Refresh"));
  autoRefreshCheck->SetToolTip(_("Only use if actively debugging allocations"));
  autoRefreshCheck->Bind(wxEVT_CHECKBOX, &MallocFrame::OnAutomaticUpdate, this);
  bottom->Add(autoRefreshCheck, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
  bottom->AddStretchSpacer();
  statusText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  bottom->Add(statusText, 1, wxALIGN_CENTER_VERTICAL);
  bottom->AddSpacer(16);
  mainSizer->Add(bottom, 0, wxEXPAND);
  SetSizer(mainSizer);

  SetMinSize(wxSize(675, 300));
  if (!wxPersistentRegisterAndRestore(this, "mallocFrame")) {
    SetSize(740, 480);
    Centre(wxBOTH);
  }
  // Its refresh runs on its own update events, also where the program has
  // them sent only to windows that ask.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_UI_UPDATES);
  Bind(wxEVT_UPDATE_UI, &MallocFrame::RefreshUI, this);
  refreshWatch.Start();
  // Comes last, as it fills both panes and the status text made above.
  RefreshBlocks();
}

MallocFrame::~MallocFrame()
{
  idleWake_.Stop();
  mapPanel->Refresh(nullptr);
  delete freeBlockList;
  // The pointer outlives the frame at file level; null has addToList return at once and FreeBlocks
  // report no list.
  freeBlockList = nullptr;
}

void MallocFrame::Clear()
{
  clearMallocLog();
  RefreshBlocks();
}

void MallocFrame::addToList(void* chunk, unsigned int size)
{
  if (freeBlockList == nullptr) return;
  const auto offset = static_cast<char*>(chunk) - static_cast<char*>(getMemstart());
  freeBlockList->AddBlock(int(offset), int(size));
}

const FreeBlockList* MallocFrame::FreeBlocks() { return freeBlockList; }

void MallocFrame::RefreshBlocks()
{
  // The watch is set to zero and held until the end, so the refresh's own duration does not count
  // towards the next automatic one.
  refreshWatch.Start(0);
  refreshWatch.Pause();
  double liveBytes = 0;
  std::vector<Allocation*> rows;
  {
    // Other threads allocate on the game heap too: the walk and the log
    // are read, and what the rows need copied, under the heap's lock.
    qv_malloc_lock();
    // The list is replaced before the walk, as addToList adds to whatever is current.
    delete freeBlockList;
    freeBlockList = new FreeBlockList();
    freeBlockList->total = qv_getHeapSize();
    perform_on_free_chunks(&MallocFrame::addToList);
    rows = AllocationList(&liveBytes);
    qv_malloc_unlock();
  }
  // The map gets a copy because the shared list is deleted by the next refresh. Filling the panes
  // after the unlock keeps other threads from waiting on the user interface.
  mapPanel->Refresh(new FreeBlockList(*freeBlockList));
  listPanel->Refresh(rows);
  UpdateStatus(liveBytes, listPanel->Count());
  ++refreshes;
  refreshWatch.Resume();
}

std::vector<Allocation*> MallocFrame::AllocationList(double* liveBytes)
{
  const bool invert = listPanel->invertCheck->GetValue();
  AllocInstance* records = nullptr;
  const int count = getMemoryPoolAllocs(&records);
  return ReplayAllocationLog(records, count, invert, liveBytes);
}

void MallocFrame::UpdateStatus(double liveBytes, size_t rows)
{
  double heap = 0, live = 0;
  const char* heapUnit = "KB";
  const char* liveUnit = "KB";
  SizeWithUnit(double(qv_getHeapSize()), heap, heapUnit);
  SizeWithUnit(liveBytes, live, liveUnit);
  const std::string first = "Heap Used: " + Fixed2(heap) + " " + heapUnit + ", ";
  statusText->SetLabel(wxString::FromUTF8(
      fmt::format("{} Active: {} {}, {} items", first, Fixed2(live), liveUnit, rows)));
  Layout();
}

void MallocFrame::SetCurrentPane(wxPanel* pane)
{
  if (pane == currentPane) return;
  if (currentPane != nullptr) {
    // Replace keeps the sizer item with its place, proportion and flags but does not hide the old
    // pane, which would stay visible outside the layout.
    mainSizer->Replace(currentPane, pane, true);
    currentPane->Hide();
  } else {
    mainSizer->Add(pane, 1, wxEXPAND);
  }
  pane->Show();
  currentPane = pane;
  mainSizer->Layout();
  wxWindow::Refresh();
}

void MallocFrame::OnTabSelection(wxCommandEvent& event)
{
  const int segment = event.GetInt();
  if (segment == -1) return;
  // Segment numbers follow the label order, 0 for the list and 1 for the map; any other index
  // shows the list too.
  SetCurrentPane(segment == 1 ? static_cast<wxPanel*>(mapPanel) : listPanel);
}

void MallocFrame::OnRefresh(wxCommandEvent&) { RefreshBlocks(); }

void MallocFrame::OnClear(wxCommandEvent&) { Clear(); }

void MallocFrame::OnAutomaticUpdate(wxCommandEvent&)
{
  autoRefresh = autoRefreshCheck->GetValue();
  // No refresh is started here: RefreshUI does that once enough time has passed.
  if (autoRefresh)
    idleWake_.Start(IdleWakeTimer::kIntervalMs);
  else
    idleWake_.Stop();
}

void MallocFrame::RefreshUI(wxUpdateUIEvent& event)
{
  // Update events from child windows propagate up to this handler as well, so Skip leaves them to
  // other handlers and the watch keeps a burst of them from refreshing each time.
  event.Skip();
  if (autoRefresh && refreshWatch.Time() > kRefreshAfterMs) RefreshBlocks();
}
