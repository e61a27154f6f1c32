// Real-time factors of the mixer, rendered in 256-frame blocks as the host's
// audio thread pulls them; the counter "realtime" is seconds of audio
// rendered per second of CPU.
// - Mix16*: 16 looping sample players, each on its own channel with an ADSR
//   envelope as the channel's volume modulator. Target: at least 200.
// - Effects8Channels: 8 stereo channels, each with a two-pole low-pass swept
//   by an LFO, a one-pole filter, a bit crusher, a ring modulator, an
//   overdrive and a stereo delay line read by two taps; 60 s of audio per
//   iteration. Target: at least 40.
// - Synth32Voices: four instruments of eight voices (square, sawtooth,
//   triangle, sine, noise, sample, wavetable, phase distortion) with
//   envelopes; each instrument gets a new note every 50 ms with a 0.2 s
//   release; 60 s of audio per iteration. Target: at least 100.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "base/mem.h"
#include "platform_double.h"

namespace {

constexpr int kVoices = 16;

struct Voice {
    SoundChannel channel;
    SamplePlayer player;
    QVSynthEnvelope envelope;
};

AudioSample* makeTone(int frames, float hz, bool adpcm)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        pcm[static_cast<size_t>(i)] =
            static_cast<int16_t>(12000.0f * sinf(6.2831853f * hz * static_cast<float>(i) / 44100.0f));
    if (!adpcm) {
        uint8_t* data = static_cast<uint8_t*>(qv_malloc(pcm.size() * 2));
        std::memcpy(data, pcm.data(), pcm.size() * 2);
        AudioSample* s = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(0)));
        AudioSample_initWithData(s, data, kSound16bitMono, 44100, frames * 2, 1);
        return s;
    }
    // Blocks of 256 bytes: header with a mid-scale predictor, then data.
    const int blocks = (frames + 504) / 505;
    std::vector<uint8_t> d = {0, 1};
    uint32_t seed = 99;
    for (int b = 0; b < blocks; ++b) {
        d.insert(d.end(), {0, 0, 30, 0});
        for (int i = 0; i < 252; ++i) {
            seed = seed * 1664525u + 1013904223u;
            d.push_back(static_cast<uint8_t>((seed >> 24) & 0x77));
        }
    }
    uint8_t* data = static_cast<uint8_t*>(qv_malloc(d.size()));
    std::memcpy(data, d.data(), d.size());
    AudioSample* s = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(0)));
    AudioSample_initWithData(s, data, kSoundADPCMMono, 44100, static_cast<int>(d.size()), 1);
    return s;
}

// rates: 0 all at 1.0 (the plain copy path), 1 spread around 1.0 (interpolated).
void runMixer(benchmark::State& state, bool spreadRates, bool adpcm)
{
    qvtest::resetPlatform();
    SoundLib_init();
    SoundLib_setSampleRate(44100);
    SoundLib_reset();

    std::vector<Voice> voices(kVoices);
    std::vector<AudioSample*> samples;
    for (int v = 0; v < kVoices; ++v) {
        Voice& voice = voices[static_cast<size_t>(v)];
        AudioSample* s = makeTone(44100, 220.0f + 55.0f * static_cast<float>(v), adpcm);
        samples.push_back(s);
        SoundChannel_init(&voice.channel);
        SoundChannel_setPan(&voice.channel, -0.8f + 0.1f * static_cast<float>(v));
        SoundChannel_setVolume(&voice.channel, 0.8f);
        QVSynthEnvelope_initWithADSR(&voice.envelope, 0.05f, 0.2f, 0.7f, 0.3f);
        SynthSignal_setRetrigger(&voice.envelope.signal, 1);
        SoundChannel_setVolumeModulator(&voice.channel, &voice.envelope.signal);
        SoundLib_addChannel(&voice.channel);

        SamplePlayer_init(&voice.player);
        voice.player.source.refCount = -1;
        SamplePlayer_setSample(&voice.player, s);
        SoundChannel_addSource(&voice.channel, &voice.player.source);
        SamplePlayer_play(&voice.player, 0, 0, 0.0f, 0.0f,
                          spreadRates ? 0.75f + 0.035f * static_cast<float>(v) : 1.0f);
        QVSynthEnvelope_trigger(&voice.envelope, 1.0f, 2.0f);
    }

    std::vector<int32_t> block(512);
    int64_t frames = 0;
    int blocks = 0;
    for (auto _ : state) {
        std::fill(block.begin(), block.end(), 0);
        benchmark::DoNotOptimize(SoundLib_render(block.data(), 256));
        benchmark::ClobberMemory();
        frames += 256;
        // Retrigger the envelopes every 3 s of audio so every stage is rendered.
        if (++blocks % 517 == 0)
            for (Voice& voice : voices) QVSynthEnvelope_trigger(&voice.envelope, 1.0f, 2.0f);
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);

    for (Voice& voice : voices) {
        SoundLib_removeChannel(&voice.channel);
        SoundChannel_deinit(&voice.channel);
        SamplePlayer_deinit(&voice.player);
    }
    for (AudioSample* s : samples) AudioSample_release(s);
    SoundLib_reset();
}

