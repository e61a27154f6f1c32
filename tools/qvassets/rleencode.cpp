#include "qvassets/rleencode.h"

#include <stdexcept>

namespace qvrle {

namespace {

int bitsFor(uint32_t v)
{
    int b = 0;
    while (b < 32 && (v >> b) != 0) ++b;
    return b;
}

struct BitWriter {
    std::vector<uint8_t>& out;
    uint64_t acc = 0;
    int count = 0;
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                count = 0;
            }
        }
    }
    void pad()
    {
        if (count > 0) put(0, 8 - count);
    }
};

}  // namespace

std::vector<uint8_t> encode(const uint8_t* data, size_t pixelCount)
{
    auto pixel = [data](size_t i) { return (data[i >> 3] >> (7 - (i & 7))) & 1; };
    std::vector<uint8_t> out;
    if (pixelCount == 0) {
        out.push_back(0);
        return out;
    }
    // Runs of equal pixels; each field holds length - 1 in at most 31 bits,
    // far more than any image holds.
    std::vector<uint32_t> fields;
    int colour = pixel(0);
    out.push_back(uint8_t(colour));
    size_t i = 0;
    while (i < pixelCount) {
        int c = pixel(i);
        size_t j = i + 1;
        while (j < pixelCount && pixel(j) == c) ++j;
        if (j - i > 0x80000000u) throw std::length_error("run too long for the stream format");
        fields.push_back(uint32_t(j - i - 1));
        i = j;
    }

    // Greedy grouping: a group closes when it is full, or when the next
    // field would widen every field already in it by more than a new
    // group's header costs.
    BitWriter w{out};
    size_t g = 0;
    while (g < fields.size()) {
        int width = bitsFor(fields[g]);
        size_t end = g + 1;
        while (end < fields.size() && end - g < 2048) {
            int b = bitsFor(fields[end]);
            if (b > width) {
                if ((end - g) * size_t(b - width) > 24) break;
                width = b;
            } else if (b + 3 < width && end + 8 <= fields.size()) {
                // A stretch of much narrower fields ahead starts its own group.
                bool narrow = true;
                for (size_t k = end; k < end + 8; ++k) narrow = narrow && bitsFor(fields[k]) + 3 < width;
                if (narrow) break;
            }
            ++end;
        }
        size_t count = end - g;
        out.push_back(uint8_t((width << 3) | ((count - 1) >> 8)));
        out.push_back(uint8_t((count - 1) & 0xFF));
        for (size_t k = g; k < end; ++k) w.put(fields[k], width);
        w.pad();
        g = end;
    }
    return out;
}

}  // namespace qvrle
