/*
 * Opens the runtime's data files, checks their headers and reads or inflates their bodies into
 * memory, validating images, image tables and fonts on the way. A whole-file load maps the source
 * name to its compiled name and fills a new block or the caller's buffer. An image table can
 * instead be refilled cell by cell through a streaming inflate, whose start, read and end calls
 * share one global state and must come in that order. Error texts go to one shared buffer, and
 * zlib works through the global scratch buffer. Bitmaps can also be written back to files.
 */
#include "api/datafile.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <climits>

#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "gfx/font.h"
#include "gfx/gifwriter.h"
#include "platform/platform.h"


namespace {

// An empty text means no error. A new message replaces the old one, and a successful load does not
// clear it, so callers who test it should clear it first.
char errbuf[256];

// Decides how the font loader lays out a block: a 16-byte record with the data right behind it, or
// a 32-byte record that points to the data.
int useOldFontLayout = 0;

// Streaming state: one stream at a time.
int readlen = 0;
// Shared by plain streaming and the streaming inflate, so bytes returned by qv_readfile last until
// the next chunk of either kind is read.
uint8_t readfilebuf[512];
// Keeps unread input and the inflate window between calls, which lets a caller ask for a few bytes
// at a time.
z_stream strm;
// Set once inflateInit has succeeded, and so also the sign that an inflateEnd is owed.
bool strmActive = false;
bool strmEnded = false;
int inflateError = Z_OK;

// The compiled bytes of one inflate can be at most this many times smaller
// than what they inflate to (deflate's best ratio is about 1032:1), so a
// larger claimed size is corrupt and is refused before anything is
// allocated for it.
constexpr uint64_t kMaxInflateRatio = 1040;

// The leading space belongs to the tag: it fills the four bytes after the eight-letter magic. A
// type without a tag answers null, which makes the header check fail.
const char* typeTag(int type)
{
    switch (type) {
    case kQVDataFileCode:
    case kQVDataFileUnused: return " QVZ";
    case kQVDataFileImage: return " IMG";
    case kQVDataFileImageTable: return " IMT";
    case kQVDataFileAudio: return " AUD";
    case kQVDataFileStrings: return " STR";
    case kQVDataFileFont: return " FNT";
    default: return nullptr;
    }
}

// A type without an extension answers null, and its name is then opened as given.
const char* compiledExtension(int type)
{
    switch (type) {
    case kQVDataFileCode: return "qvz";
    case kQVDataFileImage: return "qvi";
    case kQVDataFileImageTable: return "qvt";
    case kQVDataFileAudio: return "qva";
    case kQVDataFileStrings: return "qvs";
    case kQVDataFileFont:
    case 8: return "qft";
    default: return nullptr;
    }
}

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool endsWith(const char* text, size_t n, const char* suffix, bool ignoreCase)
{
    size_t k = strlen(suffix);
    if (n < k) return false;
    const char* tail = text + n - k;
    for (size_t i = 0; i < k; ++i) {
        char a = tail[i], b = suffix[i];
        if (ignoreCase) {
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        }
        if (a != b) return false;
    }
    return true;
}

// The compiled name of a source name: "title.png" -> "title.qvi",
// "level.txt" -> "level.txt.qvi", "jump.wav" -> "jump.qva". Empty when the
// name is to be opened as given.
void compiledName(const char* path, int type, bool ignoreCase, char* out, size_t outSize)
{
    // The empty string is the signal to openMapped, so it is set before the first return.
    out[0] = '\0';
    const char* ext = compiledExtension(type);
    if (ext == nullptr) return;
    size_t n = strlen(path);
    if (type == kQVDataFileImage || type == kQVDataFileImageTable) {
        // Five characters are the least that leave a name in front of the extension. A file called
        // just ".png" keeps its whole name and becomes ".png.qvi".
        if (n >= 5 && (endsWith(path, n, ".png", ignoreCase) || endsWith(path, n, ".gif", ignoreCase))) n -= 4;
    } else if (type == kQVDataFileAudio) {
        if (n >= 6 && endsWith(path, n, ".aiff", true))
            n -= 5;
        else if (n >= 5 && (endsWith(path, n, ".wav", true) || endsWith(path, n, ".aif", true)))
            n -= 4;
    }
    char dotted[8];
    snprintf(dotted, sizeof dotted, ".%s", ext);
    // A name that already carries the compiled extension is opened as it is. The limit of 250
    // leaves room in the 264-byte buffers for the dot, three letters and the terminator.
    if (endsWith(path, n, dotted, false) || n > 250) return;
    // Copies the first n characters and adds the extension: for "jump.aiff", n went from 9 to 4,
    // which gives "jump.qva".
    snprintf(out, outSize, "%.*s%s", static_cast<int>(n), path, dotted);
}

// Opens the compiled name, else the name as given (data folder first).
// openedName receives the name that opened.
SDFileHandle* openMapped(const char* path, int type, bool ignoreCase, char* openedName, size_t size)
{
    char compiled[264];
    compiledName(path, type, ignoreCase, compiled, sizeof compiled);
    if (compiled[0] != '\0') {
        SDFileHandle* f = sd_open(compiled, kSDOpenRead | kSDOpenReadData);
        if (f != nullptr) {
            snprintf(openedName, size, "%s", compiled);
            return f;
        }
    }
    snprintf(openedName, size, "%s", path);
    return sd_open(path, kSDOpenRead | kSDOpenReadData);
}

// Size of an open file from its handle (the file that really opened), else
// from its name.
int openFileSize(SDFileHandle* f, const char* name)
{
    // The position is remembered and put back, because the caller goes on reading from it. If the
    // seek back fails, the size found is not used.
    int here = sd_tell(f);
    if (here >= 0 && sd_seek(f, 0, SEEK_END) == 0) {
        int size = sd_tell(f);
        if (sd_seek(f, here, SEEK_SET) == 0 && size >= 0) return size;
    }
    return sd_filesize(name);
}

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would not
// fit a signed int. Bytes 10 02 00 00 in hex give 0x210, or 528.
uint32_t readLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int deviceRead(void* source, void* buffer, uint32_t count) { return sd_read(source, buffer, count); }

// Recognises a device file by its read function. For another reader the source pointer is not a
// file handle, and sd_tell must not be called on it.
bool isDeviceReader(const QVReader* reader)
{
    return reader->read == static_cast<QVReadFunction>(sd_read) || reader->read == deviceRead;
}

// The next streaming chunk: at most 512 bytes, at most readlen, and for a
// device file never past the next 512-byte boundary of the file position.
int nextChunkSize(QVReader* reader)
{
    int n = readlen < 512 ? readlen : 512;
    if (isDeviceReader(reader)) {
        int pos = sd_tell(reader->source);
        if (pos >= 0) {
            // With the position at 32, just behind a compressed file's two headers, the first
            // chunk is 480 bytes; the following ones can then be whole, aligned blocks of 512.
            int toBoundary = 512 - pos % 512;
            if (n > toBoundary) n = toBoundary;
        }
    }
    return n;
}

// Call it with bytes still expected and the previous input used up: it points zlib at the new
// chunk, and input left over from the old one would be lost.
int inflateNextChunk(QVReader* reader)
{
    int want = nextChunkSize(reader);
    int got = reader->read(reader->source, readfilebuf, static_cast<uint32_t>(want));
    // Zero bytes count as a failure here, because readlen says that the file should still have
    // some.
    if (got < 1 || got > want) {
        setLoadError("inflateNextChunk: read returned %d", got);
        return -1;
    }
    readlen -= got;
    strm.next_in = readfilebuf;
    strm.avail_in = static_cast<uInt>(got);
    return got;
}

// zlib leaves msg null for some errors, so a fallback text is needed.
const char* streamMessage(const z_stream& s, const char* fallback) { return s.msg ? s.msg : fallback; }

// Can be called with no stream open, which lets qv_readcompressed_start and the failure paths call
// it without a test.
void endStream()
{
    if (strmActive) inflateEnd(&strm);
    strmActive = false;
    strmEnded = false;
}

// ---------------------------------------------------------------------------
// Body checks.

// The pointer flags mean nothing in a file: the rows always follow the
// header.
void clearPointerFlags(LCDBitmap* b)
{
    b->flags = static_cast<uint16_t>(b->flags & ~(kBitmapRowsByAddress | kBitmapRowsAllocated));
}

// Checks one bitmap against the bytes available and also changes it: the pointer flags are cleared
// first, so the size is worked out for rows that follow the header.
bool imageFits(LCDBitmap* b, size_t size)
{
    // The 16 header bytes must exist before any field is looked at.
    if (size < 16) return false;
    clearPointerFlags(b);
    // The drawing code reads ceil(width / 8) bytes of every row, so rows
    // must hold that many.
    if (b->rowbytes < (b->width + 7) / 8) return false;
    // The left padding must be a whole number of bytes.
    if (b->leftpad % 8 != 0) return false;
    return LCDBitmap_size(b) <= size;
}

// tailSlack: bytes of zeroed room the buffer has after the body.
bool tableFits(uint8_t* body, size_t size, size_t tailSlack)
{
    if (size < 4) return false;
    auto* table = reinterpret_cast<LCDBitmapTable*>(body);
    size_t count = table->count;
    // The body is a 4-byte head, one 32-bit end offset per cell, then the cells. Offsets count
    // from the end of the offset list: three cells ending at 40, 80 and 120 have a 16-byte head
    // and a 136-byte body.
    size_t head = 4 + 4 * count;
    if (head > size) return false;
    // Tested before the last offset is read, because an empty table has none.
    if (count == 0) return size == 4;
    if (head + table->offsets[count - 1] != size) return false;
    // Corrected in the loaded body itself instead of refusing the file.
    if (table->cellsPerRow > count) table->cellsPerRow = static_cast<uint16_t>(count);
    // Games of this format version were built without the slack bytes at
    // the end of each cell.
    size_t allowance = qvxversion == 10100 ? 3 : 0;
    uint32_t start = 0;
    uint32_t last = table->offsets[count - 1];
    for (size_t i = 0; i < count; ++i) {
        uint32_t end = table->offsets[i];
        // Ends must not go backwards or pass the last one. Together with the size test above, this
        // keeps each cell inside the body.
        if (end < start || end > last) return false;
        size_t cellSize = end - start;
        // Cells are read through their u16 header fields: they start on
        // even offsets (the writers' cell sizes are multiples of 4).
        if (cellSize < 16 || (start & 1) != 0) return false;
        // The last cell reaches past the body only by room the buffer has.
        size_t extra = (i + 1 < count || tailSlack >= allowance) ? allowance : 0;
        auto* cell = reinterpret_cast<LCDBitmap*>(body + head + start);
        // For a cell in the middle, the allowed extra bytes lie in the next cell. For the last one
        // they need tail slack: a slack of 4 grants them, a slack of 0 does not.
        if (!imageFits(cell, cellSize + extra)) return false;
        start = end;
    }
    return true;
}

// Images and image tables are checked and may be adjusted in place; other types pass as they are.
// Fonts take a different path in the loader.
int validate(void* body, int size, int type, size_t tailSlack)
{
    if (size < 0) return 0;
    if (type == kQVDataFileImage) {
        if (size < 16) return 0;
        return imageFits(static_cast<LCDBitmap*>(body), static_cast<size_t>(size)) ? 1 : 0;
    }
    if (type == kQVDataFileImageTable) return tableFits(static_cast<uint8_t*>(body), static_cast<size_t>(size), tailSlack) ? 1 : 0;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------

int qv_shouldUseOldFontLayout(void) { return useOldFontLayout; }
void qv_setShouldUseOldFontLayout(int flag) { useOldFontLayout = flag ? 1 : 0; }

const char* qv_getLoadError(void) { return errbuf[0] ? errbuf : nullptr; }
void qv_clearLoadError(void) { errbuf[0] = '\0'; }

// The arguments must not point into the error buffer, for instance a text from qv_getLoadError,
// because the source and destination of the formatting would overlap.
void setLoadError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(errbuf, sizeof errbuf, format, args);
    va_end(args);
}

// Reads the first 16 bytes: eight of magic, four of type tag and a little-endian flags word. On
// success it returns 0 with the file positioned at byte 16; on failure the outputs are left
// untouched.
int qv_checkHeader(SDFileHandle* file, int type, int* value, int* compressed, int* secondFlag)
{
    uint8_t header[16];
    int got = sd_read(file, header, sizeof header);
    if (got != 16 || memcmp(header, "Quorvane", 8) != 0) {
        setLoadError("wrong file type: no header");
        return kQVLoadWrongType;
    }
    const char* tag = typeTag(type);
    if (tag == nullptr || memcmp(header + 8, tag, 4) != 0) {
        setLoadError("wrong file type: was expecting %d", type);
        return kQVLoadWrongType;
    }
    // One word carries the value and both flag bits, which the masks separate.
    uint32_t flags = readLE32(header + 12);
    if (value) *value = static_cast<int>(flags & kQVFileValueMask);
    if (compressed) *compressed = (flags & kQVFileCompressed) ? 1 : 0;
    if (secondFlag) *secondFlag = (flags & kQVFileSecondFlag) ? 1 : 0;
    return 0;
}

int qv_validateLoadedData(void* body, int size, int type)
{
    if (body == nullptr) return 0;
    // No slack is claimed, because nothing is known about the memory behind the caller's data.
    return validate(body, size, type, 0);
}

// With *buffer null, a heap block is allocated and belongs to the caller. Otherwise the caller's
// buffer is filled, and *size must hold its capacity on entry. In both cases the body starts
// prefix bytes in, while *size comes back as the body size without the prefix. *value may already
// be set when a later step fails.
int qv_loadDataAtPathIntoBuffer(const char* path, int type, int prefix, void** buffer, int* size, int* value)
{
    if (path == nullptr) {
        qv_nullCheckFailed("qv_loadDataAtPathIntoBuffer", "path");
        return kQVLoadNotFound;
    }
    if (buffer == nullptr) {
        qv_nullCheckFailed("qv_loadDataAtPathIntoBuffer", "buffer");
        return kQVLoadNotFound;
    }
    char opened[264];
    SDFileHandle* f = openMapped(path, type, true, opened, sizeof opened);
    if (f == nullptr) {
        setLoadError("file %s not found: %s", path, sd_geterr());
        return kQVLoadNotFound;
    }
    // The block this call has allocated so far. It stays null when the caller's buffer is used, so
    // the cleanup cannot free memory that belongs to the caller.
    uint8_t* own = nullptr;
    uint8_t* callerBuffer = static_cast<uint8_t*>(*buffer);
    uint8_t savedHead[16] = {};
    bool restoreHead = false;
    int result = kQVLoadOK;
    auto fail = [&](int code) {
        result = code;
        return code;
    };

    // The loop body runs once. Each failure records its code and breaks, so the restoring, freeing
    // and closing below happen in one place.
    do {
        int fileSize = openFileSize(f, opened);
        int64_t bodySize = static_cast<int64_t>(fileSize) - 16;
        int headerValue = 0;
        int compressed = 0;
        if (type == kQVDataFileRaw) {
            // A raw file has no header: its body is the whole file.
            bodySize = fileSize;
            if (value) *value = 0;
        } else {
            if (qv_checkHeader(f, type, &headerValue, &compressed, nullptr) != 0) {
                fail(kQVLoadWrongType);
                break;
            }
            if (value) *value = headerValue;
        }
        // A compressed file has a second 16-byte header whose first word is the inflated size. The
        // zlib data therefore starts at byte 32.
        if (compressed) {
            uint8_t second[16];
            if (sd_read(f, second, 4) != 4) {
                setLoadError("read error: %s", sd_geterr());
                fail(kQVLoadReadError);
                break;
            }
            if (sd_read(f, second + 4, 12) != 12) {
                setLoadError("read error: %s", sd_geterr());
                fail(kQVLoadReadError);
                break;
            }
            // The size is an unsigned 32-bit number and is kept in 64 bits, so a huge claim does
            // not turn negative.
            bodySize = readLE32(second);
            uint64_t stored = fileSize > 32 ? static_cast<uint64_t>(fileSize - 32) : 0;
            // With 100 stored bytes, the largest accepted size is 100 * 1040 + 64, or 104064.
            if (static_cast<uint64_t>(bodySize) > stored * kMaxInflateRatio + 64) {
                setLoadError("invalid data");
                fail(kQVLoadInvalidData);
                break;
            }
            if (int r = qv_checkDeclaredSize(static_cast<uint64_t>(bodySize), 0, stored, 1); r != 0) {
                fail(r);
                break;
            }
        }
        // Catches an unknown file size and a file shorter than its own header.
        if (fileSize < 0 || bodySize < 0) {
            setLoadError("read error: %s", sd_geterr());
            fail(kQVLoadReadError);
            break;
        }
        // Fonts ignore the caller's prefix, because the space in front of the body becomes the
        // font record itself.
        if (type == kQVDataFileFont) prefix = useOldFontLayout ? 16 : 32;
        if (prefix < 0) prefix = 0;
        int64_t needed = prefix + bodySize;
        // The margin of 64 keeps the later int conversions in range after the minimum image size
        // or the table slack is added.
        if (needed > INT_MAX - 64) {
            setLoadError("malloc(%lld) failed", static_cast<long long>(needed));
            fail(kQVLoadOutOfMemory);
            break;
        }
        // Zeroed room after the body: image tables of old games read up to
        // 3 bytes past their last cell.
        size_t tailSlack = 0;
        uint8_t* dest;
        bool bodyRead = false;
        if (callerBuffer != nullptr) {
            // Without a size pointer the capacity is unknown and counts as 0.
            int capacity = size ? *size : 0;
            if (capacity < needed) {
                setLoadError("buffer too small, %d bytes needed", static_cast<int>(needed));
                fail(kQVLoadBufferTooSmall);
                break;
            }
            dest = callerBuffer;
            if (type == kQVDataFileImage && needed - prefix >= 16 && capacity >= prefix + 16) {
                // A failed load must not leave a caller's bitmap with a
                // header that claims rows it does not have.
                memcpy(savedHead, callerBuffer + prefix, 16);
                restoreHead = true;
            }
        } else {
            size_t alloc = static_cast<size_t>(needed);
            // A small image still gets 32 bytes behind the prefix; the part its body does not use
            // is zeroed below.
            if (type == kQVDataFileImage && bodySize <= 32) alloc = static_cast<size_t>(prefix) + 32;
            if (type == kQVDataFileImageTable) tailSlack = 4;
            if (compressed) {
                // The body grows as it inflates, so a size the data does not
                // bear out costs only what the data really holds; the room
                // after it is added once the body is complete.
                QVReader reader = {f, deviceRead};
                int r = qv_readCompressedBlockGrowing(fileSize - 32, static_cast<uint32_t>(prefix),
                                                      static_cast<uint32_t>(bodySize), &reader, &own);
                if (r != 0) {
                    fail(r);
                    break;
                }
                // The pointer is replaced after the resize has succeeded. On failure it still
                // names the earlier block, which the cleanup frees.
                uint8_t* whole = static_cast<uint8_t*>(qv_realloc(own, alloc + tailSlack));
                if (whole == nullptr) {
                    setLoadError("malloc(%d) failed", static_cast<int>(alloc));
                    fail(kQVLoadOutOfMemory);
                    break;
                }
                own = whole;
                bodyRead = true;
            } else {
                own = static_cast<uint8_t*>(qv_malloc(alloc + tailSlack));
                if (own == nullptr) {
                    setLoadError("malloc(%d) failed", static_cast<int>(alloc));
                    fail(kQVLoadOutOfMemory);
                    break;
                }
                memset(own, 0, static_cast<size_t>(prefix));
            }
            // Clears what lies behind the body. For a 20-byte image without a prefix the block is
            // 32 bytes, so bytes 20 to 31 are zeroed.
            memset(own + needed, 0, alloc + tailSlack - static_cast<size_t>(needed));
            dest = own;
        }
        uint8_t* body = dest + prefix;
        QVReader reader = {f, deviceRead};
        // A compressed body bound for the heap was already inflated above. What remains is
        // inflating into a caller's buffer or reading a plain body.
        int r = bodyRead     ? 0
                : compressed ? qv_readCompressedBlock(fileSize - 32, body, static_cast<int>(bodySize), &reader)
                             : qv_readBlock(body, static_cast<int>(bodySize), &reader);
        if (r != 0) {
            fail(r);
            break;
        }
        if (type == kQVDataFileFont) {
            auto* font = reinterpret_cast<LCDFont*>(dest);
            if (useOldFontLayout) {
                // In the old layout the data sits right behind the 16-byte record, so the address
                // flag must be off; in the new one the flag and the pointer are set together.
                font->state &= ~kFontDataByAddress;
            } else {
                font->state |= kFontDataByAddress;
                font->data = dest + 32;
            }
            int wide = headerValue != 0 ? 1 : 0;
            // The font has to be prepared after its layout flag is set, and a result with a zero
            // low byte means the data was refused.
            if ((LCDFont_prepare(font, wide, static_cast<uint32_t>(needed)) & 0xFF) == 0) {
                setLoadError("invalid font data");
                fail(kQVLoadInvalidData);
                break;
            }
        } else if (!validate(body, static_cast<int>(bodySize), type, tailSlack)) {
            setLoadError("invalid data");
            fail(kQVLoadInvalidData);
            break;
        }
        *buffer = dest;
        if (size) *size = static_cast<int>(bodySize);
        // Reports the name that really opened, which may be the compiled one and not the path
        // asked for.
        dataLoadedFromPath(dest, opened);
    } while (false);

    if (result != kQVLoadOK) {
        // Puts back the first 16 bytes of the caller's bitmap. The bytes after them may still have
        // been overwritten.
        if (restoreHead) memcpy(callerBuffer + prefix, savedHead, 16);
        qv_free(own);
    }
    sd_close(f);
    return result;
}

// Starts from a null buffer, so the result is a new heap block. It points to the start of the
// prefix, not to the body.
void* qv_loadDataAtPath(const char* path, int type, int* size, int prefix, int* value)
{
    void* buffer = nullptr;
    int bodySize = 0;
    if (qv_loadDataAtPathIntoBuffer(path, type, prefix, &buffer, &bodySize, value) != kQVLoadOK) return nullptr;
    if (size) *size = bodySize;
    return buffer;
}

int qv_getImageFileInfo(const char* path, int* width, int* height, int* compressed)
{
    if (path == nullptr) return 0;
    char opened[264];
    // Case matters here, unlike in the loader: "title.PNG" is tried as "title.PNG.qvi".
    SDFileHandle* f = openMapped(path, kQVDataFileImage, false, opened, sizeof opened);
    if (f == nullptr) return 0;
    int isCompressed = 0;
    if (qv_checkHeader(f, kQVDataFileImage, nullptr, &isCompressed, nullptr) != 0) {
        sd_close(f);
        return 0;
    }
    int w, h;
    if (isCompressed) {
        // The second header of a compressed image holds the inflated size, the width and the
        // height, so nothing has to be inflated.
        uint8_t words[12];
        int got = sd_read(f, words, sizeof words);
        if (got != 12) {
            sd_close(f);
            setLoadError("read error: %s", sd_geterr());
            return 0;
        }
        w = static_cast<int>(readLE32(words + 4));
        h = static_cast<int>(readLE32(words + 8));
    } else {
        uint8_t head[14];
        int got = sd_read(f, head, sizeof head);
        if (got < 0) got = 0;
        // A field that cannot be read counts as -1.
        auto field = [&](int offset) { return offset + 2 <= got ? static_cast<int>(readLE16(head + offset)) : -1; };
        // The stored picture is trimmed, and its margins are added back: a width of 20 with
        // paddings of 4 and 8 reports 32.
        w = field(0) + field(6) + field(8);
        h = field(2) + field(10) + field(12);
    }
    if (width) *width = w;
    if (height) *height = h;
    if (compressed) *compressed = isCompressed;
    sd_close(f);
    return 1;
}

// ---------------------------------------------------------------------------
// Reloading an image table into a table the game already has.

namespace {

// Reads a table file's bytes in order, plain or through the streaming
// inflate.
struct TableSource {
    // Must be the same handle as the reader's source. A plain skip moves this one while a plain
    // read goes through the reader, and both rely on one file position.
    SDFileHandle* file;
    bool compressed;
    QVReader reader;

