#include "gfx/gifwriter.h"

#include <string.h>

#include "base/filesys.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kNoCode = 0xFFFF;
constexpr int kClearCode = 4;
constexpr int kEndCode = 5;
constexpr int kFirstFreeCode = 6;
constexpr int kStartWidth = 3;
constexpr int kLastCode = 4095;

// The whole encoder: one image at a time.
struct GifEncoder {
    SDFileHandle* file;
    bool failed;
    uint16_t children[4096 * 3];  // child code of (prefix, pixel index)
    int prefix;                    // -1: none yet
    int nextCode;
    int codeWidth;
    uint8_t block[255];
    int blockFill;
    uint32_t bits;
    int bitCount;
};

GifEncoder enc;

void writeBytes(const void* bytes, uint32_t count)
{
    if (enc.failed) return;
    if (sd_write(enc.file, bytes, count) != static_cast<int>(count)) enc.failed = true;
}

void resetDictionary()
{
    memset(enc.children, 0xFF, sizeof enc.children);
    enc.nextCode = kFirstFreeCode;
    enc.codeWidth = kStartWidth;
}

void putByte(uint8_t byte)
{
    enc.block[enc.blockFill++] = byte;
    if (enc.blockFill == 255) {
        uint8_t length = 255;
        writeBytes(&length, 1);
        writeBytes(enc.block, 255);
        enc.blockFill = 0;
    }
}

// Codes are packed least significant bit first.
void emit(int code)
{
    enc.bits |= static_cast<uint32_t>(code) << enc.bitCount;
    enc.bitCount += enc.codeWidth;
    while (enc.bitCount >= 8) {
        putByte(static_cast<uint8_t>(enc.bits & 0xFF));
        enc.bits >>= 8;
        enc.bitCount -= 8;
    }
}

void feed(int k)
{
    if (enc.prefix < 0) {
        enc.prefix = k;
        return;
    }
    uint16_t& child = enc.children[enc.prefix * 3 + k];
    if (child != kNoCode) {
        enc.prefix = child;
        return;
    }
    int recorded = enc.nextCode;
    child = static_cast<uint16_t>(recorded);
    emit(enc.prefix);
    enc.prefix = k;
    if (recorded == kLastCode) {
        emit(kClearCode);
        resetDictionary();
        return;
    }
    // A decoder's table runs one entry behind ours, so widening right after
    // recording a power of two matches its switch to the wider code.
    if ((recorded & (recorded - 1)) == 0) enc.codeWidth++;
    enc.nextCode++;
}

void put16(uint8_t* p, int v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

int encodeTo1BitGIF(SDFileHandle* file, const uint8_t* rows, const uint8_t* mask, int width, int height,
                    int rowbytes)
{
    if (file == nullptr) {
        qv_nullCheckFailed("encodeTo1BitGIF", "file");
        return 0;
    }
    if (rows == nullptr) {
        qv_nullCheckFailed("encodeTo1BitGIF", "rows");
        return 0;
    }
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF || rowbytes < (width + 7) / 8) return 0;

    enc.file = file;
    enc.failed = false;
    enc.prefix = -1;
    enc.blockFill = 0;
    enc.bits = 0;
    enc.bitCount = 0;
    resetDictionary();

    uint8_t head[44] = {'G', 'I', 'F', '8', '7', 'a'};
    put16(head + 6, width);
    put16(head + 8, height);
    head[10] = 0x91;  // global colour table of 4 entries, colour resolution 2 bits
    head[11] = 0;
    head[12] = 0;
    static const uint8_t colours[12] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
    memcpy(head + 13, colours, sizeof colours);
    // Graphic control: leave in place, transparent index 2.
    static const uint8_t control[8] = {0x21, 0xF9, 4, 0x05, 0, 0, 2, 0};
    memcpy(head + 25, control, sizeof control);
    head[33] = 0x2C;
    put16(head + 34, 0);
    put16(head + 36, 0);
    put16(head + 38, width);
    put16(head + 40, height);
    head[42] = 0;
    head[43] = 2;  // LZW minimum code size
    writeBytes(head, sizeof head);

    emit(kClearCode);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowbytes;
        const uint8_t* maskRow = mask ? mask + static_cast<size_t>(y) * rowbytes : nullptr;
        for (int x = 0; x < width; ++x) {
            int bit = 7 - (x & 7);
            int k;
            if (maskRow && ((maskRow[x >> 3] >> bit) & 1) == 0)
                k = 2;
            else
                k = (row[x >> 3] >> bit) & 1;
            feed(k);
        }
    }
    emit(enc.prefix);
    emit(kEndCode);
    if (enc.bitCount > 0) {
        putByte(static_cast<uint8_t>(enc.bits & 0xFF));
        enc.bits = 0;
        enc.bitCount = 0;
    }
    // An empty last sub-block would be a second terminator in front of the
    // real one; a code stream that filled its last block exactly ends here.
    if (enc.blockFill > 0) {
        uint8_t length = static_cast<uint8_t>(enc.blockFill);
        writeBytes(&length, 1);
        writeBytes(enc.block, static_cast<uint32_t>(enc.blockFill));
    }
    static const uint8_t tail[2] = {0x00, 0x3B};
    writeBytes(tail, sizeof tail);
    enc.file = nullptr;
    return enc.failed ? 0 : 1;
}
