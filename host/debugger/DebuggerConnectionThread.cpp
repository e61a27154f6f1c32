// The debugger thread: the local listener, the editor's connection, the
// framing in both directions, the outgoing queue and the requests the
// thread answers itself.
//
// The loop waits in poll on the listener, the client and a wake-up
// descriptor that posting a message or a stop request writes to, so the
// thread sleeps while nothing happens. A client that closes its end, or a
// write that fails, ends that client with a disconnect's reset, so a held
// game is released.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "DebugAdapterArguments.h"
#include "DebugAdapterFraming.h"
#include "DebuggerConnection.h"
#include "own_ports.h"
#include "platform/platform.h"

namespace {

// The variable's text wins when it is set, not empty and within 0 to 65535; otherwise
// kDebuggerPort is used. So "5000" gives 5000, while "70000" and "-1" give the default. The range
// is checked on the long, before the cast, since 70000 would otherwise wrap to 4464. Zero is
// accepted and leaves the choice of a free port to the system.
uint16_t configuredPort()
{
    const char* text = getenv(kDebuggerPortVariable);
    if (text == nullptr || *text == '\0') return kDebuggerPort;
    const long value = strtol(text, nullptr, 10);
    return value >= 0 && value <= 65535 ? uint16_t(value) : kDebuggerPort;
}

// DirName treats the whole text as a folder, so the last component is not split off as a file
// name, and the result ends in a separator: "/work/sdk" becomes "/work/sdk/". An empty path stays
// empty.
wxString folderForm(const std::string& path)
{
    if (path.empty()) return wxString();
    return wxFileName::DirName(wxString::FromUTF8(path)).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

}  // namespace

// The thread is joinable, so its owner must wait for it to end before deleting it. The two buffers
// belong to this object, and the connection is a borrowed pointer that may be null.
DebuggerConnectionThread::DebuggerConnectionThread(DebuggerConnection* connection)
    : wxThread(wxTHREAD_JOINABLE),
      connection(connection),
      inputBuffer(new QWX::MemoryBuffer),
      outputBuffer(new QWX::MemoryBuffer)
{
    // Non-blocking, so that DrainWake can read until nothing is left without hanging the loop.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    CreateCommands();
}

// This touches the sockets and buffers without a lock, so the thread must have been joined first.
// The wake-up descriptor is closed last.
DebuggerConnectionThread::~DebuggerConnectionThread()
{
    asio::error_code ignored;
    if (client.is_open()) {
        client.shutdown(asio::socket_base::shutdown_both, ignored);
        client.close(ignored);
    }
    if (listener.is_open()) {
        // Undoes the qvhost_addOwnPort of OpenListener. An open listener means that the call was
        // reached, because a failed start closes the listener again.
        qvhost_removeOwnPort(boundPort.load());
        listener.close(ignored);
    }
    delete inputBuffer;
    delete outputBuffer;
    FlushMessages();
    if (wakeFd >= 0) close(wakeFd);
}

// The flag is set before the wake-up, so a loop that leaves poll because of it is sure to see the
// flag. The call does not wait for the thread to end.
void DebuggerConnectionThread::RequestStop()
{
    stopRequested.store(true);
    Wake();
}

// Waits until OpenListener has finished, whether it worked or not, so a failed start returns at
// once and not after the full time. The predicate also covers a listener that settled before this
// call. False means that no port is bound, or not yet when the time ran out.
bool DebuggerConnectionThread::WaitUntilListening(int milliseconds)
{
    std::unique_lock<std::mutex> lock(listeningMutex);
    listeningChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return listenerSettled; });
    return boundPort.load() != 0;
}

// May be called from other threads. The descriptor holds a counter that each write adds to, so
// several wake-ups before the loop runs merge into one.
void DebuggerConnectionThread::Wake()
{
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
}

void DebuggerConnectionThread::DrainWake()
{
    uint64_t count;
    while (wakeFd >= 0 && read(wakeFd, &count, sizeof count) > 0) {
    }
}

// ---------------------------------------------------------------------------
// The loop.

