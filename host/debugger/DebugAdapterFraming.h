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

// The longest header block taken: an editor sends one short line.
constexpr size_t kMaxHeaderBlock = 1024;

// What ContentLengthFromHeaders says of a block that is not ours.
constexpr int64_t kNotAHeaderBlock = -2;

// The Content-Length of a header block (its lines up to and with the empty
// line), read strictly: each line is "Content-Length: N" or "Content-Type:
// ...", names in any letter case, only spaces around the value, one length.
// -1 when the number does not fit; kNotAHeaderBlock for anything else (an
// HTTP request line, another header, a missing length), since only an
// editor speaking this protocol may drive the debugger.
int64_t ContentLengthFromHeaders(const std::string& headers);

// What one look at the front of the input found.
struct FrameResult {
    enum Kind {
        kIncomplete,  // nothing consumed: wait for more bytes
        kMessage,     // value holds the parsed content
        kBadJSON,     // the content did not parse: it is consumed all the same
        kTooLong,     // the announced length is refused: drop every buffered byte
        kNotOurs,     // the header block is not this protocol's: close the connection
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
