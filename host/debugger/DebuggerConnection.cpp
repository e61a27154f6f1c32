// The debugger's main-thread half: the request handlers that change what
// the game does, activity and hook installation, holding the game at a
// stop, the breakpoint stores, and the Lua hook, warning function and error
// handler that decide when the game stops.
#include "DebuggerConnection.h"

#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "DebugAdapterArguments.h"
#include "api/lua/luarun.h"
#include "base/globals.h"
#include "lua/framewatch.h"
#include "lua/lua.h"
#include "platform/platform.h"
#include "platform_hooks.h"
#include "system/quorvane.h"

wxDEFINE_EVENT(qvEVT_DEBUG_DISCONNECT, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_LAUNCH, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_ATTACH, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_RESTART, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_PAUSE, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_CONTINUE, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_CONFIGURATIONDONE, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_NEXT, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_STEPIN, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_STEPOUT, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_START, wxThreadEvent);
wxDEFINE_EVENT(qvEVT_DEBUG_STOP, wxThreadEvent);

std::atomic<DebuggerConnection*> sConnection{nullptr};

namespace {

std::atomic<int32_t> breakpointCounter{0};

// How long the held main thread waits before it lets the window repaint.
constexpr auto kHeldSlice = std::chrono::milliseconds(20);

DebugAdapterRequest* requestOf(wxThreadEvent& event)
{
    return static_cast<DebugAdapterRequest*>(event.GetEventObject());
}

const Json::Value kEmptyObject(Json::objectValue);

}  // namespace

int32_t NextBreakpointID() { return ++breakpointCounter; }

extern "C" void LuaDebugHook_C(lua_State* state, lua_Debug* activation)
{
    // Code the debugger runs itself (evaluations, conditions) never stops.
    if (InsideDebuggerCall()) return;
    if (DebuggerConnection* connection = sConnection.load()) connection->LuaDebugHook(state, activation);
}

extern "C" void LuaWarningCallback_C(void*, const char* message, int)
{
    if (DebuggerConnection* connection = sConnection.load()) connection->LuaWarningCallback(message);
}

namespace {
int lineMarker_C(void* connection, const char* source, int first, int last)
{
    return static_cast<DebuggerConnection*>(connection)->LinesHaveBreakpoint(source, first, last) ? 1 : 0;
}
}  // namespace

extern "C" int LuaErrorHandler_C(lua_State* state)
{
    DebuggerConnection* connection = sConnection.load();
    return connection != nullptr ? connection->LuaErrorHandler(state) : 0;
}

DebugAdapterSource DebuggerConnectionThread::SourceFromCurrentFunction(lua_State*, const lua_Debug& activation)
{
    return qvdebug::SourceForChunkName(activation.source, SourcePath().utf8_string(), SDKPath().utf8_string());
}

// ---------------------------------------------------------------------------
// Construction and destruction.

DebuggerConnection::DebuggerConnection(DebuggerConnectionHandler* handler) : handler(handler)
{
    sConnection.store(this);
    lua_setlinemarker(lineMarker_C, this);
    Bind(qvEVT_DEBUG_DISCONNECT, &DebuggerConnection::Disconnect, this);
    Bind(qvEVT_DEBUG_LAUNCH, &DebuggerConnection::AttachOrLaunch, this);
    Bind(qvEVT_DEBUG_ATTACH, &DebuggerConnection::AttachOrLaunch, this);
    Bind(qvEVT_DEBUG_RESTART, &DebuggerConnection::Restart, this);
    Bind(qvEVT_DEBUG_PAUSE, &DebuggerConnection::Pause, this);
    Bind(qvEVT_DEBUG_CONTINUE, &DebuggerConnection::Continue, this);
    Bind(qvEVT_DEBUG_CONFIGURATIONDONE, &DebuggerConnection::ConfigurationDone, this);
    Bind(qvEVT_DEBUG_NEXT, &DebuggerConnection::Next, this);
    Bind(qvEVT_DEBUG_STEPIN, &DebuggerConnection::StepIn, this);
    Bind(qvEVT_DEBUG_STEPOUT, &DebuggerConnection::StepOut, this);
    Bind(qvEVT_DEBUG_START, &DebuggerConnection::Start, this);
    Bind(qvEVT_DEBUG_STOP, &DebuggerConnection::Stop, this);
    auto* started = new DebuggerConnectionThread(this);
    if (started->Run() == wxTHREAD_NO_ERROR)
        thread.store(started);
    else
        delete started;
}

