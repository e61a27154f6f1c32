// The console window of the main window: its log, the find banner, the
// appearance of its lines and its command line, against the real runtime,
// the input game and (for the device target) the fake device.
#include <wx/settings.h>
#include <wx/srchctrl.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "../support/fake_device.h"
#include "ConsoleFrame.h"
#include "QuorvaneSerial.h"
#include "base/globals.h"
#include "console_font.h"
#include "mainwindow_fixture.h"
#include "qvButton.h"
#include "system_bell.h"

namespace {

// Counts the rings since it was last zeroed. It outlives each test, so SetUp zeroes it, and a step
// that measures rings zeroes it again just before it acts.
std::atomic<int> bells{0};
void CountBell() { ++bells; }

class ConsoleTest : public MainWindowTest {
 protected:
  // The base set-up comes first, then the bell hook is swapped for the counter. setBellHook
  // returns the hook it replaces, which is kept so that TearDown can put it back.
  void SetUp() override
  {
    MainWindowTest::SetUp();
    previousBell = qvhost::setBellHook(CountBell);
    bells = 0;
  }

  void TearDown() override
  {
    // The window is torn down while the counting hook is still in place, so a ring during the
    // teardown only raises the counter and does not reach the previous hook.
    MainWindowTest::TearDown();
    qvhost::setBellHook(previousBell);
  }

  // Opens the window on a game, runs one frame and keeps the window's console for the helpers
  // below, which all read the `console` field. It must run again after CloseWindow before those
  // helpers are used.
  ConsoleFrame* OpenConsole(const std::string& game)
  {
    Open(game);
    Frame();  // the game's main file runs with its first frame
    console = frame->consoleFrame;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return one.
    EXPECT_NE(console, nullptr);
    return console;
  }

  // Brings the console to the front with the keyboard focus in `target`.
  void Focus(wxWindow* target)
  {
    // Events run after the raise and again after the focus change, so that both have taken effect
    // before a test types keys, which go to whatever holds the focus.
    console->Show();
    console->Raise();
    Settle();
    target->SetFocus();
    Settle();
  }

  // A key through the X server, as the user types it.
  static void Type(int code, int modifiers = wxMOD_NONE)
  {
    // The simulator only injects the key. Settle then lets the application handle it, so callers
    // can check the result on the next line.
    wxUIActionSimulator keyboard;
    keyboard.Char(code, modifiers);
    Settle();
  }

  static void TypeText(const char* text)
  {
    wxUIActionSimulator keyboard;
    keyboard.Text(text);
    Settle();
  }

  // Runs events until the condition holds, checking it after each round. With 2500 rounds of 2 ms
  // it gives up after about five seconds and returns false, which callers turn into a test
  // failure. Use it for results that arrive through later events or from another thread.
  static bool Until(const std::function<bool()>& done)
  {
    for (int i = 0; i < 2500; ++i) {
      wxTheApp->Yield(true);
      if (done()) return true;
      wxMilliSleep(2);
    }
    return false;
  }

  std::string LogText() const { return console->log->GetValue().utf8_string(); }
  bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  // The selected range as start and end positions in the log. Equal values mean a bare caret with
  // nothing selected.
  std::pair<long, long> Selection() const
  {
    long from, to;
    console->log->GetSelection(&from, &to);
    return {from, to};
  }

  // Whether the keyboard focus is in the search field (GTK's entry may sit
  // inside the toolkit's search control).
  bool FocusInSearchField() const
  {
    for (wxWindow* w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent())
      if (w == console->searchField) return true;
    return false;
  }