void DebuggerConnectionThread::OpenListener()
{
    // Each step below runs only when the ones before it left no error, so the first failure falls
    // through to the clean-up.
    const uint16_t port = configuredPort();
    asio::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    listener.open(endpoint.protocol(), error);
    // Local servers are local: loopback only, and no port sharing.
    if (!error) listener.bind(endpoint, error);
    if (!error) listener.listen(4, error);
    if (!error) listener.non_blocking(true, error);
    // The port is read back from the socket, because a configured 0 becomes a real number only
    // once bind has chosen it.
    if (!error) boundPort.store(listener.local_endpoint(error).port());
    if (!error) qvhost_addOwnPort(boundPort.load());
    if (error) {
        asio::error_code ignored;
        listener.close(ignored);
        // The port may already have been stored when a later step failed, and WaitUntilListening
        // takes any value but 0 as success.
        boundPort.store(0);
        wxLogMessage("Could not start debug service on port %u.", unsigned(port));
    }
    // Settled is set on failure as well, and under the mutex, so a waiter cannot miss the change
    // between its test and its sleep.
    std::lock_guard<std::mutex> lock(listeningMutex);
    listenerSettled = true;
    listeningChanged.notify_all();
}

// One pass of the loop accepts, reads and handles requests, turns queued messages into frames and
// then writes, so an answer made in a pass can leave in the same pass. It ends on a stop request
// or on a poll error other than an interruption.
wxThread::ExitCode DebuggerConnectionThread::Entry()
{
    SetName("Debugger Thread");
    OpenListener();
    bool everConnected = false;
    while (!stopRequested.load()) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wakeFd, POLLIN, 0};
        // The position in the array depends on which sockets are open, and -1 marks one that is
        // not being waited for. With the listener closed, for example, the client sits at index 1
        // and not at 2.
        const int listenerIndex = listener.is_open() ? int(count) : -1;
        if (listenerIndex >= 0) fds[count++] = {listener.native_handle(), POLLIN, 0};
        const int clientIndex = client.is_open() ? int(count) : -1;
        if (clientIndex >= 0) {
            short events = POLLIN;
            // Room to write is asked for only while there is output. An idle socket is nearly
            // always writable, so asking without need would make poll return at once, again and
            // again.
            if (outputBuffer->GetDataLen() > 0) events |= POLLOUT;
            fds[count++] = {client.native_handle(), events, 0};
        }
        // Until a first editor connects, the idle step runs every 400 ms.
        const int ready = poll(fds, count, everConnected ? -1 : 400);
        if (ready < 0 && errno != EINTR) break;
        // Drained before the queue is looked at: a message posted after this point makes the
        // descriptor readable again, so the next poll returns at once and the message is not left
        // lying.
        DrainWake();
        if (stopRequested.load()) break;

        if (listenerIndex >= 0 && (fds[listenerIndex].revents & POLLIN)) {
            AcceptClients();
            everConnected = everConnected || client.is_open();
        }
        // Runs only when poll timed out, not when it was woken, and stops for good once a client
        // has been accepted.
        if (!everConnected && ready == 0 && connection != nullptr && connection->IsActive())
            ResetDebuggerState(true, true);

        // The flags may belong to a client that AcceptClients has just replaced. That does no
        // harm, as the new socket does not block and a read with nothing there simply ends.
        if (client.is_open() && clientIndex >= 0 && (fds[clientIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            ReadSocket();
        while (ProcessMessageQueue()) {
        }
        if (!WriteSocket()) DropClient();
    }
    FlushOnStop();
    return 0;
}

// Takes in all waiting connections until accept reports an error, which is also how it tells that
// none is left. When two are waiting, the second replaces the first. The change of editor does not
// reset the debugger by itself; that happens only if reading the old socket finds it closed or not
// speaking the protocol.
void DebuggerConnectionThread::AcceptClients()
{
    for (;;) {
        asio::ip::tcp::socket incoming(io);
        asio::error_code error;
        listener.accept(incoming, error);
        if (error) return;
        incoming.non_blocking(true, error);
        // The socket that could not be made non-blocking is closed when it leaves scope. Keeping
        // it could hang the whole loop in a read.
        if (error) continue;
        // What the old editor sent before the newer one connected is read
        // first: when it has gone away (an editor that quits and is started
        // again at once), its disconnect lets a held game go.
        if (client.is_open()) ReadSocket();
        // A newer editor takes over: the old socket is shut and closed.
        if (client.is_open()) {
            asio::error_code ignored;
            client.shutdown(asio::socket_base::shutdown_both, ignored);
            client.close(ignored);
        }
        client = std::move(incoming);
        // Half a message from the old editor would be joined to the first bytes of the new one and
        // spoil its framing; unsent output is meant for the old editor too.
        inputBuffer->Clear();
        outputBuffer->Clear();
        // Requests of the editor this one replaced are its own no more.
        clientSerial.fetch_add(1);
        clientConnected.store(true);
    }
}

// Empties the socket into the input buffer, then handles the whole messages found there. The
// client may be closed on return, so callers have to test it again.
void DebuggerConnectionThread::ReadSocket()
{
    unsigned char chunk[1024];
    for (;;) {
        const ssize_t got = recv(client.native_handle(), chunk, sizeof chunk, 0);
        if (got > 0) {
            inputBuffer->AppendData(chunk, size_t(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got < 0 && errno == EINTR) continue;
        // The editor closed its end (or the connection broke).
        while (inputBuffer->GetDataLen() > 0 && client.is_open()) {
            // What arrived ahead of the close is still handled, so a last request such as
            // "disconnect" is not lost. The client is tested on each turn, as handling a message
            // can drop it.
            const size_t before = inputBuffer->GetDataLen();
            ProcessNextMessage();
            if (inputBuffer->GetDataLen() == before) break;
        }
        DropClient();
        return;
    }
    // One call takes at most one frame, and a length that stays the same means no whole frame is
    // left. With a frame of 120 bytes and 30 bytes of the next, the length goes from 150 to 30 and
    // then stays at 30; those bytes wait for the next read.
    for (;;) {
        const size_t before = inputBuffer->GetDataLen();
        ProcessNextMessage();
        if (inputBuffer->GetDataLen() == before) break;
    }
}

// Returns false only when the connection is broken and the caller should drop it. A full socket
// returns true with the rest kept in the buffer. A partial send removes just what went out: 300 of
// 1000 bytes sent leaves 700 at the front.
bool DebuggerConnectionThread::WriteSocket()
{
    while (client.is_open() && outputBuffer->GetDataLen() > 0) {
        const ssize_t sent =
            send(client.native_handle(), outputBuffer->GetData(), outputBuffer->GetDataLen(), MSG_NOSIGNAL);
        if (sent > 0) {
            outputBuffer->EraseBytes(0, size_t(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // poll waits for room
        return false;
    }
    if (!client.is_open()) outputBuffer->Clear();
    return true;
}

void DebuggerConnectionThread::DropClient()
{
    // Gone before the reset: a stop that comes now does not hold the game,
    // and one that held it already is let go by the reset.
    clientConnected.store(false);
    // Requests already handed to the main thread carry the older number, so they can be told from
    // those of a later client.
    clientSerial.fetch_add(1);
    if (client.is_open()) {
        asio::error_code ignored;
        client.shutdown(asio::socket_base::shutdown_both, ignored);
        client.close(ignored);
    }
    inputBuffer->Clear();
    outputBuffer->Clear();
    // As a disconnect: forget the state and release a held game.
    ResetDebuggerState(true, true);
}

void DebuggerConnectionThread::FlushOnStop()
{
    // What is queued ("terminated" among it) goes out before the thread
    // ends, for at most a second.
    while (ProcessMessageQueue()) {
    }
    // The steady clock is used, so a change of the system time can neither stretch nor cut the
    // limit. The poll below waits at most 50 ms at a time, so the deadline is looked at again even
    // if the editor stops reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (client.is_open() && outputBuffer->GetDataLen() > 0 && std::chrono::steady_clock::now() < deadline) {
        if (!WriteSocket()) break;
        if (outputBuffer->GetDataLen() == 0) break;
        pollfd fd = {client.native_handle(), POLLOUT, 0};
        poll(&fd, 1, 50);
    }
}

// ---------------------------------------------------------------------------
// Incoming framing.

void DebuggerConnectionThread::ProcessNextMessage()
{
    // Handles at most one frame from the front of the buffer. An incomplete frame leaves the
    // buffer untouched, which the loops in ReadSocket take as their sign to stop.
    const qvdebug::FrameResult frame = qvdebug::TakeFrame(inputBuffer->GetData(), inputBuffer->GetDataLen());
    switch (frame.kind) {
        case qvdebug::FrameResult::kIncomplete:
            return;
        case qvdebug::FrameResult::kTooLong:
            wxLogMessage("Debugger: refused a message longer than %lld bytes.",
                         static_cast<long long>(qvdebug::kMaxContentLength));
            inputBuffer->Clear();
            return;
        case qvdebug::FrameResult::kNotOurs:
            // An HTTP request or any other header: whatever sent it is no
            // editor, and may not drive the debugger.
            wxLogMessage("Debugger: closed a connection that does not speak the debug protocol.");
            // DropClient has emptied the buffer, so this returns without reaching the erase at the
            // end, whose byte count would no longer fit.
            DropClient();
            return;
        case qvdebug::FrameResult::kBadJSON:
            wxLogMessage("Debugger: Could not parse json.");
            break;
        case qvdebug::FrameResult::kMessage:
            try {
                if (DebugAdapterMessage* message = CreateAdapterMessage(frame.value)) ReceivedMessage(message);
            } catch (const std::exception& e) {
                logErrorToConsole("Debugger: unexpected error: %s", e.what());
            }
            break;
    }
    // Reached for bad JSON and for a message whose handling threw as well, so a faulty message is
    // skipped once and the next one can be read.
    inputBuffer->EraseBytes(0, frame.consumed);
}

// Takes ownership of the message. A request passes it on to ReceivedRequest, and any other type is
// deleted here.
void DebuggerConnectionThread::ReceivedMessage(DebugAdapterMessage* message)
{
    if (message->type == DebugAdapterMessage::kRequest) {
        ReceivedRequest(static_cast<DebugAdapterRequest*>(message));
        return;
    }
    wxLogMessage("Debug Connection: Unhandled adapter message type: %d", int(message->type));
    delete message;
}

// ---------------------------------------------------------------------------
// The outgoing queue.

void DebuggerConnectionThread::PostMessage(DebugAdapterEncodable* message)
{
    {
        // The queue owns the message from here on. The wake-up comes after the push, so the thread
        // finds the message when it looks.
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        messageQueue.push_back(message);
    }
    Wake();
}

// Hands over the oldest message, and with it the duty to delete it. Null means that the queue is
// empty.
DebugAdapterEncodable* DebuggerConnectionThread::GetMessage()
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (messageQueue.empty()) return nullptr;
    DebugAdapterEncodable* message = messageQueue.front();
    messageQueue.erase(messageQueue.begin());
    return message;
}

uint32_t DebuggerConnectionThread::NextMessageID()
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return messageCounter++;
}

void DebuggerConnectionThread::FlushMessages()
{
    while (DebugAdapterEncodable* message = GetMessage()) delete message;
}

// Moves one message from the queue to the output buffer and returns false when there was none, so
// callers loop until then. Nothing is sent here; WriteSocket does that.
bool DebuggerConnectionThread::ProcessMessageQueue()
{
    DebugAdapterEncodable* message = GetMessage();
    if (message == nullptr) return false;
    // Numbered when taken out and not when posted, so the numbers rise in the order in which the
    // frames are written, whichever thread posted them. A message dropped for want of a client
    // uses up a number too.
    message->seq = NextMessageID();
    const std::string frame = qvdebug::FrameJSON(message->Payload());
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        // Without a client the message has nowhere to go.
        if (client.is_open()) outputBuffer->AppendData(frame.data(), frame.size());
        delete message;
    }
    return true;
}

void DebuggerConnectionThread::SendEvent(const Json::Value& body, const wxString& event)
{
    // PostMessage locks the same mutex again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    auto* message = new DebugAdapterEvent;
    message->type = DebugAdapterMessage::kEvent;
    message->event = event.utf8_string();
    message->body = body;
    PostMessage(message);
}

// Takes ownership of the request and deletes it, so the caller must not touch it afterwards, nor
// any reference into it. An empty text means success; any other text marks the response as failed
// and becomes its message. A null request is ignored, which lets steps post events that need no
// answer.
void DebuggerConnectionThread::SendResponse(const Json::Value& body, const wxString& text,
                                            DebugAdapterRequest* request)
{
    if (request == nullptr) return;
    DebugAdapterRequest* expected = request;
    // Cleared only if this very request is the pending one. That tells ReceivedRequest it has been
    // answered, while an answer to an older request leaves a newer pending one alone.
    pendingRequest.compare_exchange_strong(expected, nullptr);
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    auto* response = new DebugAdapterResponse;
    response->type = DebugAdapterMessage::kResponse;
    response->request_seq = request->seq;
    response->command = std::move(request->command);
    response->success = text.empty();
    response->message = text.utf8_string();
    response->body = body;
    PostMessage(response);
    delete request;
}

void DebuggerConnectionThread::Log(const std::string& text, OutputEventCategory category)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    auto* message = new DebugAdapterOutputEvent;
    message->category = category;
    message->output = text;
    PostMessage(message);
}

// Forgets the variable references handed to the editor and resets the connection. With release
// set, a main thread that is held is let go, but only after the state has been reset, so it does
// not run on with the old one.
void DebuggerConnectionThread::ResetDebuggerState(bool full, bool release)
{
    nextVariablesReference = 1;
    variableReferences.clear();
    if (connection == nullptr) return;
    connection->ResetDebuggerState(full);
    if (release && connection->IsMainThreadPaused()) connection->ContinueFromThread();
}

// ---------------------------------------------------------------------------
// The configured folders.

void DebuggerConnectionThread::Configure(const std::string& sdk, const std::string& game, const std::string& source)
{
    // The getters below take the same lock and return copies, so a change of folders cannot alter
    // a string while it is being read.
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    sdkPath = sdk;
    gamePath = game;
    sourcePath = source;
}

// The path format argument is ignored, here and in the two getters below.
wxString DebuggerConnectionThread::GamePath(wxPathFormat)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return folderForm(gamePath);
}