DebuggerConnection::~DebuggerConnection()
{
    sConnection.store(nullptr);
    lua_setlinemarker(nullptr, nullptr);
    ResetExceptionFilterBreakpoints();
    ResetFunctionBreakpoints();
    ResetSourceBreakpoints();
    DebuggerConnectionThread* running = thread.load();
    if (IsActive()) {
        SetActive(false);
        if (running != nullptr) {
            running->FlushMessages();
            running->SendEvent(Json::Value(), "terminated");
        }
    }
    // A game still held is let go; the thread then writes what is queued
    // and ends, and the shutdown joins it.
    ContinueFromThread();
    if (running != nullptr) {
        running->RequestStop();
        running->Wait();
        thread.store(nullptr);
        delete running;
    }
    handler = nullptr;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    breakActions.clear();
    delete launchRequest;
    launchRequest = nullptr;
    // Requests still queued to this handler are deleted unanswered.
    DeletePendingEvents();
}

// ---------------------------------------------------------------------------
// Activity and hooks.

bool DebuggerConnection::IsActive()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return active;
}

void DebuggerConnection::SetActive(bool value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        active = value;
        PublishHookMask();
    }
    if (wxThread::IsMain() && L != nullptr) InstallHooks(value);
    ApplyHookMask();
}

void DebuggerConnection::InstallHooks(bool install)
{
    if (install) {
        lua_setwarnf(L, LuaWarningCallback_C, nullptr);
        tx_setErrorHandler(LuaErrorHandler_C);
    } else {
        lua_setwarnf(L, warningCallback, nullptr);
        tx_setErrorHandler(tx_defaultErrorHandler);
    }
}

int DebuggerConnection::WantedHookMask()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!active) return 0;
    // Run-control actions and function breakpoints look at every event.
    if (!breakActions.empty() || !functionBreakpoints.empty()) return LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
    // Source breakpoints alone need the lines they are on, nothing else: a
    // function without one runs at full speed.
    if (!sourceBreakpoints.empty()) return LUA_MASKMARKEDLINE;
    return 0;
}

void DebuggerConnection::PublishHookMask()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    wantedMask.store(WantedHookMask());
    PublishBreakpointLines();
}

void DebuggerConnection::PublishBreakpointLines()
{
    std::unordered_map<std::string, std::vector<int32_t>> lines;
    for (const auto& [file, byLine] : sourceBreakpoints) {
        std::vector<int32_t>& sorted = lines[file];
        for (const auto& entry : byLine) sorted.push_back(entry.first);
        std::sort(sorted.begin(), sorted.end());
    }
    std::lock_guard<std::mutex> lock(linesMutex);
    if (lines == breakpointLines) return;
    breakpointLines = std::move(lines);
    linesChanged.store(true);
}

bool DebuggerConnection::LinesHaveBreakpoint(const char* source, int first, int last)
{
    // Only chunks of files ("@" and the path) have source breakpoints.
    if (source == nullptr || source[0] != '@') return false;
    std::lock_guard<std::mutex> lock(linesMutex);
    const auto file = breakpointLines.find(source + 1);
    if (file == breakpointLines.end()) return false;
    const auto line = std::lower_bound(file->second.begin(), file->second.end(), first);
    return line != file->second.end() && *line <= last;
}

void DebuggerConnection::ApplyHookMask()
{
    // The Lua lock keeps the state (and the game's L) in place: a running
    // game hands it over between two instructions and sees the new hook
    // before its next one; a game that goes away goes under it (L null).
    // While it is held, L names the game's main thread or a coroutine being
    // resumed, alive either way, and any thread of the state reaches them
    // all. Only the published mask is read under it, never the stores'
    // mutex, so that this thread never waits for one lock while holding
    // the other.
    lua_hostlock();
    const int mask = wantedMask.load();
    // New breakpoint lines: every function asks again, the ones running
    // now at their next instruction.
    if (linesChanged.exchange(false)) lua_marklineschanged(L);
    if (L != nullptr) lua_sethookall(L, mask != 0 ? LuaDebugHook_C : nullptr, mask, 0);
    appliedMask.store(mask);
    lua_hostunlock();
}

void DebuggerConnection::StoresChanged() { ApplyHookMask(); }

// ---------------------------------------------------------------------------
// Holding the game.

