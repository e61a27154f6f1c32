// The JSON reader and writer against RapidJSON, and Lua's json.encode
// against lua-cjson under lua5.4, on three generated documents (statuses
// with unicode text, a coordinate-heavy geometry file, a catalogue of nested
// records). The reader also runs on shapes heavy in tables and arrays (keys,
// nested arrays, small records, a tiny document, the catalogue) with every
// callback set, against RapidJSON's SAX reader counting every event. Before
// any timing each side's output is checked. The ratio table comes from
// interleaved rounds (ours, then the yardstick, eleven times) and gives the
// medians of processor time; Google Benchmark's runs follow.
//
// Also: the reader on a 1 MB document of records, from a string and through
// a read function, against JsonCpp building its value tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/lua/lua_json.h"
#include "base/json/json.h"
#include "json_docs.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
#include "platform_double.h"

#ifdef QV_HAVE_RAPIDJSON
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#ifdef QV_HAVE_JSONCPP
#include <json/json.h>
#endif

namespace {

// Built once, on the first call, and then shared. Everything derives from the record number, so
// the text is the same on each run: record 1 has id 7919, name player1, score 1.1, alive true and
// y -1.25. The size is tested before a record is added, so the text ends a little over 1 MiB.
const std::string& document()
{
    static const std::string doc = [] {
        std::string s = "[\n";
        for (int i = 0; s.size() < 1024 * 1024; ++i) {
            // The comma goes in front of each record but the first, which keeps a trailing comma,
            // not allowed in JSON, out of the array.
            if (i > 0) s += ",\n";
            s += "{\"id\":" + std::to_string(i * 7919 % 1000003) + ",\"name\":\"player" + std::to_string(i % 97) +
                 "\",\"score\":" + std::to_string(i % 1000) + "." + std::to_string(i % 89) +
                 ",\"alive\":" + (i % 3 ? "true" : "false") + ",\"tags\":[\"red\",\"fast\",null]" +
                 ",\"pos\":{\"x\":" + std::to_string(i % 400) + ",\"y\":-" + std::to_string(i % 240) +
                 ".25,\"inner\":{\"dx\":0.5,\"dy\":-1.75e-2,\"label\":\"a\\\"b\",\"frames\":[1,2,3,4]}}}";
        }
        return s + "\n]\n";
    }();
    return doc;
}

struct Counts {
    long values = 0;
    long sublists = 0;
};

// The callbacks are plain function pointers and can capture nothing, so they reach the counts
// through userdata; the counts must outlive the decoder. Callbacks not set here stay null from the
// zero initialisation.
json_decoder countingDecoder(Counts* counts)
{
    json_decoder d{};
    d.userdata = counts;
    d.willDecodeSublist = [](json_decoder* dd, const char*, json_value_type) {
        static_cast<Counts*>(dd->userdata)->sublists++;
    };
    d.didDecodeTableValue = [](json_decoder* dd, const char*, json_value) {
        static_cast<Counts*>(dd->userdata)->values++;
    };
    d.didDecodeArrayValue = [](json_decoder* dd, int, json_value) { static_cast<Counts*>(dd->userdata)->values++; };
    return d;
}

void BM_ReaderFromString(benchmark::State& state)
{
    const std::string& doc = document();
    for (auto _ : state) {
        Counts counts;
        json_decoder d = countingDecoder(&counts);
        // No length is passed, so the reader has to find the end by the terminating zero of
        // c_str().
        if (!json_decodeString(&d, doc.c_str(), nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(counts.values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ReaderFromString)->Unit(benchmark::kMillisecond);

// A read function's state: the text and how far it has been read. Each call copies the smaller of
// the buffer size and what is left, then moves on. With 2500 bytes and a 1024-byte buffer the
// calls return 1024, 1024, 452 and then 0 for the end.
struct Source {
    const std::string* text;
    size_t at;
    static int read(void* ud, uint8_t* buf, int size)
    {
        Source* s = static_cast<Source*>(ud);
        size_t n = s->text->size() - s->at;
        if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
        std::memcpy(buf, s->text->data() + s->at, n);
        s->at += n;
        return static_cast<int>(n);
    }
};

// The path a file takes: 1024-byte reads through a read function.
void BM_ReaderThroughReadFunction(benchmark::State& state)
{
    const std::string& doc = document();
    for (auto _ : state) {
        Counts counts;
        json_decoder d = countingDecoder(&counts);
        // Reading uses up the source, so each iteration needs a new one that starts at 0; a reused
        // one would give the reader an empty document.
        Source src{&doc, 0};
        if (!json_decode(&d, Source::read, &src, nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(counts.values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ReaderThroughReadFunction)->Unit(benchmark::kMillisecond);

#ifdef QV_HAVE_JSONCPP
// The parser object is made once, outside the timing. The value tree is declared inside the loop,
// so each iteration pays for building it and for freeing it again.
void BM_JsonCppParse(benchmark::State& state)
{
    const std::string& doc = document();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        Json::Value root;
        std::string errors;
        if (!reader->parse(doc.data(), doc.data() + doc.size(), &root, &errors)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_JsonCppParse)->Unit(benchmark::kMillisecond);
#endif

void BM_WriterCompact(benchmark::State& state)
{
    // Writes about the same records again, to keep an eye on the writer.
    std::string out;
    // Room is reserved up front, and clear() keeps it, so the loop times the writer and not the
    // growth of the string.
    out.reserve(2 * 1024 * 1024);
    json_encoder e;
    json_encoder_init(
        &e, [](void* ud, const char* s, int len) { static_cast<std::string*>(ud)->append(s, static_cast<size_t>(len)); },
        &out, 0);
    for (auto _ : state) {
        out.clear();
        // Puts the encoder back to its starting state for a new document. The sink and userdata
        // given to json_encoder_init are kept, so no second init is needed.
        e.state = 0;
        e.startArray(&e);
        for (int i = 0; i < 6000; ++i) {
            // The writer is told of each element before its value, and of each key before the
            // value that belongs to it. The number after a key or string is its length in bytes
            // and must match the text: "score" goes with 5.
            e.addArrayMember(&e);
            e.startTable(&e);
            e.addTableMember(&e, "id", 2);
            e.writeInt(&e, i * 7919);
            e.addTableMember(&e, "name", 4);
            e.writeString(&e, "player12", 8);
            e.addTableMember(&e, "score", 5);
            e.writeDouble(&e, i * 0.37);
            e.addTableMember(&e, "tags", 4);
            e.startArray(&e);
            e.addArrayMember(&e);
            e.writeString(&e, "red", 3);
            e.addArrayMember(&e);
            e.writeTrue(&e);
            e.endArray(&e);
            e.endTable(&e);
        }
        e.endArray(&e);
        benchmark::DoNotOptimize(out.data());
    }
    // The string still holds the last iteration's output. Each iteration writes the same bytes, so
    // its size stands for all of them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_WriterCompact)->Unit(benchmark::kMillisecond);


// ---------------------------------------------------------------------------
// The documents as a list of writer events, replayed to both writers.

struct Event {
    // The kind decides which of the other fields count: i for Int, d for Double, at and len for
    // String and Key. The remaining kinds leave them at zero.
    enum Kind : uint8_t { Null, False, True, Int, Double, String, Key, StartArray, EndArray, StartTable, EndTable,
                          ArrayMember };
    Kind kind;
    int32_t i;
    double d;
    // Offsets and not pointers, because the pool is a string that moves in memory as it grows.
    // With 32 bits the pool has to stay below 4 GiB.
    uint32_t at, len;  // String and Key: bytes in the pool
};

struct EventList {
    std::vector<Event> events;
    std::string pool;
};

#ifdef QV_HAVE_RAPIDJSON
// Records what RapidJSON's reader reports, with an ArrayMember event before
// every element of an array (our writer is told each one).
struct Recorder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Recorder> {
    EventList* list;
    // One entry per open container, innermost last: true for an array, false for a table. It is
    // empty at the top level, so the root value gets no ArrayMember.
    std::vector<bool> inArray;
    // Called before a value is recorded. For [1,{"a":2}] the list becomes StartArray, ArrayMember,
    // Int 1, ArrayMember, StartTable, Key a, Int 2, EndTable, EndArray: the 2 gets no mark because
    // the innermost container is then a table.
    void element()
    {
        if (!inArray.empty() && inArray.back()) list->events.push_back({Event::ArrayMember, 0, 0, 0, 0});
    }
    bool add(Event::Kind k, int32_t i = 0, double d = 0)
    {
        element();
        list->events.push_back({k, i, d, 0, 0});
        return true;
    }
    bool Null() { return add(Event::Null); }
    bool Bool(bool b) { return add(b ? Event::True : Event::False); }
    bool Int(int v) { return add(Event::Int, v); }
    // RapidJSON reports a non-negative integer through Uint. One above INT32_MAX does not fit the
    // event's int32_t and is kept as a double: 3000000000 becomes Double 3e9. The 64-bit kinds
    // below go the same way, and lose low digits beyond 2 to the 53rd.
    bool Uint(unsigned v) { return v <= INT32_MAX ? add(Event::Int, static_cast<int32_t>(v)) : add(Event::Double, 0, v); }
    bool Int64(int64_t v) { return add(Event::Double, 0, static_cast<double>(v)); }
    bool Uint64(uint64_t v) { return add(Event::Double, 0, static_cast<double>(v)); }
    bool Double(double v) { return add(Event::Double, 0, v); }
    bool text(Event::Kind k, const char* s, unsigned n)
    {
        // A key is not an element, so only a string value may bring an ArrayMember with it. The
        // pool size is taken before the append, as that is where the new text starts.
        if (k == Event::String) element();
        list->events.push_back({k, 0, 0, static_cast<uint32_t>(list->pool.size()), n});
        list->pool.append(s, n);
        return true;
    }
    bool String(const char* s, rapidjson::SizeType n, bool) { return text(Event::String, s, n); }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return text(Event::Key, s, n); }
    bool StartObject()
    {
        // The start is recorded before the push, so that element() judges by the container this
        // table sits in and not by the table itself. StartArray below depends on the same order.
        add(Event::StartTable);
        inArray.push_back(false);
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        inArray.pop_back();
        // Pushed straight into the list, not through add(), which would put an ArrayMember before
        // the end whenever the table lies in an array.
        list->events.push_back({Event::EndTable, 0, 0, 0, 0});
        return true;
    }
    bool StartArray()
    {
        add(Event::StartArray);
        inArray.push_back(true);
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        inArray.pop_back();
        list->events.push_back({Event::EndArray, 0, 0, 0, 0});
        return true;
    }
};

// Turns a document into the list that both writers replay, so parsing stays outside the writers'
// timing. The recorder writes into the local list through a pointer and is finished with it before
// the return. A parse error ends the program, since nothing after it could be compared.
EventList eventsOf(const std::string& doc)
{
    EventList list;
    Recorder r;
    r.list = &list;
    rapidjson::Reader reader;
    rapidjson::StringStream ss(doc.c_str());
    if (reader.Parse(ss, r).IsError()) {
        fprintf(stderr, "json_bench: a generated document does not parse\n");
        exit(1);
    }
    return list;
}

void appendToString(void* ud, const char* s, int len) { static_cast<std::string*>(ud)->append(s, static_cast<size_t>(len)); }

// Drives our writer through its function pointers, one call per event. The encoder must be at its
// starting state: either new from json_encoder_init or with state set back to 0. Running it on a
// half-written document would continue that one.
void replayOurs(const EventList& list, json_encoder* e)
{
    const char* pool = list.pool.data();
    for (const Event& ev : list.events) {
        switch (ev.kind) {
        case Event::Null: e->writeNull(e); break;
        case Event::False: e->writeFalse(e); break;
        case Event::True: e->writeTrue(e); break;
        case Event::Int: e->writeInt(e, ev.i); break;
        case Event::Double: e->writeDouble(e, ev.d); break;
        case Event::String: e->writeString(e, pool + ev.at, static_cast<int>(ev.len)); break;
        case Event::Key: e->addTableMember(e, pool + ev.at, static_cast<int>(ev.len)); break;
        case Event::StartArray: e->startArray(e); break;
        case Event::EndArray: e->endArray(e); break;
        case Event::StartTable: e->startTable(e); break;
        case Event::EndTable: e->endTable(e); break;
        case Event::ArrayMember: e->addArrayMember(e); break;
        }
    }
}

// The same walk for RapidJSON. ArrayMember events are passed over because its writer keeps track
// of the nesting and places the commas itself.
template <typename W>
void replayRapid(const EventList& list, W& w)
{
    const char* pool = list.pool.data();
    for (const Event& ev : list.events) {
        switch (ev.kind) {
        case Event::Null: w.Null(); break;
        case Event::False: w.Bool(false); break;
        case Event::True: w.Bool(true); break;
        case Event::Int: w.Int(ev.i); break;
        case Event::Double: w.Double(ev.d); break;
        case Event::String: w.String(pool + ev.at, ev.len); break;
        case Event::Key: w.Key(pool + ev.at, ev.len); break;
        case Event::StartArray: w.StartArray(); break;
        case Event::EndArray: w.EndArray(); break;
        case Event::StartTable: w.StartObject(); break;
        case Event::EndTable: w.EndObject(); break;
        case Event::ArrayMember: break;
        }
    }
}

// What the writer must produce, written the plain way: "%.14g" numbers,
// escapes byte by byte, the compact layout.
std::string expectedOutput(const EventList& list)
{
    std::string out;
    // One flag per open container, true until its first member has been written.
    std::vector<bool> first;
    char buf[40];
    auto quote = [&](const char* s, uint32_t n) {
        out += '"';
        for (uint32_t k = 0; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(s[k]);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        out += '"';
    };
    // Writes the comma between members. In [1,2] the first ArrayMember only clears the flag and
    // the second adds the comma. It needs an open container, as back() on an empty vector is
    // undefined; the recorder keeps to this by issuing keys and ArrayMember events only inside
    // one.
    auto sep = [&] {
        if (first.back())
            first.back() = false;
        else
            out += ',';
    };
    for (const Event& ev : list.events) {
        switch (ev.kind) {
        case Event::Null: out += "null"; break;
        case Event::False: out += "false"; break;
        case Event::True: out += "true"; break;
        case Event::Int: out += std::to_string(ev.i); break;
        case Event::Double:
            // The limit is the largest finite 32-bit float. JSON has no form for NaN or infinity,
            // so NaN and values beyond the limit, such as 1e39, are expected as null. Others get
            // 14 significant digits: a third is written 0.33333333333333.
            if (std::isnan(ev.d) || std::fabs(ev.d) > 3.4028234663852886e38) {
                out += "null";
            } else {
                snprintf(buf, sizeof buf, "%.14g", ev.d);
                out += buf;
            }
            break;
        case Event::String: quote(list.pool.data() + ev.at, ev.len); break;
        case Event::Key:
            sep();
            quote(list.pool.data() + ev.at, ev.len);
            out += ':';
            break;
        case Event::StartArray: out += '['; first.push_back(true); break;
        case Event::StartTable: out += '{'; first.push_back(true); break;
        case Event::EndArray: out += ']'; first.pop_back(); break;
        case Event::EndTable: out += '}'; first.pop_back(); break;
        case Event::ArrayMember: sep(); break;
        }
    }
    return out;
}

// Counts of what a reader reported: [0] nulls and booleans, [1] numbers,
// [2] strings, [3] arrays and tables (the top-level one not counted).
struct TypeCounts {
    long n[4] = {0, 0, 0, 0};
    bool operator==(const TypeCounts& o) const { return std::equal(n, n + 4, o.n); }
};

inline void countValue(TypeCounts* c, json_value v)
{
    // Indexed by the value's type, so the order of json_value_type matters: 0 to 2 must be null
    // and the booleans, 3 and 4 the numbers, 5 the string, 6 and 7 the containers. If the enum
    // changes, this table has to change with it, or the comparison with RapidJSON fails.
    static const int kBucket[] = {0, 0, 0, 1, 1, 2, 3, 3};
    c->n[kBucket[v.type]]++;
}

json_decoder typeCountingDecoder(TypeCounts* counts)
{
    json_decoder d{};
    d.userdata = counts;
    d.didDecodeTableValue = [](json_decoder* dd, const char*, json_value v) {
        countValue(static_cast<TypeCounts*>(dd->userdata), v);
    };
    d.didDecodeArrayValue = [](json_decoder* dd, int, json_value v) {
        countValue(static_cast<TypeCounts*>(dd->userdata), v);
    };
    return d;
}

// RapidJSON stops parsing when a handler returns false. The incremented count is above zero and so
// converts to true, which lets one expression count and carry on. Containers are counted when they
// end, and keys are let through uncounted, to match what typeCountingDecoder sees.
struct RapidCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidCounter> {
    TypeCounts c;
    bool Null() { return ++c.n[0]; }
    bool Bool(bool) { return ++c.n[0]; }
    bool Int(int) { return ++c.n[1]; }
    bool Uint(unsigned) { return ++c.n[1]; }
    bool Int64(int64_t) { return ++c.n[1]; }
    bool Uint64(uint64_t) { return ++c.n[1]; }
    bool Double(double) { return ++c.n[1]; }
    bool String(const char*, rapidjson::SizeType, bool) { return ++c.n[2]; }
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
    bool StartObject() { return true; }
    bool EndObject(rapidjson::SizeType) { return ++c.n[3]; }
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType) { return ++c.n[3]; }
};

// Adds to whatever the counts already hold, unlike readRapid, which overwrites them. Callers
// therefore pass counts that start at zero.
bool readOurs(const std::string& doc, TypeCounts* counts)
{
    json_decoder d = typeCountingDecoder(counts);
    return json_decodeString(&d, doc.c_str(), nullptr) != 0;
}

// The correction below suits a document whose root is an array or a table. A bare number as the
// root would leave the container count at -1.
bool readRapid(const std::string& doc, TypeCounts* counts)
{
    RapidCounter h;
    rapidjson::Reader reader;
    rapidjson::StringStream ss(doc.c_str());
    bool ok = !reader.Parse(ss, h).IsError();
    h.c.n[3]--;  // the top-level container
    *counts = h.c;
    return ok;
}

// Everything a SAX reader reports, counted: the value kinds as above, plus
// the keys and the starts of arrays and tables (the top-level one counted).
// Our decoder has every callback set, as a caller building a tree has.
struct EventCounts {
    TypeCounts types;
    long keys = 0;
    long starts = 0;
    bool operator==(const EventCounts& o) const { return types == o.types && keys == o.keys && starts == o.starts; }
};

json_decoder eventCountingDecoder(EventCounts* counts)
{
    json_decoder d{};
    d.userdata = counts;
    d.willDecodeSublist = [](json_decoder* dd, const char*, json_value_type) {
        static_cast<EventCounts*>(dd->userdata)->starts++;
    };
    // Called with each key before its value, which makes it the place to count keys. It answers 1
    // every time, as does the array version below, so that no value is turned down and the totals
    // can equal RapidJSON's.
    d.shouldDecodeTableValue = [](json_decoder* dd, const char*) {
        static_cast<EventCounts*>(dd->userdata)->keys++;
        return 1;
    };
    d.didDecodeTableValue = [](json_decoder* dd, const char*, json_value v) {
        countValue(&static_cast<EventCounts*>(dd->userdata)->types, v);
    };
    d.shouldDecodeArrayValueAtIndex = [](json_decoder*, int) { return 1; };
    d.didDecodeArrayValue = [](json_decoder* dd, int, json_value v) {
        countValue(&static_cast<EventCounts*>(dd->userdata)->types, v);
    };
    // A result is returned because the callback's type asks for one. The counting looks at a
    // value's type alone, so what the pointer refers to makes no difference to the totals.
    d.didDecodeSublist = [](json_decoder* dd, const char*, json_value_type) -> void* { return dd->userdata; };
    return d;
}

// Starts and ends are counted apart. For {"a":[1]} this gives one key, two starts, one number and
// two ended containers; readRapidAll then takes the root off the ended ones, leaving one, but
// leaves both starts.
struct RapidEventCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidEventCounter> {
    EventCounts c;
    bool Null() { return ++c.types.n[0]; }
    bool Bool(bool) { return ++c.types.n[0]; }
    bool Int(int) { return ++c.types.n[1]; }
    bool Uint(unsigned) { return ++c.types.n[1]; }
    bool Int64(int64_t) { return ++c.types.n[1]; }
    bool Uint64(uint64_t) { return ++c.types.n[1]; }
    bool Double(double) { return ++c.types.n[1]; }
    bool String(const char*, rapidjson::SizeType, bool) { return ++c.types.n[2]; }
    bool Key(const char*, rapidjson::SizeType, bool) { return ++c.keys; }
    bool StartObject() { return ++c.starts; }
    bool EndObject(rapidjson::SizeType) { return ++c.types.n[3]; }
    bool StartArray() { return ++c.starts; }
    bool EndArray(rapidjson::SizeType) { return ++c.types.n[3]; }
};

bool readOursAll(const std::string& doc, EventCounts* counts)
{
    json_decoder d = eventCountingDecoder(counts);
    return json_decodeString(&d, doc.c_str(), nullptr) != 0;
}

bool readRapidAll(const std::string& doc, EventCounts* counts)
{
    RapidEventCounter h;
    rapidjson::Reader reader;
    rapidjson::StringStream ss(doc.c_str());
    bool ok = !reader.Parse(ss, h).IsError();
    h.c.types.n[3]--;  // the top-level container
    *counts = h.c;
    return ok;
}
#endif  // QV_HAVE_RAPIDJSON

// ---------------------------------------------------------------------------
// Lua's json.encode on the statuses document.

struct LuaEncode {
    lua_State* L = nullptr;
    // References into the Lua registry. They keep the function and the decoded table alive between
    // runs, when neither is on the stack, and save the lookup of json.encode from being timed.
    int encode = LUA_NOREF;
    int table = LUA_NOREF;
    size_t length = 0;

    // Decodes the document to a table, keeps it, encodes it once and checks that the result
    // decodes to the same values. A false return leaves the stack as it was at the failure, so the
    // state is then fit only for closing. The caller closes the state; this struct has no
    // destructor that would.
    bool setUp(const std::string& doc)
    {
        qvtest::resetPlatform();
        L = luaL_newstate();
        luaL_openlibs(L);
        registerJSON(L);
        lua_getglobal(L, "json");
        lua_getfield(L, -1, "decode");
        lua_pushlstring(L, doc.data(), doc.size());
        if (lua_pcall(L, 1, 1, 0) != LUA_OK || !lua_istable(L, -1)) return false;
        // Takes the decoded table off the stack, which brings the json table back to the top for
        // the next lua_getfield.
        table = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_getfield(L, -1, "encode");
        encode = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pop(L, 1);
        // The output reads back to the same values (numbers to within
        // the rounding of a 32-bit float).
        std::string once;
        if (!run(&once)) return false;
        // Compares in both directions: the first loop finds keys that are missing or differ in y,
        // the second finds keys that only y has. The tolerance is relative, so 1000 may be off by
        // 0.001, while a zero has to come back as exactly zero.
        static const char kSame[] = R"(
            local a, b = ...
            local function same(x, y)
              if type(x) ~= type(y) then return false end
              if type(x) == "number" then return math.abs(x - y) <= 1e-6 * math.abs(x) end
              if type(x) ~= "table" then return x == y end
              for k, v in pairs(x) do if not same(v, y[k]) then return false end end
              for k in pairs(y) do if x[k] == nil then return false end end
              return true
            end
            return same(json.decode(a), b))";
        if (luaL_loadstring(L, kSame) != LUA_OK) return false;
        lua_pushlstring(L, once.data(), once.size());
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) return false;
        bool same = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        length = once.size();
        return same;
    }

    // One encode of the kept table. On success the stack ends at the height it started from, so
    // any number of repetitions can follow each other.
    bool run(std::string* out = nullptr)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, encode);
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) return false;
        if (out != nullptr) {
            size_t n;
            const char* s = lua_tolstring(L, -1, &n);
            // The characters belong to the Lua string and are only sure to last while it is on the
            // stack, so they are copied before the pop.
            out->assign(s, n);
        }
        lua_pop(L, 1);
        return true;
    }
};

// ---------------------------------------------------------------------------
// Interleaved rounds and the ratio table.

double cpuSeconds()
{
    timespec ts;
    // Processor time of this whole process, all threads together. Time spent waiting, or used by
    // other programs and by child processes, is not in it.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds per repetition of `op` done `reps` times.
double timeReps(const std::function<void()>& op, int reps)
{
    double start = cpuSeconds();
    // The call through std::function is part of the measured time on both sides, so very short
    // operations are better given a larger body. The repetition count must be at least 1, as it
    // divides the result.
    for (int k = 0; k < reps; ++k) op();
    return (cpuSeconds() - start) / reps;
}

// Works on its own copy, so the caller's order survives the sort. Eleven values give the sixth
// smallest; with an even number it is the upper of the two middle ones, and an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int rounds()
{
    const char* env = getenv("QV_JSON_BENCH_ROUNDS");
    // Text that is not a number reads as 0, so an unset variable, nonsense, zero and negative
    // numbers all end in the default of 11.
    int n = env != nullptr ? atoi(env) : 0;
    return n > 0 ? n : 11;
}

struct Row {
    std::string name;
    double ours, theirs, target;  // the target: the largest ratio allowed
};

// Runs `ours` and `theirs` alternately, each a block of repetitions lasting
// about 40 ms; the medians per repetition.
// QV_JSON_BENCH_ROWS=text keeps only the rows whose name holds that text,
// or one of several texts separated by "|" (the others print no figures).
bool rowWanted(const std::string& name)
{
    const char* only = getenv("QV_JSON_BENCH_ROWS");
    if (only == nullptr) return true;
    const std::string texts = only;
    // For "read|write" the pieces are bytes 0 to 3 and 5 to 9, and then at becomes 11 and the loop
    // ends. Empty pieces are passed over, since an empty text would be found in any name; a
    // variable that is set but empty therefore selects no row at all.
    for (size_t at = 0; at <= texts.size();) {
        size_t bar = texts.find('|', at);
        if (bar == std::string::npos) bar = texts.size();
        if (bar > at && name.find(texts.substr(at, bar - at)) != std::string::npos) return true;
        at = bar + 1;
    }
    return false;
}

Row compare(const std::string& name, const std::function<void()>& ours, const std::function<void()>& theirs,
            double target)
{
    // The zero times mark a row that was not run; ratioTable leaves out rows whose second time is
    // not above zero.
    if (!rowWanted(name)) return {name, 0, 0, target};
    // The small addition keeps the division below from dividing by zero when the clock shows no
    // progress. It also caps the repetitions at about 40 million, which fits an int.
    double once = timeReps(ours, 1) + 1e-9;
    // The count comes from our side alone and is used for both, so each does the same work: 2 ms
    // per run gives about 20 repetitions, and anything slower than 40 ms gives 1.
    int reps = std::max(1, static_cast<int>(0.04 / once));
    std::vector<double> a, b;
    for (int r = 0; r < rounds(); ++r) {
        // The side that goes first changes from round to round, so that neither gains from always
        // running second, and a slow drift of the machine's speed falls on both.
        if (r % 2 == 0) {
            a.push_back(timeReps(ours, reps));
            b.push_back(timeReps(theirs, reps));
        } else {
            b.push_back(timeReps(theirs, reps));
            a.push_back(timeReps(ours, reps));
        }
    }
    return {name, median(a), median(b), target};
}

std::string writeTemp(const std::string& text)
{
    // A writable array, because mkstemp replaces the six X characters in place with the name it
    // chose.
    char path[] = "/tmp/qv_json_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    size_t at = 0;
    while (at < text.size()) {
        // write may take fewer bytes than it was given, so the loop goes on from where the last
        // call stopped.
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

// One lua5.4 run of the cjson script: seconds per encode, or -1.
double cjsonOnce(const std::string& docPath, int reps, size_t* length)
{
    // Error output is joined to the pipe. When the interpreter or the script fails, its message
    // arrives where the two numbers are expected, the fscanf below does not get both, and the rest
    // of the text is passed on to stderr.
    std::string cmd = std::string(QV_REFERENCE_LUA) + " " + QV_CJSON_SCRIPT + " " + docPath + " " +
                      std::to_string(reps) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    double seconds = -1;
    unsigned long len = 0;
    if (fscanf(p, "%lf %lu", &seconds, &len) != 2) {
        seconds = -1;
        char line[512];
        while (fgets(line, sizeof line, p) != nullptr) fprintf(stderr, "lua5.4: %s", line);
    }
    if (pclose(p) != 0) return -1;
    if (length != nullptr) *length = len;
    // The script reports the time for all repetitions together, so it is divided here to match the
    // per-run figures of timeReps.
    return seconds < 0 ? -1 : seconds / reps;
}

// For each pair the results are checked first and only then timed; a mismatch ends the program
// with status 1, so no ratio is printed for sides that do different work. These checks also run
// for rows that QV_JSON_BENCH_ROWS leaves out, as the filter acts inside compare.
void ratioTable()
{
    std::vector<Row> rows;
    struct Doc {
        const char* name;
        const std::string* text;
    } docs[] = {{"tweets", &jsondocs::tweets()}, {"geometry", &jsondocs::geometry()},
                {"catalogue", &jsondocs::catalogue()}};
#ifdef QV_HAVE_RAPIDJSON
    for (const Doc& doc : docs) {
        const std::string& text = *doc.text;
        TypeCounts mine, theirs;
        if (!readOurs(text, &mine) || !readRapid(text, &theirs) || !(mine == theirs)) {
            fprintf(stderr, "json_bench: the readers disagree on %s\n", doc.name);
            exit(1);
        }
        rows.push_back(compare(
            std::string("read ") + doc.name,
            [&] {
                TypeCounts c;
                readOurs(text, &c);
                benchmark::DoNotOptimize(c.n[1]);
            },
            [&] {
                TypeCounts c;
                readRapid(text, &c);
                benchmark::DoNotOptimize(c.n[1]);
            },
            1.0));
    }
    // The shapes heavy in tables and arrays, and the catalogue again, with
    // every callback set on our side and every event counted on theirs.
    const Doc shapes[] = {{"keys", &jsondocs::keys()},
                          {"nested arrays", &jsondocs::nestedArrays()},
                          {"small records", &jsondocs::smallRecords()},
                          {"tiny document", &jsondocs::tiny()},
                          {"catalogue, all events", &jsondocs::catalogue()}};
    for (const Doc& doc : shapes) {
        const std::string& text = *doc.text;
        EventCounts mine, theirs;
        // All six totals have to agree before the timing: the four value kinds, the keys and the
        // starts. On a mismatch both sets are printed, ours before the slash.
        if (!readOursAll(text, &mine) || !readRapidAll(text, &theirs) || !(mine == theirs)) {
            fprintf(stderr, "json_bench: the readers disagree on %s (%ld %ld %ld %ld %ld %ld / %ld %ld %ld %ld %ld %ld)\n",
                    doc.name, mine.types.n[0], mine.types.n[1], mine.types.n[2], mine.types.n[3], mine.keys,
                    mine.starts, theirs.types.n[0], theirs.types.n[1], theirs.types.n[2], theirs.types.n[3],
                    theirs.keys, theirs.starts);
            exit(1);
        }
        rows.push_back(compare(
            std::string("read ") + doc.name,
            [&] {
                EventCounts c;
                readOursAll(text, &c);
                benchmark::DoNotOptimize(c.keys);
            },
            [&] {
                EventCounts c;
                readRapidAll(text, &c);
                benchmark::DoNotOptimize(c.keys);
            },
            1.0));
    }
    for (const Doc& doc : docs) {
        EventList list = eventsOf(*doc.text);
        std::string out;
        // Reserved, and already filled once by the checked run below, so the timed runs reuse the
        // memory; sb.Clear() likewise keeps RapidJSON's buffer.
        out.reserve(doc.text->size() + 1024);
        json_encoder e;
        json_encoder_init(&e, appendToString, &out, 0);
        replayOurs(list, &e);
        // Compared byte for byte with the plainly written version, so a change in number format,
        // escapes or commas is caught before it can be timed.
        if (out != expectedOutput(list)) {
            fprintf(stderr, "json_bench: the writer's output of %s is wrong\n", doc.name);
            exit(1);
        }
        rapidjson::StringBuffer sb;
        rows.push_back(compare(
            std::string("write ") + doc.name,
            [&] {
                out.clear();
                e.state = 0;
                replayOurs(list, &e);
                benchmark::DoNotOptimize(out.data());
            },
            [&] {
                sb.Clear();
                // A new writer for each run, because a RapidJSON writer remembers its nesting and
                // that it has already written a root value.
                rapidjson::Writer<rapidjson::StringBuffer> w(sb);
                replayRapid(list, w);
                benchmark::DoNotOptimize(sb.GetString());
            },
            1.25));
    }
#else
    printf("json_bench: built without RapidJSON (rapidjson-dev); no reader or writer ratios\n");
#endif

    LuaEncode lua;
    if (!lua.setUp(jsondocs::tweets())) {
        fprintf(stderr, "json_bench: json.encode of the statuses does not read back\n");
        exit(1);
    }
    std::string docPath = writeTemp(jsondocs::tweets());
    size_t cjsonLength = 0;
    // The empty branch is for a row that was filtered out: nothing is run and no notice is
    // printed. The tests after it stop at the first that holds, so the trial run happens only when
    // an interpreter is configured and the document was written to disk.
    if (!rowWanted("lua json.encode tweets")) {
    } else if (std::string(QV_REFERENCE_LUA).empty() || docPath.empty() || cjsonOnce(docPath, 1, &cjsonLength) < 0) {
        printf("json_bench: no lua5.4 with lua-cjson; no json.encode ratio\n");
    } else {
        double once = timeReps([&] { lua.run(); }, 1) + 1e-9;
        // Blocks of about 0.1 seconds: an encode of 5 ms gives some 20 repetitions. Both sides use
        // the same count, though the other one runs in a process of its own and reports its own
        // time.
        int reps = std::max(1, static_cast<int>(0.1 / once));
        std::vector<double> a, b;
        for (int r = 0; r < rounds(); ++r) {
            a.push_back(timeReps([&] { lua.run(); }, reps));
            // A failed run enters the list as -1. Should the median itself be negative, the
            // printing loop below drops the row.
            b.push_back(cjsonOnce(docPath, reps, nullptr));
        }
        rows.push_back({"lua json.encode tweets", median(a), median(b), 1.0});
    }
    // The file is removed only now because each run of the script is given its path anew.
    if (!docPath.empty()) unlink(docPath.c_str());
    lua_close(lua.L);

    printf("\n%-28s %11s %11s %8s  %s\n", "medians of interleaved runs", "ours (us)", "theirs (us)", "ratio",
           "target");
    for (const Row& r : rows) {
        if (r.theirs <= 0) continue;
        // Below 1 means ours is faster: 90 us against 100 us prints 0.900x and meets a target of
        // 1.00x. A missed target is only marked in the output and does not change the exit status.
        double ratio = r.ours / r.theirs;
        printf("%-28s %11.3f %11.3f %7.3fx  <= %.2fx%s\n", r.name.c_str(), r.ours * 1e6, r.theirs * 1e6, ratio,
               r.target, ratio > r.target ? "  (missed)" : "");
    }
    printf("(reader and writer against RapidJSON; json.encode against lua-cjson under lua5.4)\n\n");
    fflush(stdout);
}

}  // namespace

#ifdef QV_HAVE_RAPIDJSON
// Each document through our reader and writer alone, for profiling.
void BM_ReadDocument(benchmark::State& state)
{
    // The argument picks the document: 0, 1, and anything else for the catalogue. All three are
    // references to existing strings, so nothing is copied.
    const std::string& doc = state.range(0) == 0   ? jsondocs::tweets()
                             : state.range(0) == 1 ? jsondocs::geometry()
                                                   : jsondocs::catalogue();
    for (auto _ : state) {
        TypeCounts c;
        if (!readOurs(doc, &c)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(c.n[1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ReadDocument)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The table- and array-heavy shapes by number: keys, nested arrays, small
// records, the tiny document.
static const std::string& shapeDocument(int64_t shape)
{
    // Numbers other than 0 to 2 fall through to the tiny document; the benchmarks below ask for 0
    // to 3.
    return shape == 0   ? jsondocs::keys()
           : shape == 1 ? jsondocs::nestedArrays()
           : shape == 2 ? jsondocs::smallRecords()
                        : jsondocs::tiny();
}

// The shapes through our reader alone, every callback set.
void BM_ReadShape(benchmark::State& state)
{
    const std::string& doc = shapeDocument(state.range(0));
    for (auto _ : state) {
        EventCounts c;
        if (!readOursAll(doc, &c)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(c.keys);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ReadShape)->DenseRange(0, 3);

// The same shapes through RapidJSON's SAX reader counting every event, for
// profiling the yardstick beside ours.
void BM_ReadShapeRapid(benchmark::State& state)
{
    const std::string& doc = shapeDocument(state.range(0));
    for (auto _ : state) {
        EventCounts c;
        if (!readRapidAll(doc, &c)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(c.keys);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ReadShapeRapid)->DenseRange(0, 3);

void BM_WriteDocument(benchmark::State& state)
{
    // The event list is made before the loop, so only the writing is timed.
    EventList list = eventsOf(state.range(0) == 0   ? jsondocs::tweets()
                              : state.range(0) == 1 ? jsondocs::geometry()
                                                    : jsondocs::catalogue());
    std::string out;
    json_encoder e;
    json_encoder_init(&e, appendToString, &out, 0);
    for (auto _ : state) {
        // The string keeps its capacity, so after the first iteration has grown it the later ones
        // write into memory that is already there.
        out.clear();
        e.state = 0;
        replayOurs(list, &e);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_WriteDocument)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv)
{
    // QV_JSON_BENCH_TABLE=0 leaves the ratio table out.
    const char* table = getenv("QV_JSON_BENCH_TABLE");
    // The table comes before the command line is read, so a benchmark filter has no effect on it
    // and a wrong flag is reported only after it. A failed check inside ends the program before
    // any Google Benchmark run.
    if (table == nullptr || strcmp(table, "0") != 0) ratioTable();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