wxString DebuggerConnectionThread::SDKPath(wxPathFormat)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return folderForm(sdkPath);
}

wxString DebuggerConnectionThread::SourcePath(wxPathFormat)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return folderForm(sourcePath);
}

std::string DebuggerConnectionThread::RelativePathForProject(const std::string& path)
{
    // Each getter holds the lock only while it copies its folder, so the path work itself runs
    // unlocked.
    return qvdebug::RelativePathForProject(path, SourcePath().utf8_string(), SDKPath().utf8_string());
}

std::string DebuggerConnectionThread::FilePathForRelativePath(const std::string& relative, bool isFolder,
                                                              bool mustExist)
{
    return qvdebug::FilePathForRelativePath(relative, isFolder, mustExist, SourcePath().utf8_string(),
                                            SDKPath().utf8_string());
}

// ---------------------------------------------------------------------------
// Dispatch.

void DebuggerConnectionThread::CreateCommands()
{
    // Each entry gives the full name, the short form and the help text.
    commands = {
        {"help", "h", "h(elp)\n\tPrint this help message."},
        {"print", "p", "p(rint) [expr]\n\tPrint the result of evaluating an expression."},
        {"eval", "e", "e(val) [expr]\n\tEvaluates an expression."},
        {"step", "s",
         "s(tep)\n\tExecute the current line, stop at the first possible occasion (either in a function that is "
         "called or on the next line in the current function)."},
        {"next", "n", "n(ext)\n\tContinue execution until the next line in the current function is reached or it "
                      "returns."},
        {"return", "r", "r(eturn)\n\tContinue execution until the current function returns."},
        {"continue", "c", "c(ontinue)\n\tContinue execution, only stop when a breakpoint is encountered."},
    };
    reservedWords = {"and",   "break", "do",  "else", "elseif", "end",    "false", "for",   "function", "if",   "in",
                     "local", "nil",   "not", "or",   "repeat", "return", "then",  "true",  "until",    "while"};
}

