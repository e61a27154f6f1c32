// Random stack texts through the sampler's parser: any text gives a sample
// with frames or nothing, and the time line never runs backwards.
#include <cstddef>
#include <cstdint>

#include "LuaSampleCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LuaSampleCollection collection;
    // Twice: the second text meets the time correction of the first.
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    collection.ReceiveLuaTrace(text, false);
    collection.ReceiveLuaTrace(text, false);
    for (const LuaSample* sample : collection.samples) {
        if (sample->stack.empty() || sample->time < 0) __builtin_trap();
        for (const StackFrame* frame : sample->stack)
            if (frame->name.empty()) __builtin_trap();
    }
    if (collection.samples.size() == 2 && collection.samples[1]->time < collection.samples[0]->time) __builtin_trap();
    return 0;
}
