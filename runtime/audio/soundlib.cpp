// The block mixer. SoundLib_render runs on the host's audio thread and holds
// the recursive sound lock for the whole block; everything it calls
// (sources, effects, signal steps, sequence steps, callbacks) runs under it.
// The game thread takes the same lock for every change it makes.
#include "audio/soundlib.h"

#include <atomic>
#include <mutex>
#include <string.h>

#include "audio/channel.h"
#include "audio/delayline.h"
#include "audio/fixedpoint.h"
#include "audio/signal.h"
#include "base/globals.h"
#include "platform/platform.h"

extern "C" {
uint32_t SoundLib_sampleRate = 44100;
}

namespace {

// The built-in head of the game's channel list.
SoundChannel _defaultChannel = {nullptr, nullptr, nullptr, 0, 0.0f, 1.0f, nullptr, 0.0f, nullptr, 0.0f, {}, {}, nullptr};

// When the two heads differ, a switch is pending. They are atomic because waitForSwitch compares
// them without holding the sound lock.
std::atomic<SoundChannel*> defaultChannel{&_defaultChannel};   // head being rendered
std::atomic<SoundChannel*> incomingChannel{&_defaultChannel};  // head to adopt next block
std::atomic<bool> outputRunning{false};  // a host audio thread pulls blocks

// The mutex is built on the first call, and is recursive because callbacks and hooks run with it
// held and may call functions here that lock it again.
std::recursive_mutex& sndlib_mutex()
{
    static std::recursive_mutex m;
    return m;
}

std::atomic<uint32_t> SoundLib_time{0};
std::atomic<const char*> soundliberr{nullptr};

SoundSequence* playingSequences = nullptr;

// The game's playback state while another channel list is current.
FilePlayer* savedfilePlayers = nullptr;
uint32_t savedTime = 0;
SoundSequence* savedSequences = nullptr;

// Filled in by SoundLib_setHooks; each entry may be null and is tested before it is called.
SoundLibHooks hooks = {};

// Scratch for one channel at a time, reused by the next. While a channel is still mono only left
// holds its samples and right is stale.
int32_t left[QV_MIX_BLOCK_FRAMES];
int32_t right[QV_MIX_BLOCK_FRAMES];

// Thread-local, so SoundLib_isRendering answers for the calling thread only and not for a render
// running on another one.
thread_local int renderDepth = 0;
uint32_t blockSerial = 0;

struct RenderScope {
    RenderScope() { ++renderDepth; }
    ~RenderScope() { --renderDepth; }
};

// The cast relies on SoundSequence having its SoundSequencePlayState as first member; moving that
// field would break every list operation here.
SoundSequencePlayState* playState(SoundSequence* sequence)
{
    return reinterpret_cast<SoundSequencePlayState*>(sequence);
}

// Removes sequence from the playing list; true when it was there.
bool unlinkSequence(SoundSequence* sequence)
{
    for (SoundSequence** link = &playingSequences; *link != nullptr; link = &playState(*link)->next) {
        if (*link == sequence) {
            *link = playState(sequence)->next;
            playState(sequence)->next = nullptr;
            return true;
        }
    }
    return false;
}

bool isPlayingSequence(SoundSequence* sequence)
{
    for (SoundSequence* s = playingSequences; s != nullptr; s = playState(s)->next)
        if (s == sequence) return true;
    return false;
}

// Steps each playing sequence by one block. A sequence that reports it has finished gets its
// callback, is rewound to time 0 and leaves the list; without a step hook sequences simply stay on
// it.
void advanceSequences(int frames)
{
    SoundSequence** link = &playingSequences;
    while (*link != nullptr) {
        SoundSequence* seq = *link;
        SoundSequencePlayState* st = playState(seq);
        int more = hooks.sequenceStep != nullptr ? hooks.sequenceStep(seq, frames) : 1;
        if (more != 0) {
            link = &st->next;
            continue;
        }
        // The sequence is still listed with playCount 1 here, so a call to SoundLib_playSequence
        // for it from its own callback returns without effect.
        if (st->finishCallback != nullptr) st->finishCallback(seq, st->finishUserdata);
        st->playCount = 0;
        if (hooks.sequenceSetTime != nullptr) hooks.sequenceSetTime(seq, 0);
        // The callback may have changed the list; find the sequence again.
        SoundSequence* following = st->next;
        unlinkSequence(seq);
        // The walk restarts from the head because link may point into an entry that the callback
        // unlinked. It stops at the old successor, so sequences the callback pushed on the front
        // are not stepped in this block.
        link = &playingSequences;
        while (*link != nullptr && *link != following) link = &playState(*link)->next;
    }
}

float fmin1(float x) { return x < 1.0f ? x : 1.0f; }
float fmax1(float x) { return x > 1.0f ? x : 1.0f; }
float fmax0(float x) { return x > 0.0f ? x : 0.0f; }

struct Gains {
    int32_t ll, lr, rr, rl;  // mono: ll is the left gain, rr the right gain
};

// Converts pan (-1 left, 1 right) and volume into fixed-point gains. A stereo pan of 0.5 at volume
// 1 gives ll 0.5, rl 0.5, rr 1 and lr 0: the half taken from the left side is added to the right
// one rather than lost.
Gains gainsFor(float pan, float volume, bool stereo)
{
    Gains g;
    if (stereo) {
        g.ll = qv_gainFromFloat(volume * fmin1(1.0f - pan));
        g.lr = qv_gainFromFloat(volume * fmax0(-pan));
        g.rr = qv_gainFromFloat(volume * fmin1(1.0f + pan));
        g.rl = qv_gainFromFloat(volume * fmax0(pan));
    } else if (qvxversion > 20599) {
        // Mono at pan 0.5 and volume 1 plays at 0.5 on the left and 1 on the right.
        g.ll = qv_gainFromFloat(volume * fmin1(1.0f - pan));
        g.rr = qv_gainFromFloat(volume * fmin1(1.0f + pan));
        g.lr = g.rl = 0;
    } else {
        // Older games: a centred channel plays at the volume on both sides,
        // an off-centre one rises on the far side.
        g.ll = qv_gainFromFloat(volume * fmax1(1.0f - pan));
        // The same pan of 0.5 gives 1 on the left and 1.5 on the right here.
        g.rr = qv_gainFromFloat(volume * fmax1(1.0f + pan));
        g.lr = g.rl = 0;
    }
    return g;
}

// Linear step i of length, which must not be 0. From 0 to 100 over 4 frames it yields 0, 25, 50,
// 75; the end value itself is left to the next segment. The product is taken in 64 bits because
// the gain difference times i may not fit in 32.
int32_t ramp(int32_t from, int32_t to, int i, int length)
{
    return (int32_t)(from + ((int64_t)to - from) * i / length);
}

// Adds frames [from, to) of the scratch buffers to the interleaved output, ramping the gains from
// start to end across that range.
void mixSegment(int32_t* out, bool stereo, int from, int to, float startPan, float endPan, float startVolume,
                float endVolume)
{
    // A centred channel at full volume needs no multiplication; the mono case feeds left to both
    // sides.
    if (startPan == 0.0f && endPan == 0.0f && startVolume == 1.0f && endVolume == 1.0f) {
        const int32_t* r = stereo ? right : left;
        for (int i = from; i < to; ++i) {
            out[2 * i] = qv_addWrap(out[2 * i], left[i]);
            out[2 * i + 1] = qv_addWrap(out[2 * i + 1], r[i]);
        }
        return;
    }
    Gains gs = gainsFor(startPan, startVolume, stereo);
    Gains ge = gainsFor(endPan, endVolume, stereo);
    // The fixed-point gains are compared, not the floats, so a change too small to alter a gain
    // takes the constant path.
    bool constant = gs.ll == ge.ll && gs.lr == ge.lr && gs.rr == ge.rr && gs.rl == ge.rl;
    int length = to - from;
    if (stereo) {
        for (int i = from; i < to; ++i) {
            Gains g = gs;
            if (!constant) {
                int k = i - from;
                g.ll = ramp(gs.ll, ge.ll, k, length);
                g.lr = ramp(gs.lr, ge.lr, k, length);
                g.rr = ramp(gs.rr, ge.rr, k, length);
                g.rl = ramp(gs.rl, ge.rl, k, length);
            }
            // Both outputs read both inputs, left[i] through ll and rl, right[i] through rr and
            // lr.
            out[2 * i] = qv_mixGain(qv_mixGain(out[2 * i], left[i], g.ll), right[i], g.lr);
            out[2 * i + 1] = qv_mixGain(qv_mixGain(out[2 * i + 1], right[i], g.rr), left[i], g.rl);
        }
    } else if (constant) {
        for (int i = from; i < to; ++i) {
            out[2 * i] = qv_mixGain(out[2 * i], left[i], gs.ll);
            out[2 * i + 1] = qv_mixGain(out[2 * i + 1], left[i], gs.rr);
        }
    } else {
        for (int i = from; i < to; ++i) {
            int k = i - from;
            out[2 * i] = qv_mixGain(out[2 * i], left[i], ramp(gs.ll, ge.ll, k, length));
            out[2 * i + 1] = qv_mixGain(out[2 * i + 1], left[i], ramp(gs.rr, ge.rr, k, length));
        }
    }
}

// The value a modulator holds for a segment starting at p in a block of n.
float modulatorValue(SynthSignal* m, int p, int n)
{
    SynthSignalValue* v = SynthSignal_valueRecord(m);
    // With a change at frame 100, the segment starting at 0 reads valueBefore and the one starting
    // at 100 reads value. A changeFrame of -1 fails the first test and gives value for the whole
    // block.
    if (v->changeFrame > p && v->changeFrame < n) return v->valueBefore;
    return v->value;
}

// Cuts the block wherever a modulator changes value and mixes each piece with its own pan and
// volume. Changes at 64 (pan) and 160 (volume) in 256 frames give the segments 0-64, 64-160 and
// 160-256.
void mixChannel(SoundChannel* ch, int32_t* out, int n, bool stereo)
{
    int p = 0;
    while (p < n) {
        int end = n;
        if (ch->panModulator != nullptr) {
            int32_t cf = SynthSignal_valueRecord(ch->panModulator)->changeFrame;
            // A change counts only if it lies strictly after p, so end stays above p and the loop
            // moves forward on each turn.
            if (cf > p && cf < end) end = cf;
        }
        if (ch->volumeModulator != nullptr) {
            int32_t cf = SynthSignal_valueRecord(ch->volumeModulator)->changeFrame;
            if (cf > p && cf < end) end = cf;
        }

        float startPan = ch->pan, endPan = ch->pan;
        if (ch->panModulator != nullptr) {
            SynthSignal* m = ch->panModulator;
            float v = modulatorValue(m, p, n);
            endPan = ch->pan + v;
            if ((SynthSignal_valueRecord(m)->flags & kSignalSmooth) != 0) {
                startPan = ch->pan + ch->lastPanModulatorValue;
                // The value reached is kept for the next segment or block, whose ramp starts from
                // it. The pan modulator adds to the channel's pan, while the volume modulator
                // multiplies its volume.
                ch->lastPanModulatorValue = v;
            } else {
                startPan = endPan;
            }
        }
        float startVolume = ch->volume, endVolume = ch->volume;
        if (ch->volumeModulator != nullptr) {
            SynthSignal* m = ch->volumeModulator;
            float v = modulatorValue(m, p, n);
            endVolume = ch->volume * v;
            if ((SynthSignal_valueRecord(m)->flags & kSignalSmooth) != 0) {
                startVolume = ch->volume * ch->lastVolumeModulatorValue;
                ch->lastVolumeModulatorValue = v;
            } else {
                startVolume = endVolume;
            }
        }

        // A segment silent at both ends is skipped, but only after the last modulator values were
        // stored, so a later ramp starts from the right place.
        if (startVolume > 0.0f || endVolume > 0.0f)
            mixSegment(out, stereo, p, end, startPan, endPan, startVolume, endVolume);
        p = end;
    }
}

// Largest magnitude in the scratch buffers, scaled so that 2^23 reads as 1.0; a peak of 0x400000
// gives 0.5.
float peakLevel(int n, bool stereo)
{
    uint32_t peak = 0;
    for (int i = 0; i < n; ++i) {
        // Negating as unsigned keeps the lowest int32_t defined: its magnitude 2^31 does not fit
        // in a signed 32-bit value.
        uint32_t a = left[i] < 0 ? 0u - (uint32_t)left[i] : (uint32_t)left[i];
        if (a > peak) peak = a;
    }
    if (stereo) {
        for (int i = 0; i < n; ++i) {
            uint32_t a = right[i] < 0 ? 0u - (uint32_t)right[i] : (uint32_t)right[i];
            if (a > peak) peak = a;
        }
    }
    return (float)peak * 0x1p-23f;
}

// Renders one channel into the mix buffers and then into out; true when it
// sounded.
bool renderChannel(SoundChannel* ch, int32_t* out, int n)
{
    // The modulators are stepped before the early return below, so they keep running while the
    // channel has nothing to play.
    if (ch->panModulator != nullptr) SynthSignal_step(ch->panModulator, n);
    if (ch->volumeModulator != nullptr) SynthSignal_step(ch->volumeModulator, n);

    if (ch->sources == nullptr && ch->effects == nullptr) {
        SoundChannelSource_clear(ch->channelSource);
        return false;
    }

    memset(left, 0, sizeof(int32_t) * (size_t)n);
    int sounded = 0;
    bool needStereo = false;
    for (SoundSource* s = ch->sources; s != nullptr;) {
        // The successor is read first because rendering may take a finished source out of the
        // channel.
        SoundSource* next = s->next;
        // First pass: mono sources with equal left and right volumes need one buffer. The others
        // wait for the second pass, so a channel without them never pays for the right side.
        if ((s->flags & kSourceStereo) == 0 && s->leftVolume == s->rightVolume)
            sounded |= SoundSource_render(s, left, nullptr, n) != 0;
        else
            needStereo = true;
        s = next;
    }

    bool stereo = false;
    if (needStereo) {
        // The mono mix so far becomes the start of both sides. If nothing sounded, left is treated
        // as silence and right is zeroed to match.
        if (sounded)
            memcpy(right, left, sizeof(int32_t) * (size_t)n);
        else
            memset(right, 0, sizeof(int32_t) * (size_t)n);
        for (SoundSource* s = ch->sources; s != nullptr;) {
            SoundSource* next = s->next;
            if ((s->flags & kSourceStereo) != 0 || s->leftVolume != s->rightVolume)
                sounded |= SoundSource_render(s, left, right, n) != 0;
            s = next;
        }
        stereo = true;
    }

    // The dry level is measured before the effects and the wet level after them, each only if some
    // modulator slot asked for it.
    if ((ch->dryLevel.flags & kSignalWanted) != 0) ch->dryLevel.value = sounded ? peakLevel(n, stereo) : 0.0f;

    for (SoundEffect* e = ch->effects; e != nullptr; e = e->next) {
        if (e->render == nullptr) continue;
        int r;
        if (stereo) {
            r = e->render(e, left, right, n, sounded);
        } else if ((e->flags & kEffectStereo) != 0) {
            // The first stereo effect turns a mono mix into two equal sides, and the rest of the
            // chain then runs in stereo.
            memcpy(right, left, sizeof(int32_t) * (size_t)n);
            stereo = true;
            r = e->render(e, left, right, n, sounded);
        } else {
            r = e->render(e, left, nullptr, n, sounded);
        }
        // An effect can make a silent channel sound, as the tail of a delay does, but its
        // returning 0 does not undo what the sources reported.
        sounded |= r != 0;
    }

    if ((ch->wetLevel.flags & kSignalWanted) != 0) ch->wetLevel.value = sounded ? peakLevel(n, stereo) : 0.0f;

    SoundChannelSource* cs = ch->channelSource;
    // The stereo flag is brought up to date before the samples are copied below, so it matches the
    // data handed over.
    if (cs != nullptr) {
        if (stereo)
            cs->source.flags |= kSourceStereo;
        else
            cs->source.flags &= (uint8_t)~kSourceStereo;
    }
    if (sounded)
        ch->flags |= kChannelSounded;
    else
        ch->flags &= (uint8_t)~kChannelSounded;

    if (!sounded) {
        SoundChannelSource_clear(cs);
        return false;
    }
    // The copy is taken before mixChannel, so it carries the signal after the effects but without
    // the channel's pan and volume.
    if (cs != nullptr) SoundChannelSource_copy(cs, left, right, n, stereo);
    mixChannel(ch, out, n, stereo);
    return true;
}

// The channel of the list whose effects hold effect, or NULL.
SoundChannel* channelHolding(SoundChannel* head, const SoundEffect* effect)
{
    for (SoundChannel* ch = head; ch != nullptr; ch = ch->next)
        for (SoundEffect* e = ch->effects; e != nullptr; e = e->next)
            if (e == effect) return ch;
    return nullptr;
}

// Renders ch once in this block, after the channels whose delay lines its
// taps read: a tap then finds its line's block written, whatever the order
// of the list (a cycle of taps is cut where it closes).
void renderInOrder(SoundChannel* head, SoundChannel* ch, int32_t* out, int n, bool* any)
{
    // The rendering mark stops the recursion when taps form a cycle; the rendered mark stops a
    // channel that was pulled forward from being mixed again when the list reaches it.
    if ((ch->flags & (kChannelRendering | kChannelRendered)) != 0) return;
    ch->flags |= kChannelRendering;
    // The channels are found first: rendering one may change this one's
    // sources (a finished source leaves its channel).
    SoundChannel* first[8];
    // At most eight owners are gathered. One owner may be entered twice when two taps read its
    // lines, and the marks turn the second visit into nothing.
    int count = 0;
    for (SoundSource* s = ch->sources; s != nullptr && count < 8; s = s->next) {
        DelayLine* line = DelayLineTap_lineOfSource(s);
        if (line == nullptr) continue;
        SoundChannel* owner = channelHolding(head, &line->head);
        if (owner != nullptr && owner != ch) first[count++] = owner;
    }
    for (int i = 0; i < count; ++i) renderInOrder(head, first[i], out, n, any);
    if (renderChannel(ch, out, n)) *any = true;
    ch->flags = (uint8_t)((ch->flags & ~kChannelRendering) | kChannelRendered);
}

// Adopts the requested head; the caller holds the sound lock. Going to a pushed list parks the
// file players, time and playing sequences and starts from time 0 with none playing; going back to
// the built-in head puts the parked state in place again.
void switchChannelList()
{
    SoundChannel* incoming = incomingChannel.load();
    if (incoming == defaultChannel.load()) return;
    if (incoming != &_defaultChannel) {
        savedfilePlayers = hooks.getActiveFilePlayers != nullptr ? hooks.getActiveFilePlayers() : nullptr;
        savedTime = SoundLib_time.load();
        savedSequences = playingSequences;
        if (hooks.resetFilePlayers != nullptr) hooks.resetFilePlayers();
        SoundChannel_init(incoming);
        SoundLib_time.store(0);
        playingSequences = nullptr;
        defaultChannel.store(incoming);
    } else {
        defaultChannel.store(&_defaultChannel);
        SoundLib_time.store(savedTime);
        playingSequences = savedSequences;
        if (savedfilePlayers != nullptr && hooks.restoreActiveFilePlayers != nullptr)
            hooks.restoreActiveFilePlayers(savedfilePlayers);
        savedfilePlayers = nullptr;
        savedSequences = nullptr;
        savedTime = 0;
    }
}

// Renders one block of at most QV_MIX_BLOCK_FRAMES. Sequences go first so the notes they schedule
// fall in this block, then global signals so that channels read fresh values, then the channels.
int renderBlock(int32_t* out, int n)
{
    SoundLockGuard lock;
    RenderScope scope;

    // This must be worked out before the switch, which makes the two heads equal. The block that
    // adopts a pushed list does not advance sequences, whereas one that returns to the built-in
    // head does.
    bool pushed = incomingChannel.load() != defaultChannel.load() && incomingChannel.load() != &_defaultChannel;
    switchChannelList();
    if (!pushed) advanceSequences(n);
    SynthSignal_stepGlobalSignals(n);

    ++blockSerial;
    SoundChannel* head = defaultChannel.load();
    // All marks are cleared before any channel renders, since renderInOrder may reach channels
    // further down the list.
    for (SoundChannel* ch = head; ch != nullptr; ch = ch->next)
        ch->flags &= (uint8_t)~(kChannelRendering | kChannelRendered);
    bool any = false;
    for (SoundChannel* ch = head; ch != nullptr; ch = ch->next) renderInOrder(head, ch, out, n, &any);

    // The updated marks go only after the last channel, because until then they keep shared
    // signals from stepping twice. The time also moves last, so it names the block's first frame
    // while the block renders.
    SynthSignal_clearUpdatedFlags();
    SoundLib_time.fetch_add((uint32_t)n);
    return any ? 1 : 0;
}

}  // namespace

