// Sample player: the state machine of scheduled starts, passes, repeats and
// fades around the shared sample renderer. Its render runs on the audio
// thread under the sound lock and never allocates; the game-thread setters
// size the ADPCM decode buffer for the rates they set.
#include "audio/sampleplayer.h"

#include <string.h>

#include "audio/channel.h"
#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// Plays one sample at a 16.16 step, forward or backward, through play ranges, repeats, pauses and
// starts set for a given time. Game calls mostly record pending values and flags under the sound
// lock; SamplePlayer_render acts on them, and startPlaying turns the pending values into current
// ones. Each block is rendered in segments that end at a modulator change, a scheduled start, the
// range's end or the end of decoded data. PCM is read in place, while ADPCM goes through a small
// decode buffer. That buffer has to begin at the current position, so code that moves the position
// must call adpcmSeek afterwards.
constexpr int32_t kMaxDecodeSamples = 1 << 20;

bool isStereoSample(const SamplePlayer* p) { return p->sample != nullptr && SoundFormat_isStereo(p->sample->word & 0xFF); }

// Source frames to advance per output frame, in 16.16 fixed point. A 22050 Hz sample at rate 1 on
// a 44100 Hz output gives 32768, half a frame. The player must have a sample.
int32_t stepFromRate(const SamplePlayer* p, float rate)
{
    float sampleRate = (float)p->sample->rate;
    return qv_truncToInt32(sampleRate * (rate * 65536.0f) / (float)SoundLib_sampleRate);
}

bool isPlaying(const SamplePlayer* p) { return (p->source.flags & kSourcePlaying) != 0; }

// True when a requested start has come due but the renderer has not picked it up yet. Setters use
// it to send their values to the coming start and not to the playing that is about to end.
bool startIsDue(const SamplePlayer* p)
{
    return (p->playerFlags & kPlayerStartRequested) != 0 && p->startTime <= SoundLib_getTime();
}

// Frames the sample's data holds.
int dataFrames(SamplePlayer* p)
{
    if (p->sample == nullptr) return 0;
    return AudioSample_getLength(p->sample);
}

// Decode samples a block of 256 output frames needs at the given step.
int32_t decodeNeed(int32_t step, bool stereo)
{
    // Widened before negating, since the lowest 32-bit step has no positive counterpart.
    int64_t s = step < 0 ? -(int64_t)step : step;
    // Three spare frames go on top of the distance covered. A step of 65536 needs 256 + 3 = 259
    // frames, or 518 samples in stereo.
    int64_t frames = s * 256 / 65536 + 3;
    int64_t samples = frames << (stereo ? 1 : 0);
    return samples > kMaxDecodeSamples ? kMaxDecodeSamples : (int32_t)samples;
}

void freeADPCMStream(SamplePlayerADPCM* a)
{
    if (a == nullptr) return;
    ADPCM_deinit(&a->decoder);
    qv_free(a->buffer);
    qv_free(a->staging);
    qv_free(a);
}

// Grows the decode buffer to hold what a block at this step needs. Only on
// the game thread: the audio thread renders what fits instead.
void ensureDecodeCapacity(SamplePlayer* p, int32_t step)
{
    SamplePlayerADPCM* a = p->adpcm;
    if (a == nullptr || SoundLib_isRendering()) return;
    int32_t need = decodeNeed(step, isStereoSample(p));
    if (need <= a->capacity) return;
    // Growing keeps the samples already decoded, which the next block still needs. On failure the
    // old buffer and capacity stay, and blocks render as much as fits.
    int16_t* grown = (int16_t*)qv_realloc(a->buffer, sizeof(int16_t) * (size_t)need);
    if (grown == nullptr) return;
    a->buffer = grown;
    a->capacity = need;
}