  // Borrowed from the main window, not owned here. Once CloseWindow has run it no longer points to
  // a live console, until OpenConsole sets it again.
  ConsoleFrame* console = nullptr;
  qvhost::BellHook previousBell = nullptr;
};

// ---------------------------------------------------------------------------
// Find.

TEST_F(ConsoleTest, FindWalksTheMatchesCaseInsensitivelyAndWrapsWithABell)
{
  OpenConsole(InputGame());
  console->Clear();
  console->Print("alpha Word beta word gamma");  // matches at 6 and 16
  // Print adds no line end, so the text is 26 characters long and this is position 26, behind the
  // last match.
  const long end = console->log->GetLastPosition();

  struct Step {
    const char* needle;
    long from, to;  // the selection before the step; -1: leave it
    bool next;
    long wantFrom, wantTo;
    int wantBells;
  };
  // The rows build on each other: one with -1 searches on from the selection the row before it
  // left. The third row, for example, starts at 16 to 20, finds nothing further, rings once and
  // wraps to 6 to 10. Reordering rows changes what they test.
  const Step steps[] = {
      {"WORD", end, end, true, 6, 10, 0},    // caret at the end: from the start
      {"WORD", -1, -1, true, 16, 20, 0},     // then the second
      {"WORD", -1, -1, true, 6, 10, 1},      // a bell, and round to the first
      {"WORD", 0, 0, false, 16, 20, 0},      // previous at caret 0: from the end
      {"WORD", -1, -1, false, 6, 10, 0},     // then the one before
      {"WORD", -1, -1, false, 16, 20, 1},    // a bell, and round to the last
      {"", 3, 5, true, 3, 5, 1},             // an empty needle rings and stays
      {"", 3, 5, false, 3, 5, 1},
      {"zebra", 3, 5, true, 3, 5, 2},        // no match: two bells, selection kept
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.needle) + (step.next ? " next" : " previous"));
    // ChangeValue sets the text without sending a text event, so the selection can only move
    // through the explicit FindNext or FindPrevious call below.
    console->searchField->ChangeValue(step.needle);
    if (step.from >= 0) console->log->SetSelection(step.from, step.to);
    // Zeroed for each row, so wantBells counts the rings of that one step and not a running total.
    bells = 0;
    if (step.next)
      console->FindNext(false);
    else
      console->FindPrevious(false);
    EXPECT_EQ(Selection(), std::make_pair(step.wantFrom, step.wantTo));
    EXPECT_EQ(bells.load(), step.wantBells);
  }
}

