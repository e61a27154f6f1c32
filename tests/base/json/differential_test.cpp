// The reader against a second, deliberately plain reader written from the
// same rules: recursive descent over the whole text, one byte at a time,
// the path kept in a std::string. Both read generated documents and
// mutations of them (bytes dropped, inserted, replaced, the text cut short)
// with every callback recording, a member and some elements skipped and
// sublists named "raw" taken as text; the conversations (events, paths,
// errors with their lines, the result) must be the same, from the whole
// text and through a read function in small chunks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/mem.h"
#include "json_recorder.h"
#include "platform_double.h"

using jsontest::ChunkReader;
using jsontest::Recorder;

namespace {

// What both readers are asked to do with members, elements and sublists.
int takeMember(const char* key) { return strcmp(key, "skip") != 0; }
// Elements are numbered from 1, so the ones skipped are 4, 9, 14 and so on; the first element of
// an array is always taken.
int takeElement(int index) { return index % 5 != 4; }
// A substring test: "raw", "rawer" and "raw[2]" match alike.
bool asText(const char* name) { return strstr(name, "raw") != nullptr; }
// A sublist whose name ends in "[3]" is read without the two value
// callbacks: willDecodeSublist clears them for it (and what it holds).
bool mutes(const std::string& name) { return name.size() >= 3 && name.compare(name.size() - 3, 3, "[3]") == 0; }

// Which callbacks the decoder has; a missing one is neither called nor
// asked (members and elements are then all read, no sublist as text).
enum : unsigned {
    kWill = 1,
    kShouldMember = 2,
    kMember = 4,
    kShouldElement = 8,
    kElement = 16,
    kDid = 32,
    // The sum of the six bits above; the last test counts from 0 up to it to visit every
    // combination, so a new bit has to be added here too.
    kAllCallbacks = 63,
};
struct Options {
    unsigned callbacks = kAllCallbacks;
    bool mute = false;  // clear the value callbacks in sublists named "...[3]"
};

// A decoded value that owns its string. A sublist carries only its type, since its contents have
// already gone out as events.
struct Value {
    int type = kJSONNull;
    int32_t i = 0;
    float f = 0;
    std::string s;
};

std::string describe(const Value& v)
{
    json_value j{};
    j.type = static_cast<uint8_t>(v.type);
    if (v.type == kJSONInteger) j.data.intval = v.i;
    if (v.type == kJSONFloat) j.data.floatval = v.f;
    if (v.type == kJSONString) j.data.stringval = const_cast<char*>(v.s.c_str());
    return jsontest::describe(j);
}

// Unwinds the recursion from whatever depth the reading stopped at; decode() catches it and
// returns 0. fail() records an error before throwing, quiet() throws with none recorded.
struct Stop {
    bool quiet;
};

class Reference {
public:
    std::vector<std::string> events, errors;

    // Keeps a reference to the text, not a copy, so the string must outlive the object; don't pass
    // a temporary.
    explicit Reference(const std::string& text, Options options = {}) : in_(text), options_(options) {}

    // Meant for one call per object, since position, line and recorded events are not reset.
    // Events and errors gathered before a stop stay in the vectors, because the real reader is
    // compared on those too.
    int decode()
    {
        try {
            int c = skipWhite();
            if (c < 0) fail("empty file");
            Value v = readValue(c, kTop, 0);
            // A top-level value up to kJSONString is reported as element 0; arrays and tables have
            // had their own will and did events instead. The report comes before the check for
            // trailing bytes, so "1 x" yields the element event and then the error.
            if (v.type <= kJSONString && has(kElement)) events.push_back("element 0=" + describe(v) + " @" + currentPath());
            if (skipWhite() >= 0) fail("decode_value() didn't run to end of file");
            return 1;
        } catch (const Stop&) {
            return 0;
        }
    }

private:
    // Where a value stands, which decides who extends the path: for kInArray readSublist() appends
    // "[n]", for kInTable readMembers() has already appended the key.
    enum Slot { kTop, kInArray, kInTable };
    const std::string& in_;
    const Options options_;
    // Set while inside a sublist whose value callbacks are cleared; it holds for nested sublists
    // until readSublist() restores it.
    bool muted_ = false;
    size_t pos_ = 0;
    int line_ = 1;
    int depth_ = 0;
    std::string path_;
    // Offset in path_ where the last key begins. The name of a sublist is the path from here on,
    // so with path "a.id[2]" and comp_ 2 it is "id[2]".
    size_t comp_ = 0;
    // Once the path no longer fits, path_ stops growing and "<path overflow>" is reported for
    // everything below, until the level that set the flag puts it back.
    bool overflow_ = false;

