// Synth voices: generator goldens, band-limited tables, note scheduling in
// exact frames, envelopes, wavetables, the extra models, hostile values and
// a render that allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "base/mem.h"
#include "system/quorvane.h"
#include "render_harness.h"

// Counts C++ allocations made on a thread that asks for it.
namespace {
// Each thread has its own flag, so what gtest or the main thread allocates while a render thread
// is being counted does not reach the count.
thread_local bool countAllocations = false;
// Raised by operator new on the flagged thread and read by the test on another, hence atomic.
std::atomic<int> countedAllocations{0};
}  // namespace

// Replaces the global operator new for the whole test program. The default new[] ends up here too,
// so growing a std::vector is counted. Direct calls of malloc do not pass through it, which is why
// the allocation test also compares the memory pool's own count.
void* operator new(size_t size)
{
    if (countAllocations) countedAllocations.fetch_add(1);
    // malloc(0) may return null, which the next line would take for a failure and throw, so an
    // empty request asks for one byte.
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// Memory from the operator new above comes from malloc and must go back through free. Both the
// plain and the sized form are replaced, since the compiler may call either.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace audiotest;

namespace {

class SynthTest : public AudioTest {};

// 2^28 is gain 1 in the generators' fixed point: with it in all four level arguments, the sine
// test expects exactly the table value times 256.
constexpr int32_t kUnity = 0x10000000;

// A voice on the test's stack: never freed by a release.
void initVoice(QVSynth* s, int waveform)
{
    QVSynth_init(s);
    s->source.refCount = -1;
    QVSynth_setWaveform(s, waveform);
}

// Calls the generator's render function directly, with no mixer, envelope or note in between, and
// with null for the second output buffer. The generator's state stays in the voice, so a second
// call continues where the first ended; the wavetable test relies on this to see a blend ramp and
// then settle.
std::vector<int32_t> renderGenerator(QVSynth* s, int frames, uint32_t step, int32_t change = 0)
{
    std::vector<int32_t> out(static_cast<size_t>(frames), 0);
    s->generator.render(&s->generator, out.data(), nullptr, frames, step, change, kUnity, kUnity, kUnity, kUnity);
    return out;
}

TEST_F(SynthTest, SineGoldenAtAQuarterOfTheTable)
{
    EXPECT_EQ(_g_sine[0], 0);
    EXPECT_EQ(_g_sine[128], 23170);
    EXPECT_EQ(_g_sine[256], 32767);
    EXPECT_EQ(_g_sine[768], -32767);
    QVSynth s;
    initVoice(&s, kWaveformSine);
    // output rate / 64: 2^26 per frame, every 16th table entry, no fraction
    std::vector<int32_t> out = renderGenerator(&s, 128, 1u << 26);
    // The phase is 32 bits and the table has 1024 entries, so one entry is 2^22 of phase and a
    // step of 2^26 moves 16 entries. A cycle is 64 frames; the mask wraps the second one, so frame
    // 64 gives 1024 & 1023 = 0. The factor 256 lifts a 16 bit entry to the 24 bit output range.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], _g_sine[(16 * i) & 1023] * 256) << i;
    QVSynth_deinit(&s);
}

TEST_F(SynthTest, NonBandLimitedShapes)
{
    // Step 2^22 is below the first band-limited range: 1024 frames a cycle.
    const uint32_t step = 1u << 22;
    struct Case {
        int waveform;
        float width;  // square only
        std::vector<std::pair<int, int32_t>> frames;
    };
    // Each pair is a frame and its exact output. The sawtooth falls by 16384 a frame from 0x7FFFF0
    // = 8388592: frame 512 is 8388592 - 8388608 = -16, and frame 1023 is 8388592 - 16760832 =
    // -8372240. The width of a square is the share of the cycle spent low, which comes first: 0.25
    // of 1024 frames is low up to frame 255.
    const Case cases[] = {
        {kWaveformSquare, 0.5f, {{0, -0x800000}, {511, -0x800000}, {512, 0x7FFFF0}, {1023, 0x7FFFF0}}},
        {kWaveformSquare, 0.25f, {{0, -0x800000}, {255, -0x800000}, {256, 0x7FFFF0}, {1023, 0x7FFFF0}}},
        // A falling ramp round 0, as the band-limited tables above it.
        {kWaveformSawtooth, 0, {{0, 0x7FFFF0}, {1, 0x7FBFF0}, {512, -16}, {1023, -8372240}}},
        {kWaveformTriangle,
         0,
         {{0, 0}, {128, 4194304}, {256, 32767 * 256}, {512, -256}, {768, -32768 * 256}, {1023, -128 * 256}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "waveform " << c.waveform << " width " << c.width);
        QVSynth s;
        initVoice(&s, c.waveform);
        // The 0.5 case sets no parameter, so it also checks that a fresh square voice has a width
        // of one half.
        if (c.waveform == kWaveformSquare && c.width != 0.5f) {
            ASSERT_EQ(QVSynth_setParameter(&s, 0, c.width), 1);
        }
        std::vector<int32_t> out = renderGenerator(&s, 1024, step);
        for (auto [frame, value] : c.frames) EXPECT_EQ(out[static_cast<size_t>(frame)], value) << "frame " << frame;
        // 1024 steps of 2^22 add up to 2^32, which wraps to exactly 0 in 32 bits.
        EXPECT_EQ(s.generator.p1, 0u);  // a whole cycle
        QVSynth_deinit(&s);
    }
}

TEST_F(SynthTest, NoiseRegisterFromItsSeed)
{
    const int16_t expected[32] = {1,    -32768, 16384, 8192,   4096,   2048,   1024,  512,    256,   128,  64,
                                  32,   -32752, 16392, -24572, -12286, 26625,  -19456, 23040, 11520, 5760, 2880,
                                  1440, -32048, 16744, 8372,   4186,   -30675, 17430, -24053, 20741, 10370};
    QVSynth s;
    initVoice(&s, kWaveformNoise);
    // The seed must not be 0: the feedback is an exclusive or of register bits, so an empty
    // register would stay empty and the noise would be silent.
    EXPECT_EQ(s.generator.p2, 1u);
    // 2^28 x 16 overflows the accumulator once a frame.
    std::vector<int32_t> out = renderGenerator(&s, 32, 1u << 28);
    // Frame 0 puts out the seed itself, before the first shift. The first shift moves the feedback
    // bit into bit 15, giving 0x8000, which reads as -32768 in 16 bits.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], expected[i] * 256) << "frame " << i;
    QVSynth_deinit(&s);
}

// A second implementation of the noise register to compare with: 16 bits, shifted right, with the
// exclusive or of bits 0, 2, 3 and 5 entering at the top. This feedback runs through all 65535
// non-zero states before it repeats, so whole periods can be dropped from the count and the loop
// stays short.
uint32_t lfsrAfter(uint64_t shifts)
{
    uint32_t r = 1;
    for (uint64_t k = 0; k < shifts % 65535; ++k) r = (r >> 1) | (((r ^ (r >> 2) ^ (r >> 3) ^ (r >> 5)) & 1u) << 15);
    return r;
}

// Plays a 10000 Hz noise note for 172 blocks, works out how often the register must have shifted
// at the expected rate, and compares the register with lfsrAfter. A rate that is off by a little
// ends in a different state, so the comparison is exact.
TEST_F(SynthTest, NoiseFrequencyIsCappedForCurrentGames)
{
    struct Case {
        int32_t version;
        double hz;  // what the register runs at
    };
    // From version 20400 on, the 10000 Hz request is held at 2756 Hz; 20399 still gets the full
    // rate. At 2756 Hz the register shifts 2756 x 16 = 44096 times a second, just under once per
    // output frame.
    const Case cases[] = {{20400, 2756.0}, {30000, 2756.0}, {20399, 10000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        qvxversion = c.version;
        SoundLib_resetTime();
        QVSynth s;
        initVoice(&s, kWaveformNoise);
        QVSynth_playNote(&s, 10000.0f, 1.0f, -1.0f, 0);
        renderBlocks(172);
        const uint64_t frames = 172 * 256;
        // The phase step is the frequency as a fraction of the output rate, scaled to 2^32 and cut
        // to a whole number. The cut has to be repeated here, or the shift count could differ by
        // one.
        const uint64_t step = static_cast<uint64_t>(c.hz / 44100.0 * 4294967296.0);
        // The noise accumulator moves 16 steps a frame and each overflow past 2^32 is one shift,
        // so the high word of the 64 bit total is the number of shifts.
        const uint64_t shifts = (frames * 16 * step) >> 32;
        // Checks the integer count above against the plain formula before it is used as the
        // reference. For 10000 Hz that is about 159753 shifts, two whole periods of the register
        // and a rest.
        EXPECT_NEAR(static_cast<double>(shifts), c.hz * 16 * frames / 44100.0, 2.0);
        EXPECT_EQ(s.generator.p2, lfsrAfter(shifts));
        QVSynth_stop(&s);
        // Playing the note put the voice into the mixer. It lives on this stack frame, so it has
        // to leave the mixer before it is torn down, or a later render would reach a dead object.
        // The other tests that play notes end in the same order.
        SoundLib_removeSource(&s.source);
        QVSynth_deinit(&s);
    }
}

// Takes the discrete Fourier transform of each 256 entry table one harmonic at a time, and checks
// the mean, the level of the fundamental and the silence above the range's highest harmonic.
TEST_F(SynthTest, BandLimitedTablesHoldOnlyTheirHarmonics)
{
    for (int which = 0; which < 2; ++which) {
        for (int range = 0; range < 6; ++range) {
            SCOPED_TRACE(::testing::Message() << (which == 0 ? "sawtooth" : "triangle") << " range " << range);
            const int32_t* t = SynthGenerator_bandLimitedTable(which, range);
            ASSERT_NE(t, nullptr);
            // No offset, and the fundamental of the full waveform at 32767.
            int64_t sum = 0;
            for (int i = 0; i < 256; ++i) sum += t[i];
            // Allows a mean of less than 2 units per entry, which leaves room for rounding but not
            // for an offset.
            EXPECT_LT(std::abs(sum), 256 * 2);
            std::complex<double> first = 0.0;
            for (int i = 0; i < 256; ++i) first += static_cast<double>(t[i]) * std::polar(1.0, -2.0 * M_PI * i / 256.0);
            // The first Fourier coefficient of a sawtooth and of a triangle with peak 1. Times
            // 32767 they are about 20860 and 26560, so a band-limited table is as loud as the
            // plain shape and not scaled up to fill its own peak.
            const double ideal = which == 0 ? 2.0 / M_PI : 8.0 / (M_PI * M_PI);
            EXPECT_NEAR(2.0 * std::abs(first) / 256.0, ideal * 32767.0, 2.0);
            // Each range halves the harmonics: 127, 63, 31, 15, 7 and 3 for ranges 0 to 5.
            const int highest = (1 << (7 - range)) - 1;
            double fundamental = 0.0;
            // 128 is the highest harmonic a table of 256 entries can hold. Counting up from 1
            // matters, because the fundamental is stored on the first pass and the later ones are
            // measured against it.
            for (int h = 1; h <= 128; ++h) {
                std::complex<double> sum = 0.0;
                for (int i = 0; i < 256; ++i) sum += static_cast<double>(t[i]) * std::polar(1.0, -2.0 * M_PI * h * i / 256.0);
                double mag = std::abs(sum);
                if (h == 1) fundamental = mag;
                if (h > highest) {
                    // The tiny addend keeps the logarithm's argument above 0 when a harmonic is
                    // missing entirely.
                    EXPECT_LT(20.0 * std::log10(mag / fundamental + 1e-300), -60.0) << "harmonic " << h;
                }
                // The top harmonic of a sawtooth range is really there.
                if (which == 0 && h == highest && highest > 1) {
                    // Sawtooth harmonics fall as 1/h, so the 127th is 42 dB down and still above
                    // this limit. Those of a triangle fall as 1/h squared, about 84 dB down at the
                    // 127th, so the check is left to the sawtooth.
                    EXPECT_GT(20.0 * std::log10(mag / fundamental), -50.0);
                }
            }
        }
    }
    // Range 5 is the last; asking for one past it gives null.
    EXPECT_EQ(SynthGenerator_bandLimitedTable(0, 6), nullptr);
}

// Each waveform played through the mixer keeps the level of its full-scale
// shape across the keyboard: the fundamental within 1 dB of the one the
// plain waveform has at the voice's volume (sawtooth 2/pi, square 4/pi,
// triangle 8/pi^2 of the peak), in every band-limited range and below them,
// and no offset.
TEST_F(SynthTest, LevelHoldsAcrossTheKeyboardWithoutOffset)
{
    struct Wave {
        int waveform;
        const char* name;
        double fundamental;  // of the full-scale waveform, per unit peak
    };
    const Wave waves[] = {{kWaveformSine, "sine", 1.0},
                          {kWaveformSawtooth, "sawtooth", 2.0 / M_PI},
                          {kWaveformSquare, "square", 4.0 / M_PI},
                          {kWaveformTriangle, "triangle", 8.0 / (M_PI * M_PI)}};
    // The first 4 blocks are left out so that the start of the note is not measured. The window is
    // 64 blocks, about 0.37 s, which holds some 6 cycles of the lowest note, 16.35 Hz. Both are
    // multiples of 256, so the division into blocks below loses nothing.
    const int skip = 1024, window = 16384;
    for (const Wave& w : waves) {
        for (float volume : {1.0f, 0.25f}) {
            for (int note = 12; note <= 124; note += 4) {
                SCOPED_TRACE(::testing::Message() << w.name << " note " << note << " volume " << volume);
                SoundLib_reset();
                QVSynth s;
                initVoice(&s, w.waveform);
                SoundSource_setVolume(&s.source, volume, volume);
                QVSynth_playMIDINote(&s, static_cast<float>(note), 1.0f, -1.0f, 0);
                Render r = renderBlocks((skip + window) / 256);
                const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                std::complex<double> sum = 0.0;
                double weights = 0.0, mean = 0.0;
                for (int i = 0; i < window; ++i) {
                    const double x = r.left(static_cast<size_t>(skip + i));
                    // The notes do not fit the window in whole cycles. Without the Hann weighting,
                    // the cut edges would leak other harmonics into the fundamental and parts of
                    // the wave into the mean.
                    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / window);
                    sum += hann * x * std::polar(1.0, -2.0 * M_PI * hz * (skip + i) / 44100.0);
                    weights += hann;
                    mean += hann * x;
                }
                const double peak = volume * double(1 << 23);
                // Half of a real sine's amplitude sits at the positive frequency, hence the 2;
                // dividing by the sum of the weights undoes the window's loss. A sawtooth at
                // volume 0.25 has a peak of 2097152 and should give about 1335000.
                const double level = 2.0 * std::abs(sum) / weights;
                EXPECT_NEAR(20.0 * std::log10(level / (w.fundamental * peak)), 0.0, 1.0);
                EXPECT_LT(std::abs(mean / weights) / peak, 0.01);
                QVSynth_stop(&s);
                SoundLib_removeSource(&s.source);
                QVSynth_deinit(&s);
            }
        }
    }
}

// --- scheduling ---------------------------------------------------------------

// A modulator that records the sound-clock frames of its note events.
struct EventSignal {
    SynthSignal signal;
    std::vector<uint32_t> noteOffs;
    int noteOns = 0;
};
// The callbacks below capture nothing and record into whatever this points at, so one EventSignal
// can be in use at a time.
EventSignal* currentEvents = nullptr;

void initEventSignal(EventSignal* e)
{
    std::memset(&e->signal, 0, sizeof e->signal);
    SynthSignal_init(&e->signal);
    e->signal.offset = 1.0f;  // value 1: a neutral amplitude modulator
    e->signal.noteOn = [](SynthSignal*, float, float, float) { ++currentEvents->noteOns; };
    e->signal.noteOff = [](SynthSignal*, int, int frame) {
        // The frame argument counts from the start of the block being rendered, while the clock
        // stands at that start. A release at 22350 falls in the block that begins at 22272, at
        // frame 78.
        currentEvents->noteOffs.push_back(SoundLib_getTime() + static_cast<uint32_t>(frame));
    };
    // Has to be set before a note is played, since the callbacks use the pointer without a check.
    // It refers to the caller's object and is replaced by the next call.
    currentEvents = e;
}

// Index of the first frame with sound on the left channel, or -1 when the render is silent.
int firstNonZero(const Render& r)
{
    for (size_t i = 0; i < r.frames(); ++i)
        if (r.left(i) != 0) return static_cast<int>(i);
    return -1;
}

TEST_F(SynthTest, FutureNoteStartsAtItsFrameInsideABlock)
{
    // Covers the middle of the first block, its last frame, the first frame of the second block
    // and a frame inside the third.
    for (uint32_t start : {100u, 255u, 256u, 700u}) {
        SCOPED_TRACE(start);
        // Note starts are absolute clock times. With the clock back at 0, the start time equals
        // the index into the rendered frames.
        SoundLib_resetTime();
        QVSynth s;
        initVoice(&s, kWaveformSquare);  // starts at full negative amplitude
        QVSynth_playNote(&s, 40.0f, 1.0f, -1.0f, start);
        EXPECT_FALSE(QVSynth_isPlaying(&s));
        Render r = renderBlocks(4);
        // The first frame of a note ramps from gain 0.
        EXPECT_EQ(firstNonZero(r), static_cast<int>(start) + 1);
        EXPECT_TRUE(QVSynth_isPlaying(&s));
        // Four blocks are 1024 frames, and the voice counts only those from its start: a start at
        // 700 leaves 324.
        EXPECT_EQ(s.framesPlayed, 1024u - start);
        QVSynth_stop(&s);
        SoundLib_removeSource(&s.source);
        QVSynth_deinit(&s);
    }
}

// A voice holds one current and one queued note. The first note becomes the current one although
// its start is still ahead, the second is queued, and the third overwrites the second.
TEST_F(SynthTest, SecondFutureNoteReplacesTheQueuedOne)
{
    QVSynth s;
    initVoice(&s, kWaveformSine);
    QVSynth_playNote(&s, 200.0f, 1.0f, -1.0f, 1000);
    QVSynth_playNote(&s, 300.0f, 1.0f, -1.0f, 2000);
    QVSynth_playNote(&s, 400.0f, 1.0f, -1.0f, 3000);
    EXPECT_EQ(s.current.frequency, 200.0f);
    EXPECT_EQ(s.current.start, 1000u);
    EXPECT_EQ(s.queued.frequency, 400.0f);
    EXPECT_EQ(s.queued.start, 3000u);
    // Runs past frame 2000, where the replaced 300 Hz note would have begun; the 200 Hz note must
    // still be sounding.
    renderBlocks(8);  // to frame 2048
    EXPECT_EQ(s.current.frequency, 200.0f);
    EXPECT_EQ(s.framesPlayed, 2048u - 1000u);
    renderBlocks(4);  // to 3072
    EXPECT_EQ(s.current.frequency, 400.0f);
    EXPECT_EQ(s.framesPlayed, 72u);
    // Once the queued note has become the current one, the queue is empty again and holds the
    // no-note mark as its start.
    EXPECT_EQ(s.queued.start, QV_SYNTH_NO_NOTE);
    QVSynth_stop(&s);
    SoundLib_removeSource(&s.source);
    QVSynth_deinit(&s);
}

TEST_F(SynthTest, NoteLengthAndNoteOffReleaseAtTheirFrames)
{
    struct Case {
        uint32_t start;
        float length;
        int64_t noteOffAt;  // -1: none
        uint32_t releasedAt;
    };
    // A length of 0.5 s is 22050 frames counted from the note's start, so a start at 300 releases
    // at 22350. A length of -1 never releases by itself; those cases end with an explicit note
    // off.
    const Case cases[] = {
        {300, 0.5f, -1, 300 + 22050},
        {0, 0.5f, -1, 22050},
        {0, -1.0f, 5000, 5000},
        {1000, -1.0f, 1000 + 777, 1777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " length " << c.length);
        SoundLib_resetTime();
        QVSynth s;
        initVoice(&s, kWaveformSine);
        EventSignal events;
        initEventSignal(&events);
        QVSynth_setAmplitudeModulator(&s, &events.signal);
        QVSynth_playNote(&s, 440.0f, 1.0f, c.length, c.start);
        if (c.noteOffAt >= 0) {
            // A start at 1000 needs 1000 / 256 + 1 = 4 blocks, which brings the clock to 1024. The
            // note off at 1777 is then still ahead and has to wait for its own frame.
            renderBlocks(static_cast<int>(c.start / 256) + 1);  // the note has started
            QVSynth_noteOff(&s, static_cast<uint32_t>(c.noteOffAt));
        }
        // 25600 more frames reach past the latest release, at 22350, and the roughly 220 frames it
        // takes to fade.
        renderBlocks(100);
        ASSERT_FALSE(events.noteOffs.empty());
        EXPECT_EQ(events.noteOffs[0], c.releasedAt);
        EXPECT_EQ(events.noteOns, 1);
        EXPECT_NE(s.voiceFlags & kSynthReleased, 0);
        // The release of 0.005 s has run out: the voice is idle.
        EXPECT_FALSE(QVSynth_isPlaying(&s));
        EXPECT_EQ(s.source.flags & kSourcePlaying, 0);
        SoundLib_removeSource(&s.source);
        QVSynth_deinit(&s);
    }
}

TEST_F(SynthTest, ReleaseTimeHasAFloor)
{
    QVSynth s;
    initVoice(&s, kWaveformSine);
    QVSynth_setReleaseTime(&s, 0.001f);
    EXPECT_EQ(s.envelope.release, 0.005f);
    QVSynth_setReleaseTime(&s, 0.25f);
    EXPECT_EQ(s.envelope.release, 0.25f);
    // Clearing the envelope also brings the release time back from 0.25 s to the floor.
    QVSynth_clearEnvelope(&s);
    EXPECT_EQ(s.envelope.release, 0.005f);
    EXPECT_EQ(s.voiceFlags & kSynthEnvelopeInUse, 0);
    QVSynth_deinit(&s);
}

// Shared by the completion callbacks of the next two tests, each of which sets it to 0 first.
int completions = 0;

TEST_F(SynthTest, VoiceWithoutEnvelopeSoundsUntilStop)
{
    completions = 0;
    QVSynth s;
    initVoice(&s, kWaveformSine);
    // With no envelope in use there is nothing to fade the voice, so the note off below marks it
    // as released but it goes on sounding.
    QVSynth_clearEnvelope(&s);
    SoundSource_setCompletionCallback(&s.source, [](SoundSource*, void*) { ++completions; }, nullptr);
    QVSynth_playNote(&s, 440.0f, 0.8f, -1.0f, 0);
    renderBlocks(4);
    QVSynth_noteOff(&s, SoundLib_getTime());
    Render r = renderBlocks(40);
    EXPECT_NE(s.voiceFlags & kSynthReleased, 0);
    EXPECT_EQ(r.results.back(), 1);
    int32_t peak = 0;
    // Looks at the last block only, well after the note off. Velocity 0.8 of 2^23 is about
    // 6710000, so the limit fails if the voice has begun to fade.
    for (size_t i = r.frames() - 256; i < r.frames(); ++i) peak = std::max(peak, std::abs(r.left(i)));
    EXPECT_GT(peak, 6000000);  // velocity 0.8 of full scale
    EXPECT_TRUE(QVSynth_isPlaying(&s));
    EXPECT_EQ(completions, 0);
    // Stopping ends the voice and runs the completion inside this call, with no render needed.
    QVSynth_stop(&s);
    EXPECT_EQ(completions, 1);
    r = renderBlocks(2);
    EXPECT_EQ(r.results, (std::vector<int>{0, 0}));
    QVSynth_stop(&s);  // not playing any more: no second completion
    EXPECT_EQ(completions, 1);
    SoundLib_removeSource(&s.source);
    QVSynth_deinit(&s);
}

TEST_F(SynthTest, EnvelopeNoteEndsAndRunsItsCompletionOnce)
{
    completions = 0;
    QVSynth s;
    initVoice(&s, kWaveformTriangle);
    QVSynth_setAttackTime(&s, 0.01f);
    QVSynth_setReleaseTime(&s, 0.02f);
    SoundSource_setCompletionCallback(&s.source, [](SoundSource*, void*) { ++completions; }, nullptr);
    QVSynth_playNote(&s, 220.0f, 1.0f, 0.1f, 0);
    // The note is held for 4410 frames and fades for 882, so it ends around frame 5292 of the
    // 10240 rendered here.
    Render r = renderBlocks(40);  // 0.23 s
    EXPECT_FALSE(QVSynth_isPlaying(&s));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(r.results.back(), 0);
    SoundLib_removeSource(&s.source);
    QVSynth_deinit(&s);
}

// --- sample and wavetable generators --------------------------------------------

TEST_F(SynthTest, SampleWithASustainLoopLoopsUntilNoteOffThenPlaysItsTail)
{
    // 1000 frames: loop [200, 400), values distinct per frame.
    std::vector<int16_t> pcm;
    for (int i = 0; i < 1000; ++i) pcm.push_back(static_cast<int16_t>(i + 1));
    AudioSample* smp = makeSample16(pcm, false, 44100);
    QVSynth s;
    QVSynth_init(&s);
    s.source.refCount = -1;
    QVSynth_setSample(&s, smp, 200, 400);
    EXPECT_EQ(s.voiceFlags & kSynthEnvelopeInUse, 0);
    // At the sample's own pitch the step is one frame per frame.
    QVSynth_playNote(&s, 261.63f, 1.0f, -1.0f, 0);
    // 2048 frames are twice the length of the sample, so the voice can only still be playing
    // because it loops.
    Render r = renderBlocks(8);
    EXPECT_TRUE(QVSynth_isPlaying(&s));
    EXPECT_EQ(r.results.back(), 1);
    QVSynth_noteOff(&s, SoundLib_getTime());
    // From anywhere in the loop at most 800 frames are left to the end of the sample, so 2048
    // frames are enough to play the tail and stop.
    renderBlocks(8);
    EXPECT_FALSE(QVSynth_isPlaying(&s));
    SoundLib_removeSource(&s.source);
    QVSynth_deinit(&s);
    AudioSample_release(smp);
}

TEST_F(SynthTest, WavetableErrors)
{
    std::vector<int16_t> pcm(1000, 0);
    AudioSample* mono = makeSample16(pcm, false);
    AudioSample* stereo = makeSample16(pcm, true);
    QVSynth s;
    initVoice(&s, kWaveformSine);
    const SynthRenderFunc sineRender = s.generator.render;
    struct Case {
        AudioSample* sample;
        int k, columns, rows;
        const char* text;
    };
    // The last two cases are about overflow. 65536 x 65536 x 1048576 is 2^52, so the required
    // count is held at the largest 32 bit value; wrapped round, it could look small enough to
    // pass. The 40 case prints a cell size of 0 and yet has the same held count, so it is refused
    // as well.
    const Case cases[] = {
        {stereo, 4, 1, 1, "wavetable source must be 16 bit mono"},
        {mono, 8, 4, 2, "wavetable requires 4 x 2 x 256 = 2048 samples, only 1000 in sample"},
        {mono, 9, 2, 0, "wavetable requires 2 x 1 x 512 = 1024 samples, only 1000 in sample"},  // rows below 2 count as 1
        {mono, 40, 1, 1, "wavetable requires 1 x 1 x 0 = 2147483647 samples, only 1000 in sample"},
        {mono, 20, 65536, 65536, "wavetable requires 65536 x 65536 x 1048576 = 2147483647 samples, only 1000 in sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clears the previous case's message, so the text compared below comes from this call.
        SoundLib_setError(nullptr);
        EXPECT_EQ(QVSynth_setWavetable(&s, c.sample, c.k, c.columns, c.rows), 0);
        ASSERT_NE(SoundLib_getError(), nullptr);
        EXPECT_STREQ(SoundLib_getError(), c.text);
        EXPECT_EQ(s.generator.render, sineRender);  // the old generator stays
        EXPECT_EQ(QVSynth_getParameterCount(&s), 0);
    }
    // 3 cells of 256 and 6 cells of 128 both need 768 of the 1000 samples. A single row offers 2
    // parameters, for the place along the row; a second row adds 2 more for the other direction.
    EXPECT_EQ(QVSynth_setWavetable(&s, mono, 8, 3, 1), 1);
    EXPECT_EQ(QVSynth_getParameterCount(&s), 2);
    EXPECT_EQ(QVSynth_setWavetable(&s, mono, 7, 3, 2), 1);
    EXPECT_EQ(QVSynth_getParameterCount(&s), 4);
    QVSynth_deinit(&s);
    AudioSample_release(mono);
    AudioSample_release(stereo);
}

TEST_F(SynthTest, WavetableBlendsNeighbouringCells)
{
    // Two constant cells of 256 frames: 1000 and 3000.
    std::vector<int16_t> pcm(512, 1000);
    for (size_t i = 256; i < 512; ++i) pcm[i] = 3000;
    AudioSample* smp = makeSample16(pcm, false);
    QVSynth s;
    initVoice(&s, kWaveformSine);
    ASSERT_EQ(QVSynth_setWavetable(&s, smp, 8, 2, 1), 1);
    // No note is played through the mixer here, so the generator's own note on has to be called by
    // hand.
    s.generator.noteOn(&s.generator, 60, 1, -1);
    ASSERT_EQ(QVSynth_setParameter(&s, 1, 0.5f), 1);  // half way, as a fraction
    std::vector<int32_t> out = renderGenerator(&s, 64, 1u << 24);
    // Half way between 1000 and 3000 is 2000, and since both cells are constant the value holds at
    // every phase.
    for (int32_t v : out) EXPECT_EQ(v, 2000 * 256);
    ASSERT_EQ(QVSynth_setParameter(&s, 0, 1.0f), 1);  // cell 1; the blend ramps there
    out = renderGenerator(&s, 64, 1u << 24);
    // A changed position is not jumped to: the blend moves there over the frames of one render
    // call, so the first frame still has the old value and the next call is settled at the new
    // one.
    EXPECT_EQ(out[0], 2000 * 256);
    EXPECT_GT(out[63], 2900 * 256);
    out = renderGenerator(&s, 64, 1u << 24);
    EXPECT_EQ(out[10], 3000 * 256);
    EXPECT_EQ(QVSynth_setParameter(&s, 2, 0.5f), 0);  // one row: no y
    QVSynth_deinit(&s);
    AudioSample_release(smp);
}

// --- the extra models ---------------------------------------------------------

TEST_F(SynthTest, ExtraModelsResetTheirParametersAndStayInsideTheirClamps)
{
    struct Model {
        int waveform;
        int32_t low, high;
    };
    const Model models[] = {{kWaveformPOPhase, -0x400000, 0x3FFFFF},
                            {kWaveformPODigital, -(1 << 22), (1 << 22) - 1},
                            {kWaveformPOVosim, 0, 1 << 23}};
    const float values[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (const Model& m : models) {
        SCOPED_TRACE(m.waveform);
        QVSynth s;
        initVoice(&s, m.waveform);
        EXPECT_EQ(QVSynth_getParameterCount(&s), 2);
        for (float p1 : values) {
            for (float p2 : values) {
                // Both parameters are moved off the middle first, so that the 128 read after the
                // note on can only come from the reset.
                QVSynth_setParameter(&s, 0, 0.9f);
                QVSynth_setParameter(&s, 1, 0.1f);
                s.generator.noteOn(&s.generator, 60, 1, -1);
                EXPECT_EQ(DaDuzev_getParameter(&s.generator, 0), 128);
                EXPECT_EQ(DaDuzev_getParameter(&s.generator, 1), 128);
                QVSynth_setParameter(&s, 0, p1);
                QVSynth_setParameter(&s, 1, p2);
                // The 0 to 1 value is scaled by 255 and cut, so 0.5 reads 127 and can be told
                // apart from the reset value 128.
                EXPECT_EQ(DaDuzev_getParameter(&s.generator, 0), static_cast<int>(p1 * 255));
                // From 4096 frames a cycle up to 15/16 of a cycle in each frame, where the phase
                // wraps nearly every frame.
                for (uint32_t step : {1u << 20, 1u << 24, 1u << 27, 0xF0000000u}) {
                    std::vector<int32_t> out = renderGenerator(&s, 512, step);
                    for (int32_t v : out) {
                        ASSERT_GE(v, m.low - 16);
                        ASSERT_LE(v, m.high);
                    }
                }
            }
        }
        QVSynth_deinit(&s);
    }
}

TEST_F(SynthTest, ModelParametersReadHalfAfterEveryNoteOn)
{
    QVSynth s;
    initVoice(&s, kWaveformPOVosim);
    QVSynth_setParameter(&s, 0, 1.0f);
    // Start 0 is not in the future, so the note on runs inside this call and its reset can be read
    // before anything is rendered.
    QVSynth_playNote(&s, 220.0f, 1.0f, -1.0f, 0);
    EXPECT_EQ(DaDuzev_getParameter(&s.generator, 0), 128);
    QVSynth_setParameter(&s, 0, 0.0f);
    QVSynth_playNote(&s, 330.0f, 1.0f, -1.0f, 0);
    EXPECT_EQ(DaDuzev_getParameter(&s.generator, 0), 128);
    // A parameter modulator sets it again every block.
    ValueSignal mod;
    initValueSignal(&mod, 1.0f);
    QVSynth_setParameterModulator(&s, 0, &mod.signal);
    EXPECT_EQ(QVSynth_getParameterModulator(&s, 0), &mod.signal);
    EXPECT_EQ(QVSynth_getParameterModulator(&s, 1), nullptr);
    renderBlocks(1);
    EXPECT_EQ(DaDuzev_getParameter(&s.generator, 0), 255);
    QVSynth_setParameterModulator(&s, 0, nullptr);
    EXPECT_EQ(QVSynth_getParameterModulator(&s, 0), nullptr);
    QVSynth_stop(&s);
    SoundLib_removeSource(&s.source);
    QVSynth_deinit(&s);
}

TEST_F(SynthTest, CopyTakesSettingsAndItsOwnGeneratorData)
{
    std::vector<int16_t> pcm(1000, 500);
    AudioSample* smp = makeSample16(pcm, false);
    ValueSignal fm;
    initValueSignal(&fm, 0.0f);
    QVSynth a;
    QVSynth_init(&a);
    a.source.refCount = -1;
    QVSynth_setSample(&a, smp, 100, 900);
    SoundSource_setVolume(&a.source, 0.5f, 0.25f);
    QVSynth_setFrequencyModulator(&a, &fm.signal);
    QVSynth_setParameterModulator(&a, 2, &fm.signal);
    QVSynth_setTranspose(&a, 5.0f);
    QVSynth b;
    QVSynth_copy(&b, &a);
    // The copy is on the stack as well and needs its own mark against being freed.
    b.source.refCount = -1;
    EXPECT_EQ(b.source.leftVolume, 0.5f);
    EXPECT_EQ(b.source.rightVolume, 0.25f);
    EXPECT_EQ(QVSynth_getFrequencyModulator(&b), &fm.signal);
    EXPECT_EQ(QVSynth_getParameterModulator(&b, 2), &fm.signal);
    // Transpose is not among the settings that a copy takes over.
    EXPECT_EQ(b.transpose, 0.0f);
    EXPECT_EQ(b.generator.render, a.generator.render);
    ASSERT_NE(b.generator.data, nullptr);
    // Separate data is what lets the original be torn down first below while the copy plays on.
    EXPECT_NE(b.generator.data, a.generator.data);
    EXPECT_EQ(b.generator.synth, &b);
    QVSynth_deinit(&a);
    // The copy still plays the sample it retained.
    QVSynth_playNote(&b, 261.63f, 1.0f, -1.0f, 0);
    Render r = renderBlocks(2);
    EXPECT_EQ(r.results, (std::vector<int>{1, 1}));
    QVSynth_stop(&b);
    SoundLib_removeSource(&b.source);
    QVSynth_deinit(&b);
    AudioSample_release(smp);
}

// --- hostile values and allocation ------------------------------------------------

TEST_F(SynthTest, HostileFrequenciesTransposesAndModulators)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float frequencies[] = {0.0f, -440.0f, nan, 1e9f, inf, 440.0f};
    const float transposes[] = {-1000.0f, 1000.0f, 0.0f, nan};
    const float modulatorValues[] = {1e30f, -1e30f, nan, inf, 0.5f};
    std::vector<int16_t> pcm(2048, 1000);
    AudioSample* smp = makeSample16(pcm, false);
    // The values just outside the waveform range stand for the two other generators: -1 plays the
    // sample and the one past the last plays the wavetable.
    for (int waveform = -1; waveform <= kWaveformPOVosim + 1; ++waveform) {
        for (float mv : modulatorValues) {
            SCOPED_TRACE(::testing::Message() << "waveform " << waveform << " modulator " << mv);
            QVSynth s;
            QVSynth_init(&s);
            s.source.refCount = -1;
            if (waveform == -1)
                QVSynth_setSample(&s, smp, 100, 900);
            else if (waveform == kWaveformPOVosim + 1)
                QVSynth_setWavetable(&s, smp, 8, 4, 2);
            else
                QVSynth_setWaveform(&s, waveform);
            ValueSignal fm, am, pm;
            initValueSignal(&fm, mv);
            initValueSignal(&am, mv);
            initValueSignal(&pm, mv);
            QVSynth_setFrequencyModulator(&s, &fm.signal);
            QVSynth_setAmplitudeModulator(&s, &am.signal);
            QVSynth_setParameterModulator(&s, 0, &pm.signal);
            // Many of these generators have fewer than 4 parameters, so this also drives a
            // modulator on a parameter that does not exist.
            QVSynth_setParameterModulator(&s, 3, &pm.signal);
            for (float f : frequencies) {
                for (float t : transposes) {
                    QVSynth_setTranspose(&s, t);
                    // The modulator's value serves as velocity and length too, so NaN and infinity
                    // reach the note's own fields. Nothing is asserted in this test: it passes
                    // when every call returns.
                    QVSynth_playNote(&s, f, mv, mv, 0);
                    renderBlocks(1, 97);
                }
            }
            fm.signal.v.flags |= kSignalSmooth;
            QVSynth_playNote(&s, 1e9f, 1.0f, -1.0f, 0);
            renderBlocks(2);
            QVSynth_stop(&s);
            SoundLib_removeSource(&s.source);
            QVSynth_deinit(&s);
        }
    }
    AudioSample_release(smp);
}

TEST_F(SynthTest, PhaseStepSaturates)
{
    struct Case {
        float frequency;
        float transpose;
        uint32_t phaseAfterABlock;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // After one block the phase is 256 times the step, modulo 2^32, which makes the step visible
    // from outside. A step of UINT32_MAX acts as -1 a frame and leaves -256.
    const Case cases[] = {
        {1e9f, 0.0f, 0u - 256u},          // step UINT32_MAX
        {440.0f, 1000.0f, 0u - 256u},     // transposed past 2^32
        {440.0f, -1000.0f, 0u},           // far below one step
        {440.0f, nan, 0u},                // NaN: step 0
        {-440.0f, 0.0f, 0u},              // negative: step 0
        {11025.0f, 0.0f, 0u},             // 2^30 a frame: 256 frames are 64 cycles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frequency << " Hz, transpose " << c.transpose);
        QVSynth s;
        initVoice(&s, kWaveformSine);
        QVSynth_setTranspose(&s, c.transpose);
        QVSynth_playNote(&s, c.frequency, 1.0f, -1.0f, 0);
        renderBlocks(1);
        EXPECT_EQ(s.generator.p1, c.phaseAfterABlock);
        QVSynth_stop(&s);
        SoundLib_removeSource(&s.source);
        QVSynth_deinit(&s);
    }
}

TEST_F(SynthTest, RenderingAllocatesNothing)
{
    std::vector<int16_t> pcm(4096, 1000);
    AudioSample* smp = makeSample16(pcm, false);
    // Sized once and never grown, because the instrument is handed pointers to the voices and each
    // generator points back at its own voice.
    std::vector<QVSynth> voices(10);
    SynthInstrument inst;
    SynthInstrument_init(&inst);
    inst.source.refCount = -1;
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    QVSynthLFO_setRate(&lfo, 3.0f);
    for (size_t i = 0; i < voices.size(); ++i) {
        QVSynth* s = &voices[i];
        QVSynth_init(s);
        s->source.refCount = -1;
        // Voices 0 to 7 take the waveforms of the same number; the last two take the sample and
        // the wavetable, so every kind of generator is rendered.
        if (i == 8)
            QVSynth_setSample(s, smp, 0, 0);
        else if (i == 9)
            QVSynth_setWavetable(s, smp, 8, 4, 4);
        else
            QVSynth_setWaveform(s, static_cast<int>(i));
        QVSynth_setFrequencyModulator(s, &lfo.signal);
        QVSynth_setParameterModulator(s, 1, &lfo.signal);
        QVSynth_setAttackTime(s, 0.01f);
        QVSynth_setReleaseTime(s, 0.05f);
        SynthInstrument_addVoice(&inst, s, 0, 127, 0);
    }
    SoundLib_addSource(&inst.source);
    setLogMemoryPoolAllocations(1);
    AllocInstance* log = nullptr;
    // Read after all the setup, which is free to allocate.
    const int before = getMemoryPoolAllocs(&log);
    countedAllocations = 0;
    // Notes come from the game thread between blocks; the blocks render on
    // their own thread, as the host's audio thread does.
    for (int round = 0; round < 20; ++round) {
        // The note starts 100 frames into the round's first block. It lasts 2205 frames and fades
        // for as many again, while a round is 2048 frames, so notes from successive rounds overlap
        // and several voices sound together.
        SynthInstrument_playMIDINote(&inst, 40.0f + static_cast<float>(round * 3 % 40), 1.0f, 0.05f,
                                     SoundLib_getTime() + 100);
        std::thread audio([] {
            // Allocated before the flag is raised, so the test's own buffer is not counted. It
            // holds 256 frames of two channels.
            std::vector<int32_t> out(512);
            for (int b = 0; b < 8; ++b) {
                std::fill(out.begin(), out.end(), 0);
                countAllocations = true;
                SoundLib_render(out.data(), 256);
                countAllocations = false;
            }
        });
        // Waits for the blocks to finish before the next note is played, so the two threads never
        // use the instrument at the same time.
        audio.join();
    }
    EXPECT_EQ(countedAllocations.load(), 0);
    // This count spans the whole loop, so it covers playing the notes as well, while the C++ count
    // covers the render calls alone.
    EXPECT_EQ(getMemoryPoolAllocs(&log), before);  // every qv_ allocation is logged
    setLogMemoryPoolAllocations(0);
    // The instrument leaves the mixer first, then lets go of its voices, and only then are the
    // voices, the LFO they share and the sample torn down.
    SoundLib_removeSource(&inst.source);
    SynthInstrument_deinit(&inst);
    for (QVSynth& s : voices) QVSynth_deinit(&s);
    QVSynthLFO_deinit(&lfo);
    AudioSample_release(smp);
}

}  // namespace
