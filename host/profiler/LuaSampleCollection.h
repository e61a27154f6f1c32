// The sampler window's Lua samples: stack texts (from the local sampler
// thread or a device's Lua trace) parsed into LuaSample records, the list of
// every sample and of those inside the timeline's selection, and the shown
// call tree or sample list kept up to date. The sampler window derives from
// this and fills the hooks (its count capsule, stopping, its two views).
// GUI thread only.
#pragma once

#include <wx/dataview.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "CallTreeModel.h"
#include "qvdatatypes.h"

class SamplerTimeline;

class LuaSampleCollection {
public:
    LuaSampleCollection();
    LuaSampleCollection(const LuaSampleCollection&) = delete;
    LuaSampleCollection& operator=(const LuaSampleCollection&) = delete;
    virtual ~LuaSampleCollection();

    // One stack text; a device's text counts only while its trace runs.
    void ReceiveLuaTrace(const wxString& text, bool fromDevice);
    // Stores the sample (owned from now on) and shows it when in range.
    void AddLuaTrace(LuaSample* sample);
    void RefreshLuaSamples();
    bool SampleInRange(const LuaSample* sample) const;
    void RefreshTree();
    void RefreshList();
    void UpdatePercentages();

    static constexpr size_t kSampleLimit = 100000;

    std::vector<LuaSample*> samples;         // owned, arrival order
    std::vector<LuaSample*> samplesInRange;  // inside the timeline selection
    bool treeView = true;
    bool percentagesStale = false;
    bool deviceTraceRunning = false;
    int64_t timeOffset = 0;
    int64_t lastSampleTime = 0;
    SamplerTimeline* timeline = nullptr;  // none: no selection
    wxObjectDataPtr<CallTreeModel> callTreeModel;
    wxObjectDataPtr<SamplesModel> samplesModel;

protected:
    // The window's parts: the sample count capsule, stopping the sampling,
    // and the views that show the models and the timeline.
    virtual void UpdateSampleCount() {}
    virtual void StopSampling() {}
    virtual void RefreshCallTreeView() {}
    virtual void RefreshSampleListView() {}
    virtual void RefreshTimeline() {}
};
