/*
 * Builds game asset files and stream packets in memory as byte vectors, from bitmaps, string
 * pairs, audio data and video frames. For images, image tables, strings and audio, a body function
 * lays out the contents, then wrap puts the 16-byte header in front and, on request, compresses
 * the body with zlib. Video has its own layout: a table of frame offsets followed by separately
 * deflated frames. File integers are little-endian, while the stream packets store theirs high
 * byte first. Apart from writeFile, nothing here touches the disk.
 */
#include "qvfiles/qvfiles.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qvfiles {

namespace {

void put16(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t((v >> (8 * i)) & 0xFF));
}

// Overwrites four bytes that must already exist. Tables are reserved with resize first and filled
// through this once the offsets are known.
void set32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t((v >> (8 * i)) & 0xFF);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Header, then for a compressed body the second header and the zlib stream.
Bytes wrap(const char* tag, uint32_t flags, const Bytes& body, bool compressed, uint32_t w1, uint32_t w2, uint32_t w3)
{
    // Bit 31 of the flags tells a reader whether the second header and a zlib stream follow. w1 to
    // w3 are stored only in that case; an uncompressed file drops them.
    Bytes out = fileHeader(tag, flags | (compressed ? 0x80000000u : 0));
    if (compressed) {
        put32(out, uint32_t(body.size()));
        put32(out, w1);
        put32(out, w2);
        put32(out, w3);
        append(out, deflateBytes(body));
    } else {
        append(out, body);
    }
    return out;
}

}  // namespace

// Gives 16 bytes: the eight-letter signature, exactly four characters of tag, so short names carry
// a leading space, and the flags.
Bytes fileHeader(const char* tag, uint32_t flags)
{
    Bytes out = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e'};
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
    put32(out, flags);
    return out;
}

Bytes deflateBytes(const Bytes& data)
{
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
    // replaces size with the length really used, and the resize below trims to it.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Flattens a bitmap into one block: 16-byte record header, pixel rows, then mask rows of the same
// size if there is a mask. The source bitmap is left unchanged.
Bytes imageBody(const LCDBitmap* bitmap)
{
    size_t data = size_t(bitmap->rowbytes) * bitmap->height;
    // Inline rows are addressed from the record's start, not through its
    // flexible array member.
    const uint8_t* inlineRows = reinterpret_cast<const uint8_t*>(bitmap) + 16;
    bool byAddress = (bitmap->flags & kBitmapRowsByAddress) != 0;
    const uint8_t* rows = byAddress ? LCDBitmap_rows(bitmap) : inlineRows;
    const uint8_t* mask = nullptr;
    if (bitmap->flags & kBitmapHasMask) mask = byAddress ? LCDBitmap_maskRows(bitmap) : inlineRows + data;
    uint8_t head[16];
    std::memcpy(head, bitmap, 16);
    uint16_t flags = uint16_t(head[14] | (head[15] << 8));
    // The rows now directly follow the header, so the bits saying where they lived, who owned them
    // and whether they changed no longer apply.
    flags = uint16_t(flags & ~(kBitmapRowsByAddress | kBitmapRowsAllocated | kBitmapNotOwned | kBitmapChanged));
    if (mask) flags |= kBitmapMaskRoom;
    head[14] = uint8_t(flags & 0xFF);
    head[15] = uint8_t(flags >> 8);
    Bytes out(LCDBitmap_allocSize(bitmap->rowbytes, bitmap->height, mask != nullptr), 0);
    std::memcpy(out.data(), head, 16);
    if (data > 0) std::memcpy(out.data() + 16, rows, data);
    if (mask && data > 0) std::memcpy(out.data() + 16 + data, mask, data);
    return out;
}

Bytes imageFile(const LCDBitmap* bitmap, bool compressed)
{
    return wrap(" IMG", 0, imageBody(bitmap), compressed, uint32_t(LCDBitmap_fullWidth(bitmap)),
                uint32_t(LCDBitmap_fullHeight(bitmap)), 0);
}

Bytes imageTableBody(const std::vector<const LCDBitmap*>& cells, int cellsPerRow)
{
    Bytes out;
    put16(out, uint32_t(cells.size()));
    put16(out, uint32_t(cellsPerRow));
    size_t offsetsAt = out.size();
    out.resize(out.size() + 4 * cells.size());
    Bytes data;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == nullptr) {
            Bytes empty(16, 0);
            empty[0] = empty[1] = empty[2] = empty[3] = 0xFF;
            append(data, empty);
        } else {
            append(data, imageBody(cells[i]));
        }
        // Stored after the append, so each entry is the end of its cell, counted from the start of
        // the cell data. A cell starts where the one before it ends; two null cells of 16 bytes
        // give 16 and 32.
        set32(out, offsetsAt + 4 * i, uint32_t(data.size()));
    }
    append(out, data);
    return out;
}