    // Succeeds with exactly n bytes or fails. A compressed source needs qv_readcompressed_start
    // before the first call.
    bool read(void* dst, int n)
    {
        if (n <= 0) return true;
        if (!compressed) return qv_readBlock(dst, n, &reader) == 0;
        int got = qv_readcompressed(&reader, dst, n);
        if (got < 0) return false;
        // The streaming inflate reports the end of its data as a short count, which in the middle
        // of a table means that the file is incomplete.
        if (got != n) {
            setLoadError("unexpected end of compressed data");
            return false;
        }
        return true;
    }

    bool skip(int n)
    {
        if (n <= 0) return true;
        if (!compressed) {
            // The null destination passes over the bytes without storing them, and the count is
            // still checked.
            int got = sd_read(file, nullptr, static_cast<uint32_t>(n));
            if (got != n) {
                setLoadError("qv_readBlock read failed, %s", sd_geterr());
                return false;
            }
            return true;
        }
        // Compressed bytes cannot be jumped over, so they are inflated and thrown away: 1300 bytes
        // go as 512, 512 and 276.
        uint8_t sink[512];
        while (n > 0) {
            int chunk = n < 512 ? n : 512;
            if (!read(sink, chunk)) return false;
            n -= chunk;
        }
        return true;
    }
};


// Reads one file cell of fileCell bytes into a table cell of room bytes,
// dropping row bytes past ceil(width / 8) when the file has more. False
// with the load error set when the cell does not fit or does not hold what
// its header claims.
bool loadCell(TableSource& src, LCDBitmap* cell, size_t fileCell, size_t room, int index)
{
    // The header goes straight into the table's cell, replacing the old one. The caller must have
    // saved it and checked that the room is at least 16 bytes.
    if (!src.read(cell, 16)) return false;
    clearPointerFlags(cell);
    int minRowbytes = (cell->width + 7) / 8;
    bool hasMask = (cell->flags & kBitmapHasMask) != 0;
    // For a width of 33 the rows need 5 bytes. A file with 8 per row is packed to 5, and 3 are
    // dropped from each row.
    bool compact = cell->rowbytes > minRowbytes;
    size_t needed = compact ? LCDBitmap_allocSize(minRowbytes, cell->height, hasMask) : fileCell;
    // Tested before any row is written, so a cell that is too large cannot run into the next one.
    if (room < needed) {
        setLoadError("loaded image table frame #%i needs %d bytes, only %d were allocated", index + 1,
                     static_cast<int>(fileCell), static_cast<int>(room));
        return false;
    }
    if (compact) {
        // Mask rows follow the picture rows in the same format, so a mask doubles the number of
        // rows to pack.
        size_t rows = static_cast<size_t>(cell->height) * (hasMask ? 2 : 1);
        size_t stored = rows * cell->rowbytes;
        // The rows claimed by the header must lie within this cell's part of the file, or the loop
        // would read into the next cell.
        if (16 + stored > fileCell) {
            setLoadError("invalid data");
            return false;
        }
        int skipPerRow = cell->rowbytes - minRowbytes;
        for (size_t r = 0; r < rows; ++r)
            if (!src.read(cell->data + r * minRowbytes, minRowbytes) || !src.skip(skipPerRow)) return false;
        // Changed after the rows are packed, because the sizes computed above come from the file's
        // row length.
        cell->rowbytes = static_cast<uint16_t>(minRowbytes);
        size_t written = 16 + rows * minRowbytes;
        // The record can be larger than header and rows together, and the rest is zeroed to remove
        // the old picture's bytes.
        memset(reinterpret_cast<uint8_t*>(cell) + written, 0, needed - written);
        // Passes over the slack at the end of the file's cell, so the next read starts at the next
        // cell.
        if (!src.skip(static_cast<int>(fileCell - 16 - stored))) return false;
    } else if (!src.read(cell->data, static_cast<int>(fileCell - 16))) {
        return false;
    }
    if (!imageFits(cell, needed)) {
        setLoadError("invalid data");
        return false;
    }
    return true;
}

}  // namespace

// Returns the number of cells loaded, or 0 on failure. Loading is not undone as a whole: cells
// finished before a failure keep their new pictures. A file with fewer frames than the table
// leaves the remaining cells and the table's count as they were.
int qv_loadImageTableIntoBuffer(const char* path, LCDBitmapTable* table, int capacity)
{
    if (path == nullptr) {
        qv_nullCheckFailed("qv_loadImageTableIntoBuffer", "path");
        return 0;
    }
    if (table == nullptr) {
        qv_nullCheckFailed("qv_loadImageTableIntoBuffer", "table");
        return 0;
    }
    // Only the table's own cells can be filled.
    if (capacity > table->count) capacity = table->count;

    char opened[264];
    SDFileHandle* f = openMapped(path, kQVDataFileImageTable, true, opened, sizeof opened);
    if (f == nullptr) {
        setLoadError("file %s not found: %s", path, sd_geterr());
        return 0;
    }
    int compressed = 0;
    if (qv_checkHeader(f, kQVDataFileImageTable, nullptr, &compressed, nullptr) != 0) {
        sd_close(f);
        return 0;
    }
    TableSource src = {f, compressed != 0, {f, deviceRead}};
    uint32_t* ends = nullptr;
    int result = 0;
    do {
        int fileSize = openFileSize(f, opened);
        if (compressed) {
            uint8_t words[16];
            // The second header is stored uncompressed, so it is read directly before the inflate
            // starts.
            if (qv_readBlock(words, 16, &src.reader) != 0) break;
            if (qv_readcompressed_start(fileSize - 32) != 0) break;
        }
        uint8_t head[4];
        if (!src.read(head, 4)) break;
        int count = readLE16(head);
        int cellsPerRow = readLE16(head + 2);
        if (count > capacity) {
            setLoadError("loaded image table has more frames (%i) than allocated buffer (%i)", count, capacity);
            break;
        }
        // The four extra bytes keep the request above zero for an empty table.
        ends = static_cast<uint32_t*>(qv_malloc(4 * static_cast<size_t>(count) + 4));
        if (ends == nullptr) {
            setLoadError("malloc(%d) failed", 4 * count + 4);
            break;
        }
        uint8_t* endBytes = reinterpret_cast<uint8_t*>(ends);
        if (!src.read(endBytes, 4 * count)) break;
        // Converts in place: each step reads and writes the same four bytes.
        for (int i = 0; i < count; ++i) ends[i] = readLE32(endBytes + 4 * i);

        bool ok = true;
        uint32_t start = 0;
        for (int i = 0; i < count && ok; ++i) {
            // Cleared at the start of each round and set again at its end, so a break in between
            // leaves the loop marked as failed.
            ok = false;
            if (ends[i] < start) {
                setLoadError("invalid data");
                break;
            }
            size_t fileCell = ends[i] - start;
            // The room is what the table in memory has for this cell, which may differ from the
            // file's cell size.
            size_t room = LCDBitmapTable_allocSizeAtIndex(table, i);
            if (fileCell < 16 || room < 16) {
                setLoadError("loaded image table frame #%i needs %d bytes, only %d were allocated", i + 1,
                             static_cast<int>(fileCell), static_cast<int>(room));
                break;
            }
            LCDBitmap* cell = LCDBitmapTable_cell(table, i);
            // What the cell held, put back when its new contents fail: the
            // game keeps a cell that describes its own room.
            uint8_t saved[32];
            // Up to 32 bytes are saved, which covers the header and the row address that may
            // follow it at byte 16.
            size_t savedSize = room < sizeof saved ? room : sizeof saved;
            memcpy(saved, cell, savedSize);
            if (!loadCell(src, cell, fileCell, room, i)) {
                memcpy(cell, saved, savedSize);
                break;
            }
            if (!compressed) {
                int at = sd_tell(f);
                // The 20 is the file header plus the table head. With two cells and a first end of
                // 40, the position must be 20 + 8 + 40, or 68. A compressed file's position says
                // nothing about cells, so it is not tested.
                int expected = 20 + 4 * count + static_cast<int>(ends[i]);
                if (at != expected) {
                    setLoadError("loadImageIntoBuffer() read to %i, should have been %i", at, expected);
                    memcpy(cell, saved, savedSize);
                    break;
                }
            }
            // A row buffer the old cell had for itself is not used any more.
            uint16_t oldFlags = static_cast<uint16_t>(saved[14] | (saved[15] << 8));
            // Done after the new cell has been accepted, since restoring the saved header would
            // bring this address back into use.
            if (savedSize >= 32 && (oldFlags & kBitmapRowsByAddress) && (oldFlags & kBitmapRowsAllocated)) {
                void* oldRows;
                // Copied bytewise, as the byte array is not bound to be aligned for a pointer.
                memcpy(&oldRows, saved + 16, sizeof oldRows);
                qv_free(oldRows);
            }
            start = ends[i];
            ok = true;
        }
        if (!ok) break;
        table->cellsPerRow = static_cast<uint16_t>(cellsPerRow > count ? count : cellsPerRow);
        result = count;
    } while (false);

    if (compressed) {
        // After a full load the stream's end is looked for as well, though the result does not
        // change the answer. After a failure the stream is just closed.
        if (result > 0)
            qv_readcompressed_end(&src.reader);
        else
            endStream();
    }
    qv_free(ends);
    sd_close(f);
    return result;
}

// ---------------------------------------------------------------------------
// Writing images back.

int tx_writeImageToFile(LCDBitmap* bitmap, const char* path, int absolute)
{
    if (bitmap == nullptr) {
        qv_nullCheckFailed("tx_writeImageToFile", "bitmap");
        return 0;
    }
    if (path == nullptr) {
        qv_nullCheckFailed("tx_writeImageToFile", "path");
        return 0;
    }
    SDFileHandle* f;
    if (absolute) {
        sd_mkabsoluteparentpath(path);
        f = sd_open(path, kSDOpenWrite | kSDOpenRaw);
    } else {
        sd_mkparentpath(path);
        f = sd_open(path, kSDOpenWrite);
    }
    // A file that cannot be opened answers -1, which tells it apart from the 0 of a null argument
    // or a failed write.
    if (f == nullptr) return -1;

    const uint8_t* rows = LCDBitmap_rows(bitmap);
    const uint8_t* mask = LCDBitmap_maskRows(bitmap);
    size_t n = strlen(path);
    int ok;
    if (n >= 5 && endsWith(path, n, ".gif", false)) {
        ok = encodeTo1BitGIF(f, rows, mask, bitmap->width, bitmap->height, bitmap->rowbytes);
    } else {
        ok = 1;
        // Once a write fails the later ones are skipped, so the first failure decides the result
        // and the file is still closed below.
        auto put = [&](const void* bytes, size_t count) {
            if (ok && count > 0 && sd_write(f, bytes, static_cast<uint32_t>(count)) != static_cast<int>(count)) ok = 0;
        };
        static const uint8_t header[16] = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'I', 'M', 'G', 0, 0, 0, 0};
        put(header, sizeof header);
        // Rows held elsewhere in memory cannot be written in one piece with the header, so the
        // flat form is put together here: header, rows, mask, slack.
        if (bitmap->flags & kBitmapRowsByAddress) {
            // The rows follow the header in the file.
            LCDBitmap head;
            memcpy(&head, bitmap, 16);
            // The address flags are removed from the copy, and the bitmap in memory keeps its own.
            head.flags = static_cast<uint16_t>(head.flags & ~(kBitmapRowsByAddress | kBitmapRowsAllocated));
            if (mask) head.flags |= kBitmapMaskRoom;
            put(&head, 16);
            size_t data = static_cast<size_t>(bitmap->rowbytes) * bitmap->height;
            put(rows, data);
            if (mask) put(mask, data);
            // Zero slack up to the full record size, so the file passes the
            // loader's size check.
            size_t total = LCDBitmap_allocSize(bitmap->rowbytes, bitmap->height, mask != nullptr);
            size_t written = 16 + data * (mask ? 2 : 1);
            static const uint8_t zeros[32] = {};
            while (written < total) {
                size_t chunk = total - written < sizeof zeros ? total - written : sizeof zeros;
                put(zeros, chunk);
                // Advances even when a write has failed, so the loop ends either way. A slack of
                // 40 goes out as 32 and 8.
                written += chunk;
            }
        } else {
            put(bitmap, LCDBitmap_size(bitmap));
        }
    }
    // Closing can be the moment when pending data reaches the card, so a failed close counts as a
    // failed write.
    if (sd_close(f) != 0) ok = 0;
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Block reads and inflation.

int qv_readBlock(void* destination, int count, QVReader* reader)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    int done = 0;
    // A reader may deliver less than asked, so reading goes on until the count is complete. An
    // answer of 0 would repeat forever, and one above the request means an overrun; both are
    // errors.
    while (done < count) {
        int got = reader->read(reader->source, out + done, static_cast<uint32_t>(count - done));
        if (got <= 0 || got > count - done) {
            setLoadError("qv_readBlock read failed, %s", sd_geterr());
            return kQVLoadReadError;
        }
        done += got;
    }
    return 0;
}