TEST_F(ConsoleTest, TheBannerSearchesWithTypedKeysAndEscapeHidesItThenPassesOn)
{
  OpenConsole(InputGame());
  console->Clear();
  // The two matches lie at 4 to 7 and 12 to 15. Return selects the first, Ctrl+G the second, and
  // Ctrl+Shift+G goes back to the first.
  console->Print("one two one two");
  EXPECT_FALSE(console->findBanner->IsShown());

  // The main window's find command.
  wxCommandEvent find(wxEVT_MENU, kCmdConsoleFind);
  frame->ProcessWindowEvent(find);
  Settle();
  ASSERT_TRUE(console->IsShown());
  ASSERT_TRUE(console->findBanner->IsShown());
  Focus(console->searchField);
  TypeText("TWO");
  EXPECT_EQ(console->searchField->GetValue(), "TWO");
  Type(WXK_RETURN);
  EXPECT_EQ(Selection(), std::make_pair(4L, 7L));
  Type('G', wxMOD_CONTROL);
  EXPECT_EQ(Selection(), std::make_pair(12L, 15L));
  Type('G', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(Selection(), std::make_pair(4L, 7L));

  Type(WXK_ESCAPE);
  EXPECT_FALSE(console->findBanner->IsShown());
  EXPECT_TRUE(console->searchField->GetValue().empty()) << "hiding empties the search";
  EXPECT_EQ(Selection(), std::make_pair(4L, 4L)) << "the selection collapses to its start";

  // With the banner hidden, Escape goes on to the command line, which empties.
  Focus(console->input);
  TypeText("abc");
  ASSERT_EQ(console->input->GetValue(), "abc");
  Type(WXK_ESCAPE);
  EXPECT_TRUE(console->input->GetValue().empty());
  EXPECT_FALSE(console->findBanner->IsShown());
}

TEST_F(ConsoleTest, CtrlFInTheConsoleOpensTheFindBarWithRoomAndTypingFinds)
{
  OpenConsole(InputGame());
  console->Clear();
  // The first line takes 11 characters with its line end and "the " four more, so the needle spans
  // 15 to 21.
  console->Print("first line\nthe needle sits here\n");
  Focus(console->input);
  ASSERT_FALSE(console->findBanner->IsShown());

  Type('F', wxMOD_CONTROL);
  ASSERT_TRUE(Until([&] { return console->findBanner->IsShown() && FocusInSearchField(); }))
      << "Ctrl+F shows the bar and puts the keyboard in its field";
  TypeText("NEEDLE");
  Type(WXK_RETURN);
  EXPECT_EQ(Selection(), std::make_pair(15L, 21L));

  // The bar has room: the field keeps its width and height, the buttons
  // theirs, and nothing hangs over the bar's edge.
  Settle();
  const wxRect bar = console->findBanner->GetRect();
  const wxRect field = console->searchField->GetRect();
  EXPECT_GE(field.width, 240);
  EXPECT_GE(field.height, console->searchField->GetBestSize().y);
  EXPECT_GE(bar.height, field.height + 16);
  // A child's rectangle is relative to its parent, so bottoms are compared with the bar's height
  // and not with the bar's own bottom edge, which is measured in the console.
  EXPECT_LE(field.GetBottom(), bar.height);
  for (wxWindow* child : console->findBanner->GetChildren()) {
    if (child == console->searchField || !child->IsShown()) continue;
    const wxRect r = child->GetRect();
    if (r.height <= 1) continue;  // the rule under the row
    EXPECT_GE(r.width, 16) << child->GetName();
    EXPECT_GE(r.height, 16) << child->GetName();
    EXPECT_LE(r.GetBottom(), bar.height) << child->GetName();
  }

  // Ctrl+F again while the field is open keeps it open and focused.
  Focus(console->log);
  Type('F', wxMOD_CONTROL);
  EXPECT_TRUE(Until([&] { return FocusInSearchField(); }));
  EXPECT_TRUE(console->findBanner->IsShown());
}

// ---------------------------------------------------------------------------
// Logging.

TEST_F(ConsoleTest, TheSamplerThreadsOwnLinesStayOutOfTheConsole)
{
  // Starts and stops a real sampling run through its buttons, then checks that the log lines of
  // the worker thread were not passed on to the console.
  OpenConsole(InputGame());
  console->Clear();
  SamplerFrame* sampler = frame->samplerFrame;
  ASSERT_NE(sampler, nullptr);
  Click(frame->samplerButton);
  ASSERT_TRUE(sampler->IsShown());
  Click(sampler->sampleButton);
  ASSERT_NE(sampler->samplerThread, nullptr) << "sampling runs";
  Click(frame->samplerButton);  // hiding stops the thread and waits for its end
  ASSERT_FALSE(sampler->IsShown());
  // The thread has to be gone before the log is flushed. A thread still running could log after
  // the flush, and the check for its lines would then prove nothing.
  ASSERT_EQ(sampler->samplerThread, nullptr);
  // What the thread logged is in the log's queue by now: hand it on.
  wxLog::FlushActive();
  Settle();
  EXPECT_FALSE(LogHas("SamplerThread")) << LogText();
}

TEST_F(ConsoleTest, OnlyAnErrorLineShowsTheHiddenConsole)
{
  OpenConsole(InputGame());
  // The console is hidden again before each level, so a level that showed it could not be masked
  // by the one before. Hidden or not, it collects the text: the last check finds four quiet lines
  // ahead of the loud one.
  for (QVLogLevel level : {kQVLogPlain, kQVLogInfo, kQVLogDevice, kQVLogWarning}) {
    console->Hide();
    QVLogToConsole(level, L"quiet line");
    EXPECT_FALSE(console->IsShown()) << "level " << int(level);
  }
  console->Hide();
  QVLogToConsole(kQVLogError, L"loud line");
  EXPECT_TRUE(console->IsShown());
  EXPECT_TRUE(LogHas("quiet line\nquiet line\nquiet line\nquiet line\nloud line\n"));
}

TEST_F(ConsoleTest, AnEmptyTextWritesNothingAnywhere)
{
  OpenConsole(InputGame());
  console->Clear();
  // Log lines go to standard output as well as to the view, so both are checked. gtest allows one
  // capture at a time, which is why this one is read back before the next begins.
  testing::internal::CaptureStdout();
  QVLogToConsole(kQVLogError, L"");
  QVLogToConsole(kQVLogInfo, L"");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(LogText(), "");
  EXPECT_FALSE(console->IsShown()) << "an empty error line shows nothing";

  testing::internal::CaptureStdout();
  // Print writes its text unchanged while QVLogToConsole ends it with a newline, so the two calls
  // join into "as isline" and a single line end.
  console->Print("as is");
  QVLogToConsole(kQVLogInfo, L"line");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "as isline\n");
  EXPECT_EQ(LogText(), "as isline\n");
}

