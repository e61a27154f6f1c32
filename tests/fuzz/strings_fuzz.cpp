// Localised strings bodies from arbitrary bytes: the body check, then
// lookups of every key the body's own entries name and of a few others.
// The body sits in a buffer of exactly its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/localization.h"
#include "base/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    std::vector<uint8_t> body(data, data + size);
    int valid = qv_validateStringsBody(body.data(), body.size());

    std::vector<std::string> keys = {"", "a", "key", "\xE3\x81\x82"};
    // NUL-separated runs of the input as keys too.
    std::string run;
    for (uint8_t b : body) {
        if (b == 0) {
            keys.push_back(run);
            run.clear();
            if (keys.size() > 64) break;
        } else {
            run.push_back(char(b));
        }
    }
    for (const std::string& k : keys) {
        char* text = localizedStringForKey(body.data(), body.size(), k.c_str());
        if (text != nullptr && std::strlen(text) >= body.size()) abort();
        qv_free(text);
    }
    (void)valid;
    return 0;
}
