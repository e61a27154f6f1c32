// The Malloc Log window on the game heap's pool with a real Lua game: rows
// with the stacks that allocated them, the map of the pool, the status
// line, the three settings rewritten on a click, switching panes, and the
// automatic refresh with no input.
#include <wx/config.h>
#include <wx/fileconf.h>

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <set>

#include "MallocFrame.h"
#include "SegmentedControl.h"
#include "qvButton.h"
#include "memory_game.h"

namespace {

// The toolkit's own loop for a while, with nothing to do but the windows'
// timers: no input arrives and no test code runs until it ends.
void RunLoopFor(int ms)
{
  wxGUIEventLoop loop;
  wxTimer stop;
  stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
  stop.StartOnce(ms);
  loop.Run();
}

class MallocWindowTest : public memtest::GameTest {
 protected:
  MallocFrame* frame = nullptr;
  wxFileConfig* config = nullptr;
  wxConfigBase* previous = nullptr;

  void SetUp() override
  {
    config = new wxFileConfig("", "", home / "settings.ini", "", wxCONFIG_USE_LOCAL_FILE);
    previous = wxConfigBase::Set(config);
    GameTest::SetUp();
  }

  void TearDown() override
  {
    if (frame != nullptr) frame->Destroy();
    Settle();
    GameTest::TearDown();
    wxConfigBase::Set(previous);
    delete config;
  }

  void Open()
  {
    frame = new MallocFrame(nullptr);
    frame->Show();
    Settle();
  }

  const Allocation* FindRow(const std::string& source) const
  {
    for (const Allocation* row : frame->listPanel->model->Rows())
      if (row->sourceText == source) return row;
    return nullptr;
  }
};

TEST_F(MallocWindowTest, RowsCarryTheLuaStackThatAllocated)
{
  RunFrames(5);
  Open();
  ASSERT_GT(frame->listPanel->Count(), 0u);
  // Inverted (the default): the allocating function first, its callers
  // below it outward.
  const Allocation* row = FindRow("@main.lua: 7 grow");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->live);
  // update, called by the runtime, has no name: its source and line.
  ASSERT_EQ(row->children.size(), 1u);
  EXPECT_EQ(row->children[0]->sourceText, "    @main.lua:12");
  EXPECT_EQ(row->kind, 1);
  EXPECT_EQ(frame->listPanel->dataView->GetName(), "dataviewCtrl");
  EXPECT_EQ(frame->listPanel->dataView->GetColumnCount(), 5u);
  EXPECT_EQ(frame->listPanel->dataView->GetSortingColumn(), frame->listPanel->dataView->GetColumn(0));
}

TEST_F(MallocWindowTest, TheMapCoversTheHeapHandedOut)
{
  RunFrames(3);
  Run("kept = {} collectgarbage('collect')");
  Open();
  const FreeBlockList* shown = frame->mapPanel->heapMap->BlockList();
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown, MallocFrame::FreeBlocks()) << "the map owns its own copy";
  EXPECT_EQ(shown->total, qv_getHeapSize());
  int64_t free = 0, end = 0;
  for (const FreeBlock& block : FreeBlockList(*shown).Blocks()) {
    EXPECT_GE(block.offset, end) << "free blocks lie apart, in order";
    end = int64_t(block.offset) + block.size;
    free += block.size;
  }
  EXPECT_LE(end, qv_getHeapSize());
  EXPECT_GT(free, 0) << "the collection left free chunks";
  EXPECT_EQ(frame->mapPanel->heapMap->inUseBytes + free, qv_getHeapSize());
}

TEST_F(MallocWindowTest, TheStatusLineNamesItsUnits)
{
  Open();
  char* start = static_cast<char*>(getMemstart());
  char* const heapEnd = start + qv_getHeapSize();
  const struct {
    int32_t heapBytes;
    double liveBytes;
    size_t rows;
    const char* want;
  } cases[] = {
      {1024 * 1024, 0, 0, "Heap Used: 1024.00 KB,  Active: 0.00 KB, 0 items"},
      {1025 * 1024, 1536, 3, "Heap Used: 1.00 MB,  Active: 1.50 KB, 3 items"},
      {1025 * 1024, 2.5 * 1024 * 1024, 12, "Heap Used: 1.00 MB,  Active: 2.50 MB, 12 items"},
  };
  for (const auto& c : cases) {
    // The break moved for the figure only, and back before anything
    // allocates on the game heap again.
    qv_setHeapEnd(start + c.heapBytes);
    frame->UpdateStatus(c.liveBytes, c.rows);
    qv_setHeapEnd(heapEnd);
    EXPECT_EQ(frame->statusText->GetLabel(), c.want);
  }
}