struct EffectChannel {
    SoundChannel channel;
    SamplePlayer player;
    QVSynthLFO sweep;
    TwoPoleFilter lowPass;
    OnePoleFilter onePole;
    BitCrusher crusher;
    RingModulator ring;
    Overdrive drive;
    DelayLine line;
    DelayLineTap taps[2];
};

void BM_Effects8Channels(benchmark::State& state)
{
    qvtest::resetPlatform();
    SoundLib_init();
    SoundLib_setSampleRate(44100);
    SoundLib_reset();

    constexpr int kChannels = 8;
    std::vector<EffectChannel> chans(kChannels);
    std::vector<AudioSample*> samples;
    for (int c = 0; c < kChannels; ++c) {
        EffectChannel& e = chans[static_cast<size_t>(c)];
        const float fc = static_cast<float>(c);
        AudioSample* s = makeTone(44100, 110.0f + 40.0f * fc, false);
        samples.push_back(s);
        SoundChannel_init(&e.channel);
        SoundLib_addChannel(&e.channel);
        SamplePlayer_init(&e.player);
        e.player.source.refCount = -1;
        SamplePlayer_setSample(&e.player, s);
        SoundSource_setVolume(&e.player.source, 0.9f, 0.6f);  // a stereo channel
        SoundChannel_addSource(&e.channel, &e.player.source);
        SamplePlayer_play(&e.player, 0, 0, 0.0f, 0.0f, 1.0f);

        QVSynthLFO_init(&e.sweep);
        QVSynthLFO_setType(&e.sweep, kLFOTypeSine);
        QVSynthLFO_setRate(&e.sweep, 0.5f + 0.1f * fc);
        QVSynthLFO_setDepth(&e.sweep, 0.05f);
        QVSynthLFO_setCenter(&e.sweep, 0.0f);
        TwoPoleFilter_init(&e.lowPass);
        TwoPoleFilter_setFrequency(&e.lowPass, 2000.0f);
        TwoPoleFilter_setResonance(&e.lowPass, 0.3f);
        TwoPoleFilter_setFrequencyModulator(&e.lowPass, &e.sweep.signal);
        OnePoleFilter_init(&e.onePole);
        OnePoleFilter_setParameter(&e.onePole, 0.2f);
        BitCrusher_init(&e.crusher);
        BitCrusher_setAmount(&e.crusher, 0.3f);
        BitCrusher_setUndersampling(&e.crusher, 0.2f);
        SoundEffect_setMix(&e.crusher.head, 0.5f);
        RingModulator_init(&e.ring);
        RingModulator_setFrequency(&e.ring, 300.0f + 20.0f * fc);
        SoundEffect_setMix(&e.ring.head, 0.5f);
        Overdrive_init(&e.drive);
        Overdrive_setGain(&e.drive, 2.0f);
        Overdrive_setLimit(&e.drive, 0.6f);
        DelayLine_init(&e.line, 11025 + 1000 * c, 1);
        DelayLine_setFeedback(&e.line, 0.4f);
        SoundEffect_setMix(&e.line.head, 0.6f);
        SoundEffect* chain[] = {&e.lowPass.head, &e.onePole.head, &e.crusher.head, &e.ring.head, &e.drive.head,
                                &e.line.head};
        for (SoundEffect* fx : chain) SoundChannel_addEffect(&e.channel, fx);
        for (int t = 0; t < 2; ++t) {
            DelayLineTap_init(&e.taps[t], &e.line, 3000 + 2500 * t);
            e.taps[t].head.refCount = -1;
            SoundSource_setVolume(&e.taps[t].head, 0.3f, 0.25f);
            SoundChannel_addSource(&e.channel, &e.taps[t].head);
        }
        DelayLineTap_setFlipChannels(&e.taps[1], 1);
    }

    constexpr int kBlocks = 60 * 44100 / 256;
    std::vector<int32_t> block(512);
    int64_t frames = 0;
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            std::fill(block.begin(), block.end(), 0);
            benchmark::DoNotOptimize(SoundLib_render(block.data(), 256));
            benchmark::ClobberMemory();
        }
        frames += static_cast<int64_t>(kBlocks) * 256;
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);

    for (EffectChannel& e : chans) {
        SoundLib_removeChannel(&e.channel);
        SoundChannel_deinit(&e.channel);
        SamplePlayer_deinit(&e.player);
        DelayLine_deinit(&e.line);
        QVSynthLFO_deinit(&e.sweep);
    }
    for (AudioSample* s : samples) AudioSample_release(s);
    SoundLib_reset();
}

