/* The C API probe: a C11 game that runs one group of checks, chosen by its
 * launch arguments, and reports each result as a "name=value" line through
 * the system table's logToConsole. It uses nothing but the public header
 * and the C library.
 *
 * Groups: "system" (system, display, file and JSON slots at init),
 * "cupdate" (its own update and button callback from init, no Lua),
 * "luaupdate" (its own update from the init Lua event), "updateerror" (an
 * update that calls error), "flip" (setFlipped(1, 0) at init), "gfx" (the
 * graphics, video, tile-map and video-stream tables at init, over the files
 * the test put in the bundle), "context" (the drawing-context stack at
 * init), "frames" (a context pushed in one update and drawing in the next),
 * "soundplay" (a generator voice, a game signal, effect and callback source
 * left playing: probe_sound.c);
 * any other value only reports events. Every event is reported as
 * "event=N,ARG"; key 'i' reports the system information record, key 'd'
 * the device table, key 'w' the older Wi-Fi slots of the network table.
 * Network groups: "http:PORT" (two kept-alive GETs to 127.0.0.1 with every
 * HTTP callback; the body is read two updates after each response notice),
 * "httpquiet:PORT" (the same with only a headers-received callback),
 * "httpheaders:PORT" (no response callback), "httprelease1:PORT" and
 * "httprelease2:PORT" (the game releases the connection in its response or
 * its closed callback), "wifi:PORT" (the older Wi-Fi get, post and chunked
 * get of a system game; "wifistop:PORT" refuses the chunked response's data,
 * "wifinoresp:PORT" gives it no response callback), "scores:BOARD" (the
 * board's scores, a refused board and the board list; "scores24:BOARD" reads
 * 24-byte score entries; "scoresvc:BOARD" the board list, the personal best
 * and then an added score 42; "streamhttp:PORT" plays a video stream over
 * its own HTTP connection). Every network callback reports "offthread"
 * when it runs off the thread of the init event. qvprobe_draw draws one named
 * case of the drawing table for the tests' goldens, qvprobe_mixed works the C
 * stack while Lua's is in use. Lua-table groups: "lua" installs
 * probe.bitmapWidth (getBitmap of argument 1) and probe.callOld (the
 * deprecated call of the function named by argument 1) with addFunction from
 * the init Lua event; "nolua" (its own update from init, so no Lua state)
 * reports the Lua table's answers in its first update. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane/quorvane.h"

/* Runs the whole probe from eventHandler, which stores the API table and, on the init event,
   copies the launch arguments into group. That string then picks the work: the one-shot checks run
   to their end inside the init event, while the network, Wi-Fi, score, stream and frame groups
   only start something there and finish in later callbacks and in update, which counts its calls
   in updates. Results leave through log lines, so the order of calls is also the order of the log.
   The exported qvprobe functions are called from outside and use the same stored table, so
   eventHandler must have run before them. */
#define PROBE_EXPORT __attribute__((visibility("default")))

/* Null until the first event; eventHandler sets it again on each event before anything else runs.
   Nearly every function below reads it without a check, so none of those may be called earlier. */
static QVApi* api = NULL;
/* Filled once, at the init event, and kept for the life of the game, because later events, updates
   and network callbacks still compare against it. startServiceScores also keeps a pointer into it,
   so it must not be rewritten while a request is out. */
static char group[64];
/* Raised once at the top of each update call, so the first update sees 1. framesUpdate picks its
   step by it, and onResponse uses it as the clock for delaying a read. */
static int updates = 0;

/* Matches the whole string, for groups without a parameter. Groups that carry a port or a board
   name go through startsWith instead. */
static int isGroup(const char* name) { return strcmp(group, name) == 0; }

/* probe_sound.c */
void probeSoundInit(void);
/* Takes the table as an argument because the api variable above is static and so cannot be seen
   from probe_sound.c. */
void probeSoundPlay(const QVApi* api);

static void reportSystemInfo(void)
{
    const QVSystemInfo* info = api->system->getSystemInfo();
    api->system->logToConsole("sysinfo=%u,%u,%u,%u", (unsigned)info->runtimeVersion, (unsigned)info->language,
                              (unsigned)info->gameVersion, (unsigned)info->reserved);
}

/* Logs the size after each setScale, so the lines must be read in sequence: if a scale is turned
   down, its line repeats the size of the line before it. 0 and 3 are in the list as well as the
   powers of two. */
static void checkDisplay(void)
{
    static const unsigned int scales[] = {0, 1, 2, 3, 4, 8};
    for (size_t i = 0; i < sizeof scales / sizeof scales[0]; ++i) {
        api->display->setScale(scales[i]);
        api->system->logToConsole("scale_%u=%dx%d", scales[i], api->display->getWidth(), api->display->getHeight());
    }
    /* Puts the scale back so that the checks that run after this one do not inherit the 8 set last
       by the loop. */
    api->display->setScale(1);
}

static void checkDates(void)
{
    const qv_sys* sys = api->system;
    QVDateTime date;
    /* 2001-01-01 01:01:01 UTC: one leap year and an hour, a minute and a
     * second after the device's epoch. */
    const uint32_t epoch = 366u * 86400u + 3661u;
    /* The same date structure is filled here and converted back below, so date_roundtrip should
       print the starting value: 366 * 86400 + 3661 = 31626061. */
    sys->convertEpochToDateTime(epoch, &date);
    sys->logToConsole("date=%04u-%02u-%02u %02u:%02u:%02u weekday %u", (unsigned)date.year, (unsigned)date.month,
                      (unsigned)date.day, (unsigned)date.hour, (unsigned)date.minute, (unsigned)date.second,
                      (unsigned)date.weekday);
    sys->logToConsole("date_roundtrip=%u", (unsigned)sys->convertDateTimeToEpoch(&date));
    /* The members are positional: year, month, day, weekday, hour, minute, second. The 5 is
       therefore the weekday, a Friday, and the time is one second before the year 2000, just ahead
       of the epoch. */
    QVDateTime before = {1999, 12, 31, 5, 23, 59, 59};
    sys->logToConsole("date_1999=%u", (unsigned)sys->convertDateTimeToEpoch(&before));
}

/* Writes a file and reads it back with an extra bit in the open mode, then tries a path that
   climbs out of the game's folder. The read only finds "hello" if the write before it worked, so
   the two steps cannot be swapped. */
static void checkFiles(void)
{
    const qv_file* file = api->file;
    SDFile* f = file->open("probe.txt", kFileWrite);
    if (f != NULL) {
        file->write(f, "hello", 5);
        file->close(f);
    }
    /* Sixteen zero bytes with at most 15 read into them, so the text stays terminated whatever
       length the read returns. */
    char text[16] = {0};
    f = file->open("probe.txt", kFileReadData | 0x80);
    if (f != NULL) {
        file->read(f, text, sizeof text - 1);
        file->close(f);
    }
    /* f is already closed here; its old value only tells whether the open worked and is not used
       to reach the file. */
    api->system->logToConsole("fopen_raw_bit=%s", f != NULL ? text : "(failed)");
    f = file->open("../../outside.txt", kFileReadData);
    api->system->logToConsole("fopen_escape=%s", f != NULL ? "opened" : "refused");
    if (f != NULL) file->close(f);
}

static int jsonValues = 0;
/* Adds up integer array elements and ignores other types, so a single number in the log shows that
   each element arrived with its type and value. */
static void countValue(json_decoder* decoder, int pos, json_value value)
{
    (void)decoder;
    (void)pos;
    if (value.type == kJSONInteger) jsonValues += value.data.intval;
}

/* Decodes a null text first and then a real array, with one callback set and the rest of the
   decoder zeroed. For [1, 2, 39] the callback adds 1 + 2 + 39, so jsonValues ends at 42. */
static void checkJSON(void)
{
    json_decoder decoder;
    memset(&decoder, 0, sizeof decoder);
    decoder.didDecodeArrayValue = countValue;
    api->system->logToConsole("json_null=%d", api->json->decodeString(&decoder, NULL, NULL));
    /* Kept in its own statement because C does not fix the order in which arguments are evaluated:
       inside the log call, jsonValues could be read before decoding had changed it. */
    const int ok = api->json->decodeString(&decoder, "[1, 2, 39]", NULL);
    api->system->logToConsole("json_sum=%d,%d", ok, jsonValues);
}

