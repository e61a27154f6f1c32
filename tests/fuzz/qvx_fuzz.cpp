// A whole game bundle from arbitrary bytes: the first two bytes give the
// length of its metadata "qvxinfo" (little-endian), which follows; the rest
// is its "main.qvz". The bundle loads and runs two frames under an
// instruction budget, or fails with an error.
#include "bundle_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    size_t infoSize = size_t(data[0]) | size_t(data[1]) << 8;
    if (infoSize > size - 2) infoSize = size - 2;
    const uint8_t* info = data + 2;
    fuzzbundle::run(info, infoSize, info + infoSize, size - 2 - infoSize, 2);
    return 0;
}
