// ADSR envelope: levels are computed per block from the note time; segment
// shapes come from a 16-segment table that only changes with the curvature.
#include "audio/envelope.h"

#include <math.h>
#include <string.h>

#include "audio/soundlib.h"
#include "platform/platform.h"

namespace {

// Produces an attack, decay, sustain and release level from the time since the note began, one
// value per block. Triggering sets the time to 0, each step advances it and evaluates the level
// there, and a release fades from the last level reached before it. Two fields use -1 as a marker:
// a time of -1 means idle, and a release time of -1 means the note is held until a note-off. The
// setters and note calls change the state under the sound lock, while the step and evaluation
// functions take no lock themselves.
float entry(const QVSynthEnvelope* env, int k)
{
    if (k <= 0) return 0.0f;
    if (k >= 16) return 1.0f;
    return env->shape[k - 1];
}

// Position 0..1 along a segment of length L at elapsed d, through the shape.
float shapeAt(const QVSynthEnvelope* env, float L, float d)
{
    // Callers pass d below L, so L is above 0 for any elapsed time from 0 up.
    float u = d * 16.0f / L;
    if (!(u > 0.0f)) u = 0.0f;
    float whole = floorf(u);
    // Splits the position into a table segment and a fraction. With L = 0.5 and d = 0.1, u is 3.2,
    // which blends 0.8 of entry 3 with 0.2 of entry 4; the linear table gives 0.2 again.
    int k = (int)(whole > 15.0f ? 15.0f : whole);
    float f = u - (float)k;
    if (k == 0) return f * entry(env, 1);
    if (k == 15) return f + (1.0f - f) * entry(env, 15);
    return f * entry(env, k + 1) + (1.0f - f) * entry(env, k);
}

// The level the envelope produces now, without moving it.
float currentLevel(const QVSynthEnvelope* env)
{
    if (env->time == -1.0f) return 0.0f;
    float x = env->time * env->timeScale;
    // Mirrors the release test of QVSynthEnvelope_valueAtTime, but neither stores the level nor
    // turns the envelope idle, so a trigger can ask for the level first.
    if (env->releaseTime != -1.0f && !(env->releaseTime > x)) {
        float r = x - env->releaseTime;
        if (r < env->release) return env->lastLevel * (1.0f - shapeAt(env, env->release, r));
        return 0.0f;
    }
    return env->lastLevel;
}

void setLinearShape(QVSynthEnvelope* env)
{
    for (int k = 1; k <= 15; ++k) env->shape[k - 1] = (float)k / 16.0f;
}

}  // namespace

