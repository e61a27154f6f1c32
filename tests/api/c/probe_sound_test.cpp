// The C sound tables as a C game uses them: the probe's generator, signal,
// effect and callback source go in through qv_capi, the mixer renders blocks
// offline (the host's output paused) and the samples are read back. The
// thread and reload cases leave the host's audio output running.
#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// First: the engine's headers with its renamed callback types.
#include "api/c/capi_audio.h"

#include "api/gameapi.h"
#include "probe/probe_sound.h"
#include "probe_fixture.h"

namespace {

// Common setup for the cases below. loadAt builds and loads the probe game and keeps its API table
// in api; after that a test reaches the sound slots through api and the probe's own helpers
// through exported(). With the output stopped, render() pulls one mixer block on the test's
// thread, so callback counts and samples can be checked exactly. A test must call loadAt before it
// touches api.
class SoundProbe : public ProbeGame {
protected:
    // Null until loadAt has run, and set again by each loadAt, since several tests reload the game
    // at another version halfway through.
    const QVApi* api = nullptr;

    // Loads the probe (a system game under "/System/") at a format version.
    void loadAt(int version, const char* group = "", const std::string& device = "/Games/Probe.qvx",
                bool offline = true)
    {
        // The version given here is what the gates react to: the tests pass values on either side
        // of a limit, such as 20300 and 20400, and compare what the same calls do.
        makeProbe(device, "com.example.sound", version);
        // ASSERT_EQ can be used only in a function returning void, so loadAt leaves its result in
        // api instead of returning it.
        ASSERT_EQ(load(device, group), 0);
        api = qv_capi;
        if (offline) stopOutput();
    }

    // The host's output stops pulling blocks, so only the test renders.
    static void stopOutput()
    {
        // The fixture has no id for the device the host opened, so it tries each id from 1 to 31.
        // For an id that isn't open SDL just sets an error and returns.
        for (SDL_AudioDeviceID id = 1; id < 32; ++id) SDL_PauseAudioDevice(id, 1);
        SoundLib_setOutputRunning(0);
    }

    // F is a plain function type and the result a pointer to it. The library handle is asked for
    // on each call, so after a reload the address comes from the library now loaded; a pointer
    // kept across loadAt would point into the old one. dlsym answers null for an unknown name and
    // the callers call the result at once, so the string must match the probe's export.
    template <typename F>
    static F* exported(const char* name)
    {
        return reinterpret_cast<F*>(dlsym(qvhost::loadedCGameLibrary(), name));
    }

    // Interleaved left/right words of one block.
    static std::vector<int32_t> render(int frames)
    {
        // Two words a frame: frame n has its left sample at 2n and its right at 2n + 1, so a block
        // of 256 frames takes 512 words.
        std::vector<int32_t> out(size_t(frames) * 2, 0);
        SoundLib_render(out.data(), frames);
        return out;
    }

    // 64 mono frames of game-heap data, handed over to the sample (which
    // owns it from format 20501 on; the game heap goes with the game).
    AudioSample* shortSample()
    {
        // realloc with a null pointer allocates. The 128 bytes hold 64 samples of two bytes each,
        // and the sample below is given the size in bytes, not in samples.
        auto* bytes = static_cast<int16_t*>(api->system->realloc(nullptr, 128));
        for (int i = 0; i < 64; ++i) bytes[i] = 1000;
        return api->sound->sample->newSampleFromData(reinterpret_cast<uint8_t*>(bytes), kSound16bitMono, 44100, 128,
                                                     1);
    }