void DebuggerConnection::PauseGame(int32_t reason, const wxString& description, int32_t hitBreakpointID)
{
    if (mainThreadPaused.load() || closing.load()) return;
    if (!IsActive()) return;
    // Held before the stop is told: an editor that answers the stop (or
    // goes away) at once must find the game held to release it. A reset
    // that ran before the hold cleared the activity, which is checked after.
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        mainThreadPaused.store(true);
    }
    // Nor is a game held for an editor that has gone (or never came): its
    // going away clears the flag first and then lets a held game go.
    DebuggerConnectionThread* running = thread.load();
    if (!IsActive() || closing.load() || running == nullptr || !running->HasClient()) {
        ContinueFromThread();
        return;
    }
    if (handler != nullptr) handler->DebuggerPauseGame(true);
    SendStoppedEvent(reason, hitBreakpointID, description, "");
    lua_pauseFrameClock();
    // Held from inside a C function (the error handler), the main thread
    // still has the Lua lock: it gives it up while held, so the debugger
    // thread can put hooks on.
    const int luaHolds = lua_hostrelease();
    // Wait in slices; between them only paint and size events run, so the
    // windows repaint while no frame, input or Lua runs.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(heldMutex);
            if (heldChanged.wait_for(lock, kHeldSlice, [this] { return !mainThreadPaused.load(); })) break;
        }
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
    }
    lua_hostretake(luaHolds);
    lua_resumeFrameClock();
    if (handler != nullptr) handler->DebuggerPauseGame(false);
    ApplyHookMask();
}

void DebuggerConnection::PrepareForShutdown()
{
    closing.store(true);
    ContinueFromThread();
}

void DebuggerConnection::ContinueFromThread()
{
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        if (!mainThreadPaused.load()) return;
        mainThreadPaused.store(false);
    }
    heldChanged.notify_all();
}

void DebuggerConnection::ResetDebuggerState(bool full)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stepDepth = 0;
        if (!full) return;
        failurePause.store(false);
        exceptionFilters.clear();
        functionBreakpoints.clear();
        sourceBreakpoints.clear();
        breakActions.clear();
    }
    SetActive(false);
}

void DebuggerConnection::SetStepDepth(int32_t depth)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stepDepth = depth;
}

// ---------------------------------------------------------------------------
// Events to the client.

void DebuggerConnection::SendStoppedEvent(int32_t reason, int32_t hitBreakpointID, const wxString& description,
                                          const wxString& text)
{
    static const char* const reasons[] = {"step",  "breakpoint",          "exception",       "pause",
                                          "entry", "goto",                "function breakpoint",
                                          "data breakpoint", "instruction breakpoint"};
    Json::Value body(Json::objectValue);
    if (reason >= 0 && reason <= kStopInstructionBreakpoint) body["reason"] = reasons[reason];
    body["threadId"] = 0;
    body["preserveFocusHint"] = false;
    body["text"] = text.utf8_string();
    body["description"] = description.utf8_string();
    body["allThreadsStopped"] = true;
    if (hitBreakpointID >= 0) body["hitBreakpointIds"].append(hitBreakpointID);
    if (DebuggerConnectionThread* running = thread.load()) running->SendEvent(body, "stopped");
}

void DebuggerConnection::SendProcessEvent()
{
    Json::Value body(Json::objectValue);
    body["name"] = wxStandardPaths::Get().GetExecutablePath().utf8_string();
    body["systemProcessId"] = Json::UInt(getpid());
    body["isLocalProcess"] = true;
    body["startMethod"] = isAttach ? "attach" : "launch";
    if (DebuggerConnectionThread* running = thread.load()) running->SendEvent(body, "process");
}

void DebuggerConnection::Log(const std::string& text, int category)
{
    if (!IsActive()) return;
    if (DebuggerConnectionThread* running = thread.load())
        running->Log(text, static_cast<OutputEventCategory>(category));
}

void DebuggerConnection::GameWillLoad(wxString path)
{
    DebuggerConnectionThread* running = thread.load();
    if (running == nullptr) return;
    const wxString folder = wxFileName::DirName(path).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    if (IsActive() && running->GamePath() != folder) {
        SetActive(false);
        running->Configure("", "", "");
        Json::Value body(Json::objectValue);
        body["exitCode"] = 0;
        running->SendEvent(body, "exited");
    }
}

