/* The probe's sound callbacks: a game generator, a game signal, a game
 * effect, a callback source, finish callbacks and a microphone callback,
 * written as a C game writes them against the public header. The tests
 * reach them by name; the "soundplay" group starts all of them at init. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stddef.h>

#include "probe_sound.h"

/* Keeps the marked functions in the library's dynamic symbol table even in a build that hides
   symbols by default, since the tests look them up by name. */
#define PROBE_EXPORT __attribute__((visibility("default")))

static pthread_t mainThread;
static int haveMainThread = 0;

/* Answers 0 until probeSoundInit has stored a thread, so early calls are not counted as off it.
   The result is 0 or 1, which lets callers add it straight to a counter. */
static int offMain(void) { return haveMainThread && !pthread_equal(pthread_self(), mainThread); }

/* Writes the same value to both sides. The right buffer may be NULL, and hadRight records which
   case the last call was. */
static int genRender(void* userdata, int32_t* left, int32_t* right, int nsamples, uint32_t rate, int32_t drate)
{
    ProbeGenerator* gen = userdata;
    (void)rate;
    (void)drate;
    for (int i = 0; i < nsamples; ++i) {
        left[i] = gen->value;
        if (right != NULL) right[i] = gen->value;
    }
    ++gen->renders;
    gen->lastCount = nsamples;
    gen->hadRight = right != NULL;
    /* The answer is separate from what was written: with result 0 and 256 samples the buffer is
       filled but the answer is 0. PROBE_ALL is negative, so it cannot be mistaken for a real
       count. */
    return gen->result == PROBE_ALL ? nsamples : gen->result;
}

static void genNoteOn(void* userdata, float note, float velocity, float length)
{
    (void)userdata;
    (void)note;
    (void)velocity;
    (void)length;
}

static void genRelease(void* userdata, int stop)
{
    (void)userdata;
    (void)stop;
}

static int genSetParameter(void* userdata, int parameter, float value)
{
    (void)userdata;
    (void)value;
    return parameter == 0;
}

static void genDealloc(void* userdata) { ++((ProbeGenerator*)userdata)->deallocs; }

/* Hands back a record the test prepared instead of allocating one, so the test can tell the copy
   from the original by address. The count goes up on the original. */
static void* genCopy(void* userdata)
{
    ProbeGenerator* gen = userdata;
    ++gen->copies;
    return gen->copyTarget;
}

/* The deprecated call has no copy callback, so genCopy is left out there. The record itself is the
   userdata of every callback, so it has to outlive the synth's use of it. */
PROBE_EXPORT void qvprobe_setGenerator(const QVApi* api, QVSynth* synth, ProbeGenerator* gen, int deprecated,
                                       int stereo)
{
    const qv_sound_synth* s = api->sound->synth;
    if (deprecated)
        s->setGenerator_deprecated(synth, stereo, genRender, genNoteOn, genRelease, genSetParameter, genDealloc, gen);
    else
        s->setGenerator(synth, stereo, genRender, genNoteOn, genRelease, genSetParameter, genDealloc, genCopy, gen);
}

static float signalStep(void* userdata, int* ioframes, float* ifval)
{
    ProbeSignal* s = userdata;
    ++s->steps;
    s->offMain += offMain();
    /* Without a change both out parameters stay untouched; with one, the frame and the value
       before it are written together and the return value is the other half of the answer. */
    if (s->changeFrame != PROBE_NO_CHANGE) {
        *ioframes = s->changeFrame;
        *ifval = s->before;
    }
    return s->value;
}

static void signalDealloc(void* userdata) { ++((ProbeSignal*)userdata)->deallocs; }

static void signalNoteOn(void* userdata, float note, float velocity, float length)
{
    ProbeSignal* s = userdata;
    (void)velocity;
    (void)length;
    ++s->noteOns;
    s->lastNote = note;
}

static void signalNoteOff(void* userdata, int stopped, int offset)
{
    (void)stopped;
    (void)offset;
    ++((ProbeSignal*)userdata)->noteOffs;
}

PROBE_EXPORT SynthSignal* qvprobe_newSignal(const QVApi* api, ProbeSignal* signal)
{
    return api->sound->signal->newSignal(signalStep, signalNoteOn, signalNoteOff, signalDealloc, signal);
}

/* effectProcess gets the effect but no API table, so qvprobe_newEffect leaves the table here
   before it creates the effect. */
static const QVApi* probeSoundApi = NULL;

