// The JSON reader: one pass over the input, no tree. Each value goes to the
// decoder's callbacks as soon as it is complete; arrays and tables announce
// their start and end so callbacks can build what they need.
//
// Callbacks may raise (Lua errors are C++ exceptions), so everything the
// reader allocates is held by guards that free it on the way out.
#include "base/json/json.h"
#include "base/json/json_bytes.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "base/mem.h"
#include "platform/platform.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int kEOF = -1;
constexpr size_t kInputSize = 1024;
constexpr int kPathSize = 256;           // text bytes; one more holds the final 0
constexpr int kPathFull = 254;           // from this length on nothing is appended
constexpr size_t kShortStringSize = 1024;  // shared buffer for short strings (most texts fit)
constexpr size_t kLongStringStep = 256;
constexpr int kMaxArraySize = 99999;
constexpr int kMaxFractionDigits = 9;
constexpr int kMaxExponent = 100000;  // far beyond any float; keeps the sum in range

const char kRootName[] = "_root";
const char kPathOverflow[] = "<path overflow>";
const char kAllocFailed[] = "alloc failed";

struct ReaderState {
    json_decoder d;  // the working copy every callback receives

    const char* error;  // the fatal error text; null until set
    char* errorCopy;    // json_setError's text, owned
    bool stopped;       // set with or without a text

    json_readFunc* read;
    void* readud;
    const uint8_t* in;  // the input buffer, or the whole text of json_decodeString
    size_t fill;
    size_t pos;
    bool eof;

    int line;
    int depth;
    // The last number was not a short integer: the next one likely is not
    // either, and goes straight to the general path.
    bool longNumbers;

    char path[kPathSize + 1];
    int pathLen;
    int compStart;  // where the current path component begins
    bool overflow;  // the current value's component did not fit

    // String accumulator: the shared short buffer or a heap buffer.
    char* str;
    size_t strLen;
    size_t strCap;
    bool strHeap;
    char shortBuf[kShortStringSize];

    ReaderState* prevActive;
    uint8_t input[kInputSize];
};

// Readers running on this thread, innermost first, so json_setError can tell
// a working copy from any other decoder pointer.
thread_local ReaderState* activeReaders = nullptr;

// A heap text the reader hands to a callback and frees afterwards.
struct HeapText {
    char* p = nullptr;
    HeapText() = default;
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    ~HeapText() { reset(); }
    void reset()
    {
        if (p != nullptr) qv_free(p);
        p = nullptr;
    }
    char* release()
    {
        char* out = p;
        p = nullptr;
        return out;
    }
};

// Registers the reader state of one json_decode call and frees what it
// holds on the way out.
struct StateGuard {
    ReaderState* s;
    explicit StateGuard(ReaderState* state) : s(state)
    {
        s->prevActive = activeReaders;
        activeReaders = s;
    }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
    ~StateGuard()
    {
        activeReaders = s->prevActive;
        if (s->strHeap) qv_free(s->str);
        if (s->errorCopy != nullptr) qv_free(s->errorCopy);
    }
};

// Out of line and cold: the branches that lead here are laid out as the
// unlikely ones, so the paths of well-formed text run straight.
__attribute__((cold, noinline)) bool fail(ReaderState* s, const char* text)
{
    if (s->error == nullptr) s->error = text;
    s->stopped = true;
    return false;
}

// Ends the reading with result 0 and no message.
inline bool stopQuietly(ReaderState* s)
{
    s->stopped = true;
    return false;
}

// The reader checks after every callback whether it asked to stop.
inline bool carryOn(const ReaderState* s) { return __builtin_expect(!s->stopped, 1); }

// ---------------------------------------------------------------------------
// Input

__attribute__((noinline)) int refill(ReaderState* s)
{
    if (s->eof || s->read == nullptr) {
        s->eof = true;
        return kEOF;
    }
    int n = s->read(s->readud, s->input, static_cast<int>(kInputSize));
    if (n <= 0) {
        s->eof = true;
        s->fill = s->pos = 0;
        return kEOF;
    }
    s->in = s->input;
    s->fill = static_cast<size_t>(n) < kInputSize ? static_cast<size_t>(n) : kInputSize;
    s->pos = 1;
    return s->input[0];
}

inline int nextByte(ReaderState* s)
{
    if (s->pos < s->fill) return s->in[s->pos++];
    return refill(s);
}

// Gives back the byte just read. Only a number's end is given back, and the
// reader always reads on before the next number, so no second byte ever
// waits: no flag is kept for that.
inline bool pushBack(ReaderState* s, int c)
{
    if (c != kEOF) s->pos--;  // the byte is still in the buffer just behind
    return true;
}

// Skips white space and returns the first other byte, consumed.
inline int skipWhite(ReaderState* s)
{
    // Compact text has no white space between tokens: one test for that.
    const size_t at = s->pos;
    if (at < s->fill) {
        const uint8_t first = s->in[at];
        if (first > ' ') {
            s->pos = at + 1;
            return first;
        }
    }
    for (;;) {
        const uint8_t* in = s->in;
        size_t pos = s->pos;
        const size_t fill = s->fill;
        while (pos < fill) {
            uint8_t c = in[pos++];
            if (c == ' ' || c == '\t' || c == '\r') continue;
            if (c == '\n') {
                s->line++;
                continue;
            }
            s->pos = pos;
            return c;
        }
        s->pos = pos;
        int c = nextByte(s);  // refills
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (c == '\n') {
            s->line++;
            continue;
        }
        return c;
    }
}

// skipWhite for a separator: in compact text `sep` and the byte after it
// are taken together, that byte going to *next; otherwise *next is
// kNotRead and the caller skips on once it has checked the separator.
constexpr int kNotRead = -2;
inline int skipWhiteSep(ReaderState* s, int sep, int* next)
{
    const size_t at = s->pos;
    if (at + 1 < s->fill) {
        const uint8_t a = s->in[at];
        const uint8_t b = s->in[at + 1];
        if (a == sep && b > ' ') {
            s->pos = at + 2;
            *next = b;
            return a;
        }
        if (a > ' ' && a != sep) {
            // Another token (a closing bracket, or a fault) right here.
            s->pos = at + 1;
            *next = kNotRead;
            return a;
        }
    }
    *next = kNotRead;
    return skipWhite(s);
}

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// String accumulator

