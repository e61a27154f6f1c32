// A decoder whose callbacks write every event as one line of text, so a test
// can compare the whole conversation of the reader with what it expects.
#ifndef QV_TESTS_CORE_JSON_RECORDER_H
#define QV_TESTS_CORE_JSON_RECORDER_H

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/mem.h"

namespace jsontest {

inline std::string describe(const json_value& v)
{
    char buf[64];
    switch (v.type) {
    case kJSONNull: return "null";
    case kJSONTrue: return "true";
    case kJSONFalse: return "false";
    case kJSONInteger: return "i:" + std::to_string(v.data.intval);
    case kJSONFloat:
        std::snprintf(buf, sizeof buf, "f:%.9g", static_cast<double>(v.data.floatval));
        return buf;
    case kJSONString: return "s:" + std::string(v.data.stringval);
    case kJSONArray: return "array";
    case kJSONTable: return "table";
    default: return "kind " + std::to_string(v.type);
    }
}

struct Recorder {
    json_decoder decoder{};
    std::vector<std::string> events;
    std::vector<std::string> errors;  // "text@line"
    // Optional answers for the filter callbacks (default: decode everything).
    std::function<int(const char* key)> takeMember;
    std::function<int(int index)> takeElement;
    // Runs at the end of willDecodeSublist with the working copy.
    std::function<void(json_decoder* d, const char* name)> onSublist;
    bool recordFilters = true;

    Recorder()
    {
        decoder.userdata = this;
        decoder.decodeError = [](json_decoder* d, const char* error, int line) {
            self(d)->errors.push_back(std::string(error) + "@" + std::to_string(line));
        };
        decoder.willDecodeSublist = [](json_decoder* d, const char* name, json_value_type type) {
            Recorder* r = self(d);
            r->events.push_back("will " + std::string(name) + " " + std::to_string(type) + " @" + d->path);
            if (r->onSublist) r->onSublist(d, name);
        };
        decoder.shouldDecodeTableValue = [](json_decoder* d, const char* key) {
            Recorder* r = self(d);
            if (r->recordFilters) r->events.push_back("should " + std::string(key) + " @" + d->path);
            return r->takeMember ? r->takeMember(key) : 1;
        };
        decoder.didDecodeTableValue = [](json_decoder* d, const char* key, json_value v) {
            self(d)->events.push_back("member " + std::string(key) + "=" + describe(v) + " @" + d->path);
        };
        decoder.shouldDecodeArrayValueAtIndex = [](json_decoder* d, int index) {
            Recorder* r = self(d);
            if (r->recordFilters) r->events.push_back("should [" + std::to_string(index) + "] @" + d->path);
            return r->takeElement ? r->takeElement(index) : 1;
        };
        decoder.didDecodeArrayValue = [](json_decoder* d, int index, json_value v) {
            self(d)->events.push_back("element " + std::to_string(index) + "=" + describe(v) + " @" + d->path);
        };
        decoder.didDecodeSublist = [](json_decoder* d, const char* name, json_value_type type) -> void* {
            self(d)->events.push_back("did " + std::string(name) + " " + std::to_string(type) + " @" + d->path);
            return nullptr;
        };
    }

    static Recorder* self(json_decoder* d) { return static_cast<Recorder*>(d->userdata); }

    // Decodes a text; a top-level string in `out` is freed here and kept
    // as its description.
    int decode(const char* text, std::string* top = nullptr)
    {
        json_value v{};
        int ok = json_decodeString(&decoder, text, &v);
        if (ok && top != nullptr) *top = describe(v);
        if (ok && v.type == kJSONString) qv_free(v.data.stringval);
        return ok;
    }
};

// Read function over a memory block that hands out at most `chunk` bytes at
// a time, to put every byte of a document at a buffer boundary.
struct ChunkReader {
    const char* data;
    size_t size;
    size_t at = 0;
    int chunk;

    static int read(void* ud, uint8_t* buf, int bufsize)
    {
        ChunkReader* r = static_cast<ChunkReader*>(ud);
        size_t n = r->size - r->at;
        if (n > static_cast<size_t>(r->chunk)) n = static_cast<size_t>(r->chunk);
        if (n > static_cast<size_t>(bufsize)) n = static_cast<size_t>(bufsize);
        std::memcpy(buf, r->data + r->at, n);
        r->at += n;
        return static_cast<int>(n);
    }
};

}  // namespace jsontest

#endif
