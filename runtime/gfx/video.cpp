/*
 * Renders numbered frames of a one-bit video file into a context bitmap, moving forwards or
 * backwards from the picture it already holds. LCDVideoPlayer_renderFrame picks a chain of frames
 * that ends in the wanted one, drawFrame finds each one's bytes through the frame table, and
 * LCDVideoPlayer_drawFrame inflates them and copies or XORs the result onto the rows. One z_stream
 * is reset for each decode instead of being rebuilt. currentFrame ties the steps together, so a
 * failed step or a new context sets it back to -1.
 */
#include "gfx/video.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "base/filesys.h"
#include "base/mem.h"
#include "base/zlib_heap.h"
#include "platform/platform.h"

namespace {

void setError(LCDVideoPlayer* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setError(LCDVideoPlayer* p, const char* format, ...)
{
    qv_free(p->error);
    p->error = nullptr;
    va_list args;
    va_start(args, format);
    qv_vasprintf(&p->error, format, args);
    va_end(args);
}

uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
// b[3] is widened to unsigned before the shift; as an int, a byte of 0x80 or more would reach the
// sign bit.
uint32_t le32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24); }

bool ensureContext(LCDVideoPlayer* p)
{
    if (p->context != nullptr) return true;
    p->context = emptyLCDBitmap(p->width, p->height, 0);
    p->currentFrame = -1;
    if (p->context == nullptr) {
        setError(p, "LCDVideoPlayer: out of memory for the context");
        return false;
    }
    p->ownsContext = 1;
    return true;
}

// An entry keeps the type in its low two bits and the offset above them: 403 is type 3 at offset
// 100. f is not checked, so callers must have it in range.
int frameType(const LCDVideoPlayer* p, int f) { return static_cast<int>(p->frameTable[f] & 3); }

int deviceRead(void* file, void* buffer, uint32_t count) { return sd_read(file, buffer, count); }

}  // namespace

// Clears the record without freeing anything, so it must be fresh or already deinitialised. On
// failure stream stays null, which LCDVideoPlayer_drawFrame reports as Z_STREAM_ERROR.
int LCDVideoPlayer_init(LCDVideoPlayer* p)
{
    memset(p, 0, sizeof *p);
    p->currentFrame = -1;
    auto* s = static_cast<z_stream*>(qv_malloc(sizeof(z_stream)));
    if (s == nullptr) {
        setError(p, "newLCDVideoPlayer: inflateInit() failed (%s)", zerrname(Z_MEM_ERROR));
        return 0;
    }
    memset(s, 0, sizeof *s);
    s->zalloc = zalloc;
    s->zfree = zfree;
    int r = inflateInit(s);
    if (r != Z_OK) {
        qv_free(s);
        setError(p, "newLCDVideoPlayer: inflateInit() failed (%s)", zerrname(r));
        return 0;
    }
    p->stream = s;
    return 1;
}

// Reads the header and the frame table before the player is built. The table and the file are
// stored in the player last, when nothing can fail any more, so the deinit on the failure path
// neither closes the caller's file nor frees the table.
LCDVideoPlayer* newLCDVideoPlayer(SDFileHandle* file)
{
    if (file == nullptr) return nullptr;
    uint8_t magic[16];
    if (sd_read(file, magic, sizeof magic) != 16 || memcmp(magic, "Quorvane VID", 12) != 0) return nullptr;
    uint8_t head[12];
    if (sd_read(file, head, sizeof head) != 12) return nullptr;
    size_t entries = static_cast<size_t>(le16(head)) + 1;
    auto* table = static_cast<uint32_t*>(qv_malloc(4 * entries));
    if (table == nullptr) return nullptr;
    if (sd_read(file, table, static_cast<uint32_t>(4 * entries)) != static_cast<int>(4 * entries)) {
        qv_free(table);
        return nullptr;
    }
    for (size_t i = 0; i < entries; ++i) table[i] = le32(reinterpret_cast<uint8_t*>(table + i));
    auto* p = static_cast<LCDVideoPlayer*>(qv_malloc(sizeof(LCDVideoPlayer)));
    if (p == nullptr || !LCDVideoPlayer_init(p)) {
        if (p) LCDVideoPlayer_deinit(p);
        qv_free(p);
        qv_free(table);
        return nullptr;
    }
    p->frameCount = le16(head);
    uint32_t rateBits = le32(head + 4);
    memcpy(&p->frameRate, &rateBits, sizeof p->frameRate);
    p->width = le16(head + 8);
    p->height = le16(head + 10);
    p->frameTable = table;
    p->file = file;
    return p;
}