TEST_F(ConsoleTest, LinesFromOtherThreadsArriveOnceInOrderAfterEventsRun)
{
  OpenConsole(InputGame());
  console->Clear();
  // Each line is written as thread:index, such as "2:17", so the reader below can tell where it
  // came from and which one it is.
  constexpr int kThreads = 4, kLines = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) QVLogToConsole(kQVLogInfo, std::to_wstring(t) + L":" + std::to_wstring(i));
    });
  // All threads are joined before the log is looked at, so every line is already waiting and one
  // round of pending events has to deliver the whole set.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(LogText(), "") << "nothing shows before the main thread handles events";

  wxTheApp->ProcessPendingEvents();
  // The index expected next from each thread. Lines of different threads may interleave freely;
  // only the order within one thread is checked.
  std::vector<int> next(kThreads, 0);
  const std::string text = LogText();
  size_t at = 0;
  int lines = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    // atoi stops at the colon, so "2:17" gives thread 2 and index 17, and next[2] must be 17. A
    // lost line makes the index too high and a repeated one too low; lines lost at a thread's end
    // show in the total count instead.
    const int t = std::atoi(line.c_str());
    const int i = std::atoi(line.c_str() + line.find(':') + 1);
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(ConsoleTest, ThreadsLoggingWhileTheConsoleIsDestroyedReachNoDeletedWindow)
{
  OpenConsole(InputGame());
  // The threads hold a reference to this flag, so they must be joined before the test returns.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop] {
      while (!stop.load()) QVLogToConsole(kQVLogInfo, L"shutdown line");
    });
  // Gives the threads time to be logging when the window closes. Lines queued before the close are
  // then handled with the console gone, and more keep coming for another 20 ms.
  wxMilliSleep(20);
  CloseWindow();
  wxTheApp->ProcessPendingEvents();
  wxMilliSleep(20);
  stop = true;
  for (std::thread& thread : threads) thread.join();
  // Runs after the join, so no thread can add a line behind this last round of events.
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(mainFrame, nullptr);
}

TEST_F(ConsoleTest, TheGamesOutputTheToolkitsLogAndClearReachTheView)
{
  OpenConsole(InputGame());
  console->Clear();
  // Eval takes an expression, so the statements are wrapped in a function that is called on the
  // spot. The returned 1 shows that it ran to its end.
  EXPECT_EQ(Eval("(function() print('from the game') return 1 end)()"), "1");
  EXPECT_TRUE(LogHas("from the game\n")) << LogText();

  wxLog* before = wxLog::GetActiveTarget();
  wxLogMessage("the toolkit says so");
  wxLog::FlushActive();
  EXPECT_TRUE(LogHas("the toolkit says so")) << LogText();

  EXPECT_EQ(Eval("(function() quorvane.clearConsole() return 1 end)()"), "1");
  EXPECT_EQ(LogText(), "");

  // The console is the active log target while it lives and is read here before CloseWindow
  // destroys it. Afterwards the saved pointer is only compared as an address, never followed.
  ASSERT_EQ(before, console->logChain);
  CloseWindow();
  EXPECT_NE(wxLog::GetActiveTarget(), before) << "the previous target is active again";
}

TEST_F(ConsoleTest, ThePlaceAndSizeComeBackInTheNextRun)
{
  // Without this, a place stored by an earlier run would be restored and the check of the first
  // size, 700 by 400, would fail.
  wxConfigBase::Get()->DeleteGroup("/Persistent_Options/Window/consoleFrame");
  OpenConsole(InputGame());
  EXPECT_EQ(console->GetSize(), wxSize(700, 400)) << "the first size";
  console->SetSize(wxRect(40, 50, 650, 330));
  Settle();
  // Makes sure the window really took the new size before it closes; otherwise the check after
  // reopening could fail for a reason other than storing.
  ASSERT_EQ(console->GetSize(), wxSize(650, 330));
  CloseWindow();
  OpenConsole(InputGame());
  EXPECT_EQ(console->GetSize(), wxSize(650, 330));
}

