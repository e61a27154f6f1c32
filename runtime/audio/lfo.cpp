// LFO waveforms and stepping. The phase is 16 bits per cycle; the jumping
// waveforms (square, sample-and-hold, sawtooth wraps, arpeggio steps,
// function calls) predict the frame of their next jump so consumers can
// split their block there.
#include "audio/lfo.h"

#include <stdlib.h>
#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// 32767 x sin(k x pi / 32), k = 0..16: a quarter wave.
const int32_t _sineTable[17] = {0,     3212,  6393,  9512,  12539, 15446, 18204, 20787, 23170,
                                25329, 27245, 28898, 30273, 31356, 32137, 32609, 32767};

// Callers hold the sound lock, because the step reads steps and stepCount. Clearing both makes an
// arpeggio without a table read as 0.
void freeSteps(QVSynthLFO* lfo)
{
    if (lfo->steps != nullptr) qv_free(lfo->steps);
    lfo->steps = nullptr;
    lfo->stepCount = 0;
}

// QVSynthLFO_setType turns this answer into the kSignalSmooth flag.
bool isSmoothType(int type)
{
    return type == kLFOTypeTriangle || type == kLFOTypeSine || type == kLFOTypeSawtoothUp ||
           type == kLFOTypeSawtoothDown;
}

// Keeps only the position within a cycle: 1.25 becomes 81920 and wraps to 16384, and -0.25 becomes
// 49152, three quarters of a cycle.
uint16_t phaseFromFloat(float p)
{
    return (uint16_t)(uint64_t)qv_truncToInt64(p * 65536.0f);
}

}  // namespace

