// The file player. Positions are output bytes (decoded data) unless named
// otherwise. The game thread takes the sound lock around every change; the
// refill runs under the same lock on the audio thread just before the
// mixer's render, so a player is never unlinked, resized or closed in the
// middle of its refill or render. Everything the audio thread uses (MP3
// state and decoder, ADPCM state and its read buffer, the ring buffer) is
// made on the game thread.
#include "audio/fileplayer.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "audio/fixedpoint.h"
#include "audio/http_reads.h"
#include "audio/mp3stream.h"
#include "audio/sampleplayer.h"
#include "audio/soundlib.h"
#include "audio/channel.h"
#include "base/filesys.h"
#include "base/mem.h"

namespace {

// Head of a singly linked list threaded through FilePlayer::next. FilePlayer_play pushes at the
// front; pause, stop and deinit unlink. The refill walks this list, so a player that is not on it
// gets no new data from updateFilePlayers.
FilePlayer* activePlayers = nullptr;
int refillDepth = 0;  // one refilling thread at a time (under the sound lock)
// Static storage, so the text is still there after fileplayer_openFile has returned with its
// error.
char errorText[SD_MAX_PATH + 40];

constexpr float kDefaultBufferSeconds = 0.25f;
constexpr int kRingReserve = 4;

// Adapters that let the ADPCM decoder do its own file access; the void pointer is the SDFileHandle
// kept in ADPCMState::file.
int adpcmRead(void* file, void* buffer, unsigned int length)
{
    return sd_read(static_cast<SDFileHandle*>(file), buffer, length);
}
int adpcmSeek(void* file, int offset, int whence)
{
    return sd_seek(static_cast<SDFileHandle*>(file), offset, whence);
}

bool isPlaying(const FilePlayer* p) { return (p->source.flags & kSourcePlaying) != 0; }

// The sound source's dealloc: the player record starts with its source head.
void deallocPlayer(SoundSource* source) { FilePlayer_deinit(reinterpret_cast<FilePlayer*>(source)); }

// Walks the links rather than the nodes, so removing the head needs no special case. A player that
// is not listed is left alone, which lets pause, stop and deinit call this without checking first.
void unlinkActive(FilePlayer* p)
{
    for (FilePlayer** link = &activePlayers; *link != nullptr; link = &(*link)->next) {
        if (*link == p) {
            *link = p->next;
            p->next = nullptr;
            return;
        }
    }
}

bool isActive(const FilePlayer* p)
{
    for (FilePlayer* q = activePlayers; q != nullptr; q = q->next)
        if (q == p) return true;
    return false;
}

// At least one character must precede the extension, so a bare ".mp3" does not count. The answer
// selects the MP3 branch in opening, seeking and refilling alike.
bool isMP3Path(const char* path)
{
    size_t n = strlen(path);
    return n >= 5 && strcasecmp(path + n - 4, ".mp3") == 0;
}

bool isStream(const FilePlayer* p) { return p->streamSource != nullptr || p->dataLength == QV_FILEPLAYER_STREAM_LENGTH; }

// The ADPCM state holds its own copy of the handle, which has to be cleared together with p->file
// or the decoder would read through a closed file. The decoders themselves are kept, so a later
// reopen can continue without parsing the header again.
void closeFile(FilePlayer* p)
{
    if (p->file != nullptr) sd_close(p->file);
    p->file = nullptr;
    if (p->adpcm != nullptr) p->adpcm->file = nullptr;
}

void freeDecoders(FilePlayer* p)
{
    if (p->mp3 != nullptr) FilePlayerMP3State_free(p->mp3);
    p->mp3 = nullptr;
    if (p->adpcm != nullptr) {
        ADPCM_deinit(p->adpcm);
        qv_free(p->adpcm);
    }
    p->adpcm = nullptr;
}

// The ring buffer's byte size for the buffer length, or -1 when the length
// is not a positive finite number or the size does not fit.
int ringBytes(const FilePlayer* p, float seconds)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative lengths.
    // As an example of the size below, 0.25 s at an output rate of 44100 with 4-byte frames gives
    // 44100 bytes.
    if (!(seconds > 0.0f) || !isfinite(seconds)) return -1;
    const float bytes = seconds * (float)SoundLib_sampleRate * (float)fileplayer_bytesPerFrame(p->format);
    if (!(bytes >= 1.0f) || bytes > (float)(INT32_MAX / 2)) return -1;
    return (int)bytes;
}

bool sizeRing(FilePlayer* p, float seconds)
{
    int bytes = ringBytes(p, seconds);
    if (bytes < 0 || !RingBuffer_setSize(&p->ring, bytes, kRingReserve)) {
        SoundLib_setError("Couldn't allocate buffer");
        return false;
    }
    // The marker is a position inside the ring, so it means nothing once the ring has been
    // resized.
    p->rateChangePosition = -1;
    return true;
}

}  // namespace

