// Real-time factors of the mixer, rendered in 256-frame blocks as the host's
// audio thread pulls them; the counter "realtime" is seconds of audio
// rendered per second of CPU.
// - Mix16*: 16 looping sample players, each on its own channel with an ADSR
//   envelope as the channel's volume modulator. Target: at least 200. The
//   ADPCM run first checks the decoder and a player against the old
//   per-nibble decoder kept here as the reference.
// - ADPCMDecode: the decoder alone; "vsReference" is how many times faster
//   it is than the reference, timed in the same run.
// - Effects8Channels: 8 stereo channels, each with a two-pole low-pass swept
//   by an LFO, a one-pole filter, a bit crusher, a ring modulator, an
//   overdrive and a stereo delay line read by two taps; 60 s of audio per
//   iteration. Target: at least 40.
// - Synth32Voices: four instruments of eight voices (square, sawtooth,
//   triangle, sine, noise, sample, wavetable, phase distortion) with
//   envelopes; each instrument gets a new note every 50 ms with a 0.2 s
//   release; 60 s of audio per iteration. Target: at least 100.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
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

// The decoder as it was, one nibble at a time: the reference the decoder is
// checked against and the baseline of its speed. Decodes in-memory mono data
// (block size, then blocks of a 4-byte header and nibbles) whole.
constexpr int16_t kRefSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kRefIndexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The old decoder's tables: the difference and next index of each nibble at
// each step index, worked out from the IMA rule.
struct ReferenceTables {
    int32_t diff[89][16];
    int32_t next[89][16];
    ReferenceTables()
    {
        for (int index = 0; index < 89; ++index)
            for (int nibble = 0; nibble < 16; ++nibble) {
                const int32_t step = kRefSteps[index];
                int32_t d = step >> 3;
                if (nibble & 4) d += step;
                if (nibble & 2) d += step >> 1;
                if (nibble & 1) d += step >> 2;
                if (nibble & 8) d = -d;
                diff[index][nibble] = d;
                next[index][nibble] = std::clamp(index + kRefIndexSteps[nibble & 7], 0, 88);
            }
    }
};
const ReferenceTables kRefTables;

inline int16_t referenceNibble(int nibble, int32_t& predictor, int32_t& index)
{
    predictor = std::clamp(predictor + kRefTables.diff[index][nibble], -32768, 32767);
    index = kRefTables.next[index][nibble];
    return static_cast<int16_t>(predictor);
}

std::vector<int16_t> referenceDecode(const uint8_t* data, int bytes)
{
    std::vector<int16_t> out;
    if (bytes < 2) return out;
    out.reserve(static_cast<size_t>(bytes) * 2);
    const int blockSize = data[0] | (data[1] << 8);
    if (blockSize < 4) return out;
    for (int at = 2; at + 4 <= bytes; at += blockSize) {
        int32_t predictor = static_cast<int16_t>(data[at] | (data[at + 1] << 8));
        int32_t index = static_cast<int16_t>(data[at + 2] | (data[at + 3] << 8));
        if (index < 0 || index > 88) break;
        out.push_back(static_cast<int16_t>(predictor));
        const int end = std::min(at + blockSize, bytes);
        for (int k = at + 4; k < end; ++k) {
            out.push_back(referenceNibble(data[k] >> 4, predictor, index));
            out.push_back(referenceNibble(data[k] & 0xF, predictor, index));
        }
    }
    return out;
}

// The decoder's output, read in pieces of the given sizes in turn (as a
// player asks for what each block needs), against the reference.
bool decoderMatchesReference(const AudioSample* s, const std::vector<int>& pieces)
{
    const uint8_t* data = static_cast<const uint8_t*>(AudioSample_dataPointer(const_cast<AudioSample*>(s)));
    const std::vector<int16_t> want = referenceDecode(data, static_cast<int>(s->length));
    ADPCMState st;
    ADPCM_initWithData(&st, data, s->length, 0);
    std::vector<int16_t> got(want.size() + 4096);
    size_t have = 0;
    for (size_t k = 0;; ++k) {
        const int piece = pieces[k % pieces.size()];
        const int n = ADPCM_decode(&st, got.data() + have, 2 * piece) / 2;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        if (have > want.size()) return false;
    }
    ADPCM_deinit(&st);
    return have == want.size() && std::equal(want.begin(), want.end(), got.begin());
}

