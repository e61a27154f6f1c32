// Feeds arbitrary bytes to the JSON reader, whole or through a read function
// in small chunks, with callbacks that skip, take sublists as text or stop
// the reader as the first input byte says. A document that decodes without
// skipping is written again with the JSON writer as the callbacks arrive,
// and that output must decode too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json/json.h"
#include "base/mem.h"

namespace {

// Cursor over the input for chunked reads. at never passes size, so read hands out each byte once
// and returns 0 at the end.
struct Feed {
    const uint8_t* data;
    size_t size;
    size_t at;
    int chunk;
    static int read(void* ud, uint8_t* buf, int bufsize)
    {
        Feed* f = static_cast<Feed*>(ud);
        size_t n = f->size - f->at;
        // The smallest of the bytes left, the chunk size and the caller's room wins: 10 bytes with
        // chunk 4 and enough room go out as 4, 4, 2 and then 0.
        if (n > static_cast<size_t>(f->chunk)) n = static_cast<size_t>(f->chunk);
        if (n > static_cast<size_t>(bufsize)) n = static_cast<size_t>(bufsize);
        memcpy(buf, f->data + f->at, n);
        f->at += n;
        return static_cast<int>(n);
    }
};

// State of one decode. The callbacks share count, so with several options on, the turn of one
// depends on the others.
struct Context {
    uint8_t options;
    unsigned count;
    json_encoder encoder;
    std::string rewritten;
};

Context* ctx(json_decoder* d) { return static_cast<Context*>(d->userdata); }

// strlen reads up to the terminator, so a text without one runs past its buffer, where a sanitizer
// can see it; volatile keeps the call from being dropped.
void touch(const char* text)
{
    // Every text the reader hands out is terminated and readable.
    volatile size_t n = strlen(text);
    (void)n;
}

void writeScalar(json_encoder* e, const json_value& v)
{
    switch (v.type) {
    case kJSONNull: e->writeNull(e); break;
    case kJSONTrue: e->writeTrue(e); break;
    case kJSONFalse: e->writeFalse(e); break;
    case kJSONInteger: e->writeInt(e, v.data.intval); break;
    case kJSONFloat: e->writeDouble(e, v.data.floatval); break;
    case kJSONString: e->writeString(e, v.data.stringval, static_cast<int>(strlen(v.data.stringval))); break;
    // Arrays and tables write nothing here, as the sublist callbacks open and close them.
    default: break;
    }
}

// Pairs reader events with writer calls: the will and did sublist callbacks open and close a
// container, the should callbacks add a key or slot, and the did value callbacks fill it.
json_decoder makeDecoder(Context* c)
{
    json_decoder d{};
    d.userdata = c;
    d.decodeError = [](json_decoder*, const char* text, int) { touch(text); };
    d.willDecodeSublist = [](json_decoder* d, const char* name, json_value_type type) {
        touch(name);
        touch(d->path);
        Context* c = ctx(d);
        if (c->options & 0x10) d->sublistsAsText = (++c->count % 3) == 0;
        if (type == kJSONArray)
            c->encoder.startArray(&c->encoder);
        else
            c->encoder.startTable(&c->encoder);
    };
    d.shouldDecodeTableValue = [](json_decoder* d, const char* key) {
        touch(key);
        touch(d->path);
        Context* c = ctx(d);
        if ((c->options & 0x20) && (++c->count % 5) == 0) json_setError(d, "stopped by callback");
        c->encoder.addTableMember(&c->encoder, key, static_cast<int>(strlen(key)));
        // With only this option on, count runs 1, 2, 3, so values are taken and skipped in turn.
        // The key is already written, so a skipped value leaves it bare; such output is not
        // decoded again.
        return (c->options & 0x08) ? static_cast<int>(++c->count % 2) : 1;
    };
    d.didDecodeTableValue = [](json_decoder* d, const char* key, json_value v) {
        touch(key);
        touch(d->path);
        writeScalar(&ctx(d)->encoder, v);
    };
    d.shouldDecodeArrayValueAtIndex = [](json_decoder* d, int) {
        Context* c = ctx(d);
        c->encoder.addArrayMember(&c->encoder);
        return (c->options & 0x08) ? static_cast<int>(++c->count % 2) : 1;
    };
    d.didDecodeArrayValue = [](json_decoder* d, int, json_value v) {
        touch(d->path);
        writeScalar(&ctx(d)->encoder, v);
    };
    d.didDecodeSublist = [](json_decoder* d, const char* name, json_value_type type) -> void* {
        touch(name);
        Context* c = ctx(d);
        if (type == kJSONArray)
            c->encoder.endArray(&c->encoder);
        else
            c->encoder.endTable(&c->encoder);
        return nullptr;
    };
    return d;
}

// The encoder keeps a pointer to c->rewritten, so the context must stay in place while decoding
// runs.
int decode(Context* c, const uint8_t* data, size_t size, int chunk, json_value* out)
{
    json_encoder_init(
        &c->encoder,
        [](void* ud, const char* s, int len) { static_cast<std::string*>(ud)->append(s, static_cast<size_t>(len)); },
        &c->rewritten, c->options & 0x40);
    json_decoder d = makeDecoder(c);
    if (chunk == 0) {
        // The raw input has no terminator, so a copy supplies one. No length is passed on, so a
        // zero byte inside the input ends the text early.
        std::string text(reinterpret_cast<const char*>(data), size);
        return json_decodeString(&d, text.c_str(), out);
    }
    Feed feed{data, size, 0, chunk};
    return json_decode(&d, Feed::read, &feed, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Context c{};
    c.options = data[0];
    // For example, low bits of 4 give 1 << 3, chunks of 8 bytes.
    int chunk = (c.options & 0x07) == 0 ? 0 : 1 << ((c.options & 0x07) - 1);  // whole, 1 ... 64
    json_value v{};
    int ok = decode(&c, data + 1, size - 1, chunk, &v);
    // A string at the top level belongs to the caller, who must free it.
    if (ok && v.type == kJSONString) {
        touch(v.data.stringval);
        qv_free(v.data.stringval);
    }

    // Without skipping, text sublists or stops, the writer's copy of a good
    // document is a good document.
    if (ok && (c.options & 0x38) == 0) {
        Context again{};
        // Only the writer's option is carried over, so the second pass skips and stops nothing.
        again.options = c.options & 0x40;
        std::string text = c.rewritten;
        json_value w{};
        int ok2 = decode(&again, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, &w);
        if (!ok2) abort();
        if (w.type == kJSONString) qv_free(w.data.stringval);
    }
    return 0;
}