    // The cast to unsigned char keeps bytes from 0x80 up apart from the -1 that means end of text.
    // Lines are not counted here, so a byte can be put back without undoing a count.
    int next() { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : -1; }
    // At the end of the text next() did not advance, so stepping back then would deliver the last
    // byte twice.
    void unread(int c)
    {
        if (c >= 0) --pos_;
    }
    [[noreturn]] void fail(const std::string& text)
    {
        errors.push_back(text + "@" + std::to_string(line_));
        throw Stop{false};
    }
    [[noreturn]] static void quiet() { throw Stop{true}; }
    static bool digit(int c) { return c >= '0' && c <= '9'; }
    // Goes through c_str() so that a path is cut at a NUL byte that came in with a key, as a C
    // string would be.
    std::string currentPath() const { return overflow_ ? "<path overflow>" : std::string(path_.c_str()); }
    // A callback the decoder has now (the value callbacks may be cleared).
    bool has(unsigned callback) const
    {
        if (muted_ && (callback == kMember || callback == kElement)) return false;
        return (options_.callbacks & callback) != 0;
    }

    // Returns the first byte that is not white space, already consumed, or -1 at the end. Together
    // with passSublist() it is the only place that counts lines; a newline inside a string read by
    // readString() does not count.
    int skipWhite()
    {
        for (;;) {
            int c = next();
            if (c == ' ' || c == '\t' || c == '\r') continue;
            if (c == '\n') {
                ++line_;
                continue;
            }
            return c;
        }
    }

    // Expects the first byte of the value, already consumed, in c. A negative index means the
    // value is to be skipped: a sublist is then passed over without events, path or depth check,
    // while scalars and strings are still parsed in full and can fail.
    Value readValue(int c, Slot slot, int index)
    {
        Value v;
        const char* word = nullptr;
        switch (c) {
        case 'n': v.type = kJSONNull; word = "null"; break;
        case 't': v.type = kJSONTrue; word = "true"; break;
        case 'f': v.type = kJSONFalse; word = "false"; break;
        case '"':
            v.type = kJSONString;
            v.s = readString();
            return v;
        case '[':
        case '{':
            if (index < 0) {
                v.type = c == '[' ? kJSONArray : kJSONTable;
                passSublist(c, c == '[' ? ']' : '}', false);
                return v;
            }
            return readSublist(c == '{', slot, index);
        default:
            if (c == '-' || digit(c)) return readNumber(c);
            fail("json decode_value() read unexpected character");
        }
        // The first letter matched in the switch, so comparison starts at the second. Nothing is
        // asked of the byte after the word: for "nullx" the x is left for the caller to refuse.
        for (const char* p = word + 1; *p != 0; ++p)
            if (next() != *p) fail(std::string("expected \"") + word + "\"");
        return v;
    }

    // Starts after the opening quote and consumes the closing one. Raw control bytes and newlines
    // are kept as they are.
    std::string readString()
    {
        std::string out;
        for (;;) {
            int c = next();
            if (c == '"') return out;
            if (c < 0) fail("read_string() hit end of file");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            c = next();
            switch (c) {
            case '"': case '\\': case '/': out += static_cast<char>(c); break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = next();
                    const char* hex = "0123456789abcdef0123456789ABCDEF";
                    // The test h > 0 also keeps out a NUL byte, for which strchr() would return
                    // the terminator and pass it off as a digit. Each half of the table has 16
                    // characters, so the position modulo 16 is the value: 'A' is at 26, which
                    // gives 10.
                    const char* at = h > 0 ? strchr(hex, h) : nullptr;
                    unsigned d = 0;
                    if (at == nullptr) {
                        errors.push_back("invalid hexadecimal digit@" + std::to_string(line_));
                    } else {
                        d = static_cast<unsigned>(at - hex) % 16;
                    }
                    cp = cp * 16 + d;
                }
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: fail("invalid escape character");
            }
        }
    }

