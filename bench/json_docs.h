// Generated documents of public shapes for the JSON benchmarks: statuses
// of a short-message service (unicode text, escapes, nested user records), a
// geometry file of polygons (long arrays of coordinate pairs with many
// digits), a catalogue of nested records (ids, names, arrays of integers,
// nulls), and shapes heavy in tables and arrays (one-member tables, arrays of
// short string arrays, small records, a tiny document). Each is built the
// same way on every run.
#ifndef QV_BENCH_JSON_DOCS_H
#define QV_BENCH_JSON_DOCS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace jsondocs {

// Builds JSON texts by appending fragments to a string, with no JSON library involved, so quotes,
// commas and escapes must be right in the literals themselves. Each document lives in a
// function-local static: the first call builds it, and later calls return a reference to the same
// string, so a timed section should call the function once beforehand. Builders that need random
// content start their own Rng from the same seed, so a document does not depend on which others
// were built earlier. Size-bounded loops test the length before adding a record, so they end
// slightly past their target.
struct Rng {
    // The state must not be zero: the shifts and xors in next() turn zero into zero, and every
    // draw would then be 0. From a nonzero state they never reach zero.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Drops the lowest 11 bits and keeps the next 32 of the 64-bit state.
        return static_cast<uint32_t>(x >> 11);
    }
    // Gives 0 to n - 1, and n must not be zero. The result is unsigned, so callers cast it to int
    // before subtracting.
    uint32_t below(uint32_t n) { return next() % n; }
};

// Fixed notation with exactly the given number of decimals. The decimal point follows the C
// locale, so valid JSON needs one that uses a dot.
inline std::string number(double v, int digits)
{
    // The longest use here, a value such as -139.5 with 15 decimals, takes 20 characters plus the
    // terminator. Longer output would be cut off by snprintf.
    char buf[40];
    snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// The result goes between quotes as it is, so entries must already be escaped for JSON: a bare
// quote or backslash would break the document. Raw UTF-8 and escape sequences are mixed so that a
// reader meets both. In a new entry, a hex escape must not be followed directly by a letter a to f
// or a digit, which C++ would read as part of it.
inline std::string words(Rng& r, int count)
{
    static const char* const kWords[] = {
        "game", "crank", "level", "score", "the", "a", "new", "today", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0",
        "\xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9", "na\xc3\xafve", "\xf0\x9f\x8e\xae", "\\u00e9t\\u00e9",
        "\\\"quoted\\\"", "line\\nbreak", "http:\\/\\/example.com\\/x", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
        "tab\\there", "#handheld", "@friend", "speedrun", "pixel", "one-bit"};
    constexpr uint32_t n = sizeof kWords / sizeof kWords[0];
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i > 0) s += ' ';
        s += kWords[r.below(n)];
    }
    return s;
}