void DebuggerConnection::GameUpdateFailed()
{
    const bool stoppedAlready = stoppedAtError;
    stoppedAtError = false;
    DebuggerConnectionThread* running = thread.load();
    if (running == nullptr || !running->HasClient() || !IsActive()) return;
    int32_t reason = kStopPause;
    int32_t hitID = -1;
    if (!stoppedAlready) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto filter = exceptionFilters.find("uncaught");
        if (filter != exceptionFilters.end()) {
            reason = kStopException;
            hitID = filter->second.id;
        }
    }
    failurePause.store(true);
    SendStoppedEvent(reason, hitID, "Update failed, simulator paused.", "");
}

void DebuggerConnection::GameDidLoad(wxString)
{
    if (!IsActive()) return;
    if (DebuggerConnectionThread* running = thread.load()) running->GameDidLoad();
    // The new state's threads get the stores' mask, whatever the load kept.
    ApplyHookMask();
}

// ---------------------------------------------------------------------------
// The request handlers.

bool DebuggerConnection::FromConnectedClient(wxThreadEvent& event)
{
    DebuggerConnectionThread* running = thread.load();
    if (running != nullptr && running->HasClient() && uint32_t(event.GetExtraLong()) == running->ClientSerial())
        return true;
    delete requestOf(event);
    return false;
}

void DebuggerConnection::AttachOrLaunch(wxThreadEvent& event)
{
    if (!FromConnectedClient(event)) return;
    DebugAdapterRequest* request = requestOf(event);
    qvdebug::LaunchArguments folders;
    try {
        folders = qvdebug::ReadLaunchArguments(request->arguments);
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
    }
    DebuggerConnectionThread* running = thread.load();
    if (running == nullptr) {
        delete request;
        return;
    }
    running->Configure(folders.sdkPath, folders.gamePath, folders.sourcePath);
    delete launchRequest;
    launchRequest = request;
    isAttach = request->command == "attach";
    running->SendEvent(Json::Value(), "initialized");
}

void DebuggerConnection::ConfigurationDone(wxThreadEvent& event)
{
    // An editor that has gone does not turn debugging on.
    if (!FromConnectedClient(event)) return;
    DebuggerConnectionThread* running = thread.load();
    SetActive(true);
    running->SendResponse(kEmptyObject, "", requestOf(event));
    const wxString game = running->GamePath();
    if (!game.empty() && handler != nullptr) handler->DebuggerLaunchGame(game);
    wxString message;
    if (gameHasLua == 0) {
        SetActive(false);
        message = "Game is not Lua; debugging is not supported.";
        QVLogToConsole_(kQVLogError, message.utf8_string().c_str());
    }
    if (launchRequest != nullptr) {
        running->SendResponse(kEmptyObject, message, launchRequest);
        launchRequest = nullptr;
    }
    if (IsActive()) SendProcessEvent();
}

void DebuggerConnection::Disconnect(wxThreadEvent& event)
{
    DebugAdapterRequest* request = requestOf(event);
    DebuggerConnectionThread* running = thread.load();
    const wxString game = running->GamePath();
    SetActive(false);
    bool terminate = false;
    try {
        terminate = qvdebug::ReadTerminateDebuggee(request->arguments);
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
    }
    if (terminate && !game.empty() && handler != nullptr) handler->DebuggerLaunchGame("");
    // (an editor that sent it and went has nobody to answer)
    if (running->HasClient() && uint32_t(event.GetExtraLong()) == running->ClientSerial())
        running->SendResponse(kEmptyObject, "", request);
    else
        delete request;
}

void DebuggerConnection::Restart(wxThreadEvent& event)
{
    if (!FromConnectedClient(event)) return;
    DebuggerConnectionThread* running = thread.load();
    Json::Value exited(Json::objectValue);
    exited["exitCode"] = 0;
    running->SendEvent(exited, "exited");
    if (handler != nullptr) handler->DebuggerLaunchGame(running->GamePath());
    running->SendResponse(kEmptyObject, "", requestOf(event));
    SendProcessEvent();
}

void DebuggerConnection::Pause(wxThreadEvent& event)
{
    if (!FromConnectedClient(event)) return;
    AddBreakAction(BreakAction(kBreakPause));
    thread.load()->SendResponse(kEmptyObject, "", requestOf(event));
}

void DebuggerConnection::ClearBreakActions()
{
    for (;;) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (breakActions.empty()) break;
        RemoveBreakAction(0);
    }
    StoresChanged();
}