extern "C" {

void SoundLib_init(void)
{
    // Builds the mutex now instead of at the first lock.
    sndlib_mutex();
}

void SoundLib_setSampleRate(uint32_t rate)
{
    // Every rate conversion divides by it.
    if (rate == 0) return;
    SoundLockGuard lock;
    SoundLib_sampleRate = rate;
}

void SoundLib_setOutputRunning(int running) { outputRunning.store(running != 0); }

void SoundLib_lock(void) { sndlib_mutex().lock(); }
void SoundLib_unlock(void) { sndlib_mutex().unlock(); }

// Only the pointer is stored, so the text must outlive its use; a string literal does.
void SoundLib_setError(const char* text) { soundliberr.store(text); }
const char* SoundLib_getError(void) { return soundliberr.load(); }

uint32_t SoundLib_getTime(void) { return SoundLib_time.load(); }
uint32_t SoundLib_getBlockSerial(void) { return blockSerial; }
void SoundLib_resetTime(void) { SoundLib_time.store(0); }

SoundChannel* SoundLib_getDefaultChannel(void) { return &_defaultChannel; }
SoundChannel* SoundLib_getCurrentChannel(void) { return defaultChannel.load(); }

// Returns to the built-in list with no time, sequences or signals. The installed hooks stay in
// place.
void SoundLib_reset(void)
{
    SoundLockGuard lock;
    // Both heads are set together, which also drops a pending push or pop.
    defaultChannel.store(&_defaultChannel);
    incomingChannel.store(&_defaultChannel);
    SynthSignal_reset();
    if (hooks.resetFilePlayers != nullptr) hooks.resetFilePlayers();
    SoundChannel_init(&_defaultChannel);
    SoundLib_time.store(0);
    playingSequences = nullptr;
    // Parked state belongs to the old game too.
    savedfilePlayers = nullptr;
    savedSequences = nullptr;
    savedTime = 0;
}

// Appends to the list being rendered, which may be a pushed one. The walk to the tail doubles as
// the duplicate check and gives 0 if the channel is already there.
int SoundLib_addChannel(SoundChannel* channel)
{
    if (channel == nullptr) return 0;
    SoundLockGuard lock;
    SoundChannel* ch = defaultChannel.load();
    for (;;) {
        if (ch == channel) return 0;
        if (ch->next == nullptr) break;
        ch = ch->next;
    }
    channel->next = nullptr;
    ch->next = channel;
    return 1;
}

int SoundLib_removeChannel(SoundChannel* channel)
{
    if (channel == nullptr) return 0;
    SoundLockGuard lock;
    SoundChannel* head = defaultChannel.load();
    // The head cannot be removed, as the list always needs one; a pushed head leaves through
    // SoundLib_popChannel.
    if (channel == head) return 0;
    for (SoundChannel* ch = head; ch->next != nullptr; ch = ch->next) {
        if (ch->next == channel) {
            ch->next = channel->next;
            channel->next = nullptr;
            return 1;
        }
    }
    return 0;
}

// Waits up to about a second for the audio thread to adopt the requested
// head at a block boundary. The wait holds no lock. With no audio thread
// pulling blocks nobody else would adopt it, and no block is in flight: the
// switch happens here, under the sound lock, instead of after a second's
// wait.
static void waitForSwitch()
{
    if (!outputRunning.load()) {
        SoundLockGuard lock;
        switchChannelList();
        return;
    }
    // On a timeout the request stays stored, and the next block that is rendered still adopts it.
    for (int i = 0; i < 1000; ++i) {
        if (defaultChannel.load() == incomingChannel.load()) return;
        delay(1);
    }
}

void SoundLib_pushChannel(SoundChannel* channel)
{
    if (channel == nullptr) {
        qv_nullCheckFailed("SoundLib_pushChannel", "channel");
        return;
    }
    // The request is stored before the comparison, so pushing the head already in use cancels a
    // switch that is still pending.
    incomingChannel.store(channel);
    if (channel == defaultChannel.load()) return;
    waitForSwitch();
}

void SoundLib_popChannel(void)
{
    incomingChannel.store(&_defaultChannel);
    if (defaultChannel.load() == &_defaultChannel) return;
    waitForSwitch();
}

void SoundLib_playSequence(SoundSequence* sequence, SoundSequenceFinishedCallback callback, void* userdata)
{
    if (sequence == nullptr) return;
    SoundLockGuard lock;
    SoundSequencePlayState* st = playState(sequence);
    // A sequence already playing keeps its place and its first callback; the new callback and
    // userdata are ignored.
    if (st->playCount > 0) return;
    st->playCount = 1;
    // The sequence is handed its own current time, so it carries on from where it stands instead
    // of from step 0.
    if (hooks.sequenceSetTime != nullptr)
        hooks.sequenceSetTime(sequence, hooks.sequenceGetTime != nullptr ? hooks.sequenceGetTime(sequence) : 0);
    st->next = playingSequences;
    playingSequences = sequence;
    st->finishCallback = callback;
    st->finishUserdata = userdata;
}

// Calls the finish callback, unlinks the sequence and returns the one that followed it, or null if
// it was not playing. Unlike a natural finish it does not rewind, so a later play can resume.
SoundSequence* SoundLib_stopSequence(SoundSequence* sequence)
{
    if (sequence == nullptr) return nullptr;
    SoundLockGuard lock;
    if (!isPlayingSequence(sequence)) return nullptr;
    SoundSequencePlayState* st = playState(sequence);
    if (st->finishCallback != nullptr) st->finishCallback(sequence, st->finishUserdata);
    // Read after the callback, which may have changed the list.
    SoundSequence* following = st->next;
    unlinkSequence(sequence);
    st->playCount = 0;
    return following;
}

// Takes the sequence off the list without calling its finish callback, unlike
// SoundLib_stopSequence.
void SoundLib_forgetSequence(SoundSequence* sequence)
{
    if (sequence == nullptr) return;
    SoundLockGuard lock;
    if (!isPlayingSequence(sequence)) return;
    unlinkSequence(sequence);
    playState(sequence)->playCount = 0;
}

void SoundLib_update(void)
{
    // The hook is read under the sound lock (the game thread may install
    // it meanwhile); the refill then takes the lock itself.
    void (*update)(void) = nullptr;
    {
        SoundLockGuard lock;
        update = hooks.updateFilePlayers;
    }
    if (update != nullptr) update();
}

// Adds to out instead of overwriting it, so the caller supplies zeros or an earlier mix, with two
// interleaved samples per frame. Returns 1 if any channel sounded in any block.
int SoundLib_render(int32_t* out, int frames)
{
    if (out == nullptr || frames <= 0) return 0;
    int any = 0;
    while (frames > 0) {
        // With blocks of 256 frames, a request for 600 would run as 256, 256 and 88.
        int n = frames < QV_MIX_BLOCK_FRAMES ? frames : QV_MIX_BLOCK_FRAMES;
        any |= renderBlock(out, n);
        out += 2 * n;
        frames -= n;
    }
    return any;
}

int SoundLib_isRendering(void) { return renderDepth > 0 ? 1 : 0; }

// Merges: null entries leave the installed hook alone, so separate modules can each install their
// own. A null table clears them all.
void SoundLib_setHooks(const SoundLibHooks* h)
{
    SoundLockGuard lock;
    if (h == nullptr) {
        hooks = SoundLibHooks{};
        return;
    }
    if (h->updateFilePlayers != nullptr) hooks.updateFilePlayers = h->updateFilePlayers;
    if (h->getActiveFilePlayers != nullptr) hooks.getActiveFilePlayers = h->getActiveFilePlayers;
    if (h->restoreActiveFilePlayers != nullptr) hooks.restoreActiveFilePlayers = h->restoreActiveFilePlayers;
    if (h->resetFilePlayers != nullptr) hooks.resetFilePlayers = h->resetFilePlayers;
    if (h->sequenceStep != nullptr) hooks.sequenceStep = h->sequenceStep;
    if (h->sequenceGetTime != nullptr) hooks.sequenceGetTime = h->sequenceGetTime;
    if (h->sequenceSetTime != nullptr) hooks.sequenceSetTime = h->sequenceSetTime;
}

}