// Inflates a complete stream into a buffer of fixed size. The first argument is the number of
// compressed bytes, and the output must come to exactly the given size.
int qv_readCompressedBlock(int compressed, void* destination, int size, QVReader* reader)
{
    z_stream s;
    memset(&s, 0, sizeof s);
    s.zalloc = zalloc;
    s.zfree = zfree;
    int r = inflateInit(&s);
    if (r != Z_OK) {
        setLoadError("qv_readCompressedBlock inflate failed, %s", zerrname(r));
        return kQVLoadInflateError;
    }
    s.next_out = static_cast<Bytef*>(destination);
    s.avail_out = size > 0 ? static_cast<uInt>(size) : 0;
    int left = compressed;
    bool ended = false;
    bool full = false;
    int last = Z_OK;
    while (left > 0 && !ended && !full) {
        int chunk = left < QV_SCRATCHBUF_SIZE ? left : QV_SCRATCHBUF_SIZE;
        // Input passes through the global scratch buffer, so a reader must not use that buffer for
        // its own work.
        int got = reader->read(reader->source, scratchbuf, static_cast<uint32_t>(chunk));
        if (got < 0 || got > chunk) {
            inflateEnd(&s);
            setLoadError("qv_readCompressedBlock read failed");
            return kQVLoadReadError;
        }
        // Early end of input; with the stream unfinished, the test after the loop reports it.
        if (got == 0) break;
        left -= got;
        s.next_in = scratchbuf;
        s.avail_in = static_cast<uInt>(got);
        for (;;) {
            r = inflate(&s, Z_NO_FLUSH);
            last = r;
            if (r == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) {
                const char* fallback = r == Z_MEM_ERROR ? "out of memory" : r == Z_STREAM_ERROR ? "stream error" : "data error";
                setLoadError("qv_readCompressedBlock inflate failed, %s", streamMessage(s, fallback));
                inflateEnd(&s);
                return kQVLoadInflateError;
            }
            // This test comes before the one for Z_BUF_ERROR, because without input that code is
            // merely a request for the next chunk.
            if (s.avail_in == 0) break;
            if (r == Z_BUF_ERROR) {
                // Input is left but no room to put its output: the stream
                // holds more than the body size.
                full = true;
                break;
            }
        }
    }
    // The totals and the message are taken before inflateEnd releases the stream's state.
    uLong produced = s.total_out;
    const char* msg = s.msg;
    inflateEnd(&s);
    if (!ended) {
        setLoadError("qv_readCompressedBlock: inflate() failed, %s", msg ? msg : zerrname(last));
        return kQVLoadInflateError;
    }
    // A stream that ends properly but too soon is refused too, for example 90 bytes where 100 were
    // declared.
    if (produced != static_cast<uLong>(size > 0 ? size : 0)) {
        setLoadError("qv_readCompressedBlock: inflate() failed, %lu bytes for %d", static_cast<unsigned long>(produced),
                     size);
        return kQVLoadInflateError;
    }
    return 0;
}

