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
        int left = QV_MP3_HEADER_WINDOW;
        int samples = 0;
        int r = MP3DecodeHeader(m->decoder, &in, &left, &samples);
        MP3FrameInfo info;
        MP3GetLastFrameInfo(m->decoder, &info);
        if (r < 1 || info.bitrate <= 0) {
            m->held = 0;
            continue;
        }
        p->format = (uint8_t)(info.nChans == 2 ? kSound16bitStereo : kSound16bitMono);
        if (fileSize > 0) {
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

int _decodeNextMP3Frame(FilePlayer* p)
{
    FilePlayerMP3State* m = p->mp3;
    if (m == nullptr) return -1;
    if (!syncWindow(p)) return -1;

    unsigned char* in = m->window;
    int left = QV_MP3_HEADER_WINDOW;
    int samples = 0;
    const int mainData = MP3DecodeHeader(m->decoder, &in, &left, &samples);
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
    int result;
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
    if (result < 0) {
        m->held = 0;
    } else {
        const int consumed = (int)(ip - m->window);
        memmove(m->window, ip, (size_t)(m->held - consumed));
        m->held -= consumed;
    }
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

void mp3_seekFile(FilePlayer* p, uint32_t offset)
{
    FilePlayerMP3State* m = p->mp3;
    if (m == nullptr || p->file == nullptr) return;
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
        for (int i = 0; i + 3 < got && found < 0; ++i) {
            if (buf[i] != 0xFF || (buf[i + 1] & 0xE0) != 0xE0 || ((buf[i + 1] >> 1) & 3) != 1) continue;
            int size = GetMP3FrameSize(buf[i + 1], buf[i + 2], buf[i + 3], nullptr, nullptr, nullptr);
            if (size <= 0) continue;
            // A header is taken when the next frame's header follows it, or
            // the data ends there.
            int64_t next = n + i + size;
            if (next + 2 > m->dataSize) {
                found = i;
                break;
            }
            uint8_t following[2] = {0, 0};
            sd_seek(p->file, (int)(m->dataStart + next), SEEK_SET);
            if (sd_read(p->file, following, 2) == 2 && following[0] == 0xFF && following[1] == buf[i + 1]) found = i;
        }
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
