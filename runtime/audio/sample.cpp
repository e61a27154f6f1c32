// Audio samples: reference counting, frame counts in every format,
// subsamples sharing a parent's data, in-place ADPCM expansion, and reading
// a ".qva" file image from memory.
#include "audio/sample.h"

#include <string.h>

#include "audio/adpcm.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "base/globals.h"

// Keeps sound data in reference-counted samples and measures, cuts, swaps and expands it. One word
// packs the format, an ownership bit and the reference count, so code that changes one of them
// must leave the others alone. Data lies inline behind the header or at an outside pointer, and
// AudioSample_dataPointer settles which. A subsample points into its parent's bytes and holds a
// reference to it, which its own release gives back. PCM frame counts come from frameShift and
// ADPCM counts from adpcmFrames. A file image is checked by AudioSample_parseQVA before its body
// is copied inline into a new sample.
static_assert(sizeof(AudioSample) <= QV_AUDIOSAMPLE_HEADER, "the sample header must fit the loader's room");

namespace {

// For PCM this is the shift between bytes and frames: one for 16-bit data plus one for stereo.
// Format 3 gives 2, so 400 bytes are 100 frames.
int frameShift(int format) { return (format >= 2 ? 1 : 0) + (format & 1); }

int clampFrames(int64_t frames)
{
    // Counts are worked out in 64 bits and may come out negative for very short ADPCM data. Such a
    // count becomes 0, and one too large for an int becomes INT32_MAX.
    if (frames < 0) return 0;
    return frames > INT32_MAX ? INT32_MAX : (int)frames;
}

// ADPCM frame count for B bytes of data (block-size word included), or -1
// when the block size cannot hold its header.
int64_t adpcmFrames(const uint8_t* data, uint32_t bytes, int format, bool older)
{
    const bool stereo = SoundFormat_isStereo(format);
    if (data == nullptr || bytes < 2) return -1;
    // The data begins with a little-endian 16-bit block size, and the blocks follow it.
    const int64_t bs = (int64_t)data[0] | ((int64_t)data[1] << 8);
    if (bs < ADPCM_headerSize(stereo)) return -1;
    const int64_t B = bytes;
    // Number of blocks after the two-byte size word, counting a partial last one. With 256-byte
    // blocks and B = 514, 511 / 256 + 1 gives 2.
    const int64_t nb = (B - 3) / bs + 1;
    // Two frames come from each mono byte, less 7 per block for its header, less 4 for the size
    // word. The mono example gives 1028 - 14 - 4 = 1010 frames, while the older count gives 1028 -
    // 28 - 4 = 996.
    if (!older) return stereo ? (2 * B - 14 * nb - 4) / 2 : 2 * B - 7 * nb - 4;
    return stereo ? 2 * B - 7 * nb - 4 : 2 * B - 14 * nb - 4;
}

uint32_t clampLength(int byteCount) { return byteCount > 0 ? (uint32_t)byteCount : 0u; }

}  // namespace

extern "C" {

size_t AudioSample_allocSize(size_t bytes)
{
    // A sum that wrapped round would ask for a tiny block and let the body run past its end, so
    // the size sticks at the maximum.
    if (bytes > SIZE_MAX - QV_AUDIOSAMPLE_HEADER) return SIZE_MAX;
    return bytes + QV_AUDIOSAMPLE_HEADER;
}

void AudioSample_init(AudioSample* sample, uint32_t bytes, int format, uint32_t rate)
{
    if (sample == nullptr) return;
    sample->capacity = bytes;
    sample->length = bytes;
    sample->rate = rate;
    sample->parent = nullptr;
    // With no outside pointer the data is the room right behind the header. The caller must have
    // allocated it, as AudioSample_allocSize computes, and must fill it.
    sample->data = nullptr;
    sample->word = ((uint32_t)format & 0xFF) | QV_SAMPLE_REFERENCE;
}

void AudioSample_initWithData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, int byteCount,
                              int freeData)
{
    if (sample == nullptr) return;
    // There is no inline storage here, so a later AudioSample_setData with NULL data ends up with
    // length 0.
    sample->capacity = 0;
    sample->rate = rate;
    sample->parent = nullptr;
    sample->data = data;
    // Without data there is nothing to read, not an inline block.
    sample->length = data != nullptr ? clampLength(byteCount) : 0;
    sample->word = ((uint32_t)format & 0xFF) | ((freeData & 1) ? QV_SAMPLE_OWNS_DATA : 0u) | QV_SAMPLE_REFERENCE;
}

AudioSample* AudioSample_retain(AudioSample* sample)
{
    // The count sits in the top 23 bits. At 0x7FFFFF one more reference would carry out of the
    // word and leave a count of zero, so it stays there.
    if (sample != nullptr && (sample->word >> 9) < 0x7FFFFF) sample->word += QV_SAMPLE_REFERENCE;
    return sample;
}