static int effectProcess(SoundEffect* effect, int32_t* left, int32_t* right, int nsamples, int bufactive)
{
    (void)right;
    (void)bufactive;
    /* The effect's own userdata slot holds the counts. */
    ProbeEffect* e = probeSoundApi->sound->effect->getUserdata(effect);
    ++e->calls;
    e->offMain += offMain();
    /* Adds to what the channel already holds instead of replacing it. The right side is left as it
       came. */
    for (int i = 0; i < nsamples; ++i) left[i] += e->add;
    return 1;
}

PROBE_EXPORT SoundEffect* qvprobe_newEffect(const QVApi* api, ProbeEffect* effect)
{
    probeSoundApi = api;
    return api->sound->effect->newEffect(effectProcess, effect);
}

/* Shared by every source that uses callbackSource: adding a second source with another value
   changes what the first one writes too. */
static int16_t sourceValue = 0;

static int callbackSource(void* context, int16_t* left, int16_t* right, int length)
{
    ProbeEffect* counts = context;
    ++counts->calls;
    counts->offMain += offMain();
    for (int i = 0; i < length; ++i) {
        left[i] = sourceValue;
        if (right != NULL) right[i] = sourceValue;
    }
    return 1;
}

PROBE_EXPORT SoundSource* qvprobe_addCallbackSource(const QVApi* api, ProbeEffect* counts, int16_t value)
{
    /* Set before the source is added, so its first call already writes the new value. */
    sourceValue = value;
    return api->sound->addSource(callbackSource, counts, 0);
}

/* One pair for both kinds of player. The last callback wins the pointer, and the count is not
   reset here, so a test compares it with an earlier reading. */
static void* finishSeen = NULL;
static int finishCalls = 0;

static void finished(SoundSource* source, void* userdata)
{
    (void)source;
    finishSeen = userdata;
    ++finishCalls;
}

PROBE_EXPORT void qvprobe_setFinish(const QVApi* api, FilePlayer* fileplayer, SamplePlayer* sampleplayer,
                                    void* userdata)
{
    /* A NULL player is skipped, so a test can set the callback on one kind alone. */
    if (fileplayer != NULL) api->sound->fileplayer->setFinishCallback(fileplayer, finished, userdata);
    if (sampleplayer != NULL) api->sound->sampleplayer->setFinishCallback(sampleplayer, finished, userdata);
}

PROBE_EXPORT void* qvprobe_finishSeen(int* calls)
{
    *calls = finishCalls;
    return finishSeen;
}

static int micCallback(void* context, int16_t* buffer, int length)
{
    (void)context;
    (void)buffer;
    (void)length;
    return 1;
}

PROBE_EXPORT int qvprobe_setMic(const QVApi* api, int source)
{
    return api->sound->setMicCallback(micCallback, NULL, source);
}

/* The "soundplay" group: a generator voice holding a long note, modulated
 * by a game signal, an effect on the default channel and a callback
 * source, all left playing for the runtime to end. */
static ProbeGenerator playGen = {1 << 20, PROBE_ALL, 0, 0, 0, 0, 0, NULL};
static ProbeSignal playSignal = {1.0f, PROBE_NO_CHANGE, 0.0f, 0, 0, 0, 0, 0.0f, 0};
static ProbeEffect playEffect = {16, 0, 0};
/* Here callbackSource uses just the counters; the samples come from sourceValue, so the first
   field has no effect. */
static ProbeEffect playSource = {0, 0, 0};

/* Has to run on the thread the later callbacks are measured against, and before they start. */
void probeSoundInit(void)
{
    mainThread = pthread_self();
    haveMainThread = 1;
}

void probeSoundPlay(const QVApi* api)
{
    /* Generator and modulator are in place before playNote, so the note starts with both. The
       records are static because the sounds go on after this function returns. */
    QVSynth* synth = api->sound->synth->newSynth();
    qvprobe_setGenerator(api, synth, &playGen, 0, 1);
    api->sound->synth->setAmplitudeModulator(synth, qvprobe_newSignal(api, &playSignal));
    api->sound->synth->playNote(synth, 440.0f, 1.0f, -1.0f, 0);
    api->sound->channel->addEffect(api->sound->getDefaultChannel(), qvprobe_newEffect(api, &playEffect));
    qvprobe_addCallbackSource(api, &playSource, 100);
}

/* The off-thread sum covers signal, effect and source; generator renders keep no such count. */
PROBE_EXPORT void qvprobe_playCounts(int* renders, int* steps, int* effects, int* sources, int* offMain)
{
    *renders = playGen.renders;
    *steps = playSignal.steps;
    *effects = playEffect.calls;
    *sources = playSource.calls;
    *offMain = playSignal.offMain + playEffect.offMain + playSource.offMain;
}