    static double tenTo(int e) { return std::pow(10.0, e); }
    // Powers of ten up to 10^22 are exact in a double, so dividing by 10^n for small negative
    // exponents rounds once, where multiplying by an inexact 10^-n would round twice. The early
    // return for 0 matters as well: 0 times an infinite power would be NaN.
    static double scale(double v, int e)
    {
        if (e == 0 || v == 0.0) return v;
        if (e < 0 && e >= -22) return v / tenTo(-e);
        if (e >= 0 && e <= 22) return v * tenTo(e);
        return v * std::pow(10.0, e);
    }
    // Narrows to float by hand at the top of the range, where a plain cast of a value beyond
    // FLT_MAX is undefined. The first constant lies halfway between FLT_MAX and 2^128: from there
    // on the result is infinity, below it FLT_MAX, as rounding to nearest would give.
    static float single(double v)
    {
        if (v >= 3.4028235677973366e38) return INFINITY;
        if (v > FLT_MAX) return FLT_MAX;
        return static_cast<float>(v);
    }

    // Reads the integer part, fraction and exponent in turn and then picks the type: integer if
    // the value has no fraction and fits, float otherwise. The sign is kept apart to the end.
    Value readNumber(int c)
    {
        bool negative = c == '-';
        if (negative) {
            c = next();
            // Text ending right after the minus, like text ending right after the decimal point
            // below, stops the reading with no error recorded.
            if (c < 0) quiet();
        }
        int32_t ival = 0;
        bool big = false;
        double value = 0;
        for (; digit(c); c = next()) {
            int d = c - '0';
            if (big) {
                // Tested before multiplying, so ival never overflows. With ival 214748364, a next
                // digit 7 passes and gives 2147483647; a digit 8 lowers the limit to 214748363 and
                // the number goes on as a double. The sign plays no part, so -2147483648 becomes a
                // float.
                value = value * 10 + d;
            } else if (ival > (INT32_MAX - d) / 10) {
                big = true;
                value = ival * 10.0 + d;
            } else {
                ival = ival * 10 + d;
            }
        }
        bool fraction = false;
        uint32_t numerator = 0;
        int places = 0;
        if (c == '.') {
            int kept = 0;
            // With an integer part of 0, zeros right after the point only move the decimal place
            // and don't use up the nine kept digits: 0.0012 gives numerator 12 and places 4.
            bool leading = ival == 0;
            c = next();
            if (c < 0) quiet();
            if (!digit(c)) fail("bad number format");
            for (; digit(c); c = next()) {
                // Digits beyond the ninth kept one, or after an integer part past 32 bits, are
                // consumed but don't count. Nine digits stay below 10^9, which fits the uint32_t.
                if (big || kept >= 9) continue;
                if (leading && c == '0') {
                    if (places < 100000) ++places;
                    continue;
                }
                leading = false;
                numerator = numerator * 10 + static_cast<uint32_t>(c - '0');
                ++kept;
                ++places;
            }
            fraction = !big;
        }
        int e = 0;
        bool exponent = false;
        if (c == 'e' || c == 'E') {
            exponent = true;
            c = next();
            int sign = 1;
            if (c == '+') {
                c = next();
            } else if (c == '-') {
                sign = -1;
                c = next();
            }
            // The cap keeps e within an int while the remaining digits are still consumed. No
            // digit is required: "1e" has exponent 0 and reads as the float 1.
            for (; digit(c); c = next())
                if (e < 100000) e = e * 10 + (c - '0');
            e *= sign;
        }
        // The byte that ended the number belongs to the caller, often a comma, a bracket or a
        // newline that skipWhite() has yet to count.
        unread(c);
        Value v;
        if (!big && !fraction) {
            double product = exponent ? scale(ival, e) : 0;
            // An exponent keeps the integer type only if it is positive and the product stays
            // under the limit: 5e2 is the integer 500, while 5e0, 5e-1 and 3e9 are floats.
            if (!exponent || (e > 0 && product < 2147483647.0)) {
                int32_t n = exponent ? static_cast<int32_t>(product) : ival;
                v.type = kJSONInteger;
                v.i = static_cast<int32_t>(negative ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n));
                return v;
            }
            value = product;
        } else if (fraction) {
            // Without an integer part the two exponents are merged so that scaling happens once:
            // 0.5e3 is 5 times 10^2. Otherwise the parts are added first: 2.5e1 is 2 + 0.5, then
            // times 10. A fraction makes the number a float even when the result is whole.
            value = ival == 0 ? scale(numerator, e - places) : scale(ival + scale(numerator, -places), e);
        } else {
            value = scale(value, e);
        }
        float f = single(value);
        v.type = kJSONFloat;
        // Negating last keeps the sign of zero: "-0.0" is the float -0, whereas "-0" took the
        // integer branch and is plain 0.
        v.f = negative ? -f : f;
        return v;
    }

    // Passes over a sublist after its opening bracket by counting only that kind of bracket
    // outside quotes; the other kind and the rest of the syntax go unchecked. With keep, the text
    // between the brackets is returned without leading white space: { "a":1} gives "a":1. Text
    // that ends early is no error here; the caller meets the end on its next read.
    std::string passSublist(int open, int close, bool keep)
    {
        std::string text;
        int c = keep ? skipWhite() : next();
        int depth = 1, quote = 0;
        for (; c >= 0; c = next()) {
            if (quote != 0) {
                // Takes the escaped byte along with its backslash, so that \" does not end the
                // string. A backslash outside quotes has no such effect.
                if (c == '\\') {
                    if (keep) text += static_cast<char>(c);
                    c = next();
                    if (c < 0) break;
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
                ++line_;
            }
            if (keep) text += static_cast<char>(c);
        }
        return text;
    }

    // Reads a whole sublist after its opening bracket, in the order will event, contents, did
    // event. Path, component, overflow and muting are saved on entry and restored on exit, so the
    // caller finds them as they were; a thrown Stop skips that, since nothing is read afterwards.
    Value readSublist(bool table, Slot slot, int index)
    {
        const int type = table ? kJSONTable : kJSONArray;
        // Checked before anything is recorded, so a sublist that is too deep leaves no will event.
        if (depth_ >= JSON_MAX_NESTING) fail("max nesting depth 512");
        const std::string savedPath = path_;
        const size_t savedComp = comp_;
        const bool savedOverflow = overflow_;
        if (!overflow_) {
            if (slot == kInArray) {
                std::string part = "[" + std::to_string(index) + "]";
                if (path_.size() >= 254 || path_.size() + part.size() > 256)
                    overflow_ = true;
                else
                    path_ += part;
            } else if (!table && path_.empty()) {
                path_ = "_root";
                comp_ = 0;
            }
        }
        std::string name = overflow_ ? "<path overflow>"
                           : slot == kTop && path_.empty() ? "_root"
                                                           : std::string(path_.c_str() + comp_);
        ++depth_;
        const bool savedMuted = muted_;
        bool text = false;
        // Taking text and muting are both decided in the will callback, so without it neither
        // happens.
        if (has(kWill)) {
            events.push_back("will " + name + " " + std::to_string(type) + " @" + currentPath());
            text = asText(name.c_str());
            if (options_.mute && mutes(name)) muted_ = true;
        }
        Value v;
        if (text) {
            v.type = kJSONString;
            v.s = passSublist(table ? '{' : '[', table ? '}' : ']', true);
        } else {
            v.type = type;
            if (table)
                readMembers();
            else
                readElements();
        }
        if (has(kDid)) events.push_back("did " + name + " " + std::to_string(type) + " @" + currentPath());
        // Restored before returning, so the member or element event for this sublist itself
        // follows the setting of the list that holds it.
        muted_ = savedMuted;
        --depth_;
        path_ = savedPath;
        comp_ = savedComp;
        overflow_ = savedOverflow;
        return v;
    }

    // Starts after '['. For each element the first byte is read, then the should event is
    // recorded, then the value is read and reported. In "[1,]" the bracket after the comma is
    // therefore asked about as element 2 before readValue() refuses it.
    void readElements()
    {
        int c = skipWhite();
        if (c == ']') return;
        for (int index = 1;; ++index) {
            bool take = true;
            if (has(kShouldElement)) {
                events.push_back("should [" + std::to_string(index) + "] @" + currentPath());
                take = takeElement(index);
            }
            if (take) {
                Value v = readValue(c, kInArray, index);
                if (has(kElement))
                    events.push_back("element " + std::to_string(index) + "=" + describe(v) + " @" + currentPath());
            } else {
                // The negative sign is the skip mark for readValue().
                readValue(c, kInArray, -index);
            }
            c = skipWhite();
            if (c == ']') return;
            if (c != ',') fail("decode_array() didn't find ']'");
            if (index >= 99999) fail("max array size 99999");
            c = skipWhite();
        }
    }

    // Starts after '{'. Should and member events carry the path of the table, not that of the
    // member, so tablePath is fixed before the key is appended. The should event comes only after
    // the colon and the first byte of the value have been read.
    void readMembers()
    {
        int c = skipWhite();
        if (c == '}') return;
        for (;;) {
            if (c != '"') fail("decode_table expected '\"'");
            const std::string key = readString();
            const char* k = key.c_str();
            const size_t tableLen = path_.size();
            const size_t sep = tableLen > 0 ? 1 : 0;
            // The same limits as for an index in readSublist(), counting the dot when the path
            // isn't empty. They apply to scalar members too, though a too long key only shows in
            // the paths of sublists under it.
            const bool keyOverflow = overflow_ || tableLen >= 254 || tableLen + sep + key.size() > 256;
            const std::string tablePath = keyOverflow ? "<path overflow>" : tableLen == 0 ? "_root" : currentPath();
            c = skipWhite();
            if (c != ':') fail("decode_table expected ':'");
            c = skipWhite();
            bool take = true;
            if (has(kShouldMember)) {
                events.push_back("should " + std::string(k) + " @" + tablePath);
                take = takeMember(k);
            }
            const size_t savedComp = comp_;
            const bool savedOverflow = overflow_;
            if (keyOverflow) {
                overflow_ = true;
            } else {
                // With table path "a" and key "id" the path becomes "a.id" and comp_ 2, so a
                // sublist here is named "id".
                path_ += (sep ? "." : "") + key;
                comp_ = tableLen + sep;
            }
            Value v = readValue(c, kInTable, take ? 0 : -1);
            path_.resize(tableLen);
            comp_ = savedComp;
            overflow_ = savedOverflow;
            if (take && has(kMember)) events.push_back("member " + std::string(k) + "=" + describe(v) + " @" + tablePath);
            c = skipWhite();
            if (c == '}') return;
            if (c != ',') fail("decode_table expected ','");
            c = skipWhite();
        }
    }
};