static void checkTables(void)
{
    const qv_sys* sys = api->system;
    void* p = sys->realloc(NULL, 0);
    sys->logToConsole("realloc_null_zero=%s", p == NULL ? "null" : "pointer");
    char* text = NULL;
    /* formatString hands back a new buffer through text, which the game then owns. It is given
       back below by resizing it to 0, after the log line that prints it. */
    const int n = sys->formatString(&text, "%d-%s", 42, "x");
    sys->logToConsole("format=%d,%s", n, text != NULL ? text : "(null)");
    sys->realloc(text, 0);
    sys->logToConsole("slot43=%s", sys->reserved43 == NULL ? "null" : "set");
    sys->logToConsole("timezone=%d", (int)sys->getTimezoneOffset());
    if (api->device == NULL) {
        sys->logToConsole("device=null");
    } else {
        /* Views the device table as a plain array of pointers and counts the ones that are set.
           This holds only while qv_device consists of nothing but pointer-sized members; any other
           member would be miscounted. */
        const void* const* slots = (const void* const*)(const void*)api->device;
        int set = 0;
        for (size_t i = 0; i < sizeof(qv_device) / sizeof(void*); ++i) set += slots[i] != NULL;
        sys->logToConsole("device=%d", set);
    }
}

/* --- Graphics ------------------------------------------------------------ */

/* A checkerboard, opaque, and the same with one transparent pixel. */
static LCDPattern8x8 checker = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
/* The first eight bytes are the pattern's rows and the last eight its mask. Only the mask of row 3
   differs from the checkerboard: 0xEF is 11101111, so with the leftmost pixel in the high bit,
   column 3 is the transparent one. */
static LCDPattern8x8 holed = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                              0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF};

/* Asks getBitmapData for the mask pointer alone, passing null for the outputs it does not need.
   mask starts as null, so an untouched output counts as no mask. */
static int hasMask(LCDBitmap* bitmap)
{
    uint8_t* mask = NULL;
    api->graphics->getBitmapData(bitmap, NULL, NULL, NULL, &mask, NULL);
    return mask != NULL;
}

static const char* orNull(const char* text) { return text != NULL ? text : "(null)"; }

/* Covers bitmap creation: row size, which fills bring a mask, the pattern colours, and sizes that
   are out of range. Bitmaps are freed only after the last line that reads their pixels or
   patterns. */
static void checkBitmaps(void)
{
    const qv_graphics* g = api->graphics;
    const qv_sys* sys = api->system;
    /* 33 pixels is one more than fits in four bytes, so the logged row size shows how rows are
       rounded up: 5 bytes would hold the pixels, and anything larger is padding. */
    LCDBitmap* b = g->newBitmap(33, 1, kColorBlack);
    int rowbytes = 0;
    g->getBitmapData(b, NULL, NULL, &rowbytes, NULL, NULL);
    sys->logToConsole("rowbytes_33=%d", rowbytes);
    g->freeBitmap(b);

    LCDBitmap* opaque = g->newBitmap(8, 8, (LCDColor)checker);
    LCDBitmap* hole = g->newBitmap(8, 8, (LCDColor)holed);
    LCDBitmap* clear = g->newBitmap(8, 8, kColorClear);
    /* One bitmap for each case: an opaque pattern, a pattern with a single transparent pixel, and
       a clear fill. Each prints 1 if the bitmap has a mask and 0 if not. */
    sys->logToConsole("mask_rule=%d,%d,%d", hasMask(opaque), hasMask(hole), hasMask(clear));
    sys->logToConsole("pattern_fill=%d,%d", (int)g->getBitmapPixel(opaque, 0, 0), (int)g->getBitmapPixel(opaque, 1, 0));

    /* Both colours end up pointing at the one buffer, holding the second
     * bitmap's pattern. */
    LCDBitmap* black = g->newBitmap(8, 8, kColorBlack);
    LCDColor first = 0, second = 0;
    g->setColorToPattern(&first, opaque, 0, 0);
    g->setColorToPattern(&second, black, 0, 0);
    /* A pattern colour is the address of the pattern's bytes held in an integer, so it can be
       compared with another and cast back to read its first row. */
    sys->logToConsole("pattern_shared=%d,%d", first == second, ((const uint8_t*)first)[0]);
    /* A null colour and then a null bitmap. Neither call has a result to log; what counts is that
       the lines after them are still reached. */
    g->setColorToPattern(NULL, black, 0, 0);
    g->setColorToPattern(&first, NULL, 0, 0);
    g->freeBitmap(opaque);
    g->freeBitmap(hole);
    g->freeBitmap(clear);
    g->freeBitmap(black);

    /* 70000 is beyond what 16 bits can hold (65535), and the other width is negative. */
    LCDBitmap* wide = g->newBitmap(70000, 1, kColorWhite);
    LCDBitmap* negative = g->newBitmap(-1, 4, kColorWhite);
    sys->logToConsole("newbitmap_bad=%s,%s", wide == NULL ? "null" : "bitmap", negative == NULL ? "null" : "bitmap");
}

/* The image "padded" is 10 by 4 with 8 pixels of padding on the left and 2
 * on the right and a mask; the old form reports it as stored. */
static void checkBitmapData(void)
{
    const qv_graphics* g = api->graphics;
    const qv_sys* sys = api->system;
    const char* error = NULL;
    LCDBitmap* padded = g->loadBitmap("padded", &error);
    if (padded == NULL) {
        sys->logToConsole("bitmapdata=%s", orNull(error));
        return;
    }
    int width = 0, height = 0, rowbytes = 0;
    uint8_t* mask = NULL;
    uint8_t* data = NULL;
    g->getBitmapData(padded, &width, &height, &rowbytes, &mask, &data);
    /* Copies the first four bytes of the mask output, because a game older than 11200 gets a
       32-bit flag there and not a pointer. mask starts as null, so bytes that were not written
       read as zero. The log below uses the flag or the pointer according to the game version. */
    int32_t maskWord = 0;
    memcpy(&maskWord, &mask, sizeof maskWord);
    /* True when the pixel rows start 16 bytes after the address the bitmap handle points to. */
    const int header = data == (uint8_t*)padded + 16;
    sys->logToConsole("bitmapdata=%d,%d,%d,%s,%d", width, height, rowbytes,
                      sys->getSystemInfo()->gameVersion < 11200 ? (maskWord == 1 ? "flag1" : "flag0")
                                                                : (mask != NULL ? "mask" : "nomask"),
                      header);
    /* Asks for the width a second time, so the log shows whether the first, full call changed what
       the bitmap reports. */
    int after = 0;
    g->getBitmapData(padded, &after, NULL, NULL, NULL, NULL);
    sys->logToConsole("bitmapdata_after=%d", after);

    /* A bitmap over another's mask rows: its rows are elsewhere. */
    LCDBitmap* maskImage = g->getBitmapMask(padded);
    if (maskImage != NULL) {
        uint8_t* maskData = NULL;
        g->getBitmapData(maskImage, NULL, NULL, NULL, NULL, &maskData);
        uint8_t* paddedData = NULL;
        int paddedRowbytes = 0, paddedHeight = 0;
        g->getBitmapData(padded, NULL, &paddedHeight, &paddedRowbytes, NULL, &paddedData);
        /* The padded image's rows take paddedRowbytes * paddedHeight bytes, so this compares the
           mask image's data with the address just after them. 1 means the mask image works
           directly on the mask rows stored there. */
        sys->logToConsole("bitmapdata_elsewhere=%d", maskData == paddedData + paddedRowbytes * paddedHeight);
        /* A marker text tells three outcomes apart in the log: still "unset" means the call did
           not touch error, "(null)" means it cleared it, and anything else is a message. The
           checks below use the same marker. */
        error = "unset";
        g->loadIntoBitmap("padded", maskImage, &error);
        sys->logToConsole("loadinto_elsewhere=%s", orNull(error));
        /* Freed before padded, since it was made from that bitmap's mask rows and must not outlive
           them. */
        g->freeBitmap(maskImage);
    }
    g->freeBitmap(padded);
}