// Hands the request to the main thread as an event, or answers it with an error when there is no
// connection. With a null request the event is only a notice that nobody has to answer.
void DebuggerConnectionThread::PostToMainThread(const wxEventType& type, DebugAdapterRequest* request, int integer)
{
    // Given up before the event is queued: the main thread may answer and delete the request at
    // once, and the catch in ReceivedRequest must then leave it alone.
    DebugAdapterRequest* expected = request;
    pendingRequest.compare_exchange_strong(expected, nullptr);
    if (connection == nullptr) {
        SendResponse(Json::Value(Json::objectValue), "Debugger is not running.", request);
        return;
    }
    auto* event = new wxThreadEvent(type, wxID_ANY);
    event->SetEventObject(request);
    event->SetInt(integer);
    // The client's number at the time of posting travels with the event, so a request of an editor
    // that has since gone can be recognised.
    event->SetExtraLong(long(clientSerial.load()));
    connection->QueueEvent(event);
}

void DebuggerConnectionThread::Unhandled(DebugAdapterRequest* request)
{
    wxLogMessage("Debugger: Unhandled command: %s", wxString::FromUTF8(request->command));
    const std::string text = "Unhandled message: " + request->command;
    SendResponse(Json::Value(Json::objectValue), wxString::FromUTF8(text), request);
}

