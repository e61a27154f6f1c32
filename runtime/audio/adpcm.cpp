// IMA ADPCM decoder over in-memory data or a device file read through a
// 16 KB buffer. Every read is bounded by the data it has; a block size
// smaller than its own header is refused, so a bad stream cannot make the
// audio thread spin.
#include "audio/adpcm.h"

#include <stdio.h>
#include <string.h>

#include "base/mem.h"

namespace {

constexpr int16_t stepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int8_t indexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

ADPCMReadFunction fileRead = nullptr;
ADPCMSeekFunction fileSeek = nullptr;

// The difference each nibble adds at each step index, and the index that
// follows: the IMA sums of shifted steps, worked out once.
struct NibbleTables {
    int32_t diff[89][16];
    uint8_t next[89][16];
};

constexpr NibbleTables makeNibbleTables()
{
    NibbleTables t{};
    for (int index = 0; index < 89; ++index) {
        for (int nibble = 0; nibble < 16; ++nibble) {
            int32_t step = stepTable[index];
            int32_t diff = step >> 3;
            if (nibble & 4) diff += step;
            if (nibble & 2) diff += step >> 1;
            if (nibble & 1) diff += step >> 2;
            if (nibble & 8) diff = -diff;
            t.diff[index][nibble] = diff;
            int32_t i = index + indexTable[nibble & 7];
            t.next[index][nibble] = (uint8_t)(i < 0 ? 0 : (i > 88 ? 88 : i));
        }
    }
    return t;
}

constexpr NibbleTables nibbleTables = makeNibbleTables();

// The index after both nibbles of a byte of mono data, so the chain of
// index look-ups that bounds the decoder takes one step per byte instead of
// two.
struct ByteTables {
    uint8_t next[89][256];
};

constexpr ByteTables makeByteTables()
{
    ByteTables t{};
    for (int index = 0; index < 89; ++index)
        for (int b = 0; b < 256; ++b) t.next[index][b] = nibbleTables.next[nibbleTables.next[index][b >> 4]][b & 0xF];
    return t;
}

constexpr ByteTables byteTables = makeByteTables();

inline int16_t decodeNibble(int nibble, int32_t* predictor, int32_t* index)
{
    int32_t p = *predictor + nibbleTables.diff[*index][nibble];
    if (p > 32767) p = 32767;
    if (p < -32768) p = -32768;
    *predictor = p;
    *index = nibbleTables.next[*index][nibble];
    return (int16_t)p;
}

// The predictor held to 16 bits. Real audio seldom reaches the limits, so a
// branch the predictor learns keeps the clamp off the chain of additions.
inline int32_t clampSample(int32_t p)
{
    if (__builtin_expect((uint32_t)(p + 32768) > 65535u, 0)) p = p < 0 ? -32768 : 32767;
    return p;
}

// Decodes run bytes of one block's mono data into 2 * run samples.
void decodeMonoRun(const uint8_t* src, uint32_t run, int16_t* out, int32_t* predictor, int32_t* index)
{
    int32_t p = *predictor;
    uint32_t i = (uint32_t)*index;
    for (uint32_t k = 0; k < run; ++k) {
        const uint32_t b = src[k];
        const uint32_t hi = b >> 4, lo = b & 0xF;
        const int32_t d1 = nibbleTables.diff[i][hi];
        const int32_t d2 = nibbleTables.diff[nibbleTables.next[i][hi]][lo];
        i = byteTables.next[i][b];
        p = clampSample(p + d1);
        out[2 * k] = (int16_t)p;
        p = clampSample(p + d2);
        out[2 * k + 1] = (int16_t)p;
    }
    *predictor = p;
    *index = (int32_t)i;
}

// Two runs of mono data whose chains of step indices do not meet (the rest
// of one block and the block after it), decoded side by side so the two
// chains of look-ups overlap.
void decodeMonoRunPair(const uint8_t* srcA, uint32_t runA, int16_t* outA, int32_t* predictorA, int32_t* indexA,
                       const uint8_t* srcB, uint32_t runB, int16_t* outB, int32_t* predictorB, int32_t* indexB)
{
    const uint32_t both = runA < runB ? runA : runB;
    int32_t pa = *predictorA, pb = *predictorB;
    uint32_t ia = (uint32_t)*indexA, ib = (uint32_t)*indexB;
    for (uint32_t k = 0; k < both; ++k) {
        const uint32_t a = srcA[k], b = srcB[k];
        const int32_t a1 = nibbleTables.diff[ia][a >> 4];
        const int32_t a2 = nibbleTables.diff[nibbleTables.next[ia][a >> 4]][a & 0xF];
        const int32_t b1 = nibbleTables.diff[ib][b >> 4];
        const int32_t b2 = nibbleTables.diff[nibbleTables.next[ib][b >> 4]][b & 0xF];
        ia = byteTables.next[ia][a];
        ib = byteTables.next[ib][b];
        pa = clampSample(pa + a1);
        outA[2 * k] = (int16_t)pa;
        pa = clampSample(pa + a2);
        outA[2 * k + 1] = (int16_t)pa;
        pb = clampSample(pb + b1);
        outB[2 * k] = (int16_t)pb;
        pb = clampSample(pb + b2);
        outB[2 * k + 1] = (int16_t)pb;
    }
    *predictorA = pa;
    *indexA = (int32_t)ia;
    *predictorB = pb;
    *indexB = (int32_t)ib;
    decodeMonoRun(srcA + both, runA - both, outA + 2 * both, predictorA, indexA);
    decodeMonoRun(srcB + both, runB - both, outB + 2 * both, predictorB, indexB);
}

// The step index and predictor of the mono block header at src, or false
// for an index out of range.
bool monoHeader(const uint8_t* src, int32_t* predictor, int32_t* index)
{
    *predictor = (int16_t)(uint16_t)(src[0] | (src[1] << 8));
    *index = (int16_t)(uint16_t)(src[2] | (src[3] << 8));
    return *index >= 0 && *index <= 88;
}

// In-memory mono data: when the output has room for the rest of the current
// block and the whole block after it, and the data holds both, decodes the
// two together. Returns the samples written, 0 when it does not apply (the
// caller then goes on one block at a time).
int decodeMonoBlockPair(ADPCMState* st, int16_t* out, int room, int blockSize)
{
    constexpr int header = 4;
    if (blockSize <= header) return 0;
    const uint8_t* src = st->data + st->readPosition;
    const uint32_t inData = st->dataLength - st->readPosition;
    const bool atHeader = st->blockPosition == 0;
    const uint32_t restA = (uint32_t)(atHeader ? blockSize : blockSize - st->blockPosition);
    const uint32_t runA = atHeader ? restA - header : restA;
    const uint32_t runB = (uint32_t)(blockSize - header);
    if (inData < restA + (uint32_t)blockSize) return 0;
    const int64_t samples = (atHeader ? 1 : 0) + 2 * (int64_t)runA + 1 + 2 * (int64_t)runB;
    if (samples > room) return 0;

    int32_t pa = st->leftPredictor, ia = st->leftIndex, pb, ib;
    int pos = 0;
    if (atHeader) {
        if (!monoHeader(src, &pa, &ia)) return 0;
        out[pos++] = (int16_t)pa;
    }
    const uint8_t* srcB = src + restA;
    if (!monoHeader(srcB, &pb, &ib)) return 0;
    int16_t* outA = out + pos;
    int16_t* outB = outA + 2 * runA;
    *outB++ = (int16_t)pb;
    decodeMonoRunPair(src + (restA - runA), runA, outA, &pa, &ia, srcB + header, runB, outB, &pb, &ib);
    st->leftPredictor = pb;
    st->leftIndex = ib;
    st->readPosition += restA + (uint32_t)blockSize;
    st->blockPosition = 0;
    return (int)samples;
}

// The next byte of the stream, or -1 at its end.
int nextByte(ADPCMState* st)
{
    if (st->data == nullptr) return -1;
    if (st->readPosition >= st->dataLength) {
        if (st->file == nullptr || (st->flags & kADPCMOwnsBuffer) == 0 || fileRead == nullptr) return -1;
        int n = fileRead(st->file, const_cast<uint8_t*>(st->data), QV_ADPCM_FILE_BUFFER);
        st->readPosition = 0;
        st->dataLength = n > 0 ? (uint32_t)(n > QV_ADPCM_FILE_BUFFER ? QV_ADPCM_FILE_BUFFER : n) : 0;
        if (st->dataLength == 0) return -1;
    }
    return st->data[st->readPosition++];
}

bool nextInt16(ADPCMState* st, int32_t* out)
{
    int lo = nextByte(st);
    if (lo < 0) return false;
    int hi = nextByte(st);
    if (hi < 0) return false;
    *out = (int16_t)(uint16_t)(lo | (hi << 8));
    return true;
}

}  // namespace

