// The Lua debugger's two halves. `DebuggerConnectionThread` owns the local
// TCP listener, the editor's connection, the framing and the outgoing
// queue, and answers the requests that only read or configure state.
// `DebuggerConnection` is the main-thread half: requests that change what
// the game does arrive as queued thread events, the Lua hook, warning
// function and error handler decide when the game stops, and `PauseGame`
// holds the main thread at a stop.
#pragma once

#include <json/value.h>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/thread.h>

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "DebugAdapterMessage.h"
#include "DebugAdapterRecords.h"
#include "DebuggerInspection.h"
#include "MemoryBuffer.h"

struct lua_State;
struct lua_Debug;
class DebuggerConnection;

wxDECLARE_EVENT(qvEVT_DEBUG_DISCONNECT, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_LAUNCH, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_ATTACH, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_RESTART, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_PAUSE, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_CONTINUE, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_CONFIGURATIONDONE, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_NEXT, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_STEPIN, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_STEPOUT, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_START, wxThreadEvent);
wxDECLARE_EVENT(qvEVT_DEBUG_STOP, wxThreadEvent);

// The port the debugger listens on, on 127.0.0.1.
constexpr uint16_t kDebuggerPort = 55934;
// Tests move the port with this environment variable (0: any free port).
constexpr const char* kDebuggerPortVariable = "QV_TEST_DEBUGGER_PORT";

enum StoppedEventReason : int32_t {
    kStopStep = 0,
    kStopBreakpoint = 1,
    kStopException = 2,
    kStopPause = 3,
    kStopEntry = 4,
    kStopGoto = 5,
    kStopFunctionBreakpoint = 6,
    kStopDataBreakpoint = 7,
    kStopInstructionBreakpoint = 8,
};

// ---------------------------------------------------------------------------
// Breakpoint records and run-control actions.

// A fresh breakpoint id: one counter for every kind, from 1, never reset.
int32_t NextBreakpointID();

struct Breakpoint {
    enum Kind : int32_t { kNone = 0, kSource = 1, kFunction = 2, kExceptionFilter = 3, kLogPoint = 4 };
    Breakpoint() : id(NextBreakpointID()) {}
    Breakpoint(int32_t kind) : id(NextBreakpointID()), kind(kind) {}
    int32_t id;
    int32_t kind = kNone;
};

struct SourceBreakpoint : Breakpoint {
    SourceBreakpoint(int32_t line, std::string condition, std::string logMessage)
        : Breakpoint(logMessage.empty() ? kSource : kLogPoint),
          condition(std::move(condition)),
          logMessage(std::move(logMessage)),
          line(line) {}
    std::string condition;
    std::string logMessage;
    int32_t line;
    // Its condition does not compile: it was told so once, in its answer,
    // and is never evaluated.
    bool conditionBroken = false;
};

struct FunctionBreakpoint : Breakpoint {
    FunctionBreakpoint(std::string name, std::string condition)
        : Breakpoint(kFunction), name(std::move(name)), condition(std::move(condition)) {}
    std::string name;
    std::string condition;
    bool conditionBroken = false;
};

struct ExceptionFilterBreakpoint : Breakpoint {
    explicit ExceptionFilterBreakpoint(std::string condition = std::string())
        : Breakpoint(kExceptionFilter), condition(std::move(condition)) {}
    std::string condition;
};

enum BreakActionType : int32_t {
    kBreakPause = 0,
    kBreakNext = 1,
    kBreakStepIn = 2,
    kBreakStepOut = 3,
    kBreakAtNextLine = 4,
    kBreakAtNextEvent = 5,
};

struct BreakAction {
    // Draws two fresh ids, one for each placeholder, in this order.
    explicit BreakAction(int32_t type) : type(type) {}
    int32_t type;
    Breakpoint breakpoint;
    Breakpoint filter;
};

// ---------------------------------------------------------------------------
// The main window's side, as the debugger sees it.

class DebuggerConnectionHandler : public wxObject {
 public:
  virtual bool DebuggerLaunchGame(wxString path) = 0;
  virtual void DebuggerPauseGame(bool pause) = 0;
  virtual void DebuggerStepGame() = 0;
  virtual bool DebuggerGamePaused() = 0;
  // The editor continues from the pause the window made after a failed
  // update: the window lets the game run again (nothing by default).
  virtual void DebuggerResumeGame() {}
};

// ---------------------------------------------------------------------------
// The debugger thread.

