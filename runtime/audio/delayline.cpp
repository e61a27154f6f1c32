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

// Magnitudes below one step of 16-bit output: an echo tail under it is gone.
constexpr int32_t kNoiseFloor = 256;

int32_t magnitude(int32_t v) { return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v); }

// Processes one side; read and written, when not NULL, receive the values
// the block took out of the buffer and those it stored.
void processSide(DelayLine* line, int32_t* buf, int32_t* ring, int n, int32_t wet, int32_t dry, bool feedback,
                 int32_t fb, int32_t* read, int32_t* written)
{
    const int32_t length = line->length;
    int32_t pos = line->writePosition;
    int32_t peak = line->tailPeak;
    for (int i = 0; i < n; ++i) {
        int32_t x = buf[i];
        int32_t d = ring[pos];
        buf[i] = qv_gainTermsToSample(qv_gainTerm(d, wet) + qv_gainTerm(x, dry));
        int32_t stored = feedback ? qv_mixGain(x, d, fb) : x;
        ring[pos] = stored;
        if (read != nullptr) {
            read[i] = d;
            written[i] = stored;
        }
        int32_t m = magnitude(stored);
        if (m > peak) peak = m;
        if (++pos == length) pos = 0;
    }
    line->tailPeak = peak;
}

int lineRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    DelayLine* line = reinterpret_cast<DelayLine*>(effect);
    if (frames <= 0) return 0;
    if (inputSounded != 0) {
        line->silenceCounter = 0;
        line->tailPeak = 0;
        if (right != nullptr)
            line->inputFlags |= kDelayLineInputStereo;
        else
            line->inputFlags &= (uint8_t)~kDelayLineInputStereo;
    } else {
        if (line->silenceCounter > line->length) {
            // One more length of silence has passed. With feedback, what the
            // line wrote in that time comes round again: while it is above
            // the noise floor the echoes go on.
            if (!(line->feedback > 0.0f) || line->tailPeak < kNoiseFloor) return 0;
            line->silenceCounter = 0;
            line->tailPeak = 0;
        }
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

    const bool keep = line->history != nullptr && frames <= QV_DELAYLINE_HISTORY;
    int32_t* h = line->history;
    line->blockSerial = SoundLib_getBlockSerial();
    line->blockStart = line->writePosition;
    line->blockFrames = frames;
    line->blockSides = 0;
    if (line->left != nullptr) {
        processSide(line, left, line->left, frames, wet, dry, feedback, fb, keep ? h : nullptr,
                    keep ? h + QV_DELAYLINE_HISTORY : nullptr);
        if (keep) line->blockSides |= 1;
    }
    if (right != nullptr && (line->head.flags & kEffectStereo) != 0 && line->right != nullptr) {
        processSide(line, right, line->right, frames, wet, dry, feedback, fb,
                    keep ? h + 2 * QV_DELAYLINE_HISTORY : nullptr, keep ? h + 3 * QV_DELAYLINE_HISTORY : nullptr);
        if (keep) line->blockSides |= 2;
    }
    line->writePosition = (int32_t)(((int64_t)line->writePosition + frames) % line->length);
    return 1;
}

// What a tap sees of one side of its line in the current block: values by
// their frame relative to the block's start (k < 0: written before it).
struct LineView {
    const int32_t* ring;
    const int32_t* read;     // this block's overwritten values, or NULL
    const int32_t* written;  // this block's stored values, or NULL
    int32_t length;
    int32_t base;  // write position at the block's start
    int frames;    // frames the line processed in this block

    int32_t at(int64_t k) const
    {
        if (written != nullptr) {
            if (k >= 0) return written[k < frames ? k : frames - 1];
            // Written before the block but overwritten during it.
            if (k + length >= 0 && k + length < frames) return read[k + length];
        }
        // A block the line has not processed yet reads its buffer as it is
        // (a tap in the line's own channel with a delay under one block
        // cannot have the block's input yet).
        int64_t p = ((int64_t)base + k) % length;
        if (p < 0) p += length;
        return ring[p];
    }
};

LineView viewOf(const DelayLine* line, const int32_t* ring)
{
    LineView v{ring, nullptr, nullptr, line->length, line->writePosition, 0};
    if (line->blockSerial != SoundLib_getBlockSerial() || line->blockFrames <= 0) return v;
    // The line has advanced in this block: read relative to its start.
    v.base = line->blockStart;
    v.frames = line->blockFrames;
    const int32_t* h = line->history;
    if (h == nullptr) return v;
    if (ring == line->left && (line->blockSides & 1) != 0) {
        v.read = h;
        v.written = h + QV_DELAYLINE_HISTORY;
    } else if (ring == line->right && (line->blockSides & 2) != 0) {
        v.read = h + 2 * QV_DELAYLINE_HISTORY;
        v.written = h + 3 * QV_DELAYLINE_HISTORY;
    }
    return v;
}