// Makes room for `more` bytes and the final 0.
bool reserveString(ReaderState* s, size_t more)
{
    if (s->strLen + more + 1 <= s->strCap) return true;
    size_t need = s->strLen + more + 1;
    size_t cap = s->strHeap ? s->strCap : kLongStringStep;
    while (cap < need) {
        // Growing by a fixed step would make long strings quadratic.
        size_t step = cap / 2 > kLongStringStep ? cap / 2 : kLongStringStep;
        if (cap > SIZE_MAX - step) return fail(s, kAllocFailed);
        cap += step;
    }
    char* grown;
    if (s->strHeap) {
        grown = static_cast<char*>(qv_realloc(s->str, cap));
    } else {
        grown = static_cast<char*>(qv_malloc(cap));
        if (grown != nullptr) memcpy(grown, s->str, s->strLen);
    }
    if (grown == nullptr) return fail(s, kAllocFailed);
    s->str = grown;
    s->strCap = cap;
    s->strHeap = true;
    return true;
}

inline bool appendBytes(ReaderState* s, const void* bytes, size_t n)
{
    if (n == 0) return true;
    // Short strings keep 3 bytes spare, so an escape never overruns them.
    if (s->strLen + n + 4 > s->strCap && !reserveString(s, n + 3)) return false;
    json_copyShort(s->str + s->strLen, bytes, n);
    s->strLen += n;
    return true;
}

inline bool appendByte(ReaderState* s, int c)
{
    unsigned char b = static_cast<unsigned char>(c);
    return appendBytes(s, &b, 1);
}

// Ends the accumulated text with 0 and hands it out: a heap text moves to
// `owned` (the accumulator starts over with the short buffer); a short one
// stays in the shared buffer until the next string is read.
char* takeString(ReaderState* s, HeapText* owned)
{
    s->str[s->strLen] = 0;
    char* text = s->str;
    if (s->strHeap) {
        owned->reset();
        owned->p = text;
        s->str = s->shortBuf;
        s->strCap = kShortStringSize;
        s->strHeap = false;
    }
    s->strLen = 0;
    return text;
}

// ---------------------------------------------------------------------------
// Scalars

// Stores a whole value as two full words. The callbacks take the value in
// two registers loaded from these words; storing the type byte and a 4-byte
// number alone would make those loads wait for the stores to reach memory.
static_assert(sizeof(json_value) == 16 && offsetof(json_value, data) == 8, "json_value is two words");

inline void storeValue(json_value* v, uint8_t type, uint64_t data)
{
    const uint64_t words[2] = {type, data};
    memcpy(v, words, sizeof words);
}

inline void storeValue(json_value* v, uint8_t type, const void* pointer)
{
    storeValue(v, type, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

bool reportHexDigit(ReaderState* s)
{
    if (s->d.decodeError != nullptr) s->d.decodeError(&s->d, "invalid hexadecimal digit", s->line);
    return carryOn(s);
}

bool appendCodePoint(ReaderState* s, unsigned cp)
{
    unsigned char out[3];
    size_t n;
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else {
        // Surrogate halves are encoded one by one, as the device does.
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    }
    return appendBytes(s, out, n);
}

// How many of the n bytes at p come before the first '"' or '\\' (n when
// there is none).
inline size_t plainRun(const uint8_t* p, size_t n)
{
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: one compare per character and a bit mask of
    // the matches, the lowest bit the first.
    const __m128i quoteBytes = _mm_set1_epi8('"');
    const __m128i slashBytes = _mm_set1_epi8('\\');
    while (i + 16 <= n) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, quoteBytes), _mm_cmpeq_epi8(w, slashBytes))));
        if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    // Eight bytes at a time. In the mask a byte's top bit is set where the
    // byte is '"' or '\\'; a borrow can set it in later bytes too, but never
    // below the first match, so the lowest bit set marks the first one.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    while (i + 8 <= n) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        uint64_t quote = w ^ (kOnes * '"');
        uint64_t slash = w ^ (kOnes * '\\');
        uint64_t mask = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHigh;
        if (mask != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return i + (static_cast<unsigned>(__builtin_ctzll(mask)) >> 3);
#else
            break;
#endif
        }
        i += 8;
    }
    while (i < n && p[i] != '"' && p[i] != '\\') ++i;
    return i;
}

// Reads a string after its opening quotation mark into the accumulator.
__attribute__((noinline)) bool readStringBodyGeneral(ReaderState* s)
{
    s->strLen = 0;
    for (;;) {
        // Copy plain runs straight from the input buffer.
        size_t start = s->pos;
        size_t i = start + plainRun(s->in + start, s->fill - start);
        if (!appendBytes(s, s->in + start, i - start)) return false;
        if (i < s->fill && s->in[i] == '"') {
            // The closing quotation mark is in the buffer.
            s->pos = i + 1;
            return true;
        }
        s->pos = i;

        int c = nextByte(s);
        if (c == '"') return true;
        if (c == kEOF) return fail(s, "read_string() hit end of file");
        if (c != '\\') {
            if (!appendByte(s, c)) return false;
            continue;
        }
        c = nextByte(s);
        switch (c) {
        case '"':
        case '\\':
        case '/':
            if (!appendByte(s, c)) return false;
            break;
        case 'b': if (!appendByte(s, '\b')) return false; break;
        case 'f': if (!appendByte(s, '\f')) return false; break;
        case 'n': if (!appendByte(s, '\n')) return false; break;
        case 'r': if (!appendByte(s, '\r')) return false; break;
        case 't': if (!appendByte(s, '\t')) return false; break;
        case 'u': {
            unsigned cp = 0;
            for (int k = 0; k < 4; ++k) {
                int h = nextByte(s);
                unsigned v;
                if (h >= '0' && h <= '9') {
                    v = static_cast<unsigned>(h - '0');
                } else if (h >= 'a' && h <= 'f') {
                    v = static_cast<unsigned>(h - 'a' + 10);
                } else if (h >= 'A' && h <= 'F') {
                    v = static_cast<unsigned>(h - 'A' + 10);
                } else {
                    // Not fatal: the digit counts as 0 and reading goes on.
                    if (!reportHexDigit(s)) return false;
                    v = 0;
                }
                cp = (cp << 4) | v;
            }
            if (!appendCodePoint(s, cp)) return false;
            break;
        }
        default:
            return fail(s, "invalid escape character");
        }
    }
}

// Reads a string after its opening quotation mark into the accumulator:
// when it ends in the buffer without an escape and fits the accumulator,
// with one copy; otherwise through readStringBodyGeneral.
inline bool readStringBody(ReaderState* s)
{
    const uint8_t* in = s->in + s->pos;
    const size_t room = s->fill - s->pos;
    const size_t n = plainRun(in, room);
    if (n < room && in[n] == '"' && n + 4 <= s->strCap) {
        // Up to eight bytes as one word: the input holds eight bytes here,
        // and the accumulator has room for them (it is never that small).
        if (n <= 8 && room >= 8 && s->strCap >= 8)
            memcpy(s->str, in, 8);
        else
            json_copyShort(s->str, in, n);
        s->strLen = n;
        s->pos += n + 1;
        return true;
    }
    return readStringBodyGeneral(s);
}

