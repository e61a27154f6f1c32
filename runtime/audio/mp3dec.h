// The MP3 decoder entry points the file player and the stream player use.
// GetMP3FrameSize and the header and side-information parser are this
// system's own (the MPEG audio tables); decoding a whole Layer III frame,
// with the bit reservoir carried between frames, is done by libmpg123 fed
// one frame at a time.
//
// A decoder is made on the game thread (MP3InitDecoder allocates and warms
// libmpg123 up, so that its first real frame allocates nothing); header,
// decode and reset then never allocate and may run on the audio thread.
#ifndef QV_AUDIO_MP3DEC_H
#define QV_AUDIO_MP3DEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HMP3Decoder;

// Result codes of the decoder calls.
enum {
    ERR_MP3_NONE = 0,
    ERR_MP3_INDATA_UNDERFLOW = -1,
    ERR_MP3_MAINDATA_UNDERFLOW = -2,
    ERR_MP3_FREE_BITRATE_SYNC = -3,
    ERR_MP3_NULL_POINTER = -5,
    ERR_MP3_INVALID_FRAMEHEADER = -6,
    ERR_MP3_INVALID_SIDEINFO = -7,
    ERR_MP3_INVALID_SCALEFACT = -8,
    ERR_MP3_INVALID_HUFFCODES = -9,
    ERR_MP3_INVALID_DEQUANTIZE = -10,
    ERR_MP3_INVALID_IMDCT = -11,
    ERR_MP3_INVALID_SUBBAND = -12,
};

// The longest frame the decoder and the player's window take (bytes).
#define QV_MP3_MAX_FRAME 1940
// Output bytes of the longest frame: 1152 stereo 16-bit frames.
#define QV_MP3_MAX_FRAME_OUTPUT (1152 * 2 * 2)

// What the last successful MP3DecodeHeader found.
typedef struct MP3FrameInfo {
    int bitrate;  // bits per second
    int nChans;
    int samprate;
    int bitsPerSample;
    int outputSamps;  // 16-bit samples of the frame, all channels
    int layer;
    int version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
} MP3FrameInfo;

// The most decoders that may exist at once: libmpg123's state lives in host
// memory, outside the game heap's ceiling, so their number is bounded.
#define kMaxMP3Decoders 64

// NULL when the decoder cannot be made or kMaxMP3Decoders exist already.
HMP3Decoder MP3InitDecoder(void);
void MP3FreeDecoder(HMP3Decoder decoder);
// Decoders that exist now.
int MP3DecoderCount(void);
// The game ends: frees the libmpg123 state of every decoder still made (the
// records of file players the collector took, or whose memory the heap reset
// takes, included). A decoder record that is still used afterwards decodes
// nothing; MP3FreeDecoder still frees it. Call with the sound lock held,
// before the game heap is reset.
void MP3ReleaseAllDecoders(void);
// Offset of the first byte pair that starts a frame header (0xFF then three
// set bits), or -1.
int MP3FindSyncWord(const unsigned char* buffer, int bytes);

// Frame length in bytes from header bytes 1 to 3 (Layer III lengths for
// every layer), or -1; the outputs may be null.
int GetMP3FrameSize(uint8_t b1, uint8_t b2, uint8_t b3, int* stereo, int* sampleRate, int* samplesPerFrame);

// Parses the header and side information at *input, steps past them and
// returns the frame's main-data byte count; *samples gets the frame's sample
// count when not null.
int MP3DecodeHeader(HMP3Decoder decoder, unsigned char** input, int* bytesLeft, int* samples);
// Decodes the frame whose header was parsed last, with its main data at
// *input, into interleaved 16-bit samples; returns the output bytes.
int MP3DecodeFrame(HMP3Decoder decoder, unsigned char** input, int* bytesLeft, int16_t* output,
                   int selfContained);
// Empties the bit reservoir and the overlap state (after a seek).
void MP3ResetState(HMP3Decoder decoder);
void MP3GetLastFrameInfo(HMP3Decoder decoder, MP3FrameInfo* info);
// The slot count of a free-format stream once a header has found it, else -1.
int MP3GetFreeFormatSlots(HMP3Decoder decoder);
// The output latency of the decoder's synthesis, in output frames.
#define QV_MP3_DECODER_DELAY 529

#ifdef __cplusplus
}
#endif

#endif
