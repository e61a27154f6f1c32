// The byte level of the debug adapter's wire: Content-Length framed JSON in
// both directions. Free of the toolkit, so the framing is tested and fuzzed
// on its own; the debugger thread feeds it the bytes its socket read.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qvdebug {

// Frames above this length are refused: the buffered bytes are dropped.
constexpr int64_t kMaxContentLength = 64LL * 1024 * 1024;

// The first position of pattern in bytes, or none.
std::optional<size_t> FindBytes(const unsigned char* bytes, size_t length, const char* pattern,
                                size_t patternLength);

// The value of the Content-Length header (any letter case, only spaces after
// the colon), 0 when there is none, -1 when the number does not fit.
int64_t ContentLengthFromHeaders(const std::string& headers);

// What one look at the front of the input found.
struct FrameResult {
    enum Kind {
        kIncomplete,  // nothing consumed: wait for more bytes
        kMessage,     // value holds the parsed content
        kBadJSON,     // the content did not parse: it is consumed all the same
        kTooLong,     // the announced length is refused: drop every buffered byte
    };
    Kind kind = kIncomplete;
    size_t consumed = 0;  // bytes to erase from the front
    Json::Value value;
};

// Takes at most one complete frame from the front of the bytes. The header
// block runs to the first empty line and may hold several header lines.
FrameResult TakeFrame(const unsigned char* bytes, size_t length);

// The value as one line of JSON, keys in order, no spaces, non-ASCII escaped.
std::string WriteCompactJSON(const Json::Value& value);
// "Content-Length: N\r\n\r\n" followed by the JSON text.
std::string FrameJSON(const std::string& json);

}  // namespace qvdebug
