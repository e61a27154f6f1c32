/*
 * Parses stack texts into samples and feeds them to whichever of two models is on show.
 * ReceiveLuaTrace builds a sample from a header line and the frame lines after it, then passes it
 * to AddLuaTrace, which stores it and updates the shown model in place. RefreshLuaSamples instead
 * refilters the whole store by the timeline's selection and rebuilds the shown model through
 * RefreshTree or RefreshList. The models hold pointers into the store, so a sample has to outlive
 * its place in them.
 */
#include "LuaSampleCollection.h"

#include <wx/log.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "SamplerTimeline.h"

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The seven leading numbers of a header line in LuaSample order, each a
// whole base-10 integer; false when there are fewer or one does not convert.
bool readHeader(std::string_view line, int64_t (&values)[7])
{
    size_t count = 0;
    size_t pos = 0;
    std::string_view tokens[7];
    // Tokens past the seventh are left unread, so a longer header still passes.
    while (count < 7) {
        while (pos < line.size() && isSeparator(line[pos])) ++pos;
        if (pos == line.size()) break;
        const size_t start = pos;
        while (pos < line.size() && !isSeparator(line[pos])) ++pos;
        tokens[count++] = line.substr(start, pos - start);
    }
    if (count < 7) return false;
    for (size_t i = 0; i < 7; ++i) {
        std::string_view token = tokens[i];
        // from_chars takes a minus sign only.
        if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
        // A token has to convert to its last character: 12x stops at the x and a number too large
        // for int64_t sets an error, and either one fails the header.
        auto result = std::from_chars(token.data(), token.data() + token.size(), values[i], 10);
        if (result.ec != std::errc() || result.ptr != token.data() + token.size()) return false;
    }
    return true;
}

}  // namespace

LuaSampleCollection::LuaSampleCollection() : callTreeModel(new CallTreeModel), samplesModel(new SamplesModel)
{
    callTreeModel->m_invertStack = true;
}

LuaSampleCollection::~LuaSampleCollection()
{
    // The models point into the samples: empty them first.
    callTreeModel->Clear();
    samplesModel->Clear();
    for (LuaSample* sample : samples) delete sample;
}

void LuaSampleCollection::ReceiveLuaTrace(const wxString& text, bool fromDevice)
{
    if (fromDevice && !deviceTraceRunning) return;
    auto sample = std::make_unique<LuaSample>();
    bool headerExpected = true;
    const std::string utf8 = text.utf8_string();
    std::string_view rest(utf8);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack its newline: find then gives npos, substr takes all that remains
        // and the loop ends.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        if (headerExpected) {
            int64_t v[7];
            // Leaving the loop here keeps the stack empty, so the check after the loop drops the
            // text and the unique_ptr frees the sample.
            if (!readHeader(line, v)) break;
            // A device that restarts its clock continues where it stopped.
            if (v[0] + timeOffset < lastSampleTime) timeOffset = lastSampleTime;
            // With a last time of 5000 and an offset of 0, a header time of 20 sets the offset to
            // 5000 and gives 5020; a following 30 gives 5030.
            sample->time = v[0] + timeOffset;
            lastSampleTime = sample->time;
            sample->frame = v[1];
            sample->frameTime = v[2];
            sample->gcTime = v[3];
            sample->gcState = v[4];
            sample->totalBytes = v[5];
            sample->gcEstimate = v[6];
            if (sample->time < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0 || v[4] < 0 || v[5] < 0 || v[6] < 0) break;
            headerExpected = false;
            continue;
        }
        auto* frame = new StackFrame;
        sample->stack.push_back(frame);
        frame->InitWithLuaLine(wxString::FromUTF8(line.data(), line.size()));
    }
    if (sample->stack.empty()) return;
    AddLuaTrace(sample.release());
}

void LuaSampleCollection::AddLuaTrace(LuaSample* sample)
{
    samples.push_back(sample);
    if (SampleInRange(sample)) {
        samplesInRange.push_back(sample);
        // The model that is not on show misses this sample until RefreshTree or RefreshList
        // rebuilds it.
        if (treeView)
            callTreeModel->Add(sample);
        else
            samplesModel->Add(sample);
        RefreshCallTreeView();
    }
    percentagesStale = true;
    UpdateSampleCount();
    RefreshTimeline();
    if (samples.size() >= kSampleLimit) {
        wxLogMessage("Sample limit reached.");
        StopSampling();
    }
}

bool LuaSampleCollection::SampleInRange(const LuaSample* sample) const
{
    if (timeline == nullptr || !timeline->HasSelection()) return true;
    return timeline->m_startTime <= sample->time && timeline->m_endTime >= sample->time;
}

void LuaSampleCollection::RefreshLuaSamples()
{
    samplesInRange.clear();
    for (LuaSample* sample : samples)
        if (SampleInRange(sample)) samplesInRange.push_back(sample);
    UpdateSampleCount();
    if (treeView)
        RefreshTree();
    else
        RefreshList();
}

void LuaSampleCollection::RefreshTree()
{
    callTreeModel->Clear();
    for (LuaSample* sample : samplesInRange) callTreeModel->Add(sample);
    RefreshCallTreeView();
    UpdatePercentages();
}

void LuaSampleCollection::RefreshList()
{
    samplesModel->Clear();
    for (LuaSample* sample : samplesInRange) samplesModel->Add(sample);
    RefreshSampleListView();
}

void LuaSampleCollection::UpdatePercentages()
{
    // The total is the number of samples in range, so the percentages relate to the selection and
    // not to all samples.
    callTreeModel->UpdatePercentages(uint32_t(samplesInRange.size()));
    percentagesStale = false;
}