extern "C" {

// Bit 0 of the format doubles the size for stereo and formats from 2 up double it for 16-bit
// samples: 0 gives 1 byte, 1 and 2 give 2, 3 gives 4. For the ADPCM formats 4 and 5 the result is
// the size of a decoded frame, 2 or 4.
int fileplayer_bytesPerFrame(int format) { return 1 << ((format & 1) + (format >= 2 ? 1 : 0)); }

void fileplayer_recomputeStep(FilePlayer* p)
{
    if (p->fileSampleRate == 0 || SoundLib_sampleRate == 0) return;
    // The step is source frames per output frame in 16.16 fixed point: a 22050 Hz file at rate 1
    // on a 44100 Hz output gives 32768, half a frame. The negated test below also turns a NaN rate
    // into 0, and the upper clamp keeps the value within a signed 32-bit step, which the renderer
    // needs.
    double step = (double)p->fileSampleRate * (double)p->rate * 65536.0 / (double)SoundLib_sampleRate;
    if (!(step > 0.0)) step = 0.0;
    if (step > (double)INT32_MAX) step = (double)INT32_MAX;
    p->step = (uint32_t)step;
}

// The read position as an output offset: -1 without an open file.
int64_t fileplayer_readOffset(FilePlayer* p)
{
    if (p->file == nullptr) return -1;
    if (p->adpcm != nullptr) return p->adpcmPosition;
    int at = sd_tell(p->file);
    if (at < 0) return -1;
    if (p->mp3 != nullptr && p->path != nullptr && isMP3Path(p->path)) {
        FilePlayerMP3State* m = p->mp3;
        if (m->exact) return mp3_exactReadOffset(p);
        if (at <= m->dataStart || m->dataSize <= 0) return 0;
        // Without an exact position the output offset is estimated in proportion to the file
        // position. With data starting at 1000, 10000 bytes of data and a dataLength of 100000,
        // file position 6000 maps to 50000. The result is then rounded down to a whole frame so
        // that channels and sample bytes stay aligned.
        float f = (float)(at - m->dataStart) * (float)p->dataLength / (float)m->dataSize;
        int64_t off = f >= 4294967295.0f ? (int64_t)UINT32_MAX : (int64_t)f;
        int bpf = fileplayer_bytesPerFrame(p->format);
        return off / bpf * bpf;
    }
    // Uncompressed data follows the 16-byte header directly, so file and output offsets differ by
    // that constant; fileplayer_setReadOffset adds it back.
    return at - 16;
}

// Moves the reading to an output offset (the file's data, not the ring).
void fileplayer_setReadOffset(FilePlayer* p, uint32_t offset)
{
    if (p->path == nullptr || p->streamSource != nullptr) return;
    if (p->file == nullptr) {
        // With the file closed the target is only remembered; fileplayer_openFile applies it once
        // there is a handle to seek.
        p->resumePosition = offset;
        return;
    }
    if (p->adpcm != nullptr) {
        ADPCMState* a = p->adpcm;
        const bool stereo = (a->flags & kADPCMStereo) != 0;
        // Decoded bytes in one block. A mono block of 256 bytes yields 4 * 256 - 14 = 1010.
        // Seeking to offset 3000 then lands in block 2 at 2020, and the loop below decodes and
        // discards the remaining 980 bytes in pieces of 512 and 468, since decoding has to run
        // from a block's start.
        const int64_t perBlock = 4 * (int64_t)ADPCM_getBlockSize(a) - (stereo ? 28 : 14);
        int64_t block = (perBlock > 0 && offset > 0) ? offset / perBlock : 0;
        a->file = p->file;
        ADPCM_setOffset(a, (int)(offset > INT32_MAX ? INT32_MAX : offset));
        p->adpcmPosition = (uint32_t)(block * (perBlock > 0 ? perBlock : 0));
        // Decode up to the offset itself inside its block.
        int16_t skip[256];
        while (p->adpcmPosition < offset) {
            uint32_t want = offset - p->adpcmPosition;
            if (want > sizeof skip) want = sizeof skip;
            int got = ADPCM_decode(a, skip, (int)want);
            // A decoder that delivers nothing ends the skip instead of spinning, and adpcmPosition
            // then tells where reading really stands.
            if (got <= 0) break;
            p->adpcmPosition += (uint32_t)got;
        }
        return;
    }
    if (p->mp3 != nullptr && p->path != nullptr && isMP3Path(p->path)) {
        mp3_seekFile(p, offset);
        return;
    }
    int64_t at = (int64_t)offset + 16;
    sd_seek(p->file, at > INT32_MAX ? INT32_MAX : (int)at, SEEK_SET);
}

// Changes the file's rate and the step derived from it. When the rate becomes known for the first
// time, it also settles requests made in seconds before that: bit 1 of secondsPending is a loop
// range, bit 2 a start position. Later rate changes leave offsets as they are.
void fileplayer_setSampleRate(FilePlayer* p, uint32_t rate)
{
    if (rate == p->fileSampleRate) return;
    const uint32_t previous = p->fileSampleRate;
    p->fileSampleRate = rate;
    if (rate == 0) return;
    fileplayer_recomputeStep(p);
    if (previous != 0) return;
    const int bpf = fileplayer_bytesPerFrame(p->format);
    if ((p->secondsPending & 1) != 0) {
        uint32_t start = qv_truncToUInt32(p->loopStartSeconds * (float)rate);
        uint32_t end = qv_truncToUInt32(p->loopEndSeconds * (float)rate);
        p->loopStart = start * (uint32_t)bpf;
        p->loopEnd = end > start ? end * (uint32_t)bpf : 0;
    }
    if ((p->secondsPending & 2) != 0) {
        uint32_t frame = qv_truncToUInt32((float)rate * p->startSeconds);
        // Cleared before the call, so that nothing reached from FilePlayer_setCurrentOffset finds
        // the request still pending.
        p->secondsPending = 0;
        FilePlayer_setCurrentOffset(p, frame);
    }
    p->secondsPending = 0;
}

void FilePlayer_installHooks(void)
{
    SoundLibHooks h = {};
    h.updateFilePlayers = updateFilePlayers;
    h.getActiveFilePlayers = getActiveFilePlayers;
    h.restoreActiveFilePlayers = restoreActiveFilePlayers;
    h.resetFilePlayers = resetFilePlayers;
    SoundLib_setHooks(&h);
    ADPCM_setFileFunctions(adpcmRead, adpcmSeek);
}

// Prepares a raw record, overwriting whatever it held, so it must not be used on a player that
// still owns a file, path or ring. A repeatCount of 1 means play once, and rateChangePosition
// starts at -1 because 0 is a real ring position.
void FilePlayer_init(FilePlayer* p)
{
    if (p == nullptr) return;
    FilePlayer_installHooks();
    memset(p, 0, sizeof *p);
    SoundSource_init(&p->source, nullptr, deallocPlayer);
    p->bufferLength = kDefaultBufferSeconds;
    p->rateChangePosition = -1;
    p->rate = 1.0f;
    p->repeatCount = 1;
    p->fadeTargetLeft = p->fadeTargetRight = 1.0f;
    RingBuffer_init(&p->ring);
}

// The dealloc function doubles as the type tag: FilePlayer_init stores deallocPlayer, which is
// local to this file, so a source carrying it can be cast to FilePlayer.
int FilePlayer_isFilePlayer(const SoundSource* source)
{
    return source != nullptr && source->dealloc == deallocPlayer ? 1 : 0;
}

// Takes the player out of the mixer's reach first, then releases decoders, network request, file,
// path and ring, clearing the pointers as it goes. The record's own memory is left to its owner.
void FilePlayer_deinit(FilePlayer* p)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->source.flags &= (uint8_t)~kSourcePlaying;
    unlinkActive(p);
    freeDecoders(p);
    if (p->http != nullptr) qv_http_release(p->http);
    p->http = nullptr;
    p->streamSource = nullptr;
    closeFile(p);
    if (p->path != nullptr) qv_free(p->path);
    p->path = nullptr;
    RingBuffer_deinit(&p->ring);
}