void AudioSample_release(AudioSample* sample)
{
    if (sample == nullptr) return;
    if ((sample->word >> 9) > 1) {
        sample->word -= QV_SAMPLE_REFERENCE;
        return;
    }
    // This was the last reference. A subsample's data lies inside its parent and is not marked as
    // owned, so the parent reference is dropped and the bytes are left to the parent.
    if (sample->parent != nullptr) AudioSample_release(sample->parent);
    if ((sample->word & QV_SAMPLE_OWNS_DATA) != 0 && sample->data != nullptr) qv_free(sample->data);
    qv_free(sample);
}

uint8_t* AudioSample_dataPointer(AudioSample* sample)
{
    // The sample must not be null here. Callers in this unit check it first.
    return sample->data != nullptr ? sample->data : (uint8_t*)sample + QV_AUDIOSAMPLE_HEADER;
}

void AudioSample_getData(AudioSample* sample, uint8_t** data, SoundFormat* format, uint32_t* rate,
                         uint32_t* bytes)
{
    if (sample == nullptr) return;
    if (data != nullptr) *data = AudioSample_dataPointer(sample);
    if (format != nullptr) *format = AudioSample_format(sample);
    if (rate != nullptr) *rate = sample->rate;
    if (bytes != nullptr) *bytes = sample->length;
}

void AudioSample_setData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, int byteCount,
                         int freeData)
{
    // ADPCM data is refused and the sample stays as it was.
    if (sample == nullptr || SoundFormat_isADPCM(format)) return;
    SoundLockGuard lock;  // a player may be reading the old data
    // Passing the same pointer again only updates its length, rate and flags. Freeing it first
    // would leave the sample on dead memory.
    if ((sample->word & QV_SAMPLE_OWNS_DATA) != 0 && sample->data != nullptr && sample->data != data)
        qv_free(sample->data);
    sample->data = data;
    uint32_t length = clampLength(byteCount);
    // NULL data means the inline storage, which holds no more than its capacity.
    if (data == nullptr && length > sample->capacity) length = sample->capacity;
    sample->length = length;
    sample->rate = rate;
    // Replaces the format and ownership bits and keeps the reference count above them.
    sample->word = (sample->word & ~(0xFFu | QV_SAMPLE_OWNS_DATA)) | ((uint32_t)format & 0xFF) |
                   ((freeData & 1) ? QV_SAMPLE_OWNS_DATA : 0u);
}

int AudioSample_framesForData(const uint8_t* data, uint32_t bytes, int format)
{
    if (format < 0 || format > 5) return 0;
    if (SoundFormat_isADPCM(format)) return clampFrames(adpcmFrames(data, bytes, format, false));
    return clampFrames((int64_t)(bytes >> frameShift(format)));
}

int AudioSample_getLength(AudioSample* sample)
{
    if (sample == nullptr) return 0;
    return AudioSample_framesForData(AudioSample_dataPointer(sample), sample->length, AudioSample_format(sample));
}

int AudioSample_getFrameCount(AudioSample* sample)
{
    if (sample == nullptr) return 0;
    int format = AudioSample_format(sample);
    // Only the reported count changes for older games. Playing and decoding go by
    // AudioSample_framesForData.
    if (SoundFormat_isADPCM(format) && qvxversion <= 11199)
        return clampFrames(adpcmFrames(AudioSample_dataPointer(sample), sample->length, format, true));
    return AudioSample_getLength(sample);
}

AudioSample* AudioSample_getSubsample(AudioSample* sample, int start, int end)
{
    if (sample == nullptr) return nullptr;
    const int format = AudioSample_format(sample);
    const int shift = frameShift(format);
    if (start < 0) start = 0;
    // Frames are half-open, from start up to but not including end. An empty range, or a start at
    // or past the end of the data, gives no subsample.
    if (start >= end || ((uint64_t)start << shift) >= sample->length) return nullptr;
    // An end past the data is cut back. For 400 bytes of 16-bit stereo, frames 10 to 200 become 10
    // to 100: the data starts 40 bytes in and is 360 bytes long.
    int64_t e = ((uint64_t)end << shift) <= sample->length ? end : (int64_t)(sample->length >> shift);
    AudioSample* sub = (AudioSample*)qv_malloc(QV_AUDIOSAMPLE_HEADER);
    if (sub == nullptr) return nullptr;
    sub->word = ((uint32_t)format & 0xFF) | QV_SAMPLE_REFERENCE;
    sub->capacity = 0;
    sub->rate = sample->rate;
    sub->data = AudioSample_dataPointer(sample) + ((size_t)start << shift);
    sub->length = (uint32_t)((e - start) << shift);
    // Keeps the shared bytes alive for as long as the subsample exists.
    sub->parent = AudioSample_retain(sample);
    return sub;
}