extern "C" {

float valueForPhase(QVSynthLFO* lfo, uint16_t p)
{
    switch (lfo->type) {
    case kLFOTypeSquare:
        return p < 0x8000 ? 1.0f : -1.0f;
    case kLFOTypeTriangle: {
        // x runs from 0 to 4 over a cycle, so the value climbs from -1 to 1 in the first half and
        // falls back in the second.
        float x = (float)p / 16384.0f;
        return p < 0x8000 ? x - 1.0f : 3.0f - x;
    }
    case kLFOTypeSine: {
        // Folds the phase into a quarter wave and interpolates between table entries; the half
        // decides the sign. Phase 0x2200 gives index 8 and fraction 512, so 23170 + 1079 = 24249,
        // about 0.74. Index 16 occurs only at the peak and has no next entry to read.
        int32_t g = p & 0x7FFF;
        if (g >= 0x4000) g = 0x8000 - g;
        int32_t index = g >> 10;
        int32_t value = _sineTable[index];
        if (index < 16) value += ((_sineTable[index + 1] - value) * (g & 0x3FF)) >> 10;
        return p < 0x8000 ? (float)value / 32767.0f : (float)value / -32767.0f;
    }
    case kLFOTypeSampleAndHold:
        return (float)lfo->shiftRegister / 32768.0f - 1.0f;
    case kLFOTypeSawtoothUp:
        return (float)p / 32768.0f - 1.0f;
    case kLFOTypeSawtoothDown:
        return 1.0f - (float)p / 32768.0f;
    case kLFOTypeArpeggiator:
        if (lfo->stepCount <= 0 || lfo->steps == nullptr) return 0.0f;
        // With 3 steps, phase 0x8000 gives 98304 >> 16 = 1. As p is below 65536, the index stays
        // below stepCount.
        return lfo->steps[((uint32_t)p * (uint32_t)lfo->stepCount) >> 16];
    case kLFOTypeFunction:
        // The user function is not called here, so reading a phase has no side effects.
        return lfo->heldValue;
    default:
        return 0.0f;
    }
}

// Advances by frames and returns the waveform with the ramp applied but without scale and offset.
// During the hold-off it returns 0 and leaves the phase and the change frame alone.
float QVSynthLFO_step(SynthSignal* s, int frames)
{
    if (s == nullptr) {
        qv_nullCheckFailed("QVSynthLFO_step", "s");
        return 0.0f;
    }
    QVSynthLFO* lfo = (QVSynthLFO*)s;
    uint32_t outRate = SoundLib_sampleRate;
    lfo->elapsed += (float)frames / (float)outRate;
    if (lfo->elapsed < lfo->holdoff) return 0.0f;
    float t = lfo->elapsed - lfo->holdoff;

    uint16_t oldPhase = lfo->phase;
    // 64-bit arithmetic keeps the product from overflowing, and the cast wraps at a full cycle. At
    // 1 Hz, 256 frames at 44100 advance the phase by 380.
    uint16_t newPhase = (uint16_t)(oldPhase + (uint64_t)lfo->rate * (uint32_t)frames / outRate);
    float v = valueForPhase(lfo, newPhase);

    int32_t change = s->v.changeFrame;
    // -1 means no jump is expected. A jump at or past the block's end is only moved closer: 300
    // with 256 frames leaves 44. The next such block then contains it and takes the other branch.
    if (change == -1 || (int64_t)change - frames >= 0) {
        if (change != -1) s->v.changeFrame = change - frames;
    } else {
        if (lfo->type == kLFOTypeFunction) {
            v = lfo->function != nullptr ? lfo->function(lfo, lfo->functionUserdata) : 0.0f;
            lfo->heldValue = v;
        } else if (lfo->type == kLFOTypeSampleAndHold) {
            // Bits 0, 2, 3 and 5 are XORed into the top bit as the register shifts right. The
            // default 56062 becomes 60799, which is about 0.855. The value is computed again
            // because v was read from the old register.
            uint16_t r = lfo->shiftRegister;
            uint16_t bit = (uint16_t)((r ^ (r >> 2) ^ (r >> 3) ^ (r >> 5)) & 1);
            r = (uint16_t)((bit << 15) | (r >> 1));
            lfo->shiftRegister = r;
            v = (float)r / 32768.0f - 1.0f;
        }

        // The number of evenly spaced boundaries in a cycle; a triangle counts its two turning
        // points. Sine has none and ends up with -1.
        uint32_t divisor = 0;
        switch (lfo->type) {
        case kLFOTypeSquare:
        case kLFOTypeTriangle:
            divisor = 2;
            break;
        case kLFOTypeSampleAndHold:
        case kLFOTypeSawtoothUp:
        case kLFOTypeSawtoothDown:
        case kLFOTypeFunction:
            divisor = 1;
            break;
        case kLFOTypeArpeggiator:
            divisor = lfo->stepCount >= 1 ? (uint32_t)lfo->stepCount : 0;
            break;
        default:
            break;
        }

        // A rate of 0 never reaches the next boundary.
        if (divisor == 0 || lfo->rate == 0) {
            s->v.changeFrame = -1;
        } else {
            // Phase left to the next boundary, then converted to frames. With 3 steps at phase
            // 30000, 90000 & 0xFFFF is 24464, leaving 41072 / 3 = 13690; at 2 Hz and 44100 that is
            // 4606 frames.
            uint64_t left = (65536u - (((uint64_t)newPhase * divisor) & 0xFFFF)) / divisor;
            uint64_t until = left * outRate / lfo->rate;
            // The distance is measured from the phase after this block, hence the added frames.
            // Very slow rates pass the 32-bit range (rate 1 can need 2.9 billion frames at 44100)
            // and are clamped.
            int64_t at = (int64_t)frames + (int64_t)until;
            s->v.changeFrame = at > INT32_MAX ? INT32_MAX : (int32_t)at;

            // The old phase lies short of the boundary, so sawtooths and triangles use the extreme
            // they reach there instead of the value at that phase.
            float before;
            switch (lfo->type) {
            case kLFOTypeSawtoothUp:
                before = 1.0f;
                break;
            case kLFOTypeSawtoothDown:
                before = -1.0f;
                break;
            case kLFOTypeTriangle:
                before = oldPhase < 0x8000 ? 1.0f : -1.0f;
                break;
            default:
                before = valueForPhase(lfo, oldPhase);
                break;
            }
            s->v.valueBefore = before * s->scale + s->offset;
        }
    }

    lfo->phase = newPhase;
    // A ramp of 0 fails this test, so it is not divided by. With a hold-off of 0.5 s and a ramp of
    // 2 s, 1 s after the note the output is a quarter of full.
    if (t < lfo->ramp) return v * (t / lfo->ramp);
    return v;
}

// Restarts the hold-off and ramp, and a change frame of 0 makes the next step predict afresh. The
// phase runs on across notes unless kSignalRetrigger is set.
void QVSynthLFO_noteStarted(SynthSignal* s, float, float, float)
{
    if (s == nullptr) return;
    QVSynthLFO* lfo = (QVSynthLFO*)s;
    s->v.changeFrame = 0;
    s->v.valueBefore = 0.0f;
    if (lfo->type == kLFOTypeArpeggiator && !(lfo->holdoff > 0.0f) && lfo->stepCount > 0 &&
        lfo->steps != nullptr)
        s->v.value = lfo->steps[0];
    lfo->elapsed = 0.0f;
    if ((s->v.flags & kSignalRetrigger) != 0) lfo->phase = lfo->startPhase;
}

// Starts as a 1 Hz square wave between -1 and 1. The memset must precede SynthSignal_init, whose
// settings it would erase.
void QVSynthLFO_init(QVSynthLFO* lfo)
{
    if (lfo == nullptr) return;
    memset(lfo, 0, sizeof *lfo);
    SynthSignal_init(&lfo->signal);
    lfo->signal.step = QVSynthLFO_step;
    lfo->signal.noteOn = QVSynthLFO_noteStarted;
    lfo->signal.offset = 0.0f;
    lfo->signal.scale = 1.0f;
    lfo->rate = 65536;
    lfo->type = kLFOTypeSquare;
    lfo->shiftRegister = QV_LFO_DEFAULT_SEED;
    lfo->signal.v.changeFrame = 0;
}

void QVSynthLFO_deinit(QVSynthLFO* lfo)
{
    if (lfo == nullptr) return;
    // A global LFO left on the mixer's list would be stepped after its
    // memory is gone.
    SynthSignal_setGlobal(&lfo->signal, 0);
    SoundLib_lock();
    // Checking the type is enough, since setType and setFunction free the table when they leave
    // the arpeggiator.
    if (lfo->type == kLFOTypeArpeggiator) freeSteps(lfo);
    SoundLib_unlock();
}

// Choosing the arpeggiator here also drops a table already set, so its steps must come from
// setArpeggiation. Choosing sample-and-hold reseeds the register, so a custom seed has to be set
// afterwards.
void QVSynthLFO_setType(QVSynthLFO* lfo, int type)
{
    if (lfo == nullptr) {
        qv_nullCheckFailed("QVSynthLFO_setType", "lfo");
        return;
    }
    SoundLib_lock();
    if (lfo->type == kLFOTypeArpeggiator) freeSteps(lfo);
    lfo->type = type;
    if (isSmoothType(type))
        lfo->signal.v.flags |= kSignalSmooth;
    else
        lfo->signal.v.flags &= ~kSignalSmooth;
    if (type == kLFOTypeSampleAndHold) lfo->shiftRegister = QV_LFO_DEFAULT_SEED;
    SoundLib_unlock();
}

void QVSynthLFO_setRate(QVSynthLFO* lfo, float hz)
{
    if (lfo == nullptr) return;
    SoundLib_lock();
    // 2.5 Hz is stored as 163840. Negative and NaN rates become 0, which stops the phase.
    lfo->rate = qv_truncToUInt32(hz * 65536.0f);
    // The predicted frame belonged to the old rate; 0 has the next step work it out again.
    lfo->signal.v.changeFrame = 0;
    SoundLib_unlock();
}

void QVSynthLFO_setPhase(QVSynthLFO* lfo, float phase)
{
    if (lfo == nullptr) return;
    SoundLib_lock();
    lfo->phase = phaseFromFloat(phase);
    lfo->signal.v.changeFrame = 0;
    SoundLib_unlock();
}

// Has no effect on the running phase; it is used when a note starts with retriggering on.
void QVSynthLFO_setStartPhase(QVSynthLFO* lfo, float phase)
{
    if (lfo == nullptr) return;
    SoundLib_lock();
    lfo->startPhase = phaseFromFloat(phase);
    SoundLib_unlock();
}

// Center is the signal's offset and depth its scale, so a depth of 0.5 around a center of 2 swings
// from 1.5 to 2.5.
void QVSynthLFO_setCenter(QVSynthLFO* lfo, float center)
{
    if (lfo == nullptr) return;
    SynthSignal_setValueOffset(&lfo->signal, center);
}

void QVSynthLFO_setDepth(QVSynthLFO* lfo, float depth)
{
    if (lfo == nullptr) return;
    SynthSignal_setValueScale(&lfo->signal, depth);
}

// Both are in seconds. The elapsed time is kept, so new values apply to the current note as well.
void QVSynthLFO_setDelay(QVSynthLFO* lfo, float holdoff, float ramp)
{
    if (lfo == nullptr) return;
    SoundLib_lock();
    lfo->holdoff = holdoff;
    lfo->ramp = ramp;
    SoundLib_unlock();
}

// Steps come in half steps and are stored in octaves, so 7 becomes about 0.583. They are copied
// before the lock is taken, and the caller keeps its array. A count of 0 or less, or a failed
// allocation, leaves an empty arpeggio that outputs 0.
void QVSynthLFO_setArpeggiation(QVSynthLFO* lfo, int count, const float* steps)
{
    if (lfo == nullptr) {
        qv_nullCheckFailed("QVSynthLFO_setArpeggiation", "lfo");
        return;
    }
    if (steps == nullptr) {
        qv_nullCheckFailed("QVSynthLFO_setArpeggiation", "steps");
        return;
    }
    float* table = nullptr;
    if (count > 0) {
        table = (float*)qv_malloc(sizeof(float) * (size_t)count);
        if (table == nullptr) count = 0;
        for (int i = 0; i < count; ++i) table[i] = steps[i] / 12.0f;
    } else {
        count = 0;
    }
    SoundLib_lock();
    freeSteps(lfo);
    lfo->type = kLFOTypeArpeggiator;
    lfo->signal.v.flags &= ~kSignalSmooth;
    lfo->steps = table;
    lfo->stepCount = count;
    SoundLib_unlock();
}

// The step calls the function with the lfo and userdata when a change falls due, about once per
// cycle, and holds the result in between. A null function gives 0.
void QVSynthLFO_setFunction(QVSynthLFO* lfo, QVSynthLFOFunction function, void* userdata, int interpolate)
{
    if (lfo == nullptr) return;
    SoundLib_lock();
    if (lfo->type == kLFOTypeArpeggiator) freeSteps(lfo);
    lfo->type = kLFOTypeFunction;
    lfo->function = function;
    lfo->functionUserdata = userdata;
    if (interpolate)
        lfo->signal.v.flags |= kSignalSmooth;
    else
        lfo->signal.v.flags &= ~kSignalSmooth;
    SoundLib_unlock();
}

// Ignored unless the type is already sample-and-hold. A seed whose low 16 bits are 0 is replaced
// by the default, because a register of 0 would shift in zeros forever and hold the output at -1.
void QVSynthLFO_setRandomSeed(QVSynthLFO* lfo, unsigned int seed)
{
    if (lfo == nullptr || lfo->type != kLFOTypeSampleAndHold) return;
    SoundLib_lock();
    uint16_t r = (uint16_t)(seed & 0xFFFF);
    lfo->shiftRegister = r == 0 ? QV_LFO_DEFAULT_SEED : r;
    SoundLib_unlock();
}

}