// Meant to run before an allocation: it tests a claimed size first against the heap, then against
// what the stored bytes could yield.
int qv_checkDeclaredSize(uint64_t declared, uint64_t head, uint64_t stored, int compressed)
{
    const uint64_t limit = qv_heapLimit();
    // Written as a subtraction so that adding the two sizes cannot overflow; the first half
    // ensures that the difference is not negative.
    if (declared > limit || head > limit - declared) {
        setLoadError("%llu bytes are more than the game heap holds", static_cast<unsigned long long>(declared));
        return kQVLoadOutOfMemory;
    }
    if (compressed ? declared > stored * kMaxInflateRatio + 64 : declared > stored) {
        setLoadError("%llu bytes cannot come from %llu %sbytes", static_cast<unsigned long long>(declared),
                     static_cast<unsigned long long>(stored), compressed ? "compressed " : "");
        return kQVLoadInvalidData;
    }
    return 0;
}

// Produces a block of head zero bytes followed by size inflated bytes. On success the caller owns
// it; on failure *block stays null and the memory is already freed.
int qv_readCompressedBlockGrowing(int compressed, uint32_t head, uint32_t size, QVReader* reader, uint8_t** block)
{
    *block = nullptr;
    // The first room is small; it doubles as output arrives, up to the size.
    constexpr uint32_t kFirstRoom = 64 * 1024;
    uint32_t capacity = size < kFirstRoom ? size : kFirstRoom;
    // The added byte keeps the request non-zero even when both head and size are 0.
    uint8_t* out = static_cast<uint8_t*>(qv_malloc(size_t(head) + capacity + 1));
    if (out == nullptr) {
        setLoadError("out of memory");
        return kQVLoadOutOfMemory;
    }
    memset(out, 0, head);
    z_stream s;
    memset(&s, 0, sizeof s);
    s.zalloc = zalloc;
    s.zfree = zfree;
    int r = inflateInit(&s);
    if (r != Z_OK) {
        qv_free(out);
        setLoadError("qv_readCompressedBlock inflate failed, %s", zerrname(r));
        return kQVLoadInflateError;
    }
    s.next_out = out + head;
    s.avail_out = capacity;
    int left = compressed > 0 ? compressed : 0;
    int result = 0;
    bool ended = false;
    for (;;) {
        if (s.avail_in == 0 && left > 0) {
            int chunk = left < QV_SCRATCHBUF_SIZE ? left : QV_SCRATCHBUF_SIZE;
            int got = reader->read(reader->source, scratchbuf, static_cast<uint32_t>(chunk));
            if (got < 0 || got > chunk) {
                setLoadError("qv_readCompressedBlock read failed");
                result = kQVLoadReadError;
                break;
            }
            // No more data is coming, so the reader is not asked again; the next inflate then
            // finds out whether the stream was complete.
            if (got == 0) left = 0;
            left -= got;
            s.next_in = scratchbuf;
            s.avail_in = static_cast<uInt>(got);
        }
        if (s.avail_out == 0 && capacity < size) {
            // Comparing with half the size avoids doubling past it: for 200000 bytes the room goes
            // 65536, 131072, 200000.
            const uint32_t grown = capacity > size / 2 ? size : capacity * 2;
            uint8_t* bigger = static_cast<uint8_t*>(qv_realloc(out, size_t(head) + grown + 1));
            if (bigger == nullptr) {
                setLoadError("out of memory");
                result = kQVLoadOutOfMemory;
                break;
            }
            out = bigger;
            // The resize may have moved the block, so the output pointer is rebuilt. The old
            // capacity is full at this point, which makes it the right offset.
            s.next_out = out + head + capacity;
            s.avail_out = grown - capacity;
            capacity = grown;
        }
        r = inflate(&s, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) {
            const char* fallback = r == Z_MEM_ERROR ? "out of memory" : r == Z_STREAM_ERROR ? "stream error" : "data error";
            setLoadError("qv_readCompressedBlock inflate failed, %s", streamMessage(s, fallback));
            result = kQVLoadInflateError;
            break;
        }
        // No progress is possible without more input or more room: the
        // data ended early, or it inflates to more than the size.
        const bool canFeed = s.avail_in == 0 && left > 0;
        const bool canGrow = s.avail_out == 0 && capacity < size;
        // If input can be fed or room can grow, the next round does it and zlib carries on.
        // Otherwise leaving here prevents an endless loop.
        if (r == Z_BUF_ERROR && !canFeed && !canGrow) break;
    }
    const uLong produced = s.total_out;
    const char* msg = s.msg;
    if (result == 0 && !ended) {
        setLoadError("qv_readCompressedBlock: inflate() failed, %s", msg ? msg : zerrname(r));
        result = kQVLoadInflateError;
    } else if (result == 0 && produced != size) {
        setLoadError("qv_readCompressedBlock: inflate() failed, %lu bytes for %u", static_cast<unsigned long>(produced),
                     size);
        result = kQVLoadInflateError;
    }
    inflateEnd(&s);
    if (result != 0) {
        qv_free(out);
        return result;
    }
    *block = out;
    return 0;
}

