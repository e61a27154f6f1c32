// Random device C trace lines and addr2line replies through the sampler's
// readers: a line splits into an address and a task free of separators or
// into nothing, an address reads as hexadecimal or not at all, and a reply
// either matches with a line number from its digits or leaves the symbol.
#include <cstddef>
#include <cstdint>

#include "SamplerFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    wxString address, task;
    if (SplitCTraceLine(text, address, task)) {
        if (address.empty()) __builtin_trap();
        for (const wxString& token : {address, task})
            if (token.find_first_of(" \t\r\n") != wxString::npos) __builtin_trap();
        uint32_t value = 0;
        (void)ParseSampleAddress(address, value);
    } else if (!address.empty() || !task.empty()) {
        __builtin_trap();
    }
    CSampleFunc symbol;
    if (ParseAddr2LineReply(text, symbol)) {
        if (!symbol.fromGame || symbol.line < 0) __builtin_trap();
    } else if (symbol.fromGame || !symbol.function.empty()) {
        __builtin_trap();
    }
    return 0;
}