// Random documents: nested tables and arrays, keys that are skipped, taken
// as text, escaped or too long for the path, strings with every escape,
// numbers of every form the reader distinguishes, white space and lines.
struct Generator {
    // The sequence of mt19937 is fixed by the standard, and below() takes a plain remainder
    // because the results of the standard distributions differ between libraries.
    std::mt19937 rng;
    explicit Generator(uint32_t seed) : rng(seed) {}

    int below(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    std::string space()
    {
        static const char* const kSpace[] = {"", "", "", " ", "\n", "\t", "\r\n", "  \n "};
        return kSpace[below(8)];
    }

    // firstNonZero rules out leading zeros, so that the number of digits decides the size of the
    // number.
    std::string digits(int n, bool firstNonZero)
    {
        std::string s;
        for (int k = 0; k < n; ++k) s += static_cast<char>('0' + (k == 0 && firstNonZero ? 1 + below(9) : below(10)));
        return s;
    }

    std::string number()
    {
        std::string s = below(3) == 0 ? "-" : "";
        switch (below(10)) {
        case 8: {
            // Integers of up to ten digits around the 32-bit edge, and
            // fractions with more digits than a float keeps.
            static const char* const kEdges[] = {"2147483647", "2147483648", "999999999", "1000000000",
                                                 "99999999", "12345678", "7", "0"};
            if (below(2)) return s + kEdges[below(8)];
            return s + digits(1 + below(9), true) + "." + digits(8 + below(10), false);
        }
        case 9:
            // The digits right before the end of a short text or a
            // separator, with or without a fraction or an exponent after.
            return s + digits(1 + below(9), true) + (below(3) == 0 ? "e" + digits(1, true) : "");
        case 0: return s + digits(1, false);
        case 1: return s + digits(1 + below(9), true);
        case 2: return s + digits(10 + below(6), true);  // past 32 bits
        case 3: return s + digits(1 + below(3), false) + "." + digits(1 + below(9), false);
        case 4: return s + "0." + digits(1 + below(12), false);
        case 5: return s + digits(1 + below(2), true) + (below(2) ? "e" : "E") + (below(2) ? "+" : "") + digits(1, true);
        case 6: return s + digits(1 + below(3), true) + "." + digits(1 + below(4), false) + "e-" + digits(1 + below(2), true);
        // Exponents from 0 to 49 cross both limits of readNumber(): from integer to float near
        // 2147483647 and from float to infinity near 3.4e38.
        default: return s + digits(1, true) + "e" + std::to_string(below(50));
        }
    }

    std::string text()
    {
        // Pieces of JSON source, escapes still written out. Brackets, commas and single quotes
        // inside strings test the skipping in passSublist(). The draw below(24) must match the
        // number of entries.
        static const char* const kPieces[] = {"a", "bc", "player", " ", "\\n", "\\\"", "\\\\", "\\/", "\\t",
                                              "\\b\\f\\r", "\\u00e9", "\\u20AC", "\\u0041", "\\ud83c",
                                              "caf\xc3\xa9", "{[", "]}", ",:", "'", "raw",
                                              "\\ud83c\\udfae", "\\uD834\\uDD1E", "\\u00g9", "\\uzzzz"};
        std::string s;
        int n = below(6);
        for (int k = 0; k < n; ++k) s += kPieces[below(24)];
        if (below(300) == 0) s += below(2) ? "\\q" : "\\x41";  // an escape the reader refuses
        if (below(40) == 0) s += std::string(130 + below(300), 'x');  // past the shared buffer
        return s;
    }

    std::string key()
    {
        static const char* const kKeys[] = {"a", "b", "id", "name", "skip", "raw", "rawer", "k\\\"q", "\\u00e9t\\u00e9",
                                            "with space", "", "x.y"};
        if (below(25) == 0) return std::string(40 + below(250), 'k');  // fills the path
        return kKeys[below(12)];
    }

    std::string value(int depth)
    {
        // Below depth 6 only the scalar cases 0 to 5 can be drawn, which ends the recursion.
        int pick = below(depth > 6 ? 6 : 10);
        switch (pick) {
        case 0: return "null";
        case 1: return below(2) ? "true" : "false";
        case 2:
        case 3: return number();
        case 4:
        case 5: return "\"" + text() + "\"";
        case 6:
        case 7: {
            std::string s = "[" + space();
            int n = below(7);
            // Now and then enough elements that their positions in the
            // path carry into more digits (9 to 10, 99 to 100, 999 to 1000).
            if (below(30) == 0) n = 8 + below(120);
            // Empty tables are cheap to read, and the closing [1] is a sublist whose position, 991
            // to 1030, goes into its path.
            if (below(400) == 0 && depth < 3) {
                int many = 990 + below(40);
                for (int k = 0; k < many; ++k) s += k > 0 ? ",{}" : "{}";
                return s + ",[1]]";
            }
            for (int k = 0; k < n; ++k) s += (k > 0 ? "," + space() : "") + value(depth + 1) + space();
            return s + "]";
        }
        default: {
            std::string s = "{" + space();
            int n = below(5);
            for (int k = 0; k < n; ++k)
                s += (k > 0 ? "," + space() : "") + "\"" + key() + "\"" + space() + ":" + space() + value(depth + 1) +
                     space();
            return s + "}";
        }
        }
    }

    // An array of records: tables with the same keys in the same order (now
    // and then another key, white space around a key, a member missing or
    // an element that is no table), values mostly scalars. Keys short
    // enough to be compared as one word and longer ones, keys that begin
    // like one another, keys with escapes.
    std::string records(int depth)
    {
        static const char* const kRecordKeys[] = {"a", "ab", "id", "name", "x", "y", "on", "skip", "raw",
                                                  "abcdef", "abcdefg", "position", "a:", "k\\\"", "\\u0041"};
        constexpr int kKeyCount = sizeof kRecordKeys / sizeof kRecordKeys[0];
        std::vector<std::string> keys;
        int width = below(5);
        // Keys are drawn with repetition, so a record can hold the same key twice.
        for (int k = 0; k < width; ++k) keys.push_back(kRecordKeys[below(kKeyCount)]);
        int n = 1 + below(14);
        if (below(8) == 0) n = 8 + below(110);  // positions of more digits
        std::string s = "[";
        for (int e = 0; e < n; ++e) {
            if (e > 0) s += below(10) == 0 ? "," + space() : ",";
            if (below(14) == 0) {
                s += value(depth + 1);
                continue;
            }
            s += "{";
            bool first = true;
            for (const std::string& usual : keys) {
                if (below(20) == 0) continue;  // a member missing
                if (!first) s += ",";
                first = false;
                const std::string k = below(16) == 0 ? key() : usual;
                s += below(12) == 0 ? space() + "\"" + k + "\"" + space() + ":" + space() : "\"" + k + "\":";
                int pick = below(10);
                if (pick < 5)
                    s += number();
                else if (pick < 8)
                    s += "\"" + text() + "\"";
                else if (pick == 8 && depth < 6)
                    s += below(2) ? records(depth + 1) : value(depth + 1);
                else
                    s += below(2) ? "null" : "true";
            }
            s += "}";
        }
        return s + "]";
    }

    std::string document()
    {
        std::string doc = value(0);
        if (below(30) == 0) {
            // Nesting around the depth limit, arrays and tables mixed.
            int levels = JSON_MAX_NESTING - 3 + below(6);
            std::string open, close;
            for (int k = 0; k < levels; ++k) {
                bool table = below(3) == 0;
                open += table ? "{\"k\":" : "[";
                close.insert(0, table ? "}" : "]");
            }
            doc = open + doc + close;
        }
        return space() + doc + space();
    }

    std::string mutate(std::string doc)
    {
        static const char kBytes[] = "{}[],:\"'\\ \n\t-+.eE0123456789abcdefnrtulsx/";
        int edits = 1 + below(3);
        // The test for an empty text also protects below(), which would divide by zero.
        for (int k = 0; k < edits && !doc.empty(); ++k) {
            size_t at = static_cast<size_t>(below(static_cast<int>(doc.size())));
            switch (below(5)) {
            case 0: doc.erase(at, 1 + static_cast<size_t>(below(3))); break;
            // The - 1 leaves out the terminating NUL: readWhole() passes a C string, which would
            // end at a NUL byte where the reference reads on.
            case 1: doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), kBytes[below(sizeof kBytes - 1)]); break;
            case 2: doc[at] = kBytes[below(sizeof kBytes - 1)]; break;
            case 3: doc.resize(at); break;
            default: doc.insert(at, doc.substr(at / 2, static_cast<size_t>(below(12)))); break;
            }
        }
        return doc;
    }
};