// A string value after its opening quotation mark.
inline bool readString(ReaderState* s, json_value* v, HeapText* owned)
{
    if (!readStringBody(s)) return false;
    storeValue(v, kJSONString, takeString(s, owned));
    return true;
}

bool expectWord(ReaderState* s, const char* rest, const char* error)
{
    for (const char* p = rest; *p != 0; ++p)
        if (nextByte(s) != static_cast<unsigned char>(*p)) return fail(s, error);
    return true;
}

inline double powerOfTen(int e)
{
    static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (e >= 0 && e <= 22) return exact[e];
    return std::pow(10.0, e);
}

// value x 10^e, dividing for small negative powers so the result is the
// nearest double.
inline double scaleByTen(double value, int e)
{
    if (e == 0 || value == 0.0) return value;  // 0 x 10^400 is 0, not NaN
    if (e < 0 && e >= -22) return value / powerOfTen(-e);
    return value * powerOfTen(e);
}

// The nearest 32-bit float; beyond the float range the result is infinite.
inline float toFloat(double v)
{
    // Values up to half a unit above the largest float still round to it.
    constexpr double kRoundsToMax = 3.4028235677973366e38;
    if (v >= kRoundsToMax) return INFINITY;
    if (v > FLT_MAX) return FLT_MAX;
    return static_cast<float>(v);
}

// Where readNumberFrom takes its bytes: through the reader's input, which
// may refill from the read function...
struct ReaderBytes {
    ReaderState* s;
    int next() { return nextByte(s); }
    bool giveBack(int c) { return pushBack(s, c); }
    bool peek8(uint64_t*) { return false; }
    void skip(size_t) {}
};

// ...or straight from the buffer, when the number is known to end inside it
// (or the buffer holds the rest of the input).
struct BufferBytes {
    ReaderState* s;
    const uint8_t* p;
    const uint8_t* end;
    int next() { return p < end ? *p++ : kEOF; }
    // The next eight bytes as one word (the first in the lowest byte), when
    // the buffer holds them.
    bool peek8(uint64_t* w)
    {
        if (end - p < 8) return false;
        memcpy(w, p, 8);
        w[0] = le64(w[0]);
        return true;
    }
    void skip(size_t n) { p += n; }
    static uint64_t le64(uint64_t w)
    {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap64(w);
#else
        return w;
#endif
    }
    bool giveBack(int c)
    {
        s->pos = static_cast<size_t>(p - s->in);
        if (c != kEOF) s->pos--;
        return true;
    }
};

// Eight bytes that are all ASCII digits.
inline bool eightDigits(uint64_t w)
{
    constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
    return ((w & kHighNibbles) | (((w + 0x0606060606060606ull) & kHighNibbles) >> 4)) == 0x3333333333333333ull;
}

// How many of the eight bytes, from the lowest, are digits before the first
// byte that is not one.
inline unsigned leadingDigits(uint64_t w)
{
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t low7 = w & ~kHigh;
    const uint64_t atLeast0 = low7 + 0x5050505050505050ull;  // bit 7: low 7 bits >= '0'
    const uint64_t above9 = low7 + 0x4646464646464646ull;    // bit 7: low 7 bits > '9'
    const uint64_t notDigit = ~(atLeast0 & ~above9 & ~w) & kHigh;
    return notDigit != 0 ? static_cast<unsigned>(__builtin_ctzll(notDigit)) >> 3 : 8u;
}

// The value of eight digits, the first in the lowest byte: pairs, then
// fours, then all eight, each step one multiplication.
inline uint32_t eightDigitValue(uint64_t w)
{
    w -= 0x3030303030303030ull;
    w = w * 10 + (w >> 8);  // each 16-bit lane: its two digits in the low byte
    const uint64_t pairs13 = w & 0x000000FF000000FFull;
    const uint64_t pairs24 = (w >> 16) & 0x000000FF000000FFull;
    return static_cast<uint32_t>((pairs13 * (100 + (1000000ull << 32)) + pairs24 * (1 + (10000ull << 32))) >> 32);
}