Bytes imageTableFile(const std::vector<const LCDBitmap*>& cells, int cellsPerRow, bool compressed)
{
    uint32_t w = 0, h = 0;
    // The table's cell size is taken from the first cell alone; if that is null or the table is
    // empty, both sizes stay 0.
    if (!cells.empty() && cells[0] != nullptr) {
        w = uint32_t(LCDBitmap_fullWidth(cells[0]));
        h = uint32_t(LCDBitmap_fullHeight(cells[0]));
    }
    return wrap(" IMT", 0, imageTableBody(cells, cellsPerRow), compressed, w, h, uint32_t(cells.size()));
}

Bytes stringsBody(std::vector<StringEntry> entries)
{
    std::sort(entries.begin(), entries.end(), [](const StringEntry& a, const StringEntry& b) { return a.key < b.key; });
    Bytes out;
    put32(out, uint32_t(entries.size() & 0xFFFF));
    Bytes data;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The first entry's offset is always 0 and is left out, so n entries have n - 1 offsets.
        // With a=1 and b=2, the first pair takes 4 bytes and the single offset is 4.
        if (i > 0) put32(out, uint32_t(data.size()));
        data.insert(data.end(), entries[i].key.begin(), entries[i].key.end());
        data.push_back(0);
        data.insert(data.end(), entries[i].value.begin(), entries[i].value.end());
        data.push_back(0);
    }
    append(out, data);
    return out;
}

Bytes stringsFile(const std::vector<StringEntry>& entries, bool compressed)
{
    return wrap(" STR", 0, stringsBody(entries), compressed, 0, 0, 0);
}

Bytes audioFile(int format, uint32_t rate, const Bytes& data, bool compressed)
{
    // The rate fills the low 24 bits and the format bits 24 to 29, which leaves bit 31 free for
    // the compression flag set in wrap.
    uint32_t flags = (uint32_t(format & 0x3F) << 24) | (rate & 0xFFFFFF);
    return wrap(" AUD", flags, data, compressed, 0, 0, 0);
}

Bytes packedRows(const LCDBitmap* bitmap)
{
    // Bytes needed for the visible width, rounded up: 9 pixels take 2. Padding up to rowbytes is
    // dropped from every row.
    size_t rowLen = (size_t(bitmap->width) + 7) / 8;
    const uint8_t* rows = LCDBitmap_rows(bitmap);
    Bytes out;
    for (int y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = rows + size_t(y) * bitmap->rowbytes;
        out.insert(out.end(), row, row + rowLen);
    }
    return out;
}

