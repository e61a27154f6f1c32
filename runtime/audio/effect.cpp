// The common effect head: set-up, the wet share and its modulator.
#include "audio/effect.h"

#include <string.h>

extern "C" {

// Sets up and changes the fields common to all effects, and advances the mix modulator to give a
// block's wet share.
void SoundEffect_init(SoundEffect* effect)
{
    if (effect == nullptr) return;
    // Only these two bits are cleared, so a stereo effect must set its flag after this call.
    effect->flags &= (uint8_t)~(kEffectInUse | kEffectStereo);
    effect->next = nullptr;
    effect->mix = 1.0f;
    effect->mixModulator = nullptr;
    effect->render = nullptr;
    effect->userdata = nullptr;
}

void SoundEffect_setMix(SoundEffect* effect, float mix)
{
    if (effect == nullptr) return;
    effect->mix = mix;
}

void SoundEffect_setMixModulator(SoundEffect* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    effect->mixModulator = signal;
    SynthSignal_setWanted(signal);
}

SynthSignal* SoundEffect_getMixModulator(SoundEffect* effect)
{
    return effect != nullptr ? effect->mixModulator : nullptr;
}

float SoundEffect_stepMix(SoundEffect* effect, int frames)
{
    if (effect->mixModulator == nullptr) return effect->mix;
    SynthSignal_step(effect->mixModulator, frames);
    // The modulator offsets the stored mix and nothing is clamped here: 0.75 plus 0.5 returns
    // 1.25.
    return effect->mix + SoundEffect_modulatorValue(effect->mixModulator);
}

}
