/*
 * Cuts incoming bytes into Content-Length frames and builds outgoing ones. TakeFrame finds the end
 * of the headers with FindBytes, has ContentLengthFromHeaders judge them, and parses the content
 * once all of it is there. Nothing is kept between calls: the caller erases the consumed bytes and
 * passes the rest again with what has arrived since.
 */
#include "DebugAdapterFraming.h"

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <cstring>
#include <strings.h>
#include <memory>
#include <sstream>

namespace qvdebug {

std::optional<size_t> FindBytes(const unsigned char* bytes, size_t length, const char* pattern,
                                size_t patternLength)
{
    if (bytes == nullptr || patternLength == 0 || length < patternLength) return std::nullopt;
    for (size_t at = 0; at + patternLength <= length; at++) {
        // Searches only the positions where the whole pattern still fits. With 10 bytes, a pattern
        // of 4 and at = 2, that is 10 - 4 + 1 - 2 = 5 bytes, positions 2 to 6.
        const void* first = memchr(bytes + at, static_cast<unsigned char>(pattern[0]), length - patternLength + 1 - at);
        if (first == nullptr) return std::nullopt;
        at = static_cast<size_t>(static_cast<const unsigned char*>(first) - bytes);
        if (memcmp(bytes + at, pattern, patternLength) == 0) return at;
    }
    return std::nullopt;
}

namespace {

bool SameName(const std::string& line, size_t colon, const char* name)
{
    // The length must match too, since strncasecmp looks at the first colon bytes only. A space
    // before the colon therefore makes the name a different one.
    return colon == strlen(name) && strncasecmp(line.data(), name, colon) == 0;
}

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

int64_t ContentLengthFromHeaders(const std::string& headers)
{
    const size_t end = headers.find("\r\n\r\n");
    if (end == std::string::npos || end + 4 != headers.size()) return kNotAHeaderBlock;
    int64_t length = kNotAHeaderBlock;
    bool tooLarge = false;
    size_t at = 0;
    // For "Content-Length: 5" the empty line is found at end = 17; the only line also ends at 17,
    // at becomes 19, which is end + 2, and the loop stops.
    while (at < end + 2) {
        const size_t lineEnd = headers.find("\r\n", at);
        const std::string line = headers.substr(at, lineEnd - at);
        at = lineEnd + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return kNotAHeaderBlock;
        const std::string value = TrimSpaces(line.substr(colon + 1));
        // Lines are split at "\r\n" only, so a lone carriage return or line feed would still be
        // inside the value; it is refused here, as is a tab.
        for (const char c : value)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return kNotAHeaderBlock;
        if (SameName(line, colon, "Content-Type")) continue;
        if (!SameName(line, colon, "Content-Length") || length != kNotAHeaderBlock || tooLarge || value.empty())
            return kNotAHeaderBlock;
        for (const char c : value)
            if (c < '0' || c > '9') return kNotAHeaderBlock;
        int64_t parsed = 0;
        const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The value is all digits by now, so only a number too large for 64 bits gets here. It is
        // noted and not returned at once, because a bad line further on must still give
        // kNotAHeaderBlock.
        if (error != std::errc() || stop != value.data() + value.size())
            tooLarge = true;
        else
            length = parsed;
    }
    if (tooLarge) return -1;
    return length;
}

FrameResult TakeFrame(const unsigned char* bytes, size_t length)
{
    FrameResult result;
    if (length < 4) return result;
    const auto end = FindBytes(bytes, length < kMaxHeaderBlock ? length : kMaxHeaderBlock, "\r\n\r\n", 4);
    if (!end) {
        // Below the limit the empty line may still arrive, so the result stays kIncomplete; at the
        // limit no further byte could change the outcome.
        if (length >= kMaxHeaderBlock) {
            result.kind = FrameResult::kNotOurs;
            result.consumed = length;
        }
        return result;
    }
    const size_t headerLength = *end + 4;
    const std::string headers(reinterpret_cast<const char*>(bytes), headerLength);
    const int64_t contentLength = ContentLengthFromHeaders(headers);
    if (contentLength == kNotAHeaderBlock) {
        result.kind = FrameResult::kNotOurs;
        result.consumed = length;
        return result;
    }
    if (contentLength < 0 || contentLength > kMaxContentLength) {
        result.kind = FrameResult::kTooLong;
        result.consumed = length;
        return result;
    }
    // The subtraction can't wrap, as the headers were found within these bytes. With 21 header
    // bytes and a length of 5, 25 bytes still wait and 26 make a frame.
    if (length - headerLength < static_cast<uint64_t>(contentLength)) return result;

    // Set before parsing, so content that fails to parse is skipped too and the next frame starts
    // in the right place.
    result.consumed = headerLength + static_cast<size_t>(contentLength);
    const char* content = reinterpret_cast<const char*>(bytes) + headerLength;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    try {
        // Empty content never reaches the parser and is reported as kBadJSON.
        parsed = contentLength > 0 && reader->parse(content, content + contentLength, &result.value, &errors);
    } catch (const Json::Exception&) {
        // The reader throws past its nesting limit instead of failing.
        result.value = Json::Value();
    }
    result.kind = parsed ? FrameResult::kMessage : FrameResult::kBadJSON;
    return result;
}

std::string WriteCompactJSON(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string FrameJSON(const std::string& json)
{
    std::string frame = "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n";
    frame += json;
    return frame;
}

}  // namespace qvdebug