// Chooses the handler by the command's name. Whichever branch runs takes over the request and sees
// that it is answered, either here or on the main thread.
void DebuggerConnectionThread::ReceivedRequest(DebugAdapterRequest* request)
{
    // Marks the request as still owned by this method. SendResponse and PostToMainThread clear the
    // mark when they take it over.
    pendingRequest = request;
    try {
        const std::string& command = request->command;
        if (command == "initialize") {
            Initialize(request);
        } else if (command == "launch") {
            PostToMainThread(qvEVT_DEBUG_LAUNCH, request);
        } else if (command == "attach") {
            PostToMainThread(qvEVT_DEBUG_ATTACH, request);
        } else if (command == "disconnect") {
            // The reset comes first because a held main thread has to be let go before it can get
            // to the event posted next.
            ResetDebuggerState(true, true);
            PostToMainThread(qvEVT_DEBUG_DISCONNECT, request);
        } else if (command == "restart") {
            ResetDebuggerState(true, true);
            PostToMainThread(qvEVT_DEBUG_RESTART, request);
        } else if (command == "pause") {
            PostToMainThread(qvEVT_DEBUG_PAUSE, request);
        } else if (command == "continue") {
            Continue(request);
        } else if (command == "configurationDone") {
            PostToMainThread(qvEVT_DEBUG_CONFIGURATIONDONE, request);
        } else if (command == "next" || command == "stepIn" || command == "stepOut") {
            // Both choices are made before the answer is sent, because command refers into the
            // request, which SendResponse deletes.
            const int32_t type = command == "next" ? kBreakNext : command == "stepIn" ? kBreakStepIn : kBreakStepOut;
            const wxEventType& event = command == "next"     ? qvEVT_DEBUG_NEXT
                                       : command == "stepIn" ? qvEVT_DEBUG_STEPIN
                                                             : qvEVT_DEBUG_STEPOUT;
            // Answered here, before the game runs on: the main thread
            // would answer only once the step's own stop has let it go.
            SendResponse(Json::Value(Json::objectValue), "", request);
            AddBreakActionAndStep(BreakAction(type));
            // No request goes with the event, as the step has been answered already.
            PostToMainThread(event, nullptr);
        } else if (command == "setBreakpoints") {
            SetBreakpoints(request);
        } else if (command == "setFunctionBreakpoints") {
            SetFunctionBreakpoints(request);
        } else if (command == "setExceptionBreakpoints") {
            SetExceptionBreakpoints(request);
        } else if (command == "threads") {
            Threads(request);
        } else if (command == "stackTrace") {
            StackTrace(request);
        } else if (command == "scopes") {
            Scopes(request);
        } else if (command == "variables") {
            Variables(request);
        } else if (command == "source") {
            Source(request);
        } else if (command == "evaluate") {
            Evaluate(request);
        } else if (command == "setExpression") {
            SetExpression(request);
        } else if (command == "setVariable") {
            SetVariable(request);
        } else if (command == "completions") {
            Completions(request);
        } else {
            Unhandled(request);
        }
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        // Answered here only if nobody has taken the request over. Otherwise it may already be
        // deleted, and a second answer would use freed memory. Only the pointer is compared, so
        // the test itself does not touch it.
        if (pendingRequest.load() == request)
            SendResponse(Json::Value(), "Request in unexpected format.", request);
    }
    pendingRequest = nullptr;
}