struct Trace {
    int ok;
    std::vector<std::string> events, errors;
};

// Gives the real decoder the same instructions the reference follows: the hooks repeat what
// readSublist() does on a will event, and each missing bit becomes a null callback, as in has().
void configure(Recorder& r, Options options)
{
    r.takeMember = takeMember;
    r.takeElement = takeElement;
    if (options.mute) {
        r.onSublist = [](json_decoder* d, const char* name) {
            if (asText(name)) d->sublistsAsText = 1;
            if (mutes(name)) {
                d->didDecodeTableValue = nullptr;
                d->didDecodeArrayValue = nullptr;
            }
        };
    } else {
        r.onSublist = [](json_decoder* d, const char* name) {
            if (asText(name)) d->sublistsAsText = 1;
        };
    }
    json_decoder& d = r.decoder;
    if ((options.callbacks & kWill) == 0) d.willDecodeSublist = nullptr;
    if ((options.callbacks & kShouldMember) == 0) d.shouldDecodeTableValue = nullptr;
    if ((options.callbacks & kMember) == 0) d.didDecodeTableValue = nullptr;
    if ((options.callbacks & kShouldElement) == 0) d.shouldDecodeArrayValueAtIndex = nullptr;
    if ((options.callbacks & kElement) == 0) d.didDecodeArrayValue = nullptr;
    if ((options.callbacks & kDid) == 0) d.didDecodeSublist = nullptr;
}