    // gen itself is the generator's userdata, and the probe writes its counters into it. It must
    // outlive the synth, because freeing the synth still counts a dealloc there. A nonzero
    // deprecated goes through the older setter slot, which takes no copy function.
    QVSynth* generatorSynth(ProbeGenerator* gen, int deprecated = 0, int stereo = 0)
    {
        QVSynth* synth = api->sound->synth->newSynth();
        exported<ProbeSetGenerator>("qvprobe_setGenerator")(api, synth, gen, deprecated, stereo);
        return synth;
    }
};

// --- Game generators ----------------------------------------------------------------

// The engine's render call into the generator wrapper, as a voice makes it.
struct MixCase {
    const char* name;
    int32_t value;   // every sample the game writes
    int result;      // what the game answers
    int frames;
    // Gain at the first frame and the gain the ramp heads for, in fixed point with 1 << 28 as
    // unity.
    int32_t start, end;
    int32_t prefill;  // what the output held
    // The wrapper's answer, which can differ from the game's: a claim of 1000 frames for a block
    // of 8 comes back as 8, while 0 and -3 pass through unchanged.
    int expectResult;
    int mixed;         // frames that change
    int32_t expect0;   // frame 0 afterwards
    int32_t expectLast;  // the last mixed frame afterwards
};

// Calls the wrapper directly, without a voice or the mixer, so that gain, block length and earlier
// output contents can be chosen freely for each case.
TEST_F(SoundProbe, GeneratorRenderMixesTheGameSamplesInFixedPoint)
{
    loadAt(30101);
    // Each mixed word is prefill + (value x gain >> 28) with the low four bits of the sum cleared.
    // Half gain: (1 << 20) x (1 << 27) >> 28 = 1 << 19. The ramp adds 8000 / 8 = 1000 a frame, so
    // frame 7 has gain 1048576 + 7000 = 1055576, which is stored as 1055568; the end gain itself
    // isn't reached. In the silent and negative cases a prefill of 7 stays 7, which shows that the
    // clearing is skipped too.
    const MixCase cases[] = {
        {"unit", 1 << 28, PROBE_ALL, 8, 1 << 28, 1 << 28, 0, 8, 8, 1 << 28, 1 << 28},
        {"low bits cleared", 1 << 28, PROBE_ALL, 4, 1 << 28, 1 << 28, 0x13, 4, 4, (0x13 + (1 << 28)) & ~0xF,
         (0x13 + (1 << 28)) & ~0xF},
        {"silent", 1 << 28, 0, 8, 1 << 28, 1 << 28, 7, 0, 0, 7, 7},
        {"negative", 1 << 28, -3, 8, 1 << 28, 1 << 28, 7, -3, 0, 7, 7},
        {"claims more", 1 << 28, 1000, 8, 1 << 28, 1 << 28, 0, 8, 8, 1 << 28, 1 << 28},
        // a = start + i x (end - start) / frames: 1 << 20, then 1000 more each.
        {"ramp", 1 << 28, PROBE_ALL, 8, 1 << 20, (1 << 20) + 8000, 0, 8, 8, 1 << 20, ((1 << 20) + 7000) & ~0xF},
        {"half gain", 1 << 20, PROBE_ALL, 2, 1 << 27, 1 << 27, 0, 2, 2, 1 << 19, 1 << 19},
        {"no frames", 1 << 28, PROBE_ALL, 0, 1 << 28, 1 << 28, 0, 0, 0, 0, 0},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so the render and dealloc counts start from zero.
        ProbeGenerator gen = {c.value, c.result, 0, 0, 0, 0, 0, nullptr};
        QVSynth* synth = generatorSynth(&gen);
        // Room past the block shows a write beyond it.
        std::vector<int32_t> out(300, c.prefill);
        // The wrapper takes its own generator record as first argument. The null second buffer is
        // the right channel: this is a mono call.
        const int r = synth->generator.render(&synth->generator, out.data(), nullptr, c.frames, 0, 0, c.start, c.end,
                                              0, 0);
        EXPECT_EQ(r, c.expectResult);
        if (c.mixed > 0) {
            EXPECT_EQ(out[0], c.expect0);
            EXPECT_EQ(out[size_t(c.mixed - 1)], c.expectLast);
        } else {
            EXPECT_EQ(out[0], c.prefill);
        }
        // Starts after the mixed frames, or at 1 when nothing was mixed because out[0] was
        // compared above, and runs to the end of the 300 words.
        for (size_t i = size_t(c.mixed > 0 ? c.mixed : 1); i < out.size(); ++i) ASSERT_EQ(out[i], c.prefill) << i;
        // For a block of no frames the wrapper answers 0 without calling the game.
        EXPECT_EQ(gen.renders, c.frames > 0 ? 1 : 0);
        api->sound->synth->freeSynth(synth);
        // Freeing the synth must release the game's userdata exactly once, whatever the render
        // answered.
        EXPECT_EQ(gen.deallocs, 1);
    }
}

// Runs the four pairings of mono or stereo with the current or the deprecated setter, as all of
// them should give the same output level.
TEST_F(SoundProbe, GeneratorVoicePlaysThroughTheMixerInMonoAndStereo)
{
    loadAt(30101);
    for (int stereo = 0; stereo < 2; ++stereo) {
        for (int deprecated = 0; deprecated < 2; ++deprecated) {
            SCOPED_TRACE(std::to_string(stereo) + "," + std::to_string(deprecated));
            ProbeGenerator gen = {1 << 24, PROBE_ALL, 0, 0, 0, 0, 0, nullptr};
            QVSynth* synth = generatorSynth(&gen, deprecated, stereo);
            // The length of -1 sets no end, so the note is still sounding in the second block,
            // where it is measured.
            api->sound->synth->playNote(synth, 440.0f, 1.0f, -1.0f, 0);
            // The first block is rendered and dropped, which keeps the start of the note out of
            // the comparison.
            render(256);
            const std::vector<int32_t> out = render(256);
            EXPECT_GT(gen.renders, 0);
            // The probe records whether it was handed a right buffer; a mono generator must not
            // get one.
            EXPECT_EQ(gen.hadRight, stereo);
            // A flat envelope: every frame of the second block at full gain.
            EXPECT_EQ(out[2 * 100], 1 << 24);
            // Also holds for the mono generator: its one buffer goes to both sides at full level,
            // not split between them.
            EXPECT_EQ(out[2 * 100 + 1], 1 << 24);
            api->sound->synth->freeSynth(synth);
            EXPECT_EQ(gen.deallocs, 1);
        }
    }
}

TEST_F(SoundProbe, GeneratorThatRendersNothingLeavesTheVoiceSilent)
{
    loadAt(30101);
    ProbeGenerator gen = {1 << 24, 0, 0, 0, 0, 0, 0, nullptr};
    QVSynth* synth = generatorSynth(&gen);
    api->sound->synth->playNote(synth, 440.0f, 1.0f, -1.0f, 0);
    const std::vector<int32_t> out = render(256);
    // Without this check the silence below would prove nothing, since a voice that never asked the
    // game would be silent too.
    EXPECT_GT(gen.renders, 0);
    for (int32_t v : out) ASSERT_EQ(v, 0);
    api->sound->synth->freeSynth(synth);
}

// Follows userdata ownership through a synth copy. With a copy function each synth has its own
// record and frees just that one; without it both synths hold the same pointer.
TEST_F(SoundProbe, CopiedGeneratorSynthsFreeTheirOwnRecords)
{
    loadAt(30101);
    ProbeGenerator copied = {1 << 24, PROBE_ALL, 0, 0, 0, 0, 0, nullptr};
    // The last field names the record that the probe's copy function hands out, so the copied
    // synth ends up with &copied as its userdata.
    ProbeGenerator original = {1 << 24, PROBE_ALL, 0, 0, 0, 0, 0, &copied};
    QVSynth* synth = generatorSynth(&original);
    QVSynth* copy = api->sound->synth->copy(synth);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(original.copies, 1);
    // Playing the copy alone shows which record it renders from: copied counts up while original
    // stays at zero.
    api->sound->synth->playNote(copy, 440.0f, 1.0f, -1.0f, 0);
    render(256);
    EXPECT_GT(copied.renders, 0);
    EXPECT_EQ(original.renders, 0);
    // The original goes first, and the copy's record must be untouched by that. Freeing the copy
    // then releases copied and doesn't release original a second time.
    api->sound->synth->freeSynth(synth);
    EXPECT_EQ(original.deallocs, 1);
    EXPECT_EQ(copied.deallocs, 0);
    api->sound->synth->freeSynth(copy);
    EXPECT_EQ(original.deallocs, 1);
    EXPECT_EQ(copied.deallocs, 1);

    // The deprecated slot has no copy function: the copy shares the userdata.
    ProbeGenerator shared = {1 << 24, PROBE_ALL, 0, 0, 0, 0, 0, nullptr};
    synth = generatorSynth(&shared, 1);
    copy = api->sound->synth->copy(synth);
    api->sound->synth->freeSynth(synth);
    api->sound->synth->freeSynth(copy);
    EXPECT_EQ(shared.copies, 0);
    // Each synth runs the dealloc for the pointer it holds, so a shared record sees it twice. A
    // game using the deprecated slot has to expect this when it copies a synth.
    EXPECT_EQ(shared.deallocs, 2);
}

// --- Game signals and effects ---------------------------------------------------------

TEST_F(SoundProbe, GameSignalValueAndChangeFrameReachTheEngine)
{
    loadAt(30101);
    struct Case {
        // The frame the game reports for its change, within a block of 256. Frames 0 to 255 are
        // valid: 100 is kept, -5 is raised to 0, and 256 and 9999 lie past the block and become
        // -1, no change.
        int changeFrame;
        int expectChange;
    } cases[] = {{PROBE_NO_CHANGE, -1}, {100, 100}, {-5, 0}, {256, -1}, {9999, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changeFrame);
        // The game answers 0.75 as its value and 0.25 as the value before the change. The scale of
        // 2 and offset of 1 set below turn these into 0.75 x 2 + 1 = 2.5 and 0.25 x 2 + 1 = 1.5.
        ProbeSignal s = {0.75f, c.changeFrame, 0.25f, 0, 0, 0, 0, 0.0f, 0};
        SynthSignal* signal = exported<ProbeNewSignal>("qvprobe_newSignal")(api, &s);
        api->sound->signal->setValueScale(signal, 2.0f);
        api->sound->signal->setValueOffset(signal, 1.0f);
        SynthSignal_step(signal, 256);
        SynthSignal_clearUpdatedFlags();
        // One step of the engine must ask the game once, however long the block is.
        EXPECT_EQ(s.steps, 1);
        EXPECT_FLOAT_EQ(api->sound->signal->getValue(signal), 2.5f);
        EXPECT_EQ(signal->v.changeFrame, c.expectChange);
        // The earlier value has a meaning only when a change falls inside the block, so it isn't
        // compared for -1.
        if (c.expectChange >= 0) {
            EXPECT_FLOAT_EQ(signal->v.valueBefore, 1.5f);
        }
        api->sound->signal->freeSignal(signal);
        EXPECT_EQ(s.deallocs, 1);
    }
}

TEST_F(SoundProbe, GameSignalHearsTheNotesOfItsSynth)
{
    loadAt(30101);
    ProbeSignal s = {1.0f, PROBE_NO_CHANGE, 0.0f, 0, 0, 0, 0, 0.0f, 0};
    SynthSignal* signal = exported<ProbeNewSignal>("qvprobe_newSignal")(api, &s);
    ProbeGenerator gen = {1 << 24, PROBE_ALL, 0, 0, 0, 0, 0, nullptr};
    QVSynth* synth = generatorSynth(&gen);
    // This is the one link between signal and synth: the game's signal gets note events because it
    // modulates the synth that plays them.
    api->sound->synth->setAmplitudeModulator(synth, signal);
    api->sound->synth->playMIDINote(synth, 69.0f, 1.0f, -1.0f, 0);
    render(256);
    EXPECT_EQ(s.noteOns, 1);
    // The note arrives as a float, so it is compared with a small tolerance instead of exactly.
    EXPECT_NEAR(s.lastNote, 69.0f, 0.01f);
    EXPECT_GT(s.steps, 0);
    api->sound->synth->noteOff(synth, 0);
    // A further block is rendered before the count is read, so the release has passed through the
    // engine by then.
    render(256);
    EXPECT_EQ(s.noteOffs, 1);
    // The synth is freed before the signal that modulates it, so it never holds a pointer to a
    // freed signal.
    api->sound->synth->freeSynth(synth);
    api->sound->signal->freeSignal(signal);
}

// The signal keeps the address of the game's record and reads it again at each step. The record
// must therefore live as long as the signal.
TEST_F(SoundProbe, ValueSignalCopiesTheGameRecordEveryStep)
{
    loadAt(30101);
    QVSignalValue value = {0.5f, -1, 0.0f};
    SynthSignal* signal = api->sound->signal->newSignalForValue(&value);
    SynthSignal_step(signal, 256);
    SynthSignal_clearUpdatedFlags();
    EXPECT_FLOAT_EQ(api->sound->signal->getValue(signal), 0.5f);
    // The record is changed in place, with no call to tell the signal. The next step must pick up
    // all three fields: 0.9 x 2 = 1.8 for the value, 0.1 x 2 = 0.2 for the one before, and frame
    // 40 unscaled.
    value = {0.9f, 40, 0.1f};
    api->sound->signal->setValueScale(signal, 2.0f);
    SynthSignal_step(signal, 256);
    SynthSignal_clearUpdatedFlags();
    EXPECT_FLOAT_EQ(api->sound->signal->getValue(signal), 1.8f);
    EXPECT_EQ(signal->v.changeFrame, 40);
    EXPECT_FLOAT_EQ(signal->v.valueBefore, 0.2f);
    api->sound->signal->freeSignal(signal);
}

TEST_F(SoundProbe, GameEffectAndCallbackSourceProcessTheMixedBlock)
{
    loadAt(30101);
    // The first field is what this effect adds to the samples of the block, 16 in the engine's
    // scale.
    ProbeEffect effect = {16, 0, 0};
    ProbeEffect source = {0, 0, 0};
    SoundEffect* e = exported<ProbeNewEffect>("qvprobe_newEffect")(api, &effect);
    EXPECT_EQ(api->sound->effect->getUserdata(e), &effect);
    // An answer of 1 means that the effect was attached. The callback source goes to the same
    // default channel, so the effect sees its output.
    ASSERT_EQ(api->sound->channel->addEffect(api->sound->getDefaultChannel(), e), 1);
    SoundSource* s = exported<ProbeAddCallbackSource>("qvprobe_addCallbackSource")(api, &source, 100);
    ASSERT_NE(s, nullptr);
    const std::vector<int32_t> out = render(64);
    EXPECT_EQ(effect.calls, 1);
    EXPECT_EQ(source.calls, 1);
    // The source's 16-bit 100 in the engine's scale, plus the effect's 16.
    const std::vector<int32_t> plain = [&] {
        // The effect is taken out before the second block. The source gives a constant level, so
        // the two blocks differ by the effect's 16 alone.
        api->sound->channel->removeEffect(api->sound->getDefaultChannel(), e);
        return render(64);
    }();
    // Guards the next comparison, which would also hold if the source were silent and the effect
    // added 16 to nothing.
    EXPECT_NE(plain[0], 0);
    EXPECT_EQ(out[0], plain[0] + 16);
    // The source is removed while its record on the stack still exists, and the effect was already
    // off the channel when it is freed.
    api->sound->removeSource(s);
    api->sound->effect->freeEffect(e);
}

// --- Version gates --------------------------------------------------------------------

TEST_F(SoundProbe, PlayerCallbackUserdataIsTheGamesFrom20400)
{
    // Just its address matters: it is the userdata passed everywhere, and the test looks for that
    // pointer or for null.
    int marker = 0;
    for (int version : {20300, 20400}) {
        SCOPED_TRACE(version);
        loadAt(version);
        // Below 20400 the game's pointer is dropped and null is stored, even though the game
        // passed one.
        void* expect = version >= 20400 ? &marker : nullptr;
        FilePlayer* fp = api->sound->fileplayer->newPlayer();
        SamplePlayer* sp = api->sound->sampleplayer->newPlayer();
        exported<ProbeSetFinish>("qvprobe_setFinish")(api, fp, sp, &marker);
        // The callback is null here and below, yet the userdata must still follow the version
        // rule, so the fields can be read without a callback ever running.
        api->sound->fileplayer->setLoopCallback(fp, nullptr, &marker);
        api->sound->fileplayer->fadeVolume(fp, 0.5f, 0.5f, 100, nullptr, &marker);
        api->sound->sampleplayer->setLoopCallback(sp, nullptr, &marker);
        EXPECT_EQ(fp->source.completionUserdata, expect);
        EXPECT_EQ(fp->loopUserdata, expect);
        EXPECT_EQ(fp->fadeUserdata, expect);
        EXPECT_EQ(sp->loopUserdata, expect);

        // A short sample played to its end calls the game's finish.
        AudioSample* sample = shortSample();
        api->sound->sampleplayer->setSample(sp, sample);
        EXPECT_EQ(api->sound->sampleplayer->play(sp, 1, 1.0f), 1);
        // Four blocks are 1024 frames, far more than the 64 frames of the sample, so the end is
        // reached with room to spare.
        for (int i = 0; i < 4; ++i) render(256);
        int calls = 0;
        // The probe remembers the userdata its finish function was given and how often it ran, so
        // this checks what the game receives, not just what the player stores.
        EXPECT_EQ(exported<ProbeFinishSeen>("qvprobe_finishSeen")(&calls), expect);
        EXPECT_EQ(calls, 1);
        api->sound->fileplayer->freePlayer(fp);
        api->sound->sampleplayer->freePlayer(sp);
        // The sample is freed after the player that was set to play it.
        api->sound->sample->freeSample(sample);
    }
}

TEST_F(SoundProbe, NewChannelJoinsTheMixerAbove11199)
{
    // The two versions sit on either side of the limit: at 11199 a new channel stays out until the
    // game adds it, from 11200 on it is in the mixer at once.
    for (int version : {11199, 11200}) {
        SCOPED_TRACE(version);
        loadAt(version);
        SoundChannel* channel = api->sound->channel->newChannel();
        bool inMixer = false;
        // The mixer's channels form a list linked by next. The walk goes through all of it, so the
        // new channel may stand anywhere.
        for (SoundChannel* ch = SoundLib_getCurrentChannel(); ch != nullptr; ch = ch->next) inMixer |= ch == channel;
        EXPECT_EQ(inMixer, version > 11199);
        // removeChannel answers 1 only for a channel that was in the mixer, which confirms the
        // walk above by another route.
        EXPECT_EQ(api->sound->removeChannel(channel), version > 11199 ? 1 : 0);
        api->sound->channel->freeChannel(channel);
    }
}

TEST_F(SoundProbe, SampleShouldFreeCountsFrom20501)
{
    for (int version : {20500, 20501}) {
        SCOPED_TRACE(version);
        loadAt(version);
        auto* bytes = static_cast<uint8_t*>(api->system->realloc(nullptr, 64));
        memset(bytes, 0, 64);
        AudioSample* sample = api->sound->sample->newSampleFromData(bytes, kSound16bitMono, 22050, 64, 1);
        // The same call with the free argument set to 1 makes the sample owner of the bytes from
        // 20501 on; at 20500 the argument is ignored.
        EXPECT_EQ((sample->word & QV_SAMPLE_OWNS_DATA) != 0, version >= 20501);
        // 64 bytes of 16-bit mono are 32 frames, at 22050 frames a second.
        EXPECT_FLOAT_EQ(api->sound->sample->getLength(sample), 32.0f / 22050.0f);
        api->sound->sample->freeSample(sample);
        // At 20500 freeSample leaves the bytes to the game, which releases them with a realloc to
        // size 0. From 20501 on they went with the sample, and releasing them here would be a
        // double free.
        if (version < 20501) api->system->realloc(bytes, 0);
    }
}

// --- Players and samples ----------------------------------------------------------------

TEST_F(SoundProbe, FinishedPlayerLeavesItsChannel)
{
    loadAt(30101);
    AudioSample* sample = shortSample();
    SamplePlayer* sp = api->sound->sampleplayer->newPlayer();
    api->sound->sampleplayer->setSample(sp, sample);
    api->sound->sampleplayer->play(sp, 1, 1.0f);
    // play puts the source on a channel; this check makes sure that the cleared flag further down
    // is a change and not its starting state.
    EXPECT_NE(sp->source.flags & kSourceInChannel, 0);
    for (int i = 0; i < 4; ++i) render(256);
    EXPECT_EQ(api->sound->sampleplayer->isPlaying(sp), 0);
    EXPECT_EQ(sp->source.flags & kSourceInChannel, 0);
    api->sound->sampleplayer->freePlayer(sp);
    api->sound->sample->freeSample(sample);
}

// A compiled audio file: the header, its format and rate word, the body.
std::string audioFile(int format, uint32_t rate, size_t bodyBytes)
{
    std::string file = "Quorvane AUD";
    // The format sits in the top byte and the rate in the lower 24 bits, so a rate must stay below
    // 1 << 24.
    const uint32_t word = (uint32_t(format) << 24) | rate;
    // Written low byte first whatever the host's byte order. Format 9 at 44100 gives the word
    // 0x0900AC44, stored as 44 AC 00 09.
    for (int i = 0; i < 4; ++i) file += char((word >> (8 * i)) & 0xFF);
    file += std::string(bodyBytes, '\x10');
    return file;
}

TEST_F(SoundProbe, SamplesLoadFromGameFilesAndRefuseBadOnes)
{
    loadAt(30101);
    const std::string folder = disk + "/Games/Probe.qvx/";
    hosttest::writeFile(folder + "clip.qva", audioFile(kSound16bitMono, 22050, 64));
    hosttest::writeFile(folder + "odd.qva", audioFile(9, 44100, 8));  // no such format
    const qv_sound_sample* s = api->sound->sample;

    // The game asks for the .wav name it had at build time, and the loader finds the compiled
    // clip.qva in its place.
    AudioSample* clip = s->load("clip.wav");
    ASSERT_NE(clip, nullptr);
    uint8_t* data = nullptr;
    // Starts as a format the clip doesn't have, so the comparison passes only if getData wrote it.
    SoundFormat format = kSoundADPCMStereo;
    uint32_t rate = 0, length = 0;
    s->getData(clip, &data, &format, &rate, &length);
    EXPECT_EQ(format, kSound16bitMono);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(data[0], 0x10);
    EXPECT_FLOAT_EQ(s->getLength(clip), 32.0f / 22050.0f);
    s->freeSample(clip);

    // A file with an unknown format is refused with null, the same answer as for a missing one.
    EXPECT_EQ(s->load("odd.wav"), nullptr);
    EXPECT_EQ(s->load("missing.wav"), nullptr);

    // The 64 bytes of the clip don't fit into 16. The load must answer 0 and leave the sample's
    // own format and length alone, not cut the clip short.
    AudioSample* small = s->newSampleBuffer(16);
    EXPECT_EQ(s->loadIntoSample(small, "clip.wav"), 0);
    s->getData(small, &data, &format, &rate, &length);
    EXPECT_EQ(format, kSound16bitStereo);  // as it was
    EXPECT_EQ(length, 16u);
    s->freeSample(small);

    // With 128 bytes of room the load succeeds, and the sample takes over the clip's format, rate
    // and length: it reports 64, not the size of its buffer.
    AudioSample* room = s->newSampleBuffer(128);
    EXPECT_EQ(s->loadIntoSample(room, "clip.wav"), 1);
    s->getData(room, &data, &format, &rate, &length);
    EXPECT_EQ(format, kSound16bitMono);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(length, 64u);
    // The 8 bytes of this file would fit easily, so the refusal comes from the format and not from
    // the size.
    EXPECT_EQ(s->loadIntoSample(room, "odd.wav"), 0);
    s->freeSample(room);
}

// --- Slots ----------------------------------------------------------------------------

TEST_F(SoundProbe, SlotAnswersAndConversions)
{
    loadAt(30101);
    FilePlayer* fp = api->sound->fileplayer->newPlayer();
    // A player without a file has no known length and answers -1, while its offset is 0.
    EXPECT_FLOAT_EQ(api->sound->fileplayer->getLength(fp), -1.0f);
    EXPECT_FLOAT_EQ(api->sound->fileplayer->getOffset(fp), 0.0f);
    api->sound->fileplayer->freePlayer(fp);

    SoundSequence* seq = api->sound->sequence->newSequence();
    // The old slot returns a whole number and rounds halves away from zero: 2.5 gives 3 and -2.5
    // gives -3, where rounding to even would give 2 and -2.
    const struct {
        float tempo;
        int rounded;
    } tempos[] = {{2.5f, 3}, {-2.5f, -3}, {2.4f, 2}, {7.0f, 7}};
    for (const auto& t : tempos) {
        // The engine's setter refuses tempos below 0: the record is set.
        seq->tempo = t.tempo;
        EXPECT_EQ(api->sound->sequence->getTempo_deprecated(seq), t.rounded) << t.tempo;
    }
    api->sound->sequence->setTempo(seq, 2.5f);
    EXPECT_EQ(api->sound->sequence->getTempo_deprecated(seq), 3);
    EXPECT_EQ(api->sound->sequence->isPlaying(seq), 0);
    EXPECT_EQ(api->sound->sequence->isPlaying(nullptr), 0);
    api->sound->sequence->freeSequence(seq);

    ControlSignal* control = api->sound->controlsignal->newSignal();
    // A new control signal answers 255; a null one answers -1, as the next test checks.
    EXPECT_EQ(api->sound->controlsignal->getMIDIControllerNumber(control), 255);
    api->sound->controlsignal->freeSignal(control);

    SamplePlayer* sp = api->sound->sampleplayer->newPlayer();
    EXPECT_FLOAT_EQ(api->sound->sampleplayer->getLength(sp), 0.0f);
    api->sound->sampleplayer->freePlayer(sp);
}

// Bad arguments must end in a log line or a neutral answer such as 0 or null. The logged names are
// those of the engine's functions, not of the slots, so the texts have to match exactly.
TEST_F(SoundProbe, BadArgumentsAreReportedNotFatal)
{
    loadAt(30101);
    // Collects lines from here on, so it is created before the first bad call. Later searches also
    // see the earlier lines, which is why each expected text is distinct.
    hosttest::LogCapture log;
    EXPECT_EQ(api->sound->controlsignal->getMIDIControllerNumber(nullptr), -1);
    EXPECT_TRUE(logged(log, kQVLogError,
                       "snd_getSignalController: non-NULL value required for argument 'signal'"));
    // Both pointers are null and the synth is the one reported. The sample is reported once a real
    // synth is given.
    api->sound->synth->setSample(nullptr, nullptr, 0, 0);
    EXPECT_TRUE(logged(log, kQVLogError, "synth_setSample: non-NULL value required for argument 'synth'"));
    QVSynth* synth = api->sound->synth->newSynth();
    api->sound->synth->setSample(synth, nullptr, 0, 0);
    EXPECT_TRUE(logged(log, kQVLogError, "synth_setSample: non-NULL value required for argument 'sample'"));

    uint8_t adpcm[64] = {};
    // The free argument is 0 because the bytes are an array on the stack; the sample must not try
    // to release them.
    AudioSample* compressed = api->sound->sample->newSampleFromData(adpcm, kSoundADPCMMono, 44100, 64, 0);
    api->sound->synth->setSample(synth, compressed, 0, 0);
    bool refused = false;
    for (const auto& [level, text] : log.lines()) refused |= text == "QVSynth can only play uncompressed samples";
    EXPECT_TRUE(refused);
    api->sound->sample->freeSample(compressed);

    api->sound->synth->setVolume(nullptr, 1.0f, 1.0f);
    api->sound->synth->getVolume(nullptr, nullptr, nullptr);
    EXPECT_EQ(api->sound->sampleplayer->getOffset(nullptr), 0.0f);
    EXPECT_TRUE(logged(log, kQVLogError, "a_getSamplePlayerOffset: non-NULL value required for argument 'player'"));
    // A negative size is answered with null instead of being turned into a huge allocation.
    EXPECT_EQ(api->sound->sample->newSampleBuffer(-1), nullptr);
    EXPECT_EQ(api->sound->sample->load(nullptr), nullptr);
    EXPECT_EQ(api->sound->sample->load("missing.wav"), nullptr);
    EXPECT_EQ(api->sound->fileplayer->play(nullptr, 1), 0);
    // The null-does-nothing slots.
    api->sound->fileplayer->freePlayer(nullptr);
    api->sound->sampleplayer->freePlayer(nullptr);
    api->sound->synth->freeSynth(nullptr);
    api->sound->channel->freeChannel(nullptr);
    api->sound->sequence->freeSequence(nullptr);
    api->sound->effect->freeEffect(nullptr);
    api->sound->effect->setUserdata(nullptr, nullptr);
    EXPECT_EQ(api->sound->effect->getUserdata(nullptr), nullptr);
    api->sound->effect->delayLine->freeDelayLine(nullptr);
    api->sound->effect->delayLine->freeTap(nullptr);
    api->sound->lfo->freeLFO(nullptr);
    api->sound->envelope->freeEnvelope(nullptr);
    api->sound->envelope->setRetrigger(nullptr, 1);
    EXPECT_EQ(api->sound->envelope->getValue(nullptr), 0.0f);
    api->sound->track->freeTrack(nullptr);
    EXPECT_EQ(api->sound->track->getPolyphony(nullptr), 0);
    api->sound->instrument->freeInstrument(nullptr);
    api->sound->signal->freeSignal(nullptr);
    EXPECT_EQ(api->sound->synth->copy(nullptr), nullptr);
    api->sound->synth->freeSynth(synth);
}

// Every slot that takes a record, given null (with null out-pointers): an
// answer or a log line, never a crash.
TEST_F(SoundProbe, NullRecordsInEverySlotAreSurvived)
{
    loadAt(30101);
    const qv_sound* snd = api->sound;
    // Sums the values read from null signals; each should be 0, and the total is checked after all
    // groups have run.
    float f = 0.0f;
    const struct {
        const char* name;
        // The groups run inside this test, so the lambdas may capture its locals by reference.
        std::function<void()> call;
    } calls[] = {
        {"channel", [&] {
             const qv_sound_channel* c = snd->channel;
             c->addSource(nullptr, nullptr);
             c->removeSource(nullptr, nullptr);
             c->addCallbackSource(nullptr, nullptr, nullptr, 0);
             c->addEffect(nullptr, nullptr);
             c->removeEffect(nullptr, nullptr);
             c->setVolume(nullptr, 1.0f);
             c->getVolume(nullptr);
             c->setVolumeModulator(nullptr, nullptr);
             c->getVolumeModulator(nullptr);
             c->setPan(nullptr, 0.0f);
             c->setPanModulator(nullptr, nullptr);
             c->getPanModulator(nullptr);
             c->getDryLevelSignal(nullptr);
             c->getWetLevelSignal(nullptr);
             c->getChannelSource(nullptr);
         }},
        {"fileplayer", [&] {
             const qv_sound_fileplayer* p = snd->fileplayer;
             p->loadIntoPlayer(nullptr, nullptr);
             p->setBufferLength(nullptr, 1.0f);
             p->isPlaying(nullptr);
             p->pause(nullptr);
             p->stop(nullptr);
             p->setVolume(nullptr, 1.0f, 1.0f);
             p->getVolume(nullptr, nullptr, nullptr);
             p->getLength(nullptr);
             p->setOffset(nullptr, 1.0f);
             p->setRate(nullptr, 1.0f);
             p->setLoopRange(nullptr, 0.0f, 1.0f);
             p->didUnderrun(nullptr);
             p->setFinishCallback(nullptr, nullptr, nullptr);
             p->setLoopCallback(nullptr, nullptr, nullptr);
             p->getOffset(nullptr);
             p->getRate(nullptr);
             p->setStopOnUnderrun(nullptr, 1);
             p->fadeVolume(nullptr, 0.0f, 0.0f, 10, nullptr, nullptr);
             p->setMP3StreamSource(nullptr, nullptr, nullptr, 1.0f);
             p->setRateModulator(nullptr, nullptr);
             p->getRateModulator(nullptr);
             // A real player next to the null ones: a null path, a missing file and a buffer
             // length set with nothing loaded take other branches than a null player does.
             FilePlayer* fp = p->newPlayer();
             p->loadIntoPlayer(fp, nullptr);
             p->loadIntoPlayer(fp, "missing.wav");
             p->setBufferLength(fp, 1.0f);
             p->freePlayer(fp);
         }},
        {"sample", [&] {
             const qv_sound_sample* s = snd->sample;
             s->loadIntoSample(nullptr, nullptr);
             s->getData(nullptr, nullptr, nullptr, nullptr, nullptr);
             s->freeSample(nullptr);
             s->getLength(nullptr);
             s->decompress(nullptr);
             // A valid sample with a missing file: the load answers 0 and the sample can still be
             // freed.
             AudioSample* buffer = s->newSampleBuffer(16);
             EXPECT_EQ(s->loadIntoSample(buffer, "missing.wav"), 0);
             s->freeSample(buffer);
         }},
        {"sampleplayer", [&] {
             const qv_sound_sampleplayer* p = snd->sampleplayer;
             p->setSample(nullptr, nullptr);
             p->play(nullptr, 1, 1.0f);
             p->isPlaying(nullptr);
             p->stop(nullptr);
             p->setVolume(nullptr, 1.0f, 1.0f);
             p->getVolume(nullptr, nullptr, nullptr);
             p->getLength(nullptr);
             p->setOffset(nullptr, 1.0f);
             p->setRate(nullptr, 1.0f);
             p->setPlayRange(nullptr, 0, 1);
             p->setFinishCallback(nullptr, nullptr, nullptr);
             p->setLoopCallback(nullptr, nullptr, nullptr);
             p->getRate(nullptr);
             p->setPaused(nullptr, 1);
             p->setRateModulator(nullptr, nullptr);
             p->getRateModulator(nullptr);
             SamplePlayer* sp = p->newPlayer();
             p->play(sp, 1, 1.0f);  // no sample yet
             p->setOffset(sp, 1.0f);
             p->freePlayer(sp);
         }},
        {"synth", [&] {
             const qv_sound_synth* s = snd->synth;
             s->setWaveform(nullptr, 0);
             s->setGenerator(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
             s->setGenerator_deprecated(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
             s->setAttackTime(nullptr, 0.0f);
             s->setDecayTime(nullptr, 0.0f);
             s->setSustainLevel(nullptr, 0.0f);
             s->setReleaseTime(nullptr, 0.0f);
             s->setTranspose(nullptr, 0.0f);
             s->setFrequencyModulator(nullptr, nullptr);
             s->getFrequencyModulator(nullptr);
             s->setAmplitudeModulator(nullptr, nullptr);
             s->getAmplitudeModulator(nullptr);
             s->getParameterCount(nullptr);
             s->setParameter(nullptr, 0, 0.0f);
             s->setParameterModulator(nullptr, 0, nullptr);
             s->getParameterModulator(nullptr, 0);
             s->playNote(nullptr, 440.0f, 1.0f, 1.0f, 0);
             s->playMIDINote(nullptr, 60.0f, 1.0f, 1.0f, 0);
             s->noteOff(nullptr, 0);
             s->stop(nullptr);
             s->isPlaying(nullptr);
             s->getEnvelope(nullptr);
             s->setWavetable(nullptr, nullptr, 0, 0, 0);
             s->clearEnvelope(nullptr);
             // A generator without a render function: the engine's error.
             QVSynth* synth = s->newSynth();
             // All functions are null, which the setter accepts. The error appears when a voice
             // first needs samples, so a note must be played and a block rendered before getError
             // is read.
             s->setGenerator(synth, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
             s->playNote(synth, 440.0f, 1.0f, -1.0f, 0);
             render(64);
             EXPECT_STREQ(snd->getError(), "generator doesn't have render callback");
             // There is no parameter function either, so the answer is 0, parameter not set.
             EXPECT_EQ(s->setParameter(synth, 0, 1.0f), 0);
             s->freeSynth(synth);
         }},
        {"sequence", [&] {
             const qv_sound_sequence* q = snd->sequence;
             q->loadMIDIFile(nullptr, nullptr);
             q->getTime(nullptr);
             q->setTime(nullptr, 0);
             q->setLoops(nullptr, 0, 1, 1);
             q->getTempo_deprecated(nullptr);
             q->setTempo(nullptr, 1.0f);
             q->getTrackCount(nullptr);
             q->addTrack(nullptr);
             q->getTrackAtIndex(nullptr, 0);
             q->setTrackAtIndex(nullptr, nullptr, 0);
             q->allNotesOff(nullptr);
             q->getLength(nullptr);
             q->play(nullptr, nullptr, nullptr);
             q->stop(nullptr);
             q->getCurrentStep(nullptr, nullptr);
             q->setCurrentStep(nullptr, 0, 0);
             q->getTempo(nullptr);
             SoundSequence* seq = q->newSequence();
             // The largest unsigned index, which is what a game passing -1 sends. It must count as
             // out of range and not wrap round to a valid track.
             EXPECT_EQ(q->getTrackAtIndex(seq, 0xFFFFFFFFu), nullptr);
             q->setTrackAtIndex(seq, nullptr, 0xFFFFFFFFu);
             q->freeSequence(seq);
         }},
        {"effects", [&] {
             const qv_sound_effect* e = snd->effect;
             e->setMix(nullptr, 1.0f);
             e->setMixModulator(nullptr, nullptr);
             e->getMixModulator(nullptr);
             e->twoPoleFilter->freeFilter(nullptr);
             e->twoPoleFilter->setType(nullptr, 0);
             e->twoPoleFilter->setFrequency(nullptr, 1.0f);
             e->twoPoleFilter->getFrequencyModulator(nullptr);
             e->onePoleFilter->freeFilter(nullptr);
             e->onePoleFilter->setParameter(nullptr, 1.0f);
             e->bitCrusher->freeBitCrusher(nullptr);
             e->bitCrusher->setAmount(nullptr, 1.0f);
             e->ringModulator->freeRingmod(nullptr);
             e->ringModulator->setFrequency(nullptr, 1.0f);
             e->delayLine->setLength(nullptr, 10);
             e->delayLine->setFeedback(nullptr, 0.5f);
             EXPECT_EQ(e->delayLine->addTap(nullptr, 1), nullptr);
             e->delayLine->setTapDelay(nullptr, 1);
             e->delayLine->setTapChannelsFlipped(nullptr, 1);
             e->overdrive->freeOverdrive(nullptr);
             e->overdrive->setGain(nullptr, 1.0f);
             // A negative length is refused with null, like the negative sample buffer size.
             EXPECT_EQ(e->delayLine->newDelayLine(-5, 0), nullptr);
         }},
        {"signals", [&] {
             snd->lfo->setType(nullptr, kLFOTypeSine);
             snd->lfo->setRate(nullptr, 1.0f);
             snd->lfo->setArpeggiation(nullptr, 0, nullptr);
             snd->lfo->setFunction(nullptr, nullptr, nullptr, 0);
             snd->lfo->setRetrigger(nullptr, 1);
             f += snd->lfo->getValue(nullptr);
             snd->lfo->setGlobal(nullptr, 1);
             snd->envelope->setAttack(nullptr, 1.0f);
             snd->envelope->setRateScaling(nullptr, 1.0f, 0.0f, 1.0f);
             snd->source->setVolume(nullptr, 1.0f, 1.0f);
             snd->source->getVolume(nullptr, nullptr, nullptr);
             snd->source->isPlaying(nullptr);
             snd->source->setFinishCallback(nullptr, nullptr, nullptr);
             snd->controlsignal->freeSignal(nullptr);
             snd->controlsignal->clearEvents(nullptr);
             snd->controlsignal->addEvent(nullptr, 0, 0, 1.0f);
             snd->controlsignal->removeEvent(nullptr, 0);
             f += snd->signal->getValue(nullptr);
             snd->signal->setValueScale(nullptr, 1.0f);
             snd->signal->setValueOffset(nullptr, 1.0f);
             // There is no record to read at each step, so no signal is made.
             EXPECT_EQ(snd->signal->newSignalForValue(nullptr), nullptr);
             snd->addChannel(nullptr);
             snd->removeChannel(nullptr);
             snd->removeSource(nullptr);
         }},
        {"tracks", [&] {
             const qv_sound_track* t = snd->track;
             t->setInstrument(nullptr, nullptr);
             t->getInstrument(nullptr);
             t->addNoteEvent(nullptr, 0, 1, 60.0f, 1.0f);
             t->removeNoteEvent(nullptr, 0, 60.0f);
             t->clearNotes(nullptr);
             t->getControlSignalCount(nullptr);
             t->getControlSignal(nullptr, 0);
             t->clearControlEvents(nullptr);
             t->activeVoiceCount(nullptr);
             t->setMuted(nullptr, 1);
             t->getLength(nullptr);
             t->getIndexForStep(nullptr, 0);
             t->getNoteAtIndex(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
             t->getSignalForController(nullptr, 1, 1);
             const qv_sound_instrument* i = snd->instrument;
             i->addVoice(nullptr, nullptr, 0.0f, 127.0f, 0.0f);
             i->playNote(nullptr, 440.0f, 1.0f, 1.0f, 0);
             i->playMIDINote(nullptr, 60.0f, 1.0f, 1.0f, 0);
             i->setPitchBend(nullptr, 0.0f);
             i->setPitchBendRange(nullptr, 2.0f);
             i->setTranspose(nullptr, 0.0f);
             i->noteOff(nullptr, 60.0f, 0);
             i->allNotesOff(nullptr, 0);
             i->setVolume(nullptr, 1.0f, 1.0f);
             i->getVolume(nullptr, nullptr, nullptr);
             i->activeVoiceCount(nullptr);
         }},
    };
    // The trace names the group, so a failed check inside a shared lambda can be placed.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        c.call();
    }
    EXPECT_EQ(f, 0.0f);
}

// Whether a game may listen depends on where it is loaded from: the probe under /Games/ gets 0,
// and the same probe under /System/ gets the source it will use.
TEST_F(SoundProbe, MicrophoneNeedsPermissionOrASystemGame)
{
    loadAt(30101);
    // Looks up both api and the probe's function at the time of the call, so the same lambda works
    // after the second loadAt.
    auto setMic = [&](int source) { return exported<ProbeSetMic>("qvprobe_setMic")(api, source); };
    EXPECT_EQ(setMic(0), 0);
    EXPECT_EQ(api->sound->setMicCallback(nullptr, nullptr, 0), 0);

    loadAt(30101, "", "/System/Probe.qvx");
    const struct {
        // Sources 1 and 2 are used as asked. The others tried, 0, 7 and -1, all end up as 3.
        int asked, used;
    } sources[] = {{0, 3}, {1, 1}, {2, 2}, {7, 3}, {-1, 3}};
    for (const auto& s : sources) EXPECT_EQ(setMic(s.asked), s.used) << s.asked;
    // Passing no callback answers 0 for a system game too, so 0 alone doesn't mean that permission
    // was refused.
    EXPECT_EQ(api->sound->setMicCallback(nullptr, nullptr, 0), 0);
}

TEST_F(SoundProbe, OutputsActiveLogsThatItHasNoEffect)
{
    loadAt(30101);
    hosttest::LogCapture log;
    api->sound->setOutputsActive(1, 0);
    bool found = false;
    for (const auto& [level, text] : log.lines())
        found |= text == "quorvane.sound.setOutputsActive(1, 0) has no effect in the simulator";
    EXPECT_TRUE(found);
    // Starts at 7, a value that would show any write to it.
    int headphone = 7, mic = 7;
    api->sound->getHeadphoneState(&headphone, &mic, nullptr);
    EXPECT_EQ(headphone, 7);  // the desktop host reports nothing
}

// --- The render thread ------------------------------------------------------------------

struct PlayCounts {
    // Totals kept by the probe since it was loaded. offMain counts the callbacks that ran on
    // another thread than the main one, and renders aren't part of it.
    int renders = 0, steps = 0, effects = 0, sources = 0, offMain = 0;
    // Compares all five counters, so two snapshots are equal only if no callback ran in between.
    bool operator==(const PlayCounts&) const = default;
};

PlayCounts playCounts()
{
    using F = void(int*, int*, int*, int*, int*);
    PlayCounts c;
    auto* f = reinterpret_cast<F*>(dlsym(qvhost::loadedCGameLibrary(), "qvprobe_playCounts"));
    // The pointers go by position, so their order must match the probe's function. Without the
    // sound lock the render thread may be counting at the same time, and the five numbers then
    // need not belong to the same moment.
    f(&c.renders, &c.steps, &c.effects, &c.sources, &c.offMain);
    return c;
}

bool waitForRenders(int atLeast)
{
    // Gives up after 400 waits of 5 ms, about two seconds, so a silent output fails the test
    // instead of hanging it.
    for (int i = 0; i < 400; ++i) {
        // Takes two snapshots without the lock. That is enough here because the counters only need
        // to have reached the limit, and effects must get there as well as renders.
        if (playCounts().renders >= atLeast && playCounts().effects >= atLeast) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(SoundProbe, GameCallbacksRunOnTheRenderThreadUnderTheSoundLock)
{
    // The output keeps running in this case. The test starts no sound itself; the soundplay group
    // makes the probe do so on load.
    loadAt(30101, "soundplay", "/Games/Probe.qvx", false);
    // A machine without an audio device has no render thread to watch, so the test is skipped and
    // not failed.
    if (!qvhost::simAudioOutputOpen()) GTEST_SKIP() << "no audio output";
    ASSERT_TRUE(waitForRenders(3));
    PlayCounts held;
    {
        // While this guard lives the render thread can't enter the game's callbacks. The counters
        // must stand still for 100 ms, far longer than a block takes to play; any change would
        // mean that a callback ran without the lock.
        SoundLockGuard lock;
        held = playCounts();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(playCounts() == held);
    }
    // Rendering must go on after the guard is released. This shows that the lock caused the
    // standstill and not an output that had stopped by itself.
    ASSERT_TRUE(waitForRenders(held.renders + 2));
    PlayCounts c;
    {
        // The sum below mixes several counters, so they are read under the lock, where none can
        // change halfway.
        SoundLockGuard lock;
        c = playCounts();
    }
    EXPECT_GT(c.steps, 0);
    EXPECT_GT(c.sources, 0);
    // Holds only if each signal step, effect and source callback ran off the main thread; a single
    // one on it would make offMain smaller.
    EXPECT_EQ(c.offMain, c.steps + c.effects + c.sources);
}

// Each pass loads over a game that is still playing, so the old library is closed while the render
// thread is active. There is no check for a late callback: a call into unloaded code would crash
// the test program. Twenty passes give the timing a chance to vary.
TEST_F(SoundProbe, ReloadingAPlayingGameNeverCallsTheClosedLibrary)
{
    for (int i = 0; i < 20; ++i) {
        loadAt(30101, "soundplay", "/Games/Probe.qvx", false);
        if (!qvhost::simAudioOutputOpen()) GTEST_SKIP() << "no audio output";
        // Waits until the new game is really being rendered. Without this the next load could
        // replace a game that had not started, and the pass would test nothing.
        ASSERT_TRUE(waitForRenders(1)) << i;
    }
}

}  // namespace