void DebuggerConnectionThread::Initialize(DebugAdapterRequest* request)
{
    const Json::Value& arguments = request->arguments;
    try {
        if (!arguments.empty()) {
            // Read in full into a local value first, so arguments that throw leave the members as
            // they were. Without arguments the members keep their earlier values.
            qvdebug::InitializeArguments read = qvdebug::ReadInitializeArguments(arguments);
            clientID = std::move(read.clientID);
            clientName = std::move(read.clientName);
            adapterID = std::move(read.adapterID);
            linesStartAt1 = read.linesStartAt1;
            columnsStartAt1 = read.columnsStartAt1;
            supportsVariableType = read.supportsVariableType;
        }
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(), "Initialize message in unexpected format.", request);
        return;
    }

    Json::Value body(Json::objectValue);
    body["supportsConfigurationDoneRequest"] = true;
    body["supportsFunctionBreakpoints"] = true;
    body["supportsConditionalBreakpoints"] = true;
    body["supportsHitConditionalBreakpoints"] = false;
    body["supportsEvaluateForHovers"] = true;
    body["supportsExceptionFilterOptions"] = true;
    // The editor sends these filter names back in setExceptionBreakpoints, where they become the
    // keys of the filter map.
    Json::Value uncaught(Json::objectValue);
    uncaught["filter"] = "uncaught";
    uncaught["label"] = "Lua Uncaught Exceptions";
    uncaught["default"] = true;
    Json::Value warnings(Json::objectValue);
    warnings["filter"] = "warnings";
    warnings["label"] = "Lua Warnings";
    warnings["description"] = "Lua warn() Function";
    warnings["default"] = false;
    body["exceptionBreakpointFilters"].append(uncaught);
    body["exceptionBreakpointFilters"].append(warnings);
    body["supportsStepBack"] = false;
    body["supportsSetVariable"] = true;
    body["supportsRestartFrame"] = false;
    body["supportsGotoTargetsRequest"] = false;
    body["supportsStepInTargetsRequest"] = false;
    body["supportsCompletionsRequest"] = true;
    for (const char* trigger : {".", ":", " "}) body["completionTriggerCharacters"].append(trigger);
    body["supportsModulesRequest"] = false;
    for (const char* algorithm : {"MD5", "SHA1", "SHA256", "timestamp"})
        body["supportedChecksumAlgorithms"].append(algorithm);
    // Capabilities that are declined are named outright and not just left out.
    for (const char* key :
         {"supportsRestartRequest", "supportsExceptionOptions", "supportsExceptionInfoRequest",
          "supportSuspendDebuggee", "supportsDelayedStackTraceLoading", "supportsLoadedSourcesRequest",
          "supportsTerminateThreadsRequest", "supportsSetExpression", "supportsTerminateRequest",
          "supportsDataBreakpoints", "supportsReadMemoryRequest", "supportsWriteMemoryRequest",
          "supportsDisassembleRequest", "supportsCancelRequest", "supportsBreakpointLocationsRequest",
          "supportsSteppingGranularity", "supportsInstructionBreakpoints", "supportsSingleThreadExecutionRequests"})
        body[key] = false;
    body["supportsValueFormattingOptions"] = true;
    body["supportTerminateDebuggee"] = true;
    body["supportsLogPoints"] = true;
    body["supportsClipboardContext"] = true;
    SendResponse(body, "", request);
}

