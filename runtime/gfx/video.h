// The one-bit video player: renders any frame of a ".qvv" file into a
// context bitmap. Frames are zlib streams of whole images (key frames), of
// XOR differences to the previous frame (delta frames), or both (key-and-
// delta frames), so playback can also step backwards: a difference turns
// frame f - 1 into f and f back into f - 1.
//
// File layout (little-endian):
//   0        16  "Quorvane VID" and 4 unchecked bytes
//   16       u16 frame count n;  18 reserved
//   20       f32 frames per second
//   24       u16 width;  26 u16 height
//   28       u32 x (n + 1) frame table: offset << 2 | type, the offset
//            counted from the frame data; the last entry ends the last frame
//   4n + 32  frame data
// An image is height rows of (width + 7) / 8 bytes, 1 white. Type 3 frames
// are a u16 k, a k-byte key stream, then the difference stream.
//
// The decoder inflates through the scratchbuf it shares with the data-file
// loader: never decode while a data file streams.
#ifndef QV_GFX_VIDEO_H
#define QV_GFX_VIDEO_H

#include <stdint.h>

#include "gfx/bitmap.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

struct z_stream_s;

enum {
    kVideoFrameNone = 0,
    kVideoFrameKey = 1,
    kVideoFrameDelta = 2,
    kVideoFrameKeyAndDelta = 3,
};

typedef struct LCDVideoPlayer {
    uint16_t frameCount;
    float frameRate;
    uint16_t width;
    uint16_t height;
    int32_t currentFrame;  // -1: the context holds no known frame
    LCDBitmap* context;
    int32_t ownsContext;
    SDFileHandle* file;
    char* error;                // game-heap text of the last failure
    struct z_stream_s* stream;  // on the game heap
    uint32_t* frameTable;       // frameCount + 1 entries
} LCDVideoPlayer;

// Source of compressed bytes: returns the count delivered (sd_read for
// files, a ring-buffer read for streams).
typedef int (*LCDVideoReadFunction)(void* context, void* buffer, uint32_t count);

// A player over an open file; null (the file still open) when the file is
// not a video or memory runs out. The player keeps the file.
LCDVideoPlayer* newLCDVideoPlayer(SDFileHandle* file);
// Readies a caller-owned record without a file. 1, or 0 with the error set.
int LCDVideoPlayer_init(LCDVideoPlayer* player);
// Closes the file and frees what the player holds; not the record itself.
void LCDVideoPlayer_deinit(LCDVideoPlayer* player);

int LCDVideoPlayer_setContext(LCDVideoPlayer* player, LCDBitmap* bitmap);
LCDBitmap* LCDVideoPlayer_getContext(LCDVideoPlayer* player);
// 1 when the context shows the frame, 0 on failure (error text set).
int LCDVideoPlayer_renderFrame(LCDVideoPlayer* player, int frame);
// Decodes one zlib stream of length compressed bytes into the context:
// mode 2 XORs, every other mode copies. 1 or 0.
int LCDVideoPlayer_drawFrame(LCDVideoPlayer* player, int mode, int length, LCDVideoReadFunction read,
                             void* readContext);
// Decodes frame f of the file (its difference when useDelta is set and the
// frame is a key-and-delta frame). 1 or 0.
int drawFrame(LCDVideoPlayer* player, int f, int useDelta);

#ifdef __cplusplus
}
#endif

#endif
