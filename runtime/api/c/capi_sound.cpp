// The C API's sound tables: channels, file and sample players, samples,
// synths with game-written generators, sequences, tracks, instruments,
// effects (the game's own and the built-in kinds), LFOs, envelopes, control
// signals and game signals.
//
// Most slots point straight at the audio engine. The wrappers here allocate
// the engine's records on the game heap, turn seconds into sample frames and
// back, apply the game-format gates, and carry the game's generator, signal
// and effect callbacks into the engine. The engine calls all of those on the
// audio thread while it holds the sound lock; they are never re-posted to
// the main loop. Nothing the game's library provides stays in the mixer
// after a game load: the loader resets the mixer before the library closes.
#include <math.h>
#include <stdint.h>
#include <string.h>

// First: the engine's headers must be read with its renamed callback types.
#include "capi_audio.h"

#include "api/datafile.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// A record of the engine's type on the game heap, zeroed (the engine's
// initialisers expect cleared flag bytes); null when the heap is full.
template <typename T>
T* newRecord(void)
{
    // No constructor runs on the memory, so T has to be a plain record for which all-zero bytes
    // are a valid start. The callers still run the engine's own initialiser on the result.
    void* p = qv_malloc(sizeof(T));
    if (p != nullptr) memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

// Finish, loop and fade callbacks got null userdata before format 20400.
void* gatedUserdata(void* userdata) { return qvxversion < 20400 ? nullptr : userdata; }

// Seconds to frames at a rate (truncated); frames to seconds as floats.
uint32_t framesFor(float seconds, uint32_t rate)
{
    // The product is taken in double, because a float has too few digits for long frame counts.
    // For example, 1.5 seconds at 44100 gives 66150 frames.
    const double frames = (double)seconds * (double)rate;
    // Written as a negated comparison so that NaN ends up here too, along with zero, negative
    // times and a rate of 0.
    if (!(frames > 0.0)) return 0;
    // Converting a double that does not fit into uint32_t is undefined in C++, so long or infinite
    // times stop at the largest count.
    if (frames >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)frames;
}

// A rate of 0 means the caller has no rate to divide by, and the answer is then 0 seconds. At
// 44100, 22050 frames give 0.5. Counts above 16777216 lose their last digits in the float cast.
float secondsFor(double frames, uint32_t rate) { return rate != 0 ? (float)frames / (float)rate : 0.0f; }

// A source that leaves its channel when it stops. A player started again
// from its own callback (playing flag set again) stays where it is.
void a_onSourceFinished(SoundSource* source, void*)
{
    // The playing flag is looked at when the callback runs, which is how a restart made just
    // before it is noticed. Without the test, a restarted player would be taken out of its channel
    // and fall silent.
    if (source == nullptr || (source->flags & kSourcePlaying) != 0) return;
    SoundLib_removeSource(source);
}

// Shared by the free slots of players, synths, instruments and delay taps. The source leaves the
// mixer before it is released, so the audio thread cannot reach a record that is being torn down.
// There is no null check here; the callers test their own pointer before they take the address of
// the source inside it.
void releaseSource(SoundSource* source)
{
    SoundLib_removeSource(source);
    SoundSource_release(source);
}

// --- Channels and sources -----------------------------------------------------------

SoundChannel* snd_newChannel(void)
{
    SoundChannel* channel = newRecord<SoundChannel>();
    if (channel == nullptr) return nullptr;
    SoundChannel_init(channel);
    // Games of format 11200 and later get the channel placed in the mixer at once. For older
    // formats it stays out, and the game has to use the addChannel slot before the channel is
    // heard.
    if (qvxversion > 11199) SoundLib_addChannel(channel);
    return channel;
}

// The order matters: the channel leaves the mixer first, then gives up what it holds, and only
// then goes back to the heap. Freeing earlier would leave the mixer with a dangling pointer.
void snd_freeChannel(SoundChannel* channel)
{
    if (channel == nullptr) return;
    SoundLib_removeChannel(channel);
    SoundChannel_deinit(channel);
    qv_free(channel);
}

SoundSource* snd_addCallbackSource(SoundChannel* channel, AudioSourceFunction* callback, void* userdata, int stereo)
{
    SoundCallbackSource* source = SoundChannel_addCallbackSource(channel, callback, userdata, stereo);
    // The game sees the general source inside the callback source. Null is tested explicitly,
    // because the address of a member of a null record is not a valid way to get null.
    return source != nullptr ? &source->source : nullptr;
}

SoundSource* snd_addSource(AudioSourceFunction* callback, void* userdata, int stereo)
{
    SoundCallbackSource* source = SoundLib_addCallbackSource(callback, userdata, stereo);
    return source != nullptr ? &source->source : nullptr;
}

// Returns the channel itself seen as a source. The pointer refers into the engine's channel
// source, so it is not something the caller allocated or has to free as a record of its own.
SoundSource* snd_getChannelSource(SoundChannel* channel)
{
    SoundChannelSource* source = SoundChannel_getChannelSource(channel);
    return source != nullptr ? &source->source : nullptr;
}

// --- File players -------------------------------------------------------------------

FilePlayer* a_newFilePlayer(void)
{
    FilePlayer* player = newRecord<FilePlayer>();
    if (player == nullptr) return nullptr;
    FilePlayer_init(player);
    // By default a finished player takes itself out of its channel. A game that sets a finish
    // callback goes through this same setter with its own function.
    SoundSource_setCompletionCallback(&player->source, a_onSourceFinished, nullptr);
    return player;
}

void a_unloadFilePlayer(FilePlayer* player)
{
    if (player != nullptr) releaseSource(&player->source);
}

void a_setFilePlayerBufferLength(FilePlayer* player, float seconds)
{
    // Zero, negative and NaN lengths fail the comparison and leave the buffer as it was. The
    // validity check comes first, so an unusable player never reaches the resize.
    if (FilePlayer_isValid(player) && seconds > 0.0f) FilePlayer_setBufferSize(player, 1, seconds);
}

int a_playFilePlayer(FilePlayer* player, int repeat) { return player != nullptr ? FilePlayer_play(player, repeat) : 0; }

int a_isFilePlayerPlaying(FilePlayer* player) { return player != nullptr ? SoundSource_isPlaying(&player->source) : 0; }

// Pausing also takes the source out of the mixer, after the engine has put the player into its
// paused state. The offset is not touched here, in contrast to a_stopFilePlayer.
void a_pauseFilePlayer(FilePlayer* player)
{
    if (player == nullptr) return;
    FilePlayer_pause(player);
    SoundLib_removeSource(&player->source);
}

void a_stopFilePlayer(FilePlayer* player)
{
    if (player == nullptr) return;
    FilePlayer_stop(player);
    // Stopping also rewinds: the offset goes back to frame 0 once the player has stopped, so a
    // later offset query or play starts from the beginning.
    FilePlayer_setCurrentOffset(player, 0);
}

void a_getFilePlayerVolume(FilePlayer* player, float* left, float* right)
{
    // With a null player neither output is written, so the caller's variables keep whatever they
    // held before.
    if (player != nullptr) SoundSource_getVolume(&player->source, left, right);
}

float a_getFilePlayerLength(FilePlayer* player)
{
    // A file rate of 0 means no length can be worked out, which is reported as -1 to keep it apart
    // from an empty file of length 0. The offset getter reports 0 in the same situation.
    if (player == nullptr || player->fileSampleRate == 0) return -1.0f;
    return secondsFor(FilePlayer_getLength(player), player->fileSampleRate);
}

void a_setFilePlayerOffset(FilePlayer* player, float seconds)
{
    // The time is turned into frames of the file's own rate, not the mixer's. While that rate is
    // still 0, framesFor gives 0 and the player is set to its start whatever time was asked for.
    if (player != nullptr) FilePlayer_setCurrentOffset(player, framesFor(seconds, player->fileSampleRate));
}

float a_getFilePlayerOffset(FilePlayer* player)
{
    if (player == nullptr || player->fileSampleRate == 0) return 0.0f;
    return secondsFor(FilePlayer_getCurrentOffset(player), player->fileSampleRate);
}

void a_setFilePlayerFinishCallback(FilePlayer* player, sndCallbackProc* callback, void* userdata)
{
    // Replaces the role of a_onSourceFinished, since both go through the same setter. From format
    // 20400 on, the game gets its userdata back; before that it gets null.
    if (player != nullptr) SoundSource_setCompletionCallback(&player->source, callback, gatedUserdata(userdata));
}

void a_setFilePlayerLoopCallback(FilePlayer* player, sndCallbackProc* callback, void* userdata)
{
    if (player != nullptr) FilePlayer_setLoopCallback(player, callback, gatedUserdata(userdata));
}

void a_filePlayerFadeVolume(FilePlayer* player, float left, float right, int32_t frames, sndCallbackProc* callback,
                            void* userdata)
{
    // The fade length is already in frames and is not converted. The engine takes the length and
    // callback ahead of the two volumes, so the arguments change places in the call below.
    if (player == nullptr) return;
    // The game's callback takes the player as its source: a file player
    // starts with its source head, so the engine's fade callback (which
    // passes the player) has the same arguments.
    FilePlayer_fadeVolume(player, frames, reinterpret_cast<FilePlayerFadeCallback>(callback), gatedUserdata(userdata),
                          left, right);
}

void a_setMP3StreamSource(FilePlayer* player, dataSourceFunction* source, void* userdata, float bufferSeconds)
{
    // The buffer length is counted at a fixed 44100 frames a second, so 0.5 seconds asks for
    // 22050. The cast to int happens before the mask, which clears the sign bit: a time so long
    // that framesFor returns UINT32_MAX becomes -1 and then INT32_MAX.
    if (player != nullptr)
        FilePlayer_setMP3StreamSource(player, source, userdata, (int)framesFor(bufferSeconds, 44100) & INT32_MAX);
}

// --- Samples ------------------------------------------------------------------------

AudioSample* a_newAudioSampleBuffer(int bytes)
{
    // A negative count has to be stopped before the cast to size_t, where it would turn into an
    // enormous size.
    if (bytes < 0) {
        SoundLib_setError("sample size is negative");
        return nullptr;
    }
    // The record and its sample bytes share one block. Only the record is initialised here; the
    // room behind it is not cleared by this function.
    auto* sample = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize((size_t)bytes)));
    if (sample == nullptr) return nullptr;
    // The format and rate are starting values only. a_loadIntoAudioSample overwrites both with
    // those of the file, while the capacity is fixed by the size asked for here.
    AudioSample_init(sample, (uint32_t)bytes, kSound16bitStereo, SoundLib_sampleRate);
    return sample;
}

