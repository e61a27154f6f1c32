// The JSON writer: an encoder record whose operations the caller drives value
// by value. Output goes through the caller's write function, in compact form
// or in a pretty form with line breaks and one tab per nesting level.
#include "base/json/json.h"
#include "base/json/json_bytes.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/mem.h"

namespace {

// Above this a number cannot be a 32-bit float and is written as null.
constexpr double kLargestFloat = 3.4028234663852886e38;

// Quoted texts whose size fits here are built on the stack; larger ones get
// a heap buffer so they go out in one write.
constexpr size_t kQuoteBufferSize = 512;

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

void startContainer(json_encoder* e, const char* open, uint32_t firstBit)
{
    if (isPretty(e) && depthOf(e) > 0) emit(e, " ", 1);
    emit(e, open, 1);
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

void endContainer(json_encoder* e, const char* close, uint32_t firstBit)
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
    emit(e, close, 1);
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

inline bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The position of the first byte at or after `i` that needs an escape (a
// control byte, '"' or '\\'), or `len`. Eight bytes at a time: the lowest
// flagged byte of each word is exact, as borrows only run upwards.
inline size_t plainRun(const unsigned char* p, size_t i, size_t len)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    while (i + 8 <= len) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        uint64_t quote = w ^ (kOnes * '"');
        uint64_t slash = w ^ (kOnes * '\\');
        uint64_t hits = (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHigh;
        if (hits != 0) return i + (static_cast<size_t>(__builtin_ctzll(hits)) >> 3);
        i += 8;
    }
    while (i < len && !needsEscape(p[i])) ++i;
    return i;
}

// The bytes the escape of `c` adds to the text.
inline size_t escapeExtra(unsigned char c)
{
    if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '"' || c == '\\') return 1;
    return 5;
}

// Writes `prefix` (when not 0), the quoted text and `suffix` (when not 0)
// in one piece: runs of plain bytes are copied whole, the rest escaped.
void writeQuoted(json_encoder* e, const char* text, int length, char prefix = 0, char suffix = 0)
{
    size_t len = (text != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(len > 0 ? text : "");

    size_t first = plainRun(bytes, 0, len);
    size_t size = len + 2 + (prefix != 0) + (suffix != 0);
    for (size_t i = first; i < len; i = plainRun(bytes, i + 1, len)) size += escapeExtra(bytes[i]);

    char local[kQuoteBufferSize];
    char* buf = local;
    if (size > sizeof local) {
        buf = static_cast<char*>(qv_malloc(size));
        if (buf == nullptr) {
            // Out of memory: the same text, written in pieces.
            if (prefix != 0) emit(e, &prefix, 1);
            quoteThrough(e, bytes, len, local, sizeof local);
            if (suffix != 0) emit(e, &suffix, 1);
            return;
        }
    }
    char* out = buf;
    if (prefix != 0) *out++ = prefix;
    *out++ = '"';
    size_t from = 0;
    for (size_t i = first; i < len; i = plainRun(bytes, from, len)) {
        json_copyShort(out, bytes + from, i - from);
        out += i - from;
        out += escapeByte(bytes[i], out);
        from = i + 1;
    }
    json_copyShort(out, bytes + from, len - from);
    out += len - from;
    *out++ = '"';
    if (suffix != 0) *out++ = suffix;
    emit(e, buf, static_cast<int>(out - buf));
    if (buf != local) qv_free(buf);
}

// "%.14g" of `num` for 1e-4 <= |num| < 1e14, the fixed-point range of that
// format: the value scaled to 14 digits and rounded as an integer. The
// scaling rounds once (by at most 1/128, the power of ten being exact), so
// where the scaled value lies within 1/64 of a rounding tie the answer could
// differ from exact rounding and the caller formats it the long way instead.
// Returns the length written, or 0 for the long way.
int formatFixed14(double num, char* buf)
{
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                    1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    constexpr uint64_t kLow = 10000000000000ull;  // 10^13
    double a = std::fabs(num);
    if (!(a >= 1e-4 && a < 1e14)) return 0;
    int x;  // the decimal exponent: 10^x <= a < 10^(x+1)
    if (a >= 1.0) {
        x = 0;
        while (x < 13 && a >= kPow10[x + 1]) ++x;
    } else {
        x = a >= 1e-1 ? -1 : a >= 1e-2 ? -2 : a >= 1e-3 ? -3 : -4;
    }
    double m = a * kPow10[13 - x];
    double whole = std::floor(m);
    double frac = m - whole;
    if (std::fabs(frac - 0.5) < 1.0 / 64) return 0;
    uint64_t d = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
    if (d >= 10 * kLow) {  // rounded up to the next power of ten
        d /= 10;
        ++x;
        if (x >= 14) return 0;
    }
    if (d < kLow) return 0;
    char digits[14];
    for (int k = 13; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + d % 10);
        d /= 10;
    }
    int nd = 14;
    while (nd > 1 && digits[nd - 1] == '0') --nd;
    char* out = buf;
    if (num < 0) *out++ = '-';
    if (x >= 0) {
        int intDigits = x + 1;
        for (int k = 0; k < intDigits; ++k) *out++ = k < nd ? digits[k] : '0';
        if (nd > intDigits) {
            *out++ = '.';
            memcpy(out, digits + intDigits, static_cast<size_t>(nd - intDigits));
            out += nd - intDigits;
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        for (int k = -1; k > x; --k) *out++ = '0';
        memcpy(out, digits, static_cast<size_t>(nd));
        out += nd;
    }
    return static_cast<int>(out - buf);
}

}  // namespace

extern "C" {

void json_encoder_startArray(json_encoder* encoder)
{
    if (encoder != nullptr) startContainer(encoder, "[", JSON_ENCODER_FIRST_ARRAY_MEMBER);
}

void json_encoder_addArrayMember(json_encoder* encoder)
{
    if (encoder != nullptr) separator(encoder, JSON_ENCODER_FIRST_ARRAY_MEMBER);
}

void json_encoder_endArray(json_encoder* encoder)
{
    if (encoder != nullptr) endContainer(encoder, "]", JSON_ENCODER_FIRST_ARRAY_MEMBER);
}

void json_encoder_startTable(json_encoder* encoder)
{
    if (encoder != nullptr) startContainer(encoder, "{", JSON_ENCODER_FIRST_TABLE_MEMBER);
}

void json_encoder_addTableMember(json_encoder* encoder, const char* name, int len)
{
    if (encoder == nullptr) return;
    // Compact: the comma, the quoted name and the colon go out as one piece.
    char comma = 0;
    if (isPretty(encoder))
        separator(encoder, JSON_ENCODER_FIRST_TABLE_MEMBER);
    else if (encoder->state & JSON_ENCODER_FIRST_TABLE_MEMBER)
        encoder->state &= ~JSON_ENCODER_FIRST_TABLE_MEMBER;
    else
        comma = ',';
    writeQuoted(encoder, name, len, comma, ':');
}

void json_encoder_endTable(json_encoder* encoder)
{
    if (encoder != nullptr) endContainer(encoder, "}", JSON_ENCODER_FIRST_TABLE_MEMBER);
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
    int n = formatFixed14(num, buf);
    if (n > 0) {
        emit(encoder, buf, n);
        return;
    }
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
