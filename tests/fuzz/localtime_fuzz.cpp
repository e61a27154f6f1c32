// Feeds arbitrary bytes to the local-time answer reader, which stores the
// time-zone place and offset in the settings.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/localtime.h"
#include "system/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    qv_applyLocalTimeAnswer(text.c_str());
    // Seconds divided into minutes fit a day's worth of any 32-bit input.
    int32_t offset = qv_getTimezoneOffset();
    if (offset > 2147483647 / 60 + 1 || offset < -2147483647 / 60 - 1) abort();
    qv_resetTimeFetchError();
    return 0;
}
