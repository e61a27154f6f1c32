// The local Lua sampler: a worker thread that reads the running game's Lua
// call stack every 15 ms under the Lua lock and queues the texts for the
// sampler window, which takes them on its GUI thread one event at a time.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <vector>

class wxEvtHandler;

class SamplerThread : public wxThread {
public:
    // owner receives wxEVT_THREAD events with the id eventId (the sampler
    // window uses 6054) whenever texts wait and the GUI thread asked for one.
    SamplerThread(wxEvtHandler* owner, int eventId);
    ~SamplerThread() override;

    // GUI thread: takes every queued text, oldest first.
    void GetSamples(std::vector<wxString>& samples);
    // GUI thread: the next queued text may post an event again.
    void RequestEvent();

    static constexpr int kPeriodMs = 15;

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    void NotifyIfNeeded();

    wxEvtHandler* owner;
    int eventId;
    wxMutex queueMutex{wxMUTEX_RECURSIVE};
    std::vector<wxString> queue;
    bool eventRequested = true;
};