class DebuggerConnectionThread : public wxThread {
 public:
  explicit DebuggerConnectionThread(DebuggerConnection* connection);
  ~DebuggerConnectionThread() override;

  // Asks the loop to end: it writes what is queued and returns.
  void RequestStop();
  // The port the listener is bound to (0 until it listens or when it could not).
  uint16_t ListeningPort() const { return boundPort.load(); }
  // Set once the listener is open or has failed.
  bool WaitUntilListening(int milliseconds);
  // Whether an editor is connected now. The game is only ever held while
  // one is: its going away lets the game go.
  bool HasClient() const { return clientConnected.load(); }
  // Counts the editors connected so far; a request posted to the main
  // thread carries the count of the editor that sent it.
  uint32_t ClientSerial() const { return clientSerial.load(); }

  // Any thread.
  void PostMessage(DebugAdapterEncodable* message);
  DebugAdapterEncodable* GetMessage();
  uint32_t NextMessageID();
  void FlushMessages();
  void SendEvent(const Json::Value& body, const wxString& event);
  void SendResponse(const Json::Value& body, const wxString& message, DebugAdapterRequest* request);
  void Log(const std::string& text, OutputEventCategory category);
  void ResetDebuggerState(bool full, bool release);

  // The configured folders.
  void Configure(const std::string& sdkPath, const std::string& gamePath, const std::string& sourcePath);
  wxString GamePath(wxPathFormat format = wxPATH_NATIVE);
  wxString SDKPath(wxPathFormat format = wxPATH_NATIVE);
  wxString SourcePath(wxPathFormat format = wxPATH_NATIVE);
  std::string RelativePathForProject(const std::string& path);
  std::string FilePathForRelativePath(const std::string& relative, bool isFolder, bool mustExist);
  DebugAdapterSource SourceFromCurrentFunction(lua_State* state, const lua_Debug& activation);
  // Indexes the loaded game's class metatables for value display. Main thread.
  void GameDidLoad();

  // The debugger thread: framing and requests.
  void ProcessNextMessage();
  void ReceivedMessage(DebugAdapterMessage* message);
  void ReceivedRequest(DebugAdapterRequest* request);
  bool ProcessMessageQueue();

  // Recorded from "initialize".
  std::string clientID, clientName, adapterID;
  bool linesStartAt1 = false, columnsStartAt1 = false, supportsVariableType = false;

  std::vector<DebugeeCommand> commands;
  std::set<std::string> reservedWords;

  // Inspection of the held game, inside RunProtected on the debugger
  // thread (frame levels are the game's: kOwnFrames is added here).
  std::vector<DebugAdapterVariable> ResolveVariables(lua_State* state, VariablesReference reference);
  std::vector<DebugAdapterVariable> ResolveVariablesInStackValue(lua_State* state, VariablesReference reference,
                                                                 const std::vector<int32_t>& path,
                                                                 std::string expression);
  bool SetVariable(lua_State* state, VariablesReference reference, const std::string& name,
                   const std::string& value, SetVariableResponse* response);
  bool SetVariableInStackValue(lua_State* state, const std::vector<int32_t>& path, const std::string& name,
                               const std::string& value, SetVariableResponse* response);
  std::vector<CompletionItem> CompletionsForName(lua_State* state, lua_Debug* activation, const std::string& word);
  std::vector<CompletionItem> CompletionsForNames(lua_State* state, lua_Debug* activation,
                                                  const std::vector<std::string>& words);
  // The console command named by word (name or short name); one with
  // empty texts when none is.
  DebugeeCommand EvaluateCommand(const std::string& word) const;

 protected:
  ExitCode Entry() override;

