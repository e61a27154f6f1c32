// The JSON writer: an encoder record whose operations the caller drives value
// by value. Output goes through the caller's write function, in compact form
// or in a pretty form with line breaks and one tab per nesting level.
#include "base/json/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/mem.h"

namespace {

// Above this a number cannot be a 32-bit float and is written as null.
constexpr double kLargestFloat = 3.4028234663852886e38;

// Quoted texts whose estimated size fits here are built on the stack; larger
// ones get a heap buffer so they go out in one write.
constexpr size_t kQuoteBufferSize = 128;

inline bool isPretty(const json_encoder* e) { return (e->state & JSON_ENCODER_PRETTY) != 0; }
inline uint32_t depthOf(const json_encoder* e) { return e->state >> JSON_ENCODER_DEPTH_SHIFT; }

inline void setDepth(json_encoder* e, uint32_t depth)
{
    e->state = (e->state & ((1u << JSON_ENCODER_DEPTH_SHIFT) - 1)) | (depth << JSON_ENCODER_DEPTH_SHIFT);
}

inline void emit(json_encoder* e, const char* text, int len)
{
    if (e->writeStringFunc != nullptr && len > 0) e->writeStringFunc(e->userdata, text, len);
}

// A line feed and one tab per level.
void newline(json_encoder* e, uint32_t depth)
{
    static const char tabs[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    constexpr uint32_t kTabs = sizeof(tabs) - 2;
    uint32_t now = depth < kTabs ? depth : kTabs;
    emit(e, tabs, static_cast<int>(now) + 1);
    depth -= now;
    while (depth > 0) {
        now = depth < kTabs ? depth : kTabs;
        emit(e, tabs + 1, static_cast<int>(now));
        depth -= now;
    }
}

void startContainer(json_encoder* e, char open, uint32_t firstBit)
{
    if (isPretty(e) && depthOf(e) > 0) emit(e, " ", 1);
    emit(e, &open, 1);
    setDepth(e, depthOf(e) + 1);
    e->state |= firstBit;
}

void separator(json_encoder* e, uint32_t firstBit)
{
    if (e->state & firstBit)
        e->state &= ~firstBit;
    else
        emit(e, ",", 1);
    if (isPretty(e)) newline(e, depthOf(e));
}

void endContainer(json_encoder* e, char close, uint32_t firstBit)
{
    if (isPretty(e)) {
        // An end without a matching start stays at depth 0 instead of
        // wrapping the depth around to half a billion tabs.
        uint32_t depth = depthOf(e);
        if (depth > 0) --depth;
        setDepth(e, depth);
        newline(e, depth);
    }
    e->state &= ~firstBit;
    emit(e, &close, 1);
}

// Writes the escaped form of one byte at `out`; returns the bytes written.
inline size_t escapeByte(unsigned char c, char* out)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '\b': out[0] = '\\'; out[1] = 'b'; return 2;
    case '\t': out[0] = '\\'; out[1] = 't'; return 2;
    case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
    case '\f': out[0] = '\\'; out[1] = 'f'; return 2;
    case '\r': out[0] = '\\'; out[1] = 'r'; return 2;
    case '"': out[0] = '\\'; out[1] = '"'; return 2;
    case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
    default:
        if (c < 0x20) {
            out[0] = '\\'; out[1] = 'u'; out[2] = '0'; out[3] = '0';
            out[4] = hex[c >> 4]; out[5] = hex[c & 0xF];
            return 6;
        }
        out[0] = static_cast<char>(c);
        return 1;
    }
}

// Quotes `len` bytes into `buf` of `cap` bytes (at least 8), writing a piece
// whenever the buffer fills. With a buffer of the estimated size it writes
// the whole text once.
void quoteThrough(json_encoder* e, const unsigned char* text, size_t len, char* buf, size_t cap)
{
    size_t at = 0;
    buf[at++] = '"';
    for (size_t i = 0; i < len; ++i) {
        if (at + 6 <= cap) {
            at += escapeByte(text[i], buf + at);
            continue;
        }
        char piece[6];
        size_t n = escapeByte(text[i], piece);
        if (at + n > cap) {
            emit(e, buf, static_cast<int>(at));
            at = 0;
        }
        memcpy(buf + at, piece, n);
        at += n;
    }
    if (at + 1 > cap) {
        emit(e, buf, static_cast<int>(at));
        at = 0;
    }
    buf[at++] = '"';
    emit(e, buf, static_cast<int>(at));
}