// Each pointer is nulled once released, so a second call finds nothing left to free. A context
// given through LCDVideoPlayer_setContext belongs to the caller and is just dropped.
void LCDVideoPlayer_deinit(LCDVideoPlayer* p)
{
    if (p == nullptr) return;
    if (p->file) sd_close(p->file);
    p->file = nullptr;
    if (p->ownsContext) freeLCDBitmap(p->context);
    p->context = nullptr;
    p->ownsContext = 0;
    if (p->stream) {
        inflateEnd(p->stream);
        qv_free(p->stream);
        p->stream = nullptr;
    }
    qv_free(p->frameTable);
    p->frameTable = nullptr;
    qv_free(p->error);
    p->error = nullptr;
}

// The player keeps the pointer and does not free it, so the bitmap must outlive its use here.
// Passing the bitmap already in use changes nothing, not even ownership or currentFrame.
int LCDVideoPlayer_setContext(LCDVideoPlayer* p, LCDBitmap* bitmap)
{
    if (p == nullptr || bitmap == p->context) return 1;
    if (bitmap == nullptr) {
        qv_nullCheckFailed("LCDVideoPlayer_setContext", "bitmap");
        return 0;
    }
    if (bitmap->width != p->width || bitmap->height != p->height) {
        setError(p, "LCDVideoPlayer_setContext: context size != video size");
        return 0;
    }
    if (p->ownsContext) freeLCDBitmap(p->context);
    p->context = bitmap;
    p->ownsContext = 0;
    // Without this, rendering the frame last drawn would return early and leave the new bitmap
    // untouched.
    p->currentFrame = -1;
    return 1;
}

LCDBitmap* LCDVideoPlayer_getContext(LCDVideoPlayer* p)
{
    if (p == nullptr) {
        qv_nullCheckFailed("LCDVideoPlayer_getContext", "p");
        return nullptr;
    }
    ensureContext(p);
    return p->context;
}