// The debugger thread answers continue itself (before the game runs on)
// and posts the event without a request when the game was paused after a
// failed update: the window lets it run again.
void DebuggerConnection::Continue(wxThreadEvent& event)
{
    if (requestOf(event) == nullptr) {
        if (handler != nullptr) handler->DebuggerResumeGame();
        return;
    }
    ClearBreakActions();
    if (!FromConnectedClient(event)) return;
    DebuggerConnectionThread* running = thread.load();
    running->SendResponse(kEmptyObject, "", requestOf(event));
    if (event.GetInt() > 0) {
        Json::Value body(Json::objectValue);
        body["threadId"] = 0;
        body["allThreadsContinued"] = true;
        running->SendEvent(body, "continued");
    }
}

void DebuggerConnection::Step(wxThreadEvent& event)
{
    // (the step's request was answered on the debugger thread)
    DebuggerConnectionThread* running = thread.load();
    if (running == nullptr || !running->HasClient() || uint32_t(event.GetExtraLong()) != running->ClientSerial())
        return;
    ApplyHookMask();
    if (handler != nullptr) handler->DebuggerStepGame();
    thread.load()->SendResponse(kEmptyObject, "", requestOf(event));
}

void DebuggerConnection::Next(wxThreadEvent& event) { Step(event); }
void DebuggerConnection::StepIn(wxThreadEvent& event) { Step(event); }
void DebuggerConnection::StepOut(wxThreadEvent& event) { Step(event); }
void DebuggerConnection::Start(wxThreadEvent& event) { delete requestOf(event); }
void DebuggerConnection::Stop(wxThreadEvent& event) { delete requestOf(event); }

// ---------------------------------------------------------------------------
// The stores.

void DebuggerConnection::ResetExceptionFilterBreakpoints()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    exceptionFilters.clear();
}

void DebuggerConnection::ResetFunctionBreakpoints()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        functionBreakpoints.clear();
        PublishHookMask();
    }
    StoresChanged();
}

void DebuggerConnection::ResetSourceBreakpoints()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        sourceBreakpoints.clear();
        PublishHookMask();
    }
    StoresChanged();
}

void DebuggerConnection::AddBreakAction(const BreakAction& action)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        breakActions.push_back(action);
        PublishHookMask();
    }
    StoresChanged();
}

void DebuggerConnection::AddBreakAction(const BreakAction& action, size_t position)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    breakActions.insert(breakActions.begin() + std::min(position, breakActions.size()), action);
    PublishHookMask();
}

void DebuggerConnection::RemoveBreakAction(size_t position)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (position < breakActions.size()) breakActions.erase(breakActions.begin() + position);
    PublishHookMask();
}

void DebuggerConnection::SetFunctionBreakpoints(std::vector<FunctionBreakpoint> breakpoints)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        functionBreakpoints = std::move(breakpoints);
        PublishHookMask();
    }
    StoresChanged();
}

void DebuggerConnection::SetExceptionBreakpoints(std::map<std::string, ExceptionFilterBreakpoint> filters)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    exceptionFilters.clear();
    exceptionFilters = std::move(filters);
}

void DebuggerConnection::AppendBreakpoints(const std::string& path, std::vector<SourceBreakpoint> breakpoints)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (breakpoints.empty()) {
            sourceBreakpoints.erase(path);
        } else {
            // By line, in the order given: a line event finds its own at once
            // however many the file has.
            std::unordered_map<int32_t, std::vector<SourceBreakpoint>> byLine;
            for (SourceBreakpoint& breakpoint : breakpoints) byLine[breakpoint.line].push_back(std::move(breakpoint));
            sourceBreakpoints[path] = std::move(byLine);
        }
        PublishHookMask();
    }
    StoresChanged();
}

// ---------------------------------------------------------------------------
// The hook.

const std::vector<SourceBreakpoint>* DebuggerConnection::SourceBreakpointsAt(const char* chunk, int32_t line)
{
    const auto file = sourceBreakpoints.find(chunk);
    if (file == sourceBreakpoints.end()) return nullptr;
    const auto found = file->second.find(line);
    return found != file->second.end() ? &found->second : nullptr;
}