Trace readWhole(const std::string& doc, Options options)
{
    Recorder r;
    configure(r, options);
    int ok = r.decode(doc.c_str());
    return {ok, r.events, r.errors};
}

Trace readChunked(const std::string& doc, int chunk, Options options)
{
    Recorder r;
    configure(r, options);
    ChunkReader in{doc.data(), doc.size(), 0, chunk};
    json_value v{};
    int ok = json_decode(&r.decoder, ChunkReader::read, &in, &v);
    // The caller owns a string returned as the top-level value.
    if (ok && v.type == kJSONString) qv_free(v.data.stringval);
    return {ok, r.events, r.errors};
}

// The first difference, for the failure message.
std::string difference(const Trace& a, const Trace& b)
{
    if (a.ok != b.ok) return "result " + std::to_string(a.ok) + " vs " + std::to_string(b.ok);
    for (size_t k = 0; k < a.events.size() || k < b.events.size(); ++k) {
        std::string x = k < a.events.size() ? a.events[k] : "(none)";
        std::string y = k < b.events.size() ? b.events[k] : "(none)";
        if (x != y) return "event " + std::to_string(k) + ": " + x + " | " + y;
    }
    for (size_t k = 0; k < a.errors.size() || k < b.errors.size(); ++k) {
        std::string x = k < a.errors.size() ? a.errors[k] : "(none)";
        std::string y = k < b.errors.size() ? b.errors[k] : "(none)";
        if (x != y) return "error " + std::to_string(k) + ": " + x + " | " + y;
    }
    return "";
}

