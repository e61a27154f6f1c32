// Delay line and taps. Both renders run on the audio thread under the sound
// lock; every buffer index wraps at the line's length frame by frame, so a
// line shorter than a block never reaches outside its buffers.
#include "audio/delayline.h"

#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "base/saturate.h"

namespace {

int lineRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded);
int tapRender(SoundSource* source, int32_t* left, int32_t* right, int frames);

float clampMix(float m)
{
    if (!(m > 0.0f)) return 0.0f;
    return m > 1.0f ? 1.0f : m;
}

void processSide(DelayLine* line, int32_t* buf, int32_t* ring, int n, int32_t wet, int32_t dry, bool feedback,
                 int32_t fb)
{
    const int32_t length = line->length;
    int32_t pos = line->writePosition;
    for (int i = 0; i < n; ++i) {
        int32_t x = buf[i];
        int32_t d = ring[pos];
        buf[i] = qv_gainTermsToSample(qv_gainTerm(d, wet) + qv_gainTerm(x, dry));
        ring[pos] = feedback ? qv_mixGain(x, d, fb) : x;
        if (++pos == length) pos = 0;
    }
}

int lineRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    DelayLine* line = reinterpret_cast<DelayLine*>(effect);
    if (frames <= 0) return 0;
    if (inputSounded != 0) {
        line->silenceCounter = 0;
        if (right != nullptr)
            line->inputFlags |= kDelayLineInputStereo;
        else
            line->inputFlags &= (uint8_t)~kDelayLineInputStereo;
    } else {
        if (line->silenceCounter > line->length) return 0;
        line->silenceCounter = qv_addClamped(line->silenceCounter, frames);
    }
    float m = SoundEffect_stepMix(effect, frames);
    if (effect->mixModulator != nullptr) m = clampMix(m);
    if (line->length <= 0) return 0;

    const int32_t wet = qv_gainFromFloat(m < 7.0f ? m : 7.0f);
    const float drySide = 1.0f - m;
    const int32_t dry = qv_gainFromFloat(drySide < 7.0f ? drySide : 7.0f);
    const float F = line->feedback;
    const bool feedback = F > 0.0f;
    const int32_t fb = feedback ? qv_gainFromFloat(F) : 0;

    if (line->left != nullptr) processSide(line, left, line->left, frames, wet, dry, feedback, fb);
    if (right != nullptr && (line->head.flags & kEffectStereo) != 0 && line->right != nullptr)
        processSide(line, right, line->right, frames, wet, dry, feedback, fb);
    line->writePosition = (int32_t)(((int64_t)line->writePosition + frames) % line->length);
    return 1;
}

// The index delay frames before the write position.
int32_t readStart(const DelayLine* line, int32_t delay)
{
    int64_t p = ((int64_t)line->writePosition - delay) % line->length;
    if (p < 0) p += line->length;
    return (int32_t)p;
}

// Adds n frames from ring (from index start) with a gain that moves from
// g0 to g1 over the block (constant when equal).
void addFrames(int32_t* out, const int32_t* ring, int32_t length, int32_t start, int n, int32_t g0, int32_t g1)
{
    int32_t pos = start;
    if (g0 == g1) {
        for (int i = 0; i < n; ++i) {
            out[i] = qv_mixGain(out[i], ring[pos], g0);
            if (++pos == length) pos = 0;
        }
        return;
    }
    const int64_t span = (int64_t)g1 - g0;
    for (int i = 0; i < n; ++i) {
        int32_t g = (int32_t)(g0 + span * i / n);
        out[i] = qv_mixGain(out[i], ring[pos], g);
        if (++pos == length) pos = 0;
    }
}

// Adds n frames read with linear interpolation from start + fraction,
// advancing step (16.16) per frame; returns the read accumulator after the
// block (16.16, relative to start).
int64_t addInterpolated(int32_t* out, const int32_t* ring, int32_t length, int32_t start, uint16_t fraction,
                        int64_t step, int n, int32_t gain)
{
    int64_t acc = fraction;
    for (int i = 0; i < n; ++i) {
        int64_t ip = acc >> 16;
        int32_t f = (int32_t)(acc & 0xFFFF);
        int32_t i0 = (int32_t)(((int64_t)start + ip) % length);
        int32_t i1 = i0 + 1 == length ? 0 : i0 + 1;
        int32_t s0 = ring[i0];
        int32_t s1 = ring[i1];
        int32_t v = qv_gainTermsToSample(qv_gainTerm(s0, 0x10000000 - 4096 * f) + qv_gainTerm(s1, 4096 * f));
        out[i] = qv_mixGain(out[i], v, gain);
        acc += step;
    }
    return acc;
}

int32_t clampDelay(int64_t d, int32_t length)
{
    if (d < 0) return 0;
    if (d > length - 1) return length - 1;
    return (int32_t)d;
}