// Positions the decoder so the decode buffer starts at the given frame: the
// block holding it is restarted and the frames before it discarded.
void adpcmSeek(SamplePlayer* p, int frame)
{
    SamplePlayerADPCM* a = p->adpcm;
    if (a == nullptr) return;
    const bool stereo = isStereoSample(p);
    // Old samples belong to the old position, so they are dropped before the early returns below.
    a->count = 0;
    a->stagingCount = 0;
    if (frame < 0) frame = 0;
    const int blockSize = ADPCM_getBlockSize(&a->decoder);
    if (blockSize < ADPCM_headerSize(stereo)) return;
    // Frames one block decodes to, by the same arithmetic as the frame count of the sample. A
    // 256-byte mono block holds 505.
    const int64_t perBlock = stereo ? blockSize - 7 : 2 * (int64_t)blockSize - 7;
    const int64_t block = frame / perBlock;
    const int64_t bytes = block * (stereo ? 4 * (int64_t)blockSize - 28 : 4 * (int64_t)blockSize - 14);
    // The decoder's offset counts decoded bytes. For mono frame 1200 with 256-byte blocks, block 2
    // starts at 2 * 1010 = 2020 bytes, which is frame 1010, and 190 frames are left to skip.
    ADPCM_setOffset(&a->decoder, bytes > INT32_MAX ? INT32_MAX : (int)bytes);
    int64_t skip = frame - block * perBlock;
    // The decode buffer serves as scratch space here. Its count stays 0, so the skipped frames are
    // simply overwritten.
    while (skip > 0 && a->capacity > 0) {
        int64_t want = skip << (stereo ? 1 : 0);
        int chunk = (int)(want < a->capacity ? want : a->capacity);
        // Keeps left and right together: an odd chunk would swap the sides from there on.
        if (stereo) chunk &= ~1;
        if (chunk <= 0) break;
        int got = ADPCM_decode(&a->decoder, a->buffer, chunk * 2) / 2;
        if (got <= 0) break;
        skip -= got >> (stereo ? 1 : 0);
    }
}

// The mixer picks a mono or a stereo render before the block: a player whose
// play volume differs between the sides must ask for both buffers already.
void setStereoFlag(SamplePlayer* p, bool stereo)
{
    if (stereo || isStereoSample(p))
        p->source.flags |= kSourceStereo;
    else
        p->source.flags &= (uint8_t)~kSourceStereo;
}

// Ends the volume given to SamplePlayer_play and goes back to the player's own. The stereo flag
// then depends on the sample alone.
void restoreOwnVolume(SamplePlayer* p)
{
    SoundSource_setVolume(&p->source, p->volumeLeft, p->volumeRight);
    p->playerFlags &= (uint8_t)~kPlayerPlayVolume;
    setStereoFlag(p, false);
}

// Moves the pending values into the current ones and clears most of them, so the next start does
// not inherit this one's range, offset or step. The caller is the renderer, at the frame where the
// start falls.
void startPlaying(SamplePlayer* p)
{
    p->fraction = 0;
    // A fade-out or pause of the previous playing has no place in this one.
    p->playerFlags &= (uint8_t)~(kPlayerStartRequested | kPlayerFadeOut | kPlayerPaused);
    p->source.flags |= kSourcePlaying;
    // When neither side is above zero, no play volume was given and the player's own volume is
    // used.
    if (p->playVolumeLeft > 0.0f || p->playVolumeRight > 0.0f) {
        SoundSource_setVolume(&p->source, p->playVolumeLeft, p->playVolumeRight);
        p->playerFlags |= kPlayerPlayVolume;
    } else {
        restoreOwnVolume(p);
    }
    // Zero stands for no pending step, and the step is then worked out from the stored rate.
    if (p->pendingStep != 0) {
        p->step = p->pendingStep;
    } else if (p->sample == nullptr) {
        qv_nullCheckFailed("_sampleRate", "p->sample");
        p->step = 0;
    } else {
        p->step = stepFromRate(p, p->rate);
    }
    p->pendingStep = 0;
    p->rangeStart = p->pendingRangeStart;
    // A pending end of 0 means the end of the sample.
    p->rangeEnd = p->pendingRangeEnd != 0 ? p->pendingRangeEnd : AudioSample_getLength(p->sample);
    p->pendingRangeStart = 0;
    p->pendingRangeEnd = 0;
    p->repeat = p->pendingRepeat;
    // A pending offset of 0 counts as none. The pass then begins at the first frame of the range,
    // or at its last frame when playing backward, since rangeEnd is exclusive.
    if (p->pendingOffset != 0)
        p->position = p->pendingOffset;
    else
        p->position = p->step >= 0 ? p->rangeStart : p->rangeEnd - 1;
    p->pendingOffset = 0;
    adpcmSeek(p, p->position);
}