/* Loads the same image into a bitmap of 8 by 2 and into one of 16 by 16, then tries a missing
   image and the table calls. Both targets start black, so the pixel at 0,0 tells whether the image
   replaced the old content. */
static void checkLoads(void)
{
    const qv_graphics* g = api->graphics;
    const qv_sys* sys = api->system;
    const char* error = NULL;
    LCDBitmap* small = g->newBitmap(8, 2, kColorBlack);
    g->loadIntoBitmap("big", small, &error);
    int width = 0, height = 0;
    /* Read again after the load: the numbers show whether the small bitmap kept its 8 by 2 size or
       took the size of the image. */
    g->getBitmapData(small, &width, &height, NULL, NULL, NULL);
    sys->logToConsole("loadinto_big=%s|%dx%d,%d", orNull(error), width, height, (int)g->getBitmapPixel(small, 0, 0));
    error = "unset";
    LCDBitmap* same = g->newBitmap(16, 16, kColorBlack);
    g->loadIntoBitmap("big", same, &error);
    sys->logToConsole("loadinto_fits=%s,%d", orNull(error), (int)g->getBitmapPixel(same, 0, 0));
    g->freeBitmap(same);
    g->freeBitmap(small);

    error = NULL;
    LCDBitmap* missing = g->loadBitmap("nothing", &error);
    sys->logToConsole("load_missing=%s,%s", missing == NULL ? "null" : "bitmap", error != NULL ? "error" : "none");

    LCDBitmapTable* table = g->loadBitmapTable("cells", &error);
    int count = -1, cellsWide = -1;
    g->getBitmapTableInfo(table, &count, &cellsWide);
    /* The null table gets the same output variables as the real one. They are logged only after
       this call, so a change it made to them would show up in tableinfo. */
    g->getBitmapTableInfo(NULL, &count, &cellsWide);
    LCDBitmapTable* made = g->newBitmapTable(5, 32, 8);
    int madeCount = -1, madeWide = -1;
    g->getBitmapTableInfo(made, &madeCount, &madeWide);
    sys->logToConsole("tableinfo=%d,%d;%d,%d", count, cellsWide, madeCount, madeWide);
    error = "unset";
    g->loadIntoBitmapTable("cells", made, &error);
    sys->logToConsole("loadinto_table=%s", orNull(error));
    g->loadIntoBitmapTable(NULL, made, &error);
    sys->logToConsole("loadinto_table_null=%s", orNull(error));
    g->freeBitmapTable(made);
    g->freeBitmapTable(table);
}

/* The font "font": 'A' (advance 4), U+00E9 (advance 5), '!' (advance 6). */
static void checkText(void)
{
    const qv_graphics* g = api->graphics;
    const qv_sys* sys = api->system;
    const char* error = NULL;
    LCDFont* font = g->loadFont("font", &error);
    if (font == NULL) {
        sys->logToConsole("text=%s", orNull(error));
        return;
    }
    static const char eAcuteBang[] = "\xC3\xA9!";
    static const char cut[] = "!\xE2\x82";
    static const uint16_t wide[] = {'A', '!', 'A'};
    /* The text is three bytes but two characters, so length 2 tells the two ways of counting
       apart: two characters measure 5 + 6 = 11, two bytes only 5. Length 5 runs past the end and
       depends on the terminator to stop it, and length 1 covers the first character. The last text
       ends inside a three-byte sequence. */
    sys->logToConsole("text_utf8=%d,%d,%d,%d", g->getTextWidth(font, eAcuteBang, 2, kUTF8Encoding, 0),
                      g->getTextWidth(font, eAcuteBang, 5, kUTF8Encoding, 0),
                      g->getTextWidth(font, eAcuteBang, 1, kUTF8Encoding, 0),
                      g->getTextWidth(font, cut, 5, kUTF8Encoding, 0));
    /* Two units each of ASCII and UTF-16, so both should measure 'A' and '!', 4 + 6 = 10, and
       leave out the last 'A'. The third call passes no text but a length of 3. */
    sys->logToConsole("text_other=%d,%d,%d", g->getTextWidth(font, "A!A", 2, kASCIIEncoding, 0),
                      g->getTextWidth(font, wide, 2, kUTF16Encoding, 0), g->getTextWidth(font, NULL, 3, kASCIIEncoding, 0));

    LCDBitmap* glyphBitmap = NULL;
    int advance = -1;
    LCDFontGlyph* glyph = g->getFontGlyph(font, 'A', &glyphBitmap, &advance);
    int width = 0, height = 0;
    g->getBitmapData(glyphBitmap, &width, &height, NULL, NULL, NULL);
    char pixels[64] = {0};
    size_t n = 0;
    /* Draws the glyph as text, '#' for black and '.' for the rest, with '/' after each row. The
       limit leaves room for one more pixel, the slash and the terminator: at n = 61 the last pixel
       goes to 61 and the slash to 62, and byte 63 stays zero. */
    for (int y = 0; y < height && n + 2 < sizeof pixels; ++y) {
        for (int x = 0; x < width && n + 2 < sizeof pixels; ++x)
            pixels[n++] = g->getBitmapPixel(glyphBitmap, x, y) == kColorBlack ? '#' : '.';
        pixels[n++] = '/';
    }
    /* Looks up the same glyph by way of its page. The 1 in the log needs the glyph, its bitmap and
       its advance all to equal what getFontGlyph gave. */
    LCDFontPage* page = g->getFontPage(font, 'A');
    LCDBitmap* pageBitmap = NULL;
    int pageAdvance = -1;
    LCDFontGlyph* pageGlyph = g->getPageGlyph(page, 'A', &pageBitmap, &pageAdvance);
    sys->logToConsole("glyph=%d,%dx%d,%s,%d,%d", advance, width, height, pixels,
                      pageGlyph == glyph && pageBitmap == glyphBitmap && pageAdvance == advance,
                      g->getGlyphKerning(glyph, 'A', '!'));
    /* Both outputs get values a lookup would not produce, so the log shows whether a missing glyph
       leaves them alone or overwrites them. The font's address serves only as a recognisable
       pointer and is compared, not used as a bitmap. */
    advance = 77;
    glyphBitmap = (LCDBitmap*)font;
    LCDFontGlyph* none = g->getFontGlyph(font, 'Z', &glyphBitmap, &advance);
    sys->logToConsole("glyph_missing=%s,%d,%d", none == NULL ? "null" : "glyph", advance, glyphBitmap == (LCDBitmap*)font);
    sys->logToConsole("fontheight=%d,%d", (int)g->getFontHeight(font), (int)g->getFontHeight(NULL));

    /* The font's own bytes again through makeFontFromData, then a body that
     * claims pages it does not have. */
    static uint8_t hostile[128];
    memset(hostile, 0xFF, sizeof hostile);
    LCDFont* made = g->makeFontFromData(hostile, 0, 32 + (int)sizeof hostile);
    sys->logToConsole("makefont_hostile=%s", made == NULL ? "null" : "font");
}

/* Checks a player that draws into a bitmap, the answers for null or unknown players, and a video
   stream read from a file. Each player is freed before the bitmap it draws into, because
   setContext ties the player to that bitmap. */