void writeQuoted(json_encoder* e, const char* text, int length)
{
    size_t len = (text != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);

    // A generous estimate: two-character escapes add 1, \u00XX escapes and
    // bytes of 0x80 and above add 5.
    size_t size = len + 2;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = bytes[i];
        if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '"' || c == '\\')
            size += 1;
        else if (c < 0x20 || c >= 0x80)
            size += 5;
    }

    char local[kQuoteBufferSize];
    if (size < kQuoteBufferSize) {
        quoteThrough(e, bytes, len, local, sizeof local);
        return;
    }
    char* heap = static_cast<char*>(qv_malloc(size + 1));
    if (heap == nullptr) {
        // Out of memory: the same text, written in pieces.
        quoteThrough(e, bytes, len, local, sizeof local);
        return;
    }
    quoteThrough(e, bytes, len, heap, size + 1);
    qv_free(heap);
}

}  // namespace

extern "C" {

void json_encoder_startArray(json_encoder* encoder)
{
    if (encoder != nullptr) startContainer(encoder, '[', JSON_ENCODER_FIRST_ARRAY_MEMBER);
}

void json_encoder_addArrayMember(json_encoder* encoder)
{
    if (encoder != nullptr) separator(encoder, JSON_ENCODER_FIRST_ARRAY_MEMBER);
}

void json_encoder_endArray(json_encoder* encoder)
{
    if (encoder != nullptr) endContainer(encoder, ']', JSON_ENCODER_FIRST_ARRAY_MEMBER);
}

void json_encoder_startTable(json_encoder* encoder)
{
    if (encoder != nullptr) startContainer(encoder, '{', JSON_ENCODER_FIRST_TABLE_MEMBER);
}

void json_encoder_addTableMember(json_encoder* encoder, const char* name, int len)
{
    if (encoder == nullptr) return;
    separator(encoder, JSON_ENCODER_FIRST_TABLE_MEMBER);
    writeQuoted(encoder, name, len);
    emit(encoder, ":", 1);
}

void json_encoder_endTable(json_encoder* encoder)
{
    if (encoder != nullptr) endContainer(encoder, '}', JSON_ENCODER_FIRST_TABLE_MEMBER);
}

void json_encoder_writeNull(json_encoder* encoder)
{
    if (encoder != nullptr) emit(encoder, "null", 4);
}

void json_encoder_writeFalse(json_encoder* encoder)
{
    if (encoder != nullptr) emit(encoder, "false", 5);
}

void json_encoder_writeTrue(json_encoder* encoder)
{
    if (encoder != nullptr) emit(encoder, "true", 4);
}

void json_encoder_writeInt(json_encoder* encoder, int num)
{
    if (encoder == nullptr) return;
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, num);
    emit(encoder, buf, static_cast<int>(res.ptr - buf));
}

void json_encoder_writeDouble(json_encoder* encoder, double num)
{
    if (encoder == nullptr) return;
    if (std::isnan(num) || std::fabs(num) > kLargestFloat) {
        emit(encoder, "null", 4);
        return;
    }
    // The C-locale form of "%.14g", whatever the process locale says.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, num, std::chars_format::general, 14);
    emit(encoder, buf, static_cast<int>(res.ptr - buf));
}

void json_encoder_writeString(json_encoder* encoder, const char* str, int len)
{
    if (encoder != nullptr) writeQuoted(encoder, str, len);
}

void json_encoder_init(json_encoder* encoder, json_writeFunc* write, void* userdata, int pretty)
{
    if (encoder == nullptr) return;
    encoder->writeStringFunc = write;
    encoder->userdata = userdata;
    encoder->state = static_cast<uint32_t>(pretty) & JSON_ENCODER_PRETTY;
    encoder->startArray = json_encoder_startArray;
    encoder->addArrayMember = json_encoder_addArrayMember;
    encoder->endArray = json_encoder_endArray;
    encoder->startTable = json_encoder_startTable;
    encoder->addTableMember = json_encoder_addTableMember;
    encoder->endTable = json_encoder_endTable;
    encoder->writeNull = json_encoder_writeNull;
    encoder->writeFalse = json_encoder_writeFalse;
    encoder->writeTrue = json_encoder_writeTrue;
    encoder->writeInt = json_encoder_writeInt;
    encoder->writeDouble = json_encoder_writeDouble;
    encoder->writeString = json_encoder_writeString;
}

}  // extern "C"