namespace {

// XOR undoes itself, so applying the result to the previous image gives the new one back.
// Unchanged pixels become zeros, which deflate well.
Bytes difference(const Bytes& image, const Bytes& previous)
{
    Bytes diff(image.size());
    for (size_t i = 0; i < image.size(); ++i) diff[i] = uint8_t(image[i] ^ previous[i]);
    return diff;
}

Bytes packet(uint8_t tag, const Bytes& payload)
{
    if (payload.size() > 0xFFFF) throw std::invalid_argument("stream packet: payload too large");
    // The length has 16 bits, high byte first, hence the limit above.
    Bytes out = {0xFF, tag, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    append(out, payload);
    return out;
}

}  // namespace

Bytes videoFile(int width, int height, float framesPerSecond, const std::vector<Bytes>& images,
                const std::vector<FrameType>& types)
{
    if (images.size() != types.size() || images.size() > 0xFFFF) throw std::invalid_argument("videoFile: frame list");
    size_t imageSize = (size_t(width) + 7) / 8 * size_t(height);
    for (const Bytes& image : images)
        if (image.size() != imageSize) throw std::invalid_argument("videoFile: image size");

    Bytes out = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'V', 'I', 'D', 0, 0, 0, 0};
    size_t n = images.size();
    put16(out, uint32_t(n));
    put16(out, 0);
    uint32_t rateBits;
    std::memcpy(&rateBits, &framesPerSecond, 4);
    put32(out, rateBits);
    put16(out, uint32_t(width));
    put16(out, uint32_t(height));
    size_t tableAt = out.size();
    // One entry more than there are frames: the last marks the end of the data, so the final
    // frame's length can be found too.
    out.resize(out.size() + 4 * (n + 1));

    Bytes data;
    // Before the first frame the screen counts as all zeros, so a delta at frame 0 equals the
    // image itself.
    Bytes previous(imageSize, 0);
    for (size_t f = 0; f < n; ++f) {
        Bytes diff = difference(images[f], previous);
        // Offset of the frame's start in the upper 30 bits, type in the low two: a frame at byte
        // 100 stores 400 plus its type.
        set32(out, tableAt + 4 * f, uint32_t(data.size() << 2) | uint32_t(types[f]));
        switch (types[f]) {
        case FrameType::None: break;
        case FrameType::Key: append(data, deflateBytes(images[f])); break;
        case FrameType::Delta: append(data, deflateBytes(diff)); break;
        case FrameType::KeyAndDelta: {
            Bytes key = deflateBytes(images[f]);
            if (key.size() > 0xFFFF) throw std::invalid_argument("videoFile: key image too large");
            // The key's length comes first so that a reader can find the delta behind it.
            put16(data, uint32_t(key.size()));
            append(data, key);
            append(data, deflateBytes(diff));
            break;
        }
        }
        // Updated for every type, so a delta is always taken against the image listed just before
        // it, even one stored as None.
        previous = images[f];
    }
    set32(out, tableAt + 4 * n, uint32_t(data.size() << 2));
    append(out, data);
    return out;
}

Bytes streamVideoPacket(FrameType type, const Bytes& payload) { return packet(uint8_t(0xC0 | uint8_t(type)), payload); }
Bytes streamMetadataPacket(const Bytes& data) { return packet(0xD1, data); }
// The two bytes that hold a length in other packets carry the time itself, with no payload after
// them: 300 ms gives 0x01, 0x2C.
Bytes streamTimingPacket(uint16_t milliseconds) { return {0xFF, 0xD0, uint8_t(milliseconds >> 8), uint8_t(milliseconds)}; }
Bytes streamEmptyPacket() { return {0xFF, 0xF0, 0, 0}; }

// Deflates frames one by one for streaming, without the offset table of videoFile. None and
// KeyAndDelta are refused with an exception.
std::vector<Bytes> videoFramePayloads(const std::vector<Bytes>& images, const std::vector<FrameType>& types)
{
    if (images.size() != types.size()) throw std::invalid_argument("videoFramePayloads: frame list");
    std::vector<Bytes> out;
    Bytes previous(images.empty() ? 0 : images[0].size(), 0);
    for (size_t f = 0; f < images.size(); ++f) {
        if (types[f] == FrameType::Key)
            out.push_back(deflateBytes(images[f]));
        else if (types[f] == FrameType::Delta)
            out.push_back(deflateBytes(difference(images[f], previous)));
        else
            throw std::invalid_argument("videoFramePayloads: only key and delta frames stream");
        previous = images[f];
    }
    return out;
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // False if the file could not be opened or the write failed, since both leave the stream in a
    // failed state.
    return bool(out);
}

}  // namespace qvfiles