int a_loadIntoAudioSample(AudioSample* sample, const char* path)
{
    if (sample == nullptr || path == nullptr) {
        qv_nullCheckFailed("a_loadIntoAudioSample", sample == nullptr ? "sample" : "path");
        return 0;
    }
    // A sample over the game's own data has no room of its own.
    if (sample->data != nullptr) return 0;
    // The file is read into a buffer of its own first, so the sample keeps its old sound if the
    // load or one of the checks below fails.
    void* buffer = nullptr;
    int size = 0;
    int value = 0;
    if (qv_loadDataAtPathIntoBuffer(path, kQVDataFileAudio, 0, &buffer, &size, &value) != kQVLoadOK) return 0;
    // The loader packs two things into one value: the format in bits 24 to 30 and the rate in the
    // low 24 bits. For example, 0x0100AC44 means format 1 at 44100 frames a second.
    const int format = (value >> 24) & 0x7F;
    // The size is compared before the data is examined, so a file too large for the sample is
    // turned away without a content check. The room is never grown; a game has to create the
    // sample large enough.
    const bool fits = (uint32_t)size <= sample->capacity &&
                      AudioSample_checkData(static_cast<uint8_t*>(buffer), (uint32_t)size, format);
    if (fits) {
        // The lock covers the bytes and the three fields as one change. Otherwise the audio thread
        // could play new data with the old format, rate or length. It is released at the end of
        // this block, before the temporary buffer is freed.
        SoundLockGuard lock;
        memcpy(AudioSample_dataPointer(sample), buffer, (size_t)size);
        // Only the low byte of the word holds the format. The upper 24 bits carry other state and
        // are kept as they are.
        sample->word = (sample->word & ~0xFFu) | (uint32_t)format;
        sample->rate = (uint32_t)value & 0xFFFFFF;
        sample->length = (uint32_t)size;
    }
    // The bytes have been copied or refused by now, so the temporary buffer goes back to the heap
    // in both cases.
    qv_free(buffer);
    return fits ? 1 : 0;
}

// Unlike a_loadIntoAudioSample, this creates the sample from the file's own load buffer and copies
// no sound data. The caller owns the result and gives it back through the freeSample slot.
AudioSample* a_loadAudioSample(const char* path)
{
    if (path == nullptr) {
        qv_nullCheckFailed("a_loadAudioSample", "path");
        return nullptr;
    }
    void* buffer = nullptr;
    int size = 0;
    int value = 0;
    // The loader is asked to leave QV_AUDIOSAMPLE_HEADER bytes free ahead of the data. The sample
    // record is built in that gap afterwards, which is why the check below starts reading past it.
    if (qv_loadDataAtPathIntoBuffer(path, kQVDataFileAudio, QV_AUDIOSAMPLE_HEADER, &buffer, &size, &value) !=
        kQVLoadOK)
        return nullptr;
    const int format = (value >> 24) & 0x7F;
    if (!AudioSample_checkData(static_cast<uint8_t*>(buffer) + QV_AUDIOSAMPLE_HEADER, (uint32_t)size, format)) {
        qv_free(buffer);
        return nullptr;
    }
    // From here on the load buffer is the sample, so it must not be freed on this path. No lock is
    // needed, because no player can know the new sample yet.
    auto* sample = static_cast<AudioSample*>(buffer);
    AudioSample_init(sample, (uint32_t)size, format, (uint32_t)value & 0xFFFFFF);
    return sample;
}

AudioSample* a_newAudioSample(uint8_t* data, SoundFormat format, uint32_t rate, int bytes, int shouldFree)
{
    // Room for the record alone: the sound stays in the memory the caller passed in. That memory
    // has to last as long as the sample, and a_loadIntoAudioSample refuses to load into such a
    // sample.
    auto* sample = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(0)));
    if (sample == nullptr) return nullptr;
    // The request to free the data along with the sample counts only from format 20501. For older
    // games it is forced to 0, so their data stays theirs whatever they passed.
    AudioSample_initWithData(sample, data, format, rate, bytes, qvxversion >= 20501 ? shouldFree : 0);
    return sample;
}

float a_getAudioSampleLength(AudioSample* sample)
{
    if (sample == nullptr) return 0.0f;
    // The frame count comes from the engine, which knows the format; only the division by the
    // sample's own rate is done here.
    return secondsFor(AudioSample_getFrameCount(sample), sample->rate);
}

// --- Sample players -----------------------------------------------------------------

SamplePlayer* a_newSamplePlayer(void)
{
    SamplePlayer* player = newRecord<SamplePlayer>();
    if (player == nullptr) return nullptr;
    SamplePlayer_init(player);
    // The same default as for file players: when the sample ends, the player leaves its channel
    // unless it has been started again.
    SoundSource_setCompletionCallback(&player->source, a_onSourceFinished, nullptr);
    return player;
}

void a_unloadSamplePlayer(SamplePlayer* player)
{
    if (player != nullptr) releaseSource(&player->source);
}

// The result is a constant 1, so a game cannot tell from it whether anything began to sound. The
// three fixed zeros are engine arguments that the C API does not offer.
int a_playSamplePlayer(SamplePlayer* player, int repeat, float rate)
{
    SamplePlayer_play(player, repeat, 0, 0.0f, 0.0f, rate);
    return 1;
}

