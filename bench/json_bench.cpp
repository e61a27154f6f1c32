// Decoding speed of the JSON reader on a 1 MB document of records (short
// strings, integers, floats, nesting 4 deep) with callbacks that only count
// values, against JsonCpp parsing the same text into its value tree.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/json/json.h"

#ifdef QV_HAVE_JSONCPP
#include <json/json.h>
#endif

namespace {

const std::string& document()
{
    static const std::string doc = [] {
        std::string s = "[\n";
        for (int i = 0; s.size() < 1024 * 1024; ++i) {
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
        if (!json_decodeString(&d, doc.c_str(), nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(counts.values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ReaderFromString)->Unit(benchmark::kMillisecond);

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
        Source src{&doc, 0};
        if (!json_decode(&d, Source::read, &src, nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(counts.values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ReaderThroughReadFunction)->Unit(benchmark::kMillisecond);

#ifdef QV_HAVE_JSONCPP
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
    out.reserve(2 * 1024 * 1024);
    json_encoder e;
    json_encoder_init(
        &e, [](void* ud, const char* s, int len) { static_cast<std::string*>(ud)->append(s, static_cast<size_t>(len)); },
        &out, 0);
    for (auto _ : state) {
        out.clear();
        e.state = 0;
        e.startArray(&e);
        for (int i = 0; i < 6000; ++i) {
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_WriterCompact)->Unit(benchmark::kMillisecond);

}  // namespace