// What one call of renderSegment reports back, from which the render loop tells the end of a pass
// from a mere lack of decoded data.
struct Segment {
    int frames;
    bool abortBlock;     // ADPCM at a non-positive step: nothing this block
    bool bufferLimited;  // the decode buffer, not the data, ended the segment
};

// Renders output frames c up to f of a block of n and advances the position and fraction. It may
// stop early, and the result says how far it came. The caller must make sure that f is above c,
// because the length is a divisor, and that there is a sample.
Segment renderSegment(SamplePlayer* p, int32_t* left, int32_t* right, int c, int f, int n, int32_t modChange)
{
    Segment seg = {0, false, false};
    int32_t startStep = p->step;
    int32_t endStep = p->step;
    if (p->rateModulator != nullptr) {
        SynthSignalValue* mv = SynthSignal_valueRecord(p->rateModulator);
        // Up to the change frame the modulator's earlier value holds, and from there on its new
        // one.
        float v = (modChange > c && modChange < n) ? mv->valueBefore : mv->value;
        endStep = qv_truncToInt32((float)p->step * v);
        // A smooth modulator slides from the last segment's value to this one. Otherwise the whole
        // segment runs at one step.
        if ((mv->flags & kSignalSmooth) != 0) {
            startStep = qv_truncToInt32((float)p->step * p->lastRateModulatorValue);
            p->lastRateModulatorValue = v;
        } else {
            startStep = endStep;
        }
    }

    const int format = AudioSample_format(p->sample);
    const bool stereo = SoundFormat_isStereo(format);
    const int frames = dataFrames(p);

    int lower = p->rangeStart;
    int upper = p->rangeEnd;
    // A position outside the range plays its way in instead of ending at once. With range 100 to
    // 200 and position 40 going forward, the lower limit becomes 40, so frames 40 to 199 are
    // heard. Later passes start at 100.
    if (startStep > 0 && p->position < lower) lower = p->position;
    if (startStep < 0 && p->position >= p->rangeEnd) upper = p->position < INT32_MAX ? p->position + 1 : INT32_MAX;
    // The range may have been set past the end of the data, or the sample changed for a shorter
    // one.
    if (upper > frames) upper = frames;
    // A backward pass that begins past the data starts at its last frame.
    if (startStep < 0 && p->position >= upper && upper > 0) p->position = upper - 1;
    if (lower < 0) lower = 0;

    const int length = f - c;
    // Change of step per output frame. Going from 65536 to 131072 over 256 frames adds 256 each
    // time.
    const int32_t stepChange = (int32_t)(((int64_t)endStep - startStep) / length);
    const int32_t volumeLeft = qv_gainFromFloat(p->source.leftVolume);
    const int32_t volumeRight = qv_gainFromFloat(p->source.rightVolume);
    int32_t gl = volumeLeft, gr = volumeRight, tl = volumeLeft, tr = volumeRight;
    // A fade is a ramp over one segment between silence and the set volume, given as start gains
    // gl, gr and target gains tl, tr. Fade-out wins if both are flagged, so a quick pause and
    // resume first ramps down and then up.
    bool fadeOut = (p->playerFlags & kPlayerFadeOut) != 0;
    bool fadeIn = !fadeOut && (p->playerFlags & kPlayerFadeIn) != 0;
    if (fadeOut) {
        tl = tr = 0;
    } else if (fadeIn) {
        gl = gr = 0;
    }

    int32_t* r = right != nullptr ? right + c : nullptr;
    if (SoundFormat_isADPCM(format)) {
        // Without a decode stream (its allocation failed) there is nothing to read.
        if (p->adpcm == nullptr || startStep <= 0 || endStep <= 0) {
            seg.abortBlock = true;
            return seg;
        }
        SamplePlayerADPCM* a = p->adpcm;
        // Source samples for the rest of the block, not just this segment: mean step times frames,
        // plus the fraction, rounded up, plus one. At step 65536 with 256 frames left and no
        // fraction that is 257 frames.
        int64_t need = ((((int64_t)startStep + endStep) / 2 * (n - c) + p->fraction + 0xFFFF) / 65536 + 1)
                       << (stereo ? 1 : 0);
        if (need > a->capacity) {
            // The audio thread must not allocate, so it makes do with the buffer it has. Stereo
            // keeps an even count.
            need = a->capacity;
            if (stereo) need &= ~(int64_t)1;
        }
        bool ended = false;
        while (a->count < need) {
            const int want = (int)(need - a->count);
            // Mono data is decoded a pair of blocks at a time into staging. What this block does
            // not use stays there for the next, and must be used up before the decoder is asked
            // again, to keep the samples in order.
            if (a->stagingCount == 0 && a->staging != nullptr && !stereo) {
                a->stagingStart = 0;
                a->stagingCount = ADPCM_decodeBlockPair(&a->decoder, a->staging, QV_ADPCM_STAGING_SAMPLES);
            }
            if (a->stagingCount > 0) {
                const int take = want < a->stagingCount ? want : a->stagingCount;
                memcpy(a->buffer + a->count, a->staging + a->stagingStart, sizeof(int16_t) * (size_t)take);
                a->stagingStart += take;
                a->stagingCount -= take;
                a->count += take;
                continue;
            }
            // Used for stereo, without a staging buffer, or when no pair could be decoded. Sizes
            // go in and come back in bytes, while the counts here are samples.
            int got = ADPCM_decode(&a->decoder, a->buffer + a->count, want * 2) / 2;
            if (got <= 0) {
                ended = true;
                break;
            }
            a->count += got;
        }
        const int decoded = a->count >> (stereo ? 1 : 0);
        // Buffer index 0 stands for the current position, so the upper limit is shifted by it.
        // Whichever comes first, the limit or the decoded data, ends the segment.
        int64_t relUpper = (int64_t)upper - p->position;
        bool bufferEnds = relUpper > decoded;
        int bufUpper = (int)(bufferEnds ? decoded : relUpper);
        int bufLower = lower - p->position < 0 ? 0 : lower - p->position;
        int bufPos = 0;
        seg.frames = fillSampleBuffer(left + c, r, length, a->buffer, bufLower, bufUpper, &bufPos,
                                      stereo ? kSound16bitStereo : kSound16bitMono, startStep, stepChange,
                                      &p->fraction, &gl, tl, &gr, tr);
        int advanced = bufPos > 0 ? bufPos : 0;
        int drop = advanced << (stereo ? 1 : 0);
        if (drop > a->count) drop = a->count;
        // Moves the unread samples to the front, so that the buffer starts at the new position
        // again. After 200 of 257 mono frames, 57 are kept.
        memmove(a->buffer, a->buffer + drop, sizeof(int16_t) * (size_t)(a->count - drop));
        a->count -= drop;
        p->position += advanced;
        // If the decoder itself had ended, the data is over and the pass ends normally. Otherwise
        // the loop must not take the short segment for the end of a pass.
        seg.bufferLimited = bufferEnds && !ended && seg.frames < length;
    } else {
        // PCM needs no buffer, so limits and position are plain frame numbers in the sample.
        int pos = p->position;
        seg.frames = fillSampleBuffer(left + c, r, length, AudioSample_dataPointer(p->sample), lower, upper, &pos,
                                      format, startStep, stepChange, &p->fraction, &gl, tl, &gr, tr);
        p->position = pos;
    }

    if (fadeOut) {
        p->playerFlags &= (uint8_t)~kPlayerFadeOut;
    } else if (fadeIn) {
        p->playerFlags &= (uint8_t)~kPlayerFadeIn;
        // The resume is complete: the player counts as playing from here, no longer through the
        // fade-in flag.
        p->source.flags |= kSourcePlaying;
    }
    return seg;
}

