// The debugger's incoming framing and JSON: any bytes an editor sends are
// cut into frames (or refused) without reading outside the buffer, and
// every parsed message survives the reads the dispatcher makes of it.
#include <cstddef>
#include <cstdint>

#include "DebugAdapterFraming.h"

namespace {

// The reads a request handler makes; a value of the wrong kind throws.
void readLikeTheDispatcher(const Json::Value& value)
{
    try {
        const std::string type = value.get("type", "").asString();
        (void)value.get("command", "").asString();
        (void)value.get("seq", 0).asInt64();
        const Json::Value arguments = value.get("arguments", Json::Value());
        (void)arguments.get("source", Json::Value(Json::objectValue)).get("path", "").asString();
        for (const Json::Value& element : arguments.get("breakpoints", Json::Value(Json::arrayValue))) {
            (void)element.get("line", 0).asInt();
            (void)element.get("condition", "").asString();
        }
        for (const Json::Value& filter : arguments.get("filters", Json::Value(Json::arrayValue)))
            (void)(filter.isString() && filter.asString().empty());
        (void)qvdebug::WriteCompactJSON(value);
    } catch (const Json::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t offset = 0;
    while (offset < size) {
        const qvdebug::FrameResult frame = qvdebug::TakeFrame(data + offset, size - offset);
        if (frame.kind == qvdebug::FrameResult::kIncomplete || frame.consumed == 0) break;
        if (frame.consumed > size - offset) __builtin_trap();
        if (frame.kind == qvdebug::FrameResult::kMessage) readLikeTheDispatcher(frame.value);
        offset += frame.consumed;
    }
    return 0;
}