TEST_F(MallocWindowTest, AClickRewritesAllThreeSettingsAndRefreshes)
{
  RunFrames(3);
  Run("kept = {} collectgarbage('collect')");
  Open();
  MallocListPanel* list = frame->listPanel;
  EXPECT_TRUE(list->invertCheck->GetValue());
  EXPECT_TRUE(list->activeOnlyCheck->GetValue());
  EXPECT_FALSE(list->groupCheck->IsShown());
  const size_t activeRows = list->Count();
  const unsigned before = frame->refreshes;

  Mouse mouse;
  mouse.Click(list->activeOnlyCheck, wxPoint(6, list->activeOnlyCheck->GetClientSize().y / 2));
  ASSERT_FALSE(list->activeOnlyCheck->GetValue());
  EXPECT_EQ(frame->refreshes, before + 1);
  EXPECT_GT(list->Count(), activeRows) << "freed blocks show once active-only is off";
  bool invert = false, active = true, group = true;
  EXPECT_TRUE(config->Read("/MallocLog/Invert", &invert));
  EXPECT_TRUE(config->Read("/MallocLog/ActiveOnly", &active));
  EXPECT_TRUE(config->Read("/MallocLog/GroupCallTree", &group));
  EXPECT_TRUE(invert);
  EXPECT_FALSE(active);
  EXPECT_FALSE(group);

  mouse.Click(list->invertCheck, wxPoint(6, list->invertCheck->GetClientSize().y / 2));
  ASSERT_FALSE(list->invertCheck->GetValue());
  EXPECT_TRUE(config->Read("/MallocLog/Invert", &invert));
  EXPECT_FALSE(invert);
  // Outermost first now: no row starts at the allocating function.
  EXPECT_EQ(FindRow("@main.lua: 7 grow"), nullptr);

  // A new window starts from the settings.
  frame->Destroy();
  Settle();
  Open();
  EXPECT_FALSE(frame->listPanel->invertCheck->GetValue());
  EXPECT_FALSE(frame->listPanel->activeOnlyCheck->GetValue());
  EXPECT_FALSE(frame->listPanel->model->activeOnly);
}

TEST_F(MallocWindowTest, SwitchingPanesKeepsBoth)
{
  RunFrames(2);
  Open();
  QWX::SegmentedControl* segments = nullptr;
  for (wxWindow* child : frame->GetChildren())
    if (auto* s = dynamic_cast<QWX::SegmentedControl*>(child)) segments = s;
  ASSERT_NE(segments, nullptr);
  EXPECT_TRUE(frame->listPanel->IsShown());
  EXPECT_FALSE(frame->mapPanel->IsShown());
  const size_t rows = frame->listPanel->Count();

  Mouse mouse;
  const wxRect map = segments->_segmentRects.at(1);
  mouse.Click(segments, map.GetPosition() + wxPoint(map.width / 2, map.height / 2));
  EXPECT_TRUE(frame->mapPanel->IsShown());
  EXPECT_FALSE(frame->listPanel->IsShown());
  EXPECT_EQ(frame->currentPane, frame->mapPanel);

  // A refresh while the map shows fills the list too.
  RunFrames(2);
  wxCommandEvent refresh;
  frame->OnRefresh(refresh);
  EXPECT_GT(frame->listPanel->Count(), rows);

  const wxRect list = segments->_segmentRects.at(0);
  mouse.Click(segments, list.GetPosition() + wxPoint(list.width / 2, list.height / 2));
  EXPECT_TRUE(frame->listPanel->IsShown());
  EXPECT_NE(frame->mapPanel->heapMap->BlockList(), nullptr);
}

TEST_F(MallocWindowTest, ClearEmptiesTheLog)
{
  RunFrames(3);
  Open();
  ASSERT_GT(frame->listPanel->Count(), 0u);
  frame->Clear();
  AllocInstance* records = nullptr;
  EXPECT_EQ(getMemoryPoolAllocs(&records), 0);
  EXPECT_EQ(frame->listPanel->Count(), 0u);
  EXPECT_NE(frame->statusText->GetLabel().Find(" Active: 0.00 KB, 0 items"), wxNOT_FOUND)
      << frame->statusText->GetLabel();
}