// ---------------------------------------------------------------------------
// Appearance.

TEST_F(ConsoleTest, EachLevelTakesItsColourAndAFontChangeRestylesAllText)
{
  OpenConsole(InputGame());
  // The environment says which theme the run was started under. The assertion stops the test if
  // the toolkit disagrees, since the wrong column of colours would then be compared.
  const bool dark = getenv("QV_EXPECT_DARK_THEME") != nullptr;
  ASSERT_EQ(wxSystemSettings::GetAppearance().IsUsingDarkBackground(), dark);
  console->Clear();
  struct Case {
    QVLogLevel level;
    const char* light;
    const char* dark;
  };
  const Case cases[] = {
      {kQVLogInfo, "#7E8087", "#ABACAE"},
      {kQVLogDevice, "#3689E6", "#64BAFF"},
      {kQVLogWarning, "#D48E15", "#FFE16B"},
      {kQVLogError, "#C6262E", "#ED5353"},
  };
  const wxColour plain = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
  QVLogToConsole(kQVLogPlain, L"plain");
  for (const Case& c : cases) QVLogToConsole(c.level, L"level");
  wxTextAttr style;
  ASSERT_TRUE(console->log->GetStyle(1, style));
  EXPECT_EQ(style.GetTextColour(), plain);
  // Each "level" line is six characters with its line end, so the lines start at 6, 12, 18 and 24.
  // The style is read one position further on, inside the word.
  long at = 6;  // "plain\n"
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.level));
    ASSERT_TRUE(console->log->GetStyle(at + 1, style));
    EXPECT_EQ(style.GetTextColour().GetAsString(wxC2S_HTML_SYNTAX), dark ? c.dark : c.light);
    at += 6;  // "level\n"
  }

  // The font setting reaches the window.
  const wxFont font(wxFontInfo(17).Family(wxFONTFAMILY_TELETYPE));
  ::SetConsoleFont(font);
  EXPECT_EQ(console->log->GetFont().GetPointSize(), 17);
  // One position in the plain line, one in the first coloured line and one in the last, so the
  // restyling is checked from end to end.
  for (long pos : {1L, 7L, 25L}) {
    ASSERT_TRUE(console->log->GetStyle(pos, style));
    EXPECT_EQ(style.GetFont().GetPointSize(), 17) << pos;
    EXPECT_EQ(style.GetTextColour(), plain) << "the level colours go: " << pos;
  }
  ::SetConsoleFont(wxNullFont);  // the setting goes back to the default

  // A change of the system's colours restyles the text that is there.
  QVLogToConsole(kQVLogWarning, L"warned");
  // The earlier lines take 30 characters and "warned" with its line end seven, so this is position
  // 34, inside the word.
  const long warned = console->log->GetLastPosition() - 3;
  ASSERT_TRUE(console->log->GetStyle(warned, style));
  // The line must be coloured beforehand, or finding it plain after the event would not show that
  // anything was restyled.
  ASSERT_NE(style.GetTextColour(), plain);
  wxSysColourChangedEvent changed;
  changed.SetEventObject(console);
  console->GetEventHandler()->ProcessEvent(changed);
  ASSERT_TRUE(console->log->GetStyle(warned, style));
  EXPECT_EQ(style.GetTextColour(), plain);
}

// ---------------------------------------------------------------------------
// The command line.

TEST_F(ConsoleTest, TheHistoryDropsRepeatsAndKeepsTheNewestFifty)
{
  OpenConsole(InputGame());
  for (int i = 0; i < 3; ++i) console->AddToHistory("same");
  EXPECT_EQ(console->history.size(), 1u);
  console->history.Clear();
  // Only a repeat of the newest entry is dropped, so alternating words are all added. The 51
  // entries start and end with "even"; the limit of 50 pushes out the first, which leaves "odd" in
  // front.
  for (int i = 0; i < 51; ++i) console->AddToHistory(i % 2 == 0 ? "even" : "odd");
  ASSERT_EQ(console->history.size(), 50u);
  EXPECT_EQ(console->history[0], "odd") << "the oldest \"even\" went";
  EXPECT_EQ(console->history.Last(), "even");
  EXPECT_EQ(console->historyIndex, -1);
}