// Tries the path as given, then with ".qva" and ".mp3" appended, and takes the first that exists.
// The failure returns come before the player is touched, so a refused path leaves the previous one
// in place. On success the loop, fade, rate and position settings go back to their defaults, while
// the file itself is opened later.
int FilePlayer_setPath(FilePlayer* p, const char* path)
{
    if (p == nullptr || path == nullptr) return 0;
    SoundLockGuard lock;
    if (isPlaying(p)) {
        SoundLib_setError("file already playing");
        return 0;
    }
    char* chosen = nullptr;
    int size = sd_filesize(path);
    if (size >= 0) {
        chosen = qv_strdup(path);
    } else {
        const char* extensions[] = {"qva", "mp3"};
        for (const char* ext : extensions) {
            char* candidate = nullptr;
            if (qv_asprintf(&candidate, "%s.%s", path, ext) < 0 || candidate == nullptr) continue;
            size = sd_filesize(candidate);
            if (size >= 0) {
                chosen = candidate;
                break;
            }
            qv_free(candidate);
        }
    }
    if (size < 0) {
        SoundLib_setError(sd_geterr());
        return 0;
    }
    // A file needs at least the 16 bytes of the header to be worth opening.
    if (size <= 15) {
        qv_free(chosen);
        SoundLib_setError("file too small");
        return 0;
    }
    if (chosen == nullptr) {
        SoundLib_setError("Couldn't allocate buffer");
        return 0;
    }
    if (p->path != nullptr) qv_free(p->path);
    p->path = chosen;
    p->repeatCount = 1;
    p->fadeTargetLeft = p->fadeTargetRight = 1.0f;
    p->fadeFramesLeft = 0;
    p->fadeCallback = nullptr;
    p->fadeUserdata = nullptr;
    p->playerFlags &= (uint8_t)~(kFilePlayerUnderrun | 4 | kFilePlayerReachedEnd | kFilePlayerFoundMP3Header);
    // Zero marks the header as unread; fileplayer_openFile then does a full first open instead of
    // a plain reopen.
    p->dataLength = 0;
    p->rate = 1.0f;
    fileplayer_recomputeStep(p);
    closeFile(p);
    freeDecoders(p);
    if (p->http != nullptr) qv_http_release(p->http);
    p->http = nullptr;
    p->streamSource = nullptr;
    p->streamUserdata = nullptr;
    p->source.render = FilePlayer_render;
    p->loopStart = p->loopEnd = 0;
    p->loopCallback = nullptr;
    p->loopUserdata = nullptr;
    p->resumePosition = 0;
    p->streamRate = 0;
    p->rateChangePosition = -1;
    RingBuffer_reset(&p->ring);
    return 1;
}

int FilePlayer_isValid(FilePlayer* p) { return p != nullptr && (p->path != nullptr || p->streamSource != nullptr); }

