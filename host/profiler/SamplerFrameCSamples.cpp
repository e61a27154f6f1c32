// The sampler window's C samples: device trace lines counted per task,
// function, source line and address, each address symbolised once, game
// code through the ARM addr2line tool on the chosen ELF file and system
// code through the read-only "symbols.db".
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/tglbtn.h>
#include <wx/txtstrm.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <string_view>

#include "SamplerFrame.h"
#include "base/globals.h"
#include "platform_hooks.h"

wxString SamplerFrame::resourcesDirOverride;
// AskAddr2Line waits on the GUI thread, so this is also the longest the window can stand still for
// one new address.
int SamplerFrame::addr2lineReplyMs = 2000;

namespace {

// The same name serves the search path lookup, the file check and the launch, so the three cannot
// disagree.
const char* const kToolName = "arm-none-eabi-addr2line";
const char* const kToolFolderKey = "/LastUsed/ARMGCCDirectory";
const char* const kELFFolderKey = "/LastUsed/ELFDirectory";

// Accepts both separators, since debug paths may come from another system: "src/main.c" gives
// "main.c", a name without a separator comes back whole, and a trailing separator gives an empty
// string.
wxString lastComponent(const wxString& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == wxString::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Collects runs of non-blank characters, so repeated blanks produce no empty tokens. "0x100 audio
// 7" gives address "0x100" and task "audio", and tokens after the second are ignored. Both outputs
// are cleared first, which is how a missing task shows up as empty.
bool SplitCTraceLine(const wxString& line, wxString& address, wxString& task)
{
    auto isSpace = [](wxUniChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    address.clear();
    task.clear();
    size_t count = 0;
    wxString token;
    auto take = [&] {
        if (token.empty()) return;
        if (count == 0) address = token;
        if (count == 1) task = token;
        ++count;
        token.clear();
    };
    for (wxUniChar c : line) {
        if (isSpace(c))
            take();
        else
            token += c;
    }
    // Closes a last token that has no blank or line end behind it.
    take();
    return count > 0;
}

// Leaves address untouched on failure. A bare "0x" is too short to lose its prefix and then fails
// at the "x", and an empty text fails as well.
bool ParseSampleAddress(const wxString& text, uint32_t& address)
{
    std::string s = text.utf8_string();
    std::string_view v(s);
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
    if (v.empty()) return false;
    uint64_t value = 0;
    for (char c : v) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Digits beyond the 64 bits are shifted out at the top and the result is cut to 32, so
        // "0x160000010" yields 0x60000010.
        value = (value << 4) | uint64_t(digit);
    }
    address = uint32_t(value);
    return true;
}

namespace {

// "(.*)? at (.*)?:(\\d+)" searched in one line, as a backtracking matcher
// would take it: the function runs to the last " at " before the last colon
// that has a digit after it, and the file to that colon. Written out, so a
// long line costs no recursion.
bool matchReply(std::string_view line, CSampleFunc& symbol)
{
    size_t colon = std::string_view::npos;
    // Walking from the right finds the last colon with a digit after it. In "update at
    // /src/main.c:42" that is index 21; a colon followed by anything else is passed over.
    for (size_t i = line.size(); i-- > 0;) {
        if (line[i] == ':' && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') {
            colon = i;
            break;
        }
    }
    // The separator needs four characters before the colon; the test also keeps the unsigned colon
    // - 4 below from wrapping round to a huge start position.
    if (colon == std::string_view::npos || colon < 4) return false;
    // Starting at colon - 4 makes the whole separator lie before the colon. In the example it is
    // found at 6, so the function is the first 6 characters and the file the 11 from index 10 to
    // the colon.
    const size_t at = line.rfind(" at ", colon - 4);
    if (at == std::string_view::npos) return false;
    size_t end = colon + 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    const std::string_view digits = line.substr(colon + 1, end - colon - 1);
    symbol.function = wxString::FromUTF8(line.data(), at);
    symbol.file = wxString::FromUTF8(line.data() + at + 4, colon - at - 4);
    // The line stays 0 when the digits do not fit in 32 bits; the function and file are still good
    // enough to count the sample.
    symbol.line = 0;
    int32_t number = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number, 10);
    if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) symbol.line = number;
    // Whatever the tool resolves comes from the chosen ELF file, and RecordCSample turns this flag
    // into kCSampleGame, which keeps the row visible when system calls are hidden.
    symbol.fromGame = true;
    return true;
}

}  // namespace

