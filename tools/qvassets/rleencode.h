// Encoder of the run-length streams the runtime's rle_decode reads (the
// built-in assets and the crash-screen pictures): starting colour, then
// groups of fixed-width run fields. Used by the asset generator and tests.
#ifndef QV_TOOLS_RLEENCODE_H
#define QV_TOOLS_RLEENCODE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvrle {

// Encodes the first pixelCount pixels of data (bit 7 of byte 0 first,
// 1 white). An empty input gives the single starting byte 0.
std::vector<uint8_t> encode(const uint8_t* data, size_t pixelCount);
inline std::vector<uint8_t> encodeBytes(const std::vector<uint8_t>& bytes)
{
    return encode(bytes.data(), bytes.size() * 8);
}

}  // namespace qvrle

#endif
