// Channel records and the rules for putting sources and effects into them
// and taking them out; the callback and channel sources.
#include "audio/channel.h"

#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// Links sources and effects into mixer channels and supplies two kinds of source, one filled by a
// game callback and one replaying a copied channel block. The lists run through the items' own
// next pointers, and a flag bit on each item keeps it from being in two lists at once. Adding a
// source takes a reference that removal or channel teardown gives back, while effects are linked
// without one. List changes are made under the sound lock. The SoundLib functions apply the same
// operations to the mixer's current channel, and their removals also search the channels after it.
float clampUnit(float v)
{
    if (v > 1.0f) return 1.0f;
    return v >= 0.0f ? v : 0.0f;
}

// NaN fails both comparisons and ends up as 0, the centre.
float clampPan(float v)
{
    if (v > 1.0f) return 1.0f;
    return v >= -1.0f ? v : (v < -1.0f ? -1.0f : 0.0f);
}

int callbackSourceRender(SoundSource* s, int32_t* left, int32_t* right, int frames)
{
    SoundCallbackSource* cs = (SoundCallbackSource*)s;
    // A source without a callback is simply silent.
    if (cs->callback == nullptr) return 0;
    // The stack buffers below hold one mix block, so a longer request is cut to that.
    if (frames > QV_MIX_BLOCK_FRAMES) frames = QV_MIX_BLOCK_FRAMES;
    if (frames <= 0) return 0;
    int16_t l[QV_MIX_BLOCK_FRAMES];
    int16_t r[QV_MIX_BLOCK_FRAMES];
    // Cleared first, so frames the callback leaves unwritten add silence instead of stack
    // contents.
    memset(l, 0, sizeof l);
    memset(r, 0, sizeof r);
    // Both buffers are always passed, even for mono output, where r is then dropped. A return of 0
    // leaves the mix untouched.
    if (cs->callback(cs->userdata, l, r, frames) == 0) return 0;
    // Adds to what is already in the mix. The factor 256 gives 16-bit samples 8 more low bits:
    // 1000 becomes 256000.
    for (int i = 0; i < frames; ++i) left[i] = qv_addWrap(left[i], (int32_t)l[i] * 256);
    if (right != nullptr)
        for (int i = 0; i < frames; ++i) right[i] = qv_addWrap(right[i], (int32_t)r[i] * 256);
    return 1;
}

int channelSourceRender(SoundSource* s, int32_t* left, int32_t* right, int frames)
{
    SoundChannelSource* cs = (SoundChannelSource*)s;
    // The flag is not reset by reading, so the same block can be replayed until it is copied over
    // or cleared.
    if (cs->hasData != 1) return 0;
    if (frames > QV_MIX_BLOCK_FRAMES) frames = QV_MIX_BLOCK_FRAMES;
    if (frames <= 0) return 0;
    memcpy(left, cs->left, sizeof(int32_t) * (size_t)frames);
    // A mono block feeds its left side to both outputs.
    if (right != nullptr) memcpy(right, cs->stereo ? cs->right : cs->left, sizeof(int32_t) * (size_t)frames);
    return 1;
}

// Unlinks source from the channel's list; true when it was there.
bool unlinkSource(SoundChannel* channel, SoundSource* source)
{
    // Walking the links rather than the nodes lets the first item be removed like any other.
    for (SoundSource** link = &channel->sources; *link != nullptr; link = &(*link)->next) {
        if (*link == source) {
            *link = source->next;
            source->next = nullptr;
            // Clearing the flag lets the source be added again. The list's reference is not
            // dropped here; the caller has to release it after a true result.
            source->flags &= (uint8_t)~kSourceInChannel;
            return true;
        }
    }
    return false;
}

