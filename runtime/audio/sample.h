// Sound data shared by reference count between the game and the players,
// in one of six formats, and the device's ".qva" audio file.
#ifndef QV_AUDIO_SAMPLE_H
#define QV_AUDIO_SAMPLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kSound8bitMono = 0,
    kSound8bitStereo = 1,
    kSound16bitMono = 2,
    kSound16bitStereo = 3,
    kSoundADPCMMono = 4,
    kSoundADPCMStereo = 5,
} SoundFormat;

static inline int SoundFormat_isStereo(int format) { return format & 1; }
static inline int SoundFormat_isADPCM(int format) { return format == kSoundADPCMMono || format == kSoundADPCMStereo; }

// Word bits: 0-7 format, 8 owns its data, 9-31 reference count.
#define QV_SAMPLE_OWNS_DATA 0x100u
#define QV_SAMPLE_REFERENCE 0x200u

typedef struct AudioSample {
    uint32_t word;
    uint32_t capacity;  // bytes of inline storage (0 when the data is elsewhere)
    uint32_t rate;
    struct AudioSample* parent;  // whose data a subsample shares
    uint8_t* data;               // NULL: inline, right after the header
    uint32_t length;             // bytes of data
} AudioSample;

// The data-file loader leaves this much room in front of the body, so a
// sample can be built over it in the same block.
#define QV_AUDIOSAMPLE_HEADER 44

size_t AudioSample_allocSize(size_t bytes);
void AudioSample_init(AudioSample* sample, uint32_t bytes, int format, uint32_t rate);
void AudioSample_initWithData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, int byteCount,
                              int freeData);
AudioSample* AudioSample_retain(AudioSample* sample);
void AudioSample_release(AudioSample* sample);
void AudioSample_getData(AudioSample* sample, uint8_t** data, SoundFormat* format, uint32_t* rate,
                         uint32_t* bytes);
void AudioSample_setData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, int byteCount,
                         int freeData);
// Frames in the sample (the current ADPCM count).
int AudioSample_getLength(AudioSample* sample);
// Frames as games see them: games of format version 11199 and lower get the
// older ADPCM count.
int AudioSample_getFrameCount(AudioSample* sample);
AudioSample* AudioSample_getSubsample(AudioSample* sample, int startFrame, int endFrame);
int AudioSample_decompress(AudioSample* sample);

static inline SoundFormat AudioSample_format(const AudioSample* s) { return (SoundFormat)(s->word & 0xFF); }
uint8_t* AudioSample_dataPointer(AudioSample* sample);

// Frames of data in the given format, by the current ADPCM count; 0 for a
// format above 5 or ADPCM data without a usable block size.
int AudioSample_framesForData(const uint8_t* data, uint32_t bytes, int format);

// 1 when data of that format can be played: a known format and, for ADPCM,
// a block-size word whose blocks hold at least their own header.
int AudioSample_checkData(const uint8_t* data, uint32_t bytes, int format);

// The ".qva" file held in memory: 16-byte header ("Quorvane", " AUD", flags
// word with the rate in bits 0-23 and the format in bits 24-29), then the
// body as a sample holds it. 0 on success with the fields filled; else -1
// with the reason in SoundLib_getError.
int AudioSample_parseQVA(const uint8_t* file, size_t size, int* format, uint32_t* rate, const uint8_t** body,
                         uint32_t* bodyLength);
// A new sample holding a copy of a ".qva" file's body inline; NULL (reason
// in SoundLib_getError) when the file is not a playable audio file.
AudioSample* AudioSample_newFromQVA(const uint8_t* file, size_t size);

#ifdef __cplusplus
}
#endif

#endif
