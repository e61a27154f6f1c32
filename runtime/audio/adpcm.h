// IMA ADPCM in this system's block layout: a 16-bit block size, then blocks
// that start with the predictor and step index of each channel.
#ifndef QV_AUDIO_ADPCM_H
#define QV_AUDIO_ADPCM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of ADPCMState.flags; the block size sits in bits 2-17.
enum {
    kADPCMStereo = 1 << 0,
    kADPCMOwnsBuffer = 1 << 1,
};

#define QV_ADPCM_FILE_BUFFER 16384
// Marks a decoded mono sample still waiting in the left predictor.
#define QV_ADPCM_PENDING ((int32_t)0x80000000)

typedef struct ADPCMState {
    uint32_t flags;
    int32_t blockPosition;  // bytes of the current block consumed; 0 at a header
    int32_t leftPredictor;
    int32_t rightPredictor;
    int32_t leftIndex;
    int32_t rightIndex;
    const uint8_t* data;  // in-memory data, or the read buffer of a file stream
    uint32_t readPosition;
    uint32_t dataLength;
    void* file;  // device file of a file stream; NULL for in-memory data
} ADPCMState;

// How a file stream reads and seeks its device file (the sd_ functions once
// the file system installs them). Until then a file stream reads nothing.
typedef int (*ADPCMReadFunction)(void* file, void* buffer, unsigned int length);
typedef int (*ADPCMSeekFunction)(void* file, int offset, int whence);
void ADPCM_setFileFunctions(ADPCMReadFunction read, ADPCMSeekFunction seek);

static inline int ADPCM_getBlockSize(const ADPCMState* state) { return (int)((state->flags >> 2) & 0xFFFF); }
// Bytes in front of the data of every block: 4 mono, 8 stereo.
static inline int ADPCM_headerSize(int stereo) { return stereo ? 8 : 4; }

void ADPCM_init(ADPCMState* state, int blockSize, int stereo);
void ADPCM_initWithData(ADPCMState* state, const uint8_t* data, uint32_t bytes, int stereo);
void ADPCM_deinit(ADPCMState* state);
// Decodes up to bytes of 16-bit samples (interleaved for stereo); returns
// the bytes written, 0 after a corrupt block header or a block size below
// the block header.
int ADPCM_decode(ADPCMState* state, int16_t* out, int bytes);
// In-memory mono data only: decodes the rest of the current block and the
// whole block after it together, when out has room for samples and the data
// holds both with sound headers. Returns the samples written, or 0 with
// nothing consumed when that does not apply.
int ADPCM_decodeBlockPair(ADPCMState* state, int16_t* out, int samples);
void ADPCM_setOffset(ADPCMState* state, int decodedByteOffset);
int ADPCM_outputBytesAtDataOffset(ADPCMState* state, int dataBytes);

#ifdef __cplusplus
}
#endif

#endif
