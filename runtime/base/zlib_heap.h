// zlib over the game heap, and the one 4096-byte scratch buffer the inflating
// readers share: compressed input of the data files' whole-block inflation,
// output of their streaming reader (api/datafile.h) and the video player's
// inflate output (gfx/video.h). One reader at a time, on the runtime thread.
#ifndef QV_BASE_ZLIB_HEAP_H
#define QV_BASE_ZLIB_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// zlib allocation over the game heap (data files, video player, unzip).
void* zalloc(void* opaque, unsigned items, unsigned size);
void zfree(void* opaque, void* block);
// A short name of a zlib error code (its number when it has none).
const char* zerrname(int code);

#define QV_SCRATCHBUF_SIZE 4096
extern uint8_t scratchbuf[QV_SCRATCHBUF_SIZE];

#ifdef __cplusplus
}
#endif

#endif