// Tries the reply line by line and stops at the first match, so leading lines of another form do
// no harm. The symbol is written only on a match. The views point into text, which therefore has
// to live until the loop ends.
bool ParseAddr2LineReply(const wxString& reply, CSampleFunc& symbol)
{
    const std::string text = reply.utf8_string();
    std::string_view rest(text);
    for (;;) {
        const size_t newline = rest.find('\n');
        if (matchReply(rest.substr(0, newline), symbol)) return true;
        if (newline == std::string_view::npos) return false;
        rest.remove_prefix(newline + 1);
    }
}

// --- Trace lines ----------------------------------------------------------------

void SamplerFrame::ReceiveCTrace(const wxString& line)
{
    // Lines already on their way when the trace was stopped are dropped, so they cannot appear in
    // cleared views.
    if (!deviceTraceRunning) return;
    wxString address, task;
    if (!SplitCTraceLine(line, address, task)) {
        wxLogMessage("ReceiveCTrace() not enough tokens.");
        return;
    }
    if (!task.empty()) {
        currentTask = task;
        // The first task with a name other than "defaultTask" becomes the selection if there is
        // none yet. This comes before RecordCSample, which highlights a new list row by comparing
        // it with selectedTask.
        if (selectedTask.empty() && task != "defaultTask") selectedTask = task;
    } else if (currentTask.empty()) {
        currentTask = "defaultTask";
    }
    // A line without a task counts for the last one named: after "0x100 audio", a lone "0x104"
    // also goes to "audio".
    RecordCSample(address, currentTask);
    // Tested after counting, so the sample that brings the count to 100000 is still kept and then
    // ends the run.
    if (cSampleCount >= kCSampleLimit) {
        wxLogMessage("Sample limit reached.");
        StopSampling();
    }
}

// Resolves the address through the cache, then addr2line, then the database, and files the hit
// under task, function and line. All early returns come before the first counter, so a dropped
// sample leaves every total unchanged.
void SamplerFrame::RecordCSample(const wxString& address, const wxString& task)
{
    CSampleFunc* symbol = nullptr;
    // The key is the address text as received, so "0x100" and "100" are separate entries even
    // though they mean the same number.
    auto cached = symbolCache.find(address);
    if (cached != symbolCache.end()) {
        symbol = cached->second;
    } else {
        bool asked = false;
        // The stream is null once StopDeviceTrace has closed the tool's input, and then only the
        // database is asked.
        if (!elfPath.empty() && addr2lineProcess != nullptr && addr2lineProcess->GetOutputStream() != nullptr) {
            bool answered = false;
            symbol = AskAddr2Line(address, answered);
            // Nothing is cached for an unanswered address, so the next sample at it asks the tool
            // again.
            if (!answered) return;
            asked = symbol != nullptr;
        }
        // Reached without a tool, or when the tool answered in a form that names no source line,
        // as can happen for system code.
        if (!asked) symbol = LookupAddressInSymbolDB(address);
        if (symbol == nullptr) return;
        // The cache becomes the owner, and DeleteCSamples frees the symbol.
        symbolCache[address] = symbol;
    }

    ++cSampleCount;
    // The first sample of a task creates its function map, its total and its list row together, so
    // the three always name the same tasks.
    auto functions = taskSamples.find(task);
    if (functions == taskSamples.end()) {
        functions = taskSamples.emplace(task, std::map<wxString, CSample*>()).first;
        taskTotals[task] = 0;
        const int index = taskList->Append(task);
        if (task == selectedTask) taskList->SetSelection(index);
    }
    // Uses the full path, so functions of the same name in different files stay apart, while
    // different addresses in one function share an entry.
    const wxString key = wxString::Format("%s:%s", symbol->function, symbol->file);
    // A reference to the map slot: a new key starts as null, and the assignment below stores the
    // sample in the map.
    CSample*& sample = functions->second[key];
    const bool created = sample == nullptr;
    if (created) {
        sample = new CSample;
        // Keeps the address of the first hit only; later ones are counted per line in
        // addressCounts.
        sample->address = address;
        sample->function = symbol->function;
        sample->fileName = lastComponent(symbol->file);
        sample->kind = symbol->fromGame ? kCSampleGame : symbol->function == "hidden" ? kCSampleHidden
                                                                                        : kCSampleSystem;
    }
    ++sample->count;
    ++taskTotals[task];
    CSampleLine* line = CreateOrUpdateLine(sample, symbol->line, address);
    // Comes after both counters are raised, and covers all functions because one more hit changes
    // the share of every other row in the task.
    RecalculateCSamplePercentages();

    // Only the task on screen is updated live. For other tasks the counts are stored and
    // ReloadThreadSamples builds the rows when they are selected.
    if (!cModel->m_hideSystemCalls && task == selectedTask) {
        // The view lets go of the model while rows go in (a leaf row that
        // gains children confuses a view watching it), then takes it back
        // and sorts again on the column it sorted by.
        wxDataViewColumn* column = cFunctionView->GetSortingColumn();
        const bool ascending = column != nullptr && column->IsSortOrderAscending();
        if (column != nullptr) column->UnsetAsSortKey();
        cFunctionView->AssociateModel(nullptr);
        // A new function goes in as a whole, with its first line already attached; a known one
        // only needs the line that was hit.
        if (created)
            cModel->Add(sample);
        else
            cModel->Add(line);
        cFunctionView->AssociateModel(cModel.get());
        if (column != nullptr) column->SetSortOrder(ascending);
        cModel->Resort();
    }
    UpdateSampleCount();
}

