/*
 * The interface of a native ("C") Quorvane game.
 *
 * A C game is a shared library named "qvex.so" in its bundle folder that
 * exports one function:
 *
 *     int eventHandler(QVApi* api, QVGameEvent event, uint32_t arg);
 *
 * The runtime calls it with the API table below on every event (see
 * QVGameEvent). Everything the game does goes through that table: a fixed
 * tree of function-pointer tables. A slot never moves; a superseded function
 * keeps its slot (its name ends in "_deprecated") and new functions are
 * appended at the end of a table. A slot named "reservedN" holds no function
 * and must not be called.
 *
 * Build games with unwind tables (-funwind-tables, the default on x86_64):
 * errors raised in the game's Lua code unwind through the game's own frames,
 * for instance when `system->error` or a Lua argument check fails inside a
 * C function that Lua called.
 *
 * Memory the game gets from the runtime (formatted strings, query results,
 * localised texts) lives on the game heap: free it with
 * `api->system->realloc(pointer, 0)`.
 *
 * This header compiles as C11 and as C++ (C++11 and later).
 */
#ifndef QUORVANE_QUORVANE_H
#define QUORVANE_QUORVANE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* C++ spells the check static_assert; C11 has _Static_assert as a keyword but static_assert only
   as a macro of assert.h, which this header does not include. One name for both lets the size
   checks below serve either language, and a failed check stops the build instead of letting memory
   be misread at run time. */
