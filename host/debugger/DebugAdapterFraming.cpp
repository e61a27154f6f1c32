#include "DebugAdapterFraming.h"

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

namespace qvdebug {

std::optional<size_t> FindBytes(const unsigned char* bytes, size_t length, const char* pattern,
                                size_t patternLength)
{
    if (bytes == nullptr || patternLength == 0 || length < patternLength) return std::nullopt;
    for (size_t at = 0; at + patternLength <= length; at++) {
        const void* first = memchr(bytes + at, static_cast<unsigned char>(pattern[0]), length - patternLength + 1 - at);
        if (first == nullptr) return std::nullopt;
        at = static_cast<size_t>(static_cast<const unsigned char*>(first) - bytes);
        if (memcmp(bytes + at, pattern, patternLength) == 0) return at;
    }
    return std::nullopt;
}

int64_t ContentLengthFromHeaders(const std::string& headers)
{
    static const std::regex pattern("Content-Length:[ ]*([0-9]+)",
                                    std::regex::extended | std::regex::icase);
    std::smatch match;
    if (!std::regex_search(headers, match, pattern)) return 0;
    const std::string digits = match[1].str();
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return -1;
    return value;
}

FrameResult TakeFrame(const unsigned char* bytes, size_t length)
{
    FrameResult result;
    if (length < 4) return result;
    const auto end = FindBytes(bytes, length, "\r\n\r\n", 4);
    if (!end) return result;
    const size_t headerLength = *end + 4;
    const std::string headers(reinterpret_cast<const char*>(bytes), headerLength);
    const int64_t contentLength = ContentLengthFromHeaders(headers);
    if (contentLength < 0 || contentLength > kMaxContentLength) {
        result.kind = FrameResult::kTooLong;
        result.consumed = length;
        return result;
    }
    if (length - headerLength < static_cast<uint64_t>(contentLength)) return result;

    result.consumed = headerLength + static_cast<size_t>(contentLength);
    const char* content = reinterpret_cast<const char*>(bytes) + headerLength;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    try {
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
