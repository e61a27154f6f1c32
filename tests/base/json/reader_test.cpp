/*
 * Runs the JSON reader over small texts and compares what it returns, the callbacks it makes and
 * the errors it reports with written-out expectations. Scalars are checked through the returned
 * value, containers through the lines a Recorder collects: will before a sublist, its contents,
 * did after it, then the parent's member or element line. Errors arrive as text and line number.
 * The tests build their own decoders, so a callback changed in one does not reach the next. A
 * top-level string belongs to the caller, so tests that bypass Recorder::decode must free it with
 * qv_free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/mem.h"
#include "json_recorder.h"
#include "platform_double.h"

using jsontest::ChunkReader;
using jsontest::Recorder;

namespace {

// One row serves all scalar kinds. The type column decides which of i, f and s is compared, and
// the unused ones hold 0 or null. For null, true and false the type is the whole expectation.
struct ScalarCase {
    const char* input;
    json_value_type type;
    int32_t i;
    float f;
    const char* s;
};

// The recorder dies on return, so its errors are copied out first. The value outlives it because a
// top-level string is the caller's own copy, which also means the caller has to free it.
json_value decodeOne(const char* text, int* ok, std::vector<std::string>* errors = nullptr)
{
    Recorder r;
    json_value v{};
    *ok = json_decodeString(&r.decoder, text, &v);
    if (errors != nullptr) *errors = r.errors;
    return v;
}

// A failed ASSERT in a helper leaves the helper only, so the calling loop goes on to its next row
// after a type mismatch.
void expectScalar(const ScalarCase& c, const json_value& v)
{
    ASSERT_EQ(v.type, c.type) << c.input;
    switch (c.type) {
    case kJSONInteger: EXPECT_EQ(v.data.intval, c.i) << c.input; break;
    case kJSONFloat:
        // Zero and minus zero compare equal, so the sign bit is checked separately. Without that,
        // "-0.0" read as plain 0.0 would pass. The comparison after the if runs for both branches.
        if (std::isinf(c.f))
            EXPECT_EQ(v.data.floatval, c.f) << c.input;
        else  // exact: the same bits
            EXPECT_EQ(std::signbit(v.data.floatval), std::signbit(c.f)) << c.input;
        EXPECT_EQ(v.data.floatval, c.f) << c.input;
        break;
    case kJSONString: EXPECT_STREQ(v.data.stringval, c.s) << c.input; break;
    default: break;
    }
}

// The rows pin when a numeral stays an integer: no fraction, no exponent or a positive one, and a
// magnitude of at most 2147483647. So "4e2" gives the integer 400 and "2e9" still fits, while
// "3e9" becomes a float. The limit is symmetric: "-2147483648" comes out as a float although an
// int32_t could hold it.
const ScalarCase kNumbers[] = {
    {"42", kJSONInteger, 42, 0, nullptr},
    {" \t\r\n42\n ", kJSONInteger, 42, 0, nullptr},
    {"42.0", kJSONFloat, 0, 42.0f, nullptr},
    {"4e2", kJSONInteger, 400, 0, nullptr},
    {"4e-2", kJSONFloat, 0, 0.04f, nullptr},
    {"1e10", kJSONFloat, 0, 1e10f, nullptr},
    {"1E+2", kJSONInteger, 100, 0, nullptr},
    {"-4e2", kJSONInteger, -400, 0, nullptr},
    {"2e9", kJSONInteger, 2000000000, 0, nullptr},
    {"3e9", kJSONFloat, 0, 3e9f, nullptr},
    {"5e0", kJSONFloat, 0, 5.0f, nullptr},   // no positive exponent: a float
    {"1.5e1", kJSONFloat, 0, 15.0f, nullptr},  // a fraction stays a float
    {"0e999", kJSONInteger, 0, 0, nullptr},
    {"2147483647", kJSONInteger, INT32_MAX, 0, nullptr},
    {"-2147483647", kJSONInteger, -INT32_MAX, 0, nullptr},
    {"2147483648", kJSONFloat, 0, 2147483648.0f, nullptr},
    {"-2147483648", kJSONFloat, 0, -2147483648.0f, nullptr},
    {"12345678901234567890", kJSONFloat, 0, 12345678901234567890.0f, nullptr},
    {"2147483648.75", kJSONFloat, 0, 2147483648.0f, nullptr},  // fraction ignored
    {"-0", kJSONInteger, 0, 0, nullptr},
    {"-0.0", kJSONFloat, 0, -0.0f, nullptr},
    {"0.5", kJSONFloat, 0, 0.5f, nullptr},
    {"-1.25", kJSONFloat, 0, -1.25f, nullptr},
    {"3.14159", kJSONFloat, 0, 3.14159f, nullptr},
    // Nine fraction digits: the tenth cannot tip the rounding up.
    {"1.0000000596046448", kJSONFloat, 0, 1.0f, nullptr},
    {"1.0000000599", kJSONFloat, 0, 1.0f, nullptr},
    {"1.00000006", kJSONFloat, 0, 1.00000012f, nullptr},
    // Zeros right after "0." do not use up the nine digits.
    {"0.00012345678", kJSONFloat, 0, 0.00012345678f, nullptr},
    {"0.0000000001", kJSONFloat, 0, 1e-10f, nullptr},
    {"3.4028234663853e+38", kJSONFloat, 0, FLT_MAX, nullptr},
    {"1.1754943508223e-38", kJSONFloat, 0, FLT_MIN, nullptr},
    {"1.4012984643248e-45", kJSONFloat, 0, 1.4e-45f, nullptr},
    {"1e39", kJSONFloat, 0, INFINITY, nullptr},
    {"-1e39", kJSONFloat, 0, -INFINITY, nullptr},
    {"1e-50", kJSONFloat, 0, 0.0f, nullptr},
    {"1e99999999999", kJSONFloat, 0, INFINITY, nullptr},
    // Leniencies stored files may rely on.
    {"0123", kJSONInteger, 123, 0, nullptr},
    {"1e", kJSONFloat, 0, 1.0f, nullptr},
    {"1e+", kJSONFloat, 0, 1.0f, nullptr},
    {"-.5", kJSONFloat, 0, -0.5f, nullptr},
};

const ScalarCase kOthers[] = {
    {"null", kJSONNull, 0, 0, nullptr},
    {"true", kJSONTrue, 0, 0, nullptr},
    {"false", kJSONFalse, 0, 0, nullptr},
    {"\"\"", kJSONString, 0, 0, ""},
    {"\"abc\"", kJSONString, 0, 0, "abc"},
    {"\"a\\\"b\\\\c\\/d\"", kJSONString, 0, 0, "a\"b\\c/d"},
    {"\"\\b\\f\\n\\r\\t\"", kJSONString, 0, 0, "\b\f\n\r\t"},
    {"\"\\u0041\\u00e9\\u20AC\"", kJSONString, 0, 0, "A\xC3\xA9\xE2\x82\xAC"},
    {"\"\\u07ff\\u0800\"", kJSONString, 0, 0, "\xDF\xBF\xE0\xA0\x80"},
    // Surrogate halves are not combined: each becomes three bytes.
    {"\"\\ud83d\\ude00\"", kJSONString, 0, 0, "\xED\xA0\xBD\xED\xB8\x80"},
    // Control characters and other bytes inside strings are kept.
    {"\"a\tb\x01\xFF\"", kJSONString, 0, 0, "a\tb\x01\xFF"},
    {"\"single 'quotes'\"", kJSONString, 0, 0, "single 'quotes'"},
};

}  // namespace

TEST(JsonReaderValues, NumbersFollowTheThirtyTwoBitRules)
{
    for (const ScalarCase& c : kNumbers) {
        int ok = 0;
        json_value v = decodeOne(c.input, &ok);
        // Without a successful decode there is no value worth comparing, so the test ends here and
        // names the input.
        ASSERT_EQ(ok, 1) << c.input;
        expectScalar(c, v);
    }
}

// More integer digits than a double holds, then a negative exponent: the
// running value overflows first, giving NaN or infinity; a value the float
// range holds (or that underflows to zero) comes out as that float instead.
// Values above the float range keep what the steps give.
TEST(JsonReaderValues, LongIntegerPartsWithNegativeExponents)
{
    // This is 10 to the power 400, written with 401 digits. The largest double is about 1.8e308,
    // so adding up the digits overflows long before the exponent is read.
    const std::string ones = "1" + std::string(400, '0');
    // The expected value is the mathematical one, rounded to float. "25" with 330 zeros is 25e330,
    // and e-331 brings it to 2.5. A 1 with 309 zeros is only just beyond a double, and e-300
    // leaves 1e9. With e-300 on the long numeral 1e100 remains, which no float holds, hence
    // infinity.
    const struct {
        std::string input;
        float f;
    } cases[] = {
        {ones + "e-400", 1.0f},
        {"-" + ones + "e-400", -1.0f},
        {ones + "e-398", 100.0f},
        {ones + "e-390", 1e10f},
        {"25" + std::string(330, '0') + "e-331", 2.5f},
        {"1" + std::string(309, '0') + "e-300", 1e9f},
        {ones + "e-500", 0.0f},             // below the float range: zero
        {ones, INFINITY},                   // above it: infinity, as before
        {ones + "e-300", INFINITY},
        {"12345678901234567890e-10", 1234567890.1234567890f},  // no overflow: unchanged
    };
    for (const auto& c : cases) {
        int ok = 0;
        json_value v = decodeOne(c.input.c_str(), &ok);
        ASSERT_EQ(ok, 1) << c.input.substr(0, 30);
        ASSERT_EQ(v.type, kJSONFloat) << c.input.substr(0, 30);
        // The inputs run to hundreds of digits, so a failure shows the first 30 characters and the
        // length.
        EXPECT_EQ(v.data.floatval, c.f) << c.input.substr(0, 30) << "... (" << c.input.size() << " bytes)";
    }
}

TEST(JsonReaderValues, LiteralsAndStrings)
{
    for (const ScalarCase& c : kOthers) {
        int ok = 0;
        json_value v = decodeOne(c.input, &ok);
        ASSERT_EQ(ok, 1) << c.input;
        expectScalar(c, v);
        // The test looks at the type actually decoded, not the expected one, so a string is freed
        // even if the row asked for something else.
        if (v.type == kJSONString) qv_free(v.data.stringval);
    }
}

TEST(JsonReaderValues, TopLevelScalarGoesToTheElementCallbackAtIndexZero)
{
    Recorder r;
    r.recordFilters = false;
    std::string top;
    // No container surrounds the number, so the path after the @ is empty and the index is 0.
    // Elements of a real array count from 1.
    ASSERT_EQ(r.decode("7", &top), 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{"element 0=i:7 @"}));
    EXPECT_EQ(top, "i:7");
}

TEST(JsonReaderValues, NumberEndsAtTheNextByteInsideContainers)
{
    Recorder r;
    r.recordFilters = false;
    // Commas and the closing bracket act as terminators here. The same "-" that reads as 0 before
    // a comma fails when the input ends right after it, as the error table further down shows. The
    // 6 in the will and did lines is the numeric value of kJSONArray.
    ASSERT_EQ(r.decode("[1,-2,3.5,4e1,-,1e]"), 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "will _root 6 @_root", "element 1=i:1 @_root", "element 2=i:-2 @_root",
                            "element 3=f:3.5 @_root", "element 4=i:40 @_root",
                            "element 5=i:0 @_root",  // a lone minus sign reads as 0
                            "element 6=f:1 @_root", "did _root 6 @_root"}));
}

TEST(JsonReaderValues, StringLengthsAroundTheSharedBufferSize)
{
    // The lengths cluster just below and above 128, 256 and 1024, where an off-by-one in a buffer
    // would show, and then go far past them.
    for (size_t len : {0u, 1u, 123u, 124u, 125u, 126u, 127u, 128u, 200u, 255u, 256u, 257u, 1019u, 1020u, 1021u,
                       1022u, 1023u, 1024u, 1025u, 5000u, 70000u}) {
        std::string body(len, 'x');
        // A letter at every seventh position makes a shifted, repeated or dropped piece of the
        // string visible. A body of nothing but x would hide it.
        for (size_t i = 0; i < len; i += 7) body[i] = static_cast<char>('a' + i % 26);
        // As an element (the reader's own buffer), as a key and at the top
        // (the caller's copy).
        std::string doc = "[\"" + body + "\",{\"" + body + "\":\"" + body + "\"}]";
        Recorder r;
        r.recordFilters = false;
        ASSERT_EQ(r.decode(doc.c_str()), 1) << len;
        // The seven are will and did for the array, its first element, will and did for the table,
        // the table's one member, and the table as element 2. The events pile up across decodes,
        // so they are checked before the second one below.
        ASSERT_EQ(r.events.size(), 7u);
        EXPECT_EQ(r.events[1], "element 1=s:" + body + " @_root");
        // "member " has 7 characters. Only the start of the line is compared, because the path at
        // its end depends on whether the key fits into it.
        EXPECT_EQ(r.events[3].substr(0, 7 + len), "member " + body);
        std::string top;
        // The closing \n escape forces a conversion right at the end of the string, after the
        // whole plain run has been copied.
        std::string quoted = "\"" + body + "\\n\"";
        ASSERT_EQ(r.decode(quoted.c_str(), &top), 1);
        EXPECT_EQ(top, "s:" + body + "\n");
    }
}

TEST(JsonReaderValues, TopLevelStringBelongsToTheCaller)
{
    // Both strings are held at once, so a second decode that reused the first one's storage would
    // show in a. The calls bypass Recorder::decode because that would free the strings before they
    // can be compared.
    Recorder r;
    json_value a{}, b{};
    ASSERT_EQ(json_decodeString(&r.decoder, "\"short\"", &a), 1);
    ASSERT_EQ(json_decodeString(&r.decoder, "\"other\"", &b), 1);
    EXPECT_STREQ(a.data.stringval, "short");  // not the reader's shared buffer
    EXPECT_STREQ(b.data.stringval, "other");
    qv_free(a.data.stringval);
    qv_free(b.data.stringval);
}

TEST(JsonReaderValues, ReadInChunksGivesTheSameEvents)
{
    std::string long1(300, 'q');
    // Two of the texts are malformed, so error messages and line numbers are compared across chunk
    // sizes as well as events.
    const std::string docs[] = {
        "{\"a\":[1,2.5,-3e2,\"x\\u00e9\\\"\"],\"b\":{\"c\":null,\"d\":true,\"e\":false}}",
        " [ 12345 , 1.0000000596046448 , \"" + long1 + "\" , [ [ ] ] , { } ] ",
        "-42",
        "\n\n[1,\n2 x]",
        "\"abc",
        // Numbers of every shape and strings with escapes after long plain
        // runs, so chunk ends fall inside them.
        "[[-65.613616999999977,43.420273000000009],[0.000123,-0],[123456789,1234567890],[12345678901,-2147483648],"
        "[1e400,1234567890123456789012345e-20],[7.5E+3,0.0000000001],\"caf\xc3\xa9 plain text run\\\\n\\\"q\\\" "
        "and more \\u00e9\"]",
    };
    for (const std::string& doc : docs) {
        Recorder whole;
        int okWhole = whole.decode(doc.c_str());
        // With chunk 1 a boundary falls between any two bytes, inside escapes, literals and
        // numerals alike. 1024 is larger than any of these documents, so it covers delivery in
        // large pieces.
        for (int chunk : {1, 2, 3, 7, 1024}) {
            Recorder r;
            // The third value is the starting offset. The reader moves it forward as it hands out
            // bytes, so each decode needs a fresh ChunkReader.
            ChunkReader in{doc.data(), doc.size(), 0, chunk};
            json_value v{};
            int ok = json_decode(&r.decoder, ChunkReader::read, &in, &v);
            if (ok && v.type == kJSONString) qv_free(v.data.stringval);
            EXPECT_EQ(ok, okWhole) << doc << " chunk " << chunk;
            EXPECT_EQ(r.events, whole.events) << doc << " chunk " << chunk;
            EXPECT_EQ(r.errors, whole.errors) << doc << " chunk " << chunk;
        }
    }
}

// Numerals read from a whole text take several digits at a time; read one
// byte at a time through a read function they go digit by digit. Both must
// give the same values, bit for bit, for every shape of numeral.
TEST(JsonReaderValues, NumeralsGiveTheSameValuesWholeAndByteByByte)
{
    // The fixed seed repeats the same numerals on the next run, so a failing index can be looked
    // up again.
    std::mt19937 rng(4242);
    // With zeros set, a third of the digits are forced to 0 and the rest are drawn from 0 to 9, so
    // about 40 percent are zero. That produces leading zeros and long zero runs, which digit
    // counting has to get right.
    auto digits = [&rng](std::string* out, int n, bool zeros) {
        for (int i = 0; i < n; ++i) *out += static_cast<char>('0' + (zeros && rng() % 3 == 0 ? 0 : rng() % 10));
    };
    // Every 50th numeral closes this array and opens the next, giving 80 arrays of 50. They are
    // siblings without a parent until the pair of brackets added after the loop encloses them.
    std::string doc = "[";
    for (int k = 0; k < 4000; ++k) {
        // Some numerals end right before a closing bracket.
        if (k > 0) doc += k % 50 == 0 ? "]\n,[" : k % 7 == 0 ? " , " : ",";
        if (rng() % 2) doc += '-';
        // Up to 12 integer digits lie on both sides of the 32-bit limit, which has 10. Up to 26
        // fraction digits go well past the nine that count. One numeral in five, on average, has
        // no fraction and may stay an integer.
        digits(&doc, 1 + static_cast<int>(rng() % 12), rng() % 4 == 0);
        if (rng() % 5 != 0) {
            doc += '.';
            digits(&doc, 1 + static_cast<int>(rng() % 26), rng() % 2 == 0);
        }
        if (rng() % 4 == 0) {
            doc += rng() % 2 ? 'e' : 'E';
            if (rng() % 2) doc += rng() % 2 ? '-' : '+';
            digits(&doc, 1 + static_cast<int>(rng() % 2), false);
        }
    }
    doc += "]";
    doc = "[" + doc + "]";
    Recorder whole;
    ASSERT_EQ(whole.decode(doc.c_str()), 1) << whole.errors.front();
    Recorder bytewise;
    ChunkReader in{doc.data(), doc.size(), 0, 1};
    // The top value is an array, so no string has to be handed back and the result pointer can be
    // null.
    ASSERT_EQ(json_decode(&bytewise.decoder, ChunkReader::read, &in, nullptr), 1);
    ASSERT_EQ(bytewise.events.size(), whole.events.size());
    // Floats are logged with nine significant digits, which is enough to tell any two different
    // floats apart. Equal lines therefore mean equal values.
    for (size_t i = 0; i < whole.events.size(); ++i) ASSERT_EQ(bytewise.events[i], whole.events[i]) << i;
}

TEST(JsonReaderValues, ReadFunctionIsNotAskedAgainAfterTheEnd)
{
    struct Once {
        int calls = 0;
        static int read(void* ud, uint8_t* buf, int)
        {
            Once* o = static_cast<Once*>(ud);
            // The first call delivers the whole document and the second reports the end with 0. A
            // third would return a negative number, and the count checked at the end of the test
            // would give it away.
            if (o->calls++ == 0) {
                std::memcpy(buf, "[1]", 3);
                return 3;
            }
            // The counter has already been raised by the test above, so 2 means that this is the
            // second call.
            return o->calls == 2 ? 0 : -5;  // answers after the end are ignored
        }
    } once;
    Recorder r;
    EXPECT_EQ(json_decode(&r.decoder, Once::read, &once, nullptr), 1);
    EXPECT_EQ(once.calls, 2);
}

// ---------------------------------------------------------------------------

namespace {

// The input is a std::string because some rows are built at run time, up to 200000 characters.
struct ErrorCase {
    std::string input;
    const char* error;  // null: fails without a message
    int line;
};

// nested(2) gives "[[]]". The brackets balance, so depth is the only thing the reader can object
// to.
std::string nested(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// elements(3) gives "[0,0,0]" and elements(0) gives "[]".
std::string elements(int count)
{
    std::string s = "[";
    for (int i = 0; i < count; ++i) s += i ? ",0" : "0";
    return s + "]";
}

}  // namespace

TEST(JsonReaderErrors, MalformedInputsGiveTheirTextAndLine)
{
    const ErrorCase cases[] = {
        {"", "empty file", 1},
        {"  \n\t\n ", "empty file", 3},
        {"[1] x", "decode_value() didn't run to end of file", 1},
        {"1 2", "decode_value() didn't run to end of file", 1},
        {"[1 2]", "decode_array() didn't find ']'", 1},
        {"[1,\n2,\n3\n x]", "decode_array() didn't find ']'", 4},
        {"[1,", "json decode_value() read unexpected character", 1},
        {"[1,]", "json decode_value() read unexpected character", 1},
        {"@", "json decode_value() read unexpected character", 1},
        {"'a'", "json decode_value() read unexpected character", 1},
        {"1.x", "bad number format", 1},
        {"[1.]", "bad number format", 1},
        {"nul", "expected \"null\"", 1},
        {"nulL", "expected \"null\"", 1},
        {"tru", "expected \"true\"", 1},
        {"falsy", "expected \"false\"", 1},
        {"{1:2}", "decode_table expected '\"'", 1},
        {"{\"a\":1,}", "decode_table expected '\"'", 1},
        {"{\"a\" 1}", "decode_table expected ':'", 1},
        {"{\"a\":1 \"b\":2}", "decode_table expected ','", 1},
        {"{\"a\":1", "decode_table expected ','", 1},
        {"\"abc", "read_string() hit end of file", 1},
        {"\"a\\x\"", "invalid escape character", 1},
        {"\"a\\", "invalid escape character", 1},
        {"\n\"line\ninside\" x", "decode_value() didn't run to end of file", 2},  // not counted in strings
        {nested(JSON_MAX_NESTING + 1), "max nesting depth 512", 1},
        {std::string(200000, '['), "max nesting depth 512", 1},
        {elements(100000), "max array size 99999", 1},
        {"-", nullptr, 1},
        {"1.", nullptr, 1},
        {"[-", nullptr, 1},
    };
    for (const ErrorCase& c : cases) {
        // A new recorder per row keeps earlier errors out, so comparing the whole list also proves
        // that exactly one error was reported.
        Recorder r;
        r.recordFilters = false;
        ASSERT_EQ(r.decode(c.input.c_str()), 0) << c.input.substr(0, 40);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.errors.empty()) << c.input;
        } else {
            EXPECT_EQ(r.errors, std::vector<std::string>{std::string(c.error) + "@" + std::to_string(c.line)})
                << c.input.substr(0, 40);
        }
    }
}

TEST(JsonReaderErrors, LimitsThemselvesAreAccepted)
{
    Recorder r;
    r.recordFilters = false;
    // This is the accepting side of the two limits: 512 levels and 99999 elements pass, and the
    // table above shows that one more of either is refused.
    EXPECT_EQ(r.decode(nested(JSON_MAX_NESTING).c_str()), 1);
    EXPECT_EQ(r.decode(elements(99999).c_str()), 1);
    EXPECT_TRUE(r.errors.empty());
}

TEST(JsonReaderErrors, InvalidHexDigitIsReportedAndCountsAsZero)
{
    Recorder r;
    std::string top;
    ASSERT_EQ(r.decode("\n\"\\u0z41\\u00g9\"", &top), 1);
    EXPECT_EQ(top, "s:A\t");
    EXPECT_EQ(r.errors, (std::vector<std::string>{"invalid hexadecimal digit@2", "invalid hexadecimal digit@2"}));
}

TEST(JsonReaderErrors, NullArgumentsAreReported)
{
    qvtest::resetPlatform();
    Recorder r;
    json_value v{};
    // The read function gets a null userdata here and would dereference it, so the check of the
    // state has to come before the first read.
    EXPECT_EQ(json_decode(nullptr, jsontest::ChunkReader::read, nullptr, &v), 0);
    EXPECT_EQ(json_decodeString(&r.decoder, nullptr, &v), 0);
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "json_decode");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "state");
    EXPECT_EQ(qvtest::nullChecks()[1].function, "json_decodeString");
    EXPECT_EQ(qvtest::nullChecks()[1].argument, "jsonString");
}

TEST(JsonReaderErrors, CallbackErrorStopsTheReader)
{
    Recorder r;
    r.recordFilters = false;
    // This replaces the recorder's own element callback, so the lines carry no value. The lambda
    // captures nothing because it has to convert to a plain function pointer. It finds the
    // recorder through userdata.
    r.decoder.didDecodeArrayValue = [](json_decoder* d, int index, json_value) {
        Recorder::self(d)->events.push_back("element " + std::to_string(index));
        if (index == 2) {
            char text[32];
            std::snprintf(text, sizeof text, "bad element %d", index);
            json_setError(d, text);  // the reader keeps its own copy
        }
    };
    ASSERT_EQ(r.decode("[1,\n2,3]"), 0);
    // Element 3 is not delivered and the array gets no did line. A callback that builds something
    // in willDecodeSublist therefore cannot count on didDecodeSublist to clean it up after an
    // error.
    EXPECT_EQ(r.events, (std::vector<std::string>{"will _root 6 @_root", "element 1", "element 2"}));
    EXPECT_EQ(r.errors, std::vector<std::string>{"bad element 2@2"});
}

TEST(JsonReaderErrors, SetErrorWithAnotherDecoderIsIgnored)
{
    Recorder r;
    // Static storage lets the captureless lambda below use the decoder. No decode is running for
    // it, so the message has nowhere to go and both elements are read as usual.
    static json_decoder stranger{};
    r.decoder.didDecodeArrayValue = [](json_decoder*, int, json_value) { json_setError(&stranger, "no"); };
    EXPECT_EQ(r.decode("[1,2]"), 1);
    // The decode has returned by now, so even the right decoder no longer accepts an error.
    json_setError(&r.decoder, "outside any decode");
    EXPECT_TRUE(r.errors.empty());
}

TEST(JsonReaderErrors, RaisingCallbackFreesEverything)
{
    // Lua errors are C++ exceptions: a raising callback must not leak the
    // reader's state, a long key or a long string in flight (ASan checks).
    std::string key(400, 'k');
    // The key is too long for the path and the string is larger than the usual buffers, so both
    // need storage of their own at the moment the callback throws.
    std::string value(3000, 'v');
    std::string doc = "{\"" + key + "\":[\"" + value + "\"]}";
    Recorder r;
    r.decoder.didDecodeArrayValue = [](json_decoder*, int, json_value) { throw std::runtime_error("raised"); };
    EXPECT_THROW(r.decode(doc.c_str()), std::runtime_error);
    // The reader is usable afterwards and json_setError no longer finds the
    // abandoned state.
    Recorder again;
    // A second recorder decodes while the first is still alive, which shows that the aborted run
    // left nothing behind that blocks a new one.
    EXPECT_EQ(again.decode("[1]"), 1);
    json_setError(&r.decoder, "late");
}

// ---------------------------------------------------------------------------

TEST(JsonReaderCallbacks, EventsNamesAndPathsOfANestedDocument)
{
    // The filter is asked under the parent's path, will and did report the sublist's own path, and
    // the finished value is logged under the parent again. A name covers the key and its indexes
    // while the path has the parents too: d[1] lies at c.d[1]. The top table shows an empty path
    // in its own will and did but _root around its members.
    Recorder r;
    ASSERT_EQ(r.decode("{\"a\":[1,{\"b\":\"x\"}],\"c\":{\"d\":[[2]]}}"), 1);
    const std::vector<std::string> expected = {
        "will _root 7 @",
        "should a @_root",
        "will a 6 @a",
        "should [1] @a",
        "element 1=i:1 @a",
        "should [2] @a",
        "will a[2] 7 @a[2]",
        "should b @a[2]",
        "member b=s:x @a[2]",
        "did a[2] 7 @a[2]",
        "element 2=table @a",
        "did a 6 @a",
        "member a=array @_root",
        "should c @_root",
        "will c 7 @c",
        "should d @c",
        "will d 6 @c.d",
        "should [1] @c.d",
        "will d[1] 6 @c.d[1]",
        "should [1] @c.d[1]",
        "element 1=i:2 @c.d[1]",
        "did d[1] 6 @c.d[1]",
        "element 1=array @c.d",
        "did d 6 @c.d",
        "member d=array @c",
        "did c 7 @c",
        "member c=table @_root",
        "did _root 7 @",
    };
    EXPECT_EQ(r.events, expected);
}

TEST(JsonReaderCallbacks, TopLevelArrayPathsAndIndexes)
{
    std::string doc = "[";
    // Eleven zeros put the nested array at index 12, so the path has to take a two-digit index.
    for (int i = 1; i < 12; ++i) doc += "0,";
    doc += "[{\"k\":[]}]]";
    Recorder r;
    r.recordFilters = false;
    ASSERT_EQ(r.decode(doc.c_str()), 1);
    std::vector<std::string> sublists;
    // rfind with position 0 tests for a prefix. The element lines are left out because the eleven
    // zeros would only pad the expectation.
    for (const std::string& e : r.events)
        if (e.rfind("will", 0) == 0 || e.rfind("did", 0) == 0 || e.rfind("member", 0) == 0) sublists.push_back(e);
    EXPECT_EQ(sublists, (std::vector<std::string>{
                            "will _root 6 @_root",
                            "will _root[12] 6 @_root[12]",
                            "will _root[12][1] 7 @_root[12][1]",
                            "will k 6 @_root[12][1].k",
                            "did k 6 @_root[12][1].k",
                            "member k=array @_root[12][1]",
                            "did _root[12][1] 7 @_root[12][1]",
                            "did _root[12] 6 @_root[12]",
                            "did _root 6 @_root",
                        }));
}

TEST(JsonReaderCallbacks, SublistPayloadBecomesTheValue)
{
    // The address of this variable is the payload. It is static so that the callback can return it
    // without a capture.
    static int marker;
    // Only one callback is set, so the decode also shows that the reader works with the others
    // left null.
    json_decoder d{};
    d.didDecodeSublist = [](json_decoder*, const char*, json_value_type) -> void* { return &marker; };
    json_value v{};
    ASSERT_EQ(json_decodeString(&d, " {\"a\":[]} ", &v), 1);
    EXPECT_EQ(v.type, kJSONTable);
    EXPECT_EQ(v.data.tableval, &marker);
    ASSERT_EQ(json_decodeString(&d, "[]", &v), 1);
    // The kind comes from the brackets in the text. The callback returns the same pointer for
    // arrays and tables alike.
    EXPECT_EQ(v.type, kJSONArray);
}

TEST(JsonReaderCallbacks, SkippedValuesAreReadOverWithoutCallbacks)
{
    Recorder r;
    r.recordFilters = false;
    // The filter is asked for every occurrence of a key, so all three members named skip are
    // passed over, whether they hold a table, a string or an array.
    r.takeMember = [](const char* key) { return std::strcmp(key, "skip") != 0; };
    r.takeElement = [](int index) { return index != 2; };
    // The skipped parts hold brackets inside strings, an escaped quote and single-quoted text.
    // Skipping has to treat single quotes as strings too, although decoding refuses them, or the
    // bracket in '}' would end the table early. Skipped elements still take up an index, so the
    // last number is element 3.
    const char* doc =
        "{\"skip\":{\"x\":\"}{\\\"\",'y':[1,{\"z\":2}],\"q\":'}'},\"keep\":[1,[2,\"]\",[3]],\n3],"
        "\"skip\":\"text\",\"skip\":[1,\n2]}";
    ASSERT_EQ(r.decode(doc), 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "will _root 7 @",
                            "will keep 6 @keep",
                            "element 1=i:1 @keep",
                            "element 3=i:3 @keep",
                            "did keep 6 @keep",
                            "member keep=array @_root",
                            "did _root 7 @",
                        }));
    // Line feeds in skipped sublists still count.
    ASSERT_EQ(r.decode("{\"skip\":[\n\n1],\"keep\":2 x}"), 0);
    EXPECT_EQ(r.errors.back(), "decode_table expected ','@3");
}

TEST(JsonReaderCallbacks, EndOfInputInsideASkippedSublistIsNoErrorOfItsOwn)
{
    Recorder r;
    // Everything is skipped, including the inner array. The bracket in its string does not close
    // it, so skipping runs quietly into the end of the input and the outer array reports its own
    // missing bracket.
    r.takeElement = [](int) { return 0; };
    ASSERT_EQ(r.decode("[1,[2,\"]\""), 0);
    EXPECT_EQ(r.errors, std::vector<std::string>{"decode_array() didn't find ']'@1"});
}

TEST(JsonReaderCallbacks, SublistsAsTextFromTheStart)
{
    Recorder r;
    r.recordFilters = false;
    // Set before the decode, the flag applies to the outermost container. It arrives as a string
    // without its brackets, and will and did still frame it, but no element inside gets a
    // callback.
    r.decoder.sublistsAsText = 1;
    std::string top;
    ASSERT_EQ(r.decode("[1,[2]]", &top), 1);
    EXPECT_EQ(top, "s:1,[2]");
    EXPECT_EQ(r.events, (std::vector<std::string>{"will _root 6 @_root", "did _root 6 @_root",
                                                  "element 0=s:1,[2] @"}));
    // The end of input ends a text-captured sublist without an error.
    ASSERT_EQ(r.decode("{ \"a\" : \"}\" ", &top), 1);
    // The blank after the opening brace is dropped, while the one at the end stays part of the
    // text.
    EXPECT_EQ(top, "s:\"a\" : \"}\" ");
}

TEST(JsonReaderCallbacks, SublistAsTextChosenByName)
{
    Recorder r;
    r.recordFilters = false;
    // The hook gets the decoder's working copy for the sublist about to be read, so the flag takes
    // effect for this sublist at once.
    r.onSublist = [](json_decoder* d, const char* name) {
        if (std::strcmp(name, "raw") == 0) d->sublistsAsText = 1;
    };
    // 300 characters make the captured text longer than a small buffer, so the capture has to grow
    // while it tracks quotes and brackets.
    std::string longText(300, 'z');
    std::string doc = "{\"raw\":[ 1, \"]\\\"\", ['x]'], {\"" + longText + "\":0} ],\"n\":[2]}";
    ASSERT_EQ(r.decode(doc.c_str()), 1);
    // The two blanks before @_root have different sources: the first is captured from the text
    // before the closing bracket, the second is added by the recorder.
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "will _root 7 @",
                            "will raw 6 @raw",
                            "did raw 6 @raw",
                            "member raw=s:1, \"]\\\"\", ['x]'], {\"" + longText + "\":0}  @_root",
                            "will n 6 @n",  // the flag ended with its sublist
                            "element 1=i:2 @n",
                            "did n 6 @n",
                            "member n=array @_root",
                            "did _root 7 @",
                        }));
}

TEST(JsonReaderCallbacks, CallbacksChangedForASublistComeBackAfterIt)
{
    struct Log {
        std::vector<std::string> lines;
    } inner;
    Recorder r;
    r.recordFilters = false;
    // onSublist is a std::function, so this lambda may capture inner. The callbacks it installs
    // are plain function pointers and have to reach the log through userdata.
    r.onSublist = [&inner](json_decoder* d, const char* name) {
        if (std::strcmp(name, "in") != 0) return;
        d->userdata = &inner;
        d->didDecodeTableValue = [](json_decoder* dd, const char* key, json_value v) {
            static_cast<Log*>(dd->userdata)->lines.push_back(std::string(key) + "=" + jsontest::describe(v));
        };
        // The recorder's callbacks cast userdata to a Recorder, but it now points to a Log. Those
        // that this sublist would trigger must be removed. This is also why the expected events
        // hold "will in" but no "did in".
        d->willDecodeSublist = nullptr;
        d->didDecodeSublist = nullptr;
        d->shouldDecodeTableValue = nullptr;
    };
    ASSERT_EQ(r.decode("{\"in\":{\"x\":1,\"y\":{}},\"out\":2}"), 1);
    EXPECT_EQ(inner.lines, (std::vector<std::string>{"x=i:1", "y=table"}));
    EXPECT_EQ(r.events, (std::vector<std::string>{"will _root 7 @", "will in 7 @in", "member in=table @_root",
                                                  "member out=i:2 @_root", "did _root 7 @"}));
}

// Whatever a callback changes inside a sublist, not only willDecodeSublist,
// ends with the sublist; what one changes between sublists stays for the
// ones after it.
TEST(JsonReaderCallbacks, EveryFieldComesBackAfterTheSublistThatChangedIt)
{
    struct Log {
        std::vector<std::string> lines;
    } log;
    // The log needs a second way in, because one callback sets userdata to null and lambdas used
    // as function pointers cannot capture. It is static for that reason and set again on each run.
    static Log* current;
    current = &log;
    json_decoder d{};
    d.userdata = &log;
    d.decodeError = [](json_decoder* dd, const char* error, int) {
        static_cast<Log*>(dd->userdata)->lines.push_back(std::string("error ") + error);
    };
    // This change is made between the sublists of the top array, so it belongs to the top level
    // and still holds for element 4.
    d.shouldDecodeArrayValueAtIndex = [](json_decoder* dd, int index) {
        // At the top level, from element 3 on: sublists come as text.
        if (std::strcmp(dd->path, "_root") == 0 && index == 3) dd->sublistsAsText = 1;
        return 1;
    };
    d.didDecodeArrayValue = [](json_decoder* dd, int index, json_value v) {
        current->lines.push_back(std::string(dd->path) + " " + std::to_string(index) + "=" + jsontest::describe(v));
        // The number in the first nested array triggers the changes, so they are made from an
        // element callback while that sublist is open. They must be gone when it closes: element 2
        // is decoded normally and not taken as text.
        if (std::strcmp(dd->path, "_root[1]") == 0) {
            // Inside the first element: every field changed.
            dd->sublistsAsText = 1;
            dd->userdata = nullptr;
            dd->decodeError = [](json_decoder*, const char*, int) { current->lines.push_back("wrong handler"); };
            dd->willDecodeSublist = [](json_decoder*, const char*, json_value_type) {
                current->lines.push_back("wrong will");
            };
        }
    };
    // The trailing x provokes an error at the very end. Its handler writes through userdata, so
    // the last expected line proves that both the handler and the pointer were restored.
    EXPECT_EQ(json_decodeString(&d, "[[1],[2,[3]],[4],{\"k\":[5]}] x", nullptr), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "_root[1] 1=i:1",
                             "_root 1=array",
                             "_root[2] 1=i:2",
                             "_root[2][2] 1=i:3",
                             "_root[2] 2=array",
                             "_root 2=array",
                             "_root 3=s:4",
                             "_root 4=s:\"k\":[5]",
                             "error decode_value() didn't run to end of file",
                         }));
}

TEST(JsonReaderCallbacks, LongPathsShowTheOverflow)
{
    std::string k100(100, 'a'), k200(200, 'b'), k300(300, 'c');
    // The 100-character key fits the path, but adding the 200-character one does not, and the last
    // key is too long on its own. That covers overflow by nesting and by a single component.
    std::string doc = "{\"" + k100 + "\":{\"" + k200 + "\":{\"x\":[[1]]}},\"" + k300 + "\":{\"y\":2}}";
    Recorder r;
    ASSERT_EQ(r.decode(doc.c_str()), 1);
    const std::string of = "<path overflow>";
    // Once a component does not fit, the whole path is replaced, and deeper levels stay replaced
    // too. Sublist names are affected as well, while the keys passed to the member callbacks stay
    // complete. Leaving the level brings the shorter path back, as "did" for the first key shows.
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "will _root 7 @",
                            "should " + k100 + " @_root",
                            "will " + k100 + " 7 @" + k100,
                            "should " + k200 + " @" + of,
                            "will " + of + " 7 @" + of,
                            "should x @" + of,
                            "will " + of + " 6 @" + of,
                            "should [1] @" + of,
                            "will " + of + " 6 @" + of,
                            "should [1] @" + of,
                            "element 1=i:1 @" + of,
                            "did " + of + " 6 @" + of,
                            "element 1=array @" + of,
                            "did " + of + " 6 @" + of,
                            "member x=array @" + of,
                            "did " + of + " 7 @" + of,
                            "member " + k200 + "=table @" + of,
                            "did " + k100 + " 7 @" + k100,
                            "member " + k100 + "=table @_root",
                            "should " + k300 + " @" + of,
                            "will " + of + " 7 @" + of,
                            "should y @" + of,
                            "member y=i:2 @" + of,
                            "did " + of + " 7 @" + of,
                            "member " + k300 + "=table @" + of,
                            "did _root 7 @",
                        }));
}

// Keys too long for the path are handed over from their own copy: one
// longer than the shared string buffer, then a shorter one, each seen as
// itself.
TEST(JsonReaderCallbacks, EachOverlongKeyIsItsOwn)
{
    std::string k2000(2000, 'p'), k300(300, 'q');
    // The order long, short, long matters: leftover characters of the first key after the second,
    // or a copy that stayed too small for the third, would change the logged keys.
    std::string doc = "{\"" + k2000 + "\":1,\"" + k300 + "\":2,\"" + k2000 + "\":3}";
    Recorder r;
    ASSERT_EQ(r.decode(doc.c_str()), 1);
    const std::string of = "<path overflow>";
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "will _root 7 @",
                            "should " + k2000 + " @" + of,
                            "member " + k2000 + "=i:1 @" + of,
                            "should " + k300 + " @" + of,
                            "member " + k300 + "=i:2 @" + of,
                            "should " + k2000 + " @" + of,
                            "member " + k2000 + "=i:3 @" + of,
                            "did _root 7 @",
                        }));
}

TEST(JsonReaderCallbacks, PathStopsGrowingAtItsLimit)
{
    // Components that fit up to 254 characters, then nothing is appended.
    std::string doc = "[";
    // With the bracket already there, 86 arrays are opened, each as the first element of the one
    // before. A level adds the three characters of [1] to the five of _root.
    for (int i = 0; i < 85; ++i) doc += "[";
    doc += "1";
    for (int i = 0; i < 86; ++i) doc += "]";
    Recorder r;
    r.recordFilters = false;
    ASSERT_EQ(r.decode(doc.c_str()), 1);
    size_t longest = 0;
    for (const std::string& e : r.events) {
        // The sublist names stand in the will lines, so the other events are passed over.
        if (e.rfind("will ", 0) != 0) continue;
        std::string name = e.substr(5, e.find(' ', 5) - 5);
        if (name != "<path overflow>") longest = std::max(longest, name.size());
    }
    // 83 indexes give 5 + 3 * 83 = 254 characters, and the next level would need 257. The bounds
    // leave room for small changes in how the path ends.
    EXPECT_LE(longest, 256u);
    EXPECT_GE(longest, 250u);
    // At least one level must go past the limit, otherwise the length check above would only show
    // that the document was too shallow.
    EXPECT_NE(std::find_if(r.events.begin(), r.events.end(),
                           [](const std::string& e) { return e.rfind("will <path overflow>", 0) == 0; }),
              r.events.end());
}
