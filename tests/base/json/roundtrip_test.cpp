// Writer then reader: what the writer puts out, the reader gives back.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/mem.h"

namespace {

// A small value tree on the test side.
struct Node {
    // Selects which field below holds the value; the others keep their defaults.
    json_value_type type = kJSONNull;
    int32_t i = 0;
    float f = 0;
    std::string s;
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> items;  // keys empty for arrays
};

// Walks the tree depth first. Each child is announced with addArrayMember or addTableMember before
// it is encoded, because those calls put out the commas and names, not the value calls.
void encode(json_encoder* e, const Node& n)
{
    switch (n.type) {
    case kJSONNull: e->writeNull(e); break;
    case kJSONTrue: e->writeTrue(e); break;
    case kJSONFalse: e->writeFalse(e); break;
    case kJSONInteger: e->writeInt(e, n.i); break;
    case kJSONFloat: e->writeDouble(e, n.f); break;
    case kJSONString: e->writeString(e, n.s.data(), static_cast<int>(n.s.size())); break;
    case kJSONArray:
        e->startArray(e);
        for (const auto& it : n.items) {
            e->addArrayMember(e);
            encode(e, *it.second);
        }
        e->endArray(e);
        break;
    case kJSONTable:
        e->startTable(e);
        for (const auto& it : n.items) {
            e->addTableMember(e, it.first.data(), static_cast<int>(it.first.size()));
            encode(e, *it.second);
        }
        e->endTable(e);
        break;
    }
}

// Builds a tree from the reader's callbacks: each sublist's node is the
// payload that didDecodeSublist hands back.
struct Builder {
    // Open sublists, innermost last. These raw pointers own their nodes from willDecodeSublist
    // until didDecodeSublist pops them and hands them to the reader.
    std::vector<Node*> stack;
    // Holds a bare scalar document; a top-level array or table reaches read() through its
    // json_value instead.
    std::unique_ptr<Node> top;
    std::string error;

    static Builder* self(json_decoder* d) { return static_cast<Builder*>(d->userdata); }

    // Takes ownership of a sublist's node, so it may run just once for each array or table value.
    // Scalars are copied into a new node. The string copy stops at the first NUL, which loses
    // nothing here because randomText makes no zero bytes.
    static std::unique_ptr<Node> fromValue(const json_value& v)
    {
        if (v.type == kJSONArray || v.type == kJSONTable)
            return std::unique_ptr<Node>(static_cast<Node*>(v.data.tableval));
        auto n = std::make_unique<Node>();
        n->type = static_cast<json_value_type>(v.type);
        if (v.type == kJSONInteger) n->i = v.data.intval;
        if (v.type == kJSONFloat) n->f = v.data.floatval;
        if (v.type == kJSONString) n->s = v.data.stringval;
        return n;
    }