extern "C" {

void QVSynthEnvelope_initWithADSR(QVSynthEnvelope* env, float attack, float decay, float sustain, float release)
{
    if (env == nullptr) return;
    memset(env, 0, sizeof *env);
    SynthSignal_init(&env->signal);
    env->releaseTime = -1.0f;
    env->signal.step = QVSynthEnvelope_step;
    env->signal.noteOn = QVSynthEnvelope_noteOn;
    env->signal.noteOff = QVSynthEnvelope_noteOff;
    setLinearShape(env);
    env->velocitySensitivity = 1.0f;
    // Starts idle: steps return 0 until a trigger sets the time to 0.
    env->time = -1.0f;
    env->timeScale = 1.0f;
    env->attack = attack;
    env->decay = decay;
    env->sustain = sustain;
    env->release = release;
}

void QVSynthEnvelope_init(QVSynthEnvelope* env)
{
    QVSynthEnvelope_initWithADSR(env, 0.0f, 0.0f, 0.0f, 0.0f);
}

void QVSynthEnvelope_setAttack(QVSynthEnvelope* env, float attack)
{
    if (env == nullptr) return;
    SoundLib_lock();
    env->attack = attack;
    SoundLib_unlock();
}

void QVSynthEnvelope_setDecay(QVSynthEnvelope* env, float decay)
{
    if (env == nullptr) return;
    SoundLib_lock();
    env->decay = decay;
    SoundLib_unlock();
}

void QVSynthEnvelope_setSustain(QVSynthEnvelope* env, float sustain)
{
    if (env == nullptr) return;
    SoundLib_lock();
    env->sustain = sustain;
    SoundLib_unlock();
}

void QVSynthEnvelope_setRelease(QVSynthEnvelope* env, float release)
{
    if (env == nullptr) return;
    SoundLib_lock();
    env->release = release;
    SoundLib_unlock();
}

void QVSynthEnvelope_setLegato(QVSynthEnvelope* env, int legato)
{
    if (env == nullptr) return;
    SoundLib_lock();
    if (legato)
        env->legato |= 1;
    else
        env->legato &= (uint8_t)~1;
    SoundLib_unlock();
}

void QVSynthEnvelope_setCurvature(QVSynthEnvelope* env, float curvature)
{
    if (env == nullptr) return;
    // Values outside 0..1 are clamped, and the comparison order turns NaN into 0.
    float c = curvature > 1.0f ? 1.0f : (curvature > 0.0f ? curvature : 0.0f);
    float a = -8.0f * c;
    float r = powf(2.0f, a);
    float table[15];
    // An exponential rise plus a linear term that brings the end of the segment to exactly 1.
    // Curvature 0 reduces to k / 16; at curvature 1 the midpoint k = 8 is about 0.94. The table is
    // built before locking, so the lock covers only the copy.
    for (int k = 1; k <= 15; ++k)
        table[k - 1] = 1.0f - powf(2.0f, a * (float)k / 16.0f) + ((float)k / 16.0f) * r;
    SoundLib_lock();
    memcpy(env->shape, table, sizeof table);
    SoundLib_unlock();
}

void QVSynthEnvelope_setVelocitySensitivity(QVSynthEnvelope* env, float sensitivity)
{
    if (env == nullptr) return;
    SoundLib_lock();
    env->velocitySensitivity = sensitivity;
    SoundLib_unlock();
}

void QVSynthEnvelope_setRateScaling(QVSynthEnvelope* env, float scaling, float lowNote, float highNote)
{
    // An empty or reversed note range is refused because note-on divides by its width.
    if (env == nullptr || !(highNote > lowNote)) return;
    SoundLib_lock();
    env->rateScaling = scaling;
    env->rateScalingLow = lowNote;
    env->rateScalingHigh = highNote;
    SoundLib_unlock();
}

// Not a pure query: before the release it stores the level as the starting point of the fade, and
// past the end of the release it turns the envelope idle.
float QVSynthEnvelope_valueAtTime(QVSynthEnvelope* env, float time)
{
    if (env == nullptr) {
        qv_nullCheckFailed("QVSynthEnvelope_valueAtTime", "env");
        return 0.0f;
    }
    float x = time * env->timeScale;
    if (env->releaseTime == -1.0f || env->releaseTime > x) {
        float level;
        if (x < env->attack) {
            level = env->startLevel + (env->peak - env->startLevel) * shapeAt(env, env->attack, x);
        } else {
            float d = x - env->attack;
            // Sustain is a share of the peak. With peak 0.8, sustain 0.5, attack 0.1 and decay
            // 0.2, a linear shape at time 0.2 is halfway from 0.8 to 0.4, so 0.6.
            float sustainLevel = env->sustain * env->peak;
            if (d < env->decay)
                level = env->peak + (sustainLevel - env->peak) * shapeAt(env, env->decay, d);
            else
                level = sustainLevel;
        }
        env->lastLevel = level;
        return level;
    }
    // The stored level is left alone from here on, so the fade always multiplies the same starting
    // value.
    float r = x - env->releaseTime;
    if (r < env->release) return env->lastLevel * (1.0f - shapeAt(env, env->release, r));
    env->time = -1.0f;
    return 0.0f;
}

float QVSynthEnvelope_step(SynthSignal* s, int frames)
{
    if (s == nullptr) {
        qv_nullCheckFailed("QVSynthEnvelope_step", "s");
        return 0.0f;
    }
    QVSynthEnvelope* env = (QVSynthEnvelope*)s;
    if (env->time == -1.0f) {
        s->v.changeFrame = -1;
        return 0.0f;
    }
    // The time moves before the level is computed, so the result belongs to the end of the block;
    // the start is kept separately.
    env->blockStartTime = env->time;
    env->time += (float)frames / (float)SoundLib_sampleRate;
    return QVSynthEnvelope_valueAtTime(env, env->time);
}

void QVSynthEnvelope_trigger(QVSynthEnvelope* env, float velocity, float length)
{
    if (env == nullptr) {
        qv_nullCheckFailed("QVSynthEnvelope_trigger", "env");
        return;
    }
    SoundLib_lock();
    env->signal.v.changeFrame = -1;
    double sensitivity = env->velocitySensitivity;
    // Sensitivity sets how far velocity can pull the level below 1: velocity 0.5 at sensitivity
    // 0.5 gives 0.75, and sensitivity 0 always gives 1.
    double level = (double)velocity * sensitivity + 1.0 - sensitivity;
    if (level > 0.0) {
        bool idle = env->time == -1.0f;
        // A running envelope attacks from where it stands, which avoids a jump, unless the
        // retrigger flag asks for 0. This must come before the resets below, because currentLevel
        // reads the old time, release time and time scale.
        env->startLevel = (idle || (env->signal.v.flags & kSignalRetrigger) != 0) ? 0.0f : currentLevel(env);
        env->blockStartTime = 0.0f;
        env->time = 0.0f;
        env->peak = (float)level;
        // A length of -1 equals the held marker, so such a note waits for a note-off.
        env->releaseTime = length;
        env->timeScale = 1.0f;
    } else if (env->releaseTime == -1.0f) {
        // A level of 0 or below acts as a note-off, and a release already scheduled keeps its
        // time.
        env->releaseTime = env->time;
    }
    SoundLib_unlock();
}

void QVSynthEnvelope_noteOn(SynthSignal* s, float note, float velocity, float length)
{
    if (s == nullptr) {
        qv_nullCheckFailed("QVSynthEnvelope_noteOn", "s");
        return;
    }
    QVSynthEnvelope* env = (QVSynthEnvelope*)s;
    SoundLib_lock();
    float scale = 1.0f;
    // Higher notes run through their segments faster or slower. With scaling 2 from note 48 to 72,
    // note 60 gets 1.5, so an attack of 0.3 seconds takes 0.2.
    if (env->rateScaling != 0.0f && note > env->rateScalingLow) {
        if (note >= env->rateScalingHigh)
            scale = env->rateScaling;
        else
            scale = 1.0f + (note - env->rateScalingLow) * (env->rateScaling - 1.0f) /
                               (env->rateScalingHigh - env->rateScalingLow);
    }
    float m = velocity * env->velocitySensitivity + 1.0f - env->velocitySensitivity;
    bool running = env->time != -1.0f;
    bool releasing = env->releaseTime != -1.0f && !(env->releaseTime > env->time);
    // A legato note that arrives before the release changes just the peak and lets the time run
    // on, without a new attack. A scheduled release is moved to the new note's length; a held note
    // stays held.
    if ((env->legato & 1) != 0 && running && !releasing) {
        env->peak = m;
        if (env->releaseTime != -1.0f) env->releaseTime = env->time + length;
    } else {
        // The trigger takes the sound lock again while it is held here, so the lock has to allow
        // nesting.
        QVSynthEnvelope_trigger(env, m, length);
        // Rate scaling belongs to this note; the trigger starts at 1.0.
        if (env->time == 0.0f) env->timeScale = scale;
    }
    SoundLib_unlock();
}

void QVSynthEnvelope_noteOff(SynthSignal* s, int immediate, int)
{
    if (s == nullptr) {
        qv_nullCheckFailed("QVSynthEnvelope_noteOff", "s");
        return;
    }
    QVSynthEnvelope* env = (QVSynthEnvelope*)s;
    SoundLib_lock();
    // An immediate stop skips the release and goes idle. Otherwise the release begins now, unless
    // one was already set.
    if (immediate) {
        env->time = -1.0f;
    } else {
        s->v.changeFrame = -1;
        if (env->releaseTime == -1.0f) env->releaseTime = env->time;
    }
    SoundLib_unlock();
}

// Returns the time from t to the end of the current segment and, through level, the value reached
// there; -1 means nothing further is due. With attack 0.1 and decay 0.2, t = 0.1 gives 0.2 and the
// sustain level. The 0.001 margin treats a corner less than a millisecond ahead as passed, so
// rounding does not report it twice.
float QVSynthEnvelope_nextEvent(QVSynthEnvelope* env, float t, float* level)
{
    if (env == nullptr) {
        qv_nullCheckFailed("QVSynthEnvelope_nextEvent", "env");
        return -1.0f;
    }
    float out;
    float result;
    if (env->releaseTime == -1.0f || t < env->releaseTime - 0.001f) {
        if (t < env->attack - 0.001f) {
            out = env->peak;
            result = env->attack - t;
        } else {
            out = env->peak * env->sustain;
            if (t < env->attack + env->decay - 0.001f)
                result = env->attack + env->decay - t;
            else if (env->releaseTime != -1.0f)
                result = env->releaseTime - t;
            else
                result = -1.0f;
        }
    } else {
        out = 0.0f;
        float r = t - env->releaseTime;
        result = r < env->release - 0.001f ? env->release - r : -1.0f;
    }
    if (level != nullptr) *level = out;
    return result;
}

}
