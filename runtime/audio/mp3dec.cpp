// MPEG audio Layer III headers and side information are parsed here; the
// frame itself (its main data joined to the header) goes to libmpg123 in
// feed mode, one whole frame per call. libmpg123 is set up so that it never
// looks ahead for the next header, keeps the frames it is given (no info
// frame or gapless trimming), writes into a buffer of ours and keeps its
// feed buffers in a pool: after MP3InitDecoder nothing allocates.
#include "audio/mp3dec.h"

#include <mpg123.h>

#include <mutex>
#include <stdlib.h>
#include <string.h>

#include "base/mem.h"

namespace {

// Layer III bit rates in kbit/s by index (0 free format, 15 invalid).
constexpr int kBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
constexpr int kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
constexpr int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5 from header byte 1 (the reserved value 01
// counts as MPEG-1 for sizing).
int versionOf(uint8_t b1)
{
    switch ((b1 >> 3) & 3) {
    case 0: return 2;
    case 2: return 1;
    default: return 0;
    }
}

struct Decoder {
    mpg123_handle* handle;
    MP3FrameInfo info;
    int freeSlots;        // free-format slot count, -1 until found
    int headerBytes;      // header, CRC and side information of the last header
    int mainDataBytes;    // of the last header
    int mainDataBegin;    // back reference of the last header
    int reservoir;        // main-data bytes handed over since the last reset
    int freeFormat;       // the last header had no bit-rate index
    // The free-format frame size libmpg123 was opened with (it does not look
    // ahead for the next header, so it is told), -1 for none.
    int handleFreeSize;
    int headerValid;
    unsigned char frame[QV_MP3_MAX_FRAME + 8];
    alignas(16) unsigned char pcm[2 * QV_MP3_MAX_FRAME_OUTPUT];
};

std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

struct BitReader {
    const unsigned char* p;
    int bit;
    unsigned get(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
            ++bit;
        }
        return v;
    }
};

// Checks the side information of a frame; false when a field is out of
// range.
bool parseSideInfo(const unsigned char* side, int version, int channels, int* mainDataBegin)
{
    BitReader r{side, 0};
    const bool v1 = version == 0;
    *mainDataBegin = (int)r.get(v1 ? 9 : 8);
    r.get(v1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (v1) r.get(4 * channels);
    const int granules = v1 ? 2 : 1;
    for (int g = 0; g < granules; ++g) {
        for (int c = 0; c < channels; ++c) {
            r.get(12);  // part 2-3 length
            unsigned bigValues = r.get(9);
            r.get(8);  // global gain
            r.get(v1 ? 4 : 9);
            if (bigValues > 288) return false;
            if (r.get(1) != 0) {
                unsigned blockType = r.get(2);
                if (blockType == 0) return false;
                r.get(1);
                r.get(10);
                r.get(9);
            } else {
                r.get(15);
                r.get(7);
            }
            if (v1) r.get(1);
            r.get(2);
        }
    }
    return true;
}

void setUpHandle(mpg123_handle* h, Decoder* d)
{
    mpg123_param(h, MPG123_FLAGS,
                 MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME | MPG123_NO_RESYNC, 0.0);
    mpg123_param(h, MPG123_FEEDPOOL, 8, 0.0);
    mpg123_param(h, MPG123_FEEDBUFFER, 4096, 0.0);
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_replace_buffer(h, d->pcm, sizeof d->pcm);
}

// A silent frame of the given layout, run through a fresh handle so that
// every table and buffer libmpg123 makes on its first frame exists before
// the audio thread decodes.
void warmUp(Decoder* d, bool stereo)
{
    unsigned char frame[417] = {};
    frame[0] = 0xFF;
    frame[1] = 0xFB;  // MPEG-1 Layer III, no CRC
    frame[2] = 0x90;  // 128 kbit/s, 44.1 kHz
    frame[3] = stereo ? 0x00 : 0xC0;
    mpg123_feed(d->handle, frame, sizeof frame);
    size_t done = 0;
    for (int i = 0; i < 4; ++i) {
        int r = mpg123_read(d->handle, d->pcm, sizeof d->pcm, &done);
        if (r != MPG123_NEW_FORMAT && r != MPG123_OK) break;
    }
}

// libmpg123 takes its handles from host memory, outside the game heap's
// count (about 100 KB each). So a game holds at most kMaxMP3Decoders of them
// at once, and every handle made for it is listed here, so that the game's
// end frees them all, those of players whose records went with the heap
// included.
Decoder* liveDecoders[kMaxMP3Decoders];
int liveDecoderCount = 0;

bool registerDecoder(Decoder* d)
{
    if (liveDecoderCount >= kMaxMP3Decoders) return false;
    liveDecoders[liveDecoderCount++] = d;
    return true;
}

void unregisterDecoder(Decoder* d)
{
    for (int i = 0; i < liveDecoderCount; ++i) {
        if (liveDecoders[i] == d) {
            liveDecoders[i] = liveDecoders[--liveDecoderCount];
            liveDecoders[liveDecoderCount] = nullptr;
            return;
        }
    }
}

void reopen(Decoder* d)
{
    if (d->handle == nullptr) return;
    mpg123_close(d->handle);
    mpg123_open_feed(d->handle);
    d->reservoir = 0;
}

}  // namespace

extern "C" {

HMP3Decoder MP3InitDecoder(void)
{
    if (MP3DecoderCount() >= kMaxMP3Decoders) return nullptr;
    Decoder* d = static_cast<Decoder*>(qv_calloc(1, sizeof(Decoder)));
    if (d == nullptr) return nullptr;
    int error = 0;
    d->handle = mpg123_new(nullptr, &error);
    if (d->handle == nullptr) {
        qv_free(d);
        return nullptr;
    }
    setUpHandle(d->handle, d);
    if (mpg123_open_feed(d->handle) != MPG123_OK) {
        mpg123_delete(d->handle);
        qv_free(d);
        return nullptr;
    }
    warmUp(d, true);
    reopen(d);
    warmUp(d, false);
    reopen(d);
    d->freeSlots = -1;
    d->handleFreeSize = -1;
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        if (!registerDecoder(d)) {
            mpg123_delete(d->handle);
            qv_free(d);
            return nullptr;
        }
    }
    return d;
}

void MP3FreeDecoder(HMP3Decoder decoder)
{
    Decoder* d = static_cast<Decoder*>(decoder);
    if (d == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        unregisterDecoder(d);
    }
    if (d->handle != nullptr) {
        mpg123_close(d->handle);
        mpg123_delete(d->handle);
    }
    qv_free(d);
}

int MP3DecoderCount(void)
{
    std::lock_guard<std::mutex> guard(registryMutex());
    return liveDecoderCount;
}

void MP3ReleaseAllDecoders(void)
{
    std::lock_guard<std::mutex> guard(registryMutex());
    for (int i = 0; i < liveDecoderCount; ++i) {
        Decoder* d = liveDecoders[i];
        liveDecoders[i] = nullptr;
        if (d->handle != nullptr) {
            mpg123_close(d->handle);
            mpg123_delete(d->handle);
        }
        d->handle = nullptr;
        d->headerValid = 0;
    }
    liveDecoderCount = 0;
}

int MP3FindSyncWord(const unsigned char* buffer, int bytes)
{
    if (buffer == nullptr) return -1;
    for (int i = 0; i + 1 < bytes; ++i)
        if (buffer[i] == 0xFF && (buffer[i + 1] & 0xE0) == 0xE0) return i;
    return -1;
}

int GetMP3FrameSize(uint8_t b1, uint8_t b2, uint8_t b3, int* stereo, int* sampleRate, int* samplesPerFrame)
{
    const int bitrateIndex = b2 >> 4;
    if (b2 < 0x10 || bitrateIndex == 15) return -1;
    const int layer = (b1 >> 1) & 3;  // 3 Layer I, 2 Layer II, 1 Layer III
    if (layer == 0) return -1;
    const int rateIndex = (b2 >> 2) & 3;
    if (rateIndex == 3) return -1;
    const int version = versionOf(b1);
    const int rate = kSampleRates[version][rateIndex];
    if (stereo != nullptr) *stereo = (b3 >> 6) != 3;
    if (sampleRate != nullptr) *sampleRate = rate;
    if (samplesPerFrame != nullptr) {
        if (layer == 3)
            *samplesPerFrame = 384;
        else if (layer == 2)
            *samplesPerFrame = 1152;
        else
            *samplesPerFrame = version == 0 ? 1152 : 576;
    }
    const int kbps = version == 0 ? kBitratesV1[bitrateIndex] : kBitratesV2[bitrateIndex];
    const int layer3Samples = version == 0 ? 1152 : 576;
    const int length = (int)((int64_t)(layer3Samples / 8) * kbps * 1000 / rate);
    return length + ((b2 >> 1) & 1);
}

int MP3DecodeHeader(HMP3Decoder decoder, unsigned char** input, int* bytesLeft, int* samples)
{
    Decoder* d = static_cast<Decoder*>(decoder);
    if (d == nullptr || input == nullptr || *input == nullptr || bytesLeft == nullptr) return ERR_MP3_NULL_POINTER;
    d->headerValid = 0;
    const unsigned char* h = *input;
    const int left = *bytesLeft;
    if (left < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return ERR_MP3_INVALID_FRAMEHEADER;
    const int versionBits = (h[1] >> 3) & 3;
    const int layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (versionBits == 1 || layerBits != 1 || bitrateIndex == 15 || rateIndex == 3)
        return ERR_MP3_INVALID_FRAMEHEADER;
    const int version = versionOf(h[1]);
    const bool crc = (h[1] & 1) == 0;
    const int padding = (h[2] >> 1) & 1;
    const int channels = (h[3] >> 6) == 3 ? 1 : 2;
    const int rate = kSampleRates[version][rateIndex];
    const int granuleSamples = 576;
    const int granules = version == 0 ? 2 : 1;
    const int sideBytes = version == 0 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
    const int headerBytes = 4 + (crc ? 2 : 0) + sideBytes;
    if (left < headerBytes) return ERR_MP3_INVALID_FRAMEHEADER;

    const int slotFactor = granules * granuleSamples / 8;  // 144 or 72
    int frameBytes;
    int bitrate;
    if (bitrateIndex == 0) {
        if (d->freeSlots < 0) {
            // The distance to the next header of the same stream gives the
            // slot count of every frame of a free-format stream.
            int found = -1;
            for (int i = headerBytes; i + 2 < left; ++i) {
                if (h[i] == 0xFF && h[i + 1] == h[1] && (h[i + 2] & 0xFC) == (h[2] & 0xFC)) {
                    found = i;
                    break;
                }
            }
            if (found < 0) {
                d->freeSlots = -1;
                return ERR_MP3_FREE_BITRATE_SYNC;
            }
            d->freeSlots = found - padding;
        }
        frameBytes = d->freeSlots + padding;
        bitrate = (int)((int64_t)d->freeSlots * rate / slotFactor);
    } else {
        const int kbps = version == 0 ? kBitratesV1[bitrateIndex] : kBitratesV2[bitrateIndex];
        bitrate = kbps * 1000;
        frameBytes = (int)((int64_t)slotFactor * bitrate / rate) + padding;
    }
    if (frameBytes > QV_MP3_MAX_FRAME || frameBytes < headerBytes) return ERR_MP3_INVALID_FRAMEHEADER;

    int mainDataBegin = 0;
    if (!parseSideInfo(h + 4 + (crc ? 2 : 0), version, channels, &mainDataBegin)) return ERR_MP3_INVALID_SIDEINFO;

    memcpy(d->frame, h, (size_t)headerBytes);
    d->headerBytes = headerBytes;
    d->mainDataBytes = frameBytes - headerBytes;
    d->mainDataBegin = mainDataBegin;
    d->headerValid = 1;
    d->freeFormat = bitrateIndex == 0;
    d->info.bitrate = bitrate;
    d->info.nChans = channels;
    d->info.samprate = rate;
    d->info.bitsPerSample = 16;
    d->info.outputSamps = granules * granuleSamples * channels;
    d->info.layer = 3;
    d->info.version = version;
    if (samples != nullptr) *samples = d->info.outputSamps;
    *input += headerBytes;
    *bytesLeft -= headerBytes;
    return d->mainDataBytes;
}

int MP3DecodeFrame(HMP3Decoder decoder, unsigned char** input, int* bytesLeft, int16_t* output, int selfContained)
{
    Decoder* d = static_cast<Decoder*>(decoder);
    if (d == nullptr || input == nullptr || *input == nullptr || bytesLeft == nullptr || output == nullptr)
        return ERR_MP3_NULL_POINTER;
    if (!d->headerValid || d->handle == nullptr) return ERR_MP3_INVALID_FRAMEHEADER;
    const int outBytes = d->info.outputSamps * 2;
    if (*bytesLeft < d->mainDataBytes) {
        memset(output, 0, (size_t)outBytes);
        return ERR_MP3_INDATA_UNDERFLOW;
    }
    if (selfContained && (d->mainDataBegin > 0 || d->mainDataBytes == 0)) {
        memset(output, 0, (size_t)outBytes);
        return ERR_MP3_INVALID_FRAMEHEADER;
    }
    if (d->freeFormat && d->freeSlots > 4 && d->handleFreeSize != d->freeSlots - 4) {
        // The size applies to a freshly opened stream: the first frame of a
        // free-format stream starts one.
        d->handleFreeSize = d->freeSlots - 4;
        mpg123_param(d->handle, MPG123_FREEFORMAT_SIZE, d->handleFreeSize, 0.0);
        reopen(d);
    }
    d->headerValid = 0;
    memcpy(d->frame + d->headerBytes, *input, (size_t)d->mainDataBytes);
    const bool underflow = d->mainDataBegin > d->reservoir;
    d->reservoir += d->mainDataBytes;
    if (d->reservoir > 4096) d->reservoir = 4096;
    *input += d->mainDataBytes;
    *bytesLeft -= d->mainDataBytes;

    int result = outBytes;
    size_t got = 0;
    if (mpg123_feed(d->handle, d->frame, (size_t)(d->headerBytes + d->mainDataBytes)) != MPG123_OK) {
        result = ERR_MP3_INVALID_HUFFCODES;
    } else {
        for (int tries = 0; tries < 4; ++tries) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            int r = mpg123_decode_frame(d->handle, &frameNumber, &audio, &bytes);
            if (r == MPG123_NEW_FORMAT) continue;
            if (r == MPG123_OK) {
                if (audio != nullptr && bytes > 0) {
                    got = bytes < (size_t)outBytes ? bytes : (size_t)outBytes;
                    memcpy(output, audio, got);
                }
                break;
            }
            if (r != MPG123_NEED_MORE) result = ERR_MP3_INVALID_HUFFCODES;
            break;
        }
    }
    // A frame libmpg123 refused may leave bytes in its feed buffer; they
    // would be read as the start of the next frame.
    long left = 0;
    if (mpg123_getstate(d->handle, MPG123_BUFFERFILL, &left, nullptr) == MPG123_OK && left != 0) reopen(d);
    if (underflow) result = ERR_MP3_MAINDATA_UNDERFLOW;
    if (result < 0)
        memset(output, 0, (size_t)outBytes);
    else if (got < (size_t)outBytes)
        memset(reinterpret_cast<unsigned char*>(output) + got, 0, (size_t)outBytes - got);
    return result;
}

void MP3ResetState(HMP3Decoder decoder)
{
    Decoder* d = static_cast<Decoder*>(decoder);
    if (d == nullptr) return;
    reopen(d);
    d->headerValid = 0;
}

int MP3GetFreeFormatSlots(HMP3Decoder decoder)
{
    Decoder* d = static_cast<Decoder*>(decoder);
    return d != nullptr ? d->freeSlots : -1;
}

void MP3GetLastFrameInfo(HMP3Decoder decoder, MP3FrameInfo* info)
{
    Decoder* d = static_cast<Decoder*>(decoder);
    if (info == nullptr) return;
    if (d == nullptr) {
        memset(info, 0, sizeof *info);
        return;
    }
    *info = d->info;
}

}