// Gives 0 when there is no player or it has no sample. The functions around it build on that:
// secondsFor turns a rate of 0 into 0 seconds, and a_setSamplePlayerOffset does nothing.
uint32_t sampleRateOf(SamplePlayer* player)
{
    return player != nullptr && player->sample != nullptr ? player->sample->rate : 0;
}

float a_getSamplePlayerLength(SamplePlayer* player)
{
    return secondsFor(SamplePlayer_getLength(player), sampleRateOf(player));
}

void a_setSamplePlayerOffset(SamplePlayer* player, float seconds)
{
    const uint32_t rate = sampleRateOf(player);
    // Without a sample there is no rate to convert with, so the call is dropped and not remembered
    // for a later sample. The mask keeps the frame number from becoming negative as an int.
    if (rate != 0) SamplePlayer_setOffset(player, (int)(framesFor(seconds, rate) & INT32_MAX));
}

void a_setSamplePlayerRate(SamplePlayer* player, float rate)
{
    // The rate is ignored until the player has a sample, so a game has to call setSample before
    // setRate.
    if (player != nullptr && player->sample != nullptr) SamplePlayer_setRate(player, rate);
}

// Start and end are passed on as they come, with no conversion from seconds, unlike the offset. As
// with the rate, a range set before the sample is lost.
void a_setSamplePlayerPlayRange(SamplePlayer* player, int start, int end)
{
    if (player != nullptr && player->sample != nullptr) SamplePlayer_setPlayRange(player, start, end);
}

void a_setSamplePlayerFinishCallback(SamplePlayer* player, sndCallbackProc* callback, void* userdata)
{
    // Takes the place of the default set in a_newSamplePlayer, through the same setter and with
    // the same userdata rule as for file players.
    if (player != nullptr) SoundSource_setCompletionCallback(&player->source, callback, gatedUserdata(userdata));
}

void a_setSamplePlayerLoopCallback(SamplePlayer* player, sndCallbackProc* callback, void* userdata)
{
    if (player != nullptr) SamplePlayer_setLoopCallback(player, callback, gatedUserdata(userdata));
}

float a_getSamplePlayerOffset(SamplePlayer* player)
{
    // A null player is reported to the game as an error here, where most of the sample player
    // wrappers quietly return.
    if (player == nullptr) {
        qv_nullCheckFailed("a_getSamplePlayerOffset", "player");
        return 0.0f;
    }
    return secondsFor(SamplePlayer_getOffset(player), sampleRateOf(player));
}

// --- Game generators ----------------------------------------------------------------

// One per synth that plays a game generator: the engine's generator data.
struct GameGenerator {
    // The one callback a generator cannot do without: when it is null, usergen_render sets an
    // error and produces nothing. The others may be null and are then skipped.
    synthRenderFunc* render;
    synthNoteOnFunc* noteOn;
    synthReleaseFunc* release;
    synthSetParameterFunc* setParameter;
    // Called with the userdata just before this record is freed, so it is the game's last chance
    // to release what the userdata points to.
    synthDeallocFunc* dealloc;
    // Null for generators set through the deprecated slot, which has no such parameter.
    synthCopyUserdata* copyUserdata;
    void* userdata;
};
// Seven pointers of 8 bytes each. Adding a field, or building for a target with smaller pointers,
// stops the build here.
static_assert(sizeof(GameGenerator) == 56);

// Only the audio thread renders, so one pair of buffers serves every voice.
int32_t ugleft[QV_MIX_BLOCK_FRAMES];
// Filled only for stereo rendering. Both buffers are overwritten by the next voice, so their
// contents mean nothing after usergen_render returns.
int32_t ugright[QV_MIX_BLOCK_FRAMES];

// Null covers both a missing generator and one whose record is gone, since usergen_dealloc and a
// failed copy leave data null. The callbacks below rely on this one test.
GameGenerator* gameGenerator(SynthGenerator* g)
{
    return g != nullptr ? static_cast<GameGenerator*>(g->data) : nullptr;
}

// out[i] += game[i] x gain >> 28 with the gain stepping from start towards
// end; both the product and the sum keep the engine's cleared low 4 bits.
void mixGenerated(int32_t* out, const int32_t* game, int n, int frames, int32_t start, int32_t end)
{
    // The slope comes from the full block, not from n, so a short render follows the same ramp and
    // simply ends early. From 0 to 1 << 28 over 256 frames, the step is 1048576. Frames must be
    // above 0, which usergen_render checks. The difference is taken in 64 bits because the ends
    // may lie further apart than an int32_t can hold.
    const int32_t step = (int32_t)(((int64_t)end - (int64_t)start) / frames);
    for (int i = 0; i < n; ++i) {
        // The gain is worked out from the start for each frame instead of being added up. The end
        // value itself is not reached inside the block; the last frame is one step short of it.
        const int32_t a = (int32_t)((int64_t)start + (int64_t)i * step);
        // A gain of 1 << 28 leaves the sample at full level. At half of that, 1000 becomes 500 and
        // then 496 once the low 4 bits are cleared, while -1000 becomes -512, because clearing
        // bits rounds downwards.
        const int32_t scaled = (int32_t)(((int64_t)game[i] * a) >> 28) & ~0xF;
        // Added as unsigned, because signed overflow is undefined in C++. A sum that is too large
        // wraps round; no limiting is done at this point.
        out[i] = (int32_t)((uint32_t)out[i] + (uint32_t)scaled) & ~0xF;
    }
}

int usergen_render(SynthGenerator* g, int32_t* left, int32_t* right, int frames, uint32_t rate, int32_t drate,
                   int32_t leftStart, int32_t leftEnd, int32_t rightStart, int32_t rightEnd)
{
    // The game renders into the shared buffers and not into the engine's output. That output
    // already carries other voices, and the game's samples still need the gain ramp before they
    // are added.
    GameGenerator* gen = gameGenerator(g);
    if (gen == nullptr || gen->render == nullptr) {
        SoundLib_setError("generator doesn't have render callback");
        return 0;
    }
    // Has to come before the mixing, which divides by the frame count.
    if (frames <= 0) return 0;
    // The buffers hold one mix block, so a longer request is cut to that. The caller learns of it
    // from the returned frame count.
    if (frames > QV_MIX_BLOCK_FRAMES) frames = QV_MIX_BLOCK_FRAMES;
    // A mono voice has no right output, and the game is then handed null for the right buffer. A
    // render function therefore has to test that pointer before writing to it.
    int n = gen->render(gen->userdata, ugleft, right != nullptr ? ugright : nullptr, frames, rate, drate);
    // Zero or a negative result goes back to the engine unchanged, and whatever the game wrote
    // into the buffers is dropped.
    if (n <= 0) return n;
    // The game may claim more than it was given room for.
    if (n > frames) n = frames;
    mixGenerated(left, ugleft, n, frames, leftStart, leftEnd);
    if (right != nullptr) mixGenerated(right, ugright, n, frames, rightStart, rightEnd);
    return n;
}

// Note start, release and parameter changes are all passed on in this way: the game's function is
// called with its own userdata, and a missing one is skipped.
void usergen_noteOn(SynthGenerator* g, float note, float velocity, float length)
{
    GameGenerator* gen = gameGenerator(g);
    if (gen != nullptr && gen->noteOn != nullptr) gen->noteOn(gen->userdata, note, velocity, length);
}

void usergen_release(SynthGenerator* g, int ended)
{
    GameGenerator* gen = gameGenerator(g);
    if (gen != nullptr && gen->release != nullptr) gen->release(gen->userdata, ended);
}

int usergen_setParameter(SynthGenerator* g, int parameter, float value)
{
    GameGenerator* gen = gameGenerator(g);
    // 0 is the answer for a generator without a parameter function; otherwise the game's own
    // result is returned.
    if (gen == nullptr || gen->setParameter == nullptr) return 0;
    return gen->setParameter(gen->userdata, parameter, value);
}