// Opens the file (game thread): 1 when it is open and positioned.
int fileplayer_openFile(FilePlayer* p)
{
    // Having nothing to open counts as success, which lets stream players and players with an open
    // file go through the same callers.
    if (p->path == nullptr || p->file != nullptr || p->streamSource != nullptr) return 1;
    p->file = sd_open(p->path, kSDOpenRead | kSDOpenReadData);
    if (p->file == nullptr) {
        snprintf(errorText, sizeof errorText, "Couldn't open file at %s", p->path);
        SoundLib_setError(errorText);
        return 0;
    }
    // A known length means an earlier open already parsed the file. The decoders are still there,
    // so the new handle is passed on and reading goes back to where FilePlayer_stop left it.
    if (p->dataLength != 0) {
        if (p->adpcm != nullptr) p->adpcm->file = p->file;
        if (p->mp3 != nullptr) p->mp3->held = 0;
        fileplayer_setReadOffset(p, p->resumePosition);
        return 1;
    }
    const int fileSize = sd_filesize(p->path);
    if (!isMP3Path(p->path)) {
        uint8_t header[16];
        if (fileSize < 16 || sd_read(p->file, header, 16) != 16 || memcmp(header, "Quorvane AUD", 12) != 0) {
            closeFile(p);
            SoundLib_setError("couldn't read header");
            return 0;
        }
        // The last four header bytes form a little-endian word: the low 24 bits are the sample
        // rate, the top 8 the format. Bytes 44 AC 00 03 in hex give a rate of 44100 and format 3,
        // that is 4 bytes per frame.
        const uint32_t word = (uint32_t)header[12] | ((uint32_t)header[13] << 8) | ((uint32_t)header[14] << 16) |
                              ((uint32_t)header[15] << 24);
        const uint32_t rate = word & 0xFFFFFF;
        const int format = (int)(word >> 24);
        // Formats above 5 (flag bits set, compressed bodies) and a rate of 0
        // cannot be streamed.
        if (format > 5 || rate == 0) {
            closeFile(p);
            SoundLib_setError("couldn't read header");
            return 0;
        }
        if (format == kSoundADPCMMono || format == kSoundADPCMStereo) {
            // ADPCM files carry a little-endian 16-bit block size after the header, so their body
            // starts at byte 18, which is why 18 is subtracted for the length below.
            uint8_t b[2];
            if (sd_read(p->file, b, 2) != 2) {
                closeFile(p);
                SoundLib_setError("couldn't read block size");
                return 0;
            }
            const int stereo = format == kSoundADPCMStereo;
            ADPCMState* a = static_cast<ADPCMState*>(qv_calloc(1, sizeof(ADPCMState)));
            if (a != nullptr) ADPCM_init(a, b[0] | (b[1] << 8), stereo);
            if (a == nullptr || a->data == nullptr) {
                if (a != nullptr) qv_free(a);
                closeFile(p);
                SoundLib_setError("Couldn't allocate buffer");
                return 0;
            }
            a->file = p->file;
            p->adpcm = a;
            p->adpcmPosition = 0;
            // From here on the player is described by its decoded form. Lengths, offsets and loop
            // points count 16-bit output, so the rest of the code needs no ADPCM case when
            // converting frames to bytes.
            p->format = (uint8_t)(stereo ? kSound16bitStereo : kSound16bitMono);
            p->dataLength = (uint32_t)ADPCM_outputBytesAtDataOffset(a, fileSize - 18);
        } else {
            p->format = (uint8_t)format;
            const uint32_t bpf = (uint32_t)fileplayer_bytesPerFrame(format);
            // A trailing partial frame is cut off: a 1019-byte file with 4-byte frames has 1003
            // bytes of body and a dataLength of 1000.
            p->dataLength = (uint32_t)(fileSize - 16) / bpf * bpf;
        }
        p->source.flags = (uint8_t)((p->source.flags & ~kSourceStereo) | ((p->format & 1) ? kSourceStereo : 0));
        // Has to follow the assignments of format and dataLength: it may carry out a pending seek
        // in seconds, which converts frames with the one and clamps to the other.
        fileplayer_setSampleRate(p, rate);
    } else {
        // A state left from an earlier attempt is reused, so a failed open followed by a retry
        // does not take a second decoder.
        if (p->mp3 == nullptr) p->mp3 = FilePlayerMP3State_new();
        if (p->mp3 == nullptr) {
            closeFile(p);
            SoundLib_setError(MP3DecoderCount() >= kMaxMP3Decoders ? "too many MP3 players"
                                                                   : "Couldn't allocate buffer");
            return 0;
        }
        if (!findMP3Data(p, fileSize)) {
            closeFile(p);
            SoundLib_setError("couldn't find mp3 data");
            return 0;
        }
        p->source.flags = (uint8_t)((p->source.flags & ~kSourceStereo) | ((p->format & 1) ? kSourceStereo : 0));
    }
    if (p->resumePosition != 0 && p->file != nullptr) fileplayer_setReadOffset(p, p->resumePosition);
    return 1;
}

// Without reopen, a file player whose file is closed just stores the length, as the frame size may
// still be unknown; FilePlayer_play uses it when it first makes the ring. With reopen, the file is
// opened, the ring sized and filled at once, which is refused during playback.
int FilePlayer_setBufferSize(FilePlayer* p, int reopen, float seconds)
{
    if (p == nullptr) return 0;
    SoundLockGuard lock;
    if (ringBytes(p, seconds) < 0) {
        SoundLib_setError("Couldn't allocate buffer");
        return 0;
    }
    p->bufferLength = seconds;
    if (reopen) {
        if (isPlaying(p)) {
            SoundLib_setError("Can't change buffer size while fileplayer is playing");
            return 0;
        }
        if (!fileplayer_openFile(p)) return 0;
    }
    if (p->path == nullptr || p->file != nullptr || p->streamSource != nullptr) {
        const int before = RingBuffer_getSize(&p->ring);
        if (!sizeRing(p, seconds)) return 0;
        if (RingBuffer_getSize(&p->ring) != before) {
            // The buffered data is gone: the ring starts where reading is.
            int64_t at = fileplayer_readOffset(p);
            RingBuffer_setOutputOffset(&p->ring, (int)(at >= 0 ? at : p->resumePosition));
        }
    }
    if (reopen) FilePlayer_fillOutputBuffers(p);
    return 1;
}

// Opens the file if needed, makes the ring, rewinds a finished player, fills the ring and then
// joins the active list. A player that is already playing returns 1 at once and keeps its current
// repeat count.
int FilePlayer_play(FilePlayer* p, int repeat)
{
    if (p == nullptr) return 0;
    FilePlayer_installHooks();
    SoundLockGuard lock;
    if (isPlaying(p)) return 1;
    if (!fileplayer_openFile(p)) return 0;
    if ((p->source.flags & kSourceInChannel) == 0) SoundLib_addSource(&p->source);
    if (p->ring.data == nullptr && (p->path == nullptr || p->file != nullptr || p->streamSource != nullptr)) {
        if (!sizeRing(p, p->bufferLength)) return 0;
        int64_t at = fileplayer_readOffset(p);
        RingBuffer_setOutputOffset(&p->ring, (int)(at >= 0 ? at : 0));
    }
    // Rewind only a player that has played everything it read: one stopped
    // with the end already buffered resumes with what is buffered.
    if ((p->playerFlags & kFilePlayerReachedEnd) != 0 &&
        RingBuffer_getBytesAvailable(&p->ring) < fileplayer_bytesPerFrame(p->format))
        FilePlayer_setCurrentOffset(p, 0);
    // The end flag has to go before the refill below, which returns immediately while it is set.
    p->playerFlags &= (uint8_t)~(kFilePlayerUnderrun | kFilePlayerReachedEnd);
    // The count lives in 16 bits, hence the clamp. 0 loops without end, because the refill
    // decrements only counts above 1; a negative argument is treated the same way.
    p->repeatCount = (uint16_t)(repeat < 0 ? 0 : (repeat > 0xFFFF ? 0xFFFF : repeat));
    if (p->mp3 != nullptr) {
        // The length estimate counts from where decoding goes on.
        p->mp3->decoded = 0;
        p->mp3->frameCount = 0;
        if (p->file != nullptr) p->mp3->startPosition = sd_tell(p->file);
    }
    // Filled before the playing flag is set, so that the first render finds data instead of
    // reporting an underrun.
    FilePlayer_fillOutputBuffers(p);
    p->source.flags |= kSourcePlaying;
    // Inserting a listed player a second time would make its next pointer loop back into the list.
    if (!isActive(p)) {
        p->next = activePlayers;
        activePlayers = p;
    }
    return 1;
}

