// Small pieces the sampler tests share: samples built from (time, frame
// time, GC time, stack) and a collection whose window hooks are counted.
#pragma once

#include <wx/log.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "LuaSampleCollection.h"

namespace proftest {

// A sample whose stack frames are named, innermost first; a name may carry
// its source as "name@file:line".
inline LuaSample* makeSample(int64_t time, std::initializer_list<const char*> names, int64_t frameTime = 16,
                             int64_t gcTime = 0)
{
    auto* s = new LuaSample;
    s->time = time;
    s->frameTime = frameTime;
    s->gcTime = gcTime;
    for (const char* n : names) {
        auto* f = new StackFrame;
        const std::string text(n);
        const size_t at = text.find('@');
        f->name = wxString::FromUTF8(text.substr(0, at));
        if (at != std::string::npos) f->source = wxString::FromUTF8(text.substr(at + 1));
        s->stack.push_back(f);
    }
    return s;
}

class CountingCollection : public LuaSampleCollection {
public:
    int counts = 0;
    int stops = 0;
    int treeRefreshes = 0;
    int listRefreshes = 0;
    int timelineRefreshes = 0;

protected:
    void UpdateSampleCount() override { ++counts; }
    void StopSampling() override { ++stops; }
    void RefreshCallTreeView() override { ++treeRefreshes; }
    void RefreshSampleListView() override { ++listRefreshes; }
    void RefreshTimeline() override { ++timelineRefreshes; }
};

// Keeps the toolkit's log lines while alive.
class LogLines : public wxLog {
public:
    LogLines() : previous(wxLog::SetActiveTarget(this)) {}
    ~LogLines() override { wxLog::SetActiveTarget(previous); }
    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        lines.push_back(msg.utf8_string());
    }

private:
    wxLog* previous;
};

}  // namespace proftest