// The cast back from the source needs it to be the first member of SamplePlayer.
void samplePlayerDealloc(SoundSource* source) { SamplePlayer_deinit((SamplePlayer*)source); }

void finishPlaying(SamplePlayer* p)
{
    p->source.flags &= (uint8_t)~kSourcePlaying;
    p->pendingRangeStart = 0;
    restoreOwnVolume(p);
    // Called last, when the flags and volume already show a player that has finished.
    if (p->source.completionCallback != nullptr)
        p->source.completionCallback(&p->source, p->source.completionUserdata);
}

}  // namespace

extern "C" {

// Adds up segments until the block is full, nothing is left to play or the decode buffer runs out.
// Returns 1 when it got past the first frame of the block, else 0.
int SamplePlayer_render(SoundSource* source, int32_t* left, int32_t* right, int n)
{
    SamplePlayer* p = (SamplePlayer*)source;
    if (p == nullptr || left == nullptr || n <= 0) return 0;
    int32_t modChange = -1;
    if (p->rateModulator != nullptr) {
        // The modulator moves once per block, before the first segment. All segments then read the
        // same record and its change frame.
        SynthSignal_step(p->rateModulator, n);
        modChange = SynthSignal_valueRecord(p->rateModulator)->changeFrame;
    }
    const uint64_t now = SoundLib_getTime();
    int c = 0;
    int passFrames = 0;
    int emptyPasses = 0;
    while (c < n) {
        int f = (modChange > c && modChange < n) ? modChange : n;
        if ((p->playerFlags & kPlayerStartRequested) != 0) {
            uint64_t at = now + (uint64_t)c;
            int64_t wait = p->startTime > at ? (int64_t)(p->startTime - at) : 0;
            // Cuts the segment short at the scheduled start. With the block at time 1000 and the
            // start at 1100, the segment ends at frame 100. A start time already past gives no
            // wait.
            if (c + wait < f) f = (int)(c + wait);
        }

        // A stopped or paused player no longer has the playing flag but still has its fade-out to
        // render, and a resumed one its fade-in.
        bool active = isPlaying(p) || (p->playerFlags & (kPlayerFadeOut | kPlayerFadeIn)) != 0;
        if (active && f > c && p->sample != nullptr) {
            Segment seg = renderSegment(p, left, right, c, f, n, modChange);
            if (seg.abortBlock) return 0;
            c += seg.frames;
            passFrames += seg.frames;
            if (c >= n) return 1;
            // The decode buffer ran out before the data did: the rest of
            // this block stays silent, the next one goes on from here.
            if (seg.bufferLimited) return c > 0 ? 1 : 0;
            // The segment ended at the modulator change and not at the end of the pass, so the
            // loop goes on with the new value.
            if (seg.frames > 0 && c == modChange) continue;
        }

        if ((p->playerFlags & kPlayerStartRequested) != 0) {
            // The start falls at the end of this segment. Frames between c and f that nothing
            // filled stay silent, and a player still sounding from before is started afresh.
            if (now + (uint64_t)f >= p->startTime) {
                startPlaying(p);
                if (c < f) c = f;
                passFrames = 0;
                emptyPasses = 0;
                continue;
            }
            // The start lies beyond a modulator change later in the block.
            if (!isPlaying(p) && f > c && f < n) {
                c = f;
                continue;
            }
        }
        // Nothing is playing now: an idle player, or a fade-out that has just been rendered.
        if (!isPlaying(p)) break;

        // The pass has ended. Two passes in a row without a frame (an empty
        // or inverted range) would restart without end: stop for this block.
        if (passFrames == 0) {
            if (++emptyPasses >= 2) break;
        } else {
            emptyPasses = 0;
        }
        passFrames = 0;

        // A repeat of 1 marks the last pass. Larger values count down, so 3 plays three passes, 0
        // goes round without end and -1 turns back and forth.
        if (p->repeat == 1) {
            finishPlaying(p);
            break;
        }
        if (p->repeat == -1) {
            // The position is left where the pass ended, and the next pass runs back from there.
            p->step = -p->step;
            if (p->loopCallback != nullptr) p->loopCallback(&p->source, p->loopUserdata);
            continue;
        }
        if (p->repeat > 1) --p->repeat;
        // Each new pass starts at the range's near end for its direction, and compressed data has
        // to be sought to match.
        p->position = p->step > 0 ? p->rangeStart : p->rangeEnd - 1;
        adpcmSeek(p, p->position);
        if (p->loopCallback != nullptr) p->loopCallback(&p->source, p->loopUserdata);
    }
    return c > 0 ? 1 : 0;
}

void SamplePlayer_init(SamplePlayer* p)
{
    if (p == nullptr) return;
    // Zero is a valid idle state: no sample, no stream, no flags and nothing pending. Just rate
    // and volume need other values.
    memset(p, 0, sizeof *p);
    SoundSource_init(&p->source, SamplePlayer_render, samplePlayerDealloc);
    p->rate = 1.0f;
    p->volumeLeft = 1.0f;
    p->volumeRight = 1.0f;
}

void SamplePlayer_deinit(SamplePlayer* p)
{
    if (p == nullptr) return;
    // The source leaves the mixer before its data goes away. The pointers are then detached under
    // the lock and freed after it, so the audio thread does not wait for the freeing.
    SoundLib_removeSource(&p->source);
    SamplePlayerADPCM* a;
    AudioSample* s;
    {
        SoundLockGuard lock;
        a = p->adpcm;
        s = p->sample;
        p->adpcm = nullptr;
        p->sample = nullptr;
        p->source.flags &= (uint8_t)~kSourcePlaying;
        p->playerFlags = 0;
    }
    AudioSample_release(s);
    freeADPCMStream(a);
}

void SamplePlayer_setSample(SamplePlayer* p, AudioSample* s)
{
    if (p == nullptr) {
        qv_nullCheckFailed("SamplePlayer_setSample", "p");
        return;
    }
    if (s == nullptr) {
        qv_nullCheckFailed("SamplePlayer_setSample", "s");
        return;
    }
    const int format = AudioSample_format(s);
    const bool stereo = SoundFormat_isStereo(format);

    // A decode stream for a compressed sample is made before the lock is
    // taken, so the audio thread never waits on an allocation.
    SamplePlayerADPCM* fresh = nullptr;
    if (SoundFormat_isADPCM(format) && p->adpcm == nullptr) {
        fresh = (SamplePlayerADPCM*)qv_calloc(1, sizeof(SamplePlayerADPCM));
        if (fresh != nullptr) {
            // Room for 512 output frames at rate 1, twice what a block of 256 takes. A mono sample
            // at the output rate gets 512 samples, against the 259 of decodeNeed. Higher rates are
            // served later by ensureDecodeCapacity.
            int64_t capacity = ((int64_t)s->rate << (9 + (stereo ? 1 : 0))) / SoundLib_sampleRate;
            float unit = (float)s->rate * 65536.0f / (float)SoundLib_sampleRate;
            int64_t atUnitRate = decodeNeed(qv_truncToInt32(unit), stereo);
            if (capacity < atUnitRate) capacity = atUnitRate;
            if (capacity > kMaxDecodeSamples) capacity = kMaxDecodeSamples;
            fresh->buffer = (int16_t*)qv_malloc(sizeof(int16_t) * (size_t)capacity);
            // With capacity 0 the decode loops ask for nothing, so the missing buffer is not
            // touched.
            fresh->capacity = fresh->buffer != nullptr ? (int32_t)capacity : 0;
            // Without it the decoder goes on block by block.
            fresh->staging = (int16_t*)qv_malloc(sizeof(int16_t) * QV_ADPCM_STAGING_SAMPLES);
        }
    }

    SamplePlayerADPCM* old = nullptr;
    AudioSample* previous;
    {
        SoundLockGuard lock;
        // The new sample is retained before the previous one is released below. Setting the same
        // sample again would otherwise free it if the player held the last reference.
        AudioSample_retain(s);
        previous = p->sample;
        p->sample = s;
        if (stereo)
            p->source.flags |= kSourceStereo;
        else
            p->source.flags &= (uint8_t)~kSourceStereo;
        p->rate = 1.0f;
        if (SoundFormat_isADPCM(format)) {
            // A stream left from an earlier compressed sample is used again with the new data.
            if (p->adpcm == nullptr) p->adpcm = fresh;
            if (p->adpcm != nullptr) {
                // The decoder refuses data whose block size cannot hold a
                // block header: such a sample stays silent.
                ADPCM_initWithData(&p->adpcm->decoder, AudioSample_dataPointer(s), s->length, stereo);
                p->adpcm->count = 0;
                p->adpcm->stagingCount = 0;
                // A player that goes on playing reads the new data from its position.
                if (isPlaying(p)) adpcmSeek(p, p->position);
            }
            // If a stream is in place that is not the fresh one, the fresh one is surplus and is
            // freed below.
            if (p->adpcm != fresh) old = fresh;
        } else {
            // PCM needs no decode stream, so it is detached here and freed once the lock is gone.
            old = p->adpcm;
            p->adpcm = nullptr;
        }
    }
    AudioSample_release(previous);
    freeADPCMStream(old);
}

// Records a request; the renderer carries it out when its clock reaches the given time. A time of
// 0 or one already past starts in the next block rendered. A player in no channel joins the
// current one first.
void SamplePlayer_play(SamplePlayer* p, int repeat, uint32_t when, float left, float right, float rate)
{
    if (p == nullptr) return;
    if (p->sample == nullptr) {
        qv_nullCheckFailed("SamplePlayer_play", "p->sample");
        return;
    }
    // An empty sample is not started, so neither the start nor a completion callback takes place.
    if (AudioSample_getLength(p->sample) == 0) return;
    SoundLockGuard lock;
    if ((p->source.flags & kSourceInChannel) == 0) SoundChannel_addSource(SoundLib_getCurrentChannel(), &p->source);
    p->playerFlags |= kPlayerStartRequested;
    p->startTime = when;
    p->pendingRepeat = repeat;
    p->playVolumeLeft = left;
    p->playVolumeRight = right;
    // The start comes in the middle of a render, too late to ask for a second buffer, so the flag
    // is set now.
    if ((left > 0.0f || right > 0.0f) && left != right) setStereoFlag(p, true);
    // A rate of 0 means the player's own rate. A negative rate gives a negative step, which plays
    // backward.
    p->pendingStep = stepFromRate(p, rate != 0.0f ? rate : p->rate);
    ensureDecodeCapacity(p, p->pendingStep);
}

// Clears the playing flag at once but leaves a fade-out for the renderer, which ramps the sound
// down over its next segment. A start still waiting is cancelled as well.
void SamplePlayer_stop(SamplePlayer* p)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    bool wasPlaying = isPlaying(p);
    p->source.flags &= (uint8_t)~kSourcePlaying;
    // Only a sounding player needs a fade-out; a pending resume or pause
    // must not bring a stopped player back.
    p->playerFlags &= (uint8_t)~(kPlayerStartRequested | kPlayerFadeIn | kPlayerPaused);
    if (wasPlaying) p->playerFlags |= kPlayerFadeOut;
    p->pendingRangeStart = 0;
    restoreOwnVolume(p);
    // Runs on the caller's thread with the sound lock held. Stopping a player that was not
    // playing, or stopping twice, does not call it again.
    if (wasPlaying && p->source.completionCallback != nullptr)
        p->source.completionCallback(&p->source, p->source.completionUserdata);
}