    json_decoder decoder()
    {
        json_decoder d{};
        d.userdata = this;
        d.decodeError = [](json_decoder* dd, const char* text, int line) {
            self(dd)->error = std::string(text) + " at " + std::to_string(line);
        };
        d.willDecodeSublist = [](json_decoder* dd, const char*, json_value_type type) {
            Node* n = new Node;
            n->type = type;
            self(dd)->stack.push_back(n);
        };
        // A nested sublist has already been popped when its value arrives, so stack.back() is the
        // table that holds this key, not the child being added.
        d.didDecodeTableValue = [](json_decoder* dd, const char* key, json_value v) {
            self(dd)->stack.back()->items.emplace_back(key, fromValue(v));
        };
        d.didDecodeArrayValue = [](json_decoder* dd, int index, json_value v) {
            // Index 0 stands for the document itself. No sublist is open then, so stack.back()
            // must not be used.
            if (index == 0)
                self(dd)->top = fromValue(v);
            else
                self(dd)->stack.back()->items.emplace_back("", fromValue(v));
        };
        d.didDecodeSublist = [](json_decoder* dd, const char*, json_value_type) -> void* {
            Node* n = self(dd)->stack.back();
            self(dd)->stack.pop_back();
            return n;
        };
        return d;
    }
};

std::string write(const Node& n, int pretty)
{
    std::string out;
    json_encoder e;
    json_encoder_init(
        &e, [](void* ud, const char* s, int len) { static_cast<std::string*>(ud)->append(s, static_cast<size_t>(len)); },
        &out, pretty);
    encode(&e, n);
    return out;
}

std::unique_ptr<Node> read(const std::string& text, std::string* error)
{
    Builder b;
    json_decoder d = b.decoder();
    json_value v{};
    int ok = json_decodeString(&d, text.c_str(), &v);
    *error = b.error;
    if (!ok) return nullptr;
    // The string in v has to be released here; top already holds its own copy, made in the index 0
    // callback.
    if (v.type == kJSONString) qv_free(v.data.stringval);
    if (v.type == kJSONArray || v.type == kJSONTable) return Builder::fromValue(v);
    return std::move(b.top);
}

// Maps a float to an integer that rises with its value, so neighbouring floats differ by 1. The
// bits of negative floats rise with magnitude, so they are mirrored: -0.0 has the bits INT32_MIN
// and gives 0, the same as +0.0, and the negative float closest to zero gives -1.
int32_t orderedBits(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits < 0 ? INT32_MIN - bits : bits;
}

// Units in the last place between two floats.
int64_t ulps(float a, float b) { return std::llabs(static_cast<int64_t>(orderedBits(a)) - orderedBits(b)); }

// A whole float may come back as an integer; both count by value.
void expectSame(const Node& want, const Node& got, const std::string& where)
{
    if (want.type == kJSONFloat) {
        float back = got.type == kJSONInteger ? static_cast<float>(got.i) : got.f;
        ASSERT_TRUE(got.type == kJSONFloat || got.type == kJSONInteger) << where;
        EXPECT_LE(ulps(want.f, back), 1) << where << " wrote " << want.f << " read " << back;
        return;
    }
    ASSERT_EQ(got.type, want.type) << where;
    switch (want.type) {
    case kJSONInteger: EXPECT_EQ(got.i, want.i) << where; break;
    case kJSONString: EXPECT_EQ(got.s, want.s) << where; break;
    case kJSONArray:
    case kJSONTable:
        // The sizes must agree before the loop indexes both lists. Matching by position also
        // checks member order and copes with duplicate keys. A failed ASSERT leaves only this
        // call, so outer levels carry on.
        ASSERT_EQ(got.items.size(), want.items.size()) << where;
        for (size_t k = 0; k < want.items.size(); ++k) {
            EXPECT_EQ(got.items[k].first, want.items[k].first) << where;
            expectSame(*want.items[k].second, *got.items[k].second, where + "/" + std::to_string(k));
        }
        break;
    default: break;
    }
}

// Draws raw bit patterns, so subnormals, both signs and all magnitudes can turn up. Infinities and
// NaNs are drawn again, since the writer turns them into null.
float randomFloat(std::mt19937& rng)
{
    for (;;) {
        uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) return f;
    }
}

// The length runs from 0 to maxLen. Bytes from 0x80 up are picked singly, so the text is often not
// valid UTF-8 and must still come back byte for byte.
std::string randomText(std::mt19937& rng, size_t maxLen)
{
    std::string s(rng() % (maxLen + 1), ' ');
    for (char& c : s) {
        switch (rng() % 4) {
        case 0: c = static_cast<char>(1 + rng() % 31); break;  // control bytes
        // The literal has ten characters before its terminator, so an index of 0 to 9 cannot pick
        // the NUL.
        case 1: c = "\"\\/'[]{}:,"[rng() % 10]; break;
        case 2: c = static_cast<char>(0x80 + rng() % 128); break;
        default: c = static_cast<char>(' ' + rng() % 95); break;
        }
    }
    return s;
}

