#include "gfx/streamplayer.h"

#include <string.h>

#include "base/filesys.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"

namespace {

uint16_t be16(const uint8_t* b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }

void emptyQueue(LCDStreamPlayer* p)
{
    FilePlayer_stop(p->audio);
    p->streamTime = 0;
    RingBuffer_reset(&p->ring);
    p->readIndex = p->writeIndex;
    p->queued = 0;
    p->audioViewReady = 0;
}

void resynchronise(LCDStreamPlayer* p)
{
    emptyQueue(p);
    p->headerCount = 0;
    p->state = kStreamSeekSync;
}

// When a video or metadata packet arriving now is due: once the audio
// received so far has played, or at the stream time without audio.
int32_t dueTime(LCDStreamPlayer* p)
{
    const int32_t streamMs = p->streamTime / 1000;
    if (p->audioFrameSize <= 0) return streamMs;
    const double rate = SoundLib_sampleRate != 0 ? double(SoundLib_sampleRate) : 44100.0;
    const double buffered = double(FilePlayer_getBufferSeconds(p->audio));
    const double played = double(FilePlayer_getPlayTime(p->audio)) * 1000.0 / rate;
    const double due = double(streamMs) + (buffered * 1000.0 + played - double(p->streamTime) / 1000.0);
    if (!(due > -2147483648.0 && due < 2147483647.0)) return due > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>(due);
}

// The three header bytes after a sync byte decide the packet. False when
// the call must return (empty packet, or no room for an audio header yet).
bool takeHeader(LCDStreamPlayer* p)
{
    const uint8_t tag = p->header[0];
    const uint16_t value = be16(p->header + 1);
    if (tag == 0xF0 && value == 0) {
        p->headerCount = 0;
        p->state = kStreamSeekSync;
        return false;
    }
    if (tag >= 0xE0) {
        int stereo = 1;
        const int size = GetMP3FrameSize(tag, p->header[1], p->header[2], &stereo, nullptr, nullptr);
        if (size < 4) {
            resynchronise(p);
            return true;
        }
        if (RingBuffer_getFreeSpace(&p->ring) < 4) return false;  // the header waits for room
        const uint8_t head[4] = {0xFF, tag, p->header[1], p->header[2]};
        RingBuffer_addData(&p->ring, head, 4);
        p->audioFrameSize = size;
        FilePlayer_setStreamFedFormat(p->audio, stereo);
        p->payloadRemaining = size - 4;
        p->state = kStreamAudioPayload;
        return true;
    }
    if ((tag >= 0xC0 && tag <= 0xC3) || tag == 0xD1) {
        if (p->queued >= kStreamMaxQueued) {
            resynchronise(p);
            return true;
        }
        p->payloadRemaining = value;
        LCDStreamQueueEntry* e = &p->queue[p->writeIndex];
        e->due = dueTime(p);
        e->word = uint32_t(value) << 3 | (tag == 0xD1 ? uint32_t(kStreamMetadataBit) : uint32_t(tag & 3));
        p->state = tag == 0xD1 ? kStreamMetadataPayload : kStreamVideoPayload;
        return true;
    }
    if (tag == 0xD0 && value <= 1000) {
        if (p->startTime == 0) p->startTime = int32_t(qv_getCurrentTimeMillis());
        p->streamTime += int32_t(value) * 1000;
        p->headerCount = 0;
        p->state = kStreamSeekSync;
        return true;
    }
    resynchronise(p);
    return true;
}

// A whole MP3 frame sits at the end of the ring buffer: the audio player
// decodes it through a view of those bytes, then they leave the ring. False
// while the player has no room (the frame waits).
bool pushAudioFrame(LCDStreamPlayer* p)
{
    const int size = p->audioFrameSize;
    if (RingBuffer_getBytesAvailable(&p->ring) < size) {
        resynchronise(p);
        return true;
    }
    if (!p->audioViewReady) {
        // The view ends where the ring's input is and starts size bytes
        // before it.
        p->audioView = p->ring;
        p->audioView.outputPosition = p->ring.inputPosition;
        RingBuffer_moveOutputPointer(&p->audioView, -size);
        p->audioViewReady = 1;
    }
    const int result = FilePlayer_addMP3FrameFromRingBuffer(p->audio, &p->audioView, size);
    if (result == -15) return false;
    p->audioViewReady = 0;
    RingBuffer_moveInputPointer(&p->ring, -size);
    if (result >= 0) p->streamTime += result;
    p->headerCount = -1;
    p->state = kStreamHeader;
    return true;
}

// Offers the read buffer's waiting bytes; true once all are taken.
template <typename Offer>
bool offerPending(LCDStreamPlayer* p, Offer offer)
{
    while (p->readOffset < p->readLength && RingBuffer_getFreeSpace(&p->ring) > kStreamReadBufferSize) {
        const int took = offer(p->readBuffer + p->readOffset, p->readLength - p->readOffset);
        if (took <= 0) return false;
        p->readOffset += took;
    }
    if (p->readOffset < p->readLength) return false;
    p->readOffset = p->readLength = 0;
    return true;
}

// Reads the source into the read buffer and offers it while the ring has
// room; what the parser leaves stays for the next call.
template <typename Read, typename Offer>
void feed(LCDStreamPlayer* p, Read read, Offer offer)
{
    if (!offerPending(p, offer)) return;
    while (RingBuffer_getFreeSpace(&p->ring) > kStreamReadBufferSize) {
        const int got = read(p->readBuffer, kStreamReadBufferSize);
        if (got <= 0 || got > kStreamReadBufferSize) return;
        p->readOffset = 0;
        p->readLength = got;
        if (!offerPending(p, offer)) return;
    }
}

void feedFromFile(LCDStreamPlayer* p)
{
    feed(
        p, [p](uint8_t* buffer, int size) { return sd_read(p->file, buffer, uint32_t(size)); },
        [p](const uint8_t* bytes, int length) { return LCDStreamPlayer_addData(p, bytes, length); });
}

// The HTTP source (game thread): the response's waiting bytes go through
// streamResponseCallback; the connection's callbacks stay paused while
// bytes are left over, and resume once everything waiting was taken.
void feedFromHTTP(LCDStreamPlayer* p)
{
    HTTPConnection* c = p->http;
    const int status = qv_http_getRepsonseStatus(c);
    if (status == 0) return;
    if (status != 200) {
        if (qv_http_getBytesAvailable(c) > 0) streamResponseCallback(c, status, nullptr, 0);
        return;
    }
    feed(
        p, [c](uint8_t* buffer, int size) { return qv_http_read(c, buffer, size_t(size)); },
        [c, status](const uint8_t* bytes, int length) {
            return streamResponseCallback(c, status, reinterpret_cast<const char*>(bytes), size_t(length));
        });
    if (p->readOffset >= p->readLength && qv_http_getBytesAvailable(c) == 0) qv_http_setResponseCallbackPaused(c, 0);
}

void httpStep(intptr_t value)
{
    auto* c = reinterpret_cast<HTTPConnection*>(value);
    auto* p = static_cast<LCDStreamPlayer*>(qv_http_getUserdata(c));
    if (p != nullptr && p->http == c) feedFromHTTP(p);
    qv_http_release(c);
}

// Network thread: the response's bytes wait in the connection while the
// game thread's step takes them.
int httpDataArrived(HTTPConnection* c, int, const char*, size_t, int)
{
    qv_http_setResponseCallbackPaused(c, 1);
    qv_http_retain(c);
    if (!addRunloopIntCallbackForGeneration(qv_http_getGeneration(c), httpStep, reinterpret_cast<intptr_t>(c)))
        qv_http_release(c);
    return 0;
}

void tcpStep(intptr_t value)
{
    auto* c = reinterpret_cast<TCPConnection*>(value);
    auto* p = static_cast<LCDStreamPlayer*>(qv_tcp_getUserdata(c));
    if (p != nullptr && p->tcp == c) receiveTCPData(c);
    qv_tcp_release(c);
}

// Network thread: the bytes wait in the connection's buffer for the step.
void tcpDataArrived(void* userdata)
{
    auto* c = static_cast<TCPConnection*>(userdata);
    qv_tcp_retain(c);
    if (!addRunloopIntCallbackForGeneration(qv_tcp_getGeneration(c), tcpStep, reinterpret_cast<intptr_t>(c)))
        qv_tcp_release(c);
}

void dropHTTP(LCDStreamPlayer* p, bool close)
{
    HTTPConnection* c = p->http;
    if (c == nullptr) return;
    qv_http_setResponseCallback(c, nullptr);
    qv_http_setUserdata(c, nullptr);
    if (close) qv_http_close(c);
    qv_http_release(c);
    p->http = nullptr;
}

void dropTCP(LCDStreamPlayer* p, bool close)
{
    TCPConnection* c = p->tcp;
    if (c == nullptr) return;
    qv_tcp_setDataAvailableCallback(c, nullptr, nullptr);
    qv_tcp_setUserdata(c, nullptr);
    if (close) qv_tcp_close(c);
    qv_tcp_release(c);
    p->tcp = nullptr;
}

// Hands a queued metadata block to the callback, through a view at its
// bytes.
void offerMetadata(LCDStreamPlayer* p, int length)
{
    if (p->metadataCallback == nullptr) return;
    RingBuffer view = p->ring;
    p->metadataCallback(p, &view, length);
}

// Takes the entry at the read index off the queue: metadata is offered,
// a video frame counted and (when decode is set) drawn; its payload leaves
// the ring either way.
void takeEntry(LCDStreamPlayer* p, bool decode)
{
    const uint32_t word = p->queue[p->readIndex].word;
    const int length = int(word >> 3);
    if (word & kStreamMetadataBit) {
        offerMetadata(p, length);
    } else {
        const int32_t taken = p->video.currentFrame + 1;
        if (decode) {
            const int before = RingBuffer_getBytesAvailable(&p->ring);
            LCDVideoPlayer_drawFrame(&p->video, int(word & 3), length, ringbufferread, &p->ring);
            // A frame that failed to decode leaves the rest of its bytes.
            const int used = before - RingBuffer_getBytesAvailable(&p->ring);
            if (used < length) RingBuffer_moveOutputPointer(&p->ring, length - used);
        }
        // Set after the decode: making the context on first use resets it.
        p->video.currentFrame = taken;
    }
    if ((word & kStreamMetadataBit) || !decode) RingBuffer_moveOutputPointer(&p->ring, length);
    p->readIndex = (p->readIndex + 1) % kStreamQueueSize;
    p->queued--;
}

}  // namespace