// Checks one document both ways; false (with a message) on the first
// difference.
bool agree(const std::string& doc, int chunk, std::string* why, Options options = {})
{
    Reference ref(doc, options);
    // Elements of a braced list are evaluated from left to right, so decode() has run by the time
    // events and errors are copied.
    Trace expected{ref.decode(), ref.events, ref.errors};
    Trace whole = readWhole(doc, options);
    std::string d = difference(whole, expected);
    if (d.empty() && chunk > 0) {
        d = difference(readChunked(doc, chunk, options), expected);
        if (!d.empty()) d = "in chunks of " + std::to_string(chunk) + ": " + d;
    }
    if (d.empty()) return true;
    *why = d + "\ndocument (" + std::to_string(doc.size()) + " bytes): " + doc.substr(0, 600);
    return false;
}

class JsonReaderDifferential : public ::testing::Test {
protected:
    void SetUp() override { qvtest::resetPlatform(); }
};

TEST_F(JsonReaderDifferential, GeneratedDocumentsGiveTheReferenceConversation)
{
    Generator g(20261228);
    int failures = 0;
    for (int n = 0; n < 3000 && failures == 0; ++n) {
        std::string doc = g.document();
        std::string why;
        // Every fourth document is also read in chunks of 1 to 9 bytes; 0 means whole text only.
        // The size comes from the same generator, so changing this draw changes the documents
        // after it.
        if (!agree(doc, n % 4 == 0 ? 1 + g.below(9) : 0, &why)) {
            ADD_FAILURE() << why;
            ++failures;
        }
    }
}