std::unique_ptr<Node> randomNode(std::mt19937& rng, int depth)
{
    auto n = std::make_unique<Node>();
    // Relies on the type values running from 0 to 7 with array and table last: at depth 0 only 0
    // to 5 can be drawn, which ends the recursion.
    int kind = static_cast<int>(rng() % (depth > 0 ? 8 : 6));
    n->type = static_cast<json_value_type>(kind);
    switch (kind) {
    case kJSONInteger: {
        int32_t v;
        // INT32_MIN would come back as a float and fail the type check in expectSame.
        do v = static_cast<int32_t>(rng()); while (v == INT32_MIN);
        n->i = (rng() % 2) ? v : v % 1000;
        break;
    }
    case kJSONFloat: n->f = randomFloat(rng); break;
    case kJSONString: n->s = randomText(rng, rng() % 8 == 0 ? 400 : 20); break;
    case kJSONArray:
    case kJSONTable: {
        size_t count = rng() % 6;
        for (size_t k = 0; k < count; ++k) {
            std::string key = kind == kJSONTable ? randomText(rng, 12) : "";
            n->items.emplace_back(key, randomNode(rng, depth - 1));
        }
        break;
    }
    default: break;
    }
    return n;
}

}  // namespace

TEST(JsonRoundTrip, RandomDocumentsCompactAndPretty)
{
    // The fixed seed gives the same documents on each run, so the round number in a failure is
    // enough to find its document again.
    std::mt19937 rng(20261221);
    for (int round = 0; round < 300; ++round) {
        std::unique_ptr<Node> doc = randomNode(rng, 5);
        for (int pretty : {0, 1}) {
            std::string text = write(*doc, pretty);
            std::string error;
            std::unique_ptr<Node> back = read(text, &error);
            ASSERT_NE(back, nullptr) << error << "\n" << text;
            expectSame(*doc, *back, "round " + std::to_string(round));
        }
    }
}

TEST(JsonRoundTrip, FloatsComeBackWithinOneUlp)
{
    // Among the edge cases, 16777217.0f is stored as 16777216, 1.4e-45f is the smallest subnormal,
    // and 1e14f needs 15 digits, so it is written with an exponent.
    std::vector<float> values = {0.0f,        -0.0f,   1.0f,    -1.0f,   0.1f,    1.0f / 3.0f, FLT_MAX,
                                 -FLT_MAX,    FLT_MIN, 1.4e-45f, 1e-40f,  3e-5f,   0.00012345678f,
                                 16777217.0f, 1e14f,   1e15f,   2.5e9f,  123456.789f};
    std::mt19937 rng(7);
    for (int k = 0; k < 200000; ++k) values.push_back(randomFloat(rng));
    int64_t worst = 0;
    for (float f : values) {
        Node n;
        n.type = kJSONFloat;
        n.f = f;
        std::string text = write(n, 0);
        json_decoder d{};
        json_value v{};
        ASSERT_EQ(json_decodeString(&d, text.c_str(), &v), 1) << text;
        ASSERT_TRUE(v.type == kJSONFloat || v.type == kJSONInteger) << text;
        float back = v.type == kJSONFloat ? v.data.floatval : static_cast<float>(v.data.intval);
        int64_t u = ulps(f, back);
        if (u > worst) worst = u;
        // The writer's fourteen digits exceed the nine that identify a float, so perfectly rounded
        // reading would give 0. The one unit is slack for the reader's conversion.
        ASSERT_LE(u, 1) << text << " from " << f;
    }
    EXPECT_LE(worst, 1);
}

TEST(JsonRoundTrip, IntegersExceptTheSmallest)
{
    for (int32_t v : {0, 1, -1, 9, 10, -10, 99999, 2147483646, INT32_MAX, INT32_MIN + 1}) {
        Node n;
        n.type = kJSONInteger;
        n.i = v;
        std::string error;
        auto back = read(write(n, 0), &error);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->type, kJSONInteger);
        EXPECT_EQ(back->i, v);
    }
    // -2147483648 has one digit too many for the integer reader.
    json_decoder d{};
    json_value v{};
    // The text is still accepted, but as a float.
    ASSERT_EQ(json_decodeString(&d, "-2147483648", &v), 1);
    EXPECT_EQ(v.type, kJSONFloat);
}