void usergen_dealloc(SynthGenerator* g)
{
    GameGenerator* gen = gameGenerator(g);
    if (gen == nullptr) return;
    // The game's function runs while the record still exists, since both the function pointer and
    // the userdata are read from it. Only then is the record freed.
    if (gen->dealloc != nullptr) gen->dealloc(gen->userdata);
    qv_free(gen);
    // Cleared so that a later callback on this generator finds no record and does nothing, instead
    // of following a freed pointer.
    g->data = nullptr;
}

// A copied synth gets a record of its own, so each copy's dealloc runs once
// with its own userdata.
void usergen_copyUserdata(SynthGenerator* from, SynthGenerator* to)
{
    GameGenerator* gen = gameGenerator(from);
    if (gen == nullptr || to == nullptr) return;
    auto* copy = static_cast<GameGenerator*>(qv_malloc(sizeof(GameGenerator)));
    if (copy == nullptr) {
        // The copy must not be left pointing at the record of the synth it came from. With null it
        // has no generator: rendering sets the error and returns 0, and its dealloc finds nothing
        // to free.
        to->data = nullptr;
        return;
    }
    *copy = *gen;
    // The plain copy above carried the userdata pointer over. Without a copy function both synths
    // go on using that same pointer, and the dealloc of each one is given it.
    if (gen->copyUserdata != nullptr) copy->userdata = gen->copyUserdata(gen->userdata);
    to->data = copy;
}

// Common path for the current and the deprecated setter, which differ only in whether copyUserdata
// is filled in.
void installGenerator(QVSynth* synth, int stereo, const GameGenerator& functions)
{
    if (synth == nullptr) {
        qv_nullCheckFailed("synth_setGenerator", "synth");
        return;
    }
    // The functions arrive in a temporary of the caller, so they are moved into a heap record that
    // lasts as long as the generator. If the heap is full, the synth keeps its present sound.
    auto* gen = static_cast<GameGenerator*>(qv_malloc(sizeof(GameGenerator)));
    if (gen == nullptr) return;
    *gen = functions;
    // From this call on, the engine holds the record, and usergen_dealloc is what frees it.
    // Nothing here may free it afterwards.
    QVSynth_setGenerator(synth, 0, usergen_render, usergen_noteOn, usergen_release, usergen_setParameter,
                         usergen_dealloc, usergen_copyUserdata, gen);
    // An envelope that shapes nothing is switched off: immediate attack, no decay, full sustain
    // and a release shorter than 6 milliseconds. One with a release of 0.005 is cleared, while one
    // with 0.01 or with any attack time stays in force.
    const QVSynthEnvelope& env = synth->envelope;
    if (env.attack == 0.0f && env.decay == 0.0f && env.sustain == 1.0f && env.release < 0.006f)
        QVSynth_clearEnvelope(synth);
    // The flag byte also holds the playing flag, so changing one bit means reading and writing
    // back the others. The lock keeps a change made by the audio thread in between from being
    // lost.
    SoundLockGuard lock;
    if ((stereo & 1) != 0)
        synth->source.flags |= kSourceStereo;
    else
        synth->source.flags &= (uint8_t)~kSourceStereo;
}

void synth_setGenerator(QVSynth* synth, int stereo, synthRenderFunc* render, synthNoteOnFunc* noteOn,
                        synthReleaseFunc* release, synthSetParameterFunc* setParameter, synthDeallocFunc* dealloc,
                        synthCopyUserdata* copyUserdata, void* userdata)
{
    // The record is filled by position, so this list has to follow the field order of
    // GameGenerator.
    installGenerator(synth, stereo, {render, noteOn, release, setParameter, dealloc, copyUserdata, userdata});
}

void synth_setGenerator_deprecated(QVSynth* synth, int stereo, synthRenderFunc* render, synthNoteOnFunc* noteOn,
                                   synthReleaseFunc* release, synthSetParameterFunc* setParameter,
                                   synthDeallocFunc* dealloc, void* userdata)
{
    installGenerator(synth, stereo, {render, noteOn, release, setParameter, dealloc, nullptr, userdata});
}

// --- Synths -------------------------------------------------------------------------

QVSynth* a_newSynth(void)
{
    QVSynth* synth = newRecord<QVSynth>();
    if (synth != nullptr) QVSynth_init(synth);
    return synth;
}

void a_freeSynth(QVSynth* synth)
{
    // A synth is freed as a source, through the same path as the players.
    if (synth != nullptr) releaseSource(&synth->source);
}

void synth_setSample(QVSynth* synth, AudioSample* sample, uint32_t sustainStart, uint32_t sustainEnd)
{
    if (synth == nullptr || sample == nullptr) {
        qv_nullCheckFailed("synth_setSample", synth == nullptr ? "synth" : "sample");
        return;
    }
    // Compressed ADPCM samples are turned away with a console message, and the synth keeps the
    // sound it had. A game can run the sample through the decompress slot first.
    if (SoundFormat_isADPCM(AudioSample_format(sample))) {
        logToConsole("QVSynth can only play uncompressed samples");
        return;
    }
    QVSynth_setSample(synth, sample, sustainStart, sustainEnd);
}

void synth_setVolume(QVSynth* synth, float left, float right)
{
    if (synth == nullptr) {
        qv_nullCheckFailed("synth_setVolume", "synth");
        return;
    }
    SoundSource_setVolume(&synth->source, left, right);
}

void synth_getVolume(QVSynth* synth, float* left, float* right)
{
    // A null synth is reported, and neither output is written.
    if (synth == nullptr) {
        qv_nullCheckFailed("synth_getVolume", "synth");
        return;
    }
    SoundSource_getVolume(&synth->source, left, right);
}

QVSynth* a_copySynth(QVSynth* synth)
{
    if (synth == nullptr) {
        qv_nullCheckFailed("a_copySynth", "synth");
        return nullptr;
    }
    // The copy starts as cleared memory and is set up by QVSynth_copy alone; QVSynth_init is not
    // run on it here. A game generator is carried over by usergen_copyUserdata, which gives the
    // copy its own record.
    QVSynth* copy = newRecord<QVSynth>();
    if (copy != nullptr) QVSynth_copy(copy, synth);
    return copy;
}

// --- Sequences, tracks, instruments, control signals ---------------------------------

SoundSequence* s_newSequence(void)
{
    SoundSequence* sequence = newRecord<SoundSequence>();
    if (sequence != nullptr) SoundSequence_init(sequence);
    return sequence;
}

void s_freeSequence(SoundSequence* sequence)
{
    if (sequence == nullptr) return;
    // The sequence gives up what it holds before its memory is freed; the other order would read
    // freed memory.
    SoundSequence_deinit(sequence);
    qv_free(sequence);
}

// Halves go away from zero, in float arithmetic.
int seq_getTempo_deprecated(SoundSequence* sequence)
{
    // A tempo of 119.5 is reported as 120. The newer getTempo slot returns the engine's float
    // without rounding.
    return sequence != nullptr ? (int)roundf(SoundSequence_getTempo(sequence)) : 0;
}

// Playing is read from the count of plays still open, so the answer is reduced to 1 or 0 and the
// count itself is not revealed.
int seq_isPlaying(SoundSequence* sequence) { return sequence != nullptr && sequence->play.playCount > 0 ? 1 : 0; }

SequenceTrack* snd_newTrack(void)
{
    SequenceTrack* track = newRecord<SequenceTrack>();
    if (track != nullptr) SequenceTrack_init(track);
    return track;
}

void snd_releaseTrack(SequenceTrack* track)
{
    if (track != nullptr) SequenceTrack_release(track);
}

// This is a stored maximum, not the number of notes sounding at the moment; activeVoiceCount is
// the slot for that.
int snd_track_getPolyphony(SequenceTrack* track) { return track != nullptr ? track->mostOpenNotes : 0; }

SynthInstrument* s_newInstrument(void)
{
    SynthInstrument* instrument = newRecord<SynthInstrument>();
    if (instrument != nullptr) SynthInstrument_init(instrument);
    return instrument;
}