int FilePlayer_isPlaying(FilePlayer* p) { return p != nullptr && isPlaying(p) ? 1 : 0; }

// Unlike FilePlayer_stop, this keeps the file open and the source attached, and does not run the
// completion callback. The ring keeps its data, so playing resumes where it was.
void FilePlayer_pause(FilePlayer* p)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->source.flags &= (uint8_t)~kSourcePlaying;
    unlinkActive(p);
}

// Detaches the source and closes the file but keeps the ring's contents, so a later play continues
// with what was buffered. The completion callback comes last, when the player is already fully
// stopped, and only if it was playing; it runs with the sound lock held.
void FilePlayer_stop(FilePlayer* p)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    const bool wasPlaying = isPlaying(p);
    p->source.flags &= (uint8_t)~kSourcePlaying;
    unlinkActive(p);
    SoundLib_removeSource(&p->source);
    if (p->file != nullptr) {
        // The position must be taken before closing, as fileplayer_readOffset gives -1 without a
        // file.
        int64_t at = fileplayer_readOffset(p);
        if (at >= 0) p->resumePosition = (uint32_t)at;
        closeFile(p);
    }
    if (wasPlaying && p->source.completionCallback != nullptr)
        p->source.completionCallback(&p->source, p->source.completionUserdata);
}

void FilePlayer_setStopOnUnderflow(FilePlayer* p, int flag)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    if (flag)
        p->playerFlags |= kFilePlayerStopOnUnderflow;
    else
        p->playerFlags &= (uint8_t)~kFilePlayerStopOnUnderflow;
}

// Reading the flag clears it, so the answer covers the time since the previous call.
int FilePlayer_didUnderrun(FilePlayer* p)
{
    if (p == nullptr) return 0;
    SoundLockGuard lock;
    int r = (p->playerFlags & kFilePlayerUnderrun) != 0;
    p->playerFlags &= (uint8_t)~kFilePlayerUnderrun;
    return r;
}

void FilePlayer_setRate(FilePlayer* p, float rate)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->rate = rate;
    fileplayer_recomputeStep(p);
}

float FilePlayer_getRate(FilePlayer* p) { return p != nullptr ? p->rate : 0.0f; }

void FilePlayer_setRateModulator(FilePlayer* p, SynthSignal* signal)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->rateModulator = signal;
    // A smooth modulator ramps from the last value, so a new one starts from the unmodulated
    // speed.
    p->lastModulatorValue = 1.0f;
    SynthSignal_setWanted(signal);
}

SynthSignal* FilePlayer_getRateModulator(FilePlayer* p) { return p != nullptr ? p->rateModulator : nullptr; }

void FilePlayer_setLoopRange(FilePlayer* p, uint32_t start, uint32_t end)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    // Frames become bytes by the file's format: read the header first.
    if (p->dataLength == 0 && p->path != nullptr && !fileplayer_openFile(p)) return;
    const uint32_t bpf = (uint32_t)fileplayer_bytesPerFrame(p->format);
    p->loopStart = start * bpf;
    // An end at or before the start is stored as 0, which means no loop end: repeats then run to
    // the end of the data and return to loopStart.
    p->loopEnd = end > start ? end * bpf : 0;
    // This range replaces one still waiting in seconds, which would otherwise overwrite it when
    // the rate becomes known.
    p->secondsPending &= (uint8_t)~1;
}

void FilePlayer_setLoopRangeSeconds(FilePlayer* p, float start, float end)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    if (p->fileSampleRate != 0) {
        const float rate = (float)p->fileSampleRate;
        FilePlayer_setLoopRange(p, qv_truncToUInt32(start * rate), qv_truncToUInt32(end * rate));
        return;
    }
    p->loopStartSeconds = start;
    p->loopEndSeconds = end;
    p->secondsPending |= 1;
}

void FilePlayer_setLoopCallback(FilePlayer* p, SoundLoopCallback callback, void* userdata)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->loopCallback = callback;
    p->loopUserdata = userdata;
}

// Seeks to a frame; streams cannot seek and are left alone. During playback the ring is not reset
// and reading moves to the new place. On a stopped player the ring is emptied, so the next play
// starts at the new position.
void FilePlayer_setCurrentOffset(FilePlayer* p, uint32_t frame)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    if (isStream(p)) return;
    if (p->dataLength == 0 && p->path != nullptr && !fileplayer_openFile(p)) return;
    // Computed in 64 bits because a large frame number times 4 does not fit in 32. The cap at
    // 0xFFFFFFF0 is a multiple of the possible frame sizes 1, 2 and 4.
    const uint64_t wide = (uint64_t)frame * (uint64_t)fileplayer_bytesPerFrame(p->format);
    const uint32_t offset = wide > 0xFFFFFFF0u ? 0xFFFFFFF0u : (uint32_t)wide;
    const uint32_t clamped = p->dataLength != 0 && offset > p->dataLength ? p->dataLength : offset;
    if (isPlaying(p)) {
        RingBuffer_setOutputOffset(&p->ring, (int)offset);
        fileplayer_setReadOffset(p, clamped);
        return;
    }
    RingBuffer_reset(&p->ring);
    RingBuffer_setOutputOffset(&p->ring, (int)offset);
    p->rateChangePosition = -1;
    fileplayer_setReadOffset(p, clamped);
    p->playerFlags &= (uint8_t)~kFilePlayerReachedEnd;
}

