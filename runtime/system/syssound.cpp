#include "system/syssound.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "api/system_calls.h"
#include "audio/channel.h"
#include "audio/sample.h"
#include "audio/sampleplayer.h"
#include "audio/soundlib.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "platform/filesystem.h"

namespace {

const char* const kSoundFiles[kSystemSoundCount] = {
    "01-selection-trimmed.qva",      "02-selection-reverse-trimmed.qva", "03-action-trimmed.qva",
    "04-denial-trimmed.qva",         "05-alert-trimmed.qva",             "06-error-trimmed.qva",
    "12-menu-open-trimmed.qva",      "13-menu-close-trimmed.qva",        "14-volume-00-trimmed.qva",
    "14-volume-01-trimmed.qva",      "14-volume-02-trimmed.qva",         "14-volume-03-trimmed.qva",
    "14-volume-04-trimmed.qva",      "14-volume-05-trimmed.qva",         "14-volume-06-trimmed.qva",
    "14-volume-07-trimmed.qva",      "14-volume-08-trimmed.qva",         "14-volume-09-trimmed.qva",
    "14-volume-10-trimmed.qva",      "15-screenshot-b-trimmed.qva",      "17-crank-taken-out-trimmed.qva",
    "18-crank-put-away-trimmed.qva", "19-charge-plug-in-trimmed.qva",    "20-charge-unplug-trimmed.qva",
};

const char kSoundFolder[] = "/System/Launcher.qvx/systemsfx/";

AudioSample* systemSound = nullptr;  // game heap
SoundChannel systemSoundChannel;
SamplePlayer systemSamplePlayer;
uint8_t* soundData = nullptr;  // host heap: the completion callback frees it on the audio thread
bool channelInMixer = false;
uint8_t systemSoundInitialized = 0;
uint8_t crankSoundsDisabled = 0;

// Reads a whole file of the disk by its device path (the host maps it);
// null for a missing, empty or unreadable file.
uint8_t* loadSoundData(const char* path, size_t* size)
{
    if (quorvane_fs == nullptr) return nullptr;
    // The sounds are the system's: read whatever game is running.
    SystemFileAccess asTheSystem;
    SDFileStat st;
    if (quorvane_fs->stat(path, &st) != 0 || st.isdir || st.size == 0 || st.size == 0xFFFFFFFFu) return nullptr;
    SDFileHandle* file = quorvane_fs->open(path, kSDOpenRead | kSDOpenRaw);
    if (file == nullptr) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(malloc(st.size));
    size_t got = 0;
    while (data != nullptr && got < st.size) {
        int n = quorvane_fs->read(file, data + got, uint32_t(st.size - got));
        if (n <= 0) break;
        got += size_t(n);
    }
    quorvane_fs->close(file);
    if (data != nullptr && got < st.size) {
        printf("loadSoundData: short read\n");
        free(data);
        return nullptr;
    }
    *size = got;
    return data;
}

// The player finished (audio thread, inside the render, under the sound
// lock): the data goes. The channel stays in the mixer's list, silent, until
// the next sound or the deinit takes it out: unlinking it here would cut
// the render loop short for the channels behind it in this block.
void systemSoundFinishedCb(SoundSource*, void*)
{
    SoundLockGuard lock;
    free(soundData);
    soundData = nullptr;
}

// Takes the channel out of the mixer and frees the data (sound lock held).
void stopSystemSound()
{
    if (channelInMixer) SoundLib_removeChannel(&systemSoundChannel);
    channelInMixer = false;
    free(soundData);
    soundData = nullptr;
}

}  // namespace

extern "C" {

const char* qv_systemSoundFileName(int index)
{
    if (index < 0 || index >= kSystemSoundCount) return nullptr;
    return kSoundFiles[index];
}

void qv_initSystemSound(void)
{
    if (systemSoundInitialized) return;
    systemSound = static_cast<AudioSample*>(qv_malloc(sizeof(AudioSample)));
    if (systemSound == nullptr) return;
    AudioSample_initWithData(systemSound, nullptr, kSound16bitMono, 22050, 0, 0);
    SoundChannel_init(&systemSoundChannel);
    SamplePlayer_init(&systemSamplePlayer);
    systemSamplePlayer.source.refCount = -1;  // a static record: never freed by a release
    SoundSource_setCompletionCallback(&systemSamplePlayer.source, systemSoundFinishedCb, nullptr);
    SoundChannel_addSource(&systemSoundChannel, &systemSamplePlayer.source);
    channelInMixer = false;
    systemSoundInitialized = 1;
}

void qv_deinitSystemSound(void)
{
    if (!systemSoundInitialized) return;
    {
        SoundLockGuard lock;
        stopSystemSound();
    }
    SoundChannel_removeSource(&systemSoundChannel, &systemSamplePlayer.source);
    // The player drops its reference to the sample, then ours goes, which
    // frees the record (the data is not the sample's).
    SamplePlayer_deinit(&systemSamplePlayer);
    AudioSample_release(systemSound);
    SoundChannel_deinit(&systemSoundChannel);
    systemSound = nullptr;
    systemSoundInitialized = 0;
}

void qv_playSystemSound(int index)
{
    if (!systemSoundInitialized || index < 0 || index >= kSystemSoundCount) return;
    if ((index == kSystemSoundCrankOut || index == kSystemSoundCrankIn) && crankSoundsDisabled) return;

    char path[96];
    snprintf(path, sizeof path, "%s%s", kSoundFolder, kSoundFiles[index]);
    size_t size = 0;
    uint8_t* data = loadSoundData(path, &size);
    if (data == nullptr) return;
    int format = 0;
    uint32_t rate = 0;
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    if (AudioSample_parseQVA(data, size, &format, &rate, &body, &length) != 0) {
        free(data);
        return;
    }

    {
        SoundLockGuard lock;
        stopSystemSound();
        soundData = data;
    }
    // The channel is out of the mixer now, so nothing renders the player
    // while its sample changes. The record keeps its references (ours and
    // the player's) across the new set-up.
    uint32_t references = systemSound->word & ~uint32_t(0x1FF);
    AudioSample_initWithData(systemSound, const_cast<uint8_t*>(body), format, rate, int(length), 0);
    systemSound->word = (systemSound->word & 0x1FFu) | references;
    SamplePlayer_setSample(&systemSamplePlayer, systemSound);
    {
        SoundLockGuard lock;
        SoundLib_addChannel(&systemSoundChannel);
        channelInMixer = true;
    }
    SamplePlayer_play(&systemSamplePlayer, 1, 0, 0.0f, 0.0f, 0.0f);
}

int qv_setCrankSoundsDisabled(int flag)
{
    int previous = crankSoundsDisabled;
    crankSoundsDisabled = flag ? 1 : 0;
    return previous;
}

}
