/*
 * Drives the encoder one call at a time and compares its output with exact expected text. Writer
 * joins an encoder to an Output, whose callback gathers the text and the length of each piece, so
 * tests can check both the content and how it was delivered. The caller announces an element with
 * addArrayMember or addTableMember before writing its value, and the encoder supplies the commas,
 * line breaks and tabs. Layout tests cover nesting and indentation; value tests cover numbers,
 * escapes, text lengths and the locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace {

struct Output {
    std::string text;
    std::vector<int> pieces;
    static void write(void* ud, const char* str, int len)
    {
        Output* o = static_cast<Output*>(ud);
        o->text.append(str, static_cast<size_t>(len));
        o->pieces.push_back(len);
    }
};

// The encoder keeps the address of out, a member of the same object, so a Writer must stay where
// it was built: a copy would still write to the first one's Output.
struct Writer {
    Output out;
    json_encoder e{};
    explicit Writer(int pretty = 0) { json_encoder_init(&e, Output::write, &out, pretty); }
    void member(const char* name) { e.addTableMember(&e, name, static_cast<int>(strlen(name))); }
    void string(const std::string& s) { e.writeString(&e, s.data(), static_cast<int>(s.size())); }
};

std::string quoted(const std::string& s)
{
    Writer w;
    w.string(s);
    return w.out.text;
}

}  // namespace

TEST(JsonWriterLayout, CompactTableHasNoBlanks)
{
    Writer w;
    w.e.startTable(&w.e);
    w.member("a");
    w.e.writeInt(&w.e, 1);
    w.member("b");
    w.e.writeTrue(&w.e);
    w.e.endTable(&w.e);
    EXPECT_EQ(w.out.text, "{\"a\":1,\"b\":true}");
}

// Closing an inner container must restore the outer one's place: the member after {} gets a comma,
// while the first member after a start gets none.
TEST(JsonWriterLayout, CompactNesting)
{
    Writer w;
    w.e.startArray(&w.e);
    w.e.addArrayMember(&w.e);
    w.e.startTable(&w.e);
    w.e.endTable(&w.e);
    w.e.addArrayMember(&w.e);
    w.e.startArray(&w.e);
    w.e.addArrayMember(&w.e);
    w.e.writeNull(&w.e);
    w.e.addArrayMember(&w.e);
    w.e.writeFalse(&w.e);
    w.e.endArray(&w.e);
    w.e.addArrayMember(&w.e);
    w.e.startTable(&w.e);
    w.member("k");
    w.e.startArray(&w.e);
    w.e.endArray(&w.e);
    w.member("m");
    w.e.writeInt(&w.e, -7);
    w.e.endTable(&w.e);
    w.e.endArray(&w.e);
    EXPECT_EQ(w.out.text, "[{},[null,false],{\"k\":[],\"m\":-7}]");
}

// In pretty form a scalar follows the colon directly, but a nested container gets a blank first.
TEST(JsonWriterLayout, PrettyTableWithNestedArray)
{
    Writer w(1);
    w.e.startTable(&w.e);
    w.member("a");
    w.e.writeInt(&w.e, 1);
    w.member("b");
    w.e.startArray(&w.e);
    w.e.addArrayMember(&w.e);
    w.e.writeInt(&w.e, 1);
    w.e.addArrayMember(&w.e);
    w.e.writeInt(&w.e, 2);
    w.e.endArray(&w.e);
    w.e.endTable(&w.e);
    EXPECT_EQ(w.out.text, "{\n\t\"a\":1,\n\t\"b\": [\n\t\t1,\n\t\t2\n\t]\n}");
}

TEST(JsonWriterLayout, PrettyEmptyContainersSpanTwoLines)
{
    Writer w(1);
    w.e.startArray(&w.e);
    w.e.endArray(&w.e);
    EXPECT_EQ(w.out.text, "[\n]");

    // The blank before a nested container also appears in arrays, after the tabs of its line. The
    // outermost container has none.
    Writer n(1);
    n.e.startArray(&n.e);
    n.e.addArrayMember(&n.e);
    n.e.startTable(&n.e);
    n.e.endTable(&n.e);
    n.e.endArray(&n.e);
    EXPECT_EQ(n.out.text, "[\n\t {\n\t}\n]");
}

TEST(JsonWriterLayout, PrettyIndentationDeeperThanOneWrite)
{
    Writer w(1);
    const int depth = 70;
    for (int i = 0; i < depth; ++i) {
        if (i > 0) w.e.addArrayMember(&w.e);
        w.e.startArray(&w.e);
    }
    w.e.addArrayMember(&w.e);
    w.e.writeInt(&w.e, 5);
    for (int i = 0; i < depth; ++i) w.e.endArray(&w.e);
    // The 5 is the only digit in the text, so all that stands between the newline before it and
    // the digit is indentation, one tab for each open array.
    size_t five = w.out.text.find('5');
    ASSERT_NE(five, std::string::npos);
    size_t lineStart = w.out.text.rfind('\n', five) + 1;
    EXPECT_EQ(w.out.text.substr(lineStart, five - lineStart), std::string(depth, '\t'));
    EXPECT_EQ(w.out.text.substr(w.out.text.size() - 2), "\n]");
}

// The depth sits in the upper bits of state. An end without a start must leave it at 0, or the
// lines that follow would be indented wrongly.
TEST(JsonWriterLayout, UnmatchedEndStaysAtTheLeftMargin)
{
    Writer w(1);
    w.e.endTable(&w.e);
    w.e.endArray(&w.e);
    EXPECT_EQ(w.out.text, "\n}\n]");
    EXPECT_EQ(w.e.state >> JSON_ENCODER_DEPTH_SHIFT, 0u);
}

TEST(JsonWriterLayout, InitSetsStateAndOperations)
{
    // The encoder starts uninitialised, so init has to set the whole of state, including a depth
    // of 0.
    json_encoder e;
    json_encoder_init(&e, Output::write, nullptr, 3);
    EXPECT_EQ(e.state, JSON_ENCODER_PRETTY);  // only bit 0 of the flag
    EXPECT_EQ(e.writeString, json_encoder_writeString);
    EXPECT_EQ(e.startArray, json_encoder_startArray);
    json_encoder_init(nullptr, Output::write, nullptr, 0);  // nothing happens
}

TEST(JsonWriterValues, Numbers)
{
    struct Case {
        double value;
        const char* text;
    };
    // Finite values beyond the float range become null, yet the largest float is still written.
    // The exponent form starts below 0.0001 and where the exponent reaches 14: 123456789012346 has
    // 15 digits, so it is rounded to 14 and written as 1.2345678901235e+14. 0.1f shows the digits
    // of the float widened to double.
    const Case cases[] = {
        {0.5, "0.5"},
        {1e300, "null"},
        {-1e300, "null"},
        {std::nan(""), "null"},
        {INFINITY, "null"},
        {1e20, "1e+20"},
        {100.0, "100"},
        {-0.0, "-0"},
        {0.1f, "0.10000000149012"},
        {3.4028234663852886e38, "3.4028234663853e+38"},
        {1.4e-45f, "1.4012984643248e-45"},
        {123456789012346.0, "1.2345678901235e+14"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
    };
    for (const Case& c : cases) {
        Writer w;
        w.e.writeDouble(&w.e, c.value);
        EXPECT_EQ(w.out.text, c.text) << c.value;
    }
    for (int v : {0, -1, 42, INT32_MAX, INT32_MIN}) {
        Writer w;
        w.e.writeInt(&w.e, v);
        EXPECT_EQ(w.out.text, std::to_string(v));
    }
}

// Doubles go out as "%.14g" in every range, including values whose 15th
// digit makes a rounding tie or a carry into the next power of ten.
TEST(JsonWriterValues, DoublesMatchFourteenDigitFormatting)
{
    // 99999999999999.5 is a tie at the 15th digit; rounding carries through fourteen nines and
    // raises the exponent to 14, so the text becomes 1e+14.
    std::vector<double> values = {1234567890123.5, 1234567890122.5, 0.123456789012345, 99999999999999.5,
                                  9999999999999.95, 0.000099999999999999, 0.00099999999999999995, 1e13, 1e-4,
                                  2.5e-5, 65.613616999999977, -43.420273000000009, 1.00000000000005, 0.5, 1.5};
    // A xorshift generator: the state must not be 0, or it would stay 0. Its top 53 bits, divided
    // by 2 to the power 53, give the mantissa.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double mant = static_cast<double>(x >> 11) / 9007199254740992.0;  // [0, 1)
        int exp10 = static_cast<int>(x % 23) - 7;                         // 1e-7 .. 1e15
        double v = mant * std::pow(10.0, exp10);
        if (i % 3 == 0) v = std::round(v * 1e6) / 1e6;  // short decimals, as games write
        // Lands one step below a half: 2.3 becomes 2.5 and then 2.4999999999999996, which must
        // round back to 2.5 at fourteen digits.
        if (i % 5 == 0) v = std::nextafter(std::round(v) + 0.5, 0.0);
        values.push_back(i % 2 ? -v : v);
    }
    for (double v : values) {
        char expected[40];
        snprintf(expected, sizeof expected, "%.14g", v);
        Writer w;
        w.e.writeDouble(&w.e, v);
        ASSERT_EQ(w.out.text, expected) << std::hexfloat << v;
    }
}

TEST(JsonWriterValues, NumbersIgnoreACommaLocale)
{
    const char* before = setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = before != nullptr ? before : "C";
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && setlocale(LC_NUMERIC, "de_DE") == nullptr)
        GTEST_SKIP() << "no German locale installed";
    Writer w;
    w.e.writeDouble(&w.e, 0.5);
    json_decoder d{};
    json_value v{};
    int ok = json_decodeString(&d, "[2.75]", &v) + json_decodeString(&d, "2.75", &v);
    // Restored before the checks, since snprintf in other tests needs the point as its decimal
    // sign.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(w.out.text, "0.5");
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(v.type, kJSONFloat);
    EXPECT_EQ(v.data.floatval, 2.75f);
}

TEST(JsonWriterValues, QuotingEscapes)
{
    EXPECT_EQ(quoted("a\nb\x01"), "\"a\\nb\\u0001\"");
    EXPECT_EQ(quoted("\b\t\n\f\r\"\\"), "\"\\b\\t\\n\\f\\r\\\"\\\\\"");
    // Slash and 0x7f pass unescaped, and the hex digits are lower case.
    EXPECT_EQ(quoted("/ \x1f\x7f"), "\"/ \\u001f\x7f\"");
    EXPECT_EQ(quoted("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
    EXPECT_EQ(quoted(std::string("a\0b", 3)), "\"a\\u0000b\"");  // the length counts, NULs too
    EXPECT_EQ(quoted(""), "\"\"");
}

TEST(JsonWriterValues, LongTextsAreWrittenWhole)
{
    // Texts whose estimate passes the short buffer go out in one piece.
    for (size_t len : {124u, 125u, 126u, 200u, 4000u}) {
        std::string s(len, 'x');
        Writer w;
        w.string(s);
        EXPECT_EQ(w.out.text, "\"" + s + "\"");
        EXPECT_EQ(w.out.pieces.size(), 1u) << len;
    }
    // Each control byte grows to six characters, so 300 bytes become 1802 with the quotes; room
    // reckoned from the input length alone would be too small.
    std::string controls(300, '\x02');
    Writer w;
    w.string(controls);
    std::string expected = "\"";
    for (size_t i = 0; i < controls.size(); ++i) expected += "\\u0002";
    EXPECT_EQ(w.out.text, expected + "\"");
}

TEST(JsonWriterValues, NullOrNegativeLengthTextIsEmpty)
{
    Writer w;
    // Each call gives just a pair of quotes, with no comma between them, since separators come
    // from the member calls.
    w.e.writeString(&w.e, nullptr, 5);
    w.e.writeString(&w.e, "abc", -1);
    EXPECT_EQ(w.out.text, "\"\"\"\"");
}

TEST(JsonWriterValues, MemberNamesAreQuotedLikeStrings)
{
    Writer w;
    w.e.startTable(&w.e);
    w.e.addTableMember(&w.e, "a\"b\n", 4);
    w.e.writeNull(&w.e);
    w.e.endTable(&w.e);
    EXPECT_EQ(w.out.text, "{\"a\\\"b\\n\":null}");
}