void FilePlayer_setCurrentOffsetSeconds(FilePlayer* p, float seconds)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    if (p->fileSampleRate != 0) {
        FilePlayer_setCurrentOffset(p, qv_truncToUInt32((float)p->fileSampleRate * seconds));
        return;
    }
    // Seconds cannot become frames before the file's rate is known, so fileplayer_setSampleRate
    // finishes this later.
    p->startSeconds = seconds;
    p->secondsPending |= 2;
}

int FilePlayer_getCurrentOffset(FilePlayer* p)
{
    if (p == nullptr || p->path == nullptr) return -1;
    SoundLockGuard lock;
    int64_t read = p->file != nullptr ? fileplayer_readOffset(p) : (int64_t)p->resumePosition;
    if (read < 0) read = p->resumePosition;
    // What is heard lags behind what was read by the bytes still buffered. If reading has already
    // wrapped, the difference falls below the loop start and one loop length is added: with a loop
    // from 1000 to 5000, reading at 1200 and 600 bytes buffered, 600 becomes 4600.
    int64_t at = read - RingBuffer_getBytesAvailable(&p->ring);
    if (at < (int64_t)p->loopStart) at += (int64_t)(p->loopEnd != 0 ? p->loopEnd : p->dataLength) - p->loopStart;
    if (at < 0) at = 0;
    return (int)(at / fileplayer_bytesPerFrame(p->format));
}

// May open the file to learn its length. Streams have no fixed length and report 0.
uint32_t FilePlayer_getLength(FilePlayer* p)
{
    if (p == nullptr) return 0;
    SoundLockGuard lock;
    if (p->dataLength == 0 && !fileplayer_openFile(p)) return 0;
    if (p->dataLength == QV_FILEPLAYER_STREAM_LENGTH) return 0;
    return p->dataLength / (uint32_t)fileplayer_bytesPerFrame(p->format);
}

// Limits to 0..1; the negated test sends NaN to 0.
static float clampUnit(float v)
{
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Records the fade; FilePlayer_render does the ramp chunk by chunk from the current volume, then
// calls the callback once. A new fade replaces a running one together with its callback.
void FilePlayer_fadeVolume(FilePlayer* p, int frames, FilePlayerFadeCallback callback, void* userdata, float left,
                           float right)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->fadeTargetLeft = clampUnit(left);
    p->fadeTargetRight = clampUnit(right);
    p->fadeFramesLeft = frames > 0 ? frames : 0;
    p->fadeCallback = callback;
    p->fadeUserdata = userdata;
}

// Cancels a running fade and drops its callback without calling it, so the ramp cannot overwrite
// the volume set here.
void FilePlayer_setVolume(FilePlayer* p, float left, float right)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->fadeTargetLeft = p->fadeTargetRight = 0.0f;
    p->fadeFramesLeft = 0;
    p->fadeCallback = nullptr;
    p->fadeUserdata = nullptr;
    SoundSource_setVolume(&p->source, left, right);
}

uint32_t FilePlayer_getPlayTime(FilePlayer* p) { return p != nullptr ? p->playTime : 0; }

float FilePlayer_getBufferSeconds(FilePlayer* p)
{
    if (p == nullptr || p->fileSampleRate == 0) return 0.0f;
    SoundLockGuard lock;
    const float bpf = (float)fileplayer_bytesPerFrame(p->format);
    const int available = RingBuffer_getBytesAvailable(&p->ring);
    if (p->rateChangePosition < 0 || p->streamRate == 0)
        return (float)available / bpf / (float)p->fileSampleRate;
    // Buffered bytes ahead of the marker play at the current rate and the rest at streamRate, so
    // the two parts are timed separately. The marker may lie beyond the ring's wrap: with a size
    // of 1000, output at 900 and the marker at 100, -800 becomes 200 bytes.
    int before = p->rateChangePosition - p->ring.outputPosition;
    if (before <= 0) before += RingBuffer_getSize(&p->ring);
    if (before > available) before = available;
    return (float)before / bpf / (float)p->fileSampleRate + (float)(available - before) / bpf / (float)p->streamRate;
}

// ---------------------------------------------------------------------------
// The mixer's side.

void updateFilePlayers(void)
{
    SoundLockGuard lock;
    for (FilePlayer* p = activePlayers; p != nullptr;) {
        // Taken before the refill, because a loop callback run from there may stop the player, and
        // unlinking clears its next pointer.
        FilePlayer* next = p->next;
        if ((p->playerFlags & kFilePlayerFedByOwner) == 0) FilePlayer_fillOutputBuffers(p);
        p = next;
    }
}

FilePlayer* getActiveFilePlayers(void) { return activePlayers; }
void restoreActiveFilePlayers(FilePlayer* list) { activePlayers = list; }
// Forgets the list without touching the players in it; their flags and next pointers stay as they
// were.
void resetFilePlayers(void) { activePlayers = nullptr; }