// Reads the digits and the rest of a number. Numbers are 32-bit: integers
// that outgrow a signed 32-bit value become floats. The intermediate values
// are doubles, rounded to a float once at the end, so a float written with
// 14 digits comes back within one unit in the last place.
//
// `read` integer digits (at most nine) may have been read already, with
// value `ival0` and the sign in `negative`; `c` is the byte after them.
template <typename Source>
__attribute__((always_inline)) inline bool readNumberDigits(ReaderState* s, Source& src, int c, json_value* out,
                                                            bool negative, int32_t ival0, int read)
{
    int32_t ival = ival0;
    bool big = false;  // outgrew 2^31 - 1: a float from here on
    double value = 0.0;
    // The leading digits of a big integer part and the count of the digits
    // after them, for when `value` overflows before a negative exponent.
    double lead = 0.0;
    int dropped = 0;
    // Nine digits cannot outgrow a 32-bit integer.
    for (int k = read; k < 9 && isDigit(c); ++k, c = src.next()) ival = ival * 10 + (c - '0');
    for (; isDigit(c); c = src.next()) {
        int digit = c - '0';
        if (big) {
            value = value * 10.0 + digit;
            if (lead < 1e17)
                lead = lead * 10.0 + digit;
            else if (dropped < kMaxExponent)
                ++dropped;
        } else if (ival > (INT32_MAX - digit) / 10) {
            big = true;
            value = static_cast<double>(ival) * 10.0 + digit;
            lead = value;
        } else {
            ival = ival * 10 + digit;
        }
    }

    bool isFraction = false;
    uint32_t numerator = 0;
    int scale = 0;
    if (c == '.') {
        // Nine significant digits are kept (enough for any float); zeros
        // right after "0." only move the scale. After a float-sized integer
        // part the fraction cannot matter and is ignored.
        int kept = 0;
        bool leading = (ival == 0);
        uint64_t w;
        // Eight significant digits at once when the buffer holds them.
        if (!big && src.peek8(&w) && eightDigits(w) && (!leading || (w & 0xFF) != '0')) {
            numerator = eightDigitValue(w);
            kept = 8;
            scale = 8;
            leading = false;
            src.skip(8);
        }
        c = src.next();
        if (kept == 0) {
            if (c == kEOF) return stopQuietly(s);
            if (!isDigit(c)) return fail(s, "bad number format");
        }
        for (; !big && kept < kMaxFractionDigits && isDigit(c); c = src.next()) {
            int digit = c - '0';
            if (leading && digit == 0) {
                if (scale < kMaxExponent) ++scale;
                continue;
            }
            leading = false;
            numerator = numerator * 10 + static_cast<uint32_t>(digit);
            ++kept;
            ++scale;
        }
        // Digits beyond what a float can hold, eight at a time.
        if (isDigit(c)) {
            unsigned run = 8;
            while (run == 8 && src.peek8(&w)) {
                run = leadingDigits(w);
                src.skip(run);
            }
        }
        while (isDigit(c)) c = src.next();
        isFraction = !big;
    }

    int e = 0;
    bool exponent = false;
    if (c == 'e' || c == 'E') {
        exponent = true;
        c = src.next();
        int esign = 1;
        if (c == '+') {
            c = src.next();
        } else if (c == '-') {
            esign = -1;
            c = src.next();
        }
        for (; isDigit(c); c = src.next())
            if (e < kMaxExponent) e = e * 10 + (c - '0');
        e *= esign;
    }

    if (!src.giveBack(c)) return false;

    if (!big && !isFraction) {
        double product = exponent ? scaleByTen(ival, e) : 0.0;
        if (!exponent || (e > 0 && product < 2147483647.0)) {
            // An integer; with an exponent only when the product stays one.
            int32_t n = exponent ? static_cast<int32_t>(product) : ival;
            storeValue(out, kJSONInteger, static_cast<uint32_t>(negative ? -n : n));
            return true;
        }
        value = product;
    } else if (isFraction) {
        // With no integer part the fraction's scale and the exponent are
        // applied as one power, so tiny scales do not underflow first.
        if (ival == 0)
            value = scaleByTen(numerator, e - scale);
        else
            value = scaleByTen(static_cast<double>(ival) + scaleByTen(numerator, -scale), e);
    } else {
        value = scaleByTen(value, e);
    }
    float f = toFloat(value);
    if (big && !isFraction && !std::isfinite(f)) {
        // More digits than a double holds followed by a negative exponent
        // (1 and 400 zeros, e-400): the steps above overflow to infinity
        // and give infinity or NaN. When the numeral's value is within the
        // float range, that value is taken instead.
        long double wide = static_cast<long double>(lead) * powl(10.0L, static_cast<long double>(dropped + e));
        const float held = wide < static_cast<long double>(DBL_MAX) ? toFloat(static_cast<double>(wide)) : f;
        if (std::isfinite(held)) f = held;
    }
    const float signedValue = negative ? -f : f;
    uint32_t bits;
    memcpy(&bits, &signedValue, sizeof bits);
    storeValue(out, kJSONFloat, bits);
    return true;
}

// Reads a number whose first byte (a minus sign or a digit) is `c`.
template <typename Source>
__attribute__((always_inline)) inline bool readNumberFrom(ReaderState* s, Source& src, int c, json_value* out)
{
    bool negative = false;
    if (c == '-') {
        negative = true;
        c = src.next();
        if (c == kEOF) return stopQuietly(s);
    }
    return readNumberDigits(s, src, c, out, negative, 0, 0);
}

// Bytes that can continue a numeral.
inline bool isNumberByte(uint8_t c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

bool readNumberGeneral(ReaderState* s, int c, json_value* out);
bool readNumberResume(ReaderState* s, const uint8_t* at, bool negative, int32_t ival, int read, json_value* out);

// Reads a number whose first byte `c` was just read.
inline bool readNumber(ReaderState* s, int c, json_value* out)
{
    const uint8_t* p = s->in + s->pos;
    const uint8_t* end = s->in + s->fill;
    // The commonest number first: an integer of at most nine digits whose
    // end is in the buffer (or is the end of the input). It cannot outgrow
    // 32 bits, and it ends as readNumberFrom ends it: the byte after it
    // given back.
    if (!s->longNumbers) {
        const bool negative = c == '-';
        const uint8_t* q = p;
        int first = c;
        if (negative) first = q < end ? *q++ : kEOF;
        if (isDigit(first)) {
            uint32_t v = static_cast<uint32_t>(first - '0');
            if (end - q >= 9) {
                // The digits after the first as one word: up to eight of
                // them, and the byte after them in the buffer. Their value
                // comes from one conversion of the word, with the digits
                // moved to its top and zeros filled in below.
                uint64_t w;
                memcpy(&w, q, 8);
                w = BufferBytes::le64(w);
                const unsigned n = leadingDigits(w);
                const uint8_t after = q[n];
                // ('E' | 0x20 is 'e'; fewer than eight digits end in a non-digit.)
                if ((n < 8 || !isDigit(after)) && after != '.' && (after | 0x20) != 'e') {
                    if (n > 0) {
                        static const uint32_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                                          100000000};
                        const uint64_t moved =
                            n == 8 ? w : (w << (8 * (8 - n))) | (0x3030303030303030ull >> (8 * n));
                        v = v * kScale[n] + eightDigitValue(moved);
                    }
                    storeValue(out, kJSONInteger, negative ? 0u - v : v);
                    s->pos = static_cast<size_t>(q + n - s->in);
                    return true;
                }
            }
            const uint8_t* limit = end - q > 8 ? q + 8 : end;
            while (q < limit && isDigit(*q)) v = v * 10 + static_cast<uint32_t>(*q++ - '0');
            const bool ended = q < end ? !isDigit(*q) && *q != '.' && *q != 'e' && *q != 'E' : s->eof;
            if (ended) {
                storeValue(out, kJSONInteger, negative ? 0u - v : v);
                s->pos = static_cast<size_t>(q - s->in);
                return true;
            }
            // A fraction, an exponent or more digits follow: go on from here.
            s->longNumbers = true;
            if (q < end)
                return readNumberResume(s, q, negative, static_cast<int32_t>(v),
                                        static_cast<int>(q - p) + (negative ? 0 : 1), out);
        }
    }
    return readNumberGeneral(s, c, out);
}

// Goes on with a numeral whose sign and first `read` integer digits (value
// ival) were read, up to `at`, the byte after them, which is in the buffer.
__attribute__((noinline)) bool readNumberResume(ReaderState* s, const uint8_t* at, bool negative, int32_t ival,
                                                int read, json_value* out)
{
    const uint8_t* end = s->in + s->fill;
    const int c = *at;
    const uint8_t* q = at + 1;
    if (!s->eof)
        while (q < end && isNumberByte(*q)) ++q;
    if (s->eof || q < end) {
        BufferBytes src{s, at + 1, end};
        return readNumberDigits(s, src, c, out, negative, ival, read);
    }
    s->pos = static_cast<size_t>(at + 1 - s->in);
    ReaderBytes src{s};
    return readNumberDigits(s, src, c, out, negative, ival, read);
}

