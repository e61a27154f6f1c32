// C samples of a device trace against a real symbol source: the database
// qvsymdb writes for an ELF assembled at test time, and the addr2line tool
// run on that ELF. Trace lines reach the window as the device link hands
// them over.
#include <wx/button.h>
#include <wx/listbox.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "sampler_window_fixture.h"

namespace {

// Runs a sampler window against a live device trace with symbols from a database and an addr2line
// tool, both set up before the window opens. Tests feed trace lines straight into the window and
// read back its maps, counters and widgets, so the counting is checked without waiting for the
// device link. Choosing an ELF while a trace runs stops and restarts that trace, and from then on
// the tool is asked first. What the window sends to the device arrives later, which is why tests
// wait for lines before comparing them.
class CSamplesTest : public proftest::SamplerWindowTest {
protected:
    void SetUp() override
    {
        // The base goes first because the symbol fixture is built inside its temporary folder. The
        // database folder and tool folder must both be set before the window opens and the trace
        // starts. A failed ASSERT here makes GoogleTest skip the test body, so tests can rely on a
        // running trace.
        SamplerWindowTest::SetUp();
        symbols = std::make_unique<proftest::SymbolFixture>(temp.path());
        ASSERT_TRUE(symbols->ok);
        SamplerFrame::resourcesDirOverride = wxString::FromUTF8(symbols->database);
        wxConfigBase::Get()->Write("/LastUsed/ARMGCCDirectory", wxString::FromUTF8(symbols->toolFolder));
        Connect();
        Open();
        ASSERT_TRUE(StartTrace(2, "trace 10"));
    }

    // Picks "Choose Game..." and answers the file dialog with path.
    void ChooseELF(const std::string& path, int answer = wxID_OK)
    {
        // The answer is queued before the choice is made, because the file dialog is answered
        // while Choose is still running. With wxID_CANCEL the path is left empty.
        proftest::queuedAnswers().push_back({answer, path});
        Choose(frame->symbolsChoice, int(frame->symbolsChoice->FindString("Choose Game...")));
    }

    // The ELF under a name a shell would split.
    std::string AwkwardELF()
    {
        // The folder has a space, and the name has spaces, an apostrophe and double quotes. The
        // path therefore reaches the tool intact only if it is passed as a single argument.
        const std::string folder = temp / "my games";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/it's a \"game\".elf";
        std::filesystem::copy_file(symbols->elf, path);
        return path;
    }

    // Formats base plus offset as 0x and eight lowercase digits. The window caches symbols under
    // the address text, so the same string must be used to trace an address and to look it up. Ten
    // characters and the terminator fit the buffer.
    std::string Address(uint32_t offset)
    {
        char text[16];
        snprintf(text, sizeof text, "0x%08x", symbols->base + offset);
        return text;
    }

    // Reads the window's cache without causing a lookup. A null result means that the address was
    // never resolved or that its sample was dropped.
    const CSampleFunc* Symbol(const std::string& address)
    {
        auto it = frame->symbolCache.find(wxString::FromUTF8(address));
        return it == frame->symbolCache.end() ? nullptr : it->second;
    }

    void Trace(const std::string& line) { frame->ProcessCTrace(wxString::FromUTF8(line)); }

    std::unique_ptr<proftest::SymbolFixture> symbols;
};

TEST_F(CSamplesTest, TheDatabaseAndAddr2LineGiveTheSameSymbolForEveryAddress)
{
    std::vector<std::string> addresses;
    std::vector<CSampleFunc> expected;
    // Covers seven addresses, offsets 0 to 24 in steps of 4, and takes the expected symbol for
    // each from a separate run of the tool.
    for (uint32_t offset = 0; offset < 28; offset += 4) {
        addresses.push_back(Address(offset));
        std::string reply;
        ASSERT_TRUE(proftest::RunTool(
            {symbols->toolFolder + "/arm-none-eabi-addr2line", "-f", "-e", symbols->elf, "-p", addresses.back()},
            &reply));
        CSampleFunc symbol;
        ASSERT_TRUE(ParseAddr2LineReply(wxString::FromUTF8(reply), symbol)) << reply;
        expected.push_back(symbol);
    }
    // Each address traced once; the window's symbol for it must be the tool's.
    auto traceAndCompare = [&](bool fromGame) {
        // All addresses are traced before any is checked, so a later lookup that disturbed an
        // earlier cache entry would show up.
        for (const std::string& address : addresses) Trace(address + " main");
        for (size_t i = 0; i < addresses.size(); ++i) {
            SCOPED_TRACE(addresses[i]);
            const CSampleFunc* got = Symbol(addresses[i]);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->function, expected[i].function);
            EXPECT_EQ(got->file, expected[i].file);
            EXPECT_EQ(got->line, expected[i].line);
            // Compared with the parameter and not with expected[i], because the reply parser marks
            // each symbol it reads as coming from the game, even when the window used the
            // database.
            EXPECT_EQ(got->fromGame, fromGame);
        }
    };
    traceAndCompare(false);