void s_freeInstrument(SynthInstrument* instrument)
{
    if (instrument != nullptr) releaseSource(&instrument->source);
}

ControlSignal* snd_newControlSignal(void)
{
    ControlSignal* signal = newRecord<ControlSignal>();
    if (signal != nullptr) ControlSignal_init(signal, 255);
    return signal;
}

int snd_getSignalController(ControlSignal* signal)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("snd_getSignalController", "signal");
        // Returns -1 for a null signal, because 0 is a valid MIDI controller number.
        return -1;
    }
    return signal->controller;
}

// --- LFOs and envelopes -------------------------------------------------------------

QVSynthLFO* a_newLFO(LFOType type)
{
    QVSynthLFO* lfo = newRecord<QVSynthLFO>();
    if (lfo == nullptr) return nullptr;
    QVSynthLFO_init(lfo);
    // The initialiser takes no type, so the wanted one is applied as a second step.
    QVSynthLFO_setType(lfo, type);
    return lfo;
}

void a_freeLFO(QVSynthLFO* lfo)
{
    if (lfo == nullptr) return;
    // An LFO needs this step before its memory is returned, whereas an envelope is freed directly.
    QVSynthLFO_deinit(lfo);
    qv_free(lfo);
}

QVSynthEnvelope* a_newEnvelope(float attack, float decay, float sustain, float release)
{
    QVSynthEnvelope* envelope = newRecord<QVSynthEnvelope>();
    if (envelope != nullptr) QVSynthEnvelope_initWithADSR(envelope, attack, decay, sustain, release);
    return envelope;
}

// Meant for envelopes made by a_newEnvelope, which are heap records of their own. The envelope of
// a synth is part of the synth's record and goes away with it.
void a_freeEnvelope(QVSynthEnvelope* envelope) { qv_free(envelope); }

// --- Game effects -------------------------------------------------------------------

struct GameEffect {
    // Has to stay the first field. The engine only knows the SoundEffect, and the functions below
    // cast its address back to the whole GameEffect.
    SoundEffect head;
    effectProc* process;
    void* userdata;
};

int gameEffectRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    auto* e = reinterpret_cast<GameEffect*>(effect);
    // An effect without a process function leaves the buffers alone and hands on the engine's own
    // answer about whether there was sound.
    return e->process != nullptr ? e->process(effect, left, right, frames, inputSounded) : inputSounded;
}

SoundEffect* s_newEffect(effectProc* process, void* userdata)
{
    GameEffect* effect = newRecord<GameEffect>();
    if (effect == nullptr) return nullptr;
    SoundEffect_init(&effect->head);
    // The engine calls this function for the game's effects, and it finds the game's process
    // function through the enclosing record. It is set after the initialiser so that it is the one
    // that stays.
    effect->head.render = gameEffectRender;
    effect->process = process;
    effect->userdata = userdata;
    return &effect->head;
}

// Serves the game's effects and most built-in kinds. The effect leaves the mixer before it is
// freed. The userdata is not touched, so a game that allocated it has to fetch and free it
// beforehand.
void freeEffect(SoundEffect* effect)
{
    if (effect == nullptr) return;
    SoundLib_removeEffect(effect);
    qv_free(effect);
}

void s_setUserdata(SoundEffect* effect, void* userdata)
{
    // Holds only for effects made by s_newEffect. The built-in kinds have other fields behind the
    // common head, so the cast does not describe them.
    if (effect != nullptr) reinterpret_cast<GameEffect*>(effect)->userdata = userdata;
}

void* s_getUserdata(SoundEffect* effect)
{
    return effect != nullptr ? reinterpret_cast<GameEffect*>(effect)->userdata : nullptr;
}

// A built-in effect kind: allocated and set up by its own initialiser.
template <typename T, void (*Init)(T*)>
T* newEffect(void)
{
    // The initialiser is a template argument, so each kind yields a plain function that fits its
    // table slot directly.
    T* effect = newRecord<T>();
    if (effect != nullptr) Init(effect);
    return effect;
}

template <typename T>
void freeBuiltinEffect(T* effect)
{
    // Relies on each built-in record beginning with its SoundEffect head, so that both have the
    // same address. Delay lines do not come this way, because they need a deinit of their own.
    freeEffect(reinterpret_cast<SoundEffect*>(effect));
}

DelayLine* s_newDelayLine(int length, int stereo)
{
    DelayLine* line = newRecord<DelayLine>();
    if (line == nullptr) return nullptr;
    // Unlike the other effect initialisers, this one can fail. The record is then freed again, and
    // the game gets null.
    if (!DelayLine_init(line, length, stereo)) {
        qv_free(line);
        return nullptr;
    }
    return line;
}

void s_freeDelayLine(DelayLine* line)
{
    if (line == nullptr) return;
    // The line leaves the mixer first, so the audio thread is no longer working with its storage
    // when that is given up on the next line.
    SoundLib_removeEffect(&line->head);
    DelayLine_deinit(line);
    qv_free(line);
}

DelayLineTap* s_DelayLine_addTap(DelayLine* line, int delay)
{
    if (line == nullptr) {
        qv_nullCheckFailed("s_DelayLine_addTap", "line");
        return nullptr;
    }
    DelayLineTap* tap = newRecord<DelayLineTap>();
    // The tap is tied to this line from its creation, and the delay can be changed later through
    // setTapDelay.
    if (tap != nullptr) DelayLineTap_init(tap, line, delay);
    return tap;
}

void s_freeDelayLineTap(DelayLineTap* tap)
{
    // A tap is a sound source, whereas the line itself is an effect. It is therefore taken out of
    // the mixer and released as the players are.
    if (tap != nullptr) releaseSource(&tap->head);
}

// --- Game signals -------------------------------------------------------------------

struct GameSignal {
    // First for the same reason as in GameEffect: the step and note functions get the head's
    // address and cast it back to the whole record.
    SynthSignal head;
    signalStepFunc* step;
    signalNoteOnFunc* noteOn;
    signalNoteOffFunc* noteOff;
    signalDeallocFunc* dealloc;
    // For a signal made by usersignal_signalForValue, this points at the game's QVSignalValue and
    // the function pointers stay null.
    void* userdata;
};

// The game's value for the block; a change it reports inside the block is
// where consumers switch from the value before it. A change frame moved
// outside the block is kept inside it.
float usersignal_step(SynthSignal* signal, int frames)
{
    auto* s = reinterpret_cast<GameSignal*>(signal);
    if (s->step == nullptr) return 0.0f;
    // Starts at the block length, which stands for no change, so a game that ignores the parameter
    // reports none. In a block of 256 frames, 100 is taken as it is, -5 becomes 0, and 256 or more
    // means no change.
    int changeFrame = frames;
    float before = 0.0f;
    const float value = s->step(s->userdata, &changeFrame, &before);
    if (changeFrame < 0) changeFrame = 0;
    if (changeFrame < frames) {
        signal->v.changeFrame = changeFrame;
        // The earlier value is scaled and offset here, while the returned one is left as the game
        // gave it. With a scale of 2 and an offset of 1, a value of 0.5 before the change is
        // stored as 2.
        signal->v.valueBefore = before * signal->scale + signal->offset;
    } else {
        // Written on each step without a change; otherwise consumers would see the change frame of
        // an earlier block again.
        signal->v.changeFrame = -1;
    }
    return value;
}

void usersignal_noteOn(SynthSignal* signal, float note, float velocity, float length)
{
    auto* s = reinterpret_cast<GameSignal*>(signal);
    // Note events are optional for a signal, so a missing function is skipped. The same goes for
    // the end of a note below.
    if (s->noteOn != nullptr) s->noteOn(s->userdata, note, velocity, length);
}

void usersignal_noteOff(SynthSignal* signal, int stopped, int offset)
{
    auto* s = reinterpret_cast<GameSignal*>(signal);
    if (s->noteOff != nullptr) s->noteOff(s->userdata, stopped, offset);
}

