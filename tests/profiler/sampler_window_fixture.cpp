/*
 * Prepares the tools, device link and window that the sampler window tests work on. RunTool
 * carries the symbol fixture through assembler, linker and database writer, and one failed step
 * leaves its ok flag false. For the window, SetUp creates the connection, Open builds the frame on
 * it, and StartTrace and Feed then need both Connect and Open to have run. The recorded dialogs
 * and stored settings are shared by the whole process, so SetUp empties them before each test.
 */
#include "sampler_window_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/utils.h>

#include <fstream>

extern char** environ;

namespace proftest {

// The first argument must be a path, since posix_spawn does not search PATH.
bool RunTool(const std::vector<std::string>& args, std::string* output)
{
    // These pointers lead into the strings of args, which outlive the call; the null entry ends
    // the list.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading starts, or read would never report the end
    // of the output.
    close(out[1]);
    std::string text;
    // The output is read to its end before waitpid: a child blocked on a full pipe would never
    // exit.
    char buffer[4096];
    ssize_t got;
    while (rc == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    close(out[0]);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr) *output = text;
    // A child ended by a signal counts as failed, as does a nonzero exit code; the output is
    // handed over in both cases.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SymbolFixture::SymbolFixture(const std::string& folder)
{
    namespace fs = std::filesystem;
    wxPathList search;
    search.AddEnvList("PATH");
    const std::string armAs = search.FindAbsoluteValidPath("arm-none-eabi-as").utf8_string();
    const std::string armLd = search.FindAbsoluteValidPath("arm-none-eabi-ld").utf8_string();
    const std::string armTool = search.FindAbsoluteValidPath("arm-none-eabi-addr2line").utf8_string();
    const std::string object = folder + "/fixture.o";
    elf = folder + "/fixture.elf";
    toolFolder = folder + "/bin";
    database = folder + "/resources";
    fs::create_directories(toolFolder);
    fs::create_directories(database);
    bool built;
    // The ARM tools are used only when all three are found, so assembler, linker and addr2line
    // agree on the machine.
    if (!armAs.empty() && !armLd.empty() && !armTool.empty()) {
        // The text section starts at 0x10000000, the same value as base, so 0x10000004 is four
        // bytes into the code.
        built = RunTool({armAs, "-g", "-o", object, std::string(QV_SYMBOL_FIXTURES) + "/arm_fixture.s"}) &&
                RunTool({armLd, "-Ttext=0x10000000", "-e", "first", "-o", elf, object});
        fs::create_symlink(armTool, toolFolder + "/arm-none-eabi-addr2line");
    } else {
        const std::string as = search.FindAbsoluteValidPath("as").utf8_string();
        const std::string ld = search.FindAbsoluteValidPath("ld").utf8_string();
        built = RunTool({as, "-g", "-o", object, std::string(QV_SYMBOL_FIXTURES) + "/x86_fixture.s"}) &&
                RunTool({ld, "-Ttext=0x10000000", "-e", "first", "-o", elf, object});
        fs::create_symlink(search.FindAbsoluteValidPath("addr2line").utf8_string(),
                           toolFolder + "/arm-none-eabi-addr2line");
    }
    ok = built && RunTool({QV_QVSYMDB, "-o", database + "/symbols.db", elf});
}

void SamplerWindowTest::SetUp()
{
    seenDialogs().clear();
    queuedAnswers().clear();
    wxConfigBase::Get()->DeleteAll();
    // The build's own (empty) symbol database.
    SamplerFrame::resourcesDirOverride = QV_BUILD_RESOURCES;
    SamplerFrame::addr2lineReplyMs = 2000;
    qvxversion = 0;
    device.Install();
    connection = std::make_unique<DeviceConnection>(&listener);
    connection->pollTimer.Stop();  // the tests poll themselves
}

void SamplerWindowTest::TearDown()
{
    // Destroy only marks a top-level window for deletion. Settle comes next so the frame can go
    // while the connection it was given still exists.
    if (frame != nullptr) frame->Destroy();
    frame = nullptr;
    Settle();
    connection.reset();
    wxTheApp->ProcessPendingEvents();
    SamplerFrame::resourcesDirOverride.clear();
    qvxversion = 0;
}

void SamplerWindowTest::Open()
{
    frame = new SamplerFrame(nullptr, connection.get());
    frame->SetPosition(wxPoint(20, 20));
    frame->Show();
    frame->Raise();
    Settle(60);
}

void SamplerWindowTest::Connect()
{
    // The poll timer is stopped, so this call makes the connection. The received lines are cleared
    // at the end, leaving later checks only the commands they caused. A failed ASSERT leaves this
    // function, not the calling test.
    connection->RefreshDeviceConnections();
    ASSERT_TRUE(IsQuorvaneSerialOpen());
    ASSERT_TRUE(device.WaitForLines(3));
    ASSERT_TRUE(qvtest::PumpUntil(
        [&] { return !connection->versionSerial.empty() && connection->inputMode == kInputLines; }));
    device.ClearReceived();
}

void SamplerWindowTest::Click(wxWindow* window)
{
    mouse.Click(window, wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2));
    mouse.Park();
}

void SamplerWindowTest::Choose(wxChoice* choice, int index)
{
    // SetSelection sends no event, so the choice event is built and processed by hand.
    choice->SetSelection(index);
    wxCommandEvent pick(wxEVT_CHOICE, choice->GetId());
    pick.SetEventObject(choice);
    pick.SetInt(index);
    pick.SetString(choice->GetString(unsigned(index)));
    choice->ProcessWindowEvent(pick);
    Settle();
}

void SamplerWindowTest::Feed(const std::string& text)
{
    device.Send(text);
    ASSERT_TRUE(qvtest::PumpUntil([&] {
        return connection->readerThread != nullptr && connection->readerThread->QueuedBytes() == 0 &&
               !connection->readerThread->LineReady();
    }));
    // Empty queues only show that the lines were taken; the extra time lets events that follow
    // from them run.
    qvtest::PumpFor(30);
}

bool SamplerWindowTest::StartTrace(int targetIndex, const std::string& command)
{
    // Choose sends its event even for the index already selected, so an unchanged target is left
    // alone.
    if (frame->targetChoice->GetSelection() != targetIndex) Choose(frame->targetChoice, targetIndex);
    device.ClearReceived();
    Click(frame->sampleButton);
    if (!device.WaitForLines(1, 20000)) return false;
    const std::vector<std::string> got = device.Received();
    // Only the last line received is compared, so other lines may come before the command.
    return !got.empty() && got.back() == command;
}

bool SamplerWindowTest::SawDialog(const std::string& caption) const
{
    for (const SeenDialog& d : seenDialogs())
        if (d.caption == caption) return true;
    return false;
}

}  // namespace proftest
