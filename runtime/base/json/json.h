// JSON for the runtime: a one-pass reader that reports each value to
// callbacks as soon as it is complete (no tree is built), and a writer driven
// value by value through an encoder record. Lua games, the game layer's
// datastore, the account and game-library records and C games all use these.
//
// Numbers are 32-bit: the reader gives signed 32-bit integers or 32-bit
// floats. Texts handed to callbacks belong to the reader and are valid only
// during the callback. The header is plain C so the C game interface can
// share it.
#ifndef QV_BASE_JSON_JSON_H
#define QV_BASE_JSON_JSON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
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
    uint8_t type;  // a json_value_type
    union {
        int32_t intval;
        float floatval;
        char* stringval;
        void* tableval;  // what didDecodeSublist returned (arrays and tables)
    } data;
} json_value;

typedef struct json_decoder json_decoder;

// Every callback receives the reader's working copy of the decoder; any of
// them may be null. `userdata`, `sublistsAsText` and `path` are read and
// written through that pointer.
struct json_decoder {
    // A fatal error (once), or an invalid hexadecimal digit (not fatal).
    void (*decodeError)(json_decoder* decoder, const char* error, int linenum);
    // An array (kJSONArray) or table (kJSONTable) begins. Changes made here
    // to the callbacks, userdata or sublistsAsText last for this sublist.
    void (*willDecodeSublist)(json_decoder* decoder, const char* name, json_value_type type);
    // 0 skips the member's value.
    int (*shouldDecodeTableValue)(json_decoder* decoder, const char* key);
    void (*didDecodeTableValue)(json_decoder* decoder, const char* key, json_value value);
    // 0 skips the element (positions count from 1).
    int (*shouldDecodeArrayValueAtIndex)(json_decoder* decoder, int pos);
    // Also receives a scalar top-level value, with position 0.
    void (*didDecodeArrayValue)(json_decoder* decoder, int pos, json_value value);
    // The sublist ended; the pointer becomes the payload of its value.
    void* (*didDecodeSublist)(json_decoder* decoder, const char* name, json_value_type type);
    void* userdata;
    // While non-zero, arrays and tables come back as strings of their text.
    int sublistsAsText;
    // Set by the reader: the path of the value being read (of the holding
    // table during the two table-member callbacks).
    const char* path;
};

// Fills `buffer` with up to `bufsize` bytes; 0 at the end of the input.
typedef int json_readFunc(void* userdata, uint8_t* buffer, int bufsize);

// The deepest nesting of arrays and tables the reader decodes; one level
// more is the error "max nesting depth 512".
#define JSON_MAX_NESTING 512

// 1 on success, 0 on failure (reported through decodeError). When `outval`
// is given it receives the top-level value; a top-level string is then an
// allocated copy (qv_malloc) that the caller frees with qv_free.
int json_decode(json_decoder* decoder, json_readFunc* readfunc, void* readud, json_value* outval);

// json_decode over a NUL-terminated text.
int json_decodeString(json_decoder* decoder, const char* jsonString, json_value* outval);

// From a callback: stop the reader once the callback returns and report
// `error` through decodeError.
void json_setError(json_decoder* decoder, const char* error);

typedef struct json_encoder json_encoder;

// Receives every piece of output; `str` is not NUL-terminated, `len` counts.
typedef void json_writeFunc(void* userdata, const char* str, int len);

// Bits of json_encoder.state.
#define JSON_ENCODER_PRETTY 0x1u
#define JSON_ENCODER_FIRST_TABLE_MEMBER 0x2u
#define JSON_ENCODER_FIRST_ARRAY_MEMBER 0x4u
#define JSON_ENCODER_DEPTH_SHIFT 3

struct json_encoder {
    json_writeFunc* writeStringFunc;
    void* userdata;
    // Bit 0 pretty, bit 1 next table member is the first, bit 2 next array
    // member is the first, bits 3 and up the nesting depth.
    uint32_t state;

    void (*startArray)(json_encoder* encoder);
    void (*addArrayMember)(json_encoder* encoder);
    void (*endArray)(json_encoder* encoder);

    void (*startTable)(json_encoder* encoder);
    void (*addTableMember)(json_encoder* encoder, const char* name, int len);
    void (*endTable)(json_encoder* encoder);

    void (*writeNull)(json_encoder* encoder);
    void (*writeFalse)(json_encoder* encoder);
    void (*writeTrue)(json_encoder* encoder);
    void (*writeInt)(json_encoder* encoder, int num);
    void (*writeDouble)(json_encoder* encoder, double num);
    void (*writeString)(json_encoder* encoder, const char* str, int len);
};

void json_encoder_init(json_encoder* encoder, json_writeFunc* write, void* userdata, int pretty);

void json_encoder_startArray(json_encoder* encoder);
void json_encoder_addArrayMember(json_encoder* encoder);
void json_encoder_endArray(json_encoder* encoder);
void json_encoder_startTable(json_encoder* encoder);
void json_encoder_addTableMember(json_encoder* encoder, const char* name, int len);
void json_encoder_endTable(json_encoder* encoder);
void json_encoder_writeNull(json_encoder* encoder);
void json_encoder_writeFalse(json_encoder* encoder);
void json_encoder_writeTrue(json_encoder* encoder);
void json_encoder_writeInt(json_encoder* encoder, int num);
void json_encoder_writeDouble(json_encoder* encoder, double num);
void json_encoder_writeString(json_encoder* encoder, const char* str, int len);

#ifdef __cplusplus
}
#endif

#endif
