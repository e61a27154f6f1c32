// Feeds arbitrary bytes to the web client's error-answer reader (the
// depth-tracking decoder under it), and to the decoder with a value callback
// that reads every path accessor, as an endpoint's would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mem.h"
#include "net/webservice/core.h"

namespace {

volatile size_t observed = 0;

void touchPath(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    size_t sink = 0;
    if (name != nullptr) sink += strlen(name);
    if (kind == kJSONString && payload.data.stringval != nullptr) sink += strlen(payload.data.stringval);
    sink += static_cast<size_t>(qv_vesk_currentArrayIndex(data) + qv_vesk_parentArrayIndex(data) + 2);
    for (const char* text : {qv_vesk_currentArrayName(data), qv_vesk_parentArrayName(data),
                             qv_vesk_currentTableName(data), qv_vesk_parentTableName(data)})
        if (text != nullptr) sink += strlen(text);
    if (data->depth < 0) abort();
    observed = sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* body = reinterpret_cast<const char*>(data);
    QVVESKErrorData errorData = {};
    qv_parseVESKErrorJSON(&errorData, body, size);
    qv_freeVESKErrorData(&errorData);

    // The message, without the token deletion a refused-token answer posts.
    std::string text(body, size);
    if (text.find("The provided device token was invalid.") == std::string::npos) {
        char* message = qv_vesk_createErrorMessage(400, body, size);
        if (message == nullptr) abort();
        qv_free(message);
    }

    QVVESKParserData parser = {};
    parser.valueCallback = touchPath;
    qv_vesk_decodeJSON(text.c_str(), &parser);
    if (parser.depth < 0) abort();
    freeQVVESKParserData(&parser);
    return 0;
}