CSampleLine* SamplerFrame::CreateOrUpdateLine(CSample* sample, int line, const wxString& address)
{
    for (CSampleLine* each : sample->lines) {
        if (each->line != line) continue;
        ++each->count;
        ++each->addressCounts[address];
        return each;
    }
    auto* created = new CSampleLine;
    created->sample = sample;
    created->line = line;
    created->count = 1;
    created->addressCounts[address] = 1;
    sample->lines.push_back(created);
    return created;
}

// Shares are per task, not of the whole run: 3 hits in a task with 12 give 0.25, whatever other
// tasks have.
void SamplerFrame::RecalculateCSamplePercentages()
{
    for (auto& [task, functions] : taskSamples) {
        const int32_t total = taskTotals[task];
        for (auto& [key, sample] : functions)
            sample->fraction = total == 0 ? 0.0f : float(sample->count) / float(total);
    }
}

// --- The symbol database ---------------------------------------------------------

CSampleFunc* SamplerFrame::LookupAddressInSymbolDB(const wxString& address)
{
    if (functionQuery == nullptr) return nullptr;
    uint32_t value = 0;
    if (!ParseSampleAddress(address, value)) return nullptr;
    // The game's address range depends on qvxversion: below 20000 it is 0x60000000 to 0x60ffffff,
    // from 20000 on it is 0 to 0xffffff. So 0x60000010 is game code only in the first case, and
    // 0x08001234 goes to the database in both.
    const bool oldFormat = qvxversion < 20000;
    const uint32_t low = oldFormat ? 0x60000000u : 0u;
    const uint32_t high = oldFormat ? 0x61000000u : 0x1000000u;
    if (value >= low && value < high) {
        // Game code is not looked up in the database. All such addresses get the same function and
        // file, so they gather in one row that asks for an ELF file, and they count as game code
        // when system calls are hidden.
        auto* game = new CSampleFunc;
        game->function = "<Choose game ELF for symbol>";
        game->file = "unknown";
        game->fromGame = true;
        return game;
    }

    ++symbolLookups;
    // The address goes in as its unsigned value, as the database stores
    // the start addresses.
    wxString function;
    // A statement that has been stepped refuses new bindings until it is reset, and this one is
    // reused for each lookup.
    sqlite3_reset(functionQuery);
    sqlite3_clear_bindings(functionQuery);
    if (sqlite3_bind_int64(functionQuery, 1, sqlite3_int64(value)) != SQLITE_OK) {
        wxLogMessage("Error binding function query (function)");
        return nullptr;
    }
    // The column text belongs to SQLite and lasts only until the next step or reset, so it is
    // copied into a string at once.
    if (sqlite3_step(functionQuery) == SQLITE_ROW)
        if (const unsigned char* text = sqlite3_column_text(functionQuery, 0))
            function = wxString::FromUTF8(reinterpret_cast<const char*>(text));

    if (lineQuery == nullptr) return nullptr;
    wxString file;
    int32_t line = 0;
    sqlite3_reset(lineQuery);
    sqlite3_clear_bindings(lineQuery);
    if (sqlite3_bind_int64(lineQuery, 1, sqlite3_int64(value)) != SQLITE_OK) {
        wxLogMessage("Error binding function query (line)");
    } else if (sqlite3_step(lineQuery) == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(lineQuery, 0))
            file = wxString::FromUTF8(reinterpret_cast<const char*>(text));
        line = sqlite3_column_int(lineQuery, 1);
    }
    // Both names are needed for the key in RecordCSample; a missing line number alone is accepted.
    if (function.empty() || file.empty()) return nullptr;
    auto* found = new CSampleFunc;
    found->function = function;
    found->file = file;
    found->line = line;
    return found;
}