TEST_F(MallocWindowTest, AutomaticRefreshRunsAboutOnceASecondWithNoInput)
{
  Open();
  Mouse mouse;
  mouse.Click(frame->autoRefreshCheck, wxPoint(6, frame->autoRefreshCheck->GetClientSize().y / 2));
  ASSERT_TRUE(frame->autoRefresh);

  // Every update-UI event the frame gets, seen before its own handler: the
  // refresh count and the stopwatch then. A refresh during one event shows
  // as a higher count at the next; the stopwatch must have passed 1000 ms.
  unsigned seenCount = frame->refreshes;
  long seenWatch = 0;
  std::vector<long> watchAtRefresh;
  frame->Bind(wxEVT_UPDATE_UI, [&](wxUpdateUIEvent& event) {
    event.Skip();
    if (frame->refreshes != seenCount) watchAtRefresh.push_back(seenWatch);
    seenCount = frame->refreshes;
    seenWatch = frame->refreshWatch.Time();
  });
  const unsigned before = frame->refreshes;
  RunLoopFor(3600);

  const unsigned ran = frame->refreshes - before;
  EXPECT_GE(ran, 2u);
  EXPECT_LE(ran, 4u);
  for (long watch : watchAtRefresh) EXPECT_GT(watch, 1000);

  // Unticked, nothing more refreshes.
  mouse.Click(frame->autoRefreshCheck, wxPoint(6, frame->autoRefreshCheck->GetClientSize().y / 2));
  const unsigned after = frame->refreshes;
  RunLoopFor(1500);
  EXPECT_EQ(frame->refreshes, after);
}

// The bottom bar's button with this tooltip.
qvButton* ButtonWithTip(wxWindow* frame, const wxString& tip)
{
  for (wxWindow* child : frame->GetChildren())
    if (auto* button = dynamic_cast<qvButton*>(child))
      if (button->GetToolTipText() == tip) return button;
  return nullptr;
}

TEST_F(MallocWindowTest, AfterALongRunTheListStillHoldsEveryLiveBlock)
{
  RunFrames(3);
  Open();
  // A thousand tables made before the run and kept through it.
  Run("held = {} local function hold() for i = 1, 1000 do held[i] = {} end end hold()");
  // Many times the log's history in short-lived tables, over frames.
  for (int i = 0; i < 25; ++i) {
    Run("for i = 1, 20000 do local t = { i } end");
    RunFrames(1);
  }
  Run("collectgarbage('collect')");
  AllocInstance* records = nullptr;
  const int logged = getMemoryPoolAllocs(&records);
  // What is live by the log itself, block by block.
  std::set<uint64_t> liveAddresses;
  for (int i = 0; i < logged; ++i) {
    const uint64_t address = reinterpret_cast<uintptr_t>(records[i].address);
    if (records[i].size == 0)
      liveAddresses.erase(address);
    else
      liveAddresses.insert(address);
  }
  EXPECT_LE(logged, 2 * (2 * int(liveAddresses.size()) + 3 * kQVMallocLogHistory))
      << "500000 tables went by; the log keeps the live blocks and its history";

  qvButton* refresh = ButtonWithTip(frame, "Refresh");
  ASSERT_NE(refresh, nullptr);
  const unsigned before = frame->refreshes;
  Mouse mouse;
  mouse.Click(refresh, wxPoint(refresh->GetClientSize().x / 2, refresh->GetClientSize().y / 2));
  ASSERT_EQ(frame->refreshes, before + 1);

  // Active only (the default): one row per live block, no other.
  std::set<uint64_t> listed;
  size_t fromHold = 0;
  for (const Allocation* row : frame->listPanel->model->Rows()) {
    EXPECT_TRUE(row->live);
    listed.insert(row->address);
    if (row->sourceText.ends_with(" hold")) ++fromHold;
  }
  EXPECT_EQ(listed, liveAddresses);
  // The held tables are still there with the stack that made them.
  EXPECT_GE(fromHold, 1000u);
  EXPECT_NE(frame->statusText->GetLabel().Find(wxString::Format(", %zu items", listed.size())), wxNOT_FOUND)
      << frame->statusText->GetLabel();
}

// The simulator has update events sent only to windows that ask for them:
// the log still refreshes itself.
TEST_F(MallocWindowTest, AutomaticRefreshRunsWhereOnlyWindowsThatAskGetUpdateEvents)
{
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  struct Restore {
    ~Restore() { wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_ALL); }
  } restore;
  Open();
  Mouse mouse;
  mouse.Click(frame->autoRefreshCheck, wxPoint(6, frame->autoRefreshCheck->GetClientSize().y / 2));
  ASSERT_TRUE(frame->autoRefresh);
  const unsigned before = frame->refreshes;
  for (int i = 0; i < 100 && frame->refreshes == before; ++i) RunLoopFor(100);
  EXPECT_GT(frame->refreshes, before);
  mouse.Click(frame->autoRefreshCheck, wxPoint(6, frame->autoRefreshCheck->GetClientSize().y / 2));
}

}  // namespace