// Adds n frames read delay frames back from the block's frames, with a gain
// that moves from g0 to g1 over the block (constant when equal).
void addFrames(int32_t* out, const LineView& v, int32_t delay, int n, int32_t g0, int32_t g1)
{
    if (g0 == g1) {
        for (int i = 0; i < n; ++i) out[i] = qv_mixGain(out[i], v.at((int64_t)i - delay), g0);
        return;
    }
    const int64_t span = (int64_t)g1 - g0;
    for (int i = 0; i < n; ++i) {
        int32_t g = (int32_t)(g0 + span * i / n);
        out[i] = qv_mixGain(out[i], v.at((int64_t)i - delay), g);
    }
}

// Adds n frames read with linear interpolation from delay frames back plus
// fraction, advancing step (16.16) per frame; returns the read accumulator
// after the block (16.16, relative to the start).
int64_t addInterpolated(int32_t* out, const LineView& v, int32_t delay, uint16_t fraction, int64_t step, int n,
                        int32_t gain)
{
    int64_t acc = fraction;
    for (int i = 0; i < n; ++i) {
        int64_t k = (acc >> 16) - delay;
        int32_t f = (int32_t)(acc & 0xFFFF);
        int32_t s0 = v.at(k);
        int32_t s1 = v.at(k + 1);
        int32_t x = qv_gainTermsToSample(qv_gainTerm(s0, 0x10000000 - 4096 * f) + qv_gainTerm(s1, 4096 * f));
        out[i] = qv_mixGain(out[i], x, gain);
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
    const bool hasLeft = srcLeft != nullptr;
    const bool hasRight = right != nullptr && srcRight != nullptr;
    const LineView vl = hasLeft ? viewOf(line, srcLeft) : LineView{};
    const LineView vr = hasRight ? viewOf(line, srcRight) : LineView{};

    if (smooth && Dn != D) {
        // The read moves from D to Dn frames behind the advancing write
        // position: n + D - Dn frames over the block.
        uint32_t distance = (uint32_t)((int64_t)frames + D - Dn);
        if (distance >= 32768u) return 0;
        const int64_t step = ((int64_t)distance << 16) / frames;
        int64_t end = 0;
        if (hasLeft) end = addInterpolated(left, vl, D, tap->fraction, step, frames, gl);
        if (hasRight) end = addInterpolated(right, vr, D, tap->fraction, step, frames, gr);
        int64_t rest = end - ((int64_t)distance << 16);
        tap->fraction = rest > 0 && rest < 0x10000 ? (uint16_t)rest : 0;
        return 1;
    }

    if (Dn == D) {
        if (hasLeft) addFrames(left, vl, D, frames, gl, gl);
        if (hasRight) addFrames(right, vr, D, frames, gr, gr);
        return 1;
    }
    // A jump of the delay crossfades from the old read position to the new
    // one within the block.
    if (hasLeft) {
        addFrames(left, vl, D, frames, gl, 0);
        addFrames(left, vl, Dn, frames, 0, gl);
    }
    if (hasRight) {
        addFrames(right, vr, D, frames, gr, 0);
        addFrames(right, vr, Dn, frames, 0, gr);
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
    line->history = static_cast<int32_t*>(qv_calloc(4 * QV_DELAYLINE_HISTORY, sizeof(int32_t)));
    return line->left != nullptr && (stereo == 0 || line->right != nullptr) && line->history != nullptr ? 1 : 0;
}

void DelayLine_deinit(DelayLine* line)
{
    if (line == nullptr) return;
    int32_t* l;
    int32_t* r;
    int32_t* h;
    {
        SoundLockGuard lock;
        l = line->left;
        r = line->right;
        h = line->history;
        line->left = nullptr;
        line->right = nullptr;
        line->history = nullptr;
    }
    qv_free(l);
    qv_free(r);
    qv_free(h);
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
        int32_t* h = line->history == nullptr
                         ? static_cast<int32_t*>(qv_calloc(4 * QV_DELAYLINE_HISTORY, sizeof(int32_t)))
                         : nullptr;
        SoundLockGuard lock;
        line->left = l;
        line->right = r;
        if (h != nullptr) line->history = h;
        line->writePosition = 0;
        line->blockFrames = 0;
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
        // The frames of the last block moved: taps read the new layout.
        line->blockFrames = 0;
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

DelayLine* DelayLineTap_lineOfSource(SoundSource* source)
{
    if (source == nullptr || source->render != tapRender) return nullptr;
    return reinterpret_cast<DelayLineTap*>(source)->line;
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