// The statements are finalised before the connection, because sqlite3_close refuses to close while
// any remain. Finalising null does nothing, so with the pointers cleared this can be called
// repeatedly.
void SamplerFrame::CloseSymbolDB()
{
    sqlite3_finalize(functionQuery);
    sqlite3_finalize(lineQuery);
    functionQuery = lineQuery = nullptr;
    if (symbolDB != nullptr) sqlite3_close(symbolDB);
    symbolDB = nullptr;
}

bool SamplerFrame::OpenSymbolDB()
{
    const wxString folder = !resourcesDirOverride.empty() ? resourcesDirOverride
                                                          : wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    const wxString path = folder + wxFileName::GetPathSeparator() + "symbols.db";
    // Each device start opens the database afresh, so the earlier connection and its statements
    // are released first.
    CloseSymbolDB();
    // Read-only mode also means a missing file is an error and is not created as an empty
    // database.
    const int rc = sqlite3_open_v2(path.utf8_string().c_str(), &symbolDB, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        wxLogMessage("Error opening symbol DB result code: %d", rc);
        // SQLite usually hands out a connection even when opening fails, and that one has to be
        // closed too.
        CloseSymbolDB();
        wxMessageBox("The symbols database could not be opened.\n\nIf the problem persists, please reinstall the "
                     "Simulator and try again.",
                     "Database Error", wxOK, this);
        return false;
    }
    // Speed settings only, so their results are ignored and a refused one does not prevent the
    // lookups.
    for (const char* pragma : {"PRAGMA main.synchronous=0;", "PRAGMA main.cache_size=10000;",
                               "PRAGMA main.temp_store=MEMORY;", "PRAGMA main.locking_mode=EXCLUSIVE;"})
        sqlite3_exec(symbolDB, pragma, nullptr, nullptr, nullptr);
    // Picks the entry with the highest start at or below the address: with starts 0x100 and 0x200,
    // the address 0x1f0 belongs to the first. No end address is compared, so the last entry takes
    // everything above it.
    int prc = sqlite3_prepare_v2(symbolDB, "SELECT name FROM functions WHERE ? >= low order by low DESC limit 1;",
                                 -1, &functionQuery, nullptr);
    // A failed prepare leaves its statement null, which LookupAddressInSymbolDB tests for, so
    // sampling starts even though system code stays unresolved.
    if (prc != SQLITE_OK) wxLogMessage("error preparing function lookup query result code: %d", prc);
    prc = sqlite3_prepare_v2(symbolDB,
                             "SELECT files.path, lineno FROM lines, files WHERE lines.file_id = files.id AND ? >= low "
                             "order by low DESC limit 1;",
                             -1, &lineQuery, nullptr);
    if (prc != SQLITE_OK) wxLogMessage("error preparing line lookup query result code: %d", prc);
    return true;
}

// --- addr2line -------------------------------------------------------------------

