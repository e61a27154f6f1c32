// Writers of the device's compiled data files: images (".qvi"), image tables
// (".qvt"), localised strings (".qvs"), audio (".qva") and video (".qvv").
// Used by the tests and by the bundle builder. Plain or zlib-compressed
// bodies; every writer returns the whole file's bytes.
#ifndef QV_TOOLS_QVFILES_H
#define QV_TOOLS_QVFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/bitmap.h"

namespace qvfiles {

using Bytes = std::vector<uint8_t>;

// The 16-byte header: "Quorvane", the four-character tag, the flags word.
Bytes fileHeader(const char* tag, uint32_t flags);
// zlib stream of the bytes (best compression).
Bytes deflateBytes(const Bytes& data);

// An image body: the bitmap's 16-byte header (the in-memory-only flags
// cleared: rows by address, allocated apart, not owned, changed), its rows,
// its mask rows and zero slack up to the record's full size.
Bytes imageBody(const LCDBitmap* bitmap);
Bytes imageFile(const LCDBitmap* bitmap, bool compressed);

// An image-table body: the cells' image bodies back to back behind the
// count, cells-per-row and end-offset words. A null cell is written as an
// empty cell (width and height 0xFFFF, 16 bytes of room).
Bytes imageTableBody(const std::vector<const LCDBitmap*>& cells, int cellsPerRow);
Bytes imageTableFile(const std::vector<const LCDBitmap*>& cells, int cellsPerRow, bool compressed);

// A strings body: the entries sorted by key in byte order. Values are
// stored as given (a line feed is written as the two characters "\n" by
// the caller when it wants one back).
struct StringEntry {
    std::string key;
    std::string value;
};
Bytes stringsBody(std::vector<StringEntry> entries);
Bytes stringsFile(const std::vector<StringEntry>& entries, bool compressed);

// An audio file: flags word format << 24 | rate, then the sample data as an
// AudioSample holds it (for ADPCM formats starting with the block size).
Bytes audioFile(int format, uint32_t rate, const Bytes& data, bool compressed);

// Video. An image is height rows of (width + 7) / 8 bytes, 1 white.
enum class FrameType : uint8_t { None = 0, Key = 1, Delta = 2, KeyAndDelta = 3 };
// The rows of a bitmap packed without padding bytes.
Bytes packedRows(const LCDBitmap* bitmap);
// A ".qvv" file of the images; types[i] says how frame i is stored (a
// difference of frame 0 is taken against an all-black image).
Bytes videoFile(int width, int height, float framesPerSecond, const std::vector<Bytes>& images,
                const std::vector<FrameType>& types);

// ".qws" stream packets (an MP3 frame is a packet as it is).
Bytes streamVideoPacket(FrameType type, const Bytes& payload);
Bytes streamMetadataPacket(const Bytes& data);
Bytes streamTimingPacket(uint16_t milliseconds);
Bytes streamEmptyPacket();
// The frames of a video as a stream carries them: the zlib stream of the
// image (Key) or of its difference to the previous image (Delta; frame 0
// against an all-black image). KeyAndDelta frames are not streamed.
std::vector<Bytes> videoFramePayloads(const std::vector<Bytes>& images, const std::vector<FrameType>& types);

// Writes the bytes to a host file; false when that fails.
bool writeFile(const std::string& path, const Bytes& bytes);

}  // namespace qvfiles

#endif