void DebuggerConnectionThread::Continue(DebugAdapterRequest* request)
{
    if (connection == nullptr) {
        SendResponse(Json::Value(Json::objectValue), "Could not Continue.", request);
        return;
    }
    // Answered, and "continued" told, before the game runs on: a game that
    // stops again at once (a breakpoint in a loop) sends its "stopped"
    // after them. So the pending actions go here too, not on the main
    // thread, which a new stop would keep from them.
    const bool held = connection->IsMainThreadPaused();
    nextVariablesReference = 1;
    variableReferences.clear();
    connection->SetStepDepth(0);
    // Left-over steps are removed before the game runs on, or one of them could stop it again.
    connection->ClearBreakActions();
    const bool afterFailure = connection->TakeFailurePause();
    SendResponse(Json::Value(Json::objectValue), "", request);
    if (held || afterFailure) {
        Json::Value body(Json::objectValue);
        body["threadId"] = 0;
        body["allThreadsContinued"] = true;
        SendEvent(body, "continued");
    }
    if (held) connection->ContinueFromThread();
    // The window paused the game after its update failed: it resumes it.
    if (afterFailure) PostToMainThread(qvEVT_DEBUG_CONTINUE, nullptr);
}

void DebuggerConnectionThread::Threads(DebugAdapterRequest* request)
{
    Json::Value thread(Json::objectValue);
    // The editor sees a single thread with the id 0, the same id that the "continued" event
    // carries.
    thread["id"] = 0;
    thread["name"] = "Main Thread";
    Json::Value body(Json::objectValue);
    body["threads"].append(thread);
    SendResponse(body, "", request);
}

// ---------------------------------------------------------------------------
// Breakpoint requests.

void DebuggerConnectionThread::SetBreakpoints(DebugAdapterRequest* request)
{
    Json::Value body(Json::objectValue);
    body["breakpoints"] = Json::Value(Json::arrayValue);
    // Once the answer is sent the request is deleted, so the catch below may use it only while
    // this is still false.
    bool answered = false;
    try {
        qvdebug::SetBreakpointsArguments read = qvdebug::ReadSetBreakpointsArguments(request->arguments);
        const std::string& path = read.path;
        const std::string fileName = wxFileName(wxString::FromUTF8(path)).GetFullName().utf8_string();
        const std::string key = RelativePathForProject(path);
        std::vector<SourceBreakpoint> breakpoints;
        std::vector<DebugAdapterBreakpoint> answers;
        for (qvdebug::SourceBreakpointArguments& element : read.breakpoints) {
            SourceBreakpoint breakpoint(element.line, std::move(element.condition), std::move(element.logMessage));
            DebugAdapterBreakpoint answer;
            // The id is copied before the breakpoint is moved into the list, and ties the answer
            // to the breakpoint that the connection gets.
            answer.id = breakpoint.id;
            answer.verified = true;
            // A condition that does not compile is told once, here, not at
            // every hit. (A log point does not consult its condition.)
            if (breakpoint.logMessage.empty() && !breakpoint.condition.empty() &&
                !ConditionCompiles(breakpoint.condition, &answer.message)) {
                // The breakpoint is still passed on, marked as broken, and the editor is shown it
                // as unverified. With the condition "x ==", for example, the text of the error
                // goes both into the answer and to the output.
                breakpoint.conditionBroken = true;
                answer.verified = false;
                Log(answer.message + "\n", kOutputStderr);
            }
            answer.source.name = fileName;
            answer.source.path = path;
            answer.line = breakpoint.line;
            breakpoints.push_back(std::move(breakpoint));
            answers.push_back(std::move(answer));
        }
        for (const DebugAdapterBreakpoint& answer : answers) body["breakpoints"].append(answer.Json());
        // Answered before the game can stop at one of them.
        SendResponse(body, "", request);
        answered = true;
        // This runs for an empty list too. The key and the path come from the local copy of the
        // arguments, so they outlive the request.
        if (connection != nullptr) connection->AppendBreakpoints(key, std::move(breakpoints));
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        // One malformed entry refuses the whole request: answers already gathered are thrown away
        // and no breakpoint reaches the connection.
        body["breakpoints"] = Json::Value(Json::arrayValue);
        if (!answered) SendResponse(body, "Breakpoints are in unexpected format.", request);
    }
}

