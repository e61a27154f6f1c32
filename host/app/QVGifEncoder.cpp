#include "QVGifEncoder.h"

#include <wx/filename.h>

#include <array>
#include <chrono>
#include <cstring>

namespace {

uint32_t load24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// Luminance above 128, as 0.2126 R + 0.7152 G + 0.0722 B in double
// precision has it. The sum in ten-thousandths is exact; only a sum of
// exactly 128 can round either way in doubles, so only that one is
// computed in doubles.
bool light(uint32_t rgb)
{
    const int r = int(rgb & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb >> 16);
    const int s = 2126 * r + 7152 * g + 722 * b;
    if (__builtin_expect(s != 1280000, 1)) return s > 1280000;
    return 0.2126 * r + 0.7152 * g + 0.0722 * b > 128;
}

// Whether the eight pixels at p (24 bytes) are all one colour: the bytes
// repeat with a period of three.
bool uniformRun(const uint8_t* p)
{
    uint64_t a0, b0, a1, b1, a2, b2;
    std::memcpy(&a0, p, 8);
    std::memcpy(&b0, p + 3, 8);
    std::memcpy(&a1, p + 8, 8);
    std::memcpy(&b1, p + 11, 8);
    std::memcpy(&a2, p + 13, 8);
    std::memcpy(&b2, p + 16, 8);
    return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2)) == 0;
}

}  // namespace

int64_t QVGifEncoder::WallClockMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void QVGifEncoder::MakeIndexMap(const wxImage& image, QVGifFrame& frame)
{
    frame.width = image.IsOk() ? image.GetWidth() : 0;
    frame.height = image.IsOk() ? image.GetHeight() : 0;
    const size_t rowBytes = (size_t(frame.width) + 7) / 8;
    frame.bits.assign(rowBytes * frame.height, 0);
    if (frame.bits.empty()) return;
    const uint8_t* data = image.GetData();
    // Runs of one colour go eight pixels at a time, with the last run's
    // colour remembered; other pixels each on their own, without branches
    // on their colour.
    uint32_t runColour = 0xFFFFFFFFu;
    bool runLight = false;
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* p = data + size_t(y) * frame.width * 3;
        uint8_t* out = frame.bits.data() + size_t(y) * rowBytes;
        int x = 0;
        for (; x + 8 <= frame.width; x += 8, p += 24) {
            if (uniformRun(p)) {
                const uint32_t c = load24(p);
                if (c != runColour) {
                    runColour = c;
                    runLight = light(c);
                }
                *out++ = runLight ? 0xFF : 0x00;
                continue;
            }
            unsigned byte = 0;
            for (int i = 0; i < 8; ++i) byte = (byte << 1) | (light(load24(p + i * 3)) ? 1u : 0u);
            *out++ = uint8_t(byte);
        }
        if (x < frame.width) {
            uint8_t byte = 0;
            for (int i = 0; x < frame.width; ++x, ++i, p += 3)
                if (light(load24(p))) byte |= uint8_t(0x80 >> i);
            *out = byte;
        }
    }
}

void QVGifEncoder::RecordFrame(const wxImage& image, uint16_t delay)
{
    if (delay == 0 && !frames.empty() && frames.back().delay == 0) return;
    QVGifFrame frame;
    MakeIndexMap(image, frame);
    frame.delay = delay;
    frames.push_back(std::move(frame));
}

void QVGifEncoder::MarkDuplicateFrame()
{
    if (duplicateStart < 0) duplicateStart = clock();
}

void QVGifEncoder::ApplyTimeToDuplicateFrame()
{
    if (duplicateStart < 0) return;
    if (!frames.empty() && frames.back().delay == 0) {
        const int64_t elapsed = clock() - duplicateStart;
        const int64_t hundredths = elapsed <= 0 ? 0 : (elapsed + 9) / 10;
        frames.back().delay = uint16_t(hundredths > 0xFFFF ? 0xFFFF : hundredths);
    }
    duplicateStart = -1;
}

void QVGifEncoder::Reset()
{
    frames.clear();
    frames.shrink_to_fit();
    duplicateStart = -1;
}

bool QVGifEncoder::EncodeGIFFrame(ge_GIF* gif, const QVGifFrame& frame, uint16_t delay)
{
    if (gif == nullptr || frame.width != gif->w || frame.height != gif->h) return false;
    // Eight indexes per map byte.
    static const auto spread = [] {
        std::array<uint64_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i) bytes[i] = uint8_t((v >> (7 - i)) & 1);
            std::memcpy(&t[size_t(v)], bytes, 8);
        }
        return t;
    }();
    const size_t rowBytes = (size_t(frame.width) + 7) / 8;
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* in = frame.bits.data() + size_t(y) * rowBytes;
        uint8_t* out = gif->frame + size_t(y) * frame.width;
        int x = 0;
        for (; x + 8 <= frame.width; x += 8) std::memcpy(out + x, &spread[*in++], 8);
        for (int i = 0; x < frame.width; ++x, ++i) out[x] = uint8_t((*in >> (7 - i)) & 1);
    }
    return ge_add_frame(gif, delay) == 0;
}

bool QVGifEncoder::Encode(const wxString& path, bool emulateColors)
{
    if (frames.empty()) return false;
    ApplyTimeToDuplicateFrame();

    static const uint8_t emulated[6] = {50, 47, 41, 215, 212, 204};
    static const uint8_t plain[6] = {0, 0, 0, 255, 255, 255};
    wxFileName name(path);
    name.MakeAbsolute();
    const QVGifFrame& first = frames.front();
    if (first.width <= 0 || first.height <= 0 || first.width > 0xFFFF || first.height > 0xFFFF) return false;
    ge_GIF* gif = ge_new_gif(name.GetFullPath().utf8_string().c_str(), uint16_t(first.width),
                             uint16_t(first.height), emulateColors ? emulated : plain, 1, -1, 0);
    if (gif == nullptr) return false;

    // Runs of one picture become one image with their summed delay; a sum
    // that would pass the format's 16 bits goes out as several images, so
    // no time is lost.
    bool ok = true;
    const QVGifFrame* pending = nullptr;
    uint32_t pendingDelay = 0;
    for (const QVGifFrame& frame : frames) {
        if (frame.delay == 0) continue;
        if (pending != nullptr && frame.SamePicture(*pending) && pendingDelay + frame.delay <= 0xFFFF) {
            pendingDelay += frame.delay;
            continue;
        }
        if (pending != nullptr && !EncodeGIFFrame(gif, *pending, uint16_t(pendingDelay))) ok = false;
        pending = &frame;
        pendingDelay = frame.delay;
    }
    if (pending != nullptr && !EncodeGIFFrame(gif, *pending, uint16_t(pendingDelay))) ok = false;
    if (ge_close_gif(gif) != 0) ok = false;
    return ok;
}