void SamplePlayer_setPaused(SamplePlayer* p, int paused)
{
    if (p == nullptr) {
        qv_nullCheckFailed("SamplePlayer_setPaused", "p");
        return;
    }
    SoundLockGuard lock;
    // The paused flag makes a repeated pause, or a resume without a pause, do nothing.
    if (paused && (p->playerFlags & kPlayerPaused) == 0) {
        bool wasPlaying = isPlaying(p);
        // An idle player has nothing to pause (its resume would start it).
        if (!wasPlaying && (p->playerFlags & kPlayerFadeIn) == 0) return;
        p->source.flags &= (uint8_t)~kSourcePlaying;
        p->playerFlags &= (uint8_t)~kPlayerFadeIn;
        p->playerFlags |= kPlayerPaused;
        // A player paused before its fade-in was rendered is still silent, so it has nothing to
        // fade out.
        if (wasPlaying) p->playerFlags |= kPlayerFadeOut;
    } else if (!paused && (p->playerFlags & kPlayerPaused) != 0) {
        p->playerFlags &= (uint8_t)~kPlayerPaused;
        // Playing is not set here. The renderer does that after the fade-in, going on from the
        // position where the pause left it.
        p->playerFlags |= kPlayerFadeIn;
    }
}

int SamplePlayer_isPlaying(SamplePlayer* p)
{
    if (p == nullptr) return 0;
    SoundLockGuard lock;
    // Counts a start that is due but not yet rendered, so asking right after SamplePlayer_play
    // with a time of 0 gives 1.
    return (isPlaying(p) || startIsDue(p)) ? 1 : 0;
}