SynthSignal* usersignal_new(signalStepFunc* step, signalNoteOnFunc* noteOn, signalNoteOffFunc* noteOff,
                            signalDeallocFunc* dealloc, void* userdata)
{
    GameSignal* s = newRecord<GameSignal>();
    if (s == nullptr) return nullptr;
    SynthSignal_init(&s->head);
    // The head gets the functions that the engine calls, and the record keeps the game's functions
    // next to them. The engine thus never needs to know the game's signatures or its userdata.
    s->head.step = usersignal_step;
    s->head.noteOn = usersignal_noteOn;
    s->head.noteOff = usersignal_noteOff;
    s->step = step;
    s->noteOn = noteOn;
    s->noteOff = noteOff;
    s->dealloc = dealloc;
    s->userdata = userdata;
    return &s->head;
}

// Only game signals come here: the value signals share the record's shape.
void usersignal_free(SynthSignal* signal)
{
    if (signal == nullptr) return;
    auto* s = reinterpret_cast<GameSignal*>(signal);
    // Runs while the userdata is still at hand, before the record is freed. A value signal has no
    // dealloc, so freeing it leaves the game's value record alone.
    if (s->dealloc != nullptr) s->dealloc(s->userdata);
    qv_free(s);
}

float signal_getValue(SynthSignal* signal)
{
    // The value is read from the record the engine picks for this signal, not by running the step
    // function, so asking does not move the signal on.
    return signal != nullptr ? SynthSignal_valueRecord(signal)->value : 0.0f;
}

// A value signal copies the game's record on every step; like the value,
// the value at the change is scaled and offset as the signal says.
float valuesignal_step(SynthSignal* signal, int)
{
    // The game's record is read afresh on each step, so it has to stay in memory for as long as
    // the signal is in use. The change position is copied without the range handling of
    // usersignal_step.
    auto* s = reinterpret_cast<GameSignal*>(signal);
    const QVSignalValue* value = static_cast<const QVSignalValue*>(s->userdata);
    signal->v.changeFrame = value->changeStep;
    signal->v.valueBefore = value->changeValue * signal->scale + signal->offset;
    return value->value;
}

SynthSignal* usersignal_signalForValue(QVSignalValue* value)
{
    if (value == nullptr) {
        qv_nullCheckFailed("usersignal_signalForValue", "value");
        return nullptr;
    }
    GameSignal* s = newRecord<GameSignal>();
    if (s == nullptr) return nullptr;
    SynthSignal_init(&s->head);
    s->head.step = valuesignal_step;
    // The pointer itself is kept, not a copy, which is how later changes by the game reach the
    // signal. The other fields stay null from the cleared allocation.
    s->userdata = value;
    return &s->head;
}

// --- Top table ----------------------------------------------------------------------

int a_setMicCallback(RecordCallback* callback, void* context, int source)
{
    // A null callback is the way to stop recording, and the result is then 0, the same as for a
    // refused start.
    if (callback == nullptr) {
        qv_stopRecordingFromMicrophone();
        return 0;
    }
    // Each source number other than 1 and 2 is treated as 3, so an unknown value from a game still
    // selects something.
    if (source != 1 && source != 2) source = 3;
    // Games that are not system games must already have been allowed to use the microphone.
    // Otherwise the call returns 0 without recording; asking the player is left to
    // requestMicrophoneAccess.
    if (!qv_isSystemGame() && qv_checkAccess(kAccessMicrophone, nullptr, 0) != kAccessAllowed) return 0;
    return qv_recordFromMicrophone(callback, context, source);
}

void snd_getHeadphoneState(int* headphone, int* microphone, HeadphoneChangeCallback* changeCallback)
{
    qv_getHeadphoneState(headphone, microphone);
    // The callback is handed over on each call, also when it is null, so a game that only wants to
    // read the state changes the registration as well.
    qv_setHeadphoneStateChangeCallback(changeCallback);
}

// Fills the slot so that a game can call it without harm; it only writes a line to the console.
void setOutputsActiveNotAvailable(int headphone, int speaker)
{
    logToConsole("quorvane.sound.setOutputsActive(%i, %i) has no effect in the simulator", headphone, speaker);
}

int snd_requestMicrophoneAccess(const char* purpose, AccessRequestCallback* callback, void* userdata)
{
    return qv_requestMicrophoneAccess(purpose, callback, userdata);
}

// --- Tables -------------------------------------------------------------------------

const qv_sound_channel channelTable = {
    .newChannel = snd_newChannel,
    .freeChannel = snd_freeChannel,
    .addSource = SoundChannel_addSource,
    .removeSource = SoundChannel_removeSource,
    .addCallbackSource = snd_addCallbackSource,
    .addEffect = SoundChannel_addEffect,
    .removeEffect = SoundChannel_removeEffect,
    .setVolume = SoundChannel_setVolume,
    .getVolume = SoundChannel_getVolume,
    .setVolumeModulator = SoundChannel_setVolumeModulator,
    .getVolumeModulator = SoundChannel_getVolumeModulator,
    .setPan = SoundChannel_setPan,
    .setPanModulator = SoundChannel_setPanModulator,
    .getPanModulator = SoundChannel_getPanModulator,
    .getDryLevelSignal = SoundChannel_getDryLevelSignal,
    .getWetLevelSignal = SoundChannel_getWetLevelSignal,
    .getChannelSource = snd_getChannelSource,
};

// Offsets, lengths and loop ranges are in seconds in this table, while the fade length is in
// frames.
const qv_sound_fileplayer filePlayerTable = {
    .newPlayer = a_newFilePlayer,
    .freePlayer = a_unloadFilePlayer,
    .loadIntoPlayer = FilePlayer_setPath,
    .setBufferLength = a_setFilePlayerBufferLength,
    .play = a_playFilePlayer,
    .isPlaying = a_isFilePlayerPlaying,
    .pause = a_pauseFilePlayer,
    .stop = a_stopFilePlayer,
    .setVolume = FilePlayer_setVolume,
    .getVolume = a_getFilePlayerVolume,
    .getLength = a_getFilePlayerLength,
    .setOffset = a_setFilePlayerOffset,
    .setRate = FilePlayer_setRate,
    .setLoopRange = FilePlayer_setLoopRangeSeconds,
    .didUnderrun = FilePlayer_didUnderrun,
    .setFinishCallback = a_setFilePlayerFinishCallback,
    .setLoopCallback = a_setFilePlayerLoopCallback,
    .getOffset = a_getFilePlayerOffset,
    .getRate = FilePlayer_getRate,
    .setStopOnUnderrun = FilePlayer_setStopOnUnderflow,
    .fadeVolume = a_filePlayerFadeVolume,
    .setMP3StreamSource = a_setMP3StreamSource,
    .setRateModulator = FilePlayer_setRateModulator,
    .getRateModulator = FilePlayer_getRateModulator,
};

const qv_sound_sample sampleTable = {
    .newSampleBuffer = a_newAudioSampleBuffer,
    .loadIntoSample = a_loadIntoAudioSample,
    .load = a_loadAudioSample,
    .newSampleFromData = a_newAudioSample,
    .getData = AudioSample_getData,
    .freeSample = AudioSample_release,
    .getLength = a_getAudioSampleLength,
    .decompress = AudioSample_decompress,
};

const qv_sound_sampleplayer samplePlayerTable = {
    .newPlayer = a_newSamplePlayer,
    .freePlayer = a_unloadSamplePlayer,
    .setSample = SamplePlayer_setSample,
    .play = a_playSamplePlayer,
    .isPlaying = SamplePlayer_isPlaying,
    .stop = SamplePlayer_stop,
    .setVolume = SamplePlayer_setVolume,
    .getVolume = SamplePlayer_getVolume,
    .getLength = a_getSamplePlayerLength,
    .setOffset = a_setSamplePlayerOffset,
    .setRate = a_setSamplePlayerRate,
    .setPlayRange = a_setSamplePlayerPlayRange,
    .setFinishCallback = a_setSamplePlayerFinishCallback,
    .setLoopCallback = a_setSamplePlayerLoopCallback,
    .getOffset = a_getSamplePlayerOffset,
    .getRate = SamplePlayer_getRate,
    .setPaused = SamplePlayer_setPaused,
    .setRateModulator = SamplePlayer_setRateModulator,
    .getRateModulator = SamplePlayer_getRateModulator,
};