TEST_F(JsonReaderDifferential, MutatedDocumentsGiveTheReferenceErrors)
{
    Generator g(77);
    int failures = 0, rejected = 0, total = 0;
    for (int n = 0; n < 2000 && failures == 0; ++n) {
        std::string doc = g.document();
        for (int m = 0; m < 4 && failures == 0; ++m) {
            std::string bad = g.mutate(doc);
            std::string why;
            if (!agree(bad, m == 0 ? 1 + g.below(9) : 0, &why)) {
                ADD_FAILURE() << why;
                ++failures;
            }
            // A second reference run, because agree() only tells whether the readers match, not
            // whether they accepted the text.
            Reference ref(bad);
            rejected += ref.decode() == 0;
            ++total;
        }
    }
    // The mutations reach the error paths, not only harmless bytes.
    EXPECT_GT(rejected, total / 4);
}

// Arrays of records take a path of their own through the reader; here with
// every set of callbacks, with and without value callbacks cleared for some
// sublists, whole and mutated.
TEST_F(JsonReaderDifferential, RecordArraysWithEachSetOfCallbacks)
{
    Generator g(6400);
    int failures = 0;
    // 64 sets of callbacks, with and without muting, 12 documents each: 1536 documents, every one
    // read as generated and once more after mutation.
    for (unsigned callbacks = 0; callbacks <= kAllCallbacks && failures == 0; ++callbacks) {
        for (int mute = 0; mute < 2 && failures == 0; ++mute) {
            const Options options{callbacks, mute != 0};
            for (int n = 0; n < 12 && failures == 0; ++n) {
                std::string doc = g.space() + g.records(0) + g.space();
                std::string why;
                const int chunk = n % 3 == 0 ? 1 + g.below(12) : 0;
                if (!agree(doc, chunk, &why, options) || !agree(g.mutate(doc), chunk, &why, options)) {
                    ADD_FAILURE() << "callbacks " << callbacks << (mute ? ", muted" : "") << ": " << why;
                    ++failures;
                }
            }
        }
    }
}

}  // namespace