void SamplePlayer_setRate(SamplePlayer* p, float rate)
{
    if (p == nullptr) {
        qv_nullCheckFailed("SamplePlayer_setRate", "p");
        return;
    }
    SoundLockGuard lock;
    p->rate = rate;
    // Without a sample there is no sample rate to work from. The stored rate is turned into a step
    // when a start finds none pending.
    if (p->sample == nullptr) return;
    int32_t step = stepFromRate(p, rate);
    // An idle player, or one about to start again, keeps the step for that start. One that is
    // playing changes speed from the next segment on.
    if (!isPlaying(p) || startIsDue(p))
        p->pendingStep = step;
    else
        p->step = step;
    ensureDecodeCapacity(p, step);
}

float SamplePlayer_getRate(SamplePlayer* p)
{
    if (p == nullptr) return 0.0f;
    SoundLockGuard lock;
    return p->rate;
}

void SamplePlayer_setRateModulator(SamplePlayer* p, SynthSignal* signal)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->rateModulator = signal;
    // A smooth modulator's first ramp starts from the unmodulated rate.
    p->lastRateModulatorValue = 1.0f;
    SynthSignal_setWanted(signal);
}

SynthSignal* SamplePlayer_getRateModulator(SamplePlayer* p)
{
    return p != nullptr ? p->rateModulator : nullptr;
}