// About 0.7 MB of statuses, laid out with spaces as services send them.
inline const std::string& tweets()
{
    static const std::string doc = [] {
        Rng r;
        std::string s = "{\n  \"statuses\": [\n";
        // The target is 716800 bytes; the closing text is added after the loop.
        for (int i = 0; s.size() < 700 * 1024; ++i) {
            if (i > 0) s += ",\n";
            // The largest value is 2099999999, which still fits a signed 32-bit integer. The text
            // is kept because it is written twice, as a number and as a string.
            std::string id = std::to_string(100000000 + r.below(2000000000));
            // Seconds run from 10 to 59, so they have two digits without padding.
            s += "    {\n      \"created_at\": \"Sun Aug 31 00:29:" + std::to_string(10 + i % 50) + " +0000 2014\",\n";
            s += "      \"id\": " + id + ",\n      \"id_str\": \"" + id + "\",\n";
            // Between 6 and 19 words.
            s += "      \"text\": \"" + words(r, 6 + static_cast<int>(r.below(14))) + "\",\n";
            s += "      \"source\": \"<a href=\\\"http:\\/\\/example.com\\\" rel=\\\"nofollow\\\">client<\\/a>\",\n";
            s += "      \"truncated\": false,\n      \"in_reply_to_status_id\": null,\n";
            s += "      \"user\": {\n        \"id\": " + std::to_string(r.below(2000000000)) +
                 ",\n        \"name\": \"" + words(r, 2) + "\",\n        \"screen_name\": \"user" +
                 std::to_string(r.below(100000)) + "\",\n        \"description\": \"" + words(r, 10) +
                 "\",\n        \"followers_count\": " + std::to_string(r.below(100000)) +
                 ",\n        \"verified\": " + (r.below(5) == 0 ? "true" : "false") +
                 ",\n        \"profile_background_color\": \"C0DEED\",\n        \"lang\": \"ja\"\n      },\n";
            s += "      \"geo\": null,\n      \"coordinates\": null,\n      \"retweet_count\": " +
                 std::to_string(r.below(1000)) + ",\n      \"favorite_count\": " + std::to_string(r.below(500)) +
                 ",\n      \"entities\": {\n        \"hashtags\": [";
            int tags = static_cast<int>(r.below(3));
            // With no tags the array stays empty. The std::string wrapper makes the plus signs
            // join text, since two literals cannot be added. The indices are made up from t, such
            // as [10, 17] for the second tag, and do not point into the text.
            for (int t = 0; t < tags; ++t)
                s += std::string(t > 0 ? ", " : "") + "{\"text\": \"" + words(r, 1) + "\", \"indices\": [" +
                     std::to_string(t * 10) + ", " + std::to_string(t * 10 + 7) + "]}";
            s += "],\n        \"symbols\": [],\n        \"urls\": [],\n        \"user_mentions\": []\n      },\n";
            s += "      \"favorited\": false,\n      \"retweeted\": false,\n      \"lang\": \"ja\"\n    }";
        }
        return s + "\n  ],\n  \"search_metadata\": {\"completed_in\": 0.087, \"count\": 100}\n}\n";
    }();
    return doc;
}

// About 2 MB of polygons: coordinate pairs with 15 decimals.
inline const std::string& geometry()
{
    static const std::string doc = [] {
        Rng r;
        std::string s = "{\"type\":\"FeatureCollection\",\"features\":[";
        // A feature holds 4 rings of 400 points, roughly 65 KB, so the text can pass 2 MB by about
        // that much.
        for (int f = 0; s.size() < 2 * 1024 * 1024; ++f) {
            if (f > 0) s += ',';
            s += "{\"type\":\"Feature\",\"properties\":{\"name\":\"region " + std::to_string(f) +
                 "\"},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
            for (int ring = 0; ring < 4; ++ring) {
                if (ring > 0) s += ',';
                s += '[';
                double x = -140.0 + r.below(80000) / 1000.0, y = 42.0 + r.below(20000) / 1000.0;
                for (int p = 0; p < 400; ++p) {
                    if (p > 0) s += ',';
                    // A random walk: each step moves by -0.01 to 0.01. Without the cast, a draw of
                    // 0 minus 1000 would wrap to 4294966296.
                    x += (static_cast<int>(r.below(2001)) - 1000) * 1e-5;
                    y += (static_cast<int>(r.below(2001)) - 1000) * 1e-5;
                    s += '[' + number(x, 15) + ',' + number(y, 15) + ']';
                }
                s += ']';
            }
            s += "]}}";
        }
        return s + "]}";
    }();
    return doc;
}