// Feeds the stream to inflate in chunks of at most 512 bytes and spreads the output over the
// context's rows. currentFrame is not touched, so a direct caller must keep track of what the
// context shows. A failure part-way leaves the rows already written.
int LCDVideoPlayer_drawFrame(LCDVideoPlayer* p, int mode, int length, LCDVideoReadFunction read, void* readContext)
{
    if (p == nullptr) {
        qv_nullCheckFailed("LCDVideoPlayer_drawFrame", "player");
        return 0;
    }
    z_stream* s = p->stream;
    int r = s ? inflateReset(s) : Z_STREAM_ERROR;
    if (r != Z_OK) {
        setError(p, "LCDVideoPlayer_drawFrame: inflateReset() failed (%s)", zerrname(r));
        return 0;
    }
    if (!ensureContext(p)) return 0;
    LCDBitmap* ctx = p->context;
    size_t rowLen = (static_cast<size_t>(p->width) + 7) / 8;
    if (ctx->rowbytes < rowLen) {
        setError(p, "LCDVideoPlayer_setContext: context size != video size");
        return 0;
    }
    uint8_t* rows = LCDBitmap_rows(ctx);
    size_t total = rowLen * p->height;
    size_t written = 0;
    bool xorOnto = mode == 2;

    uint8_t in[512];
    int readSoFar = 0;
    s->next_in = nullptr;
    s->avail_in = 0;
    for (;;) {
        if (s->avail_in == 0 && readSoFar < length) {
            int chunk = length - readSoFar < 512 ? length - readSoFar : 512;
            int got = read(readContext, in, static_cast<uint32_t>(chunk));
            if (got < 1 || got > chunk) {
                setError(p, "LCDVideoPlayer_nextFrame: read returned %d", got);
                return 0;
            }
            readSoFar += got;
            s->next_in = in;
            s->avail_in = static_cast<uInt>(got);
        }
        s->next_out = scratchbuf;
        s->avail_out = QV_SCRATCHBUF_SIZE;
        r = inflate(s, Z_NO_FLUSH);
        size_t produced = QV_SCRATCHBUF_SIZE - s->avail_out;
        // With a width or height of 0 the total is 0, so any output fails here and the division by
        // rowLen below is not reached.
        if (produced > total - written) {
            // Never past the frame bitmap.
            setError(p, "LCDVideoPlayer_nextFrame: frame data larger than the video frame");
            return 0;
        }
        const uint8_t* src = scratchbuf;
        while (produced > 0) {
            // Image rows are packed but context rows may be padded, so each run stops at a row's
            // end. With rowLen 50, rowbytes 52 and 120 bytes written, the next byte goes to row 2,
            // column 20, at offset 124.
            size_t row = written / rowLen, col = written % rowLen;
            size_t run = rowLen - col < produced ? rowLen - col : produced;
            uint8_t* dst = rows + row * ctx->rowbytes + col;
            if (xorOnto)
                for (size_t i = 0; i < run; ++i) dst[i] ^= src[i];
            else
                memcpy(dst, src, run);
            src += run;
            written += run;
            produced -= run;
        }
        if (r == Z_STREAM_END) {
            if (readSoFar < length) {
                setError(p, "LCDVideoPlayer_nextFrame: unexpected Z_STREAM_END");
                return 0;
            }
            break;
        }
        if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) {
            setError(p, "LCDVideoPlayer_nextFrame: inflate() failed (%s)", zerrname(r == Z_NEED_DICT ? Z_DATA_ERROR : r));
            return 0;
        }
        // Once the input is used up, space left in scratchbuf means inflate had nothing more to
        // give. A full scratchbuf may hide pending output, so the loop goes round again, and
        // Z_BUF_ERROR then shows that no progress was possible.
        bool inputDone = s->avail_in == 0 && readSoFar >= length;
        if (inputDone && (s->avail_out > 0 || r == Z_BUF_ERROR)) {
            setError(p, "LCDVideoPlayer_nextFrame: unexpected end of compressed data");
            return 0;
        }
    }
    ctx->flags |= kBitmapChanged;
    return 1;
}