// Sets the counter that the streaming inflate also uses, so a plain read must not be started while
// a compressed stream is being read.
void qv_readfile_start(int count) { readlen = count; }

// Returns the shared buffer even at the end or after an error; a size of 0 is what tells the
// caller to stop.
uint8_t* qv_readfile(QVReader* reader, int* size)
{
    int want = readlen > 0 ? nextChunkSize(reader) : 0;
    int got = 0;
    if (want > 0) {
        got = reader->read(reader->source, readfilebuf, static_cast<uint32_t>(want));
        if (got < 0 || got > want) {
            setLoadError("qv_readfile read failed, %s", sd_geterr());
            got = 0;
        }
    }
    readlen -= got;
    if (size) *size = got;
    return readfilebuf;
}

// Closes a stream left open before starting the next. The count is the number of compressed bytes
// and must match the data, because reading and the end check both go by it.
int qv_readcompressed_start(int count)
{
    endStream();
    readlen = count;
    memset(&strm, 0, sizeof strm);
    strm.zalloc = zalloc;
    strm.zfree = zfree;
    strm.next_in = nullptr;
    strm.avail_in = 0;
    strm.next_out = scratchbuf;
    strm.avail_out = QV_SCRATCHBUF_SIZE;
    int r = inflateInit(&strm);
    inflateError = r;
    if (r != Z_OK) {
        setLoadError("qv_readcompressed_start inflateInit() failed, %s", zerrname(r));
        return kQVLoadInflateError;
    }
    strmActive = true;
    strmEnded = false;
    return 0;
}