TEST_F(ConsoleTest, ArrowsBrowseEnterRepeatsAndEscapeOrCtrlUClear)
{
  OpenConsole(InputGame());
  Focus(console->input);
  Type(WXK_RETURN);
  EXPECT_TRUE(console->history.empty()) << "Enter with an empty history does nothing";
  Type(WXK_UP);
  EXPECT_TRUE(console->input->GetValue().empty());

  TypeText("rec.n = 1");
  Type(WXK_RETURN);
  TypeText("rec.n = rec.n + 1");
  Type(WXK_RETURN);
  EXPECT_EQ(Eval("rec.n"), "2");

  struct Browse {
    int key;
    const char* shown;
  };
  // Up walks from the newest entry to the oldest and stays there, as the third row shows. Down
  // walks back, and one step past the newest empties the line and leaves the index at -1, meaning
  // that no entry is being browsed.
  const Browse steps[] = {
      {WXK_UP, "rec.n = rec.n + 1"}, {WXK_UP, "rec.n = 1"}, {WXK_UP, "rec.n = 1"},
      {WXK_DOWN, "rec.n = rec.n + 1"}, {WXK_DOWN, ""},
  };
  for (const Browse& step : steps) {
    Type(step.key);
    EXPECT_EQ(console->input->GetValue(), step.shown);
  }
  EXPECT_EQ(console->historyIndex, -1);

  // The repeated line adds one to rec.n, from 2 to 3. It equals the newest history entry, so the
  // history stays at two.
  Type(WXK_RETURN);  // an empty line repeats the newest
  EXPECT_EQ(Eval("rec.n"), "3");
  EXPECT_EQ(console->history.size(), 2u);

  // Both ways of clearing start from a line fetched with Up, so each has to empty the text and
  // also end the browsing.
  for (int clear : {int(WXK_ESCAPE), int('U')}) {
    Type(WXK_UP);
    ASSERT_FALSE(console->input->GetValue().empty());
    if (clear == 'U')
      Type('U', wxMOD_CONTROL);
    else
      Type(clear);
    EXPECT_TRUE(console->input->GetValue().empty()) << clear;
    EXPECT_EQ(console->historyIndex, -1);
  }
}

TEST_F(ConsoleTest, PrefixesWithoutADevice)
{
  OpenConsole(InputGame());
  ASSERT_FALSE(IsQuorvaneSerialOpen());
  Focus(console->input);

  // With no device open the message goes to the game, which records the word after "msg". A bang
  // line with another command only rings the bell.
  TypeText("!msg word");
  Type(WXK_RETURN);
  EXPECT_EQ(Eval("rec.serial"), "word");

  bells = 0;
  TypeText("!other");
  Type(WXK_RETURN);
  EXPECT_EQ(bells.load(), 1);

  console->Clear();
  TypeText("p 1+1");
  Type(WXK_RETURN);
  // The "p " prefix is expanded to a print call before it is echoed and run, while the history
  // keeps the line as it was typed.
  EXPECT_TRUE(LogHas("> print(1+1)\n2\n")) << LogText();
  EXPECT_EQ(console->history.Last(), "p 1+1");

  // A leading ">" addresses the device whatever target is selected, so with none connected it
  // reports that instead of running in the game.
  TypeText(">x=");
  Type(WXK_RETURN);
  EXPECT_TRUE(LogHas("Device is not available")) << LogText();
}

TEST_F(ConsoleTest, TheSimulatorTargetRunsInTheGameAndReportsItsErrors)
{
  OpenConsole(InputGame());
  console->Clear();
  console->SendLuaCommandToSimulator("error('boom')");
  EXPECT_TRUE(LogHas("> error('boom')\n")) << LogText();
  EXPECT_TRUE(LogHas("boom")) << LogText();
  EXPECT_TRUE(console->IsShown()) << "the error line raised the console";
  // The frame counter is read after the failed command and compared after one more frame, which
  // shows that the error left the game loop running.
  const std::string frames = Eval("rec.frames");
  Frame();
  EXPECT_NE(Eval("rec.frames"), frames) << "the game goes on";
  EXPECT_TRUE(frame->gameRunning);

  console->SendLuaCommandToSimulator("x = = 1");
  EXPECT_TRUE(LogHas("[string \"console\"]:1:")) << "a compile error is named after the console chunk";

  // The Lua state is taken away for this one call only. It has to be back before anything else
  // uses the game, the teardown included.
  lua_State* game = L;
  L = nullptr;
  console->SendLuaCommandToSimulator("print(1)");
  L = game;
  EXPECT_TRUE(LogHas("Lua is not available")) << LogText();
}

