#include "SamplerThread.h"

#include <wx/event.h>
#include <wx/utils.h>

#include <cstdio>

#include "api/lua/luatrace.h"
#include "base/globals.h"
#include "lua/lua.h"
#include "sim.h"

SamplerThread::SamplerThread(wxEvtHandler* owner_, int eventId_)
    : wxThread(wxTHREAD_JOINABLE), owner(owner_), eventId(eventId_)
{
}

SamplerThread::~SamplerThread() = default;

// The thread's start and end are the simulator's own diagnostics, not the
// game's: they go to standard error, never to the console window.
wxThread::ExitCode SamplerThread::Entry()
{
    std::fputs("SamplerThread::Entry\n", stderr);
    if (TestDestroy()) return 0;
    for (;;) {
        // The process-wide Lua lock, taken the way the interpreter's API
        // takes it: a running game hands it over between two instructions,
        // so the walk sees the code that runs. L is read under the lock: a
        // game load clears it under the same lock, so the walk never meets
        // a state that is being freed.
        const char* text = nullptr;
        lua_hostlock();
        lua_State* state = L;
        // ::IsPaused is the simulator's pause, not the thread's own.
        if (state != nullptr && !::IsPaused()) text = traceLuaStack(state);
        lua_hostunlock();
        // The buffer is static and this thread is its only reader, so it
        // stays intact until the next walk.
        if (text != nullptr) {
            wxString sample = wxString::FromUTF8(text);
            wxMutexLocker lock(queueMutex);
            queue.push_back(std::move(sample));
        }
        NotifyIfNeeded();
        wxMilliSleep(kPeriodMs);
        if (TestDestroy()) return 0;
    }
}

void SamplerThread::NotifyIfNeeded()
{
    wxMutexLocker lock(queueMutex);
    if (queue.empty() || !eventRequested) return;
    wxQueueEvent(owner, new wxThreadEvent(wxEVT_THREAD, eventId));
    eventRequested = false;
}

void SamplerThread::GetSamples(std::vector<wxString>& samples)
{
    wxMutexLocker lock(queueMutex);
    queue.swap(samples);
}

void SamplerThread::RequestEvent()
{
    wxMutexLocker lock(queueMutex);
    eventRequested = true;
}

void SamplerThread::OnExit() { std::fputs("SamplerThread OnExit\n", stderr); }