void SamplePlayer_setPlayRange(SamplePlayer* p, int start, int end)
{
    if (p == nullptr) {
        qv_nullCheckFailed("SamplePlayer_setPlayRange", "p");
        return;
    }
    SoundLockGuard lock;
    // While playing, the new range counts from the next segment, and an end of 0 is turned into
    // the sample's length right away. Otherwise both values wait for startPlaying, which does the
    // same.
    if (isPlaying(p)) {
        p->rangeStart = start;
        p->rangeEnd = end != 0 ? end : AudioSample_getLength(p->sample);
    } else {
        p->pendingRangeStart = start;
        p->pendingRangeEnd = end;
    }
}

void SamplePlayer_setOffset(SamplePlayer* p, int frame)
{
    if (p == nullptr || p->sample == nullptr) return;
    if (frame < 0) frame = 0;
    SoundLockGuard lock;
    if (!isPlaying(p) || startIsDue(p)) {
        // Taken up by the next start, where 0 leaves the choice to the play range.
        p->pendingOffset = frame;
    } else {
        p->position = frame;
        // The decode buffer still holds frames from the old position and has to be filled anew.
        adpcmSeek(p, frame);
    }
}

int SamplePlayer_getOffset(SamplePlayer* p)
{
    if (p == nullptr || p->sample == nullptr) return 0;
    SoundLockGuard lock;
    // The frame the renderer has reached. A pending offset does not show here until the start that
    // uses it.
    return p->position;
}