TEST_F(ConsoleTest, TheLauncherCannotBeDebugged)
{
  // With no last game remembered, opening an empty path starts the launcher; the assertion below
  // confirms it.
  wxConfigBase::Get()->DeleteEntry(qvhost::settings::LastQVXDirectory.name);
  OpenConsole("");
  ASSERT_STREQ(qv_getCurrentGame(), "/System/Launcher.qvx/");
  console->Clear();
  console->SendLuaCommandToSimulator("print('in the launcher')");
  // The comparison covers the whole log, so the refused command is neither echoed nor run.
  EXPECT_EQ(LogText(), "Cannot debug system apps\n");
}

class ConsoleDeviceTest : public ConsoleTest {
 protected:
  void SetUp() override
  {
    // The fake device is installed before the test opens the window, so that the connection is
    // already there when OpenWithDevice checks for it.
    ConsoleTest::SetUp();
    device.Install();
  }

  void OpenWithDevice()
  {
    OpenConsole(InputGame());
    ASSERT_TRUE(IsQuorvaneSerialOpen());
    // Opening the connection sends the device lines of its own. They are waited for and cleared,
    // so the first line a test then reads is one it caused itself.
    ASSERT_TRUE(device.WaitForLines(3));
    Settle();
    device.ClearReceived();
  }

  qvtest::FakeDevice device;
};

TEST_F(ConsoleDeviceTest, TheDeviceTargetSendsACompiledChunkThatRunsThere)
{
  OpenWithDevice();
  console->Clear();
  Focus(console->input);
  Click(console->targetButton);
  ASSERT_TRUE(console->targetIsDevice);
  // The click on the target button can move the keyboard focus, so it is put back before typing.
  Focus(console->input);
  TypeText("print('from the device')");
  Type(WXK_RETURN);
  ASSERT_TRUE(device.WaitForLines(1));
  const std::string header = device.Received().at(0);
  // The header is "eval " followed by the size of the compiled chunk. The number is read from
  // behind those five characters, and exactly that many raw bytes have to follow.
  ASSERT_EQ(header.rfind("eval ", 0), 0u) << header;
  const size_t size = std::stoul(header.substr(5));
  EXPECT_TRUE(Until([&] { return device.RawBytesReceived() == size; })) << device.RawBytesReceived();
  EXPECT_TRUE(Until([&] { return LogHas("from the device"); })) << LogText();
  EXPECT_TRUE(LogHas("> print('from the device')\n"));

  device.ClearReceived();
  TypeText(">x = = 1");
  Type(WXK_RETURN);
  EXPECT_TRUE(LogHas("[string \"console\"]:1:")) << LogText();
  // A raw line typed after it reaches the device first: the chunk that did
  // not compile was not sent.
  TypeText("!msg after");
  Type(WXK_RETURN);
  ASSERT_TRUE(device.WaitForLines(1));
  EXPECT_EQ(device.Received().at(0), "msg after") << "a chunk that does not compile is not sent";
}

TEST_F(ConsoleDeviceTest, BangLinesGoToTheDeviceRaw)
{
  OpenWithDevice();
  Focus(console->input);
  TypeText("!msg word");
  Type(WXK_RETURN);
  ASSERT_TRUE(device.WaitForLines(1));
  // The bang is stripped and the rest is sent unchanged. With a device open the line bypasses the
  // game, so rec.serial stays nil, unlike the same line typed with no device.
  EXPECT_EQ(device.Received().at(0), "msg word");
  EXPECT_EQ(Eval("rec.serial"), "nil") << "the game heard nothing";
}

}  // namespace
