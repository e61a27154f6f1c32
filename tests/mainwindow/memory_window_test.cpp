// The memory tools as part of the main window: the Lua memory window made
// hidden at start, the "Memory Profile" button showing it over a paused
// game, resuming or closing it hiding it, and the malloc log asking for a
// restart while the game heap has no pool.
#include "mainwindow_fixture.h"

#include "MemoryFrame.h"
#include "base/mem.h"

namespace {

const MemoryModelNode* TopNode(MemoryFrame* memory, const char* name) {
  for (const MemoryModelNode* node : memory->model->Roots())
    if (node->name == name) return node;
  return nullptr;
}

TEST_F(MainWindowTest, TheMemoryButtonShowsTheLuaStateOfThePausedGame) {
  Open(InputGame());
  auto* memory = dynamic_cast<MemoryFrame*>(frame->memoryFrame);
  ASSERT_NE(memory, nullptr);
  EXPECT_FALSE(memory->IsShown());
  for (int i = 0; i < 3; ++i) Frame();
  ASSERT_NE(Eval("rec.frames"), "0");

  Click(frame->memoryButton);
  EXPECT_TRUE(memory->IsShown());
  EXPECT_TRUE(HasPause(kPauseUser) != 0);
  EXPECT_TRUE(frame->memoryButton->_state);
  EXPECT_TRUE(frame->memoryFrame->IsShown());
  const MemoryModelNode* rec = TopNode(memory, "rec");
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rec->container);

  // Resuming drops the snapshot and hides the window.
  Click(frame->pauseButton);
  EXPECT_FALSE(HasPause(kPauseUser) != 0);
  EXPECT_FALSE(memory->IsShown());
  EXPECT_TRUE(memory->model->Roots().empty());
  EXPECT_FALSE(frame->memoryButton->_state);

  // Closing it by the title bar only hides it.
  frame->SetMemoryActive(true);
  ASSERT_TRUE(memory->IsShown());
  ASSERT_NE(TopNode(memory, "rec"), nullptr);
  Settle();
  memory->Close();
  Settle();
  EXPECT_EQ(frame->memoryFrame, memory);
  EXPECT_FALSE(memory->IsShown());
  EXPECT_TRUE(memory->model->Roots().empty());

  CloseWindow();
  EXPECT_EQ(mainFrame, nullptr);
}

TEST_F(MainWindowTest, TheMallocLogWithoutAPoolOffersToQuitForARestart) {
  Open(InputGame());
  ASSERT_EQ(memoryPoolSize(), 0);
  frame->SetMallocLogActive(true);
  const RecordedDialog* box = nullptr;
  for (const RecordedDialog& d : recordedDialogs())
    if (d.caption == "Malloc Pool Disabled") box = &d;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->message,
            "Malloc Pooling needs to be active to use Malloc Log.\n\nIt is enabled when the simulator starts "
            "again. Would you like to quit now?");
  EXPECT_EQ(frame->mallocFrame, nullptr);
  EXPECT_EQ(qvhost::settings::MallocPoolSize.Read(), 16645684);
  // "Quit" closed the main window.
  wxTheApp->ProcessIdle();
  EXPECT_EQ(mainFrame, nullptr);
  frame = nullptr;
  qvhost::settings::MallocPoolSize.Write(0);
}

}  // namespace