int SamplePlayer_getLength(SamplePlayer* p)
{
    if (p == nullptr || p->sample == nullptr) return 0;
    // This is the count reported to games, which for ADPCM in older games differs from the one
    // that playing goes by.
    return AudioSample_getFrameCount(p->sample);
}

void SamplePlayer_setLoopCallback(SamplePlayer* p, sndCallbackProc callback, void* userdata)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    // Both are set under one lock, so the renderer cannot pair a new callback with old userdata.
    p->loopCallback = callback;
    p->loopUserdata = userdata;
}

void SamplePlayer_setVolume(SamplePlayer* p, float left, float right)
{
    if (p == nullptr) {
        qv_nullCheckFailed("SamplePlayer_setVolume", "p");
        return;
    }
    SoundLockGuard lock;
    p->volumeLeft = left;
    p->volumeRight = right;
    // While a play volume is in force the new values are just stored. restoreOwnVolume applies
    // them when that playing ends.
    if ((p->playerFlags & kPlayerPlayVolume) == 0) SoundSource_setVolume(&p->source, left, right);
}

void SamplePlayer_getVolume(SamplePlayer* p, float* left, float* right)
{
    if (p == nullptr) {
        qv_nullCheckFailed("SamplePlayer_getVolume", "p");
        return;
    }
    SoundLockGuard lock;
    // Gives the player's own volume, even while a play volume is the one being heard.
    if (left != nullptr) *left = p->volumeLeft;
    if (right != nullptr) *right = p->volumeRight;
}

}