extern "C" {

void ADPCM_setFileFunctions(ADPCMReadFunction read, ADPCMSeekFunction seek)
{
    fileRead = read;
    fileSeek = seek;
}

void ADPCM_init(ADPCMState* state, int blockSize, int stereo)
{
    if (state == nullptr) return;
    memset(state, 0, sizeof *state);
    state->flags = (stereo ? (uint32_t)kADPCMStereo : 0u) | (((uint32_t)blockSize & 0xFFFF) << 2);
    uint8_t* buffer = (uint8_t*)qv_malloc(QV_ADPCM_FILE_BUFFER);
    if (buffer != nullptr) {
        state->data = buffer;
        state->flags |= kADPCMOwnsBuffer;
    }
}

void ADPCM_initWithData(ADPCMState* state, const uint8_t* data, uint32_t bytes, int stereo)
{
    if (state == nullptr) return;
    memset(state, 0, sizeof *state);
    uint32_t blockSize = 0;
    if (data != nullptr && bytes >= 2) {
        blockSize = (uint32_t)data[0] | ((uint32_t)data[1] << 8);
        state->data = data + 2;
        state->dataLength = bytes - 2;
    }
    state->flags = (stereo ? (uint32_t)kADPCMStereo : 0u) | (blockSize << 2);
}

void ADPCM_deinit(ADPCMState* state)
{
    if (state == nullptr) return;
    if ((state->flags & kADPCMOwnsBuffer) != 0) qv_free(const_cast<uint8_t*>(state->data));
    state->flags &= ~(uint32_t)kADPCMOwnsBuffer;
    state->data = nullptr;
    state->dataLength = 0;
    state->readPosition = 0;
}

int ADPCM_decode(ADPCMState* st, int16_t* out, int bytes)
{
    if (st == nullptr || out == nullptr || bytes <= 0) return 0;
    const bool stereo = (st->flags & kADPCMStereo) != 0;
    const int blockSize = ADPCM_getBlockSize(st);
    const int header = ADPCM_headerSize(stereo);
    if (blockSize < header) return 0;

    int samples = bytes / 2;
    if (stereo) samples &= ~1;
    int pos = 0;

    if (!stereo && st->rightPredictor == QV_ADPCM_PENDING && samples > 0) {
        out[pos++] = (int16_t)st->leftPredictor;
        st->rightPredictor = 0;
    }

    while (pos < samples) {
        if (!stereo && st->file == nullptr && st->data != nullptr) {
            const int got = decodeMonoBlockPair(st, out + pos, samples - pos, blockSize);
            if (got > 0) {
                pos += got;
                continue;
            }
        }
        if (st->blockPosition == 0) {
            if (st->file == nullptr && st->dataLength - st->readPosition < (uint32_t)header) break;
            int32_t lp, li, rp = 0, ri = 0;
            if (!nextInt16(st, &lp) || !nextInt16(st, &li)) break;
            if (stereo && (!nextInt16(st, &rp) || !nextInt16(st, &ri))) break;
            if (li < 0 || li > 88 || ri < 0 || ri > 88) {
                fputs("bad index value\n", stdout);
                return 0;
            }
            st->leftPredictor = lp;
            st->leftIndex = li;
            out[pos++] = (int16_t)lp;
            if (stereo) {
                st->rightPredictor = rp;
                st->rightIndex = ri;
                out[pos++] = (int16_t)rp;
            }
            st->blockPosition = blockSize > header ? header : 0;
            continue;
        }
        if (st->file == nullptr && st->data != nullptr) {
            // In-memory data: whole bytes that fit the output, in one tight run.
            uint32_t inBlock = (uint32_t)(blockSize - st->blockPosition);
            uint32_t inData = st->dataLength - st->readPosition;
            uint32_t room = (uint32_t)(samples - pos) / 2;
            uint32_t run = inBlock < inData ? inBlock : inData;
            if (room < run) run = room;
            if (run > 0) {
                const uint8_t* src = st->data + st->readPosition;
                if (stereo) {
                    int32_t lp = st->leftPredictor, li = st->leftIndex;
                    int32_t rp = st->rightPredictor, ri = st->rightIndex;
                    for (uint32_t k = 0; k < run; ++k) {
                        const int b = src[k];
                        out[pos++] = decodeNibble(b >> 4, &lp, &li);
                        out[pos++] = decodeNibble(b & 0xF, &rp, &ri);
                    }
                    st->leftPredictor = lp;
                    st->leftIndex = li;
                    st->rightPredictor = rp;
                    st->rightIndex = ri;
                } else {
                    decodeMonoRun(src, run, out + pos, &st->leftPredictor, &st->leftIndex);
                    pos += (int)(2 * run);
                }
                st->readPosition += run;
                st->blockPosition += (int32_t)run;
                if (st->blockPosition >= blockSize) st->blockPosition = 0;
                continue;
            }
            if (inData == 0) break;
        }
        int b = nextByte(st);
        if (b < 0) break;
        out[pos++] = decodeNibble(b >> 4, &st->leftPredictor, &st->leftIndex);
        if (stereo) {
            out[pos++] = decodeNibble(b & 0xF, &st->rightPredictor, &st->rightIndex);
        } else if (pos < samples) {
            out[pos++] = decodeNibble(b & 0xF, &st->leftPredictor, &st->leftIndex);
        } else {
            decodeNibble(b & 0xF, &st->leftPredictor, &st->leftIndex);
            st->rightPredictor = QV_ADPCM_PENDING;
        }
        if (++st->blockPosition >= blockSize) st->blockPosition = 0;
    }
    return pos * 2;
}

int ADPCM_decodeBlockPair(ADPCMState* st, int16_t* out, int samples)
{
    if (st == nullptr || out == nullptr || samples <= 0) return 0;
    if ((st->flags & kADPCMStereo) != 0 || st->file != nullptr || st->data == nullptr) return 0;
    if (st->rightPredictor == QV_ADPCM_PENDING) return 0;
    return decodeMonoBlockPair(st, out, samples, ADPCM_getBlockSize(st));
}

void ADPCM_setOffset(ADPCMState* st, int offset)
{
    if (st == nullptr) return;
    const bool stereo = (st->flags & kADPCMStereo) != 0;
    const int64_t blockSize = ADPCM_getBlockSize(st);
    const int64_t perBlock = 4 * blockSize - (stereo ? 28 : 14);
    int64_t block = (perBlock > 0 && offset > 0) ? offset / perBlock : 0;
    if (st->file == nullptr) {
        uint64_t at = (uint64_t)(blockSize * block);
        st->readPosition = at < st->dataLength ? (uint32_t)at : st->dataLength;
    } else {
        int64_t at = 18 + blockSize * block;
        if (fileSeek != nullptr) fileSeek(st->file, at > INT32_MAX ? INT32_MAX : (int)at, 0);
        st->dataLength = 0;
        st->readPosition = 0;
    }
    st->blockPosition = 0;
    // Decoding restarts at a block header: a half-emitted byte is gone.
    if (!stereo) st->rightPredictor = 0;
}

int ADPCM_outputBytesAtDataOffset(ADPCMState* st, int dataBytes)
{
    if (st == nullptr || dataBytes <= 0) return 0;
    const int64_t blockSize = ADPCM_getBlockSize(st);
    if (blockSize == 0) return 0;
    const int64_t c = (st->flags & kADPCMStereo) != 0 ? -28 : -14;
    int64_t a = dataBytes;
    int64_t r = 4 * a + c + c * ((a - 1) / blockSize);
    if (r < 0) return 0;
    return r > INT32_MAX ? INT32_MAX : (int)r;
}

}