// Tops up the ring by one read or decode run, then calls itself when room is left or the end was
// reached. It handles loops at reading time, so the loop callback runs when the wrap is read,
// ahead of its being heard.
void FilePlayer_fillOutputBuffers(FilePlayer* p)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    // The refill calls itself to handle a wrap or the end at once; a short
    // file or a low rate can ask for that many times in one block. What is
    // not read now is read in the next block, so the guard is silent.
    if (refillDepth >= 7) return;
    // Restores the depth on whichever of the many returns is taken.
    struct Depth {
        Depth() { ++refillDepth; }
        ~Depth() { --refillDepth; }
    } depth;

    if (p->file == nullptr && p->streamSource == nullptr) return;
    if ((p->playerFlags & kFilePlayerReachedEnd) != 0) return;
    if (p->ring.data == nullptr) return;

    const bool stream = isStream(p);
    const int bpf = fileplayer_bytesPerFrame(p->format);
    int space = RingBuffer_getInputAvailableSize(&p->ring);
    int64_t pos = 0;
    if (!stream) {
        pos = fileplayer_readOffset(p);
        if (pos < 0) return;
        if ((uint64_t)pos >= p->dataLength || (p->loopEnd != 0 && (uint64_t)pos >= p->loopEnd)) {
            // The last pass ignores loopEnd and runs on to the end of the data. With a repeat of
            // 3, the first wrap makes the count 2, the second makes it 1, and the third pass ends
            // the file.
            if (p->repeatCount == 1) {
                if ((uint64_t)pos >= p->dataLength) {
                    p->playerFlags |= kFilePlayerReachedEnd;
                    return;
                }
            } else {
                if (p->repeatCount > 1) --p->repeatCount;
                fileplayer_setReadOffset(p, p->loopStart);
                pos = p->loopStart;
                if (p->loopCallback != nullptr) {
                    p->loopCallback(&p->source, p->loopUserdata);
                    // The callback may have stopped the player or closed its file, so nothing more
                    // is read in that case.
                    if (!isPlaying(p) || p->file == nullptr) return;
                }
            }
        }
        // Reading stops exactly at the end of the data, or at the loop end while repeats remain,
        // so the next call sees the position on the boundary and wraps without reading beyond it.
        int64_t limit = (int64_t)p->dataLength - pos;
        if (p->loopEnd != 0 && p->repeatCount != 1) {
            int64_t end = p->loopEnd < p->dataLength ? p->loopEnd : p->dataLength;
            if (end - pos < limit) limit = end - pos;
        }
        if (limit < space) space = (int)(limit < 0 ? 0 : limit);
        if (space % bpf != 0) {
            fputs("bad loadlen\n", stdout);
            space -= space % bpf;
        }
    }
    if (space <= 0) return;
    const int before = space;

    if (p->mp3 != nullptr && (stream || (p->path != nullptr && isMP3Path(p->path)))) {
        if ((p->playerFlags & kFilePlayerFoundMP3Header) == 0 && !findMP3Data(p, 0)) return;
        int produced = 0;
        while (produced < space) {
            int r = _decodeNextMP3Frame(p);
            if (r < 0) {
                // The length of an MP3 file may be an estimate. When decoding ends, it is replaced
                // by what was really produced, so the end test further down takes effect.
                if (r != -15 && !stream) p->dataLength = (uint32_t)(pos + produced);
                break;
            }
            if (r == 0) break;
            produced += r;
        }
    } else if (p->adpcm != nullptr) {
        // The decoder writes 16-bit samples, so byte counts are kept even.
        int want = space & ~1;
        int got = ADPCM_decode(p->adpcm, reinterpret_cast<int16_t*>(RingBuffer_getInputPointer(&p->ring)), want);
        if (got > 0) {
            RingBuffer_moveInputPointer(&p->ring, got & ~1);
            p->adpcmPosition += (uint32_t)(got & ~1);
        } else {
            // Nothing more can be decoded, so the data ends here; the check below then goes
            // straight to the wrap or the end.
            p->dataLength = (uint32_t)pos;
        }
    } else {
        int got = sd_read(p->file, RingBuffer_getInputPointer(&p->ring), (uint32_t)space);
        if (got < 0) return;
        if (got == 0) {
            // The file is shorter than its header said: it ends here.
            p->dataLength = (uint32_t)pos;
        } else {
            RingBuffer_moveInputPointer(&p->ring, got);
        }
    }

    const int more = RingBuffer_getInputAvailableSize(&p->ring);
    // Small gaps of up to 64 bytes wait for the next block. Standing on the end of the data forces
    // another round regardless, so that a loop joins without a gap and the end flag is set while
    // the last data is still buffered.
    bool again = more > 64 && more != before;
    if (!stream) {
        int64_t at = fileplayer_readOffset(p);
        if (at >= 0 && (uint64_t)at >= p->dataLength) again = true;
    }
    if (again && (p->playerFlags & kFilePlayerReachedEnd) == 0) FilePlayer_fillOutputBuffers(p);
}