bool SamplerFrame::CheckARMTools()
{
    wxConfigBase* config = wxConfigBase::Get();
    wxString folder = config->Read(kToolFolderKey, wxString());
    // Holding Alt skips the search and opens the dialog even with a valid saved folder, which is
    // the way to change toolchains.
    const bool alt = wxGetKeyState(WXK_ALT);
    if (folder.empty() && !alt) {
        // A cross toolchain installed by the system's packages is on the
        // search path: take its folder without asking.
        wxPathList search;
        search.AddEnvList("PATH");
        const wxString found = search.FindAbsoluteValidPath(kToolName);
        if (!found.empty()) {
            folder = wxFileName(found).GetPath();
            config->Write(kToolFolderKey, folder);
            config->Flush();
        }
    }
    if (folder.empty() || !wxFileName::DirExists(folder) || alt) {
        wxDirDialog chooser(this, _("Please locate your ARM gcc /bin/ folder containing 'arm-none-eabi-addr2line'"),
                            wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (chooser.ShowModal() == wxID_OK) {
            folder = chooser.GetPath();
            config->Write(kToolFolderKey, folder);
            config->Flush();
        }
    }
    // Reached with nothing when the dialog was cancelled. If an older folder was set, it is kept
    // and still has to pass the file check below.
    if (folder.empty()) return false;
    if (wxFileName::FileExists(folder + wxFileName::GetPathSeparator() + kToolName)) return true;
    wxMessageDialog box(this,
                        wxString::Format("Addr2Line Not Found.\n\nThe binary 'arm-none-eabi-addr2line' could not be "
                                         "found at path: %s.",
                                         folder),
                        "Required Developer Tools Not Found", wxYES_NO);
    box.SetYesNoLabels(_("Choose"), _("Cancel"));
    if (box.ShowModal() != wxID_YES) return false;
    // With the entry gone, the repeated call starts from the search path again and asks if that
    // finds nothing. The repetition ends when the tool is found or the user cancels.
    config->DeleteEntry(kToolFolderKey);
    config->Flush();
    return CheckARMTools();
}

bool SamplerFrame::OpenAddr2Line()
{
    // Having no ELF file is no error: system symbols come from the database alone and no tool is
    // needed.
    if (elfPath.empty()) return true;
    if (!CheckARMTools()) return false;
    const wxString folder = wxConfigBase::Get()->Read(kToolFolderKey, wxString());
    wxFileName tool(folder, kToolName);
    tool.MakeAbsolute();
    // The tool gets its arguments one by one: no shell splits the paths.
    const std::string toolPath = tool.GetFullPath().utf8_string();
    const std::string elf = elfPath.utf8_string();
    // With -f and -p the tool prints the function and its location on one line, the form
    // matchReply expects. No addresses are passed, so it reads them from its input one by one. The
    // array only points into the two strings, which must outlive wxExecute.
    const char* argv[] = {toolPath.c_str(), "-f", "-e", elf.c_str(), "-p", nullptr};
    if (addr2lineProcess != nullptr) {
        // An earlier tool still ending deletes itself.
        addr2lineProcess->Unbind(wxEVT_END_PROCESS, &SamplerFrame::OnAddr2LineTerminate, this);
        addr2lineProcess->CloseOutput();
        addr2lineProcess->Detach();
        addr2lineProcess = nullptr;
    }
    auto* process = new wxProcess(wxPROCESS_REDIRECT);
    process->Bind(wxEVT_END_PROCESS, &SamplerFrame::OnAddr2LineTerminate, this);
    addr2lineProcess = process;
    // Bytes left from an earlier tool must not be read as the new one's first reply.
    addr2linePending.clear();
    const long pid = wxExecute(argv, wxEXEC_ASYNC, process);
    // When the launch fails no end event will come to clean up, so the process object is deleted
    // here.
    if (pid <= 0) {
        delete process;
        addr2lineProcess = nullptr;
        wxMessageBox("Addr2Line couldn't be started.\n\nThe ARM developer tool Addr2Line could not be started, "
                     "please try again.",
                     "An Error Occurred", wxOK, this);
        return false;
    }
    return true;
}

// Sends one address and waits for one reply line. A null result has two meanings: with answered
// false the tool was silent and the sample is dropped, with answered true the reply was unusable
// and the database gets its turn. The caller has checked the process and its output stream, and
// owns the returned symbol.
CSampleFunc* SamplerFrame::AskAddr2Line(const wxString& address, bool& answered)
{
    answered = false;
    ++symbolLookups;
    wxOutputStream* input = addr2lineProcess->GetOutputStream();
    const std::string request = address.utf8_string() + "\n";
    input->Write(request.data(), request.size());
    // poll needs the raw file descriptor behind the stream; without one no timed wait is possible
    // and the address counts as unanswered.
    auto* replies = dynamic_cast<wxFileInputStream*>(addr2lineProcess->GetInputStream());
    if (replies == nullptr || replies->GetFile() == nullptr) return nullptr;
    const int fd = replies->GetFile()->fd();

    // Each reply is awaited up to a deadline: a silent tool costs the
    // sample, never the window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(addr2lineReplyMs);
    for (;;) {
        size_t end;
        // A reply may arrive in pieces: "main at a.c" stays pending until ":12" and the newline
        // follow, and only then is it parsed.
        while ((end = addr2linePending.find('\n')) != std::string::npos) {
            std::string line = addr2linePending.substr(0, end);
            addr2linePending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            answered = true;
            CSampleFunc symbol;
            if (!ParseAddr2LineReply(wxString::FromUTF8(line), symbol)) return nullptr;
            return new CSampleFunc(symbol);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        // An interrupted wait is simply repeated, with the remaining time worked out anew.
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the time ran out and a negative value that polling failed; both leave
        // answered false.
        if (ready <= 0) return nullptr;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return nullptr;  // the tool went away
        addr2linePending.append(buffer, size_t(got));
    }
}

// Collects the tool when it ends by itself. Comparing process ids ignores an event that belongs to
// another process than the current one.
void SamplerFrame::OnAddr2LineTerminate(wxProcessEvent& event)
{
    wxProcess* process = addr2lineProcess;
    if (process == nullptr || process->GetPid() != event.GetPid()) return;
    // Reads only when error text is waiting, since ReadLine on an empty pipe could block the
    // window. The message is logged only for a non-zero exit code, so an ordinary stop stays
    // quiet.
    if (wxInputStream* errors = process->GetErrorStream(); errors != nullptr && process->IsErrorAvailable()) {
        wxTextInputStream text(*errors);
        const wxString line = text.ReadLine();
        if (!line.empty() && event.GetExitCode() != 0)
            QVLogToConsole(kQVLogWarning, wxString::Format("Addr2Line error: %s", line).ToStdWstring());
    }
    addr2lineProcess = nullptr;
    // Handling the event means the process object no longer deletes itself. It is still delivering
    // this event, so it is scheduled for destruction rather than deleted on the spot.
    wxTheApp->ScheduleForDestruction(process);
}

// Changes the symbol source and, if sampling was on, starts over, because stored samples carry
// names from the old source and StartSampling clears them with the cache.
void SamplerFrame::OnSymbolsChoice(wxCommandEvent&)
{
    elfPath.clear();
    // Read before StopSampling, which resets the button.
    const bool wasSampling = sampleButton->GetValue();
    StopSampling();
    const int selection = symbolsChoice->GetSelection();
    auto* data = selection >= 0 ? static_cast<wxStringClientData*>(symbolsChoice->GetClientObject(unsigned(selection)))
                                : nullptr;
    const wxString client = data != nullptr ? data->GetData() : wxString();
    if (client == "Game") {
        wxConfigBase* config = wxConfigBase::Get();
        wxFileDialog dialog(this, _("Choose a .elf file containing debug symbols for the Sampler"),
                            config->Read(kELFFolderKey, wxString()), wxEmptyString, "ELF file (*.elf)|*.elf",
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() == wxID_OK) {
            elfPath = dialog.GetPath();
            const wxFileName chosen(elfPath);
            config->Write(kELFFolderKey, chosen.GetPath());
            config->Flush();
            // Three rows mean an ELF file was chosen before, so its row is renamed. With two, the
            // file goes in between "OS" and "Choose Game...", which moves the latter to row 2.
            if (symbolsChoice->GetCount() == 3)
                symbolsChoice->SetString(1, chosen.GetFullName());
            else
                symbolsChoice->Insert(chosen.GetFullName(), 1);
            // The row carries the full path although it shows only the file name, so picking it
            // again needs no dialog.
            symbolsChoice->SetClientObject(1, new wxStringClientData(elfPath));
            symbolsChoice->SetSelection(1);
        } else {
            // Cancelling falls back to "OS", in line with elfPath, which was emptied at the top.
            symbolsChoice->SetSelection(0);
        }
    } else if (client != "OS") {
        // Any other string is the path stored with an ELF row; "OS" needs no branch because the
        // path is already empty.
        elfPath = client;
    }
    if (wasSampling) StartSampling();
}