static void checkVideo(void)
{
    const qv_video* v = api->graphics->video;
    const qv_sys* sys = api->system;
    LCDVideoPlayer* intro = v->loadVideo("intro");
    int width = 0, height = 0, count = 0, current = 0;
    float rate = 0;
    v->getInfo(intro, &width, &height, &rate, &count, &current);
    v->getInfo(intro, NULL, NULL, NULL, NULL, NULL);
    /* Runs before the log line and points at the same width, so a value written for a null player
       would appear in video_intro. */
    v->getInfo(NULL, &width, NULL, NULL, NULL, NULL);
    sys->logToConsole("video_intro=%s,%dx%d,%d,%g", intro != NULL ? "player" : "null", width, height, count, (double)rate);
    if (intro != NULL) {
        LCDBitmap* target = api->graphics->newBitmap(width, height, kColorBlack);
        v->setContext(intro, target);
        const int ok = v->renderFrame(intro, 0);
        sys->logToConsole("video_frame=%d,%d,%s", ok, (int)api->graphics->getBitmapPixel(target, 0, 0),
                          v->getContext(intro) == target ? "context" : "other");
        v->freePlayer(intro);
        api->graphics->freeBitmap(target);
    }
    v->freePlayer(NULL);
    LCDVideoPlayer* twice = v->loadVideo("twice.qvv");
    LCDVideoPlayer* missing = v->loadVideo("missing");
    /* A name of 399 characters plus the terminator, to see how loadVideo answers a path of that
       length. */
    char longPath[400];
    memset(longPath, 'v', sizeof longPath - 1);
    longPath[sizeof longPath - 1] = '\0';
    LCDVideoPlayer* tooLong = v->loadVideo(longPath);
    sys->logToConsole("video_missing=%s,%s,%s", twice == NULL ? "null" : "player", missing == NULL ? "null" : "player",
                      tooLong == NULL ? "null" : "player");
    sys->logToConsole("video_error=%s", v->getError(NULL) == NULL ? "null" : "text");

    /* "clip.qws": a timing packet and one key frame (white, a black bar
     * over rows 36 to 43), due at once. */
    const qv_videostream* s = api->graphics->videostream;
    LCDStreamPlayer* stream = s->newPlayer();
    SDFile* clip = api->file->open("clip.qws", kFileRead);
    if (stream != NULL && clip != NULL) {
        LCDBitmap* target = api->graphics->newBitmap(400, 240, kColorBlack);
        LCDVideoPlayer* shown = s->getVideoPlayer(stream);
        v->setContext(shown, target);
        s->setFile(stream, clip);
        /* Taken before the update, and the update's result is kept apart too, because the order of
           evaluation inside the log call is not fixed. The pair shows what a single update read
           from the file. */
        const int before = (int)s->getBytesRead(stream);
        const int updated = s->update(stream);
        /* Samples the two sides of the bar's upper edge: row 35 is the last white row and row 36
           the first black one. A picture shifted by one row would change one of the values. */
        sys->logToConsole("stream=%s,%d,%d,%d,%d,%d:%d,%s", "player", before, updated, (int)s->getBytesRead(stream),
                          s->getBufferedFrameCount(stream), (int)api->graphics->getBitmapPixel(target, 0, 35),
                          (int)api->graphics->getBitmapPixel(target, 0, 36), s->getFilePlayer(stream) != NULL ? "audio" : "none");
        s->setBufferSize(stream, -1, 1.0f); /* refused: the ring keeps its size */
        /* Both sources are set to null and the stream is updated once more, which has to work
           without a connection before the player is freed. */
        s->setHTTPConnection(stream, NULL);
        s->setTCPConnection(stream, NULL);
        s->update(stream);
        s->freePlayer(stream);
        api->graphics->freeBitmap(target);
    } else {
        sys->logToConsole("stream=%s,%s", stream == NULL ? "null" : "player", clip == NULL ? "nofile" : "file");
    }
    /* Closed only after the stream player is gone, since the player was given this file to read
       from. */
    if (clip != NULL) api->file->close(clip);
    s->freePlayer(NULL);
    sys->logToConsole("stream_null=%d,%u,%s", s->update(NULL), (unsigned)s->getBytesRead(NULL),
                      s->getVideoPlayer(NULL) == NULL ? "null" : "player");
}

static void checkTilemap(void)
{
    const qv_tilemap* t = api->graphics->tilemap;
    const qv_sys* sys = api->system;
    const char* error = NULL;
    LCDBitmapTable* cells = api->graphics->loadBitmapTable("cells", &error);
    LCDTileMap* map = t->newTilemap();
    t->setImageTable(map, cells);
    uint16_t tiles[] = {0, 1, 2, 3, 4, 5};
    /* Six tiles at three per row make 3 columns and 2 rows. Position 1,1 is index 1 * 3 + 1 = 4,
       and it is set to 0 below; position 2,0 still holds 2; 9,9 and 3,0 lie outside the map. */
    t->setTiles(map, tiles, 6, 3);
    int columns = 0, rows = 0;
    uint32_t width = 0, height = 0;
    t->getSize(map, &columns, &rows);
    t->getPixelSize(map, &width, &height);
    t->setTileAtPosition(map, 1, 1, 0);
    t->setTileAtPosition(map, 9, 9, 0);
    sys->logToConsole("tilemap=%dx%d,%ux%u,%d,%d,%d", columns, rows, (unsigned)width, (unsigned)height,
                      t->getTileAtPosition(map, 1, 1), t->getTileAtPosition(map, 2, 0), t->getTileAtPosition(map, 3, 0));
    /* The map goes before the image table it refers to. */
    t->freeTilemap(map);
    api->graphics->freeBitmapTable(cells);
}

/* First checks that a pop returns to the bitmap pushed before it: with b popped, the fill lands in
   a, so a reads black at 1,1 and b stays white. The second half follows the draw offset and text
   tracking through nested pushes. */
static void checkContexts(void)
{
    const qv_graphics* g = api->graphics;
    const qv_sys* sys = api->system;
    LCDBitmap* a = g->newBitmap(16, 16, kColorWhite);
    LCDBitmap* b = g->newBitmap(16, 16, kColorWhite);
    g->pushContext(a);
    g->pushContext(b);
    g->popContext();
    g->fillRect(0, 0, 4, 4, kColorBlack);
    sys->logToConsole("ctx_push_pop=%d,%d", (int)g->getBitmapPixel(a, 1, 1), (int)g->getBitmapPixel(b, 1, 1));
    g->popContext();

    /* The screen's offset survives two pushes and pops; each pushed context
     * starts from its own state and the text settings of the one below. */
    g->setDrawOffset(10, 20);
    g->setTextTracking(3);
    g->pushContext(a);
    const int inherited = g->getTextTracking();
    g->setDrawOffset(3, 3);
    g->setTextTracking(5);
    /* Pushes null on top of a and changes the offset there, so that the pop has something to undo:
       the offset must be back at 3,3 and the tracking at 5 for the work on a. */
    g->pushContext(NULL);
    g->setDrawOffset(50, 50);
    g->popContext();
    g->fillRect(0, 0, 2, 2, kColorBlack);
    const int inA = (int)g->getBitmapPixel(a, 3, 3);
    const int pushedTracking = g->getTextTracking();
    g->popContext();
    /* This pop and the next have no push left to match; a and null were already taken off. They
       check that popping an empty stack leaves the screen's state alone, so the tracking logged
       afterwards should still be 3. */
    g->popContext();
    g->popContext();
    g->fillRect(0, 0, 2, 2, kColorBlack);
    sys->logToConsole("ctx_state=%d,%d,%d,%d", inherited, pushedTracking, g->getTextTracking(), inA);
    /* Only the offset is reset; the text tracking of 3 remains set for whatever draws next. */
    g->setDrawOffset(0, 0);
    g->freeBitmap(a);
    g->freeBitmap(b);
}

static LCDBitmap* frameTarget = NULL;

/* Reads one bit from the frame buffer, with 52 bytes per row and the leftmost pixel in the high
   bit. For 21,21 that is byte 21 * 52 + 2 = 1094 and bit 2. There is no range check, so the caller
   must stay on the screen. */
static int screenPixel(int x, int y)
{
    const uint8_t* rows = api->graphics->getFrame();
    return (rows[y * 52 + x / 8] >> (7 - x % 8)) & 1;
}

/* The first update pushes a bitmap and leaves it pushed on purpose. The second draws without any
   push: 20,20 is outside the 8 by 8 bitmap, so the pixel at 21,21 turns black only if drawing is
   back on the screen. The other two values show where the first update's fill went. */
static void framesUpdate(void)
{
    const qv_graphics* g = api->graphics;
    if (updates == 1) {
        frameTarget = g->newBitmap(8, 8, kColorWhite);
        g->pushContext(frameTarget);
        g->fillRect(0, 0, 2, 2, kColorBlack);
    } else if (updates == 2) {
        g->fillRect(20, 20, 4, 4, kColorBlack);
        api->system->logToConsole("frames=%d,%d,%d", screenPixel(21, 21), screenPixel(1, 1),
                                  (int)g->getBitmapPixel(frameTarget, 1, 1));
        g->freeBitmap(frameTarget);
    }
}

/* Draws one case of the goldens' table into the current context, from a
 * white screen and the default settings. */