bool DebuggerConnection::EvaluateBreakpointCondition(lua_State* state, int level, const std::string& condition,
                                                     const std::string& logMessage)
{
    if (logMessage.empty() && condition.empty()) return true;
    bool holds = false;
    std::string error;
    // (inside the protected call the frame is one level further down)
    const int frame = level + kOwnFrames;
    const bool ran = RunProtected(state, [&](lua_State* S) {
        if (!logMessage.empty()) {
            // Each "{expression}" is replaced by its value; a "{" without
            // "}" is dropped.
            std::string rest = logMessage, output;
            for (;;) {
                const size_t open = rest.find('{');
                if (open == std::string::npos) break;
                output += rest.substr(0, open);
                rest.erase(0, open + 1);
                if (rest.empty()) break;
                const size_t close = rest.find('}');
                if (close == std::string::npos) break;
                const int top = lua_gettop(S);
                if (EvaluateExpression(S, "return " + rest.substr(0, close), 1, error, kBindingsCopy, frame) !=
                    kEvaluateOK) {
                    Log(error + "\n", kOutputStderr);
                    return;
                }
                output += DescriptionForValue(S, -1, true);
                lua_settop(S, top);
                rest.erase(0, close + 1);
            }
            Log(output + rest + "\n", kOutputConsole);
            return;
        }
        if (EvaluateExpression(S, "return " + condition, 1, error, kBindingsCopy, frame) != kEvaluateOK) {
            Log(error + "\n", kOutputStderr);
            return;
        }
        holds = lua_toboolean(S, -1) != 0;
    }, &error);
    if (!ran) Log(error + "\n", kOutputStderr);
    return logMessage.empty() && holds;
}

void DebuggerConnection::LuaDebugHook(lua_State* state, lua_Debug* activation)
{
    if (!IsActive()) return;
    int32_t reason = kStopPause;
    int32_t hitID = -1;
    if (HookStops(state, activation, reason, hitID)) PauseGame(reason, "", hitID);
    // A step that ended here changed what the stores need: every thread
    // gets the new mask.
    if (appliedMask.load() != wantedMask.load()) ApplyHookMask();
}

bool DebuggerConnection::HookStops(lua_State* state, lua_Debug* activation, int32_t& reason, int32_t& hitID)
{
    const int event = activation->event;
    if (event == LUA_HOOKLINE)
        lua_getinfo(state, "Sl", activation);
    else if (event == LUA_HOOKCALL)
        lua_getinfo(state, "n", activation);

    bool stop = false;
    std::vector<SourceBreakpoint> sourceHere;
    std::vector<FunctionBreakpoint> functionHere;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);

        if (!breakActions.empty() && breakActions.front().type >= kBreakPause &&
            breakActions.front().type <= kBreakAtNextEvent) {
            const BreakAction action = breakActions.front();
            const bool call = event == LUA_HOOKCALL, ret = event == LUA_HOOKRET, line = event == LUA_HOOKLINE;
            const bool tail = event == LUA_HOOKTAILCALL;
            switch (action.type) {
                case kBreakPause:
                    RemoveBreakAction(0);
                    stop = true;
                    break;
                case kBreakNext:
                    if (tail) return false;
                    if (call) {
                        stepDepth++;
                    } else if (ret) {
                        if (stepDepth > 0) {
                            stepDepth--;
                            return false;
                        }
                        RemoveBreakAction(0);
                        stop = true;
                    } else if (line && stepDepth == 0) {
                        RemoveBreakAction(0);
                        stop = true;
                    }
                    break;
                case kBreakStepIn:
                    if (ret || tail) return false;
                    if (call) {
                        RemoveBreakAction(0);
                        BreakAction next(kBreakAtNextLine);
                        next.breakpoint.kind = Breakpoint::kNone;
                        AddBreakAction(next, 0);
                    } else {
                        RemoveBreakAction(0);
                        stop = true;
                    }
                    break;
                case kBreakStepOut:
                    if (tail) return false;
                    if (call) {
                        stepDepth++;
                    } else if (ret) {
                        if (stepDepth > 0) {
                            stepDepth--;
                        } else {
                            RemoveBreakAction(0);
                            AddBreakAction(BreakAction(kBreakAtNextLine), 0);
                        }
                        return false;
                    }
                    break;
                case kBreakAtNextLine:
                    if (ret) {
                        RemoveBreakAction(0);
                        return false;
                    }
                    if (tail) return false;
                    if (line) {
                        RemoveBreakAction(0);
                        stop = true;
                        switch (action.breakpoint.kind) {
                            case Breakpoint::kNone:
                                reason = kStopPause;
                                hitID = -1;
                                break;
                            case Breakpoint::kSource:
                                reason = kStopBreakpoint;
                                hitID = action.breakpoint.id;
                                break;
                            case Breakpoint::kFunction:
                                reason = kStopFunctionBreakpoint;
                                hitID = action.breakpoint.id;
                                break;
                            default:
                                reason = kStopPause;
                                hitID = action.breakpoint.id;
                                break;
                        }
                    }
                    break;
                case kBreakAtNextEvent:
                    RemoveBreakAction(0);
                    stop = true;
                    hitID = action.filter.id;
                    break;
            }
        }

        // The breakpoints that apply here are copied; their conditions run
        // after the mutex is let go (below).
        if (event == LUA_HOOKLINE && activation->source != nullptr && activation->source[0] == '@') {
            if (const std::vector<SourceBreakpoint>* here = SourceBreakpointsAt(activation->source + 1,
                                                                               activation->currentline)) {
                for (const SourceBreakpoint& breakpoint : *here)
                    if (!breakpoint.conditionBroken) sourceHere.push_back(breakpoint);
            }
        } else if (event == LUA_HOOKCALL && activation->name != nullptr) {
            for (const FunctionBreakpoint& breakpoint : functionBreakpoints)
                if (!breakpoint.conditionBroken && breakpoint.name == activation->name)
                    functionHere.push_back(breakpoint);
        }
    }

    // A condition or log message runs Lua, which takes the Lua lock. Other
    // paths take the mutex while they hold the Lua lock (the error handler
    // and the warning function run inside the interpreter), so the mutex is
    // never held while the Lua lock is asked for: one order everywhere.
    for (const SourceBreakpoint& breakpoint : sourceHere) {
        if (EvaluateBreakpointCondition(state, 0, breakpoint.condition, breakpoint.logMessage)) {
            stop = true;
            reason = kStopBreakpoint;
            hitID = breakpoint.id;
        }
    }
    for (const FunctionBreakpoint& breakpoint : functionHere) {
        if (!EvaluateBreakpointCondition(state, 0, breakpoint.condition, "")) continue;
        BreakAction action(kBreakAtNextLine);
        action.breakpoint = breakpoint;
        AddBreakAction(action, 0);
        break;
    }
    return stop;
}