int AudioSample_decompress(AudioSample* sample)
{
    if (sample == nullptr) return 0;
    const int format = AudioSample_format(sample);
    // PCM is already expanded, which counts as success.
    if (format <= 3) return 1;
    if (!SoundFormat_isADPCM(format)) return 0;
    const bool stereo = SoundFormat_isStereo(format);
    uint8_t* old = AudioSample_dataPointer(sample);
    const int frames = AudioSample_framesForData(old, sample->length, format);
    const size_t bytes = (size_t)frames * (stereo ? 4 : 2);
    // Asks for at least one byte, so an empty sample is not mistaken for a failed allocation.
    int16_t* out = (int16_t*)qv_malloc(bytes > 0 ? bytes : 1);
    if (out == nullptr) return 0;

    ADPCMState state;
    ADPCM_initWithData(&state, old, sample->length, stereo);
    size_t decoded = 0;
    while (decoded < bytes) {
        size_t chunk = bytes - decoded;
        // ADPCM_decode takes its size as an int, so large outputs are decoded in pieces of at most
        // 2^30 bytes.
        if (chunk > (1u << 30)) chunk = 1u << 30;
        int n = ADPCM_decode(&state, out + decoded / 2, (int)chunk);
        if (n <= 0) break;
        decoded += (size_t)n;
    }

    // Decoding is finished by now, so the lock covers just the swap of pointer, length and format.
    // A player sees either the old set or the new one.
    SoundLockGuard lock;
    if ((sample->word & QV_SAMPLE_OWNS_DATA) != 0 && sample->data != nullptr) qv_free(sample->data);
    sample->data = (uint8_t*)out;
    // Uses what was really decoded, which may be less than planned if the decoder stopped early.
    sample->length = (uint32_t)decoded;
    sample->word = (sample->word & ~0xFFu) | QV_SAMPLE_OWNS_DATA | (stereo ? kSound16bitStereo : kSound16bitMono);
    return 1;
}

int AudioSample_checkData(const uint8_t* data, uint32_t bytes, int format)
{
    if (format < 0 || format > 5) return 0;
    // A negative count also fails, as with ADPCM data that ends right after its size word.
    if (SoundFormat_isADPCM(format)) return adpcmFrames(data, bytes, format, false) >= 0 ? 1 : 0;
    return (data != nullptr || bytes == 0) ? 1 : 0;
}

int AudioSample_parseQVA(const uint8_t* file, size_t size, int* format, uint32_t* rate, const uint8_t** body,
                         uint32_t* bodyLength)
{
    if (file == nullptr || size < 16 || memcmp(file, "Quorvane", 8) != 0 || memcmp(file + 8, " AUD", 4) != 0) {
        SoundLib_setError("couldn't read header");
        return -1;
    }
    const uint32_t flags = (uint32_t)file[12] | ((uint32_t)file[13] << 8) | ((uint32_t)file[14] << 16) |
                           ((uint32_t)file[15] << 24);
    if ((flags & 0x80000000u) != 0) {
        // The data-file loader expands compressed bodies; raw files are not.
        SoundLib_setError("compressed audio body");
        return -1;
    }
    // Flags of 0x0200AC44 mean format 2, 16-bit mono, at 44100 Hz. The mask leaves out bit 30.
    const int fmt = (int)((flags >> 24) & 0x3F);
    if (fmt > 5) {
        SoundLib_setError("unsupported audio format");
        return -1;
    }
    if (size - 16 > UINT32_MAX) {
        SoundLib_setError("audio file too large");
        return -1;
    }
    const uint32_t length = (uint32_t)(size - 16);
    if (!AudioSample_checkData(file + 16, length, fmt)) {
        SoundLib_setError("bad ADPCM block size");
        return -1;
    }
    if (format != nullptr) *format = fmt;
    if (rate != nullptr) *rate = flags & 0xFFFFFF;
    // The body points into the caller's file memory, so it lasts only as long as that does.
    // Outputs are written after all the checks, and a failure leaves them untouched.
    if (body != nullptr) *body = file + 16;
    if (bodyLength != nullptr) *bodyLength = length;
    return 0;
}

AudioSample* AudioSample_newFromQVA(const uint8_t* file, size_t size)
{
    int format;
    uint32_t rate, length;
    const uint8_t* body;
    if (AudioSample_parseQVA(file, size, &format, &rate, &body, &length) != 0) return nullptr;
    AudioSample* sample = (AudioSample*)qv_malloc(AudioSample_allocSize(length));
    if (sample == nullptr) {
        SoundLib_setError("out of memory");
        return nullptr;
    }
    AudioSample_init(sample, length, format, rate);
    // The copy goes where AudioSample_dataPointer looks when data is NULL.
    memcpy((uint8_t*)sample + QV_AUDIOSAMPLE_HEADER, body, length);
    return sample;
}

}