// The two generator slots end in the same function. The deprecated one stays for games that call
// it without a copyUserdata argument.
const qv_sound_synth synthTable = {
    .newSynth = a_newSynth,
    .freeSynth = a_freeSynth,
    .setWaveform = QVSynth_setWaveform,
    .setGenerator_deprecated = synth_setGenerator_deprecated,
    .setSample = synth_setSample,
    .setAttackTime = QVSynth_setAttackTime,
    .setDecayTime = QVSynth_setDecayTime,
    .setSustainLevel = QVSynth_setSustainLevel,
    .setReleaseTime = QVSynth_setReleaseTime,
    .setTranspose = QVSynth_setTranspose,
    .setFrequencyModulator = QVSynth_setFrequencyModulator,
    .getFrequencyModulator = QVSynth_getFrequencyModulator,
    .setAmplitudeModulator = QVSynth_setAmplitudeModulator,
    .getAmplitudeModulator = QVSynth_getAmplitudeModulator,
    .getParameterCount = QVSynth_getParameterCount,
    .setParameter = QVSynth_setParameter,
    .setParameterModulator = QVSynth_setParameterModulator,
    .getParameterModulator = QVSynth_getParameterModulator,
    .playNote = QVSynth_playNote,
    .playMIDINote = QVSynth_playMIDINote,
    .noteOff = QVSynth_noteOff,
    .stop = QVSynth_stop,
    .setVolume = synth_setVolume,
    .getVolume = synth_getVolume,
    .isPlaying = QVSynth_isPlaying,
    .getEnvelope = QVSynth_getEnvelope,
    .setWavetable = QVSynth_setWavetable,
    .setGenerator = synth_setGenerator,
    .copy = a_copySynth,
    .clearEnvelope = QVSynth_clearEnvelope,
};

const qv_sound_sequence sequenceTable = {
    .newSequence = s_newSequence,
    .freeSequence = s_freeSequence,
    .loadMIDIFile = SoundSequence_loadFromFile,
    .getTime = SoundSequence_getTime,
    .setTime = SoundSequence_setTime,
    .setLoops = SoundSequence_setLoops,
    .getTempo_deprecated = seq_getTempo_deprecated,
    .setTempo = SoundSequence_setTempo,
    .getTrackCount = SoundSequence_getTrackCount,
    .addTrack = SoundSequence_addTrack,
    .getTrackAtIndex = [](SoundSequence* sequence, unsigned int index) {
        // The engine takes a signed index. One too large for that becomes -1, instead of whatever
        // a plain cast would make of it.
        return SoundSequence_getTrackAtIndex(sequence, index > INT32_MAX ? -1 : (int)index);
    },
    .setTrackAtIndex = [](SoundSequence* sequence, SequenceTrack* track, unsigned int index) {
        // An index that does not fit a signed int is dropped, and the sequence stays as it was.
        if (index <= INT32_MAX) SoundSequence_setTrackAtIndex(sequence, track, (int)index);
    },
    .allNotesOff = SoundSequence_allNotesOff,
    .isPlaying = seq_isPlaying,
    .getLength = SoundSequence_getLength,
    .play = SoundLib_playSequence,
    .stop = [](SoundSequence* sequence) { SoundLib_stopSequence(sequence); },
    .getCurrentStep = SoundSequence_getCurrentStep,
    .setCurrentStep = [](SoundSequence* sequence, int step, int playNotes) {
        // The engine's function has one more argument than the API, and it is fixed at 0 here.
        SoundSequence_goToStep(sequence, step, 0, playNotes);
    },
    .getTempo = SoundSequence_getTempo,
};

const qv_sound_effect_twopolefilter twoPoleFilterTable = {
    .newFilter = newEffect<TwoPoleFilter, TwoPoleFilter_init>,
    .freeFilter = freeBuiltinEffect<TwoPoleFilter>,
    .setType = [](TwoPoleFilter* filter, int type) { TwoPoleFilter_setType(filter, type); },
    .setFrequency = TwoPoleFilter_setFrequency,
    .setFrequencyModulator = TwoPoleFilter_setFrequencyModulator,
    .getFrequencyModulator = TwoPoleFilter_getFrequencyModulator,
    .setGain = TwoPoleFilter_setGain,
    .setResonance = TwoPoleFilter_setResonance,
    .setResonanceModulator = TwoPoleFilter_setResonanceModulator,
    .getResonanceModulator = TwoPoleFilter_getResonanceModulator,
};

const qv_sound_effect_onepolefilter onePoleFilterTable = {
    .newFilter = newEffect<OnePoleFilter, OnePoleFilter_init>,
    .freeFilter = freeBuiltinEffect<OnePoleFilter>,
    .setParameter = OnePoleFilter_setParameter,
    .setParameterModulator = OnePoleFilter_setParameterModulator,
    .getParameterModulator = OnePoleFilter_getParameterModulator,
};

const qv_sound_effect_bitcrusher bitCrusherTable = {
    .newBitCrusher = newEffect<BitCrusher, BitCrusher_init>,
    .freeBitCrusher = freeBuiltinEffect<BitCrusher>,
    .setAmount = BitCrusher_setAmount,
    .setAmountModulator = BitCrusher_setAmountModulator,
    .getAmountModulator = BitCrusher_getAmountModulator,
    .setUndersampling = BitCrusher_setUndersampling,
    .setUndersampleModulator = BitCrusher_setUndersampleModulator,
    .getUndersampleModulator = BitCrusher_getUndersampleModulator,
    .setExponential = BitCrusher_setExponential,
    .setDepth = BitCrusher_setDepth,
    .setDepthModulator = BitCrusher_setDepthModulator,
    .getDepthModulator = BitCrusher_getDepthModulator,
    .setDownsampling = BitCrusher_setDownsampling,
    .setDownsamplingModulator = BitCrusher_setDownsamplingModulator,
    .getDownsamplingModulator = BitCrusher_getDownsamplingModulator,
};

const qv_sound_effect_ringmodulator ringModulatorTable = {
    .newRingmod = newEffect<RingModulator, RingModulator_init>,
    .freeRingmod = freeBuiltinEffect<RingModulator>,
    .setFrequency = RingModulator_setFrequency,
    .setFrequencyModulator = RingModulator_setFrequencyModulator,
    .getFrequencyModulator = RingModulator_getFrequencyModulator,
};

// This table has its own functions for creating and freeing, because a line's initialiser can fail
// and the line needs a deinit.
const qv_sound_effect_delayline delayLineTable = {
    .newDelayLine = s_newDelayLine,
    .freeDelayLine = s_freeDelayLine,
    .setLength = [](DelayLine* line, int frames) { DelayLine_setLength(line, frames); },
    .setFeedback = DelayLine_setFeedback,
    .addTap = s_DelayLine_addTap,
    .freeTap = s_freeDelayLineTap,
    .setTapDelay = DelayLineTap_setDelay,
    .setTapDelayModulator = DelayLineTap_setDelayModulator,
    .getTapDelayModulator = DelayLineTap_getDelayModulator,
    .setTapChannelsFlipped = DelayLineTap_setFlipChannels,
};

const qv_sound_effect_overdrive overdriveTable = {
    .newOverdrive = newEffect<Overdrive, Overdrive_init>,
    .freeOverdrive = freeBuiltinEffect<Overdrive>,
    .setGain = Overdrive_setGain,
    .setLimit = Overdrive_setLimit,
    .setLimitModulator = Overdrive_setLimitModulator,
    .getLimitModulator = Overdrive_getLimitModulator,
    .setOffset = Overdrive_setOffset,
    .setOffsetModulator = Overdrive_setOffsetModulator,
    .getOffsetModulator = Overdrive_getOffsetModulator,
};