// Returns the bytes delivered, or -1 on failure. Fewer than asked means that the stream has ended,
// and later calls then answer 0.
int qv_readcompressed(QVReader* reader, void* destination, int count)
{
    if (!strmActive) {
        setLoadError("qv_readcompressed: no stream started");
        return -1;
    }
    if (count <= 0) return 0;
    strm.next_out = static_cast<Bytef*>(destination);
    strm.avail_out = static_cast<uInt>(count);
    while (!strmEnded) {
        if (strm.avail_in == 0 && readlen > 0 && inflateNextChunk(reader) < 0) return -1;
        int r = inflate(&strm, Z_NO_FLUSH);
        inflateError = r;
        if (r == Z_STREAM_END) {
            // The stream ended while the file should still have data, which is taken as
            // corruption.
            if (readlen > 0) {
                setLoadError("unexpected Z_STREAM_END");
                return -1;
            }
            strmEnded = true;
            break;
        }
        if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) {
            int code = r == Z_NEED_DICT ? Z_DATA_ERROR : r;
            setLoadError("qv_readcompressed inflate failed, %s", streamMessage(strm, zerrname(code)));
            return -1;
        }
        if (r == Z_BUF_ERROR && readlen == 0 && strm.avail_in == 0) {
            setLoadError("qv_readcompressed inflate returned Z_BUF_ERROR when readlen == 0");
            return -1;
        }
        // A full destination is a success even if the input has just run out, so this test comes
        // before the one for missing data.
        if (strm.avail_out == 0) break;
        if (strm.avail_in == 0 && readlen <= 0) {
            setLoadError("unexpected end of compressed data");
            return -1;
        }
    }
    // The unused room is subtracted: a request for 512 with 100 bytes unfilled returns 412.
    return count - static_cast<int>(strm.avail_out);
}