extern "C" {

LCDStreamPlayer* newLCDStreamPlayer(void)
{
    auto* p = static_cast<LCDStreamPlayer*>(qv_calloc(1, sizeof(LCDStreamPlayer)));
    if (p == nullptr) return nullptr;
    RingBuffer_init(&p->ring);
    p->audio = FilePlayer_newStreamFed();
    const bool video = LCDVideoPlayer_init(&p->video) != 0;
    if (p->audio == nullptr || !video || !RingBuffer_setSize(&p->ring, kStreamRingSize, 1)) {
        LCDStreamPlayer_deinit(p);
        qv_free(p);
        return nullptr;
    }
    p->video.width = 400;
    p->video.height = 240;
    p->video.currentFrame = 0;
    return p;
}

void LCDStreamPlayer_deinit(LCDStreamPlayer* p)
{
    if (p == nullptr) return;
    dropHTTP(p, true);
    dropTCP(p, true);
    FilePlayer_releaseStreamFed(p->audio);
    p->audio = nullptr;
    LCDVideoPlayer_deinit(&p->video);
    RingBuffer_deinit(&p->ring);
    p->file = nullptr;
}

FilePlayer* LCDStreamPlayer_getFilePlayer(LCDStreamPlayer* p) { return p != nullptr ? p->audio : nullptr; }
LCDVideoPlayer* LCDStreamPlayer_getVideoPlayer(LCDStreamPlayer* p) { return p != nullptr ? &p->video : nullptr; }

void LCDStreamPlayer_setBufferSize(LCDStreamPlayer* p, int ringBytes, float audioSeconds)
{
    if (p == nullptr) return;
    RingBuffer_setSize(&p->ring, ringBytes, 1);
    FilePlayer_setBufferSize(p->audio, 0, audioSeconds);
}

void LCDStreamPlayer_setFile(LCDStreamPlayer* p, SDFileHandle* file)
{
    if (p != nullptr) p->file = file;
}

void LCDStreamPlayer_setHTTPConnection(LCDStreamPlayer* p, HTTPConnection* c)
{
    if (p == nullptr) return;
    dropHTTP(p, false);
    if (c == nullptr) return;
    p->http = qv_http_retain(c);
    qv_http_setUserdata(c, p);
    qv_http_setResponseCallback(c, httpDataArrived);
    qv_http_setKeepAlive(c, 1);
}

void LCDStreamPlayer_setTCPConnection(LCDStreamPlayer* p, TCPConnection* c)
{
    if (p == nullptr) return;
    dropHTTP(p, false);
    dropTCP(p, false);
    if (c == nullptr) return;
    p->tcp = qv_tcp_retain(c);
    qv_tcp_setUserdata(c, p);
    qv_tcp_setDataAvailableCallback(c, tcpDataArrived, c);
}

void LCDStreamPlayer_setMetadataCallback(LCDStreamPlayer* p, LCDStreamMetadataCallback callback)
{
    if (p != nullptr) p->metadataCallback = callback;
}

void LCDStreamPlayer_reset(LCDStreamPlayer* p)
{
    if (p != nullptr) emptyQueue(p);
}

int LCDStreamPlayer_resync(LCDStreamPlayer* p)
{
    LCDStreamPlayer_reset(p);
    return 0;
}

int LCDStreamPlayer_addData(LCDStreamPlayer* p, const uint8_t* bytes, int length)
{
    if (p == nullptr || bytes == nullptr || length <= 0 || p->queued >= kStreamMaxQueued) return 0;
    int i = 0;
    auto done = [&] {
        p->bytesRead += i;
        return i;
    };
    while (i < length || p->state == kStreamAudioFrameComplete) {
        switch (p->state) {
        case kStreamSeekSync: {
            const void* sync = memchr(bytes + i, 0xFF, size_t(length - i));
            if (sync == nullptr) {
                i = length;
                break;
            }
            i = int(static_cast<const uint8_t*>(sync) - bytes) + 1;
            p->headerCount = 0;
            p->state = kStreamHeader;
            break;
        }
        case kStreamHeader:
            if (p->headerCount < 0) {
                // The byte after a payload is the next packet's sync.
                if (bytes[i] != 0xFF) {
                    resynchronise(p);
                    break;
                }
                ++i;
                p->headerCount = 0;
                break;
            }
            if (p->headerCount < 3) {
                p->header[p->headerCount++] = bytes[i++];
                if (p->headerCount < 3) break;
            }
            if (!takeHeader(p)) return done();
            break;
        case kStreamAudioPayload:
        case kStreamVideoPayload:
        case kStreamMetadataPayload: {
            const int want = p->payloadRemaining < length - i ? p->payloadRemaining : length - i;
            const int took = RingBuffer_addData(&p->ring, bytes + i, want);
            i += took;
            p->payloadRemaining -= took;
            if (took < want) return done();
            if (p->payloadRemaining > 0) break;
            if (p->state == kStreamAudioPayload) {
                p->state = kStreamAudioFrameComplete;
                break;
            }
            p->queued++;
            p->writeIndex = (p->writeIndex + 1) % kStreamQueueSize;
            p->headerCount = -1;
            p->state = kStreamHeader;
            if (p->queued >= kStreamMaxQueued) return done();
            break;
        }
        case kStreamAudioFrameComplete:
            if (!pushAudioFrame(p)) return done();
            break;
        default: resynchronise(p); break;
        }
    }
    return done();
}

int LCDStreamPlayer_update(LCDStreamPlayer* p)
{
    if (p == nullptr) return 0;
    if (!FilePlayer_isPlaying(p->audio) &&
        (p->queued >= kStreamMaxQueued || RingBuffer_getFreeSpace(&p->ring) < RingBuffer_getSize(&p->ring) / 4))
        FilePlayer_play(p->audio, 0);

    if (p->file != nullptr) feedFromFile(p);
    if (p->http != nullptr) feedFromHTTP(p);

    const double rate = SoundLib_sampleRate != 0 ? double(SoundLib_sampleRate) : 44100.0;
    const int32_t now = p->startTime != 0
                            ? int32_t(qv_getCurrentTimeMillis() - uint32_t(p->startTime))
                            : int32_t(double(FilePlayer_getPlayTime(p->audio)) * 1000.0 / rate);
    if (p->queued == 0 || p->queue[p->readIndex].due > now) return 0;

    // The due entries, and the last key frame among them: what comes before
    // it is skipped (metadata still reaches the callback).
    int due = 0;
    int lastKey = -1;
    for (int k = 0; k < p->queued; ++k) {
        const LCDStreamQueueEntry& e = p->queue[(p->readIndex + k) % kStreamQueueSize];
        if (e.due > now) break;
        if ((e.word & kStreamMetadataBit) == 0 && (e.word & 3) == kVideoFrameKey) lastKey = k;
        ++due;
    }
    const int skip = lastKey > 0 ? lastKey : 0;
    for (int k = 0; k < skip; ++k) takeEntry(p, false);
    for (int k = skip; k < due; ++k) takeEntry(p, true);

    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    if (frame != nullptr && p->video.context != nullptr && p->video.context == frame->bitmap)
        frame->allRowsUpdated = 1;
    return 0;
}

int LCDStreamPlayer_getBufferedFrameCount(LCDStreamPlayer* p) { return p != nullptr ? p->queued : 0; }
int LCDStreamPlayer_getBytesRead(LCDStreamPlayer* p) { return p != nullptr ? p->bytesRead : 0; }

int streamResponseCallback(HTTPConnection* c, int status, const char* data, size_t length)
{
    if (status != 200) return -1;
    auto* p = static_cast<LCDStreamPlayer*>(qv_http_getUserdata(c));
    if (p == nullptr || data == nullptr) return 0;
    const int n = length > size_t(INT32_MAX) ? INT32_MAX : int(length);
    return LCDStreamPlayer_addData(p, reinterpret_cast<const uint8_t*>(data), n);
}

void receiveTCPData(TCPConnection* c)
{
    auto* p = static_cast<LCDStreamPlayer*>(qv_tcp_getUserdata(c));
    if (p == nullptr) return;
    uint8_t buffer[kStreamTCPReadSize];
    while (qv_tcp_getBytesAvailable(c) > 0) {
        const int got = qv_tcp_read(c, buffer, sizeof buffer);
        if (got < 0) {
            p->tcpReadError = got;
            break;
        }
        if (got == 0) break;
        LCDStreamPlayer_addData(p, buffer, got);  // what the parser leaves is dropped
    }
}

int ringbufferread(void* ring, void* buffer, uint32_t length)
{
    const int n = length > uint32_t(INT32_MAX) ? INT32_MAX : int(length);
    return RingBuffer_readData(static_cast<RingBuffer*>(ring), buffer, n);
}

}