#define QV_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define QV_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* Every table is an array of pointers: N slots take N pointers. */
#define QV_TABLE_SIZE_CHECK(type, slots) \
    QV_STATIC_ASSERT(sizeof(type) == (slots) * sizeof(void*), #type " must have " #slots " slots")

/* bytes counts the padding too. Unlike the table check, which scales with the pointer size, this
   one holds fixed numbers: QVLuaReg is two pointers, 16 bytes with 8-byte pointers but 8 with
   4-byte ones, so a 32-bit build stops at these checks. */
#define QV_RECORD_SIZE_CHECK(type, bytes) QV_STATIC_ASSERT(sizeof(type) == (bytes), #type " must be " #bytes " bytes")

/* ------------------------------------------------------------------------
 * Opaque handles: the game only ever holds pointers to these.
 */
typedef struct LCDBitmap LCDBitmap;
/* These structs are declared but not defined here, so the game can neither take their size nor
   copy them nor read a field; it can only pass the pointer back to a table function. The types are
   distinct, so the compiler reports an LCDBitmapTable passed where an LCDBitmap is asked for. */
typedef struct LCDBitmapTable LCDBitmapTable;
typedef struct LCDFont LCDFont;
typedef struct LCDFontPage LCDFontPage;
typedef struct LCDFontGlyph LCDFontGlyph;
typedef struct LCDVideoPlayer LCDVideoPlayer;
typedef struct LCDTileMap LCDTileMap;
typedef struct LCDStreamPlayer LCDStreamPlayer;
typedef struct LCDSprite LCDSprite;
typedef struct QVMenuItem QVMenuItem;
typedef struct LuaObject LuaObject;
typedef struct SoundChannel SoundChannel;
typedef struct SoundSource SoundSource;
typedef struct FilePlayer FilePlayer;
typedef struct AudioSample AudioSample;
typedef struct SamplePlayer SamplePlayer;
typedef struct QVSynth QVSynth;
typedef struct SoundSequence SoundSequence;
typedef struct SequenceTrack SequenceTrack;
typedef struct SynthInstrument SynthInstrument;
typedef struct SoundEffect SoundEffect;
typedef struct TwoPoleFilter TwoPoleFilter;
typedef struct OnePoleFilter OnePoleFilter;
typedef struct BitCrusher BitCrusher;
typedef struct RingModulator RingModulator;
typedef struct DelayLine DelayLine;
typedef struct DelayLineTap DelayLineTap;
typedef struct Overdrive Overdrive;
typedef struct QVSynthLFO QVSynthLFO;
typedef struct QVSynthEnvelope QVSynthEnvelope;
typedef struct ControlSignal ControlSignal;
typedef struct SynthSignal SynthSignal;
typedef struct HTTPConnection HTTPConnection;
typedef struct TCPConnection TCPConnection;

/* ------------------------------------------------------------------------
 * Records and enumerations the runtime shares with games. The runtime builds
 * its tables against its own definitions of these (it defines
 * QV_CAPI_RUNTIME_TYPES), and its tests check that both agree byte for byte.
 */
#ifndef QV_CAPI_RUNTIME_TYPES

typedef struct lua_State lua_State;
/* lua_State is only named here, so a game needs no Lua header to compile. By Lua's calling
   convention the function returns how many values it pushed as results, for example 2 after two
   pushes and 0 for none. */
typedef int (*lua_CFunction)(lua_State* L);

/* An open file of the file table. */
typedef void SDFile;

/* Events sent to the game's handler. */
typedef enum {
    /* Two events mark the start because the lua table works on the Lua state: at this one the
       library is loaded, and the next one tells that the state exists. Functions and classes for
       Lua are therefore registered at kEventInitLua, not here, where the table could still give
       its "no state" answers. */
    kEventInit = 0,          /* the game's library was loaded */
    kEventInitLua = 1,       /* the game's Lua state exists */
    kEventLock = 2,          /* the device is about to lock */
    kEventUnlock = 3,        /* the device unlocked */
    kEventPause = 4,         /* the game is paused */
    kEventResume = 5,        /* the game resumes */
    kEventTerminate = 6,     /* the game is about to end */
    kEventKeyPressed = 7,    /* arg: the key's character code */
    kEventKeyReleased = 8,   /* arg: the key's character code */
    kEventLowPower = 9,      /* the device is about to sleep */
    kEventMirrorStarted = 10,
    kEventMirrorEnded = 11,
} QVGameEvent;

/* A colour: one of LCDSolidColor, or the address of an LCDPattern8x8. */
typedef uintptr_t LCDColor;
/* An LCDColor holds either one of these small numbers or an address, and only the value tells them
   apart. To use a pattern, cast the array: (LCDColor)pattern. The array must then still exist when
   it is drawn with. In a pattern, 0x80 in byte 0 sets column 0 of row 0, and 0x80 in byte 8 makes
   that same pixel opaque. */
typedef enum {
    kColorBlack = 0,
    kColorWhite = 1,
    kColorClear = 2,
    kColorXOR = 3,
} LCDSolidColor;
/* 8 pixel rows (bit 7 is column 0), then 8 mask rows (1 = opaque). */
typedef uint8_t LCDPattern8x8[16];

typedef enum {
    kDrawModeCopy = 0,
    kDrawModeWhiteTransparent = 1,
    kDrawModeBlackTransparent = 2,
    kDrawModeFillWhite = 3,
    kDrawModeFillBlack = 4,
    kDrawModeXOR = 5,
    kDrawModeNXOR = 6,
    kDrawModeInverted = 7,
} LCDDrawMode;

typedef enum {
    /* The values work as two bits: 1 flips along x, 2 along y, and 3 is 1 | 2, both at once. Code
       can thus test one axis alone with flip & kImageFlippedX. */
    kImageUnflipped = 0,
    kImageFlippedX = 1,
    kImageFlippedY = 2,
    kImageFlippedXY = 3,
} LCDFlip;

typedef enum {
    kLineCapStyleButt = 0,
    kLineCapStyleSquare = 1,
    kLineCapStyleRound = 2,
} LCDLineCap;

typedef enum {
    /* The rules differ where an outline crosses itself. In a five-pointed star drawn in one stroke
       the outline winds around the middle twice: non-zero fills it because 2 is not 0, even-odd
       leaves a hole because 2 is even. */
    kPolygonFillNonZero = 0,
    kPolygonFillEvenOdd = 1,
} LCDFillRule;
typedef LCDFillRule LCDPolygonFillRule;

typedef enum {
    kASCIIEncoding = 0,
    kUTF8Encoding = 1,
    kUTF16Encoding = 2,
} LCDTextEncoding;

typedef enum {
    kWrapClip = 0,
    kWrapCharacter = 1,
    kWrapWord = 2,
} LCDTextWrap;

typedef enum {
    kAlignLeft = 0,
    kAlignCenter = 1,
    kAlignRight = 2,
} LCDTextAlignment;

/* Integer rectangle; right and bottom are exclusive. */
typedef struct LCDRect {
    /* The order is left, right, top, bottom, not x, y, width, height, which matters to an
       initialiser in braces: the rectangle 20 wide and 10 high at (10, 5) is {10, 30, 5, 15}.
       Since right and bottom are exclusive, the width is right - left = 20, and equal left and
       right make an empty rectangle. */
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
} LCDRect;

/* Float rectangle of sprite bounds and collide rectangles. */
typedef struct QVRect {
    /* Position and size instead of edges: the rectangle 20 wide and 10 high at (10, 5) is {10, 5,
       20, 10} here. Neither rectangle type converts to the other; the right edge is x + width. */
    float x;
    float y;
    float width;
    float height;
} QVRect;

/* Button bits of getButtonState and the button callback. */
typedef enum {
    /* Each button has its own bit, so masks combine by or: A and Up held together read 32 + 4 =
       36. Test a button with mask & kButtonA rather than by equality, which fails as soon as a
       second button is down. */
    kButtonLeft = 1,
    kButtonRight = 2,
    kButtonUp = 4,
    kButtonDown = 8,
    kButtonB = 16,
    kButtonA = 32,
    kButtonMenu = 64,
    kButtonLock = 128,
} QVButtons;

typedef enum {
    kCollisionTypeSlide = 0,
    kCollisionTypeFreeze = 1,
    kCollisionTypeOverlap = 2,
    kCollisionTypeBounce = 3,
} CollisionResponseType;

typedef enum {
    /* Mono and stereo alternate, so the odd values are stereo. In the four uncompressed formats a
       frame takes 1, 2, 2 and 4 bytes, in this order; a second of kSound16bitStereo at 44100 Hz is
       44100 * 4 = 176400 bytes, the kind of number a byteCount parameter wants. */
    kSound8bitMono = 0,
    kSound8bitStereo = 1,
    kSound16bitMono = 2,
    kSound16bitStereo = 3,
    kSoundADPCMMono = 4,
    kSoundADPCMStereo = 5,
} SoundFormat;

typedef enum {
    kLFOTypeSquare = 0,
    kLFOTypeTriangle = 1,
    kLFOTypeSine = 2,
    kLFOTypeSampleAndHold = 3,
    kLFOTypeSawtoothUp = 4,
    kLFOTypeSawtoothDown = 5,
    kLFOTypeArpeggiator = 6,
    kLFOTypeFunction = 7,
} LFOType;

/* What sd_stat reports of a file or folder (modification time local). */
typedef struct SDFileStat {
    int isdir;
    uint32_t size;
    int m_year;
    int m_month;
    int m_day;
    int m_hour;
    int m_minute;
    int m_second;
} SDFileStat;

/* JSON: a one-pass reader that reports each value to callbacks, and a
 * writer driven value by value. Numbers are 32-bit. */
typedef enum {
    /* True and false are types of their own, so a boolean needs no field in json_value: the type
       is the whole value. Code that expects a boolean has to accept two types, and code that
       expects a number should be ready for both kJSONInteger and kJSONFloat. */
    kJSONNull = 0,
    kJSONTrue = 1,
    kJSONFalse = 2,
    kJSONInteger = 3,
    kJSONFloat = 4,
    kJSONString = 5,
    kJSONArray = 6,
    kJSONTable = 7,
} json_value_type;

typedef struct {
    /* type says which union member holds the value; reading another one reinterprets the same
       bytes. intval goes with kJSONInteger, floatval with kJSONFloat and stringval with
       kJSONString, while null, true and false need no member. */
    uint8_t type; /* a json_value_type */
    union {
        int32_t intval;
        float floatval;
        char* stringval;
        void* tableval;
    } data;
} json_value;

typedef struct json_decoder json_decoder;
struct json_decoder {
    /* Each callback gets the decoder itself as its first argument, which is how it reaches
       userdata and path without globals. The record belongs to the game: on the stack its pointers
       start out as garbage, so set each field before calling decode. */
    void (*decodeError)(json_decoder* decoder, const char* error, int linenum);
    void (*willDecodeSublist)(json_decoder* decoder, const char* name, json_value_type type);
    int (*shouldDecodeTableValue)(json_decoder* decoder, const char* key);
    void (*didDecodeTableValue)(json_decoder* decoder, const char* key, json_value value);
    int (*shouldDecodeArrayValueAtIndex)(json_decoder* decoder, int pos);
    void (*didDecodeArrayValue)(json_decoder* decoder, int pos, json_value value);
    void* (*didDecodeSublist)(json_decoder* decoder, const char* name, json_value_type type);
    void* userdata;
    int sublistsAsText;
    const char* path;
};

/* Fills buffer with up to bufsize bytes; 0 at the end of the input. */
typedef int json_readFunc(void* userdata, uint8_t* buffer, int bufsize);

typedef struct json_encoder json_encoder;
/* Receives each piece of output; str is not NUL-terminated. */
typedef void json_writeFunc(void* userdata, const char* str, int len);

struct json_encoder {
    /* initEncoder must run first: the start, add, end and write members below are function
       pointers inside this record, so until they are filled in there is nothing to call. A call
       names the encoder twice, as in encoder->startArray(encoder), because a C function pointer
       does not know which record it came from. */
    json_writeFunc* writeStringFunc;
    void* userdata;
    uint32_t state;

    /* Announce each member before its value. The array [1, 2] is startArray, addArrayMember,
       writeInt 1, addArrayMember, writeInt 2, endArray; a nested list is a start and end pair in
       the place of a value. */
    void (*startArray)(json_encoder* encoder);
    void (*addArrayMember)(json_encoder* encoder);
    void (*endArray)(json_encoder* encoder);

    void (*startTable)(json_encoder* encoder);
    /* len is the length of name, so a member called "width" passes 5. Its value follows as a
       separate write or start call. */
    void (*addTableMember)(json_encoder* encoder, const char* name, int len);
    void (*endTable)(json_encoder* encoder);

    void (*writeNull)(json_encoder* encoder);
    void (*writeFalse)(json_encoder* encoder);
    void (*writeTrue)(json_encoder* encoder);
    void (*writeInt)(json_encoder* encoder, int num);
    void (*writeDouble)(json_encoder* encoder, double num);
    void (*writeString)(json_encoder* encoder, const char* str, int len);
};

#endif /* QV_CAPI_RUNTIME_TYPES */

/* ------------------------------------------------------------------------
 * Records of the interface itself.
 */


/* Bits of setPeripheralsEnabled. */
typedef enum {
    kPeripheralsNone = 0,
    kAccelerometer = 1,
} QVPeripherals;

/* Modes of the file table's open. */
typedef enum {
    /* The values are separate bits, and open takes an int, so one call can name both places to
       read from: kFileRead | kFileReadData is 1 | 2 = 3. */
    kFileRead = 1,     /* from the game's folder */
    kFileReadData = 2, /* from the game's data folder */
    kFileWrite = 4,
    kFileAppend = 8,
} FileOptions;

/* The date record of the two date slots. */
typedef struct QVDateTime {
    /* The two-byte year comes first, so the six single bytes follow without padding: 2 + 6 = 8
       bytes. When converting from C's struct tm, add 1900 to its year and 1 to its month, and turn
       its weekday 0 for Sunday into 7; its other weekdays already match. */
    uint16_t year;
    uint8_t month;   /* 1-12 */
    uint8_t day;     /* 1-31 */
    uint8_t weekday; /* 1 Monday ... 7 Sunday */
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} QVDateTime;

/* What getSystemInfo answers. */
typedef struct QVSystemInfo {
    uint32_t runtimeVersion;
    uint32_t language;
    uint32_t gameVersion; /* the running game's qvxversion */
    uint32_t reserved;
} QVSystemInfo;

typedef struct QVPoint {
    float x;
    float y;
} QVPoint;

typedef struct QVIntPoint {
    int32_t x;
    int32_t y;
} QVIntPoint;

/* One entry of a collision result array. */
typedef struct QVSpriteCollisionInfo {
    /* overlaps is a single byte before a float, so three bytes of padding follow it and ti lies at
       offset 24. The fields end at 84, and the pointers' 8-byte alignment rounds the size up to
       88, the distance between two entries of a result array. responseType is a fixed 32-bit
       field, so its width does not depend on how a compiler sizes the enum. */
    LCDSprite* sprite;
    LCDSprite* other;
    uint32_t responseType; /* a CollisionResponseType */
    uint8_t overlaps;
    float ti;
    QVPoint move;
    QVIntPoint normal;
    QVPoint touch;
    QVRect spriteRect;
    QVRect otherRect;
} QVSpriteCollisionInfo;

/* One entry of a segment query result array. */
typedef struct QVSpriteQueryInfo {
    LCDSprite* sprite;
    float ti1;
    float ti2;
    QVPoint entryPoint;
    QVPoint exitPoint;
} QVSpriteQueryInfo;

/* Registration entries of l_registerClass; each list ends at a null name. */
typedef struct QVLuaReg {
    /* A class with two functions takes an array of three entries, the last one {NULL, NULL}.
       Without that entry the reader runs past the end, because registerClass gets no count. */
    const char* name;
    lua_CFunction func;
} QVLuaReg;

typedef enum {
    kQVLuaInt = 0,
    kQVLuaFloat = 1,
    kQVLuaString = 2,
} QVLuaValueType;

typedef struct QVLuaConstant {
    /* type picks the union member: intval, floatval or strval. A plain braced initialiser sets the
       first member, intval, so in C a float or string constant needs a designator, such as
       {"half", kQVLuaFloat, {.floatval = 0.5f}}. Four padding bytes before the union bring the
       record to 24 bytes. */
    const char* name;
    uint32_t type; /* a QVLuaValueType */
    union {
        int32_t intval;
        float floatval;
        const char* strval;
    } v;
} QVLuaConstant;

/* Scoreboards. */
typedef struct QVScore {
    uint32_t rank;
    uint32_t value;
    char* player;
    char* boardID;
} QVScore;

typedef struct QVScoreEntry {
    uint32_t rank;
    uint32_t value;
    char* player;
} QVScoreEntry;

typedef struct QVScoresList {
    /* scores points to count entries. ownIndex is signed for its -1, so compare it with 0 before
       using it: scores[-1] lies outside the array. To turn lastUpdated into Unix time add
       946684800, the seconds from 1970 to 2000; a value of 86400 is 2000-01-02 and becomes
       946771200. */
    char* boardID;
    uint32_t count;
    uint32_t lastUpdated; /* seconds since 2000-01-01 00:00 UTC */
    int32_t ownIndex;     /* the running player's entry, -1 when absent */
    QVScoreEntry* scores;
} QVScoresList;

typedef struct QVBoard {
    char* boardID;
    char* name;
} QVBoard;

typedef struct QVBoardsList {
    uint32_t count;
    uint32_t lastUpdated;
    QVBoard* boards;
} QVBoardsList;

/* Callbacks. */
typedef int QVCallbackFunction(void* userdata);
/* Most of these typedefs name function types, not pointers to functions, so a parameter is written
   QVMenuItemCallbackFunction*. A game can also declare its function with such a name, which lets
   the compiler check the definition against it. */
typedef void QVMenuItemCallbackFunction(void* userdata);
/* This one is a pointer type already, unlike its neighbours, so setButtonCallback takes it without
   a star. */
typedef int (*QVButtonCallback)(uint32_t button, int down, uint32_t when, void* userdata);
typedef void QVServerTimeCallback(const char* time, const char* error);
/* Sprite callbacks get the sprite but no userdata argument; setUserdata and getUserdata of the
   sprite table attach the game's own data to the sprite for them. */
typedef void QVSpriteUpdateFunction(LCDSprite* sprite);
typedef void QVSpriteDrawFunction(LCDSprite* sprite, QVRect bounds, QVRect drawRect);
typedef CollisionResponseType QVSpriteCollisionFilterProc(LCDSprite* sprite, LCDSprite* other);
typedef int AudioSourceFunction(void* context, int16_t* left, int16_t* right, int length);
typedef void sndCallbackProc(SoundSource* source, void* userdata);
typedef int RecordCallback(void* context, int16_t* buffer, int length);
typedef void HeadphoneChangeCallback(int headphone, int microphone);
typedef int dataSourceFunction(uint8_t* data, int bytes, void* userdata);
/* Generators and effects exchange 32-bit samples, wider than the 16-bit ones of
   AudioSourceFunction. A block copy between the two kinds of buffer would pack two short samples
   into one long one, so convert them one by one. */
typedef int synthRenderFunc(void* userdata, int32_t* left, int32_t* right, int nsamples, uint32_t rate, int32_t drate);
typedef void synthNoteOnFunc(void* userdata, float note, float velocity, float length);
typedef void synthReleaseFunc(void* userdata, int stop);
typedef int synthSetParameterFunc(void* userdata, int parameter, float value);
typedef void synthDeallocFunc(void* userdata);
typedef void* synthCopyUserdata(void* userdata);
typedef void SequenceFinishedCallback(SoundSequence* sequence, void* userdata);
/* There is no userdata argument here: newEffect takes the pointer together with the effect, and
   proc fetches it with getUserdata(effect). No separate output buffers are passed either, so the
   processed samples go back into left and right. */
typedef int effectProc(SoundEffect* effect, int32_t* left, int32_t* right, int nsamples, int bufactive);
typedef float signalStepFunc(void* userdata, int* ioframes, float* ifval);
typedef void signalNoteOnFunc(void* userdata, float note, float velocity, float length);
typedef void signalNoteOffFunc(void* userdata, int stopped, int offset);
typedef void signalDeallocFunc(void* userdata);
typedef float QVLFOFunction(QVSynthLFO* lfo, void* userdata);
typedef void AccessRequestCallback(int result, void* userdata);
/* The HTTP callbacks carry no userdata; data of a request hangs on the connection, through
   setUserdata and getUserdata. For TCP the open callback has a userdata argument of its own, while
   the closed callback again has only the connection. */
typedef void ConnectionCallback(HTTPConnection* connection);
typedef void HeaderCallback(HTTPConnection* connection, const char* key, const char* value);
typedef void ConnectionClosedCallback(HTTPConnection* connection, int error);
typedef void TCPConnectionClosedCallback(TCPConnection* connection, int error);
typedef void TCPOpenCallback(TCPConnection* connection, int error, void* userdata);
typedef void NetworkEnabledCallback(int error);
/* The four scoreboard callbacks have neither userdata nor a request handle. Two requests of the
   same kind under way at once can be told apart only by what the record says, or by giving each a
   function of its own. */
typedef void AddScoreCallback(QVScore* score, const char* errorMessage);
typedef void PersonalBestCallback(QVScore* score, const char* errorMessage);
typedef void BoardsListCallback(QVBoardsList* boards, const char* errorMessage);
typedef void ScoresCallback(QVScoresList* scores, const char* errorMessage);
typedef void WifiSimpleCallback(int status, const char* body, int length, int total, void* userdata);
/* Only the result arrives, neither the uuid nor userdata, so a game that runs several downloads
   should give each its own function or keep track of them itself. */
typedef void DownloadCompletionCallback(int result);

/* The four callbacks of an older chunked Wi-Fi request. */
typedef struct WifiChunkedCallbacks {
    void (*write)(const uint8_t* data, uint32_t length, uint32_t total, void* userdata);
    int (*response)(int status, const uint8_t* data, int length, void* userdata);
    void (*requestComplete)(int status, void* userdata);
    void (*header)(const char* key, const char* value, void* userdata);
} WifiChunkedCallbacks;

/* A value signal: the runtime copies these three from the game's record on
 * every step. */
typedef struct QVSignalValue {
    /* A signal made by newSignalForValue keeps looking at this record, so the record must live as
       long as the signal: a local variable of the function that made it would be gone at the next
       step. In return, storing to a field is enough to change the signal, without another call. */
    float value;
    int32_t changeStep;
    float changeValue;
} QVSignalValue;

/* ------------------------------------------------------------------------
 * System table.
 */
typedef struct qv_sys {
    /* The one allocation slot: the table has no separate functions to allocate or to free. The
       result may lie elsewhere than pointer, so store the new address and stop using the old one. */
    void* (*realloc)(void* pointer, size_t size);
    /* *out receives a new string from the game heap, so a call in every frame without the matching
       realloc(*out, 0) fills the heap. The compiler does not check the arguments against the
       format here, so their types must be matched by hand. */
    int (*formatString)(char** out, const char* format, ...);
    void (*logToConsole)(const char* format, ...);
    /* Inside a C function that Lua called, this raises an error that unwinds past the caller, so
       the lines after it do not run. Free memory and close files before the call. */
    void (*error)(const char* format, ...);
    int (*getLanguage)(void);
    unsigned int (*getCurrentTimeMilliseconds)(void);
    unsigned int (*getSecondsSinceEpoch)(unsigned int* milliseconds);
    void (*drawFPS)(int x, int y);
    void (*setUpdateCallback)(QVCallbackFunction* update, void* userdata);
    void (*getButtonState)(uint32_t* current, uint32_t* pushed, uint32_t* released);
    void (*setPeripheralsEnabled)(uint32_t mask);
    void (*getAccelerometer)(float* x, float* y, float* z);
    float (*getCrankChange)(void);
    float (*getCrankAngle)(void);
    int (*isCrankDocked)(void);
    int (*setCrankSoundsDisabled)(int flag);
    int (*getFlipped)(void);
    void (*setAutoLockDisabled)(int disable);
    void (*setMenuImage)(LCDBitmap* bitmap, int xOffset);
    QVMenuItem* (*addMenuItem)(const char* title, QVMenuItemCallbackFunction* callback, void* userdata);
    QVMenuItem* (*addCheckmarkMenuItem)(const char* title, int value, QVMenuItemCallbackFunction* callback,
                                        void* userdata);
    QVMenuItem* (*addOptionsMenuItem)(const char* title, const char** optionTitles, int count,
                                      QVMenuItemCallbackFunction* callback, void* userdata);
    void (*removeAllMenuItems)(void);
    void (*removeMenuItem)(QVMenuItem* item);
    int (*getMenuItemValue)(QVMenuItem* item);
    void (*setMenuItemValue)(QVMenuItem* item, int value);
    const char* (*getMenuItemTitle)(QVMenuItem* item);
    void (*setMenuItemTitle)(QVMenuItem* item, const char* title);
    void* (*getMenuItemUserdata)(QVMenuItem* item);
    void (*setMenuItemUserdata)(QVMenuItem* item, void* userdata);
    int (*getReduceFlashing)(void);
    float (*getElapsedTime)(void);
    /* The elapsed time has one starting point, so two parts of a game that both reset it disturb
       each other's measurement. Subtracting two values of getCurrentTimeMilliseconds avoids that,
       and as unsigned 32-bit numbers they survive the wrap: from 4294967290 to 4 is 10 ms. */
    void (*resetElapsedTime)(void);
    float (*getBatteryPercentage)(void);
    float (*getBatteryVoltage)(void);
    int32_t (*getTimezoneOffset)(void); /* seconds */
    int (*shouldDisplay24HourTime)(void);
    void (*convertEpochToDateTime)(uint32_t epoch, QVDateTime* datetime);
    uint32_t (*convertDateTimeToEpoch)(QVDateTime* datetime);
    void (*clearICache)(void);
    void (*setButtonCallback)(QVButtonCallback callback, void* userdata, int queueSize);
    void (*setSerialMessageCallback)(void (*callback)(const char* text));
    /* For a game's own function with a variable argument list: it calls va_start, hands the list
       over here and calls va_end afterwards. formatString cannot serve there, as a va_list cannot
       stand in for the dots. */
    int (*vaFormatString)(char** out, const char* format, va_list args);
    /* The number is the slot's index counted from 0: 43 slots come before it. The placeholder
       keeps delay at index 44; removing it would move the slots behind it, and games already built
       would call the wrong functions. */
    void (*reserved43)(void);
    void (*delay)(int milliseconds);
    void (*getServerTime)(QVServerTimeCallback* callback);
    void (*restartGame)(const char* launchArgs);
    const char* (*getLaunchArgs)(const char** outPath);
    int (*sendMirrorData)(const void* data, int length);
    const QVSystemInfo* (*getSystemInfo)(void);
    /* A game-heap copy the game frees; null when the key is unknown. */
    char* (*getLocalizedText)(const char* key, int language);
    float (*getVolume)(void);
    int (*getPowerStatus)(void);
    void (*restart)(void);
} qv_sys;
/* 54 slots of 8 bytes are 432 bytes on a 64-bit target. The check catches a slot that was added or
   dropped without changing the number, but not two slots that were swapped. A new function goes at
   the end, and the count here rises with it. */
QV_TABLE_SIZE_CHECK(qv_sys, 54);

/* ------------------------------------------------------------------------
 * Display table.
 */
typedef struct qv_display {
    int (*getWidth)(void);
    int (*getHeight)(void);
    void (*setRefreshRate)(float rate);
    void (*setInverted)(int flag);
    void (*setScale)(unsigned int scale);
    void (*setMosaic)(unsigned int x, unsigned int y);
    void (*setFlipped)(int x, int y);
    void (*setOffset)(int dx, int dy);
    float (*getRefreshRate)(void);
    float (*getFPS)(void);
} qv_display;
QV_TABLE_SIZE_CHECK(qv_display, 10);

/* ------------------------------------------------------------------------
 * File table: the device file system. Failures answer -1 (or null);
 * geterr gives the text of the last one.
 */
typedef struct qv_file {
    const char* (*geterr)(void);
    int (*listfiles)(const char* path, void (*callback)(const char* name, void* userdata), void* userdata,
                     int showHidden);
    int (*stat)(const char* path, SDFileStat* stat);
    int (*mkdir)(const char* path);
    int (*unlink)(const char* path, int recursive);
    int (*rename)(const char* from, const char* to);
    SDFile* (*open)(const char* path, int mode); /* FileOptions */
    int (*close)(SDFile* file);
    /* Keep the result signed: stored in a uint32_t, the -1 of a failure becomes 4294967295 and
       looks like a large read. Go on with the result and not with length, since fewer bytes may be
       left: a length of 100 with 40 bytes before the end of the file cannot be filled. */
    int (*read)(SDFile* file, void* buffer, uint32_t length);
    int (*write)(SDFile* file, const void* buffer, uint32_t length);
    int (*flush)(SDFile* file);
    int (*tell)(SDFile* file);
    int (*seek)(SDFile* file, int position, int whence);
} qv_file;
QV_TABLE_SIZE_CHECK(qv_file, 13);

/* ------------------------------------------------------------------------
 * JSON table.
 */
typedef struct json_reader {
    /* read delivers the input piece by piece, so the text need not be in memory as a whole. For an
       input of 10 bytes and a bufsize of 4 it returns 4, 4, 2 and then 0, which ends the input. It
       gets no offset, so it has to keep its position behind userdata. */
    json_readFunc* read;
    void* userdata;
} json_reader;

typedef struct qv_json {
    void (*initEncoder)(json_encoder* encoder, json_writeFunc* write, void* userdata, int pretty);
    int (*decode)(json_decoder* decoder, json_reader reader, json_value* outval);
    int (*decodeString)(json_decoder* decoder, const char* jsonString, json_value* outval);
} qv_json;
QV_TABLE_SIZE_CHECK(qv_json, 3);

/* ------------------------------------------------------------------------
 * Graphics tables.
 */
typedef struct qv_video {
    LCDVideoPlayer* (*loadVideo)(const char* path);
    void (*freePlayer)(LCDVideoPlayer* player);
    int (*setContext)(LCDVideoPlayer* player, LCDBitmap* context);
    int (*useScreenContext)(LCDVideoPlayer* player);
    int (*renderFrame)(LCDVideoPlayer* player, int frame);
    const char* (*getError)(LCDVideoPlayer* player);
    void (*getInfo)(LCDVideoPlayer* player, int* width, int* height, float* frameRate, int* frameCount,
                    int* currentFrame);
    LCDBitmap* (*getContext)(LCDVideoPlayer* player);
} qv_video;
QV_TABLE_SIZE_CHECK(qv_video, 8);

typedef struct qv_tilemap {
    LCDTileMap* (*newTilemap)(void);
    void (*freeTilemap)(LCDTileMap* map);
    void (*setImageTable)(LCDTileMap* map, LCDBitmapTable* table);
    LCDBitmapTable* (*getImageTable)(LCDTileMap* map);
    void (*setSize)(LCDTileMap* map, int columns, int rows);
    void (*getSize)(LCDTileMap* map, int* columns, int* rows);
    void (*getPixelSize)(LCDTileMap* map, uint32_t* width, uint32_t* height);
    /* rowWidth folds the flat list into rows: with a rowWidth of 4, 12 indexes make 3 rows, and
       indexes[6] lands at column 6 % 4 = 2, row 6 / 4 = 1. count is the number of indexes, not of
       bytes. */
    void (*setTiles)(LCDTileMap* map, uint16_t* indexes, int count, int rowWidth);
    void (*setTileAtPosition)(LCDTileMap* map, int column, int row, uint16_t index);
    int (*getTileAtPosition)(LCDTileMap* map, int column, int row);
    void (*drawAtPoint)(LCDTileMap* map, float x, float y);
} qv_tilemap;
QV_TABLE_SIZE_CHECK(qv_tilemap, 11);

typedef struct qv_videostream {
    LCDStreamPlayer* (*newPlayer)(void);
    void (*freePlayer)(LCDStreamPlayer* player);
    void (*setBufferSize)(LCDStreamPlayer* player, int videoBytes, float audioSeconds);
    void (*setFile)(LCDStreamPlayer* player, SDFile* file);
    void (*setHTTPConnection)(LCDStreamPlayer* player, HTTPConnection* connection);
    FilePlayer* (*getFilePlayer)(LCDStreamPlayer* player);
    LCDVideoPlayer* (*getVideoPlayer)(LCDStreamPlayer* player);
    int (*update)(LCDStreamPlayer* player);
    int (*getBufferedFrameCount)(LCDStreamPlayer* player);
    uint32_t (*getBytesRead)(LCDStreamPlayer* player);
    void (*setTCPConnection)(LCDStreamPlayer* player, TCPConnection* connection);
} qv_videostream;
QV_TABLE_SIZE_CHECK(qv_videostream, 11);

typedef struct qv_graphics {
    /* A pointer to another table sits in a slot of this one, so a call reads
       api->graphics->video->loadVideo(path). It takes the room of one pointer, as the functions
       do, and counts as a slot in the check below. */
    const qv_video* video;
    void (*clear)(LCDColor color);
    void (*setBackgroundColor)(LCDSolidColor color);
    void (*setStencil)(LCDBitmap* stencil);
    LCDDrawMode (*setDrawMode)(LCDDrawMode mode);
    void (*setDrawOffset)(int dx, int dy);
    void (*setClipRect)(int x, int y, int width, int height);
    void (*clearClipRect)(void);
    void (*setLineCapStyle)(LCDLineCap style);
    void (*setFont)(LCDFont* font);
    void (*setTextTracking)(int tracking);
    /* Pushes and pops must pair up: drawing goes to target until the matching popContext. An early
       return between the two leaves later drawing in the wrong place, so pop on each way out. */
    void (*pushContext)(LCDBitmap* target);
    void (*popContext)(void);
    void (*drawBitmap)(LCDBitmap* bitmap, int x, int y, LCDFlip flip);
    void (*tileBitmap)(LCDBitmap* bitmap, int x, int y, int width, int height, LCDFlip flip);
    void (*drawLine)(int x1, int y1, int x2, int y2, int width, LCDColor color);
    void (*fillTriangle)(int x1, int y1, int x2, int y2, int x3, int y3, LCDColor color);
    void (*drawRect)(int x, int y, int width, int height, LCDColor color);
    void (*fillRect)(int x, int y, int width, int height, LCDColor color);
    void (*drawEllipse)(int x, int y, int width, int height, int lineWidth, float startAngle, float endAngle,
                        LCDColor color);
    void (*fillEllipse)(int x, int y, int width, int height, float startAngle, float endAngle, LCDColor color);
    void (*drawScaledBitmap)(LCDBitmap* bitmap, int x, int y, float xscale, float yscale);
    int (*drawText)(const void* text, size_t length, LCDTextEncoding encoding, int x, int y);
    LCDBitmap* (*newBitmap)(int width, int height, LCDColor background);
    void (*freeBitmap)(LCDBitmap* bitmap);
    /* outError is the address of a const char* variable of the caller. Set that variable to null
       first, so that it can be tested after the call even when nothing was stored in it. */
    LCDBitmap* (*loadBitmap)(const char* path, const char** outError);
    LCDBitmap* (*copyBitmap)(LCDBitmap* bitmap);
    void (*loadIntoBitmap)(const char* path, LCDBitmap* bitmap, const char** outError);
    /* Rows are rowbytes apart, which can be more than the pixels need, so step with it and not
       with the width: with a rowbytes of 8, row 3 begins at data + 3 * 8 = data + 24. */
    void (*getBitmapData)(LCDBitmap* bitmap, int* width, int* height, int* rowbytes, uint8_t** mask,
                          uint8_t** data);
    void (*clearBitmap)(LCDBitmap* bitmap, LCDColor background);
    LCDBitmap* (*rotatedBitmap)(LCDBitmap* bitmap, float rotation, float xscale, float yscale, int* allocatedSize);
    LCDBitmapTable* (*newBitmapTable)(int count, int width, int height);
    void (*freeBitmapTable)(LCDBitmapTable* table);
    LCDBitmapTable* (*loadBitmapTable)(const char* path, const char** outError);
    void (*loadIntoBitmapTable)(const char* path, LCDBitmapTable* table, const char** outError);
    LCDBitmap* (*getTableBitmap)(LCDBitmapTable* table, int index);
    LCDFont* (*loadFont)(const char* path, const char** outError);
    LCDFontPage* (*getFontPage)(LCDFont* font, uint32_t codePoint);
    /* The last of three steps, after loadFont and getFontPage; the page has to be the one fetched
       for this code point. getFontGlyph, near the end of the table, takes the font itself and
       spares the step over the page. */
    LCDFontGlyph* (*getPageGlyph)(LCDFontPage* page, uint32_t codePoint, LCDBitmap** bitmap, int* advance);
    int (*getGlyphKerning)(LCDFontGlyph* glyph, uint32_t codePoint, uint32_t nextCodePoint);
    int (*getTextWidth)(LCDFont* font, const void* text, size_t length, LCDTextEncoding encoding, int tracking);
    uint8_t* (*getFrame)(void);
    uint8_t* (*getDisplayFrame)(void);
    LCDBitmap* (*getDebugBitmap)(void);
    LCDBitmap* (*copyFrameBufferBitmap)(void);
    void (*markUpdatedRows)(int start, int end);
    void (*display)(void);
    void (*setColorToPattern)(LCDColor* color, LCDBitmap* bitmap, int x, int y);
    int (*checkMaskCollision)(LCDBitmap* bitmap1, int x1, int y1, LCDFlip flip1, LCDBitmap* bitmap2, int x2, int y2,
                              LCDFlip flip2, LCDRect rect);
    void (*setScreenClipRect)(int x, int y, int width, int height);
    /* coordinates holds two ints for each point, x and y, so a triangle is a pointCount of 3 and
       six numbers. Passing the number of ints instead would make the function read twice as far as
       the array goes. */
    void (*fillPolygon)(int pointCount, int* coordinates, LCDColor color, LCDPolygonFillRule fillRule);
    uint8_t (*getFontHeight)(LCDFont* font);
    LCDBitmap* (*getDisplayBufferBitmap)(void);
    void (*drawRotatedBitmap)(LCDBitmap* bitmap, int x, int y, float rotation, float centerX, float centerY,
                              float xscale, float yscale);
    void (*setTextLeading)(int leading);
    int (*setBitmapMask)(LCDBitmap* bitmap, LCDBitmap* mask);
    LCDBitmap* (*getBitmapMask)(LCDBitmap* bitmap);
    void (*setStencilImage)(LCDBitmap* stencil, int tile);
    /* Keeps its place for games built against it; makeFontFromData at the end of the table is the
       form with the flags argument. */
    LCDFont* (*makeFontFromData_deprecated)(const void* data, int wide);
    int (*getTextTracking)(void);
    void (*setPixel)(int x, int y, LCDColor color);
    LCDSolidColor (*getBitmapPixel)(LCDBitmap* bitmap, int x, int y);
    void (*getBitmapTableInfo)(LCDBitmapTable* table, int* count, int* cellsWide);
    void (*drawTextInRect)(const void* text, size_t length, LCDTextEncoding encoding, int x, int y, int width,
                           int height, LCDTextWrap wrap, LCDTextAlignment align);
    /* Measures text that drawTextInRect is to draw, so pass the same wrap and width and the
       tracking and leading in use, or the height belongs to other line breaks. The argument order
       differs: maxWidth stands before the encoding here, while there the encoding comes before the
       position and size. */
    int (*getTextHeightForMaxWidth)(LCDFont* font, const void* text, size_t length, int maxWidth,
                                    LCDTextEncoding encoding, LCDTextWrap wrap, int tracking, int leading);
    void (*drawRoundRect)(int x, int y, int width, int height, int radius, int lineWidth, LCDColor color);
    void (*fillRoundRect)(int x, int y, int width, int height, int radius, LCDColor color);
    const qv_tilemap* tilemap;
    const qv_videostream* videostream;
    LCDFontGlyph* (*getFontGlyph)(LCDFont* font, uint32_t codePoint, LCDBitmap** bitmap, int* advance);
    LCDFont* (*makeFontFromData)(const void* data, int wide, int flags);
} qv_graphics;
QV_TABLE_SIZE_CHECK(qv_graphics, 71);

/* ------------------------------------------------------------------------
 * Sprite table.
 */
typedef struct qv_sprite {
    void (*setAlwaysRedraw)(int flag);
    void (*addDirtyRect)(LCDRect dirtyRect);
    void (*drawSprites)(void);
    void (*updateAndDrawSprites)(void);
    LCDSprite* (*newSprite)(void);
    void (*freeSprite)(LCDSprite* sprite);
    LCDSprite* (*copy)(LCDSprite* sprite);
    void (*addSprite)(LCDSprite* sprite);
    void (*removeSprite)(LCDSprite* sprite);
    void (*removeSprites)(LCDSprite** sprites, int count);
    void (*removeAllSprites)(void);
    int (*getSpriteCount)(void);
    void (*setBounds)(LCDSprite* sprite, QVRect bounds);
    QVRect (*getBounds)(LCDSprite* sprite);
    void (*moveTo)(LCDSprite* sprite, float x, float y);
    void (*moveBy)(LCDSprite* sprite, float dx, float dy);
    void (*setImage)(LCDSprite* sprite, LCDBitmap* image, LCDFlip flip);
    LCDBitmap* (*getImage)(LCDSprite* sprite);
    void (*setSize)(LCDSprite* sprite, float width, float height);
    /* Sixteen bits give a range of -32768 to 32767. An int beyond it is narrowed without an error:
       40000 usually arrives as 40000 - 65536 = -25536. */
    void (*setZIndex)(LCDSprite* sprite, int16_t zIndex);
    int16_t (*getZIndex)(LCDSprite* sprite);
    void (*setDrawMode)(LCDSprite* sprite, LCDDrawMode mode);
    void (*setImageFlip)(LCDSprite* sprite, LCDFlip flip);
    LCDFlip (*getImageFlip)(LCDSprite* sprite);
    void (*setStencil)(LCDSprite* sprite, LCDBitmap* stencil);
    void (*setClipRect)(LCDSprite* sprite, LCDRect clipRect);
    void (*clearClipRect)(LCDSprite* sprite);
    void (*setClipRectsInRange)(LCDRect clipRect, int startZ, int endZ);
    void (*clearClipRectsInRange)(int startZ, int endZ);
    void (*setUpdatesEnabled)(LCDSprite* sprite, int flag);
    int (*updatesEnabled)(LCDSprite* sprite);
    void (*setCollisionsEnabled)(LCDSprite* sprite, int flag);
    int (*collisionsEnabled)(LCDSprite* sprite);
    void (*setVisible)(LCDSprite* sprite, int flag);
    int (*isVisible)(LCDSprite* sprite);
    void (*setOpaque)(LCDSprite* sprite, int flag);
    void (*markDirty)(LCDSprite* sprite);
    /* A tag is one byte, 0 to 255, and 256 arrives as 0. For more data per sprite use setUserdata,
       which holds a pointer. */
    void (*setTag)(LCDSprite* sprite, uint8_t tag);
    uint8_t (*getTag)(LCDSprite* sprite);
    void (*setIgnoresDrawOffset)(LCDSprite* sprite, int flag);
    void (*setUpdateFunction)(LCDSprite* sprite, QVSpriteUpdateFunction* function);
    void (*setDrawFunction)(LCDSprite* sprite, QVSpriteDrawFunction* function);
    void (*getPosition)(LCDSprite* sprite, float* x, float* y);
    void (*resetCollisionWorld)(void);
    void (*setCollideRect)(LCDSprite* sprite, QVRect collideRect);
    QVRect (*getCollideRect)(LCDSprite* sprite);
    void (*clearCollideRect)(LCDSprite* sprite);
    void (*setCollisionResponseFunction)(LCDSprite* sprite, QVSpriteCollisionFilterProc* function);
    /* *count tells how many entries the returned array has; free the array with realloc(result, 0)
       once it is read. The goal is where the sprite wants to go, and actualX and actualY tell
       where collisions let it end, so comparing the two shows whether it was stopped. */
    QVSpriteCollisionInfo* (*checkCollisions)(LCDSprite* sprite, float goalX, float goalY, float* actualX,
                                              float* actualY, int* count);
    QVSpriteCollisionInfo* (*moveWithCollisions)(LCDSprite* sprite, float goalX, float goalY, float* actualX,
                                                 float* actualY, int* count);
    /* Free the returned array but not the sprites in it: the entries are handles to sprites that
       are still in use, and those end with freeSprite. The same holds for the other slots that
       return LCDSprite**. */
    LCDSprite** (*querySpritesAtPoint)(float x, float y, int* count);
    LCDSprite** (*querySpritesInRect)(float x, float y, float width, float height, int* count);
    LCDSprite** (*querySpritesAlongLine)(float x1, float y1, float x2, float y2, int* count);
    QVSpriteQueryInfo* (*querySpriteInfoAlongLine)(float x1, float y1, float x2, float y2, int* count);
    LCDSprite** (*overlappingSprites)(LCDSprite* sprite, int* count);
    LCDSprite** (*allOverlappingSprites)(int* count);
    /* Takes eight rows, without the eight mask rows of an LCDPattern8x8. In a parameter list
       pattern[8] means a plain pointer, so the compiler does not insist on the length, and a
       shorter array would be read past its end. */
    void (*setStencilPattern)(LCDSprite* sprite, uint8_t pattern[8]);
    void (*clearStencil)(LCDSprite* sprite);
    void (*setUserdata)(LCDSprite* sprite, void* userdata);
    void* (*getUserdata)(LCDSprite* sprite);
    void (*setStencilImage)(LCDSprite* sprite, LCDBitmap* stencil, int tile);
    void (*setCenter)(LCDSprite* sprite, float x, float y);
    void (*getCenter)(LCDSprite* sprite, float* x, float* y);
    void (*setTilemap)(LCDSprite* sprite, LCDTileMap* tilemap);
    LCDTileMap* (*getTilemap)(LCDSprite* sprite);
    void (*markDirtyRect)(LCDSprite* sprite, QVRect rect);
} qv_sprite;
QV_TABLE_SIZE_CHECK(qv_sprite, 66);

/* ------------------------------------------------------------------------
 * Sound tables.
 */
typedef struct qv_sound_channel {
    SoundChannel* (*newChannel)(void);
    void (*freeChannel)(SoundChannel* channel);
    int (*addSource)(SoundChannel* channel, SoundSource* source);
    int (*removeSource)(SoundChannel* channel, SoundSource* source);
    SoundSource* (*addCallbackSource)(SoundChannel* channel, AudioSourceFunction* callback, void* userdata,
                                      int stereo);
    int (*addEffect)(SoundChannel* channel, SoundEffect* effect);
    int (*removeEffect)(SoundChannel* channel, SoundEffect* effect);
    void (*setVolume)(SoundChannel* channel, float volume);
    float (*getVolume)(SoundChannel* channel);
    void (*setVolumeModulator)(SoundChannel* channel, SynthSignal* modulator);
    SynthSignal* (*getVolumeModulator)(SoundChannel* channel);
    void (*setPan)(SoundChannel* channel, float pan);
    void (*setPanModulator)(SoundChannel* channel, SynthSignal* modulator);
    SynthSignal* (*getPanModulator)(SoundChannel* channel);
    SynthSignal* (*getDryLevelSignal)(SoundChannel* channel);
    SynthSignal* (*getWetLevelSignal)(SoundChannel* channel);
    SoundSource* (*getChannelSource)(SoundChannel* channel);
} qv_sound_channel;
QV_TABLE_SIZE_CHECK(qv_sound_channel, 17);

typedef struct qv_sound_fileplayer {
    FilePlayer* (*newPlayer)(void);
    void (*freePlayer)(FilePlayer* player);
    int (*loadIntoPlayer)(FilePlayer* player, const char* path);
    void (*setBufferLength)(FilePlayer* player, float seconds);
    int (*play)(FilePlayer* player, int repeat);
    int (*isPlaying)(FilePlayer* player);
    void (*pause)(FilePlayer* player);
    void (*stop)(FilePlayer* player);
    void (*setVolume)(FilePlayer* player, float left, float right);
    void (*getVolume)(FilePlayer* player, float* left, float* right);
    float (*getLength)(FilePlayer* player);
    void (*setOffset)(FilePlayer* player, float seconds);
    void (*setRate)(FilePlayer* player, float rate);
    void (*setLoopRange)(FilePlayer* player, float start, float end);
    int (*didUnderrun)(FilePlayer* player);
    void (*setFinishCallback)(FilePlayer* player, sndCallbackProc* callback, void* userdata);
    void (*setLoopCallback)(FilePlayer* player, sndCallbackProc* callback, void* userdata);
    float (*getOffset)(FilePlayer* player);
    float (*getRate)(FilePlayer* player);
    void (*setStopOnUnderrun)(FilePlayer* player, int flag);
    void (*fadeVolume)(FilePlayer* player, float left, float right, int32_t frames, sndCallbackProc* callback,
                       void* userdata);
    void (*setMP3StreamSource)(FilePlayer* player, dataSourceFunction* source, void* userdata, float bufferSeconds);
    void (*setRateModulator)(FilePlayer* player, SynthSignal* modulator);
    SynthSignal* (*getRateModulator)(FilePlayer* player);
} qv_sound_fileplayer;
QV_TABLE_SIZE_CHECK(qv_sound_fileplayer, 24);

typedef struct qv_sound_sample {
    AudioSample* (*newSampleBuffer)(int byteCount);
    int (*loadIntoSample)(AudioSample* sample, const char* path);
    AudioSample* (*load)(const char* path);
    /* byteCount is in bytes, not frames: 1000 frames of kSound16bitStereo are 4000. A nonzero
       shouldFreeData leaves the freeing of data to the sample, so data must then come from the
       heap, not from a static array, and the game must not free it as well. */
    AudioSample* (*newSampleFromData)(uint8_t* data, SoundFormat format, uint32_t sampleRate, int byteCount,
                                      int shouldFreeData);
    void (*getData)(AudioSample* sample, uint8_t** data, SoundFormat* format, uint32_t* sampleRate,
                    uint32_t* byteLength);
    void (*freeSample)(AudioSample* sample);
    float (*getLength)(AudioSample* sample);
    int (*decompress)(AudioSample* sample);
} qv_sound_sample;
QV_TABLE_SIZE_CHECK(qv_sound_sample, 8);

typedef struct qv_sound_sampleplayer {
    SamplePlayer* (*newPlayer)(void);
    void (*freePlayer)(SamplePlayer* player);
    void (*setSample)(SamplePlayer* player, AudioSample* sample);
    int (*play)(SamplePlayer* player, int repeat, float rate);
    int (*isPlaying)(SamplePlayer* player);
    void (*stop)(SamplePlayer* player);
    void (*setVolume)(SamplePlayer* player, float left, float right);
    void (*getVolume)(SamplePlayer* player, float* left, float* right);
    float (*getLength)(SamplePlayer* player);
    void (*setOffset)(SamplePlayer* player, float seconds);
    void (*setRate)(SamplePlayer* player, float rate);
    void (*setPlayRange)(SamplePlayer* player, int start, int end);
    void (*setFinishCallback)(SamplePlayer* player, sndCallbackProc* callback, void* userdata);
    void (*setLoopCallback)(SamplePlayer* player, sndCallbackProc* callback, void* userdata);
    float (*getOffset)(SamplePlayer* player);
    float (*getRate)(SamplePlayer* player);
    void (*setPaused)(SamplePlayer* player, int flag);
    void (*setRateModulator)(SamplePlayer* player, SynthSignal* modulator);
    SynthSignal* (*getRateModulator)(SamplePlayer* player);
} qv_sound_sampleplayer;
QV_TABLE_SIZE_CHECK(qv_sound_sampleplayer, 19);

typedef struct qv_sound_synth {
    QVSynth* (*newSynth)(void);
    void (*freeSynth)(QVSynth* synth);
    void (*setWaveform)(QVSynth* synth, int waveform);
    /* The older form, at index 3 counted from 0. setGenerator at index 27 has copyUserdata before
       userdata, so the two argument lists are not interchangeable. */
    void (*setGenerator_deprecated)(QVSynth* synth, int stereo, synthRenderFunc* render, synthNoteOnFunc* noteOn,
                                    synthReleaseFunc* release, synthSetParameterFunc* setParameter,
                                    synthDeallocFunc* dealloc, void* userdata);
    void (*setSample)(QVSynth* synth, AudioSample* sample, uint32_t sustainStart, uint32_t sustainEnd);
    void (*setAttackTime)(QVSynth* synth, float time);
    void (*setDecayTime)(QVSynth* synth, float time);
    void (*setSustainLevel)(QVSynth* synth, float level);
    void (*setReleaseTime)(QVSynth* synth, float time);
    void (*setTranspose)(QVSynth* synth, float halfSteps);
    void (*setFrequencyModulator)(QVSynth* synth, SynthSignal* modulator);
    SynthSignal* (*getFrequencyModulator)(QVSynth* synth);
    void (*setAmplitudeModulator)(QVSynth* synth, SynthSignal* modulator);
    SynthSignal* (*getAmplitudeModulator)(QVSynth* synth);
    int (*getParameterCount)(QVSynth* synth);
    int (*setParameter)(QVSynth* synth, int parameter, float value);
    void (*setParameterModulator)(QVSynth* synth, int parameter, SynthSignal* modulator);
    SynthSignal* (*getParameterModulator)(QVSynth* synth, int parameter);
    /* playNote takes a frequency and playMIDINote a note number. By the MIDI convention note 69 is
       440 Hz and twelve notes double the frequency, so 81 is 880 Hz; as a float, 69.5 lies halfway
       between two semitones. Passing 69 to playNote would ask for 69 Hz. */
    void (*playNote)(QVSynth* synth, float frequency, float velocity, float length, uint32_t when);
    void (*playMIDINote)(QVSynth* synth, float note, float velocity, float length, uint32_t when);
    void (*noteOff)(QVSynth* synth, uint32_t when);
    void (*stop)(QVSynth* synth);
    void (*setVolume)(QVSynth* synth, float left, float right);
    void (*getVolume)(QVSynth* synth, float* left, float* right);
    int (*isPlaying)(QVSynth* synth);
    QVSynthEnvelope* (*getEnvelope)(QVSynth* synth);
    /* log2size is an exponent, not a size: 8 stands for 1 << 8 = 256 samples, so passing 256
       itself would be far out of range. */
    int (*setWavetable)(QVSynth* synth, AudioSample* sample, int log2size, int columns, int rows);
    /* One userdata pointer serves the whole set of callbacks. copyUserdata exists for the copy
       slot: it returns a pointer for the new synth, so that the two synths need not share one that
       dealloc frees. */
    void (*setGenerator)(QVSynth* synth, int stereo, synthRenderFunc* render, synthNoteOnFunc* noteOn,
                         synthReleaseFunc* release, synthSetParameterFunc* setParameter, synthDeallocFunc* dealloc,
                         synthCopyUserdata* copyUserdata, void* userdata);
    QVSynth* (*copy)(QVSynth* synth);
    void (*clearEnvelope)(QVSynth* synth);
} qv_sound_synth;
QV_TABLE_SIZE_CHECK(qv_sound_synth, 30);

typedef struct qv_sound_sequence {
    SoundSequence* (*newSequence)(void);
    void (*freeSequence)(SoundSequence* sequence);
    int (*loadMIDIFile)(SoundSequence* sequence, const char* path);
    uint32_t (*getTime)(SoundSequence* sequence);
    void (*setTime)(SoundSequence* sequence, uint32_t time);
    void (*setLoops)(SoundSequence* sequence, int startStep, int endStep, int loops);
    /* Returns an int, so a tempo of 2.5 steps per second has no exact answer here; getTempo at the
       end of the table returns a float, the type setTempo takes. */
    int (*getTempo_deprecated)(SoundSequence* sequence);
    void (*setTempo)(SoundSequence* sequence, float stepsPerSecond);
    int (*getTrackCount)(SoundSequence* sequence);
    SequenceTrack* (*addTrack)(SoundSequence* sequence);
    SequenceTrack* (*getTrackAtIndex)(SoundSequence* sequence, unsigned int index);
    void (*setTrackAtIndex)(SoundSequence* sequence, SequenceTrack* track, unsigned int index);
    void (*allNotesOff)(SoundSequence* sequence);
    int (*isPlaying)(SoundSequence* sequence);
    uint32_t (*getLength)(SoundSequence* sequence);
    void (*play)(SoundSequence* sequence, SequenceFinishedCallback* finishCallback, void* userdata);
    void (*stop)(SoundSequence* sequence);
    int (*getCurrentStep)(SoundSequence* sequence, int* timeOffset);
    void (*setCurrentStep)(SoundSequence* sequence, int step, int playNotes);
    float (*getTempo)(SoundSequence* sequence);
} qv_sound_sequence;
QV_TABLE_SIZE_CHECK(qv_sound_sequence, 20);

typedef struct qv_sound_effect_twopolefilter {
    TwoPoleFilter* (*newFilter)(void);
    void (*freeFilter)(TwoPoleFilter* filter);
    void (*setType)(TwoPoleFilter* filter, int type);
    void (*setFrequency)(TwoPoleFilter* filter, float frequency);
    void (*setFrequencyModulator)(TwoPoleFilter* filter, SynthSignal* signal);
    SynthSignal* (*getFrequencyModulator)(TwoPoleFilter* filter);
    void (*setGain)(TwoPoleFilter* filter, float gain);
    void (*setResonance)(TwoPoleFilter* filter, float resonance);
    void (*setResonanceModulator)(TwoPoleFilter* filter, SynthSignal* signal);
    SynthSignal* (*getResonanceModulator)(TwoPoleFilter* filter);
} qv_sound_effect_twopolefilter;
QV_TABLE_SIZE_CHECK(qv_sound_effect_twopolefilter, 10);

typedef struct qv_sound_effect_onepolefilter {
    OnePoleFilter* (*newFilter)(void);
    void (*freeFilter)(OnePoleFilter* filter);
    void (*setParameter)(OnePoleFilter* filter, float parameter);
    void (*setParameterModulator)(OnePoleFilter* filter, SynthSignal* signal);
    SynthSignal* (*getParameterModulator)(OnePoleFilter* filter);
} qv_sound_effect_onepolefilter;
QV_TABLE_SIZE_CHECK(qv_sound_effect_onepolefilter, 5);

typedef struct qv_sound_effect_bitcrusher {
    BitCrusher* (*newBitCrusher)(void);
    void (*freeBitCrusher)(BitCrusher* filter);
    void (*setAmount)(BitCrusher* filter, float amount);
    void (*setAmountModulator)(BitCrusher* filter, SynthSignal* signal);
    SynthSignal* (*getAmountModulator)(BitCrusher* filter);
    void (*setUndersampling)(BitCrusher* filter, float undersampling);
    void (*setUndersampleModulator)(BitCrusher* filter, SynthSignal* signal);
    SynthSignal* (*getUndersampleModulator)(BitCrusher* filter);
    void (*setExponential)(BitCrusher* filter, int flag);
    void (*setDepth)(BitCrusher* filter, float depth);
    void (*setDepthModulator)(BitCrusher* filter, SynthSignal* signal);
    SynthSignal* (*getDepthModulator)(BitCrusher* filter);
    void (*setDownsampling)(BitCrusher* filter, float downsampling);
    void (*setDownsamplingModulator)(BitCrusher* filter, SynthSignal* signal);
    SynthSignal* (*getDownsamplingModulator)(BitCrusher* filter);
} qv_sound_effect_bitcrusher;
QV_TABLE_SIZE_CHECK(qv_sound_effect_bitcrusher, 15);

typedef struct qv_sound_effect_ringmodulator {
    RingModulator* (*newRingmod)(void);
    void (*freeRingmod)(RingModulator* filter);
    void (*setFrequency)(RingModulator* filter, float frequency);
    void (*setFrequencyModulator)(RingModulator* filter, SynthSignal* signal);
    SynthSignal* (*getFrequencyModulator)(RingModulator* filter);
} qv_sound_effect_ringmodulator;
QV_TABLE_SIZE_CHECK(qv_sound_effect_ringmodulator, 5);

typedef struct qv_sound_effect_delayline {
    /* The delays of a line are counted in frames: a quarter of a second at 44100 frames per second
       is 11025. Taps have handles of their own, made by addTap and given back with freeTap;
       setTapDelay moves a tap without making a new one. */
    DelayLine* (*newDelayLine)(int length, int stereo);
    void (*freeDelayLine)(DelayLine* line);
    void (*setLength)(DelayLine* line, int frames);
    void (*setFeedback)(DelayLine* line, float feedback);
    DelayLineTap* (*addTap)(DelayLine* line, int delay);
    void (*freeTap)(DelayLineTap* tap);
    void (*setTapDelay)(DelayLineTap* tap, int frames);
    void (*setTapDelayModulator)(DelayLineTap* tap, SynthSignal* modulator);
    SynthSignal* (*getTapDelayModulator)(DelayLineTap* tap);
    void (*setTapChannelsFlipped)(DelayLineTap* tap, int flip);
} qv_sound_effect_delayline;
QV_TABLE_SIZE_CHECK(qv_sound_effect_delayline, 10);

typedef struct qv_sound_effect_overdrive {
    Overdrive* (*newOverdrive)(void);
    void (*freeOverdrive)(Overdrive* filter);
    void (*setGain)(Overdrive* filter, float gain);
    void (*setLimit)(Overdrive* filter, float limit);
    void (*setLimitModulator)(Overdrive* filter, SynthSignal* signal);
    SynthSignal* (*getLimitModulator)(Overdrive* filter);
    void (*setOffset)(Overdrive* filter, float offset);
    void (*setOffsetModulator)(Overdrive* filter, SynthSignal* signal);
    SynthSignal* (*getOffsetModulator)(Overdrive* filter);
} qv_sound_effect_overdrive;
QV_TABLE_SIZE_CHECK(qv_sound_effect_overdrive, 9);

typedef struct qv_sound_effect {
    SoundEffect* (*newEffect)(effectProc* proc, void* userdata);
    void (*freeEffect)(SoundEffect* effect);
    void (*setMix)(SoundEffect* effect, float level);
    void (*setMixModulator)(SoundEffect* effect, SynthSignal* signal);
    SynthSignal* (*getMixModulator)(SoundEffect* effect);
    void (*setUserdata)(SoundEffect* effect, void* userdata);
    void* (*getUserdata)(SoundEffect* effect);
    const qv_sound_effect_twopolefilter* twoPoleFilter;
    const qv_sound_effect_onepolefilter* onePoleFilter;
    const qv_sound_effect_bitcrusher* bitCrusher;
    const qv_sound_effect_ringmodulator* ringModulator;
    const qv_sound_effect_delayline* delayLine;
    const qv_sound_effect_overdrive* overdrive;
} qv_sound_effect;
QV_TABLE_SIZE_CHECK(qv_sound_effect, 13);

typedef struct qv_sound_lfo {
    QVSynthLFO* (*newLFO)(LFOType type);
    void (*freeLFO)(QVSynthLFO* lfo);
    void (*setType)(QVSynthLFO* lfo, LFOType type);
    void (*setRate)(QVSynthLFO* lfo, float rate);
    void (*setPhase)(QVSynthLFO* lfo, float phase);
    void (*setCenter)(QVSynthLFO* lfo, float center);
    void (*setDepth)(QVSynthLFO* lfo, float depth);
    void (*setArpeggiation)(QVSynthLFO* lfo, int count, float* steps);
    void (*setFunction)(QVSynthLFO* lfo, QVLFOFunction* function, void* userdata, int interpolate);
    void (*setDelay)(QVSynthLFO* lfo, float holdoff, float ramptime);
    void (*setRetrigger)(QVSynthLFO* lfo, int flag);
    float (*getValue)(QVSynthLFO* lfo);
    void (*setGlobal)(QVSynthLFO* lfo, int global);
    void (*setStartPhase)(QVSynthLFO* lfo, float phase);
    void (*setRandomSeed)(QVSynthLFO* lfo, uint32_t seed);
} qv_sound_lfo;
QV_TABLE_SIZE_CHECK(qv_sound_lfo, 15);

typedef struct qv_sound_envelope {
    /* Four floats in a row, so the compiler cannot notice a wrong order. Attack, decay and release
       are times, while sustain is the level held between the decay and the release. */
    QVSynthEnvelope* (*newEnvelope)(float attack, float decay, float sustain, float release);
    void (*freeEnvelope)(QVSynthEnvelope* envelope);
    void (*setAttack)(QVSynthEnvelope* envelope, float attack);
    void (*setDecay)(QVSynthEnvelope* envelope, float decay);
    void (*setSustain)(QVSynthEnvelope* envelope, float sustain);
    void (*setRelease)(QVSynthEnvelope* envelope, float release);
    void (*setLegato)(QVSynthEnvelope* envelope, int flag);
    void (*setRetrigger)(QVSynthEnvelope* envelope, int flag);
    float (*getValue)(QVSynthEnvelope* envelope);
    void (*setCurvature)(QVSynthEnvelope* envelope, float amount);
    void (*setVelocitySensitivity)(QVSynthEnvelope* envelope, float velsens);
    void (*setRateScaling)(QVSynthEnvelope* envelope, float scaling, float start, float end);
} qv_sound_envelope;
QV_TABLE_SIZE_CHECK(qv_sound_envelope, 12);

typedef struct qv_sound_source {
    void (*setVolume)(SoundSource* source, float left, float right);
    void (*getVolume)(SoundSource* source, float* left, float* right);
    int (*isPlaying)(SoundSource* source);
    void (*setFinishCallback)(SoundSource* source, sndCallbackProc* callback, void* userdata);
} qv_sound_source;
QV_TABLE_SIZE_CHECK(qv_sound_source, 4);

typedef struct qv_control_signal {
    ControlSignal* (*newSignal)(void);
    void (*freeSignal)(ControlSignal* signal);
    void (*clearEvents)(ControlSignal* signal);
    void (*addEvent)(ControlSignal* signal, int step, int interpolate, float value);
    void (*removeEvent)(ControlSignal* signal, int step);
    int (*getMIDIControllerNumber)(ControlSignal* signal);
} qv_control_signal;
QV_TABLE_SIZE_CHECK(qv_control_signal, 6);

typedef struct qv_sound_track {
    SequenceTrack* (*newTrack)(void);
    void (*freeTrack)(SequenceTrack* track);
    void (*setInstrument)(SequenceTrack* track, SynthInstrument* instrument);
    SynthInstrument* (*getInstrument)(SequenceTrack* track);
    /* step and length count sequence steps, whose duration follows from the tempo: at 8 steps per
       second a length of 4 lasts half a second. */
    void (*addNoteEvent)(SequenceTrack* track, uint32_t step, uint32_t length, float note, float velocity);
    /* Both step and note are needed, because the notes of a chord share a step. */
    int (*removeNoteEvent)(SequenceTrack* track, uint32_t step, float note);
    void (*clearNotes)(SequenceTrack* track);
    int (*getControlSignalCount)(SequenceTrack* track);
    ControlSignal* (*getControlSignal)(SequenceTrack* track, int index);
    void (*clearControlEvents)(SequenceTrack* track);
    int (*getPolyphony)(SequenceTrack* track);
    int (*activeVoiceCount)(SequenceTrack* track);
    void (*setMuted)(SequenceTrack* track, int mute);
    uint32_t (*getLength)(SequenceTrack* track);
    int (*getIndexForStep)(SequenceTrack* track, uint32_t step);
    int (*getNoteAtIndex)(SequenceTrack* track, int index, uint32_t* outStep, uint32_t* outLength, float* outNote,
                          float* outVelocity);
    ControlSignal* (*getSignalForController)(SequenceTrack* track, int controller, int create);
} qv_sound_track;
QV_TABLE_SIZE_CHECK(qv_sound_track, 17);

typedef struct qv_sound_instrument {
    SynthInstrument* (*newInstrument)(void);
    void (*freeInstrument)(SynthInstrument* instrument);
    int (*addVoice)(SynthInstrument* instrument, QVSynth* synth, float rangeStart, float rangeEnd, float transpose);
    QVSynth* (*playNote)(SynthInstrument* instrument, float frequency, float velocity, float length, uint32_t when);
    QVSynth* (*playMIDINote)(SynthInstrument* instrument, float note, float velocity, float length, uint32_t when);
    void (*setPitchBend)(SynthInstrument* instrument, float bend);
    void (*setPitchBendRange)(SynthInstrument* instrument, float halfSteps);
    void (*setTranspose)(SynthInstrument* instrument, float halfSteps);
    /* Releases by note number, as playMIDINote starts a note. After playNote, which takes a
       frequency, convert first: 440 Hz is note 69. */
    void (*noteOff)(SynthInstrument* instrument, float note, uint32_t when);
    void (*allNotesOff)(SynthInstrument* instrument, uint32_t when);
    void (*setVolume)(SynthInstrument* instrument, float left, float right);
    void (*getVolume)(SynthInstrument* instrument, float* left, float* right);
    int (*activeVoiceCount)(SynthInstrument* instrument);
} qv_sound_instrument;
QV_TABLE_SIZE_CHECK(qv_sound_instrument, 13);

typedef struct qv_sound_signal {
    SynthSignal* (*newSignal)(signalStepFunc* step, signalNoteOnFunc* noteOn, signalNoteOffFunc* noteOff,
                              signalDeallocFunc* dealloc, void* userdata);
    void (*freeSignal)(SynthSignal* signal);
    float (*getValue)(SynthSignal* signal);
    void (*setValueScale)(SynthSignal* signal, float scale);
    void (*setValueOffset)(SynthSignal* signal, float offset);
    SynthSignal* (*newSignalForValue)(QVSignalValue* value);
} qv_sound_signal;
QV_TABLE_SIZE_CHECK(qv_sound_signal, 6);

typedef struct qv_sound {
    const qv_sound_channel* channel;
    const qv_sound_fileplayer* fileplayer;
    const qv_sound_sample* sample;
    const qv_sound_sampleplayer* sampleplayer;
    const qv_sound_synth* synth;
    const qv_sound_sequence* sequence;
    const qv_sound_effect* effect;
    const qv_sound_lfo* lfo;
    const qv_sound_envelope* envelope;
    const qv_sound_source* source;
    const qv_control_signal* controlsignal;
    const qv_sound_track* track;
    const qv_sound_instrument* instrument;
    uint32_t (*getCurrentTime)(void);
    SoundSource* (*addSource)(AudioSourceFunction* callback, void* userdata, int stereo);
    SoundChannel* (*getDefaultChannel)(void);
    int (*addChannel)(SoundChannel* channel);
    int (*removeChannel)(SoundChannel* channel);
    int (*setMicCallback)(RecordCallback* callback, void* context, int source);
    void (*getHeadphoneState)(int* headphone, int* microphone, HeadphoneChangeCallback* changeCallback);
    void (*setOutputsActive)(int headphone, int speaker);
    int (*removeSource)(SoundSource* source);
    const qv_sound_signal* signal;
    const char* (*getError)(void);
    int (*requestMicrophoneAccess)(const char* purpose, AccessRequestCallback* callback, void* userdata);
} qv_sound;
QV_TABLE_SIZE_CHECK(qv_sound, 25);

/* ------------------------------------------------------------------------
 * Lua table: works on the game's one Lua state. A game without Lua state
 * gets the "no state" answers (0, null or nothing).
 */
typedef struct qv_lua {
    int (*addFunction)(lua_CFunction f, const char* name, const char** outError);
    int (*registerClass)(const char* name, const QVLuaReg* functions, const QVLuaConstant* constants, int isStatic,
                         const char** outError);
    void (*pushFunction)(lua_CFunction f);
    int (*indexMetatable)(void);
    void (*stop)(void);
    void (*start)(void);
    int (*getArgCount)(void);
    int (*getArgType)(int position, const char** outClass);
    int (*argIsNil)(int position);
    int (*getArgBool)(int position);
    int (*getArgInt)(int position);
    float (*getArgFloat)(int position);
    const char* (*getArgString)(int position);
    /* The length makes the difference to getArgString: a Lua string may contain zero bytes, and
       the three bytes 'a', 0, 'b' give an outLength of 3 here, while strlen would stop at 1. */
    const char* (*getArgBytes)(int position, size_t* outLength);
    /* type is the class name the argument must have, the name pushObject was given when it made
       the object. The result is the native pointer from that call, and outObject receives the Lua
       side's handle, which retainObject and releaseObject work with. */
    void* (*getArgObject)(int position, char* type, LuaObject** outObject);
    LCDBitmap* (*getBitmap)(int position);
    LCDSprite* (*getSprite)(int position);
    void (*pushNil)(void);
    void (*pushBool)(int value);
    void (*pushInt)(int value);
    void (*pushFloat)(float value);
    void (*pushString)(const char* text);
    void (*pushBytes)(const char* bytes, size_t length);
    void (*pushBitmap)(LCDBitmap* bitmap);
    void (*pushSprite)(LCDSprite* sprite);
    LuaObject* (*pushObject)(void* object, char* type, int userValues);
    /* Lua's garbage collector does not see pointers held by C code, so it may drop an object that
       only the game still knows. A retained one stays until releaseObject, so each retain needs
       its release. */
    LuaObject* (*retainObject)(LuaObject* object);
    void (*releaseObject)(LuaObject* object);
    /* The user values of the object pushObject made for a native pointer:
     * object is that native pointer. setUserValue pops the value on top of
     * the stack into user value slot + n - 1 (n: the class's own count) and
     * gives 1, or 0 when there is no such object or user value;
     * getUserValue pushes that user value and gives the new stack top, or
     * pushes nothing and gives 0. */
    int (*setUserValue)(LuaObject* object, unsigned int slot);
    /* With a class count n of 2, slot 1 addresses user value 1 + 2 - 1 = 2; with an n of 1 it
       addresses user value 1. The parameter type is LuaObject*, but the native pointer is wanted,
       so the game has to cast it. After a success the stack holds one more value than before. */
    int (*getUserValue)(LuaObject* object, unsigned int slot);
    /* This older form returns nothing, so the game cannot tell from it whether the call failed;
       callFunction returns an int and gives the error text through outError. */
    void (*callFunction_deprecated)(const char* name, int argCount);
    /* Push the arguments first, in order, then name the function and their number: f(1, 2) is
       pushInt(1), pushInt(2), callFunction("f", 2, &error). argCount must match the pushes, since
       it tells how much of the stack belongs to the call. */
    int (*callFunction)(const char* name, int argCount, const char** outError);
} qv_lua;
QV_TABLE_SIZE_CHECK(qv_lua, 32);

/* ------------------------------------------------------------------------
 * Scoreboards table: every request is for the running game and answers 1;
 * the callback runs on the main loop.
 */
typedef struct qv_scoreboards {
    /* As the answer is 1 in any case, it says nothing about success. That comes with the callback,
       where errorMessage is to be checked before score is used. */
    int (*addScore)(const char* boardID, uint32_t value, AddScoreCallback* callback);
    int (*getPersonalBest)(const char* boardID, PersonalBestCallback* callback);
    void (*freeScore)(QVScore* score);
    int (*getScoreboards)(BoardsListCallback* callback);
    void (*freeBoardsList)(QVBoardsList* boards);
    int (*getScores)(const char* boardID, ScoresCallback* callback);
    /* The records hold texts and entries behind pointers, so each result goes to the free function
       of its own type: freeScore, freeBoardsList or freeScoresList. Freeing just the outer record
       would leave the inner parts behind. */
    void (*freeScoresList)(QVScoresList* scores);
} qv_scoreboards;
QV_TABLE_SIZE_CHECK(qv_scoreboards, 7);

/* ------------------------------------------------------------------------
 * Network tables: every game callback runs on the main loop.
 */
typedef struct qv_http {
    int (*requestAccess)(const char* server, int port, int useTLS, const char* purpose,
                         AccessRequestCallback* callback, void* userdata);
    HTTPConnection* (*newConnection)(const char* server, int port, int useTLS);
    /* Connections are counted: newConnection gives the game one reference, retain adds one and
       release drops one. close is a separate matter: it ends the connection but does not give back
       the reference, so a release is still due. */
    HTTPConnection* (*retain)(HTTPConnection* connection);
    void (*release)(HTTPConnection* connection);
    void (*setConnectTimeout)(HTTPConnection* connection, int milliseconds);
    void (*setKeepAlive)(HTTPConnection* connection, int keepAlive);
    void (*setByteRange)(HTTPConnection* connection, int start, int end);
    void (*setUserdata)(HTTPConnection* connection, void* userdata);
    void* (*getUserdata)(HTTPConnection* connection);
    int (*get)(HTTPConnection* connection, const char* path, const char* headers, size_t headerLength);
    int (*post)(HTTPConnection* connection, const char* path, const char* headers, size_t headerLength,
                const char* body, size_t bodyLength);
    int (*query)(HTTPConnection* connection, const char* method, const char* path, const char* headers,
                 size_t headerLength, const char* body, size_t bodyLength);
    int (*getError)(HTTPConnection* connection);
    void (*getProgress)(HTTPConnection* connection, int* read, int* total);
    int (*getResponseStatus)(HTTPConnection* connection);
    size_t (*getBytesAvailable)(HTTPConnection* connection);
    void (*setReadTimeout)(HTTPConnection* connection, int milliseconds);
    void (*setReadBufferSize)(HTTPConnection* connection, int bytes);
    int (*read)(HTTPConnection* connection, void* buffer, unsigned int length);
    void (*close)(HTTPConnection* connection);
    void (*setHeaderReceivedCallback)(HTTPConnection* connection, HeaderCallback* callback);
    void (*setHeadersReadCallback)(HTTPConnection* connection, ConnectionCallback* callback);
    void (*setResponseCallback)(HTTPConnection* connection, ConnectionCallback* callback);
    void (*setRequestCompleteCallback)(HTTPConnection* connection, ConnectionCallback* callback);
    void (*setConnectionClosedCallback)(HTTPConnection* connection, ConnectionClosedCallback* callback);
} qv_http;
QV_TABLE_SIZE_CHECK(qv_http, 25);

typedef struct qv_tcp {
    int (*requestAccess)(const char* server, int port, int useTLS, const char* purpose,
                         AccessRequestCallback* callback, void* userdata);
    TCPConnection* (*newConnection)(const char* server, int port, int useTLS);
    TCPConnection* (*retain)(TCPConnection* connection);
    void (*release)(TCPConnection* connection);
    int (*getError)(TCPConnection* connection);
    void (*setConnectTimeout)(TCPConnection* connection, int milliseconds);
    void (*setUserdata)(TCPConnection* connection, void* userdata);
    void* (*getUserdata)(TCPConnection* connection);
    int (*open)(TCPConnection* connection, TCPOpenCallback* callback, void* userdata);
    void (*close)(TCPConnection* connection);
    void (*setConnectionClosedCallback)(TCPConnection* connection, TCPConnectionClosedCallback* callback);
    void (*setReadTimeout)(TCPConnection* connection, int milliseconds);
    void (*setReadBufferSize)(TCPConnection* connection, int bytes);
    size_t (*getBytesAvailable)(TCPConnection* connection);
    int (*read)(TCPConnection* connection, void* buffer, size_t length);
    int (*write)(TCPConnection* connection, const void* data, size_t length);
    int (*getSentBytesPending)(TCPConnection* connection);
} qv_tcp;
QV_TABLE_SIZE_CHECK(qv_tcp, 17);

typedef struct qv_network {
    const qv_http* http;
    const qv_tcp* tcp;
    int (*getStatus)(void);
    int (*setEnabled)(int flag, NetworkEnabledCallback* callback);
    /* Slots 4 to 6: system games only, null for every other game. */
    int (*wifiGet)(const char* server, const char* path, const char* headers, size_t headerLength,
                   WifiSimpleCallback* callback, void* userdata);
    /* The two unused parameters stand in the places that headers and headerLength have in wifiGet.
       The single callback is replaced by a record of four, which share the userdata pointer. */
    int (*wifiGetChunked)(const char* server, const char* path, const char* unused1, size_t unused2,
                          const WifiChunkedCallbacks* callbacks, void* userdata);
    int (*wifiPost)(const char* server, const char* path, const char* headers, size_t headerLength,
                    const char* body, size_t bodyLength, WifiSimpleCallback* callback, void* userdata);
} qv_network;
/* A slot counts whether it is filled or null, so the table has the same size for system games and
   others. Test a Wi-Fi slot for null before calling it. */
QV_TABLE_SIZE_CHECK(qv_network, 7);

/* ------------------------------------------------------------------------
 * Device table: system games only ("/System/" games); every other game
 * finds QVApi.device null.
 */
typedef struct qv_device {
    void (*exit)(void);
    void (*introComplete)(void);
    void (*setReduceFlashing)(int flag);
    void (*switchToGame)(const char* path, const char* launchArgs);
    /* A copy the caller frees. */
    char* (*getServerName)(void);
    int (*getGamePathAndInstalledState)(const char* title, const char* bundleID, char* outPath, int* outState,
                                        char* outUUID);
    char* (*addGame)(const char* title, const char* bundleID, const char* studio, const char* version,
                     int buildNumber, const char* url, uint32_t downloadBytes, uint32_t diskSize);
    int (*setLastLaunchDateToNow)(const char* uuid);
    int (*downloadGame)(const char* uuid, DownloadCompletionCallback* callback);
    int (*cancelGameDownload)(const char* uuid);
    /* Both counts are needed for a share: 512 of 2048 bytes is 25 percent. Test total for 0 before
       dividing, and multiply in 64 bits, because 50 MB times 100 no longer fits a uint32_t. */
    int (*getGameDownloadProgress)(const char* uuid, uint32_t* bytes, uint32_t* total);
    int (*getGameUnzipProgress)(const char* uuid, uint32_t* bytes, uint32_t* total);
} qv_device;
QV_TABLE_SIZE_CHECK(qv_device, 12);

/* ------------------------------------------------------------------------
 * The table handed to the game's event handler.
 */
typedef struct QVApi {
    /* The tables are const, so a game calls through them but cannot replace a slot. Callbacks get
       no api argument, so a game usually stores the pointer in a static variable when its handler
       gets the first event. Test device for null before using it. */
    const qv_sys* system;
    const qv_file* file;
    const qv_graphics* graphics;
    const qv_sprite* sprite;
    const qv_display* display;
    const qv_sound* sound;
    const qv_lua* lua;
    const qv_json* json;
    const qv_scoreboards* scoreboards;
    const qv_network* network;
    const qv_device* device;
} QVApi;
QV_TABLE_SIZE_CHECK(QVApi, 11);

/* The game's entry point. */
typedef int QVEventHandlerFunction(QVApi* api, QVGameEvent event, uint32_t arg);

/* These records pass between a game and a runtime that are compiled separately. A field that
   changed its size on one side only would shift the fields and array entries behind it, and the
   fixed numbers stop such a build. */
QV_RECORD_SIZE_CHECK(QVDateTime, 8);
QV_RECORD_SIZE_CHECK(QVSystemInfo, 16);
QV_RECORD_SIZE_CHECK(QVSpriteCollisionInfo, 88);
QV_RECORD_SIZE_CHECK(QVSpriteQueryInfo, 32);
QV_RECORD_SIZE_CHECK(QVLuaReg, 16);
QV_RECORD_SIZE_CHECK(QVLuaConstant, 24);
QV_RECORD_SIZE_CHECK(WifiChunkedCallbacks, 32);
QV_RECORD_SIZE_CHECK(QVScore, 24);
QV_RECORD_SIZE_CHECK(QVScoreEntry, 16);
/* A pattern's address has to pass through LCDColor unchanged, so the two sizes must agree; a
   32-bit integer would cut off the upper half of a 64-bit address. */
QV_STATIC_ASSERT(sizeof(LCDColor) == sizeof(void*), "LCDColor holds a pattern's address");

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_QUORVANE_H */