PROBE_EXPORT int qvprobe_draw(const char* name, LCDBitmap* bitmap, LCDBitmap* masked, LCDFont* font,
                              LCDBitmapTable* table)
{
    const qv_graphics* g = api->graphics;
#define CASE(text) (strcmp(name, text) == 0)
    /* Each case starts from the same settings because all of them are set here, not undone after
       the case before. The end of the function restores only the draw mode and the stencil, so
       offset, clip, font and cap style stay as the case left them until the next call. */
    g->setDrawMode(kDrawModeCopy);
    g->setLineCapStyle(kLineCapStyleButt);
    g->setDrawOffset(0, 0);
    g->clearClipRect();
    g->setStencil(NULL);
    g->setFont(NULL);
    g->setTextTracking(0);
    g->setTextLeading(0);
    g->clear(kColorWhite);
    if (CASE("line_butt") || CASE("line_square") || CASE("line_round")) {
        g->setLineCapStyle(CASE("line_butt") ? kLineCapStyleButt
                                             : CASE("line_square") ? kLineCapStyleSquare : kLineCapStyleRound);
        g->drawLine(10, 10, 120, 60, 7, kColorBlack);
        g->drawLine(30, 100, 30, 100, 9, kColorBlack);
        g->drawLine(200, 20, 150, 150, 1, (LCDColor)checker);
    } else if (CASE("shapes")) {
        g->drawRect(5, 5, 50, 30, kColorBlack);
        g->fillRect(60, 5, 40, 30, (LCDColor)checker);
        g->fillTriangle(120, 10, 200, 40, 140, 90, kColorBlack);
        g->drawEllipse(10, 60, 80, 50, 3, 30, 300, kColorBlack);
        g->fillEllipse(100, 100, 70, 40, 0, 0, kColorXOR);
        g->setPixel(300, 200, kColorBlack);
    } else if (CASE("roundrect")) {
        g->drawRoundRect(10, 10, 80, 40, 8, 3, kColorBlack);
        g->fillRoundRect(100, 10, 60, 40, 10, (LCDColor)checker);
    } else if (CASE("polygon")) {
        int points[] = {10, 10, 100, 20, 40, 90, 120, 80, 20, 50};
        g->fillPolygon(5, points, kColorBlack, kPolygonFillEvenOdd);
        g->fillPolygon(5, points, kColorBlack, kPolygonFillNonZero);
    } else if (CASE("bitmap_modes")) {
        g->fillRect(0, 100, 400, 40, kColorBlack);
        /* Draws all eight modes side by side, 45 pixels apart, from x = 10 to x = 325. The flip
           follows the mode number modulo 4, and the lower row, which lies on the black band, is
           one flip ahead of the upper. */
        for (int mode = 0; mode < 8; ++mode) {
            g->setDrawMode((LCDDrawMode)mode);
            g->drawBitmap(masked, 10 + mode * 45, 10, (LCDFlip)(mode % 4));
            g->drawBitmap(bitmap, 10 + mode * 45, 110, (LCDFlip)((mode + 1) % 4));
        }
    } else if (CASE("tiled")) {
        g->setDrawMode(kDrawModeXOR);
        g->fillRect(0, 0, 60, 60, kColorBlack);
        g->tileBitmap(bitmap, 5, 5, 100, 50, kImageFlippedX);
    } else if (CASE("scaled")) {
        g->drawScaledBitmap(bitmap, 10, 10, 2.5f, 3.0f);
        g->setDrawMode(kDrawModeInverted);
        g->drawScaledBitmap(masked, 200, 100, -1.5f, 1.0f);
    } else if (CASE("rotated")) {
        g->drawRotatedBitmap(bitmap, 100, 100, 30.0f, 0.5f, 0.5f, 2.0f, 2.0f);
        g->setDrawMode(kDrawModeBlackTransparent);
        g->drawRotatedBitmap(masked, 250, 120, -75.0f, 0.0f, 1.0f, 1.0f, 1.5f);
    } else if (CASE("text")) {
        g->setFont(font);
        g->setTextTracking(2);
        g->setTextLeading(3);
        g->drawText("A!A\nAA", 6, kASCIIEncoding, 10, 10);
        g->setDrawMode(kDrawModeFillBlack);
        /* Three characters in four bytes: if the length were taken as bytes, the final 'A' would
           be missing. */
        g->drawText("\xC3\xA9!A", 3, kUTF8Encoding, 10, 50);
    } else if (CASE("text_system")) {
        g->drawText("Quorvane", 8, kASCIIEncoding, 10, 10);
        /* Setting a font and then null checks that null brings the default font back for the text
           drawn next. */
        g->setFont(font);
        g->setFont(NULL);
        g->drawTextInRect("system font", 11, kASCIIEncoding, 10, 40, 200, 40, kWrapClip, kAlignRight);
    } else if (CASE("text_rect")) {
        g->setFont(font);
        g->setTextTracking(1);
        g->setTextLeading(2);
        g->drawTextInRect("AA !A A!A AA", 12, kASCIIEncoding, 10, 10, 30, 60, kWrapWord, kAlignCenter);
    } else if (CASE("tilemap")) {
        LCDTileMap* map = g->tilemap->newTilemap();
        g->tilemap->setImageTable(map, table);
        uint16_t tiles[] = {0, 1, 2, 3, 4, 5, 5, 4, 3};
        g->tilemap->setTiles(map, tiles, 9, 3);
        g->setDrawMode(kDrawModeNXOR);
        g->tilemap->drawAtPoint(map, 10.7f, 20.2f);
        g->tilemap->freeTilemap(map);
    } else if (CASE("offset_clip")) {
        g->setDrawOffset(5, 7);
        g->setClipRect(0, 0, 50, 50);
        g->fillRect(-10, -10, 200, 200, kColorBlack);
        g->setScreenClipRect(100, 100, 30, 30);
        g->fillRect(0, 0, 400, 240, (LCDColor)checker);
    } else if (CASE("stencil")) {
        g->setStencilImage(masked, 1);
        g->fillRect(0, 0, 200, 100, kColorBlack);
        g->setStencil(NULL);
    } else {
        /* An unknown name returns 0, but the screen has already been cleared and the settings
           reset by then. */
        return 0;
    }
#undef CASE
    g->setDrawMode(kDrawModeCopy);
    g->setStencil(NULL);
    return 1;
}

/* For Lua (registered by the test) while a Lua context targets an image:
 * the C stack pushes and pops its own bitmap, and its default context
 * still draws on the screen. */
PROBE_EXPORT int qvprobe_mixed(lua_State* L)
{
    (void)L;
    const qv_graphics* g = api->graphics;
    /* The bitmap is 16 by 16 and the second fill is at 30,30, so that fill cannot land in it by
       mistake. In the log 9,9 is inside the first fill and should be black, while 1,1 stays white. */
    LCDBitmap* mine = g->newBitmap(16, 16, kColorWhite);
    g->pushContext(mine);
    g->fillRect(8, 8, 4, 4, kColorBlack);
    g->popContext();
    g->fillRect(30, 30, 4, 4, kColorBlack);
    api->system->logToConsole("mixed=%d,%d", (int)g->getBitmapPixel(mine, 9, 9), (int)g->getBitmapPixel(mine, 1, 1));
    g->freeBitmap(mine);
    return 0;
}

static int update(void* userdata);
static void reportNoLua(void);
/* A game of qvxversion 30100 reads score entries 24 bytes apart. */
static size_t scoreStride = 16;

/* --- network ---------------------------------------------------------- */

static pthread_t mainThread;
/* The one connection of the http groups. Null means it was not made or was already released;
   update and the release code test it so that it is not read or released again. */
static HTTPConnection* http = NULL;
static int responses = 0;
/* The value of updates from which the body may be read, or 0 when no read is waiting. */
static int readDue = 0;
static int completes = 0;
static int headersReceived = 0;

static int startsWith(const char* prefix) { return strncmp(group, prefix, strlen(prefix)) == 0; }

static void checkThread(const char* callback)
{
    if (!pthread_equal(pthread_self(), mainThread)) api->system->logToConsole("offthread=%s", callback);
}

static void onHeader(HTTPConnection* connection, const char* key, const char* value)
{
    (void)connection;
    checkThread("header");
    /* Logs only names starting with "X-", so ordinary headers, which may vary from run to run,
       stay out of the results. */
    if (strncmp(key, "X-", 2) == 0) api->system->logToConsole("header %s: %s", key, value);
}

