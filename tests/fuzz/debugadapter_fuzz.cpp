// The debugger's incoming framing, JSON and requests' arguments: any bytes
// an editor sends are cut into frames (or refused) without reading outside
// the buffer, and every parsed message goes through the dispatcher's reads
// and each request's own argument reader, which either read it or throw
// JsonCpp's exception (the request is then answered as a failure); the
// completions request's text is cut at its cursor and split into words.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "DebugAdapterArguments.h"
#include "DebugAdapterFraming.h"

namespace {

const std::set<std::string> kReserved = {"and", "end", "function", "local", "nil", "return"};

// Runs one reader; a value of the wrong kind throws.
template <class Reader>
void readOrRefuse(Reader&& reader)
{
    try {
        reader();
    } catch (const Json::Exception&) {
    }
}

void readLikeTheDispatcher(const Json::Value& value)
{
    Json::Value arguments;
    readOrRefuse([&] {
        (void)value.get("type", "").asString();
        (void)value.get("command", "").asString();
        (void)value.get("seq", 0).asInt64();
        arguments = value.get("arguments", Json::Value());
    });
    // Every reader on every message's arguments, whatever its command.
    readOrRefuse([&] { (void)qvdebug::ReadInitializeArguments(arguments); });
    readOrRefuse([&] { (void)qvdebug::ReadLaunchArguments(arguments); });
    readOrRefuse([&] {
        const qvdebug::SetBreakpointsArguments read = qvdebug::ReadSetBreakpointsArguments(arguments);
        if (read.breakpoints.size() > arguments.get("breakpoints", Json::Value()).size()) __builtin_trap();
    });
    readOrRefuse([&] { (void)qvdebug::ReadSetFunctionBreakpointsArguments(arguments); });
    readOrRefuse([&] {
        for (const qvdebug::ExceptionFilterArguments& filter : qvdebug::ReadSetExceptionBreakpointsArguments(arguments))
            if (filter.filter.empty()) __builtin_trap();  // nameless entries are skipped
    });
    readOrRefuse([&] { (void)qvdebug::ReadTerminateDebuggee(arguments); });
    readOrRefuse([&] { (void)qvdebug::ReadEvaluateArguments(arguments); });
    readOrRefuse([&] { (void)qvdebug::ReadSetExpressionArguments(arguments); });
    readOrRefuse([&] { (void)qvdebug::ReadSetVariableArguments(arguments); });
    readOrRefuse([&] {
        const qvdebug::CompletionsArguments read = qvdebug::ReadCompletionsArguments(arguments);
        for (const bool fromOne : {false, true}) {
            const std::string line = qvdebug::CompletionsLine(read, fromOne);
            if (read.text.compare(0, line.size(), line) != 0) __builtin_trap();  // a prefix of the text
            // The console's words after its command, as the handler splits them.
            const size_t space = line.find(' ');
            if (space == std::string::npos) continue;
            std::vector<std::string> words;
            std::string reserved;
            const qvdebug::CompletionWordsResult result =
                qvdebug::SplitCompletionWords(line.substr(space + 1), kReserved, words, reserved);
            if (result == qvdebug::CompletionWordsResult::kWords && words.empty()) __builtin_trap();
            if (result == qvdebug::CompletionWordsResult::kReservedWord && kReserved.count(reserved) == 0)
                __builtin_trap();
        }
    });
    readOrRefuse([&] { (void)qvdebug::WriteCompactJSON(value); });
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
