// Run-length streams from arbitrary bytes. Byte 0 picks the invert flag and
// the chunk size the output is decoded in; byte 1 the output length; the
// rest is the stream, held in a buffer of exactly its size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/rle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 16)) return 0;
    const int invert = data[0] & 1;
    const size_t chunk = 1 + (data[0] >> 1);
    const size_t total = 1 + size_t(data[1]) * 16;
    std::vector<uint8_t> stream(data + 2, data + size);
    RLEState s;
    rle_init(&s, stream.data(), stream.size(), invert);
    std::vector<uint8_t> out(chunk);
    for (size_t done = 0; done < total; done += chunk) {
        int r = rle_decode(&s, out.data(), out.size());
        if (r != 0 && r != 1) abort();
    }
    // Runs after the end stay at 0 and never read past the stream.
    for (int i = 0; i < 4; ++i) rle_nextrun(&s);
    return 0;
}
