/*
 * Routes zlib's allocation calls to the game heap and turns its result codes into text; the
 * scratch buffer is static, so it takes nothing from that heap.
 */
#include "base/zlib_heap.h"

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include "base/mem.h"

uint8_t scratchbuf[QV_SCRATCHBUF_SIZE];

extern "C" {

void* zalloc(void*, unsigned items, unsigned size)
{
    // Division tests the product before it is formed, which matters where size_t is no wider than
    // unsigned.
    if (size != 0 && items > SIZE_MAX / size) return nullptr;
    return qv_malloc(static_cast<size_t>(items) * size);
}

void zfree(void*, void* block)
{
    if (block != nullptr) qv_free(block);
}

const char* zerrname(int code)
{
    switch (code) {
    case Z_VERSION_ERROR: return "version error";
    case Z_BUF_ERROR: return "buffer error";
    case Z_MEM_ERROR: return "out of memory";
    case Z_DATA_ERROR: return "data error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_ERRNO: return "i/o error";
    default: {
        // Shared by all calls, so the text holds only until the next unnamed code.
        static char number[4];
        snprintf(number, sizeof number, "%d", code);
        return number;
    }
    }
}

}
