// Small pieces the endpoint sources share when they read the service's
// answers: a member test for the depth-tracking decoder, a growing record
// array, and the copy of an answer body as a NUL-terminated text.
#ifndef QV_NET_WEBSERVICE_ANSWERS_H
#define QV_NET_WEBSERVICE_ANSWERS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "base/mem.h"
#include "base/runloop.h"
#include "net/webservice/core.h"

namespace qv_vesk {

// The value is a member of a table (not an element of an array) named name.
inline bool isMember(QVVESKParserData* data, const char* name, const char* wanted)
{
    return name != nullptr && data->currentKey != nullptr && strcmp(data->currentKey, name) == 0 &&
           strcmp(name, wanted) == 0;
}

// A game-heap copy of a string value, or null for other kinds.
inline char* stringCopy(int kind, json_value payload)
{
    return kind == kJSONString && payload.data.stringval != nullptr ? qv_strdup(payload.data.stringval) : nullptr;
}

inline void replaceText(char** field, char* text)
{
    qv_free(*field);
    *field = text;
}

// Makes room for element index of a zeroed array of elementSize-byte
// records; *count becomes at least index + 1. False when memory runs out or
// the index is out of range.
inline bool growTo(void** array, uint32_t* count, uint32_t* capacity, size_t elementSize, int index)
{
    if (index < 0 || index >= (1 << 24)) return false;
    uint32_t needed = static_cast<uint32_t>(index) + 1;
    if (needed > *capacity) {
        uint32_t grown = *capacity < 8 ? 8 : *capacity;
        while (grown < needed) grown *= 2;
        void* bigger = qv_realloc(*array, grown * elementSize);
        if (bigger == nullptr) return false;
        memset(static_cast<char*>(bigger) + *capacity * elementSize, 0, (grown - *capacity) * elementSize);
        *array = bigger;
        *capacity = grown;
    }
    if (needed > *count) *count = needed;
    return true;
}

// The answer body as a text (null when there is none or memory ran out).
inline char* bodyText(const char* body, size_t length)
{
    return body != nullptr ? qv_strndup(body, length) : nullptr;
}

// Decodes an answer body with the depth-tracking decoder; a decode error is
// printed with the endpoint's name and makes the result false (the members
// decoded before it stay in the result).
inline bool decodeAnswer(const char* endpoint, const char* body, size_t length, QVVESKValueCallback callback,
                         void* result)
{
    char* text = bodyText(body, length);
    if (text == nullptr) return false;
    QVVESKParserData data = {};
    data.valueCallback = callback;
    data.result = result;
    bool ok = qv_vesk_decodeJSON(text, &data) != 0;
    if (!ok) printf("VESK Error decoding %s: %s\n", endpoint, data.errorText != nullptr ? data.errorText : "");
    freeQVVESKParserData(&data);
    qv_free(text);
    return ok;
}

// A request's callback and the load it was made in.
struct Request {
    void* callback;
    uint32_t generation;
};

inline Request* newRequest(void* callback)
{
    Request* request = static_cast<Request*>(qv_calloc(1, sizeof(Request)));
    if (request == nullptr) return nullptr;
    request->callback = callback;
    request->generation = qv_runloopGeneration();
    return request;
}

// Frees the request and gives its callback, or null when a later game load
// began since it was made (the answer is then heard by nobody).
template <typename Callback>
Callback takeCallback(void* userdata)
{
    Request* request = static_cast<Request*>(userdata);
    Callback callback = qv_runloopGeneration() == request->generation ? reinterpret_cast<Callback>(request->callback)
                                                                       : nullptr;
    qv_free(request);
    return callback;
}

}  // namespace qv_vesk

#endif