int tapRender(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    DelayLineTap* tap = reinterpret_cast<DelayLineTap*>(source);
    DelayLine* line = tap->line;
    if (line == nullptr || line->length <= 0 || frames <= 0) return 0;
    if (line->silenceCounter > line->length) return 0;

    const bool stereoLine = (line->head.flags & kEffectStereo) != 0;
    const int32_t* srcLeft = line->left;
    const int32_t* srcRight;
    if (stereoLine && right != nullptr && (tap->flags & kDelayLineTapFlip) != 0 && line->right != nullptr) {
        srcLeft = line->right;
        srcRight = line->left;
    } else {
        bool stereoInput = (line->inputFlags & kDelayLineInputStereo) != 0 && line->right != nullptr;
        srcRight = stereoInput ? line->right : line->left;
    }

    const int32_t length = line->length;
    int32_t newDelay = tap->delay;
    bool smooth = false;
    if (tap->delayModulator != nullptr) {
        SynthSignal_step(tap->delayModulator, frames);
        float value = SoundEffect_modulatorValue(tap->delayModulator);
        newDelay = qv_truncToInt32((float)SoundLib_sampleRate * value + (float)tap->delay);
        smooth = (SynthSignal_valueRecord(tap->delayModulator)->flags & kSignalSmooth) != 0;
    }
    const int32_t Dn = clampDelay(newDelay, length);
    const int32_t D = clampDelay(tap->lastDelay, length);
    tap->lastDelay = Dn;

    const int32_t gl = qv_gainFromFloat(source->leftVolume);
    const int32_t gr = qv_gainFromFloat(source->rightVolume);

    if (smooth && Dn != D) {
        // The read moves from D to Dn frames behind the advancing write
        // position: n + D - Dn frames over the block.
        uint32_t distance = (uint32_t)((int64_t)frames + D - Dn);
        if (distance >= 32768u) return 0;
        const int64_t step = ((int64_t)distance << 16) / frames;
        const int32_t start = readStart(line, D);
        int64_t end = 0;
        if (srcLeft != nullptr) end = addInterpolated(left, srcLeft, length, start, tap->fraction, step, frames, gl);
        if (right != nullptr && srcRight != nullptr)
            end = addInterpolated(right, srcRight, length, start, tap->fraction, step, frames, gr);
        int64_t rest = end - ((int64_t)distance << 16);
        tap->fraction = rest > 0 && rest < 0x10000 ? (uint16_t)rest : 0;
        return 1;
    }

    const int32_t startOld = readStart(line, D);
    if (Dn == D) {
        if (srcLeft != nullptr) addFrames(left, srcLeft, length, startOld, frames, gl, gl);
        if (right != nullptr && srcRight != nullptr) addFrames(right, srcRight, length, startOld, frames, gr, gr);
        return 1;
    }
    // A jump of the delay crossfades from the old read position to the new
    // one within the block.
    const int32_t startNew = readStart(line, Dn);
    if (srcLeft != nullptr) {
        addFrames(left, srcLeft, length, startOld, frames, gl, 0);
        addFrames(left, srcLeft, length, startNew, frames, 0, gl);
    }
    if (right != nullptr && srcRight != nullptr) {
        addFrames(right, srcRight, length, startOld, frames, gr, 0);
        addFrames(right, srcRight, length, startNew, frames, 0, gr);
    }
    return 1;
}

// The new layout of one buffer for a length change; fresh is the buffer
// allocated for a longer line (NULL when shrinking).
int32_t* relayout(int32_t* ring, int32_t* fresh, int32_t oldLength, int32_t newLength, int32_t wp,
                  int32_t* newWp)
{
    if (fresh != nullptr) {
        // Oldest first, then zeros.
        size_t tail = (size_t)(oldLength - wp);
        memcpy(fresh, ring + wp, tail * sizeof(int32_t));
        memcpy(fresh + tail, ring, (size_t)wp * sizeof(int32_t));
        memset(fresh + oldLength, 0, (size_t)(newLength - oldLength) * sizeof(int32_t));
        *newWp = 0;
        return fresh;
    }
    // Shrinking keeps the frames due next in order and drops the newest.
    int32_t k = newLength + wp - oldLength;
    if (k <= 0) {
        memmove(ring, ring + wp, (size_t)newLength * sizeof(int32_t));
        *newWp = 0;
    } else {
        memmove(ring + k, ring + wp, (size_t)(oldLength - wp) * sizeof(int32_t));
        *newWp = k;
    }
    return ring;
}

}  // namespace

