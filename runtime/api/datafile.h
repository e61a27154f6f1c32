// The device's compiled data files: compiled code, images, image tables,
// audio, localised strings and fonts. Every file starts with a 16-byte
// header (little-endian):
//   0   8  "Quorvane"
//   8   4  type tag (" QVZ", " IMG", " IMT", " AUD", " STR", " FNT")
//   12  4  flags: bit 31 compressed body, bit 30 a kind-specific flag,
//          bits 0-29 a kind-specific value
// A compressed file has a second 16-byte header (u32 uncompressed body size,
// then three words: full width and height for images, cell data for image
// tables) and the zlib stream from offset 32; a plain body starts at 16.
//
// The loaders keep the text of the last failure (qv_getLoadError). Every
// body read from a file is checked before use, and the "rows held by
// address" and "allocated apart" flags of its bitmaps are cleared first, so
// nothing stored in a file is ever taken for an address.
//
// One streaming read at a time, on the runtime thread: the streaming state
// and the 4096-byte scratchbuf of base/zlib_heap.h (shared with the video
// player) are single instances.
#ifndef QV_API_DATAFILE_H
#define QV_API_DATAFILE_H

#include <stdint.h>

#include "base/zlib_heap.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDBitmap;
struct LCDBitmapTable;

typedef struct QVFileHeader {
    char magic[8];   // "Quorvane", no terminator
    char tag[4];
    uint32_t flags;
} QVFileHeader;

typedef enum {
    kQVDataFileCode = 1,
    kQVDataFileImage = 2,
    kQVDataFileImageTable = 3,
    kQVDataFileUnused = 4,
    kQVDataFileAudio = 5,
    kQVDataFileStrings = 6,
    kQVDataFileFont = 7,
    kQVDataFileRaw = 9,  // no header at all
} QVDataFileType;

#define kQVFileCompressed 0x80000000u
#define kQVFileSecondFlag 0x40000000u
#define kQVFileValueMask 0x3FFFFFFFu

// Results of qv_loadDataAtPathIntoBuffer.
enum {
    kQVLoadOK = 0,
    kQVLoadNotFound = 1,
    kQVLoadReadError = 2,
    kQVLoadWrongType = 3,
    kQVLoadOutOfMemory = 4,
    kQVLoadBufferTooSmall = 5,
    kQVLoadInflateError = 6,
    kQVLoadInvalidData = 7,
};

// A byte source: sd_read over a device file, or any function of that shape
// returning the count read, 0 at the end, or -1.
typedef int (*QVReadFunction)(void* source, void* buffer, uint32_t count);
typedef struct QVReader {
    void* source;
    QVReadFunction read;
} QVReader;

// Whether fonts load in the older record layout (16-byte head, body inline).
// Game loading sets it for the system catalog game; 0 until set.
int qv_shouldUseOldFontLayout(void);
void qv_setShouldUseOldFontLayout(int flag);

// Reads the 16-byte header and checks magic and tag: 0, or 3 with the load
// error set. The optional outputs get bits 0-29, bit 31 and bit 30.
int qv_checkHeader(SDFileHandle* file, int type, int* value, int* compressed, int* secondFlag);

// Loads a whole compiled file (the path mapped from a source name, see
// datafile.cpp) into *buffer after prefix bytes, or into a new game-heap
// buffer when *buffer is null. On success *buffer is the start of the
// prefix, *size the body size and *value bits 0-29 of the header flags.
int qv_loadDataAtPathIntoBuffer(const char* path, int type, int prefix, void** buffer, int* size, int* value);
// The same into a new buffer; null on failure.
void* qv_loadDataAtPath(const char* path, int type, int* size, int prefix, int* value);
// 1 when an image or image-table body fits its size (clearing the pointer
// flags of its bitmaps first); 1 for every other type.
int qv_validateLoadedData(void* body, int size, int type);
// Full width and height (padding included) of an image file without loading
// it. 1 or 0.
int qv_getImageFileInfo(const char* path, int* width, int* height, int* compressed);
// Reloads an image-table file into a table the game already has, each cell
// into the room of the same cell. The cell count, or 0.
int qv_loadImageTableIntoBuffer(const char* path, struct LCDBitmapTable* table, int capacity);
// Writes a bitmap as a GIF (names ending ".gif") or a compiled image. 1 on
// success, 0 when writing fails, -1 when the file cannot be opened.
int tx_writeImageToFile(struct LCDBitmap* bitmap, const char* path, int absolute);

// Exactly count bytes through the reader: 0, or 2.
int qv_readBlock(void* destination, int count, QVReader* reader);
// Inflates compressed bytes from the reader into exactly size bytes: 0, 2 or 6.
int qv_readCompressedBlock(int compressed, void* destination, int size, QVReader* reader);

// Checks a size a file declares before anything is allocated for it: the
// body plus head bytes must fit the game heap (qv_heapLimit), and the body
// must be able to come from the stored bytes present (inflated at most at
// deflate's best ratio, or raw at most as many). 0, or 4 or 7 with the load
// error set.
int qv_checkDeclaredSize(uint64_t declared, uint64_t head, uint64_t stored, int compressed);
// Inflates compressed bytes from the reader into a new game-heap block of
// head + size bytes (the head zeroed; one spare byte after the body). The
// block starts small and grows as output arrives, so a size the data does
// not bear out costs no more than what the data really inflates to. The
// data must inflate to exactly size bytes. 0 with *block set; 2, 4 or 6
// with *block null and the load error set.
int qv_readCompressedBlockGrowing(int compressed, uint32_t head, uint32_t size, QVReader* reader, uint8_t** block);

// Raw streaming of the next count bytes in chunks of at most 512 bytes.
void qv_readfile_start(int count);
uint8_t* qv_readfile(QVReader* reader, int* size);

// Streaming inflate of the next count compressed bytes.
int qv_readcompressed_start(int count);                               // 0 or 6
int qv_readcompressed(QVReader* reader, void* destination, int count);  // bytes, or -1
uint8_t* qv_readfilecompressed(QVReader* reader, int* size);           // null on failure
int qv_readcompressed_end(QVReader* reader);                          // 0 at the stream's end, else -1
int qv_readcompressed_endfile(SDFileHandle* file);

const char* qv_getLoadError(void);
void qv_clearLoadError(void);
void setLoadError(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