// Takes the addresses of the filter, delay and overdrive tables, so those have to be defined above
// it.
const qv_sound_effect effectTable = {
    .newEffect = s_newEffect,
    .freeEffect = freeEffect,
    .setMix = SoundEffect_setMix,
    .setMixModulator = SoundEffect_setMixModulator,
    .getMixModulator = SoundEffect_getMixModulator,
    .setUserdata = s_setUserdata,
    .getUserdata = s_getUserdata,
    .twoPoleFilter = &twoPoleFilterTable,
    .onePoleFilter = &onePoleFilterTable,
    .bitCrusher = &bitCrusherTable,
    .ringModulator = &ringModulatorTable,
    .delayLine = &delayLineTable,
    .overdrive = &overdriveTable,
};

const qv_sound_lfo lfoTable = {
    .newLFO = a_newLFO,
    .freeLFO = a_freeLFO,
    .setType = [](QVSynthLFO* lfo, LFOType type) { QVSynthLFO_setType(lfo, type); },
    .setRate = QVSynthLFO_setRate,
    .setPhase = QVSynthLFO_setPhase,
    .setCenter = QVSynthLFO_setCenter,
    .setDepth = QVSynthLFO_setDepth,
    .setArpeggiation = [](QVSynthLFO* lfo, int count, float* steps) { QVSynthLFO_setArpeggiation(lfo, count, steps); },
    .setFunction = QVSynthLFO_setFunction,
    .setDelay = QVSynthLFO_setDelay,
    .setRetrigger = [](QVSynthLFO* lfo, int flag) {
        // The null test is needed here because the call takes the address of the signal inside the
        // LFO. The envelope's retrigger slot does the same.
        if (lfo != nullptr) SynthSignal_setRetrigger(&lfo->signal, flag);
    },
    .getValue = [](QVSynthLFO* lfo) { return lfo != nullptr ? lfo->signal.v.value : 0.0f; },
    .setGlobal = [](QVSynthLFO* lfo, int global) {
        if (lfo != nullptr) SynthSignal_setGlobal(&lfo->signal, global);
    },
    .setStartPhase = QVSynthLFO_setStartPhase,
    .setRandomSeed = [](QVSynthLFO* lfo, uint32_t seed) { QVSynthLFO_setRandomSeed(lfo, seed); },
};

const qv_sound_envelope envelopeTable = {
    .newEnvelope = a_newEnvelope,
    .freeEnvelope = a_freeEnvelope,
    .setAttack = QVSynthEnvelope_setAttack,
    .setDecay = QVSynthEnvelope_setDecay,
    .setSustain = QVSynthEnvelope_setSustain,
    .setRelease = QVSynthEnvelope_setRelease,
    .setLegato = QVSynthEnvelope_setLegato,
    .setRetrigger = [](QVSynthEnvelope* envelope, int flag) {
        if (envelope != nullptr) SynthSignal_setRetrigger(&envelope->signal, flag);
    },
    .getValue = [](QVSynthEnvelope* envelope) { return envelope != nullptr ? envelope->signal.v.value : 0.0f; },
    .setCurvature = QVSynthEnvelope_setCurvature,
    .setVelocitySensitivity = QVSynthEnvelope_setVelocitySensitivity,
    .setRateScaling = QVSynthEnvelope_setRateScaling,
};

// This finish callback goes straight to the engine, without the format rule for userdata that the
// two player tables apply.
const qv_sound_source sourceTable = {
    .setVolume = SoundSource_setVolume,
    .getVolume = SoundSource_getVolume,
    .isPlaying = SoundSource_isPlaying,
    .setFinishCallback = SoundSource_setCompletionCallback,
};

const qv_control_signal controlSignalTable = {
    .newSignal = snd_newControlSignal,
    .freeSignal = ControlSignal_release,
    .clearEvents = ControlSignal_clearEvents,
    .addEvent = ControlSignal_addEvent,
    .removeEvent = ControlSignal_removeEvent,
    .getMIDIControllerNumber = snd_getSignalController,
};

const qv_sound_track trackTable = {
    .newTrack = snd_newTrack,
    .freeTrack = snd_releaseTrack,
    .setInstrument = SequenceTrack_setInstrument,
    .getInstrument = SequenceTrack_getInstrument,
    .addNoteEvent = SequenceTrack_addNoteEvent,
    .removeNoteEvent = SequenceTrack_removeNoteEvent,
    .clearNotes = SequenceTrack_clearNotes,
    .getControlSignalCount = SequenceTrack_getControlSignalCount,
    .getControlSignal = SequenceTrack_getControlSignal,
    .clearControlEvents = SequenceTrack_clearControlEvents,
    .getPolyphony = snd_track_getPolyphony,
    .activeVoiceCount = SequenceTrack_activeVoiceCount,
    .setMuted = SequenceTrack_setMuted,
    .getLength = SequenceTrack_getLength,
    .getIndexForStep = SequenceTrack_indexForStep,
    .getNoteAtIndex = SequenceTrack_getNoteAtIndex,
    .getSignalForController = SequenceTrack_getSignalForController,
};

const qv_sound_instrument instrumentTable = {
    .newInstrument = s_newInstrument,
    .freeInstrument = s_freeInstrument,
    .addVoice = SynthInstrument_addVoice,
    .playNote = SynthInstrument_playNote,
    .playMIDINote = SynthInstrument_playMIDINote,
    .setPitchBend = SynthInstrument_setPitchBend,
    .setPitchBendRange = SynthInstrument_setPitchBendRange,
    .setTranspose = SynthInstrument_setTranspose,
    .noteOff = SynthInstrument_noteOff,
    .allNotesOff = SynthInstrument_allNotesOff,
    .setVolume = [](SynthInstrument* instrument, float left, float right) {
        if (instrument != nullptr) SoundSource_setVolume(&instrument->source, left, right);
    },
    .getVolume = [](SynthInstrument* instrument, float* left, float* right) {
        // With a null instrument the two outputs are left unwritten.
        if (instrument != nullptr) SoundSource_getVolume(&instrument->source, left, right);
    },
    .activeVoiceCount = SynthInstrument_activeVoiceCount,
};

// Both ways of creating a signal share one free slot, which works because both allocate a
// GameSignal.
const qv_sound_signal signalTable = {
    .newSignal = usersignal_new,
    .freeSignal = usersignal_free,
    .getValue = signal_getValue,
    .setValueScale = SynthSignal_setValueScale,
    .setValueOffset = SynthSignal_setValueOffset,
    .newSignalForValue = usersignal_signalForValue,
};

}  // namespace

extern "C" {

// The single table outside the unnamed namespace, and the way in to all the others: a game follows
// these pointers to reach each group of functions.
const qv_sound qv_sound_ex = {
    .channel = &channelTable,
    .fileplayer = &filePlayerTable,
    .sample = &sampleTable,
    .sampleplayer = &samplePlayerTable,
    .synth = &synthTable,
    .sequence = &sequenceTable,
    .effect = &effectTable,
    .lfo = &lfoTable,
    .envelope = &envelopeTable,
    .source = &sourceTable,
    .controlsignal = &controlSignalTable,
    .track = &trackTable,
    .instrument = &instrumentTable,
    .getCurrentTime = SoundLib_getTime,
    .addSource = snd_addSource,
    .getDefaultChannel = SoundLib_getDefaultChannel,
    .addChannel = SoundLib_addChannel,
    .removeChannel = SoundLib_removeChannel,
    .setMicCallback = a_setMicCallback,
    .getHeadphoneState = snd_getHeadphoneState,
    .setOutputsActive = setOutputsActiveNotAvailable,
    .removeSource = SoundLib_removeSource,
    .signal = &signalTable,
    .getError = SoundLib_getError,
    .requestMicrophoneAccess = snd_requestMicrophoneAccess,
};

}  // extern "C"