void BM_Synth32Voices(benchmark::State& state)
{
    qvtest::resetPlatform();
    SoundLib_init();
    SoundLib_setSampleRate(44100);
    SoundLib_reset();

    AudioSample* tone = makeTone(44100, 261.63f, false);
    std::vector<int16_t> table(8 * 256);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<int16_t>(12000.0f * sinf(6.2831853f * static_cast<float>(i % 256) / 256.0f *
                                                        static_cast<float>(1 + i / 256)));
    uint8_t* tableData = static_cast<uint8_t*>(qv_malloc(table.size() * 2));
    std::memcpy(tableData, table.data(), table.size() * 2);
    AudioSample* wavetable = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(0)));
    AudioSample_initWithData(wavetable, tableData, kSound16bitMono, 44100, static_cast<int>(table.size() * 2), 1);

    constexpr int kInstruments = 4;
    constexpr int kVoicesPer = 8;
    std::vector<SynthInstrument> instruments(kInstruments);
    std::vector<QVSynth> synths(kInstruments * kVoicesPer);
    for (int i = 0; i < kInstruments; ++i) {
        SynthInstrument& inst = instruments[static_cast<size_t>(i)];
        SynthInstrument_init(&inst);
        inst.source.refCount = -1;
        SoundSource_setVolume(&inst.source, 0.2f, 0.2f);
        for (int v = 0; v < kVoicesPer; ++v) {
            QVSynth* s = &synths[static_cast<size_t>(i * kVoicesPer + v)];
            QVSynth_init(s);
            s->source.refCount = -1;
            switch (v) {
            case 0: QVSynth_setWaveform(s, kWaveformSquare); break;
            case 1: QVSynth_setWaveform(s, kWaveformSawtooth); break;
            case 2: QVSynth_setWaveform(s, kWaveformTriangle); break;
            case 3: QVSynth_setWaveform(s, kWaveformSine); break;
            case 4: QVSynth_setWaveform(s, kWaveformNoise); break;
            case 5: QVSynth_setSample(s, tone, 0, 0); break;
            case 6:
                QVSynth_setWavetable(s, wavetable, 8, 8, 1);
                QVSynth_setParameter(s, 1, 0.4f);
                break;
            default: QVSynth_setWaveform(s, kWaveformPOPhase); break;
            }
            QVSynth_setAttackTime(s, 0.01f);
            QVSynth_setDecayTime(s, 0.05f);
            QVSynth_setSustainLevel(s, 0.7f);
            QVSynth_setReleaseTime(s, 0.2f);
            SynthInstrument_addVoice(&inst, s, 0, 127, 0);
        }
        SoundLib_addSource(&inst.source);
    }

    constexpr int kBlocks = 60 * 44100 / 256;
    constexpr uint32_t kNoteEvery = 2205;  // 50 ms
    std::vector<int32_t> block(512);
    int64_t frames = 0;
    int notes = 0;
    int64_t voiceSamples = 0, voiceSum = 0;
    for (auto _ : state) {
        SoundLib_resetTime();
        uint32_t nextNote = 0;
        for (int b = 0; b < kBlocks; ++b) {
            const uint32_t now = SoundLib_getTime();
            while (nextNote < now + 256) {
                for (int i = 0; i < kInstruments; ++i) {
                    float note = static_cast<float>(36 + (notes * 7 + i * 5) % 48);
                    SynthInstrument_playMIDINote(&instruments[static_cast<size_t>(i)], note, 0.8f, 0.1f, nextNote);
                }
                ++notes;
                nextNote += kNoteEvery;
            }
            std::fill(block.begin(), block.end(), 0);
            benchmark::DoNotOptimize(SoundLib_render(block.data(), 256));
            benchmark::ClobberMemory();
            if (b % 64 == 0) {
                for (SynthInstrument& inst : instruments) voiceSum += SynthInstrument_activeVoiceCount(&inst);
                ++voiceSamples;
            }
        }
        frames += static_cast<int64_t>(kBlocks) * 256;
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
    // Voices sounding on average (of 32).
    state.counters["voices"] = voiceSamples > 0 ? static_cast<double>(voiceSum) / static_cast<double>(voiceSamples) : 0;

    for (SynthInstrument& inst : instruments) {
        SoundLib_removeSource(&inst.source);
        SynthInstrument_deinit(&inst);
    }
    for (QVSynth& s : synths) QVSynth_deinit(&s);
    AudioSample_release(tone);
    AudioSample_release(wavetable);
    SoundLib_reset();
}

void BM_Mix16PlayersUnityRate(benchmark::State& state) { runMixer(state, false, false); }
void BM_Mix16PlayersSpreadRates(benchmark::State& state) { runMixer(state, true, false); }
void BM_Mix16ADPCMPlayersSpreadRates(benchmark::State& state) { runMixer(state, true, true); }

}  // namespace

BENCHMARK(BM_Mix16PlayersUnityRate);
BENCHMARK(BM_Mix16PlayersSpreadRates);
BENCHMARK(BM_Mix16ADPCMPlayersSpreadRates);
BENCHMARK(BM_Effects8Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Synth32Voices)->Unit(benchmark::kMillisecond);