static void onHeadersReceived(HTTPConnection* connection)
{
    checkThread("headersreceived");
    (void)connection;
    api->system->logToConsole("headersreceived=%d", ++headersReceived);
}

/* Where a lifetime group lets go of its connection: 1 in the response
 * callback (the completion and closed notices are still to come), 2 in the
 * closed callback. */
static int releaseIn = 0;

static void releaseConnection(void)
{
    /* http is cleared straight after the release, because update and later callbacks use it as the
       sign that the connection may still be used. */
    api->network->http->release(http);
    http = NULL;
    api->system->logToConsole("released=1");
}

static void onResponse(HTTPConnection* connection)
{
    (void)connection;
    checkThread("response");
    api->system->logToConsole("response %d", ++responses);
    /* A notice that comes when updates is 5 sets the read for update 7. If a second response comes
       before then, the time moves back and a single read takes what both have delivered. */
    readDue = updates + 2;
    if (releaseIn == 1 && http != NULL) releaseConnection();
}

static void onClosed(HTTPConnection* connection, int error)
{
    checkThread("closed");
    /* The userdata is asked for before the possible release below, while the connection is still
       held. */
    api->system->logToConsole("closed=%d,%s", error, api->network->http->getUserdata(connection) == &responses ? "kept" : "lost");
    if (releaseIn == 2 && http != NULL) releaseConnection();
}

static void onComplete(HTTPConnection* connection)
{
    (void)connection;
    checkThread("complete");
    api->system->logToConsole("complete=%d", ++completes);
}

static void readResponse(void)
{
    char buffer[70000];
    /* One read per due time, with room for 70000 bytes; the logged count is what had arrived and
       been kept by then. */
    const int n = api->network->http->read(http, buffer, sizeof buffer);
    api->system->logToConsole("read %d", n);
}

/* Which callbacks a group sets. */
enum { kAllCallbacks, kHeadersReceivedOnly, kHeaderCallbacks };

/* The callbacks parameter decides what is installed: the headers-received and closed callbacks are
   set in each case, header and completion in all but the quiet one, and the response callback only
   with kAllCallbacks. Without a response callback readDue stays 0, so update never reads the body. */
static void startHTTP(int port, int callbacks)
{
    const qv_http* h = api->network->http;
    http = h->newConnection("127.0.0.1", port, 0);
    api->system->logToConsole("http_new=%s", http != NULL ? "ok" : "null");
    if (http == NULL) return;
    /* The address of responses serves as a marker: getUserdata must give back the same pointer
       here and again in onClosed. */
    h->setUserdata(http, &responses);
    api->system->logToConsole("http_userdata=%s", h->getUserdata(http) == &responses ? "kept" : "lost");
    h->setKeepAlive(http, 1);
    h->setHeadersReadCallback(http, onHeadersReceived);
    if (callbacks != kHeadersReceivedOnly) {
        h->setHeaderReceivedCallback(http, onHeader);
        h->setRequestCompleteCallback(http, onComplete);
    }
    if (callbacks == kAllCallbacks) h->setResponseCallback(http, onResponse);
    h->setConnectionClosedCallback(http, onClosed);
    api->system->logToConsole("http_get=%d,%d", h->get(http, "/one", NULL, 0), h->get(http, "/two", NULL, 0));
}

/* "streamhttp:PORT": a video stream over the game's own HTTP connection.
 * While the stream has the connection the game's callbacks stay quiet and
 * its userdata reads null; once the stream is freed both are the game's
 * again. */
static LCDStreamPlayer* httpStream = NULL;
static HTTPConnection* streamConnection = NULL;
static LCDBitmap* streamTarget = NULL;
/* Starts at -1 so that a first count of 0 is logged too; after that only changes are. */
static int streamLastRead = -1;
static int streamHeaders = 0;
static int streamReleaseIn = 0;
static int streamMarker = 0;

static void onStreamHeader(HTTPConnection* connection, const char* key, const char* value)
{
    (void)connection;
    (void)key;
    (void)value;
    ++streamHeaders;
}

static void onStreamClosed(HTTPConnection* connection, int error)
{
    (void)error;
    api->system->logToConsole("streamclosed=%s",
                              api->network->http->getUserdata(connection) == &streamMarker ? "kept" : "lost");
}

/* Sets up the game's own userdata and callbacks and sends the request before lending the
   connection to the stream. The values set here are the ones updateHTTPStream expects to find
   again once the stream is freed. */
static void startHTTPStream(int port)
{
    const qv_http* h = api->network->http;
    const qv_videostream* s = api->graphics->videostream;
    streamConnection = h->newConnection("127.0.0.1", port, 0);
    httpStream = s->newPlayer();
    if (streamConnection == NULL || httpStream == NULL) {
        api->system->logToConsole("streamhttp=null");
        return;
    }
    h->setUserdata(streamConnection, &streamMarker);
    h->setHeaderReceivedCallback(streamConnection, onStreamHeader);
    h->setConnectionClosedCallback(streamConnection, onStreamClosed);
    streamTarget = api->graphics->newBitmap(400, 240, kColorBlack);
    api->graphics->video->setContext(s->getVideoPlayer(httpStream), streamTarget);
    api->system->logToConsole("streamhttp_get=%d", h->get(streamConnection, "/clip.qws", NULL, 0));
    s->setHTTPConnection(httpStream, streamConnection);
    s->setHTTPConnection(httpStream, streamConnection); /* the same one again changes nothing */
    api->system->logToConsole("streamhttp_lent=%s", h->getUserdata(streamConnection) == NULL ? "null" : "other");
}

/* Runs in two phases. While the stream exists it is updated until bytes have come and no frame is
   waiting, then the frame is logged and the player freed. After that it only counts down to the
   release of the connection. */
static void updateHTTPStream(void)
{
    const qv_videostream* s = api->graphics->videostream;
    const qv_http* h = api->network->http;
    if (httpStream == NULL) {
        /* Set to 3 when the player is freed, so the release comes in the third update after that
           one: freed in update 10, released in update 13. Until then a closed notice can still
           reach onStreamClosed. At 0 the test fails, so the release happens once. */
        if (streamReleaseIn > 0 && --streamReleaseIn == 0) {
            h->release(streamConnection);
            streamConnection = NULL;
            api->system->logToConsole("streamhttp_released=1");
        }
        return;
    }
    s->update(httpStream);
    const int read = (int)s->getBytesRead(httpStream);
    if (read != streamLastRead) {
        streamLastRead = read;
        api->system->logToConsole("streamread=%d", read);
    }
    /* The whole stream is one small response: once bytes came and no frame
     * waits, the frame was drawn. */
    if (read == 0 || s->getBufferedFrameCount(httpStream) != 0) return;
    api->system->logToConsole("streamframe=%d:%d,%d", (int)api->graphics->getBitmapPixel(streamTarget, 0, 35),
                              (int)api->graphics->getBitmapPixel(streamTarget, 0, 36), streamHeaders);
    /* The player goes first: it still has the bitmap as its context, and freeing it is what gives
       the connection back, which the userdata check below depends on. */
    s->freePlayer(httpStream);
    httpStream = NULL;
    api->graphics->freeBitmap(streamTarget);
    streamTarget = NULL;
    api->system->logToConsole("streamhttp_back=%s", h->getUserdata(streamConnection) == &streamMarker ? "kept" : "lost");
    streamReleaseIn = 3;
}

static const char* errorText(const char* error) { return error != NULL ? error : "(null)"; }

/* Reads the entries by byte offset, since the spacing is chosen at run time and may differ from
   the size of the score type in the header. The list is freed at the end, after the names it
   points to have been copied into the text. */