// Mixes up to frames output frames in chunks. A chunk ends where the modulator changes, the fade
// finishes, the contiguous ring data runs out or the stream's rate changes, so within one chunk
// the step and gain ramps are linear.
int FilePlayer_render(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    FilePlayer* p = reinterpret_cast<FilePlayer*>(source);
    if (p == nullptr || !isPlaying(p) || frames <= 0) return 0;
    // Gains are fixed point with 28 fraction bits, so 1.0 is 268435456; the factor 0x1p-28f
    // further down converts back.
    int32_t gl = qv_gainFromFloat(p->source.leftVolume);
    int32_t gr = qv_gainFromFloat(p->source.rightVolume);
    if (gl < 0) gl = 0;
    if (gr < 0) gr = 0;

    int changeFrame = -1;
    float valueBefore = 1.0f, valueAfter = 1.0f;
    bool smooth = false;
    if (p->rateModulator != nullptr) {
        SynthSignal_step(p->rateModulator, frames);
        SynthSignalValue* v = SynthSignal_valueRecord(p->rateModulator);
        changeFrame = v->changeFrame;
        valueAfter = v->value;
        // A change strictly inside the block splits it: frames before changeFrame use the old
        // value, the rest the new one. Otherwise one value serves the whole block.
        valueBefore = (changeFrame > 0 && changeFrame < frames) ? v->valueBefore : v->value;
        smooth = (v->flags & kSignalSmooth) != 0;
    }
    const float startModulator = p->lastModulatorValue;
    if (p->rateModulator != nullptr && smooth) p->lastModulatorValue = valueAfter;

    int done = 0;
    bool any = false;
    while (done < frames) {
        const int bpf = fileplayer_bytesPerFrame(p->format);
        if (RingBuffer_getBytesAvailable(&p->ring) < bpf) {
            // Running dry after the end of the data is normal and not marked as an underrun.
            // FilePlayer_stop below then ends the playback and runs the completion callback.
            if ((p->playerFlags & kFilePlayerReachedEnd) == 0) p->playerFlags |= kFilePlayerUnderrun;
            if ((p->playerFlags & (kFilePlayerStopOnUnderflow | kFilePlayerReachedEnd)) != 0) FilePlayer_stop(p);
            p->playTime += (uint32_t)lroundf((float)done * p->rate);
            return any ? 1 : 0;
        }
        int avail = RingBuffer_getOutputAvailableSize(&p->ring);
        if (p->rateChangePosition >= 0) {
            const int out = p->ring.outputPosition;
            // The new rate takes effect exactly when the first byte recorded at that rate comes
            // up. The branch below shortens the chunk so that it cannot run past that point.
            if (p->rateChangePosition == out) {
                p->rateChangePosition = -1;
                if (p->streamRate != 0 && p->streamRate != p->fileSampleRate) fileplayer_setSampleRate(p, p->streamRate);
            } else if (p->rateChangePosition > out && p->rateChangePosition - out < avail) {
                avail = p->rateChangePosition - out;
            }
        }
        const int availFrames = avail / bpf;
        if (availFrames <= 0) break;

        int chunkEnd = frames;
        if (changeFrame > done && changeFrame < frames) chunkEnd = changeFrame;
        int n = chunkEnd - done;

        int64_t startStep = p->step, endStep = p->step;
        if (p->rateModulator != nullptr) {
            const float v = (changeFrame > done && changeFrame < frames) ? valueBefore : valueAfter;
            endStep = (int64_t)qv_truncToInt64((float)p->step * v);
            startStep = smooth ? (int64_t)qv_truncToInt64((float)p->step * startModulator) : endStep;
        }
        if (startStep > INT32_MAX) startStep = INT32_MAX;
        if (endStep > INT32_MAX) endStep = INT32_MAX;
        if (startStep < 0) startStep = 0;
        if (endStep < 0) endStep = 0;

        int32_t endL = gl, endR = gr;
        if (p->fadeFramesLeft > 0) {
            if (n > p->fadeFramesLeft) n = p->fadeFramesLeft;
            // A signed 32-bit gain with 28 fraction bits must stay below 8, hence the limit of 7.
            const int64_t tl = qv_gainFromFloat(p->fadeTargetLeft > 7.0f ? 7.0f : p->fadeTargetLeft);
            const int64_t tr = qv_gainFromFloat(p->fadeTargetRight > 7.0f ? 7.0f : p->fadeTargetRight);
            // Linear step towards the target over the frames left. From 1.0 to 0 with 1000 frames
            // left, a chunk of 250 ends at 0.75; the next starts there with 750 left and keeps the
            // same slope. The product needs 64 bits.
            endL = (int32_t)(gl + (tl - gl) * n / p->fadeFramesLeft);
            endR = (int32_t)(gr + (tr - gr) * n / p->fadeFramesLeft);
        }
        const int32_t stepChange = n > 0 ? (int32_t)((endStep - startStep) / n) : 0;

        int produced;
        int consumed;
        // At zero gain the frames count as produced but no source data is consumed, so the player
        // holds its place while silent. The gains still advance, so a fade up from 0 becomes
        // audible with the following chunk.
        if (gl == 0 && gr == 0) {
            produced = n;
            consumed = 0;
            gl = endL;
            gr = endR;
        } else {
            int position = 0;
            // May produce fewer than n frames when the ring's contiguous data runs out; the loop
            // then goes on with the next stretch. The phase carries the fraction of a source frame
            // across chunks, and position returns the source frames used.
            produced = fillSampleBuffer(left + done, right != nullptr ? right + done : nullptr, n,
                                        RingBuffer_getOutputPointer(&p->ring), 0, availFrames, &position, p->format,
                                        (int32_t)startStep, stepChange, &p->phase, &gl, endL, &gr, endR);
            if (right == nullptr && produced == n) gr = endR;
            consumed = position;
            if (produced > 0) any = true;
        }

        if (p->fadeFramesLeft > 0) {
            p->fadeFramesLeft -= produced;
            if (p->fadeFramesLeft <= 0) {
                // Sets the exact target, so rounding in the ramp leaves no remainder. The callback
                // fields are cleared and the volumes stored before the call, which lets the
                // callback start another fade.
                gl = qv_gainFromFloat(p->fadeTargetLeft);
                gr = qv_gainFromFloat(p->fadeTargetRight);
                p->fadeFramesLeft = 0;
                FilePlayerFadeCallback cb = p->fadeCallback;
                void* ud = p->fadeUserdata;
                p->fadeCallback = nullptr;
                p->fadeUserdata = nullptr;
                p->source.leftVolume = (float)gl * 0x1p-28f;
                p->source.rightVolume = (float)gr * 0x1p-28f;
                if (cb != nullptr) cb(p, ud);
                if (!isPlaying(p)) {
                    // The callback stopped the player, but this chunk has been mixed, so its data
                    // is still taken from the ring before leaving.
                    RingBuffer_moveOutputPointer(&p->ring, consumed * bpf);
                    done += produced;
                    break;
                }
            }
        }

        RingBuffer_moveOutputPointer(&p->ring, consumed * bpf);
        // The audible position wraps here, separately from the reading side. The overshoot is
        // carried over: with a loop from 1000 to 5000, offset 5040 becomes 1040.
        const uint32_t off = (uint32_t)RingBuffer_getOutputOffset(&p->ring);
        if (p->loopEnd != 0 && off >= p->loopEnd && p->repeatCount != 1)
            RingBuffer_setOutputOffset(&p->ring, (int)(p->loopStart + (off - p->loopEnd)));
        else if (!isStream(p) && p->dataLength != 0 && off >= p->dataLength)
            RingBuffer_setOutputOffset(&p->ring, (int)(p->loopStart + (off - p->dataLength)));

        done += produced;
        // A round that neither produced nor consumed would repeat itself forever.
        if (produced <= 0 && consumed <= 0) break;
    }
    // Stored back so that the next block continues a fade from the level reached here.
    p->source.leftVolume = (float)gl * 0x1p-28f;
    p->source.rightVolume = (float)gr * 0x1p-28f;
    p->playTime += (uint32_t)lroundf((float)done * p->rate);
    return 1;
}

}