    // The game's own ELF, chosen while tracing: the trace starts again,
    // now asking the tool, which gets the awkward path in one piece.
    device.ClearReceived();
    ChooseELF(AwkwardELF());
    // The chosen ELF is added as a third entry at index 1, shown by file name without its folder.
    ASSERT_EQ(frame->symbolsChoice->GetCount(), 3u);
    EXPECT_EQ(frame->symbolsChoice->GetString(1), "it's a \"game\".elf");
    ASSERT_TRUE(device.WaitForLines(2));
    EXPECT_EQ(device.Received(), (std::vector<std::string>{"stoptrace", "trace 10"}));
    ASSERT_TRUE(frame->deviceTraceRunning);
    ASSERT_NE(frame->addr2lineProcess, nullptr);
    // The same addresses must now report fromGame as true, which can only happen if the restart
    // discarded the symbols cached from the database.
    traceAndCompare(true);
    // Seven, not fourteen: the restarted trace counts from zero.
    EXPECT_EQ(frame->cSampleCount, addresses.size());
}

TEST_F(CSamplesTest, TraceLinesAreCountedPerTaskFunctionLineAndAddress)
{
    struct Case {
        const char* name;
        int32_t version;
        std::vector<std::string> lines;
        // Receives the number of symbol lookups made by this case alone, not the window's running
        // total.
        std::function<void(SamplerFrame*, uint64_t lookups)> check;
    };
    // Finds a sample by task and then by key, giving null when either is absent so that a check
    // fails cleanly instead of dereferencing an end iterator.
    auto sampleOf = [](SamplerFrame* f, const char* task, const char* key) -> CSample* {
        auto t = f->taskSamples.find(task);
        if (t == f->taskSamples.end()) return nullptr;
        auto s = t->second.find(key);
        return s == t->second.end() ? nullptr : s->second;
    };
    const std::vector<Case> cases = {
        {"an address alone counts for defaultTask, which is not selected", 0, {"0x10000000"},
         [](SamplerFrame* f, uint64_t) {
             EXPECT_EQ(f->taskTotals, (std::map<wxString, int32_t>{{"defaultTask", 1}}));
             EXPECT_EQ(f->selectedTask, "");
             ASSERT_EQ(f->taskList->GetCount(), 1u);
             EXPECT_EQ(f->taskList->GetString(0), "defaultTask");
             EXPECT_EQ(f->taskList->GetSelection(), wxNOT_FOUND);
         }},
        {"a line without a task counts for the last task named", 0, {"0x10000000 main", "0x10000004"},
         [](SamplerFrame* f, uint64_t) {
             EXPECT_EQ(f->taskTotals, (std::map<wxString, int32_t>{{"main", 2}}));
             EXPECT_EQ(f->selectedTask, "main");
             EXPECT_EQ(f->taskList->GetStringSelection(), "main");
         }},
        {"an address seen twice is looked up once", 0, {"0x10000000 main", "0x10000000 main"},
         [](SamplerFrame* f, uint64_t lookups) {
             EXPECT_EQ(lookups, 1u);
             EXPECT_EQ(f->cSampleCount, 2u);
         }},
        {"format 19999: the game range starts at 0x60000000 and ends before 0x61000000", 19999,
         {"0x60000000 main", "0x61000000 main"},
         [&](SamplerFrame* f, uint64_t lookups) {
             CSample* game = sampleOf(f, "main", "<Choose game ELF for symbol>:unknown");
             ASSERT_NE(game, nullptr);
             EXPECT_EQ(game->kind, kCSampleGame);
             EXPECT_EQ(game->lines.front()->line, 0);
             EXPECT_EQ(lookups, 1u) << "only the address outside the range asks the database";
             EXPECT_EQ(f->cSampleCount, 2u);
         }},
        {"format 20000: the game range is below 0x1000000", 20000, {"0x00ffffff main", "0x01000000 main"},
         [&](SamplerFrame* f, uint64_t lookups) {
             EXPECT_NE(sampleOf(f, "main", "<Choose game ELF for symbol>:unknown"), nullptr);
             EXPECT_EQ(lookups, 1u);
             // 0x00ffffff is counted as a game sample. 0x01000000 is just past the range, so it
             // goes to the database, which has no entry that low, and the sample is dropped.
             EXPECT_EQ(f->cSampleCount, 1u) << "0x01000000 lies below every function";
         }},
        {"below the lowest entry is dropped and not cached", 0, {"0x0fffffff main"},
         [](SamplerFrame* f, uint64_t) {
             EXPECT_EQ(f->cSampleCount, 0u);
             EXPECT_TRUE(f->symbolCache.empty());
             EXPECT_TRUE(f->taskSamples.empty());
         }},
        {"above every entry resolves to the last", 0, {"0x20000000 main"},
         [](SamplerFrame* f, uint64_t) {
             // A lookup takes the nearest entry at or below the address, with no upper bound, so
             // even 0x20000000 lands on the last one.
             const CSampleFunc* s = f->symbolCache.at("0x20000000");
             EXPECT_EQ(s->function, "second");
             EXPECT_EQ(s->line, 20);
         }},
        {"two lines of one function, two addresses on one line", 0,
         {"0x1000000c main", "0x10000010 main", "0x1000000e main"},
         [](SamplerFrame* f, uint64_t) {
             ASSERT_EQ(f->taskSamples.at("main").size(), 1u);
             const CSample* s = f->taskSamples.at("main").begin()->second;
             EXPECT_EQ(s->function, "second");
             EXPECT_EQ(s->count, 3);
             ASSERT_EQ(s->lines.size(), 2u);
             EXPECT_EQ(s->lines[0]->line, 17);
             EXPECT_EQ(s->lines[0]->count, 2);
             EXPECT_EQ(s->lines[0]->addressCounts,
                       (std::map<wxString, int32_t>{{"0x1000000c", 1}, {"0x1000000e", 1}}));
             EXPECT_EQ(s->lines[1]->line, 18);
             EXPECT_FLOAT_EQ(s->fraction, 1.0f);
         }},
        {"an address that is not hexadecimal is dropped", 0, {"0xzz main", "main"},
         [](SamplerFrame* f, uint64_t) { EXPECT_EQ(f->cSampleCount, 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear has to empty the symbol cache as well as the counts: several cases trace
        // 0x10000000, yet the one that traces it twice still expects exactly one lookup. The task
        // fields are set by hand so that a task named in one case cannot receive the samples of
        // the next.
        Click(frame->clearButton);
        frame->selectedTask.clear();
        frame->currentTask = "defaultTask";
        qvxversion = c.version;
        // Taken after Clear and before the first line, so the difference covers only this case's
        // lines.
        const uint64_t before = frame->symbolLookups;
        for (const std::string& line : c.lines) Trace(line);
        c.check(frame, frame->symbolLookups - before);
        EXPECT_EQ(CapsuleText(), std::to_string(frame->cSampleCount));
    }
}

TEST_F(CSamplesTest, ALineWithoutTokensIsLoggedAndIgnored)
{
    Trace(" \t");
    EXPECT_TRUE(log.Has("ReceiveCTrace() not enough tokens."));
    EXPECT_EQ(frame->cSampleCount, 0u);
}

TEST_F(CSamplesTest, TheSampleThatReachesTheLimitIsCountedAndStopsTheTrace)
{
    // Starting two below the limit avoids sending every sample. The first line brings the count to
    // limit minus one and the trace goes on; the second reaches the limit, is still counted, and
    // stops it.
    frame->cSampleCount = SamplerFrame::kCSampleLimit - 2;
    device.ClearReceived();
    Trace("0x10000000 main");
    EXPECT_TRUE(frame->deviceTraceRunning);
    Trace("0x10000004 main");
    EXPECT_EQ(frame->cSampleCount, SamplerFrame::kCSampleLimit);
    EXPECT_FALSE(frame->deviceTraceRunning);
    EXPECT_TRUE(log.Has("Sample limit reached."));
    ASSERT_TRUE(device.WaitForLines(1));
    EXPECT_EQ(device.Received(), std::vector<std::string>{"stoptrace"});
    Trace("0x10000008 main");
    EXPECT_EQ(frame->cSampleCount, SamplerFrame::kCSampleLimit) << "no trace runs any more";
}

TEST_F(CSamplesTest, ACancelledELFChoiceSelectsOS)
{
    // Cancelling puts the selection back on entry 0, adds no entry for a file, and starts no tool.
    ChooseELF("", wxID_CANCEL);
    EXPECT_TRUE(frame->elfPath.empty());
    EXPECT_EQ(frame->symbolsChoice->GetSelection(), 0);
    EXPECT_EQ(frame->symbolsChoice->GetCount(), 2u);
    EXPECT_EQ(frame->addr2lineProcess, nullptr);
}

TEST_F(CSamplesTest, AReplyThatDoesNotMatchFallsBackToTheDatabase)
{
    ChooseELF(symbols->elf);
    ASSERT_NE(frame->addr2lineProcess, nullptr);
    Trace("0x10000100 main");  // past the ELF's code: the tool answers "?? ??:0"
    // The tool's answer has no " at " and fails to parse, so the database is asked instead. It
    // returns its last function, and fromGame stays false to show where the symbol came from.
    const CSampleFunc* s = Symbol("0x10000100");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->function, "second");
    EXPECT_FALSE(s->fromGame);
}

TEST_F(CSamplesTest, ASilentToolCostsTheSampleAndNotTheWindow)
{
    const std::string folder = temp / "silent";
    std::filesystem::create_directories(folder);
    const std::string tool = folder + "/arm-none-eabi-addr2line";
    // The script reads its input forever and never replies. exec turns the shell into cat, so
    // there is no separate child process to outlive it. The temporary stream closes at the end of
    // the statement, which matters because a file still open for writing may not be executable.
    std::ofstream(tool) << "#!/bin/sh\nexec cat >/dev/null\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    wxConfigBase::Get()->Write("/LastUsed/ARMGCCDirectory", wxString::FromUTF8(folder));
    // Shortens the wait for a reply to 200 ms. The two-second bound below leaves room for a slow
    // machine while still catching a window that hangs.
    SamplerFrame::addr2lineReplyMs = 200;
    ChooseELF(symbols->elf);
    ASSERT_NE(frame->addr2lineProcess, nullptr);
    const auto start = std::chrono::steady_clock::now();
    Trace("0x10000000 main");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Unlike a reply that does not match, a missing reply does not fall back to the database: the
    // sample is lost and nothing is cached.
    EXPECT_EQ(frame->cSampleCount, 0u);
    EXPECT_EQ(Symbol("0x10000000"), nullptr);
}

TEST_F(CSamplesTest, AToolThatFailsHasItsFirstErrorLineLoggedAsAWarning)
{
    const std::string folder = temp / "failing";
    std::filesystem::create_directories(folder);
    const std::string tool = folder + "/arm-none-eabi-addr2line";
    // Writes two error lines before exiting, so the exact comparison below proves that only the
    // first is logged.
    std::ofstream(tool) << "#!/bin/sh\necho 'cannot read the file' >&2\necho second >&2\nexit 1\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    wxConfigBase::Get()->Write("/LastUsed/ARMGCCDirectory", wxString::FromUTF8(folder));
    // Must exist before the ELF is chosen, since that starts the tool and its error may come at
    // once.
    qvtest::ConsoleCapture console;
    ChooseELF(symbols->elf);
    // A shell that starts, writes and ends: slow on a machine busy with
    // other test programs, so the limit is long.
    ASSERT_TRUE(qvtest::PumpUntil([&] { return frame->addr2lineProcess == nullptr; }, 120000));
    std::vector<std::string> warnings;
    for (const qvtest::ConsoleLine& line : qvtest::ConsoleCapture::lines())
        if (line.level == kQVLogWarning) warnings.push_back(line.text);
    EXPECT_EQ(warnings, std::vector<std::string>{"Addr2Line error: cannot read the file"});
    // With the tool gone, the database answers.
    Trace("0x10000000 main");
    ASSERT_NE(Symbol("0x10000000"), nullptr);
    EXPECT_FALSE(Symbol("0x10000000")->fromGame);
}

TEST_F(CSamplesTest, AMissingToolAsksAndCancelLeavesTheTraceUnstarted)
{
    // Stopped first so that choosing the ELF does not restart the trace. The missing tool is then
    // met by the click on Sample below.
    Click(frame->sampleButton);  // stop
    ASSERT_FALSE(frame->deviceTraceRunning);
    const std::string empty = temp / "no tools";
    std::filesystem::create_directories(empty);
    wxConfigBase::Get()->Write("/LastUsed/ARMGCCDirectory", wxString::FromUTF8(empty));
    ChooseELF(symbols->elf);
    device.ClearReceived();
    // Queued before the click because the question about the tools is asked during it. No folder
    // is supplied, so the start is abandoned and the button returns to its unpressed state.
    proftest::queuedAnswers().push_back({wxID_NO, {}});
    Click(frame->sampleButton);
    EXPECT_TRUE(SawDialog("Required Developer Tools Not Found"));
    EXPECT_FALSE(frame->sampleButton->GetValue());
    EXPECT_EQ(frame->sampleButton->GetLabel(), "Sample");
    EXPECT_FALSE(frame->deviceTraceRunning);
    // Gives a command sent by mistake time to arrive; without the pause, an empty list would prove
    // little.
    qvtest::PumpFor(50);
    EXPECT_TRUE(device.Received().empty());
}

TEST_F(CSamplesTest, NoDatabaseMeansADatabaseErrorAndNoTrace)
{
    Click(frame->sampleButton);  // stop
    // This folder is never created. The override is changed while no trace runs, and the next
    // click on Sample then tries to open the database there and fails.
    SamplerFrame::resourcesDirOverride = wxString::FromUTF8(temp / "nowhere");
    device.ClearReceived();
    Click(frame->sampleButton);
    EXPECT_TRUE(SawDialog("Database Error"));
    EXPECT_TRUE(log.HasPrefix("Error opening symbol DB result code: "));
    EXPECT_FALSE(frame->sampleButton->GetValue());
    qvtest::PumpFor(50);
    EXPECT_TRUE(device.Received().empty());
}

}  // namespace

namespace {

TEST(Addr2LineReply, MatchesFunctionAtFileColonLine)
{
    struct Case {
        const char* reply;
        bool matches;
        const char* function;
        const char* file;
        int line;
    };
    const Case cases[] = {
        {"main at /my games/it's.c:12", true, "main", "/my games/it's.c", 12},
        {"step at game.c:7 (discriminator 3)", true, "step", "game.c", 7},
        {"a at b at c.c:5", true, "a at b", "c.c", 5},
        {"f at C:/src/x.c:9", true, "f", "C:/src/x.c", 9},
        {"f at x.c:99999999999", true, "f", "x.c", 0},
        {"?? ??:0", false, "", "", 0},
        {"first at arm.s", false, "", "", 0},
        {"\nsecond at b.s:3", true, "second", "b.s", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CSampleFunc symbol;
        ASSERT_EQ(ParseAddr2LineReply(wxString::FromUTF8(c.reply), symbol), c.matches);
        // For a reply that does not match, only the return value is checked; the row's remaining
        // fields are unused.
        if (!c.matches) continue;
        EXPECT_EQ(symbol.function.utf8_string(), c.function);
        EXPECT_EQ(symbol.file.utf8_string(), c.file);
        EXPECT_EQ(symbol.line, c.line);
        EXPECT_TRUE(symbol.fromGame);
    }
}

}  // namespace