void DebuggerConnection::LuaWarningCallback(const char* message)
{
    if (L == nullptr) return;
    if (message != nullptr) {
        Log(std::string(message) + "\n", kOutputStdout);
        QVLogToConsole_(kQVLogWarning, message);
    }
    // (a copy: a fresh record would draw an id)
    std::optional<ExceptionFilterBreakpoint> warnings;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto filter = exceptionFilters.find("warnings");
        if (filter == exceptionFilters.end()) return;
        warnings.emplace(filter->second);
    }
    // Only the game's own warn() stops, not a warning of the runtime.
    lua_Debug activation;
    if (lua_getstack(L, 0, &activation) == 0) return;
    lua_getinfo(L, "f", &activation);
    lua_getglobal(L, "warn");
    const bool fromWarn = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (!fromWarn) return;
    if (!EvaluateBreakpointCondition(L, 1, warnings->condition, "")) return;
    BreakAction action(kBreakAtNextEvent);
    action.filter = *warnings;
    AddBreakAction(action);
}

int DebuggerConnection::LuaErrorHandler(lua_State* state)
{
    if (state == nullptr) return 0;
    const int results = tx_defaultErrorHandler(state);
    qv_saveLuaError();
    if (const char* text = qv_getError()) {
        if (DebuggerConnectionThread* running = thread.load()) running->Log(std::string(text) + "\n", kOutputStderr);
        logErrorToConsole("%s", text);
    }
    // (a copy, its condition run without the mutex, as in the hook)
    std::optional<ExceptionFilterBreakpoint> uncaught;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto filter = exceptionFilters.find("uncaught");
        if (filter != exceptionFilters.end()) uncaught.emplace(filter->second);
    }
    const bool holds = uncaught && EvaluateBreakpointCondition(state, 2, uncaught->condition, "");
    const int32_t filterID = uncaught ? uncaught->id : -1;
    if (holds) {
        stoppedAtError = true;
        PauseGame(kStopException, "", filterID);
    }
    return results;
}