static void onScores(QVScoresList* list, const char* error)
{
    checkThread("scores");
    if (list == NULL) {
        api->system->logToConsole("scores=null,%s", errorText(error));
        return;
    }
    /* Each entry as {rank, value, name} at the stride the game expects,
     * with the 8 bytes after the name of a 24-byte entry. */
    char entries[256] = "";
    for (uint32_t i = 0; i < list->count; ++i) {
        const char* entry = (const char*)list->scores + scoreStride * i;
        uint32_t rank, value;
        const char* name;
        uint64_t tail = 0;
        /* Copies the fields out by memcpy at offsets 0, 4 and 8, which needs no structure type for
           the 24-byte form. tail stays 0 unless the stride is 24. */
        memcpy(&rank, entry, 4);
        memcpy(&value, entry + 4, 4);
        memcpy(&name, entry + 8, sizeof name);
        if (scoreStride == 24) memcpy(&tail, entry + 16, 8);
        char one[64];
        snprintf(one, sizeof one, "%u:%u:%s:%u;", (unsigned)rank, (unsigned)value, name != NULL ? name : "(null)",
                 (unsigned)tail);
        /* The limit leaves one byte for the terminator, so a long list is cut off at 255
           characters. */
        strncat(entries, one, sizeof entries - strlen(entries) - 1);
    }
    api->system->logToConsole("scores=%u,%s,%s", (unsigned)list->count, entries, errorText(error));
    api->scoreboards->freeScoresList(list);
}

static void onRefusedScores(QVScoresList* list, const char* error)
{
    checkThread("refused");
    api->system->logToConsole("refused=%s,%s", list == NULL ? "null" : "list", errorText(error));
    if (list != NULL) api->scoreboards->freeScoresList(list);
}

static void onBoards(QVBoardsList* boards, const char* error)
{
    checkThread("boards");
    api->system->logToConsole("boards=%s,%s", boards == NULL ? "null" : "list", errorText(error));
    api->scoreboards->freeBoardsList(boards);
}

/* Shared by the personal best and the added score, and it takes over the score: after the log line
   the record is freed, so a caller must not use it afterwards. */
static void logScore(const char* name, QVScore* score, const char* error)
{
    checkThread(name);
    if (score == NULL)
        api->system->logToConsole("%s=null,%s", name, errorText(error));
    else
        api->system->logToConsole("%s=%u:%u:%s:%s,%s", name, (unsigned)score->rank, (unsigned)score->value,
                                  score->player != NULL ? score->player : "(null)",
                                  score->boardID != NULL ? score->boardID : "(null)", errorText(error));
    api->scoreboards->freeScore(score);
}

static void onBest(QVScore* score, const char* error) { logScore("best", score, error); }
static void onAdded(QVScore* score, const char* error) { logScore("added", score, error); }

/* The boards as "id:name;" pairs. */
static void onBoardsListed(QVBoardsList* boards, const char* error)
{
    checkThread("boardlist");
    char text[256] = "";
    /* The null test sits in the loop condition, so a missing list skips the loop and is reported
       as null below. */
    for (uint32_t i = 0; boards != NULL && i < boards->count; ++i) {
        char one[64];
        snprintf(one, sizeof one, "%s:%s;", boards->boards[i].boardID, boards->boards[i].name);
        strncat(text, one, sizeof text - strlen(text) - 1);
    }
    api->system->logToConsole("boardlist=%s,%s", boards == NULL ? "null" : text, errorText(error));
    api->scoreboards->freeBoardsList(boards);
}

/* "scoresvc:BOARD": the board list and the personal best first; the score
 * is added once the best has come back (the order the service sees). */
static const char* serviceBoard = NULL;

/* Starts the add from inside the callback, which is what fixes the order of the two requests. It
   does so whether or not the best score came back with an error. onBest frees the score first, so
   it is not used again here. */
static void onBestThenAdd(QVScore* score, const char* error)
{
    onBest(score, error);
    api->system->logToConsole("add_started=%d", api->scoreboards->addScore(serviceBoard, 42, onAdded));
}

static void startServiceScores(const char* board)
{
    serviceBoard = board;
    api->system->logToConsole("service_started=%d,%d", api->scoreboards->getScoreboards(onBoardsListed),
                              api->scoreboards->getPersonalBest(board, onBestThenAdd));
}

static void startScores(const char* board)
{
    api->system->logToConsole("scores_started=%d,%d,%d", api->scoreboards->getScores(board, onScores),
                              api->scoreboards->getScores("../outside", onRefusedScores),
                              api->scoreboards->getScoreboards(onBoards));
}

static void reportWifiSlots(void)
{
    const qv_network* n = api->network;
    api->system->logToConsole("wifi=%s,%s,%s", n->wifiGet != NULL ? "set" : "null",
                              n->wifiGetChunked != NULL ? "set" : "null", n->wifiPost != NULL ? "set" : "null");
}

static int wifiTag = 0;

/* Serves both the get and the post and tells them apart by userdata: the address of wifiTag means
   get, the address one past it means post. Those pointers are only compared, so nothing is read
   from the second one. */
static void onWifi(int status, const char* body, int length, int total, void* userdata)
{
    char text[64];
    /* Prints by length, so the body needs no terminator. A length of 60 or more prints as an empty
       text, while the length itself is still logged. */
    snprintf(text, sizeof text, "%.*s", length > 0 && length < 60 ? length : 0, body != NULL ? body : "");
    api->system->logToConsole("wifi_%s=%d,%s,%d,%d,%s", userdata == &wifiTag ? "get" : "post", status, text, length,
                              total, userdata == &wifiTag || userdata == &wifiTag + 1 ? "tag" : "lost");
}

/* 0 in "wifistop:" groups: the game refuses the data, which ends the
 * request. */
static int acceptChunks = 1;
static int chunkResponses = 0;

static int onChunkResponse(int status, const uint8_t* data, int length, void* userdata)
{
    (void)data;
    api->system->logToConsole("chunk_response=%d,%d,%s", status, length, userdata == &wifiTag ? "tag" : "lost");
    api->system->logToConsole("chunk_responses=%d", ++chunkResponses);
    return acceptChunks;
}

static void onChunkHeader(const char* key, const char* value, void* userdata)
{
    (void)userdata;
    if (strncmp(key, "X-", 2) == 0) api->system->logToConsole("chunk_header=%s:%s", key, value);
}

static void onChunkComplete(int status, void* userdata)
{
    api->system->logToConsole("chunk_complete=%d,%s", status, userdata == &wifiTag ? "tag" : "lost");
}

/* Filled by position: the first slot stays null, then response, complete and header. The table is
   passed by address, so it is static and outlives the request. */
static const WifiChunkedCallbacks chunkCallbacks = {NULL, onChunkResponse, onChunkComplete, onChunkHeader};
/* "wifinoresp:" groups: a game that gives no response callback. */
static const WifiChunkedCallbacks completeOnlyCallbacks = {NULL, NULL, onChunkComplete, onChunkHeader};
static const WifiChunkedCallbacks* chunked = &chunkCallbacks;

/* The older Wi-Fi requests of a system game, to 127.0.0.1 at the port. */
static void startWifi(const char* port)
{
    const qv_network* n = api->network;
    char host[32];
    snprintf(host, sizeof host, "127.0.0.1:%s", port);
    /* Sent with strlen, so the length given leaves out the terminator. */
    const char headers[] = "X-Probe: yes\r\n";
    api->system->logToConsole("wifi_started=%d,%d,%d",
                              n->wifiGet(host, "/get", headers, strlen(headers), onWifi, &wifiTag),
                              n->wifiPost(host, "/post", NULL, 0, "a=1&b=2", 7, onWifi, &wifiTag + 1),
                              n->wifiGetChunked(host, "/chunked", NULL, 0, chunked, &wifiTag));
}

/* Matches the group's prefix and passes on what follows the colon, so each offset must equal the
   length of its prefix: 5 for "http:", 12 for "httpheaders:". Because the colon is part of the
   prefix, "http:" does not match "httpquiet:". The thread is stored before the first request
   starts. */