 private:
  void CreateCommands();
  void Initialize(DebugAdapterRequest* request);
  void Continue(DebugAdapterRequest* request);
  void Threads(DebugAdapterRequest* request);
  void SetBreakpoints(DebugAdapterRequest* request);
  void SetFunctionBreakpoints(DebugAdapterRequest* request);
  void SetExceptionBreakpoints(DebugAdapterRequest* request);
  void AddBreakActionAndStep(const BreakAction& action);
  void StackTrace(DebugAdapterRequest* request);
  void Scopes(DebugAdapterRequest* request);
  void Variables(DebugAdapterRequest* request);
  void Source(DebugAdapterRequest* request);
  void Evaluate(DebugAdapterRequest* request);
  void SetExpression(DebugAdapterRequest* request);
  void SetVariable(DebugAdapterRequest* request);
  void Completions(DebugAdapterRequest* request);
  bool GameHeld() const;
  // A variable for the value on top; a table gets a new path handle.
  DebugAdapterVariable MakeVariable(lua_State* state, const std::string& name, const std::string& evaluateName,
                                    VariablesReference reference, const std::vector<int32_t>& path);
  // Walks path from element 1 down from the table on top, leaving each
  // entry's key and value; extends *expression by the keys when given.
  bool WalkPath(lua_State* state, const std::vector<int32_t>& path, std::string* expression);
  // Pushes the value at element 0 of path for the frame's scope; false
  // when there is none.
  bool PushPathRoot(lua_State* state, lua_Debug* activation, int function, VariablesReference reference,
                    const std::vector<int32_t>& path, std::string* name);
  void DescribeInto(lua_State* state, SetVariableResponse* response);
  // The path handle's path, or null (logged).
  const std::vector<int32_t>* PathFor(int32_t handle);
  // Whether file lies, links resolved, below a configured folder.
  bool IsBelowConfiguredFolder(const std::string& file);
  void PostToMainThread(const wxEventType& type, DebugAdapterRequest* request, int integer = 0);
  void Unhandled(DebugAdapterRequest* request);

  void OpenListener();
  void AcceptClients();
  void ReadSocket();
  bool WriteSocket();
  void DropClient();
  void Wake();
  void DrainWake();
  void FlushOnStop();

  DebuggerConnection* connection;
  QWX::MemoryBuffer* inputBuffer;
  QWX::MemoryBuffer* outputBuffer;
  uint32_t messageCounter = 1;
  int32_t nextVariablesReference = 1;
  std::map<int32_t, std::vector<int32_t>> variableReferences;
  std::string sdkPath, gamePath, sourcePath;
  std::recursive_mutex queueMutex;
  std::vector<DebugAdapterEncodable*> messageQueue;

  asio::io_context io;
  asio::ip::tcp::acceptor listener{io};
  asio::ip::tcp::socket client{io};
  int wakeFd = -1;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> clientConnected{false};
  std::atomic<uint32_t> clientSerial{0};
  std::atomic<uint16_t> boundPort{0};
  std::mutex listeningMutex;
  std::condition_variable listeningChanged;
  bool listenerSettled = false;
  // The request the dispatcher is handling now, until it is answered or
  // handed on: a request whose handler throws is answered as a failure.
  std::atomic<DebugAdapterRequest*> pendingRequest{nullptr};
};

// ---------------------------------------------------------------------------
// The main-thread half.

class DebuggerConnection : public wxEvtHandler {
 public:
  explicit DebuggerConnection(DebuggerConnectionHandler* handler);
  ~DebuggerConnection() override;

  bool IsActive();
  void SetActive(bool active);
  void PauseGame(int32_t reason, const wxString& description, int32_t hitBreakpointID);
  bool IsMainThreadPaused() const { return mainThreadPaused.load(); }
  void ContinueFromThread();
  // The program is about to end: a held game is let go and no further stop
  // holds it. Any thread.
  void PrepareForShutdown();
  void ResetDebuggerState(bool full);
  void SendStoppedEvent(int32_t reason, int32_t hitBreakpointID, const wxString& description,
                        const wxString& text);
  void SendProcessEvent();
  void Log(const std::string& text, int category);
  void GameWillLoad(wxString path);
  void GameDidLoad(wxString path);
  // The window paused the game because its update failed (main thread):
  // the editor is told with a stop, "exception" when the uncaught-error
  // filter is set and the failure was not stopped at already (the error a
  // game's standing failure raises again on each update).
  void GameUpdateFailed();
  // Whether the editor was told of such a pause and has not continued from
  // it; clears it. Any thread.
  bool TakeFailurePause() { return failurePause.exchange(false); }

  // Stores, any thread.
  void ResetExceptionFilterBreakpoints();
  void ResetFunctionBreakpoints();
  void ResetSourceBreakpoints();
  void AddBreakAction(const BreakAction& action);
  void AddBreakAction(const BreakAction& action, size_t position);
  void RemoveBreakAction(size_t position);
  // Drops every pending action (continue). Any thread.
  void ClearBreakActions();
  void SetFunctionBreakpoints(std::vector<FunctionBreakpoint> breakpoints);
  void SetExceptionBreakpoints(std::map<std::string, ExceptionFilterBreakpoint> filters);
  void AppendBreakpoints(const std::string& path, std::vector<SourceBreakpoint> breakpoints);
  void SetStepDepth(int32_t depth);