// A frame's bytes run from its own table offset to that of the next entry. With 10 frames the data
// starts at byte 72, so an offset of 100 means a seek to 172. A difference gives a true picture
// when the context holds the frame on one side of it, which the caller must ensure.
int drawFrame(LCDVideoPlayer* p, int f, int useDelta)
{
    if (p == nullptr || p->frameTable == nullptr || p->file == nullptr || f < 0 || f >= p->frameCount) {
        if (p) setError(p, "LCDVideoPlayer_renderFrame: no frame %d", f);
        return 0;
    }
    int type = frameType(p, f);
    if (type == kVideoFrameNone) {
        setError(p, "LCDVideoPlayer_renderFrame: frame %d has no picture", f);
        return 0;
    }
    uint32_t start = p->frameTable[f] >> 2;
    uint32_t end = p->frameTable[f + 1] >> 2;
    int64_t position = 4 * static_cast<int64_t>(p->frameCount) + 32 + start;
    if (end < start || position > INT32_MAX) {
        setError(p, "LCDVideoPlayer_nextFrame: bad frame table entry for frame %d", f);
        return 0;
    }
    int length = static_cast<int>(end - start);
    if (sd_seek(p->file, static_cast<int>(position), SEEK_SET) != 0) {
        setError(p, "LCDVideoPlayer_nextFrame: seek to frame %d failed", f);
        return 0;
    }
    if (type != kVideoFrameKeyAndDelta)
        return LCDVideoPlayer_drawFrame(p, type, length, deviceRead, p->file);

    // A frame of 500 bytes with a key count of 300 holds 2 + 300 + 198 bytes: the key stream comes
    // next, and the difference is reached by skipping 300.
    uint8_t k[2];
    if (length < 2 || sd_read(p->file, k, 2) != 2) {
        setError(p, "LCDVideoPlayer_nextFrame: IDFrame offset read failed");
        return 0;
    }
    int keyLength = le16(k);
    if (keyLength > length - 2) {
        setError(p, "LCDVideoPlayer_nextFrame: IDFrame offset %d past the frame's %d bytes", keyLength, length);
        return 0;
    }
    if (!useDelta) return LCDVideoPlayer_drawFrame(p, 3, keyLength, deviceRead, p->file);
    if (sd_seek(p->file, keyLength, SEEK_CUR) != 0) {
        setError(p, "LCDVideoPlayer_nextFrame: seek to frame %d failed", f);
        return 0;
    }
    // The difference is what follows the count and the key stream.
    return LCDVideoPlayer_drawFrame(p, 2, length - 2 - keyLength, deviceRead, p->file);
}

int LCDVideoPlayer_renderFrame(LCDVideoPlayer* p, int n)
{
    if (p == nullptr) return 0;
    if (n < 0 || n >= p->frameCount || p->frameTable == nullptr) {
        setError(p, "LCDVideoPlayer_renderFrame: no frame %d", n);
        return 0;
    }
    if (n == p->currentFrame) return 1;
    if (!ensureContext(p)) return 0;
    int c = p->currentFrame;
    int count = p->frameCount;
    bool ok = true;

    // The next frame needs just its own data, and the odd types, 1 and 3, hold a whole picture
    // that needs no earlier one.
    if (n == c + 1 || (frameType(p, n) & 1)) {
        ok = drawFrame(p, n, 0);
    } else if (c == n + 1 && frameType(p, c) == kVideoFrameKeyAndDelta) {
        // XORing the current frame's difference a second time undoes it and leaves frame n.
        ok = drawFrame(p, n + 1, 1);
    } else {
        // Backward start: the current picture, a key picture, or frame 0.
        int s = n;
        while (!(s <= 1 || s == c + 1 || (frameType(p, s - 1) & 1))) --s;
        // With n = 5, c = -1 and a key picture at 2, s stops at 3 and start is 2, so frames 2 to 5
        // are drawn. With c = 3, s stops at 4 and start is 4, as frame 3 is already shown.
        int start = s == c + 1 ? s : (s - 1 < 0 ? 0 : s - 1);
        // Forward start: the current frame or a key-and-delta frame ahead,
        // reached without crossing a plain key frame.
        int ahead = -1;
        // A plain key frame carries no difference, so there is no way back across it and the
        // search ends there.
        for (int i = n + 1; i < count && frameType(p, i) != kVideoFrameKey; ++i) {
            if (i == c || frameType(p, i) == kVideoFrameKeyAndDelta) {
                ahead = i;
                break;
            }
        }
        // A start ahead is preferred to the backward one. With n = 5, delta frames at 6 and 7 and
        // a key-and-delta frame at 8, the key picture of 8 is drawn and the differences of 8, 7
        // and 6 are taken off, which leaves 5.
        if (ahead >= 0) {
            if (ahead != c) ok = drawFrame(p, ahead, 0);
            for (int g = ahead; ok && g > n; --g) ok = drawFrame(p, g, frameType(p, g) == kVideoFrameKeyAndDelta);
        } else {
            for (int f = start; ok && f <= n; ++f) ok = drawFrame(p, f, 0);
        }
    }
    // After a failed step the context holds a partial picture: no frame.
    p->currentFrame = ok ? n : -1;
    return ok ? 1 : 0;
}