// Works like unlinkSource, but no reference is owed afterwards, since effects are linked without
// one.
bool unlinkEffect(SoundChannel* channel, SoundEffect* effect)
{
    for (SoundEffect** link = &channel->effects; *link != nullptr; link = &(*link)->next) {
        if (*link == effect) {
            *link = effect->next;
            effect->next = nullptr;
            effect->flags &= (uint8_t)~kEffectInUse;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

void SoundChannel_init(SoundChannel* channel)
{
    if (channel == nullptr) return;
    // Overwrites the lists without releasing anything, so it is meant for a fresh or already torn
    // down record.
    memset(channel, 0, sizeof *channel);
    channel->volume = 1.0f;
}

void SoundChannel_deinit(SoundChannel* channel)
{
    if (channel == nullptr) return;
    SoundLockGuard lock;
    SoundSource* s = channel->sources;
    channel->sources = nullptr;
    while (s != nullptr) {
        // Read before the release, which may free the source.
        SoundSource* next = s->next;
        s->next = nullptr;
        s->flags &= (uint8_t)~kSourceInChannel;
        SoundSource_release(s);
        s = next;
    }
    SoundChannelSource* cs = channel->channelSource;
    if (cs != nullptr) {
        channel->channelSource = nullptr;
        // Has to be worked out before the release, after which the record may be gone. A count of
        // -1 is treated as outliving it too.
        bool survives = cs->source.refCount == -1 || cs->source.refCount > 1;
        SoundSource_release(&cs->source);
        // A holder that keeps the source then gets silence instead of the channel's last block
        // over and over.
        if (survives) cs->hasData = 0;
    }
}

void SoundChannel_setVolume(SoundChannel* channel, float volume)
{
    if (channel == nullptr) return;
    SoundLockGuard lock;
    // NaN turns into 0 here.
    channel->volume = clampUnit(volume);
}

float SoundChannel_getVolume(SoundChannel* channel)
{
    if (channel == nullptr) return 0.0f;
    SoundLockGuard lock;
    return channel->volume;
}

void SoundChannel_setPan(SoundChannel* channel, float pan)
{
    if (channel == nullptr) return;
    SoundLockGuard lock;
    channel->pan = clampPan(pan);
}

void SoundChannel_setVolumeModulator(SoundChannel* channel, SynthSignal* signal)
{
    if (channel == nullptr) return;
    SoundLockGuard lock;
    channel->volumeModulator = signal;
    // The remembered value restarts at 1, so nothing is left over from the previous modulator.
    channel->lastVolumeModulatorValue = 1.0f;
    SynthSignal_setWanted(signal);
}

void SoundChannel_setPanModulator(SoundChannel* channel, SynthSignal* signal)
{
    if (channel == nullptr) return;
    SoundLockGuard lock;
    channel->panModulator = signal;
    // Restarts at 0, the centre, for the same reason.
    channel->lastPanModulatorValue = 0.0f;
    SynthSignal_setWanted(signal);
}

SynthSignal* SoundChannel_getVolumeModulator(SoundChannel* channel)
{
    return channel != nullptr ? channel->volumeModulator : nullptr;
}

SynthSignal* SoundChannel_getPanModulator(SoundChannel* channel)
{
    return channel != nullptr ? channel->panModulator : nullptr;
}

SynthSignal* SoundChannel_getDryLevelSignal(SoundChannel* channel)
{
    // The pointer leads into the channel itself, so it is valid only as long as the channel, and
    // only a SynthSignalValue lies behind it.
    return channel != nullptr ? (SynthSignal*)&channel->dryLevel : nullptr;
}

SynthSignal* SoundChannel_getWetLevelSignal(SoundChannel* channel)
{
    return channel != nullptr ? (SynthSignal*)&channel->wetLevel : nullptr;
}

SoundChannelSource* SoundChannel_getChannelSource(SoundChannel* channel)
{
    if (channel == nullptr) return nullptr;
    SoundLockGuard lock;
    // Later calls return the same record without adding a reference; only the call that creates it
    // counts one for the caller.
    if (channel->channelSource != nullptr) return channel->channelSource;
    SoundChannelSource* cs = (SoundChannelSource*)qv_malloc(sizeof(SoundChannelSource));
    if (cs == nullptr) return nullptr;
    memset(cs, 0, sizeof *cs);
    SoundSource_init(&cs->source, channelSourceRender, nullptr);
    cs->source.refCount = 2;  // the channel's and the caller's
    channel->channelSource = cs;
    return cs;
}

void SoundChannelSource_copy(SoundChannelSource* source, const int32_t* left, const int32_t* right, int frames,
                             int stereo)
{
    // Keeps the copy within the fixed arrays of the record. Source and left must not be null.
    if (frames > QV_MIX_BLOCK_FRAMES) frames = QV_MIX_BLOCK_FRAMES;
    if (frames < 0) frames = 0;
    memcpy(source->left, left, sizeof(int32_t) * (size_t)frames);
    if (stereo && right != nullptr) memcpy(source->right, right, sizeof(int32_t) * (size_t)frames);
    source->stereo = stereo ? 1 : 0;
    source->hasData = 1;
}

void SoundChannelSource_clear(SoundChannelSource* source)
{
    if (source != nullptr) source->hasData = 0;
}

int SoundChannel_addSource(SoundChannel* channel, SoundSource* source)
{
    if (channel == nullptr) {
        qv_nullCheckFailed("SoundChannel_addSource", "channel");
        return 0;
    }
    if (source == nullptr) {
        qv_nullCheckFailed("SoundChannel_addSource", "source");
        return 0;
    }
    SoundLockGuard lock;
    SoundSource** link = &channel->sources;
    // Adding a source twice to the same channel succeeds without a second reference. Otherwise the
    // walk ends on the last link, where the new source is attached, so the list keeps the order of
    // adding.
    for (; *link != nullptr; link = &(*link)->next)
        if (*link == source) return 1;
    // Checked after the walk, so this catches only a source held elsewhere. With a single next
    // pointer, linking it here too would corrupt the other list.
    if ((source->flags & kSourceInChannel) != 0) {
        SoundLib_setError("source is already in a channel");
        return 0;
    }
    // This reference belongs to the list and keeps the source alive while it is linked.
    SoundSource_retain(source);
    source->next = nullptr;
    source->flags |= kSourceInChannel;
    *link = source;
    return 1;
}

int SoundChannel_removeSource(SoundChannel* channel, SoundSource* source)
{
    if (channel == nullptr) {
        qv_nullCheckFailed("SoundChannel_removeSource", "channel");
        return 0;
    }
    if (source == nullptr) {
        qv_nullCheckFailed("SoundChannel_removeSource", "source");
        return 0;
    }
    SoundLockGuard lock;
    // The release below happens only if the source was really in this channel, so a wrong call
    // cannot drop someone else's reference.
    if (!unlinkSource(channel, source)) return 0;
    SoundSource_release(source);
    return 1;
}

int SoundChannel_addEffect(SoundChannel* channel, SoundEffect* effect)
{
    if (channel == nullptr) {
        qv_nullCheckFailed("SoundChannel_addEffect", "channel");
        return 0;
    }
    if (effect == nullptr) {
        qv_nullCheckFailed("SoundChannel_addEffect", "effect");
        return 0;
    }
    SoundLockGuard lock;
    // Unlike a source, an effect that is already in this same channel is refused as well.
    if ((effect->flags & kEffectInUse) != 0) {
        SoundLib_setError("effect is already in use");
        return 0;
    }
    SoundEffect** link = &channel->effects;
    while (*link != nullptr) link = &(*link)->next;
    effect->next = nullptr;
    // No reference is taken, so the owner has to keep the effect alive until it is removed.
    effect->flags |= kEffectInUse;
    *link = effect;
    return 1;
}

int SoundChannel_removeEffect(SoundChannel* channel, SoundEffect* effect)
{
    if (channel == nullptr) {
        qv_nullCheckFailed("SoundChannel_removeEffect", "channel");
        return 0;
    }
    if (effect == nullptr) {
        qv_nullCheckFailed("SoundChannel_removeEffect", "effect");
        return 0;
    }
    SoundLockGuard lock;
    // The flag only says that the effect is in use somewhere; unlinkEffect decides whether it is
    // in this channel.
    if ((effect->flags & kEffectInUse) == 0) return 0;
    return unlinkEffect(channel, effect) ? 1 : 0;
}

SoundCallbackSource* SoundChannel_addCallbackSource(SoundChannel* channel, AudioSourceFunction callback,
                                                    void* userdata, int stereo)
{
    if (channel == nullptr) {
        qv_nullCheckFailed("SoundChannel_addCallbackSource", "channel");
        return nullptr;
    }
    SoundCallbackSource* cs = (SoundCallbackSource*)qv_malloc(sizeof(SoundCallbackSource));
    if (cs == nullptr) return nullptr;
    memset(cs, 0, sizeof *cs);
    SoundSource_init(&cs->source, callbackSourceRender, nullptr);
    // Only bit 0 counts, so a value of 2 gives a mono source.
    if (stereo & 1) cs->source.flags |= kSourceStereo;
    // Callback and userdata are set before the source is linked, because the mixer may render it
    // from then on.
    cs->callback = callback;
    cs->userdata = userdata;
    SoundChannel_addSource(channel, &cs->source);
    return cs;
}

int SoundLib_addSource(SoundSource* source)
{
    return SoundChannel_addSource(SoundLib_getCurrentChannel(), source);
}

int SoundLib_removeSource(SoundSource* source)
{
    if (source == nullptr) return 0;
    SoundLockGuard lock;
    // The flag ends the search at once for a source that is in no channel. One lock spans search
    // and removal, so the lists cannot change in between.
    for (SoundChannel* ch = SoundLib_getCurrentChannel(); ch != nullptr && (source->flags & kSourceInChannel) != 0;
         ch = ch->next) {
        if (unlinkSource(ch, source)) {
            SoundSource_release(source);
            return 1;
        }
    }
    return 0;
}

int SoundLib_addEffect(SoundEffect* effect)
{
    return SoundChannel_addEffect(SoundLib_getCurrentChannel(), effect);
}

void SoundLib_removeEffect(SoundEffect* effect)
{
    if (effect == nullptr) {
        qv_nullCheckFailed("SoundLib_removeEffect", "effect");
        return;
    }
    SoundLockGuard lock;
    // The same search as for sources, but with nothing to release and no result to tell whether
    // the effect was found.
    for (SoundChannel* ch = SoundLib_getCurrentChannel(); ch != nullptr && (effect->flags & kEffectInUse) != 0;
         ch = ch->next)
        if (unlinkEffect(ch, effect)) return;
}

SoundCallbackSource* SoundLib_addCallbackSource(AudioSourceFunction callback, void* userdata, int stereo)
{
    return SoundChannel_addCallbackSource(SoundLib_getCurrentChannel(), callback, userdata, stereo);
}

}