  // The Lua callbacks, main thread.
  void LuaDebugHook(lua_State* state, lua_Debug* activation);
  void LuaWarningCallback(const char* message);
  int LuaErrorHandler(lua_State* state);
  bool EvaluateBreakpointCondition(lua_State* state, int level, const std::string& condition,
                                   const std::string& logMessage);

  // The hook events the stores need now (a subset of call, return, line).
  int WantedHookMask();
  // Puts the published mask on every live thread of the game's state,
  // under the Lua lock. Any thread, but not one that holds `mutex` without
  // the Lua lock.
  void ApplyHookMask();

  DebuggerConnectionThread* Thread() { return thread.load(); }
  DebuggerConnectionHandler* Handler() { return handler; }

  std::recursive_mutex mutex;

 private:
  void Disconnect(wxThreadEvent& event);
  void AttachOrLaunch(wxThreadEvent& event);
  void Restart(wxThreadEvent& event);
  void Pause(wxThreadEvent& event);
  void Continue(wxThreadEvent& event);
  void ConfigurationDone(wxThreadEvent& event);
  void Next(wxThreadEvent& event);
  void StepIn(wxThreadEvent& event);
  void StepOut(wxThreadEvent& event);
  void Start(wxThreadEvent& event);
  void Stop(wxThreadEvent& event);
  void Step(wxThreadEvent& event);
  // Whether the event's request came from the editor connected now; a
  // request of one that has gone is deleted unanswered and changes nothing.
  bool FromConnectedClient(wxThreadEvent& event);
  // The stores changed: the new mask goes on every thread now.
  void StoresChanged();
  // Records what WantedHookMask says now, for ApplyHookMask; under `mutex`.
  void PublishHookMask();
  // The hook's decision: whether the game stops here, why, and on which
  // breakpoint. It reads the stores under `mutex` and runs breakpoint
  // conditions after letting it go, since they take the Lua lock.
  bool HookStops(lua_State* state, lua_Debug* activation, int32_t& reason, int32_t& hitID);
  // The source breakpoints on a line of a chunk, or null; under `mutex`.
  const std::vector<SourceBreakpoint>* SourceBreakpointsAt(const char* chunk, int32_t line);
  void InstallHooks(bool install);

  std::atomic<DebuggerConnectionThread*> thread{nullptr};
  bool isAttach = false;
  DebuggerConnectionHandler* handler;
  DebugAdapterRequest* launchRequest = nullptr;
  std::atomic<bool> mainThreadPaused{false};
  std::atomic<bool> closing{false};
  // The error handler stopped at an uncaught error since the last failed
  // update was told; main thread.
  bool stoppedAtError = false;
  std::atomic<bool> failurePause{false};
  std::mutex heldMutex;
  std::condition_variable heldChanged;

 public:
  int32_t stepDepth = 0;

 private:
  bool active = false;
  std::vector<BreakAction> breakActions;
  std::map<std::string, ExceptionFilterBreakpoint> exceptionFilters;
  // By chunk name, then by line: a line event costs one lookup of each,
  // however many breakpoints there are.
  std::unordered_map<std::string, std::unordered_map<int32_t, std::vector<SourceBreakpoint>>> sourceBreakpoints;
  std::vector<FunctionBreakpoint> functionBreakpoints;
  // The mask the stores need, and the one last put on the threads.
  std::atomic<int> wantedMask{0};
  std::atomic<int> appliedMask{0};

 public:
  // The interpreter's line marker: whether the chunk named source has a
  // source breakpoint from line first to last. Asked inside the
  // interpreter under the Lua lock, on any thread; takes only the leaf
  // lock of the lines' copy.
  bool LinesHaveBreakpoint(const char* source, int first, int last);

 private:
  // Remakes the lines' copy from the stores; under `mutex`.
  void PublishBreakpointLines();
  // The lines the source breakpoints are on, by chunk name, sorted: a copy
  // for the line marker under a lock of its own, never held while another
  // lock is taken.
  std::mutex linesMutex;
  std::unordered_map<std::string, std::vector<int32_t>> breakpointLines;
  // The copy changed since the interpreter was last told.
  std::atomic<bool> linesChanged{false};
};

// The one live connection, for the Lua callbacks.
extern std::atomic<DebuggerConnection*> sConnection;

extern "C" {
void LuaDebugHook_C(lua_State* state, lua_Debug* activation);
void LuaWarningCallback_C(void* data, const char* message, int toContinue);
int LuaErrorHandler_C(lua_State* state);
}