static void startNetwork(void)
{
    mainThread = pthread_self();
    if (startsWith("http:")) startHTTP(atoi(group + 5), kAllCallbacks);
    if (startsWith("httpquiet:")) startHTTP(atoi(group + 10), kHeadersReceivedOnly);
    if (startsWith("httpheaders:")) startHTTP(atoi(group + 12), kHeaderCallbacks);
    if (startsWith("wifi:") || startsWith("wifistop:") || startsWith("wifinoresp:")) {
        /* Only "wifi:" accepts the data. "wifinoresp:" gets 0 as well, but its callback table has
           no response entry, so the value is not used there. */
        acceptChunks = startsWith("wifi:");
        chunked = startsWith("wifinoresp:") ? &completeOnlyCallbacks : &chunkCallbacks;
        startWifi(strchr(group, ':') + 1);
        api->system->setUpdateCallback(update, NULL);
    }
    if (startsWith("httprelease")) {
        /* The prefix without digit and colon is 11 characters, so group[11] is the digit and the
           port starts at 13. */
        releaseIn = group[11] == '1' ? 1 : 2;
        startHTTP(atoi(group + 13), kAllCallbacks);
    }
    if (startsWith("scores:")) startScores(group + 7);
    if (startsWith("scoresvc:")) startServiceScores(group + 9);
    if (startsWith("streamhttp:")) startHTTPStream(atoi(group + 11));
    if (startsWith("scores24:")) {
        scoreStride = 24;
        startScores(group + 9);
    }
    /* The shorter prefix "scores" covers all three score groups. For the http groups the update
       callback is set only if a connection was made. */
    if (http != NULL || startsWith("scores") || startsWith("streamhttp:")) api->system->setUpdateCallback(update, NULL);
}

/* The stream and http groups return early and so write no "update" lines; their logs hold only
   network results. The remaining groups log one line per call, apart from "frames" and
   "updateerror". */
static int update(void* userdata)
{
    (void)userdata;
    ++updates;
    if (startsWith("streamhttp:")) {
        updateHTTPStream();
        return 1;
    }
    /* releaseIn keeps the release groups on this path after http has become null; without it they
       would fall through and start logging "update". */
    if (releaseIn != 0 || http != NULL) {
        if (http != NULL && readDue != 0 && updates >= readDue) {
            readDue = 0;
            readResponse();
        }
        return 1;
    }
    if (isGroup("frames")) framesUpdate();
    if (isGroup("nolua") && updates == 1) reportNoLua();
    if (isGroup("updateerror"))
        api->system->error("update failed in frame %d", updates);
    else if (!isGroup("frames"))
        api->system->logToConsole("update");
    return 1;
}

static int buttons(uint32_t button, int down, uint32_t when, void* userdata)
{
    (void)when;
    (void)userdata;
    api->system->logToConsole("button=%u,%d", (unsigned)button, down);
    return 0;
}

/* A C function for Lua (registered by the test): raises a 1500-character
 * text through the system table's error slot. */
PROBE_EXPORT int qvprobe_raise(lua_State* L)
{
    (void)L;
    /* 1500 characters and the terminator. The text goes through "%s" so that it is data and not a
       format. */
    char text[1501];
    memset(text, 'x', 1500);
    text[1500] = '\0';
    api->system->error("%s", text);
    api->system->logToConsole("raise_returned=1");
    return 0;
}

PROBE_EXPORT int qvprobe_updates(void) { return updates; }

/* --- Lua table ------------------------------------------------------------ */

/* Argument 1 must be an image: anything else raises the argument error,
 * which ends this call before the log line. */
static int bitmapWidth(lua_State* L)
{
    (void)L;
    int width = 0;
    LCDBitmap* bitmap = api->lua->getBitmap(1);
    api->graphics->getBitmapData(bitmap, &width, NULL, NULL, NULL, NULL);
    api->system->logToConsole("bitmap_returned=%d", width);
    api->lua->pushInt(width);
    return 1;
}

/* A failed call raises through this frame: the log line never comes. */
static int callOld(lua_State* L)
{
    (void)L;
    api->lua->callFunction_deprecated(api->lua->getArgString(1), 0);
    api->system->logToConsole("callold_returned=1");
    return 0;
}

/* Runs from the init Lua event, because adding functions needs the Lua state, which a game that
   sets its own update at init does not get. */
static void installLuaFunctions(void)
{
    const char* error = NULL;
    const int a = api->lua->addFunction(bitmapWidth, "probe.bitmapWidth", &error);
    const int b = api->lua->addFunction(callOld, "probe.callOld", &error);
    api->system->logToConsole("lua_added=%d,%d", a, b);
}


/* Makes one call after another into the Lua table and logs each answer. error is set back to null
   before each call that takes it, so a message belongs to the call on its own line. */
static void reportNoLua(void)
{
    const qv_lua* lua = api->lua;
    const char* error = NULL;
    int result = lua->callFunction("quorvane.update", 0, &error);
    api->system->logToConsole("nolua_call=%d,%s", result, orNull(error));
    error = NULL;
    result = lua->addFunction(bitmapWidth, "probe.f", &error);
    api->system->logToConsole("nolua_add=%d,%s", result, orNull(error));
    error = NULL;
    result = lua->registerClass("probe.c", NULL, NULL, 0, &error);
    api->system->logToConsole("nolua_class=%d,%s", result, orNull(error));
    const char* type = "unset";
    result = lua->getArgType(1, &type);
    api->system->logToConsole("nolua_args=%d,%d,%s,%d", lua->getArgCount(), result, orNull(type), lua->argIsNil(1));
    /* Stands in for an object: its address is passed where a Lua object or a userdata pointer is
       expected, so these calls have to answer without looking inside it. */
    int x = 1;
    /* Neither push returns anything; reaching the log line below is the result. */
    lua->pushInt(1);
    lua->pushSprite(NULL);
    api->system->logToConsole("nolua_null=%s,%s,%s,%s,%s,%s",
                              lua->pushObject(&x, "probe.c", 0) == NULL ? "null" : "set",
                              lua->getArgString(1) == NULL ? "null" : "set",
                              lua->getBitmap(1) == NULL ? "null" : "set",
                              lua->getSprite(1) == NULL ? "null" : "set",
                              lua->retainObject((LuaObject*)(void*)&x) == NULL ? "null" : "set",
                              lua->getArgObject(1, "probe.c", NULL) == NULL ? "null" : "set");
    api->system->logToConsole("nolua_values=%d,%d,%d", lua->getUserValue((LuaObject*)(void*)&x, 1),
                              lua->setUserValue((LuaObject*)(void*)&x, 1), lua->indexMetatable());
    /* Nothing to raise into: the game's error report has it. */
    lua->callFunction_deprecated("quorvane.update", 0);
    api->system->logToConsole("nolua_old=returned");
}

/* Handles each event in the same order: store the table, log the event, then act. group is filled
   in the init event, so the tests on later events depend on init having come first. It returns 0
   for every event. */
PROBE_EXPORT int eventHandler(QVApi* table, QVGameEvent event, uint32_t arg)
{
    api = table;
    api->system->logToConsole("event=%d,%u", (int)event, (unsigned)arg);
    if (event == kEventInit) {
        const char* args = api->system->getLaunchArgs(NULL);
        /* Copies the arguments because they are needed long after this event. Anything beyond 63
           characters is cut off, which would shorten a long board name. */
        snprintf(group, sizeof group, "%s", args != NULL ? args : "");
        api->system->logToConsole("group=%s", group);
        if (isGroup("system")) {
            checkTables();
            checkDisplay();
            checkDates();
            checkFiles();
            checkJSON();
            reportSystemInfo();
        }
        if (isGroup("flip")) api->display->setFlipped(1, 0);
        if (isGroup("gfx")) {
            checkBitmaps();
            checkBitmapData();
            checkLoads();
            checkText();
            checkVideo();
            checkTilemap();
        }
        if (isGroup("context")) checkContexts();
        /* Called for every group, before the playing test and before any network request; only
           "soundplay" goes on to start voices. */
        probeSoundInit();
        if (isGroup("soundplay")) probeSoundPlay(api);
        startNetwork();
        if (isGroup("cupdate") || isGroup("updateerror") || isGroup("frames") || isGroup("nolua"))
            api->system->setUpdateCallback(update, NULL);
        if (isGroup("cupdate")) api->system->setButtonCallback(buttons, NULL, 8);
    }
    if (event == kEventInitLua && isGroup("luaupdate")) api->system->setUpdateCallback(update, NULL);
    if (event == kEventInitLua && isGroup("lua")) installLuaFunctions();
    if (event == kEventKeyPressed && arg == 'i') reportSystemInfo();
    if (event == kEventKeyPressed && arg == 'd')
        api->system->logToConsole("device=%s", api->device == NULL ? "null" : "set");
    if (event == kEventKeyPressed && arg == 'w') reportWifiSlots();
    return 0;
}