// About 1.5 MB of catalogue records: events, their performances and prices.
inline const std::string& catalogue()
{
    static const std::string doc = [] {
        Rng r;
        std::string s = "{\n\"areaNames\":{\"205705993\":\"Arri\\u00e8re-sc\\u00e8ne central\",\"205705994\":\"1er "
                        "balcon central\"},\n\"events\":{";
        for (int i = 0; s.size() < 1536 * 1024; ++i) {
            if (i > 0) s += ',';
            // A step of 3 keeps the object keys distinct.
            int id = 138586341 + i * 3;
            s += "\"" + std::to_string(id) + "\":{\"description\":null,\"id\":" + std::to_string(id) +
                 ",\"logo\":\"/images/UE0AAAAACEKo6QAAAAZDSVRN\",\"name\":\"" + words(r, 3) +
                 "\",\"subTopicIds\":[" + std::to_string(337184269 + r.below(100)) + "," +
                 std::to_string(337184283) + "],\"subjectCode\":null,\"subtitle\":null,\"topicIds\":[" +
                 std::to_string(324846099 + r.below(50)) + "," + std::to_string(107888604) + "],\"performances\":[";
            int perf = 1 + static_cast<int>(r.below(3));
            for (int p = 0; p < perf; ++p) {
                if (p > 0) s += ',';
                // Performance ids advance by 7 per event while p is at most 2, so they never
                // collide: event 1 uses up to 339887553 and event 2 starts at 339887558.
                s += "{\"eventId\":" + std::to_string(id) + ",\"id\":" + std::to_string(339887544 + i * 7 + p) +
                     ",\"logo\":null,\"name\":null,\"prices\":[";
                for (int q = 0; q < 3; ++q)
                    s += std::string(q > 0 ? "," : "") + "{\"amount\":" + std::to_string(9000 + r.below(90000)) +
                         ",\"audienceSubCategoryId\":337100890,\"seatCategoryId\":" +
                         std::to_string(338937295 + q) + "}";
                // The start value needs more than 32 bits. The ratio runs from 0.000000 to
                // 142.714286, and most values are rounded repeating decimals.
                s += "],\"seatCategories\":[{\"areas\":[{\"areaId\":205705999,\"blockIds\":[]},{\"areaId\":"
                     "205705998,\"blockIds\":[]}],\"seatCategoryId\":338937295}],\"seatMapImage\":null,"
                     "\"start\":1372701600000,\"venueCode\":\"PLEYEL_PLEYEL\",\"ratio\":" +
                     number(r.below(1000) / 7.0, 6) + "}";
            }
            s += "]}";
        }
        return s + "}\n}\n";
    }();
    return doc;
}

// Shapes heavy in tables and arrays, each about 1 MB: many one-member
// tables ([{"a":1},...]), arrays of short string arrays, and small records
// of a few members each.
inline const std::string& keys()
{
    static const std::string doc = [] {
        std::string s = "[";
        // Fewer elements than the reader's limit of 99999 per array.
        for (int i = 0; i < 90000; ++i) {
            if (i > 0) s += ',';
            // 7 shares no factor with 100000, so all 90000 values differ: i = 14285 gives 99995
            // and i = 14286 wraps to 2.
            s += "{\"a\":" + std::to_string(i * 7 % 100000) + "}";
        }
        return s + "]";
    }();
    return doc;
}

inline const std::string& nestedArrays()
{
    static const std::string doc = [] {
        Rng r;
        std::string s = "[";
        // Elements average about 18 bytes, which gives around 57000 of them. A much larger target
        // could pass the per-array limit noted in keys().
        for (int i = 0; s.size() < 1024 * 1024; ++i) {
            if (i > 0) s += ',';
            s += '[';
            int n = 1 + static_cast<int>(r.below(4));
            for (int k = 0; k < n; ++k) {
                if (k > 0) s += ',';
                s += '"';
                int len = 1 + static_cast<int>(r.below(6));
                // Only a to z, so nothing needs escaping.
                for (int c = 0; c < len; ++c) s += static_cast<char>('a' + r.below(26));
                s += '"';
            }
            s += ']';
        }
        return s + "]";
    }();
    return doc;
}

inline const std::string& smallRecords()
{
    static const std::string doc = [] {
        Rng r;
        std::string s = "[";
        for (int i = 0; s.size() < 1024 * 1024; ++i) {
            if (i > 0) s += ',';
            // The minus before y is literal text because the draw is unsigned; a draw of 0 is
            // written as -0, which JSON allows.
            s += "{\"id\":" + std::to_string(i) + ",\"name\":\"w" + std::to_string(r.below(1000)) +
                 "\",\"x\":" + std::to_string(r.below(400)) + ",\"y\":-" + std::to_string(r.below(240)) +
                 ",\"on\":" + (r.below(2) ? "true" : "false") + "}";
        }
        return s + "]";
    }();
    return doc;
}

// A document of a few bytes, read once per call: what a game pays per
// json.decode of a small message.
inline const std::string& tiny()
{
    // 20 bytes, held in a static so that repeated calls do not construct a string each time.
    static const std::string doc = "{\"id\":7,\"name\":\"ok\"}";
    return doc;
}

}  // namespace jsondocs

#endif