void DebuggerConnectionThread::SetFunctionBreakpoints(DebugAdapterRequest* request)
{
    Json::Value body(Json::objectValue);
    body["breakpoints"] = Json::Value(Json::arrayValue);
    bool answered = false;
    try {
        std::vector<FunctionBreakpoint> breakpoints;
        Json::Value answers(Json::arrayValue);
        for (qvdebug::FunctionBreakpointArguments& element :
             qvdebug::ReadSetFunctionBreakpointsArguments(request->arguments)) {
            FunctionBreakpoint breakpoint(std::move(element.name), std::move(element.condition));
            DebugAdapterBreakpoint answer;
            answer.id = breakpoint.id;
            // All function breakpoints are answered as unverified and with line -1, since a name
            // alone gives no source line. A condition that does not compile therefore shows only
            // in the message and the output.
            answer.verified = false;
            answer.line = -1;
            if (!breakpoint.condition.empty() && !ConditionCompiles(breakpoint.condition, &answer.message)) {
                breakpoint.conditionBroken = true;
                Log(answer.message + "\n", kOutputStderr);
            }
            answers.append(answer.Json());
            breakpoints.push_back(std::move(breakpoint));
        }
        body["breakpoints"] = answers;
        SendResponse(body, "", request);
        answered = true;
        if (connection != nullptr) connection->SetFunctionBreakpoints(std::move(breakpoints));
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        body["breakpoints"] = Json::Value(Json::arrayValue);
        if (!answered) SendResponse(body, "Function breakpoints are in unexpected format.", request);
    }
}

void DebuggerConnectionThread::SetExceptionBreakpoints(DebugAdapterRequest* request)
{
    Json::Value body;
    bool answered = false;
    try {
        std::map<std::string, ExceptionFilterBreakpoint> filters;
        std::vector<int32_t> made;
        for (qvdebug::ExceptionFilterArguments& element :
             qvdebug::ReadSetExceptionBreakpointsArguments(request->arguments)) {
            ExceptionFilterBreakpoint filter(std::move(element.condition));
            made.push_back(filter.id);
            // If a filter is named twice, the last entry wins. The ids are kept in a list of their
            // own, so the editor still gets one answer per entry: "uncaught" sent twice yields two
            // answers but one filter.
            filters.insert_or_assign(element.filter, filter);
        }
        for (int32_t id : made) {
            DebugAdapterBreakpoint answer;
            answer.id = id;
            answer.verified = true;
            answer.line = -1;
            body["breakpoints"].append(answer.Json());
        }
        SendResponse(body, "", request);
        answered = true;
        if (connection != nullptr) connection->SetExceptionBreakpoints(std::move(filters));
    } catch (const std::exception& e) {
        logErrorToConsole("Debugger: unexpected error: %s", e.what());
        if (!answered) SendResponse(Json::Value(), "Exception breakpoints are in unexpected format.", request);
    }
}

// Leads into a step: the old variable references are dropped, since the game is about to move on
// from the stop they belong to.
void DebuggerConnectionThread::AddBreakActionAndStep(const BreakAction& action)
{
    nextVariablesReference = 1;
    variableReferences.clear();
    if (connection == nullptr) return;
    connection->SetStepDepth(0);
    // Added before the main thread is let go, so the game already finds the action when it runs
    // and cannot slip past the place where the step should end.
    connection->AddBreakAction(action);
    connection->ContinueFromThread();
}