// 200 blocks of one looping player of the sample at the given rate, mixed
// through a channel.
std::vector<int32_t> renderPlayer(AudioSample* s, float rate)
{
    SoundLib_reset();
    SoundChannel channel;
    SoundChannel_init(&channel);
    SoundLib_addChannel(&channel);
    SamplePlayer player;
    SamplePlayer_init(&player);
    player.source.refCount = -1;
    SamplePlayer_setSample(&player, s);
    SoundChannel_addSource(&channel, &player.source);
    SamplePlayer_play(&player, 0, 0, 0.0f, 0.0f, rate);
    std::vector<int32_t> out;
    std::vector<int32_t> block(512);
    for (int b = 0; b < 200; ++b) {
        std::fill(block.begin(), block.end(), 0);
        SoundLib_render(block.data(), 256);
        out.insert(out.end(), block.begin(), block.end());
    }
    SoundLib_removeChannel(&channel);
    SoundChannel_deinit(&channel);
    SamplePlayer_deinit(&player);
    SoundLib_reset();
    return out;
}

// A player of the ADPCM sample against a player of the same sample decoded
// by the reference into 16-bit frames.
bool playerMatchesReference(AudioSample* packed, float rate)
{
    const uint8_t* data = static_cast<const uint8_t*>(AudioSample_dataPointer(packed));
    const std::vector<int16_t> pcm = referenceDecode(data, static_cast<int>(packed->length));
    uint8_t* copy = static_cast<uint8_t*>(qv_malloc(pcm.size() * 2));
    std::memcpy(copy, pcm.data(), pcm.size() * 2);
    AudioSample* expanded = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(0)));
    AudioSample_initWithData(expanded, copy, kSound16bitMono, 44100, static_cast<int>(pcm.size() * 2), 1);
    const bool same = renderPlayer(packed, rate) == renderPlayer(expanded, rate);
    AudioSample_release(expanded);
    return same;
}

// rates: 0 all at 1.0 (the plain copy path), 1 spread around 1.0 (interpolated).
void runMixer(benchmark::State& state, bool spreadRates, bool adpcm)
{
    qvtest::resetPlatform();
    SoundLib_init();
    SoundLib_setSampleRate(44100);
    SoundLib_reset();

    // The output is checked against the reference before it is timed.
    if (adpcm) {
        for (int v = 0; v < kVoices; ++v) {
            AudioSample* s = makeTone(44100, 220.0f + 55.0f * static_cast<float>(v), true);
            const float rate = spreadRates ? 0.75f + 0.035f * static_cast<float>(v) : 1.0f;
            const bool same = decoderMatchesReference(s, {256, 1, 3, 1000, 77, 2}) &&
                              decoderMatchesReference(s, {1 << 20}) && (v % 5 != 0 || playerMatchesReference(s, rate));
            AudioSample_release(s);
            if (!same) {
                state.SkipWithError("ADPCM output differs from the reference");
                return;
            }
        }
    }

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

// CPU time of this thread: on a shared machine it counts only our own work.
double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The decoder alone on a second of mono audio, against the reference in the
// same run: "realtime" is seconds decoded per CPU second, "vsReference" how
// many times faster than the reference.
void BM_ADPCMDecode(benchmark::State& state)
{
    qvtest::resetPlatform();
    AudioSample* s = makeTone(44100, 440.0f, true);
    const uint8_t* data = static_cast<const uint8_t*>(AudioSample_dataPointer(s));
    if (!decoderMatchesReference(s, {256, 5, 1 << 16})) {
        state.SkipWithError("the ADPCM decoder differs from the reference");
        AudioSample_release(s);
        return;
    }
    std::vector<int16_t> out(44100 + 1024);
    int64_t samples = 0;
    double seconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        ADPCMState st;
        ADPCM_initWithData(&st, data, s->length, 0);
        int n = ADPCM_decode(&st, out.data(), static_cast<int>(out.size() * 2));
        benchmark::DoNotOptimize(out.data());
        const double t1 = threadSeconds();
        benchmark::DoNotOptimize(referenceDecode(data, static_cast<int>(s->length)).data());
        const double t2 = threadSeconds();
        samples += n / 2;
        seconds += t1 - t0;
        referenceSeconds += t2 - t1;
    }
    state.counters["realtime"] = seconds > 0 ? static_cast<double>(samples) / 44100.0 / seconds : 0;
    state.counters["vsReference"] = seconds > 0 ? referenceSeconds / seconds : 0;
    AudioSample_release(s);
}

void BM_Mix16PlayersUnityRate(benchmark::State& state) { runMixer(state, false, false); }
void BM_Mix16PlayersSpreadRates(benchmark::State& state) { runMixer(state, true, false); }
void BM_Mix16ADPCMPlayersSpreadRates(benchmark::State& state) { runMixer(state, true, true); }

}  // namespace

BENCHMARK(BM_Mix16PlayersUnityRate);
BENCHMARK(BM_Mix16PlayersSpreadRates);
BENCHMARK(BM_Mix16ADPCMPlayersSpreadRates);
BENCHMARK(BM_ADPCMDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Effects8Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Synth32Voices)->Unit(benchmark::kMillisecond);
