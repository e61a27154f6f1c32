// MP3 data for the file player: the first-frame search, one frame at a
// time into the ring buffer, the proportional seek, stream sources and
// frames pushed by the stream player. Reads from a stream source may
// deliver less than asked: what arrived stays in the window and the search
// or decode goes on when the rest is there.
#include "audio/mp3stream.h"

#include <stdio.h>
#include <string.h>

#include "audio/http_reads.h"
#include "audio/sample.h"
#include "audio/soundlib.h"
#include "base/filesys.h"
#include "base/mem.h"

namespace {

// Up to n bytes from the player's stream source or file; 0 when none.
int readSource(FilePlayer* p, uint8_t* buffer, int n)
{
    if (n <= 0) return 0;
    int got;
    if (p->streamSource != nullptr)
        got = p->streamSource(buffer, n, p->streamUserdata);
    else if (p->file != nullptr)
        got = sd_read(p->file, buffer, (uint32_t)n);
    else
        return 0;
    if (got <= 0) return 0;
    return got > n ? n : got;
}

// Fills the window to want bytes; false when the source has no more yet.
bool fillWindow(FilePlayer* p, int want)
{
    FilePlayerMP3State* m = p->mp3;
    if (want > QV_MP3_MAX_FRAME) return false;
    while (m->held < want) {
        int got = readSource(p, m->window + m->held, want - m->held);
        if (got <= 0) return false;
        m->held += got;
    }
    return true;
}

// Moves a sync word to the window start (searching on through the data
// while there is none) and fills the 38-byte header window behind it.
bool syncWindow(FilePlayer* p)
{
    FilePlayerMP3State* m = p->mp3;
    if (!fillWindow(p, QV_MP3_HEADER_WINDOW)) return false;
    int off = MP3FindSyncWord(m->window, m->held);
    while (off < 0) {
        m->window[0] = m->window[m->held - 1];
        m->held = 1;
        if (!fillWindow(p, QV_MP3_HEADER_WINDOW)) return false;
        off = MP3FindSyncWord(m->window, m->held);
    }
    if (off > 0) {
        memmove(m->window, m->window + off, (size_t)(m->held - off));
        m->held -= off;
        if (!fillWindow(p, QV_MP3_HEADER_WINDOW)) return false;
    }
    return true;
}

// Discards what is left of a stream's ID3v2 tag; true when none is left.
bool skipTag(FilePlayer* p)
{
    FilePlayerMP3State* m = p->mp3;
    while (m->skipRemaining > 0) {
        int got = p->streamSource(nullptr, m->skipRemaining, p->streamUserdata);
        if (got <= 0) return false;
        m->skipRemaining -= got > m->skipRemaining ? m->skipRemaining : got;
    }
    return true;
}

// The bytes to give the header decoder: the 38-byte header window, or for
// the first free-format header (the slot count still unknown) as much as
// the window holds, so that the search for the next header can find it.
int headerInput(FilePlayer* p)
{
    FilePlayerMP3State* m = p->mp3;
    if ((m->window[2] >> 4) != 0 || MP3GetFreeFormatSlots(m->decoder) >= 0) return QV_MP3_HEADER_WINDOW;
    while (m->held < QV_MP3_MAX_FRAME) {
        int got = readSource(p, m->window + m->held, QV_MP3_MAX_FRAME - m->held);
        if (got <= 0) break;
        m->held += got;
    }
    return m->held;
}

uint32_t be32(const uint8_t* b)
{
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

// An Info/Xing frame: the encoder's metadata, not audio. tag points at the
// frame's main data.
bool isInfoTag(const uint8_t* tag) { return memcmp(tag, "Xing", 4) == 0 || memcmp(tag, "Info", 4) == 0; }

// Reads the Info/Xing frame of a file at the data start, if the first frame
// is one: the data then starts after it, and with its frame count the
// player's positions become exact (with the encoder's delay and padding
// trimmed when its tag gives them).
void readInfoFrame(FilePlayer* p, const MP3FrameInfo& info, int headerBytes, int frameBytes, int fileSize)
{
    FilePlayerMP3State* m = p->mp3;
    m->exact = 0;
    uint8_t b[512];
    if (frameBytes <= headerBytes || headerBytes + 8 > (int)sizeof b) return;
    const int want = frameBytes < (int)sizeof b ? frameBytes : (int)sizeof b;
    if (sd_seek(p->file, m->dataStart, SEEK_SET) != 0 || sd_read(p->file, b, (uint32_t)want) != want) return;
    const uint8_t* tag = b + headerBytes;
    if (!isInfoTag(tag)) return;
    const uint8_t* end = b + want;
    const uint32_t flags = be32(tag + 4);
    const uint8_t* at = tag + 8;
    uint32_t frames = 0;
    if ((flags & 1) != 0) {
        if (at + 4 > end) return;
        frames = be32(at);
        at += 4;
    }
    if ((flags & 2) != 0) at += 4;
    if ((flags & 4) != 0) at += 100;
    if ((flags & 8) != 0) at += 4;
    int delay = 0, padding = 0;
    bool gapless = false;
    if (at + 24 <= end &&
        (memcmp(at, "LAME", 4) == 0 || memcmp(at, "Lavc", 4) == 0 || memcmp(at, "Lavf", 4) == 0)) {
        delay = at[21] << 4 | at[22] >> 4;
        padding = (at[22] & 0x0F) << 8 | at[23];
        gapless = true;
    }
    // The tag is metadata whatever it holds: the data starts after it.
    m->dataStart += frameBytes;
    m->dataSize = fileSize - m->dataStart;
    const int perFrame = info.nChans > 0 ? info.outputSamps / info.nChans : 0;
    if (frames == 0 || perFrame <= 0 || m->dataSize <= 0) return;
    const uint64_t total = (uint64_t)frames * (uint64_t)perFrame;
    uint64_t audible = total;
    int trim = 0;
    if (gapless && (uint64_t)delay + (uint64_t)padding < total) {
        audible = total - (uint64_t)delay - (uint64_t)padding;
        trim = delay + QV_MP3_DECODER_DELAY;
    }
    const int bpf = fileplayer_bytesPerFrame(p->format);
    if (audible * (uint64_t)bpf >= 0xFFFFFFF0u) return;
    m->exact = 1;
    m->framesPerFrame = perFrame;
    m->trim = trim;
    m->frameTotal = frames;
    m->audible = (uint32_t)audible;
    m->frameBytes = (double)m->dataSize / (double)frames;
    m->outPos = -(int64_t)trim;
    m->dropUntil = 0;
    p->dataLength = (uint32_t)(audible * (uint64_t)bpf);
}

// Validated frame header at b[i] of a buffer of n bytes (the next header
// follows it, or the data ends there); its length, or 0.
int headerLengthAt(FilePlayer* p, const uint8_t* b, int i, int n, int64_t fileOffset)
{
    FilePlayerMP3State* m = p->mp3;
    if (i + 3 >= n || b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0 || ((b[i + 1] >> 1) & 3) != 1) return 0;
    int size = GetMP3FrameSize(b[i + 1], b[i + 2], b[i + 3], nullptr, nullptr, nullptr);
    if (size <= 0 && (b[i + 2] >> 4) == 0 && MP3GetFreeFormatSlots(m->decoder) > 0)
        size = MP3GetFreeFormatSlots(m->decoder) + ((b[i + 2] >> 1) & 1);
    if (size <= 0) return 0;
    const int64_t next = fileOffset + i + size;
    if (next + 2 > (int64_t)m->dataStart + m->dataSize) return size;
    if (i + size + 1 < n) return b[i + size] == 0xFF && b[i + size + 1] == b[i + 1] ? size : 0;
    uint8_t following[2] = {0, 0};
    sd_seek(p->file, (int)next, SEEK_SET);
    return sd_read(p->file, following, 2) == 2 && following[0] == 0xFF && following[1] == b[i + 1] ? size : 0;
}

void setStereoFlag(FilePlayer* p)
{
    p->source.flags = (uint8_t)((p->source.flags & ~kSourceStereo) | ((p->format & 1) ? kSourceStereo : 0));
}

int fillFromRingBuffer(uint8_t* buffer, int length, void* userdata)
{
    RingBuffer* ring = static_cast<RingBuffer*>(userdata);
    if (buffer != nullptr) return RingBuffer_readData(ring, buffer, length);
    int n = RingBuffer_getBytesAvailable(ring);
    if (n > length) n = length;
    if (n > 0) RingBuffer_moveOutputPointer(ring, n);
    return n;
}

}  // namespace

extern "C" {

FilePlayerMP3State* FilePlayerMP3State_new(void)
{
    FilePlayerMP3State* m = static_cast<FilePlayerMP3State*>(qv_calloc(1, sizeof(FilePlayerMP3State)));
    if (m == nullptr) return nullptr;
    m->decoder = MP3InitDecoder();
    if (m->decoder == nullptr) {
        qv_free(m);
        return nullptr;
    }
    return m;
}

void FilePlayerMP3State_free(FilePlayerMP3State* m)
{
    if (m == nullptr) return;
    MP3FreeDecoder(m->decoder);
    qv_free(m);
}

int findMP3Data(FilePlayer* p, int fileSize)
{
    FilePlayerMP3State* m = p->mp3;
    if (m == nullptr) return 0;
    const bool fromFile = p->streamSource == nullptr;
    if (fromFile && p->file == nullptr) return 0;

    // Every ID3v2 tag at the start is skipped.
    for (;;) {
        if (!fromFile && !skipTag(p)) return 0;
        if (!fillWindow(p, 10)) return 0;
        if (memcmp(m->window, "ID3", 3) != 0) break;
        const uint8_t* b = m->window;
        int size = (b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F);
        if ((b[5] & 0x10) != 0) size += 10;  // footer
        int extra = m->held - 10;
        if (extra > 0) memmove(m->window, m->window + 10, (size_t)extra);
        m->held = extra > 0 ? extra : 0;
        int skipFromWindow = size < m->held ? size : m->held;
        memmove(m->window, m->window + skipFromWindow, (size_t)(m->held - skipFromWindow));
        m->held -= skipFromWindow;
        size -= skipFromWindow;
        if (fromFile) {
            if (fileSize > 0 && sd_tell(p->file) + (int64_t)size >= fileSize) return 0;
            if (size > 0 && sd_seek(p->file, size, SEEK_CUR) != 0) return 0;
        } else {
            m->skipRemaining = size;
        }
    }

    for (;;) {
        if (!syncWindow(p)) return 0;
        if (fromFile) {
            m->dataStart = sd_tell(p->file) - m->held;
            if (fileSize > 0) m->dataSize = fileSize - m->dataStart;
        }
        unsigned char* in = m->window;
        int left = headerInput(p);
        int samples = 0;
        int r = MP3DecodeHeader(m->decoder, &in, &left, &samples);
        MP3FrameInfo info;
        MP3GetLastFrameInfo(m->decoder, &info);
        if (r < 1 || info.bitrate <= 0) {
            m->held = 0;
            continue;
        }
        const int firstHeaderBytes = (int)(in - m->window);
        p->format = (uint8_t)(info.nChans == 2 ? kSound16bitStereo : kSound16bitMono);
        if (fromFile && fileSize > 0) readInfoFrame(p, info, firstHeaderBytes, firstHeaderBytes + r, fileSize);
        if (fileSize > 0 && !m->exact) {
            uint64_t frames = (uint64_t)(m->dataSize > 0 ? m->dataSize : 0) * (uint64_t)info.samprate * 8u /
                              (uint64_t)info.bitrate;
            uint64_t bytes = frames * (uint64_t)fileplayer_bytesPerFrame(p->format);
            p->dataLength = bytes >= 0xFFFFFFF0u ? 0xFFFFFFF0u : (uint32_t)bytes;
        }
        setStereoFlag(p);
        fileplayer_setSampleRate(p, (uint32_t)info.samprate);
        fileplayer_recomputeStep(p);
        break;
    }
    p->playerFlags |= kFilePlayerFoundMP3Header;
    if (fromFile) {
        // Decoding starts again at the first frame.
        m->held = 0;
        sd_seek(p->file, m->dataStart, SEEK_SET);
        m->startPosition = m->dataStart;
        m->decoded = 0;
    }
    return 1;
}

}  // extern "C"

namespace {

// Decodes one frame. Into the ring buffer, or with exact positions into
// the scratch buffer, whose kept part (inside the audible span, from where
// a seek wants it) then goes to the ring.
// After a decode: a failed frame empties the window, else the bytes the
// frame took leave its front.
void keepUndecoded(FilePlayerMP3State* m, const unsigned char* ip, int result)
{
    if (result < 0) {
        m->held = 0;
        return;
    }
    const int consumed = (int)(ip - m->window);
    memmove(m->window, ip, (size_t)(m->held - consumed));
    m->held -= consumed;
}

int decodeOneFrame(FilePlayer* p)
{
    FilePlayerMP3State* m = p->mp3;
    if (!syncWindow(p)) return -1;

    unsigned char* in = m->window;
    int left = headerInput(p);
    int samples = 0;
    const int mainData = MP3DecodeHeader(m->decoder, &in, &left, &samples);
    if (mainData == ERR_MP3_FREE_BITRATE_SYNC && p->streamSource != nullptr && m->held < QV_MP3_MAX_FRAME)
        return -1;  // the next header has not arrived yet: the window stays
    if (mainData < 0) {
        // Step past this false sync so the next search moves on.
        memmove(m->window, m->window + 1, (size_t)(m->held - 1));
        m->held -= 1;
        printf("mp3 err %i @ frame %i\n", mainData, m->frameCount);
        m->frameCount++;
        return mainData;
    }
    MP3FrameInfo info;
    MP3GetLastFrameInfo(m->decoder, &info);
    if (p->fileSampleRate != 0 && info.nChans != (p->format & 1) + 1) {
        m->held = 0;
        printf("mp3 err %i @ frame %i\n", -14, m->frameCount);
        m->frameCount++;
        return -14;
    }
    const uint32_t frameRate = (uint32_t)info.samprate;
    if (p->streamRate == 0) {
        p->streamRate = frameRate;
    } else if (frameRate != p->streamRate) {
        if (p->rateChangePosition != -1) return -15;
        p->streamRate = frameRate;
        p->rateChangePosition = p->ring.inputPosition;
    }
    const int outBytes = 2 * samples;
    if (RingBuffer_getFreeSpace(&p->ring) < outBytes) return -15;  // the header stays in the window
    if (p->fileSampleRate == 0) {
        p->format = (uint8_t)(info.nChans == 2 ? kSound16bitStereo : kSound16bitMono);
        setStereoFlag(p);
        fileplayer_setSampleRate(p, frameRate);
    }
    const int headerBytes = (int)(in - m->window);
    const int need = headerBytes + mainData;
    if (m->held < need && !fillWindow(p, need)) return -1;

    unsigned char* ip = in;
    int bytesLeft = m->held - headerBytes;
    if (mainData >= 8 && isInfoTag(in)) {
        // The encoder's Info/Xing frame is metadata: it plays nothing.
        const int consumed = need;
        memmove(m->window, m->window + consumed, (size_t)(m->held - consumed));
        m->held -= consumed;
        m->frameCount++;
        return 0;
    }
    int result;
    if (m->exact && p->streamSource == nullptr) {
        result = MP3DecodeFrame(m->decoder, &ip, &bytesLeft, m->scratch, 0);
        if (result == ERR_MP3_MAINDATA_UNDERFLOW) result = outBytes;
        keepUndecoded(m, ip, result);
        if (result >= 0) {
            const int bpf = fileplayer_bytesPerFrame(p->format);
            const int64_t first = m->outPos;
            const int64_t count = result / bpf;
            int64_t from = m->dropUntil > first ? m->dropUntil : first;
            if (from < 0) from = 0;
            int64_t to = first + count;
            if (to > (int64_t)m->audible) to = (int64_t)m->audible;
            m->outPos = first + count;
            result = 0;
            if (to > from) {
                result = (int)((to - from) * bpf);
                RingBuffer_addData(&p->ring, reinterpret_cast<uint8_t*>(m->scratch) + (from - first) * bpf, result);
                m->decoded += result;
            }
        }
        if (result < 0 && result != -15) printf("mp3 err %i @ frame %i\n", result, m->frameCount);
        m->frameCount++;
        return result;
    }
    // A frame whose bit reservoir went with a seek (or the stream's start)
    // comes out zero-filled: it plays as silence of its own length, so
    // positions stay right and the next frame decodes.
    if (RingBuffer_getInputAvailableSize(&p->ring) >= outBytes) {
        result = MP3DecodeFrame(m->decoder, &ip, &bytesLeft,
                                reinterpret_cast<int16_t*>(RingBuffer_getInputPointer(&p->ring)), 0);
        if (result == ERR_MP3_MAINDATA_UNDERFLOW) result = outBytes;
        if (result > 0) RingBuffer_moveInputPointer(&p->ring, result);
    } else {
        result = MP3DecodeFrame(m->decoder, &ip, &bytesLeft, m->scratch, 0);
        if (result == ERR_MP3_MAINDATA_UNDERFLOW) result = outBytes;
        if (result > 0) RingBuffer_addData(&p->ring, m->scratch, result);
    }
    if (result > 0) m->decoded += result;
    keepUndecoded(m, ip, result);
    if (p->streamSource == nullptr && p->file != nullptr && m->dataSize > 0) {
        const int read = sd_tell(p->file) - m->held - m->startPosition;
        if (read > 0) {
            const int bpf = fileplayer_bytesPerFrame(p->format);
            uint64_t estimate = (uint64_t)m->decoded * (uint64_t)m->dataSize / (uint64_t)read;
            estimate = estimate / (uint64_t)bpf * (uint64_t)bpf;
            p->dataLength = estimate >= 0xFFFFFFF0u ? 0xFFFFFFF0u : (uint32_t)estimate;
        }
    }
    if (result < 0 && result != -15)
        printf("mp3 err %i @ frame %i\n", result, m->frameCount);
    m->frameCount++;
    return result;
}

// Moves an exact file's reading to the frame that leads to offset, with the
// frames before it that the bit reservoir and the synthesis need, and drops
// their output up to the offset.
void seekExact(FilePlayer* p, uint32_t offset)
{
    FilePlayerMP3State* m = p->mp3;
    const int bpf = fileplayer_bytesPerFrame(p->format);
    const int64_t target = (int64_t)(offset / (uint32_t)bpf);
    int64_t k = (target + m->trim) / m->framesPerFrame;
    const int64_t preroll = 2 + (int64_t)(511.0 / (m->frameBytes > 1.0 ? m->frameBytes : 1.0));
    k = k > preroll ? k - preroll : 0;
    if (k > (int64_t)m->frameTotal) k = m->frameTotal;
    int64_t position = m->dataStart;
    int64_t index = 0;
    if (k > 0) {
        const int64_t predicted = m->dataStart + (int64_t)(k * m->frameBytes + 0.5);
        uint8_t buf[160];
        const int64_t from = predicted - 64 > m->dataStart ? predicted - 64 : m->dataStart;
        sd_seek(p->file, (int)from, SEEK_SET);
        const int got = sd_read(p->file, buf, sizeof buf);
        int64_t best = -1;
        for (int i = 0; i < got; ++i) {
            if (headerLengthAt(p, buf, i, got, from) <= 0) continue;
            const int64_t at = from + i;
            if (best < 0 || (at > predicted ? at - predicted : predicted - at) <
                                (best > predicted ? best - predicted : predicted - best))
                best = at;
        }
        if (best >= 0) {
            position = best;
            index = (int64_t)((double)(best - m->dataStart) / m->frameBytes + 0.5);
        }
    }
    sd_seek(p->file, (int)position, SEEK_SET);
    m->startPosition = (int)position;
    m->outPos = index * m->framesPerFrame - m->trim;
    m->dropUntil = target;
}

}  // namespace

extern "C" {

int _decodeNextMP3Frame(FilePlayer* p)
{
    FilePlayerMP3State* m = p->mp3;
    if (m == nullptr) return -1;
    // Frames that give no output (metadata, or an exact file's trimmed start
    // and a seek's lead-in) are passed over here.
    for (int tries = 0; tries < 64; ++tries) {
        int r = decodeOneFrame(p);
        if (r != 0) return r;
        if (m->exact && p->streamSource == nullptr && m->outPos >= (int64_t)m->audible) return 0;
    }
    return 0;
}

int64_t mp3_exactReadOffset(FilePlayer* p)
{
    FilePlayerMP3State* m = p->mp3;
    int64_t at = m->outPos > m->dropUntil ? m->outPos : m->dropUntil;
    if (at < 0) at = 0;
    if (at > (int64_t)m->audible) at = m->audible;
    return at * fileplayer_bytesPerFrame(p->format);
}

void mp3_seekFile(FilePlayer* p, uint32_t offset)
{
    FilePlayerMP3State* m = p->mp3;
    if (m == nullptr || p->file == nullptr) return;
    if (m->exact) {
        MP3ResetState(m->decoder);
        m->decoded = 0;
        m->held = 0;
        seekExact(p, offset);
        return;
    }
    MP3ResetState(m->decoder);
    m->decoded = 0;
    m->held = 0;
    int64_t n = p->dataLength != 0 ? (int64_t)m->dataSize * offset / p->dataLength : 0;
    if (n > m->dataSize) n = m->dataSize;
    if (n < 0) n = 0;
    int64_t position = m->dataStart;
    uint8_t buf[64];
    for (;;) {
        sd_seek(p->file, (int)(m->dataStart + n), SEEK_SET);
        int got = sd_read(p->file, buf, sizeof buf);
        int found = -1;
        for (int i = 0; i + 3 < got && found < 0; ++i)
            if (headerLengthAt(p, buf, i, got, (int64_t)m->dataStart + n) > 0) found = i;
        if (found >= 0) {
            position = m->dataStart + n + found;
            break;
        }
        if (n == 0) break;
        n = n > 64 ? n - 64 : 0;
    }
    sd_seek(p->file, (int)position, SEEK_SET);
    m->startPosition = (int)position;
}

int fileplayerHTTPSource(uint8_t* buffer, int length, void* userdata)
{
    FilePlayer* p = static_cast<FilePlayer*>(userdata);
    if (p == nullptr || p->http == nullptr || length <= 0) return 0;
    size_t available = qv_http_getBytesAvailable(p->http);
    int n = available < (size_t)length ? (int)available : length;
    if (n <= 0) return 0;
    if (buffer != nullptr) {
        int got = qv_http_read(p->http, buffer, (size_t)n);
        return got > 0 ? got : 0;
    }
    uint8_t discard[512];
    int total = 0;
    while (total < n) {
        int piece = n - total < (int)sizeof discard ? n - total : (int)sizeof discard;
        int got = qv_http_read(p->http, discard, (size_t)piece);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

void FilePlayer_setMP3StreamSource(FilePlayer* p, SoundStreamSourceFunction source, void* userdata,
                                   int bufferFrames)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    if (p->mp3 == nullptr) p->mp3 = FilePlayerMP3State_new();
    if (p->mp3 == nullptr) {
        SoundLib_setError(MP3DecoderCount() >= kMaxMP3Decoders ? "too many MP3 players" : "Couldn't allocate buffer");
        return;
    }
    if (p->file != nullptr) {
        sd_close(p->file);
        p->file = nullptr;
    }
    p->streamSource = source;
    p->streamUserdata = userdata;
    p->dataLength = QV_FILEPLAYER_STREAM_LENGTH;
    p->playerFlags &= (uint8_t)~kFilePlayerFoundMP3Header;
    p->mp3->held = 0;
    p->mp3->skipRemaining = 0;
    MP3ResetState(p->mp3->decoder);
    p->streamRate = 0;
    p->rateChangePosition = -1;
    RingBuffer_reset(&p->ring);
    if (source == nullptr || !findMP3Data(p, 0)) {
        // Not enough data yet: the first header gives the real format.
        p->format = kSound16bitStereo;
        fileplayer_setSampleRate(p, 44100);
    }
    p->rate = 1.0f;
    fileplayer_recomputeStep(p);
    p->source.render = FilePlayer_render;
    setStereoFlag(p);
    const float seconds = (float)bufferFrames / (float)p->fileSampleRate;
    FilePlayer_setBufferSize(p, 1, seconds);
}

void FilePlayer_setHTTPConnection(FilePlayer* p, HTTPConnection* connection, int bufferFrames)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    if (connection != nullptr) qv_http_retain(connection);
    if (p->http != nullptr) qv_http_release(p->http);
    p->http = connection;
    FilePlayer_setMP3StreamSource(p, fileplayerHTTPSource, p, bufferFrames);
}

int FilePlayer_addMP3FrameFromRingBuffer(FilePlayer* p, RingBuffer* ring, int frameBytes)
{
    if (p == nullptr || ring == nullptr || frameBytes <= 0) return -1;
    SoundLockGuard lock;
    p->streamSource = fillFromRingBuffer;
    p->streamUserdata = ring;
    if ((p->playerFlags & kFilePlayerFoundMP3Header) == 0) {
        if (p->mp3 == nullptr) p->mp3 = FilePlayerMP3State_new();
        if (p->mp3 != nullptr) p->mp3->held = 0;
        fileplayer_recomputeStep(p);
        p->dataLength = QV_FILEPLAYER_STREAM_LENGTH;
        // The size is the frame's, not a file's: the stream keeps no length.
        if (p->mp3 == nullptr || !findMP3Data(p, 0)) {
            p->streamSource = nullptr;
            p->streamUserdata = nullptr;
            return -13;
        }
        if (p->bufferLength < 0.5f) p->bufferLength = 0.5f;
        {
            const double bytes = (double)p->bufferLength * (double)SoundLib_sampleRate *
                                 (double)fileplayer_bytesPerFrame(p->format);
            if (!(bytes < (double)INT32_MAX) || !RingBuffer_setSize(&p->ring, (int)bytes, 4))
                SoundLib_setError("Couldn't allocate buffer");
            p->rateChangePosition = -1;
        }
        p->source.render = FilePlayer_render;
        setStereoFlag(p);
    }
    int r = _decodeNextMP3Frame(p);
    p->streamSource = nullptr;
    p->streamUserdata = nullptr;
    if (r <= 0) return r;
    if (RingBuffer_getBytesAvailable(&p->ring) > RingBuffer_getSize(&p->ring) / 2 && !FilePlayer_isPlaying(p))
        FilePlayer_play(p, 1);
    const int bpf = fileplayer_bytesPerFrame(p->format);
    const uint32_t rate = p->streamRate != 0 ? p->streamRate : 44100;
    return (int)((int64_t)(r / bpf) * 1000000 / rate);
}

}