extern "C" {

int DelayLine_init(DelayLine* line, int length, int stereo)
{
    if (line == nullptr) return 0;
    memset(line, 0, sizeof *line);
    line->head.mix = 1.0f;
    line->head.render = lineRender;
    if (stereo != 0) line->head.flags |= kEffectStereo;
    if (length <= 0) {
        SoundLib_setError("delay line length must be above 0");
        return 0;
    }
    line->length = length;
    line->left = static_cast<int32_t*>(qv_calloc((size_t)length, sizeof(int32_t)));
    if (stereo != 0) line->right = static_cast<int32_t*>(qv_calloc((size_t)length, sizeof(int32_t)));
    return line->left != nullptr && (stereo == 0 || line->right != nullptr) ? 1 : 0;
}

void DelayLine_deinit(DelayLine* line)
{
    if (line == nullptr) return;
    int32_t* l;
    int32_t* r;
    {
        SoundLockGuard lock;
        l = line->left;
        r = line->right;
        line->left = nullptr;
        line->right = nullptr;
    }
    qv_free(l);
    qv_free(r);
}

int DelayLine_setLength(DelayLine* line, int length)
{
    if (line == nullptr || length == line->length) return 1;
    if (length <= 0) {
        SoundLib_setError("delay line length must be above 0");
        return 0;
    }
    const int32_t oldLength = line->length;
    if (oldLength <= 0 && line->left == nullptr && line->right == nullptr) {
        // A line whose first length was refused gets its buffers now.
        const bool stereo = (line->head.flags & kEffectStereo) != 0;
        int32_t* l = static_cast<int32_t*>(qv_calloc((size_t)length, sizeof(int32_t)));
        int32_t* r = stereo ? static_cast<int32_t*>(qv_calloc((size_t)length, sizeof(int32_t))) : nullptr;
        if (l == nullptr || (stereo && r == nullptr)) {
            qv_free(l);
            qv_free(r);
            return 0;
        }
        SoundLockGuard lock;
        line->left = l;
        line->right = r;
        line->writePosition = 0;
        line->length = length;
        return 1;
    }
    int32_t* freshLeft = nullptr;
    int32_t* freshRight = nullptr;
    // Allocation happens here on the game thread; the audio thread sees the
    // old layout or the new one, never a mix.
    if (length > oldLength) {
        if (line->left != nullptr) freshLeft = static_cast<int32_t*>(qv_malloc((size_t)length * sizeof(int32_t)));
        if (line->right != nullptr) freshRight = static_cast<int32_t*>(qv_malloc((size_t)length * sizeof(int32_t)));
        if ((line->left != nullptr && freshLeft == nullptr) || (line->right != nullptr && freshRight == nullptr)) {
            qv_free(freshLeft);
            qv_free(freshRight);
            return 0;
        }
    }
    int32_t* oldLeft = nullptr;
    int32_t* oldRight = nullptr;
    {
        SoundLockGuard lock;
        const int32_t wp = line->writePosition;
        int32_t newWp = 0;
        if (line->left != nullptr) {
            int32_t* b = relayout(line->left, freshLeft, oldLength, length, wp, &newWp);
            if (b != line->left) oldLeft = line->left;
            line->left = b;
        }
        if (line->right != nullptr) {
            int32_t* b = relayout(line->right, freshRight, oldLength, length, wp, &newWp);
            if (b != line->right) oldRight = line->right;
            line->right = b;
        }
        // A line without buffers only restarts at 0.
        line->writePosition = (line->left != nullptr || line->right != nullptr) ? newWp : 0;
        line->length = length;
    }
    qv_free(oldLeft);
    qv_free(oldRight);
    return 1;
}

void DelayLine_setFeedback(DelayLine* line, float feedback)
{
    if (line == nullptr) return;
    line->feedback = feedback;
}

void DelayLineTap_init(DelayLineTap* tap, DelayLine* line, int delay)
{
    if (tap == nullptr) return;
    memset(tap, 0, sizeof *tap);
    SoundSource_init(&tap->head, tapRender, nullptr);
    if (line != nullptr && (line->head.flags & kEffectStereo) != 0) tap->head.flags |= kSourceStereo;
    tap->line = line;
    tap->delay = delay;
    tap->lastDelay = delay;
}

void DelayLineTap_setDelay(DelayLineTap* tap, int frames)
{
    if (tap == nullptr || tap->line == nullptr) return;
    if (frames < tap->line->length) tap->delay = frames;
}

void DelayLineTap_setDelayModulator(DelayLineTap* tap, SynthSignal* signal)
{
    if (tap == nullptr) return;
    tap->delayModulator = signal;
    tap->fraction = 0;
    SynthSignal_setWanted(signal);
}

SynthSignal* DelayLineTap_getDelayModulator(DelayLineTap* tap)
{
    return tap != nullptr ? tap->delayModulator : nullptr;
}

void DelayLineTap_setFlipChannels(DelayLineTap* tap, int flip)
{
    if (tap == nullptr) return;
    if ((flip & 1) != 0)
        tap->flags |= kDelayLineTapFlip;
    else
        tap->flags &= (uint8_t)~kDelayLineTapFlip;
}

}