// The bytes are in the global scratch buffer and last until its next use. Null means an error, and
// a size of 0 means the end.
uint8_t* qv_readfilecompressed(QVReader* reader, int* size)
{
    int got = qv_readcompressed(reader, scratchbuf, QV_SCRATCHBUF_SIZE);
    if (got < 0) return nullptr;
    if (size) *size = got;
    return scratchbuf;
}

int qv_readcompressed_end(QVReader* reader)
{
    if (!strmActive) return -1;
    bool found = strmEnded;
    // Reading exactly the declared bytes can stop before zlib has seen the end marker, because the
    // destination filled up first. One more inflate, with fresh input if needed, gives it the
    // chance to reach the marker.
    if (!found) {
        bool readOk = true;
        if (strm.avail_in == 0 && readlen > 0) readOk = inflateNextChunk(reader) >= 0;
        if (readOk) {
            strm.next_out = scratchbuf;
            strm.avail_out = QV_SCRATCHBUF_SIZE;
            int r = inflate(&strm, Z_NO_FLUSH);
            inflateError = r;
            found = r == Z_STREAM_END;
        }
        if (!found) setLoadError("qv_readcompressed_end: didn't find end of data");
    }
    // The stream is closed whether or not its end was found, so a failed check leaves nothing
    // open.
    endStream();
    return found ? 0 : -1;
}

int qv_readcompressed_endfile(SDFileHandle* file)
{
    QVReader reader = {file, deviceRead};
    return qv_readcompressed_end(&reader);
}