// Any other numeral, through readNumberFrom (kept out of line, so the short
// path above stays small wherever it is inlined).
__attribute__((noinline)) bool readNumberGeneral(ReaderState* s, int c, json_value* out)
{
    const uint8_t* p = s->in + s->pos;
    const uint8_t* end = s->in + s->fill;
    const uint8_t* q = p;
    if (!s->eof)
        while (q < end && isNumberByte(*q)) ++q;
    bool ok;
    if (s->eof || q < end) {
        BufferBytes src{s, p, end};
        ok = readNumberFrom(s, src, c, out);
    } else {
        ReaderBytes src{s};
        ok = readNumberFrom(s, src, c, out);
    }
    // An integer: the next number may take the short path again.
    if (ok) s->longNumbers = out->type != kJSONInteger;
    return ok;
}

// ---------------------------------------------------------------------------
// Sublists passed over or taken as text

// Reads up to the bracket that closes an already opened `open`, counting
// nested brackets of the same kind outside quoted strings (double or single
// quotes, backslash escapes respected). With `keep` the bytes go to the
// accumulator, starting at the first byte that is not white space. The end of
// input ends the sublist without an error.
bool passSublist(ReaderState* s, int open, int close, bool keep)
{
    int c = keep ? skipWhite(s) : nextByte(s);
    size_t depth = 1;
    int quote = 0;
    s->strLen = 0;
    for (; c != kEOF; c = nextByte(s)) {
        if (quote != 0) {
            if (c == '\\') {
                if (keep && !appendByte(s, c)) return false;
                c = nextByte(s);
                if (c == kEOF) break;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0) break;
        } else if (c == '\n') {
            s->line++;
        }
        if (keep && !appendByte(s, c)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Values

enum class Slot { Top, Element, Member };

bool readValue(ReaderState* s, int c, Slot slot, int index, json_value* v, HeapText* owned);

// An element's position in decimal, counted up with the elements so the
// path of a sublist element needs no conversion.
struct IndexText {
    char digits[12] = {'1'};
    int len = 1;
    void increment()
    {
        int k = len - 1;
        while (k >= 0 && digits[k] == '9') digits[k--] = '0';
        if (k >= 0) {
            digits[k]++;
        } else {
            memmove(digits + 1, digits, static_cast<size_t>(len));
            digits[0] = '1';
            ++len;
        }
    }
};

__attribute__((noinline)) bool readSublist(ReaderState* s, bool isTable, Slot slot, const IndexText* index,
                                           json_value* v, HeapText* owned);

// How a run of table elements ended: the array closed (c is kRunClosed),
// the reader stopped (kRunStopped), or the next element, at `index`, is not
// a table (c is its first byte). Returned in one register, so the array
// loop keeps its position in a register too.
constexpr int kRunClosed = -3;
constexpr int kRunStopped = -4;
struct RunEnd {
    int c;
    int index;
};
__attribute__((noinline)) RunEnd readTableRun(ReaderState* s, int index, IndexText* text, const char* here);

// Appends "[index]" to the path, or marks the overflow. kRoomy: the caller
// knows the path has room for "[index]" of any position and the digits'
// whole word.
template <bool kRoomy = false>
__attribute__((always_inline)) inline void appendIndex(ReaderState* s, const IndexText& index)
{
    const int n = index.len;
    if (!kRoomy && (s->pathLen >= kPathFull || s->pathLen + n + 2 > kPathSize)) {
        s->overflow = true;
        return;
    }
    char* p = s->path + s->pathLen;
    p[0] = '[';
    // The digits as one word where the path has room for it (the text
    // holds eight bytes).
    static_assert(sizeof index.digits >= 8, "eight bytes of digits to copy");
    if (kRoomy || s->pathLen + 9 <= kPathSize)
        memcpy(p + 1, index.digits, 8);
    else
        for (int k = 0; k < n; ++k) p[1 + k] = index.digits[k];
    p[n + 1] = ']';
    p[n + 2] = 0;
    s->pathLen += n + 2;
}

// The decoder fields a sublist may change, saved before it and put back
// after it. The callbacks and userdata move as wide words; the path, which
// the reader stores just before a callback, as a word of its own: one wide
// load over a narrower store still on its way to memory would wait for it.
struct SavedDecoder {
    alignas(16) unsigned char head[offsetof(json_decoder, path)];
    const char* path;
};
static_assert(offsetof(json_decoder, path) + sizeof(const char*) == sizeof(json_decoder), "path is the last field");

inline void saveDecoder(SavedDecoder* saved, const json_decoder* d)
{
    memcpy(saved->head, d, sizeof saved->head);
    saved->path = d->path;
}

inline void restoreDecoder(json_decoder* d, const SavedDecoder* saved)
{
    memcpy(d, saved->head, sizeof saved->head);
    d->path = saved->path;
}

inline const char* currentPath(const ReaderState* s) { return s->overflow ? kPathOverflow : s->path; }

// Enters a sublist named `name`: saves the decoder fields it may change for
// itself (they come back when it ends) and tells willDecodeSublist. False
// when that callback asked to stop.
__attribute__((always_inline)) inline bool enterSublist(ReaderState* s, SavedDecoder* saved, const char* name,
                                                        json_value_type type)
{
    saveDecoder(saved, &s->d);
    s->depth++;
    if (s->d.willDecodeSublist != nullptr) {
        s->d.path = currentPath(s);
        s->d.willDecodeSublist(&s->d, name, type);
        return carryOn(s);
    }
    return true;
}

// Reads the elements of an array after its "[".
bool readElements(ReaderState* s)
{
    int c = skipWhite(s);
    if (c == ']') return true;
    IndexText text;
    // The array's path for its element callbacks: the elements' own
    // sublists put the path back as they found it.
    const char* const here = currentPath(s);
    // Holds an element's heap text until the next one replaces it (or the
    // array ends): one guard for the array rather than one per element.
    HeapText owned;
    for (int index = 1;; ++index, text.increment()) {
        if (c == '{') {
            // Tables, the commonest sublist elements, are read by a loop of
            // their own for as long as they follow one another; it gives
            // back the first element that is not one, with its position.
            const RunEnd end = readTableRun(s, index, &text, here);
            if (end.c == kRunClosed) return true;
            if (end.c == kRunStopped) return false;
            c = end.c;
            index = end.index;
        }
        int take = 1;
        if (s->d.shouldDecodeArrayValueAtIndex != nullptr) {
            s->d.path = here;
            take = s->d.shouldDecodeArrayValueAtIndex(&s->d, index);
            if (!carryOn(s)) return false;
        }
        if (take != 0) {
            json_value v;
            // Numbers, the commonest elements, and sublists without the call
            // to readValue.
            bool ok;
            if (c == '-' || isDigit(c))
                ok = readNumber(s, c, &v);
            else if (c == '[')
                ok = readSublist(s, false, Slot::Element, &text, &v, &owned);
            else if (c == '"')
                ok = readString(s, &v, &owned);
            else
                ok = readValue(s, c, Slot::Element, index, &v, &owned);
            if (!ok) return false;
            if (s->d.didDecodeArrayValue != nullptr) {
                s->d.path = here;
                s->d.didDecodeArrayValue(&s->d, index, v);
                if (!carryOn(s)) return false;
            }
        } else {
            json_value v;
            if (!readValue(s, c, Slot::Element, -index, &v, &owned)) return false;
        }
        int next;
        c = skipWhiteSep(s, ',', &next);
        if (c == ']') return true;
        if (c != ',') return fail(s, "decode_array() didn't find ']'");
        if (index >= kMaxArraySize) return fail(s, "max array size 99999");
        c = next != kNotRead ? next : skipWhite(s);
    }
}

// The keys of the tables in a run of table elements, by their place in the
// table. In an array of records every element has the same keys, so a key
// is first compared with the one at its place in the table before: one word
// holding the key, its closing quotation mark and the ":".
struct KnownKeys {
    static constexpr int kCount = 4;
    static constexpr size_t kLongest = 6;  // with the quotation mark and ":", eight bytes
    uint64_t word[kCount] = {};
    uint64_t mask[kCount] = {};  // 0: no key known at that place
    uint8_t len[kCount] = {};
};

// Reads the members of a table after its "{". kElement: the table is an
// element of an array, so its path (unless it overflowed, when neither the
// separator nor the base is used) ends in "[index]" and is not empty.
// `keyOwned` and `owned` hold a member's heap key and value texts until the
// next member's replace them (or the caller's guards end). `known` (table
// elements only) holds the keys of the tables read before this one.
template <bool kElement>
__attribute__((always_inline)) inline bool readMembers(ReaderState* s, HeapText& keyOwned, HeapText& owned,
                                                       KnownKeys* known)
{
    static const char kExpectQuote[] = "decode_table expected '\"'";
    int c = skipWhite(s);
    if (c == '}') return true;
    // The key goes into the path after the table's path and a "." (at the
    // top level the key alone); when it does not fit it stays in a heap
    // buffer and the path shows the overflow. The table's path is the same
    // for every member (each one's value puts it back).
    const int tableLen = s->pathLen;
    const int sep = kElement || tableLen > 0 ? 1 : 0;
    // The longest key that fits the path, -1 when none does.
    const ptrdiff_t keyRoom = s->overflow || tableLen >= kPathFull ? -1 : kPathSize - tableLen - sep;
    const char* const tableBase = !kElement && tableLen == 0 ? kRootName : s->path;
    for (int member = 0;; ++member) {
        if (c != '"') return fail(s, kExpectQuote);
        const char* key;
        bool keyOverflow;
        size_t keyLen;
        bool colonRead = false;
        const uint8_t* in = s->in + s->pos;
        const size_t room = s->fill - s->pos;
        size_t plainLen = 0;
        uint64_t word = 0;
        bool known8 = false;  // eight input bytes in `word`
        if constexpr (kElement) {
            if (member < KnownKeys::kCount && room >= 8 && keyRoom >= 8) {
                memcpy(&word, in, 8);
                word = BufferBytes::le64(word);
                known8 = true;
            }
        }
        if (known8 && known->mask[member] != 0 && ((word ^ known->word[member]) & known->mask[member]) == 0) {
            // The key at this place in the table before, and its ":".
            keyLen = known->len[member];
            char* dst = s->path + tableLen + sep;
            memcpy(dst, in, 8);
            dst[keyLen] = 0;
            // In compact text the value's first byte comes right after.
            const size_t value = keyLen + 2;
            if (value < room && in[value] > ' ') {
                c = in[value];
                s->pos += value + 1;
            } else {
                s->pos += value;
                c = kNotRead;
            }
            keyOverflow = false;
            key = dst;
            colonRead = true;
        } else if ((plainLen = plainRun(in, room)) < room && in[plainLen] == '"' &&
                   static_cast<ptrdiff_t>(plainLen) <= keyRoom) {
            // The common key: no escape, whole in the buffer, fits the
            // path. It is copied straight there.
            char* dst = s->path + tableLen + sep;
            // As a string: a short key as one word when the input and the
            // path both have eight bytes there.
            if (plainLen <= 8 && room >= 8 && keyRoom >= 8)
                memcpy(dst, in, 8);
            else
                json_copyShort(dst, in, plainLen);
            dst[plainLen] = 0;
            s->pos += plainLen + 1;
            keyLen = plainLen;
            keyOverflow = false;
            key = dst;
            if (known8 && plainLen <= KnownKeys::kLongest && in[plainLen + 1] == ':') {
                // Kept for the next table's member at this place.
                const unsigned bytes = static_cast<unsigned>(plainLen) + 2;
                known->word[member] = word;
                known->mask[member] = ~uint64_t{0} >> (64 - 8 * bytes);
                known->len[member] = static_cast<uint8_t>(plainLen);
            }
        } else {
            keyOwned.reset();  // the last member's key, if it was on the heap
            if (!readStringBody(s)) return false;
            keyLen = s->strLen;
            char* keyText = takeString(s, &keyOwned);
            keyOverflow = s->overflow || tableLen >= kPathFull ||
                          static_cast<size_t>(tableLen + sep) + keyLen > static_cast<size_t>(kPathSize);
            if (keyOverflow) {
                if (keyOwned.p == nullptr) {
                    keyOwned.p = static_cast<char*>(qv_malloc(keyLen + 1));
                    if (keyOwned.p == nullptr) return fail(s, kAllocFailed);
                    memcpy(keyOwned.p, keyText, keyLen + 1);
                }
                key = keyOwned.p;
            } else {
                char* dst = s->path + tableLen + sep;
                json_copyShort(dst, keyText, keyLen + 1);
                keyOwned.reset();
                key = dst;
            }
        }
        // During the member callbacks the path is the table's own.
        const char* tablePath = keyOverflow ? kPathOverflow : tableBase;

        int next;
        if (colonRead) {
            if (c == kNotRead) c = skipWhite(s);
        } else {
            c = skipWhiteSep(s, ':', &next);
            if (c != ':') return fail(s, "decode_table expected ':'");
            c = next != kNotRead ? next : skipWhite(s);
        }

        int take = 1;
        if (s->d.shouldDecodeTableValue != nullptr) {
            s->d.path = tablePath;
            take = s->d.shouldDecodeTableValue(&s->d, key);
            if (!carryOn(s)) return false;
        }

        json_value v;
        bool ok;
        if (take != 0 && (c == '[' || c == '{')) {
            // Descend: the sublist has the path "table.key". (No callback
            // runs while a scalar or a skipped sublist is read, so only
            // here does the path need the key.)
            const int savedComp = s->compStart;
            const bool savedOverflow = s->overflow;
            int keyEnd = tableLen;
            if (keyOverflow) {
                s->overflow = true;
            } else {
                if (sep != 0) s->path[tableLen] = '.';
                keyEnd = tableLen + sep + static_cast<int>(keyLen);
                s->pathLen = keyEnd;
                s->compStart = tableLen + sep;
            }
            ok = readSublist(s, c == '{', Slot::Member, nullptr, &v, &owned);
            s->pathLen = tableLen;
            s->compStart = savedComp;
            s->overflow = savedOverflow;
            if (!keyOverflow) {
                s->path[keyEnd] = 0;
                if (sep != 0) s->path[tableLen] = 0;
            }
        } else if (c == '-' || isDigit(c)) {
            ok = readNumber(s, c, &v);
        } else if (c == '"') {
            ok = readString(s, &v, &owned);
        } else {
            ok = readValue(s, c, Slot::Member, take != 0 ? 0 : -1, &v, &owned);
        }
        if (!ok) return false;

        if (take != 0 && s->d.didDecodeTableValue != nullptr) {
            s->d.path = tablePath;
            s->d.didDecodeTableValue(&s->d, key, v);
            if (!carryOn(s)) return false;
        }
        // At the top level the key was written at the start of the path
        // (elsewhere it stands after the path's end, which a descent into
        // the value puts back).
        if (sep == 0) s->path[tableLen] = 0;

        c = skipWhiteSep(s, ',', &next);
        if (c == '}') return true;
        if (c != ',') return fail(s, "decode_table expected ','");
        c = next != kNotRead ? next : skipWhite(s);
    }
}

// An array or table whose opening bracket was just read.
// `index` is the position of an element (slot Element), else null.
bool readSublist(ReaderState* s, bool isTable, Slot slot, const IndexText* index, json_value* v, HeapText* owned)
{
    const json_value_type type = isTable ? kJSONTable : kJSONArray;
    if (s->depth >= JSON_MAX_NESTING) return fail(s, "max nesting depth 512");

    const int savedLen = s->pathLen;
    const int savedComp = s->compStart;
    const bool savedOverflow = s->overflow;

    if (!s->overflow) {
        if (slot == Slot::Element) {
            appendIndex(s, *index);
        } else if (!isTable && s->pathLen == 0) {
            memcpy(s->path, kRootName, sizeof kRootName);
            s->pathLen = sizeof kRootName - 1;
            s->compStart = 0;
        }
    }
    const char* name;
    if (s->overflow)
        name = kPathOverflow;
    else if (slot == Slot::Top && s->pathLen == 0)
        name = kRootName;
    else
        name = s->path + s->compStart;

    SavedDecoder saved;
    if (!enterSublist(s, &saved, name, type)) return false;

    const bool asText = s->d.sublistsAsText != 0;
    if (asText) {
        if (!passSublist(s, isTable ? '{' : '[', isTable ? '}' : ']', true)) return false;
        storeValue(v, kJSONString, takeString(s, owned));
    } else if (isTable) {
        HeapText keyOwned, memberOwned;
        if (!readMembers<false>(s, keyOwned, memberOwned, nullptr)) return false;
    } else if (!readElements(s)) {
        return false;
    }

    // An array or table read as such has didDecodeSublist's pointer as its
    // payload (null without that callback); it is stored once, at the end.
    void* payload = nullptr;
    if (s->d.didDecodeSublist != nullptr) {
        s->d.path = currentPath(s);
        payload = s->d.didDecodeSublist(&s->d, name, type);
        if (!carryOn(s)) return false;
    }
    if (!asText) storeValue(v, static_cast<uint8_t>(type), payload);

    s->depth--;
    restoreDecoder(&s->d, &saved);
    s->pathLen = savedLen;
    s->compStart = savedComp;
    s->overflow = savedOverflow;
    s->path[savedLen] = 0;
    return true;
}

// Reads the elements of an array that are tables, from one whose "{" was
// just read, for as long as they follow one another. Each is read as
// readSublist reads a table element, without a call: arrays of small
// records are common, and a call's entry and exit, the guards of a
// member's heap texts and the array's path state would cost about as much
// as a short member. The guards last for the run; the array's path is put
// back after every element. `text` follows the position.
RunEnd readTableRun(ReaderState* s, int index, IndexText* text, const char* here)
{
    const int arrayLen = s->pathLen;
    const int arrayComp = s->compStart;
    const bool arrayOverflow = s->overflow;
    // A table taken as text, and a member's heap key and value texts, each
    // held until the next one replaces it (or the run ends).
    HeapText owned, keyOwned, memberOwned;
    KnownKeys known;
    // "[position]" of any position fits after the array's path, written
    // with the digits as one word.
    const bool roomy = !arrayOverflow && arrayLen + 10 <= kPathSize;
    IndexText position = *text;
    for (int at = index;; ++at) {
        int take = 1;
        if (s->d.shouldDecodeArrayValueAtIndex != nullptr) {
            s->d.path = here;
            take = s->d.shouldDecodeArrayValueAtIndex(&s->d, at);
            if (!carryOn(s)) return {kRunStopped, 0};
        }
        if (take != 0) {
            if (s->depth >= JSON_MAX_NESTING) {
                fail(s, "max nesting depth 512");
                return {kRunStopped, 0};
            }
            if (roomy) {
                appendIndex<true>(s, position);
            } else if (!arrayOverflow) {
                appendIndex(s, position);
            }
            const char* const name = s->overflow ? kPathOverflow : s->path + arrayComp;
            SavedDecoder saved;
            if (!enterSublist(s, &saved, name, kJSONTable)) return {kRunStopped, 0};
            json_value v;
            const bool asText = s->d.sublistsAsText != 0;
            if (asText) {
                if (!passSublist(s, '{', '}', true)) return {kRunStopped, 0};
                storeValue(&v, kJSONString, takeString(s, &owned));
            } else if (!readMembers<true>(s, keyOwned, memberOwned, &known)) {
                return {kRunStopped, 0};
            }
            void* payload = nullptr;
            if (s->d.didDecodeSublist != nullptr) {
                s->d.path = currentPath(s);
                payload = s->d.didDecodeSublist(&s->d, name, kJSONTable);
                if (!carryOn(s)) return {kRunStopped, 0};
            }
            if (!asText) storeValue(&v, kJSONTable, payload);
            s->depth--;
            restoreDecoder(&s->d, &saved);
            // The members put the path's component and overflow back as
            // they found them; only a position too long for the path
            // changed the overflow.
            s->pathLen = arrayLen;
            if (!roomy) s->overflow = arrayOverflow;
            s->path[arrayLen] = 0;
            if (s->d.didDecodeArrayValue != nullptr) {
                s->d.path = here;
                s->d.didDecodeArrayValue(&s->d, at, v);
                if (!carryOn(s)) return {kRunStopped, 0};
            }
        } else if (!passSublist(s, '{', '}', false)) {
            return {kRunStopped, 0};
        }
        int next;
        int ch = skipWhiteSep(s, ',', &next);
        if (ch == ']') return {kRunClosed, 0};
        if (ch != ',') {
            fail(s, "decode_array() didn't find ']'");
            return {kRunStopped, 0};
        }
        if (at >= kMaxArraySize) {
            fail(s, "max array size 99999");
            return {kRunStopped, 0};
        }
        ch = next != kNotRead ? next : skipWhite(s);
        position.increment();
        if (ch != '{') {
            *text = position;
            return {ch, at + 1};
        }
    }
}

// Reads one value whose first byte is `c`. A negative `index` means the
// value is being skipped: arrays and tables are passed over unread.
bool readValue(ReaderState* s, int c, Slot slot, int index, json_value* v, HeapText* owned)
{
    switch (c) {
    case 'n':
        storeValue(v, kJSONNull, nullptr);
        return expectWord(s, "ull", "expected \"null\"");
    case 't':
        storeValue(v, kJSONTrue, nullptr);
        return expectWord(s, "rue", "expected \"true\"");
    case 'f':
        storeValue(v, kJSONFalse, nullptr);
        return expectWord(s, "alse", "expected \"false\"");
    case '"':
        return readString(s, v, owned);
    case '[':
    case '{':
        if (index < 0) {
            storeValue(v, c == '[' ? kJSONArray : kJSONTable, nullptr);
            return passSublist(s, c, c == '[' ? ']' : '}', false);
        }
        return readSublist(s, c == '{', slot, nullptr, v, owned);
    default:
        if (c == '-' || isDigit(c)) return readNumber(s, c, v);
        return fail(s, "json decode_value() read unexpected character");
    }
}

bool decodeTop(ReaderState* s, json_value* outval)
{
    int c = skipWhite(s);
    if (c == kEOF) return fail(s, "empty file");

    json_value v;
    HeapText owned;
    if (!readValue(s, c, Slot::Top, 0, &v, &owned)) return false;

    if (v.type <= kJSONString && s->d.didDecodeArrayValue != nullptr) {
        s->d.path = currentPath(s);
        s->d.didDecodeArrayValue(&s->d, 0, v);
        if (!carryOn(s)) return false;
    }

    if (skipWhite(s) != kEOF) return fail(s, "decode_value() didn't run to end of file");

    if (outval != nullptr) {
        if (v.type == kJSONString) {
            // The caller owns a top-level string.
            if (owned.p == nullptr) {
                size_t n = strlen(v.data.stringval);
                owned.p = static_cast<char*>(qv_malloc(n + 1));
                if (owned.p == nullptr) return fail(s, kAllocFailed);
                memcpy(owned.p, v.data.stringval, n + 1);
            }
            v.data.stringval = owned.release();
        }
        *outval = v;
    }
    return true;
}

int decodeFrom(json_decoder* decoder, json_readFunc* readfunc, void* readud, const uint8_t* text,
               size_t textLen, json_value* outval)
{
    // The state lives on the stack: a few kilobytes, where a game heap
    // block would cost an allocation and a free per call (most documents
    // are small) and could fail.
    ReaderState state;
    ReaderState* s = &state;
    s->d = *decoder;
    s->error = nullptr;
    s->errorCopy = nullptr;
    s->stopped = false;
    s->read = readfunc;
    s->readud = readud;
    s->in = text != nullptr ? text : s->input;
    s->fill = text != nullptr ? textLen : 0;
    s->pos = 0;
    s->eof = text != nullptr;
    s->line = 1;
    s->depth = 0;
    s->longNumbers = false;
    s->path[0] = 0;
    s->pathLen = 0;
    s->compStart = 0;
    s->overflow = false;
    s->str = s->shortBuf;
    s->strLen = 0;
    s->strCap = kShortStringSize;
    s->strHeap = false;
    s->d.path = s->path;

    StateGuard guard(s);
    if (decodeTop(s, outval)) return 1;
    if (s->error != nullptr && s->d.decodeError != nullptr) s->d.decodeError(&s->d, s->error, s->line);
    return 0;
}

}  // namespace

extern "C" {

int json_decode(json_decoder* decoder, json_readFunc* readfunc, void* readud, json_value* outval)
{
    if (decoder == nullptr) {
        qv_nullCheckFailed("json_decode", "state");
        return 0;
    }
    return decodeFrom(decoder, readfunc, readud, nullptr, 0, outval);
}

int json_decodeString(json_decoder* decoder, const char* jsonString, json_value* outval)
{
    if (jsonString == nullptr) {
        qv_nullCheckFailed("json_decodeString", "jsonString");
        return 0;
    }
    if (decoder == nullptr) {
        qv_nullCheckFailed("json_decode", "state");
        return 0;
    }
    // The text is read in place: the same bytes a copying read function
    // would hand over, up to the terminating 0.
    return decodeFrom(decoder, nullptr, nullptr, reinterpret_cast<const uint8_t*>(jsonString),
                      strlen(jsonString), outval);
}

void json_setError(json_decoder* decoder, const char* error)
{
    for (ReaderState* s = activeReaders; s != nullptr; s = s->prevActive) {
        if (&s->d != decoder) continue;
        if (error == nullptr) {
            s->stopped = true;
            return;
        }
        char* copy = qv_strdup(error);
        if (s->errorCopy != nullptr) qv_free(s->errorCopy);
        s->errorCopy = copy;
        s->error = copy != nullptr ? copy : kAllocFailed;
        s->stopped = true;
        return;
    }
}

}  // extern "C"
