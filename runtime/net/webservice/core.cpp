/*
 * Turns a relative path and key/value pairs into a queued HTTP request, and turns the JSON that
 * comes back into value callbacks or a one-line error message. A send function copies the server
 * name, builds the full path and header block, and hands them to the HTTP layer; if that fails, it
 * calls the callback itself before returning. Decoding runs through a caller-zeroed parser record,
 * whose stacks of array names, indexes and table names grow and shrink as lists are entered and
 * left, so a value callback can ask where it is. The built-in host is the changing state held
 * here, guarded by one lock. Header texts are zeroed before release because they can contain the
 * account token.
 */
#include "net/webservice/core.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "base/mem.h"
#include "base/runloop.h"
#include "base/system_reads.h"
#include "net/random.h"

namespace {

// Includes the terminating NUL, so a host setting longer than 255 bytes is cut by the snprintf in
// qv_vesk_setServiceHost.
constexpr size_t kHostSettingSize = 256;

// The mutex is built on the first call, so it is ready even if another source sets the host during
// static initialisation.
std::mutex& hostLock()
{
    static std::mutex lock;
    return lock;
}
// Read and written under hostLock(). It has static storage, so it starts out empty.
char serviceHost[kHostSettingSize];

// A growing game-heap text.
struct Text {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    // Sticky: after one failed allocation later appends do nothing, so builders append freely and
    // test only the result of take().
    bool failed = false;

    // Capacity starts at 64 and doubles until the text and its NUL fit: with length 60, adding 10
    // bytes needs 71, so the buffer grows to 128. The bytes must not point into this text's own
    // buffer, since growing may move it.
    void append(const char* bytes, size_t n)
    {
        if (failed) return;
        if (length + n + 1 > capacity) {
            size_t grown = capacity < 64 ? 64 : capacity;
            while (grown < length + n + 1) grown *= 2;
            char* bigger = static_cast<char*>(qv_realloc(data, grown));
            // The old buffer is still owned by data after a failed realloc; take() releases it.
            if (bigger == nullptr) {
                failed = true;
                return;
            }
            data = bigger;
            capacity = grown;
        }
        memcpy(data + length, bytes, n);
        length += n;
        data[length] = 0;
    }
    void append(const char* text) { append(text, strlen(text)); }
    void appendByte(char c) { append(&c, 1); }
    // The text, or null (and nothing kept) when memory ran out.
    char* take()
    {
        if (failed) {
            qv_free(data);
            data = nullptr;
        } else if (data == nullptr) {
            // A text with nothing appended becomes an allocated empty string, so callers can read
            // null as out of memory.
            data = qv_strdup("");
        }
        char* out = data;
        data = nullptr;
        // Ownership passes to the caller, and the length is lost here; anyone who needs it must
        // read it before take().
        length = capacity = 0;
        return out;
    }
};

// The characters a URL may carry unescaped. Fixed ASCII ranges keep the result independent of the
// locale, unlike isalnum.
bool unreserved(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Gives -1 for a non-hex character, including the terminating NUL; url_decode relies on that to
// stop at the end of its text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Zeroes up to the first NUL before freeing, because a plain free would leave a token readable in
// the heap. Null is accepted.
void wipeText(char* text)
{
    if (text == nullptr) return;
    qv_zeroize(text, strlen(text));
    qv_free(text);
}

// ---------------------------------------------------------------------------
// The decoder's callbacks.

QVVESKParserData* parserOf(json_decoder* decoder) { return static_cast<QVVESKParserData*>(decoder->userdata); }

// An unnamed list is recorded as an empty name, so it still takes a place on the name stack and
// the levels stay aligned.
char* copyName(const char* name) { return qv_strdup(name != nullptr ? name : ""); }

// Keeps only the latest error; an earlier text is freed first.
void decodeError(json_decoder* decoder, const char* error, int)
{
    QVVESKParserData* data = parserOf(decoder);
    qv_free(data->errorText);
    data->errorText = error != nullptr ? qv_strdup(error) : nullptr;
}

void willDecodeSublist(json_decoder* decoder, const char* name, json_value_type type)
{
    QVVESKParserData* data = parserOf(decoder);
    data->depth++;
    // Clearing the key on entry stops the enclosing table's last key from passing for a member of
    // the new list. isMember depends on it: a plain element of a just-entered array finds a null
    // key and is not taken for a member.
    qv_free(data->currentKey);
    data->currentKey = nullptr;
    if (type == kJSONArray) {
        char* copy = copyName(name);
        if (!qv_ptrArray_push(&data->arrayNames, copy)) qv_free(copy);
        qv_intArray_push(&data->arrayIndexes, 0);
    } else if (type == kJSONTable) {
        char* copy = copyName(name);
        if (!qv_ptrArray_push(&data->tableNames, copy)) qv_free(copy);
    }
}

// The range covers kinds 1 to 5, true through string, so a null or a finished list does not reach
// the value callback.
bool scalar(json_value value) { return value.type >= kJSONTrue && value.type <= kJSONString; }

void didDecodeTableValue(json_decoder* decoder, const char* key, json_value value)
{
    QVVESKParserData* data = parserOf(decoder);
    qv_free(data->currentKey);
    // The key is stored before the callback runs, because isMember compares the callback's name
    // with it.
    data->currentKey = key != nullptr ? qv_strdup(key) : nullptr;
    if (scalar(value) && data->valueCallback != nullptr) data->valueCallback(data, key, value.type, value);
}

int shouldDecodeArrayValueAtIndex(json_decoder* decoder, int position)
{
    QVVESKParserData* data = parserOf(decoder);
    int count = data->arrayIndexes.count;
    // Positions count from 1 and stored indexes from 0, so position 3 is stored as 2. It is set
    // before the element is decoded, so values nested inside the element see the right index.
    if (count > 0) data->arrayIndexes.data[count - 1] = position - 1;
    return 1;
}

void didDecodeArrayValue(json_decoder* decoder, int, json_value value)
{
    QVVESKParserData* data = parserOf(decoder);
    // An element has no key of its own, so the callback gets the innermost array's name instead.
    if (scalar(value) && data->valueCallback != nullptr)
        data->valueCallback(data, qv_vesk_currentArrayName(data), value.type, value);
}

// Undoes willDecodeSublist when a list ends. The popped name is freed here, so a pointer from the
// name getters is valid only until its list is left.
void* didDecodeSublist(json_decoder* decoder, const char*, json_value_type type)
{
    QVVESKParserData* data = parserOf(decoder);
    if (data->depth > 0) data->depth--;
    if (type == kJSONTable) {
        if (data->tableNames.count > 0) qv_free(qv_ptrArray_pop(&data->tableNames));
    } else if (type == kJSONArray) {
        if (data->arrayNames.count > 0) qv_free(qv_ptrArray_pop(&data->arrayNames));
        if (data->arrayIndexes.count > 0) data->arrayIndexes.count--;
    }
    return nullptr;
}

// Counts from the innermost level: with two names stored, fromTop 1 gives index 0, the outer one;
// with a single name it gives -1 and so null.
const char* nameAt(QVPtrArray* names, int fromTop)
{
    int index = static_cast<int>(names->count) - 1 - fromTop;
    return index >= 0 ? static_cast<const char*>(names->data[index]) : nullptr;
}

int indexAt(QVIntArray* indexes, int fromTop)
{
    int index = static_cast<int>(indexes->count) - 1 - fromTop;
    return index >= 0 ? indexes->data[index] : -1;
}

// ---------------------------------------------------------------------------
// Error answers.

void errorValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    // Accepts only string members of the root table, so a "message" inside a nested table or an
    // array is ignored.
    if (data->depth != 1 || kind != kJSONString || name == nullptr || payload.data.stringval == nullptr) return;
    QVVESKErrorData* errorData = static_cast<QVVESKErrorData*>(data->result);
    char** target = nullptr;
    if (strcmp(name, "error") == 0)
        target = &errorData->error;
    else if (strcmp(name, "message") == 0 || strcmp(name, "detail") == 0)
        target = &errorData->message;
    if (target == nullptr) return;
    // The last match wins: since "message" and "detail" share a target, the one that comes later
    // in the body is kept.
    qv_free(*target);
    *target = qv_strdup(payload.data.stringval);
}

// Run-loop callback posted by qv_vesk_createErrorMessage, so that the token changes on the game
// thread.
int deleteRefusedToken(void*)
{
    qv_setAccessToken(nullptr);
    return 0;
}

// ---------------------------------------------------------------------------
// Requests.

// The header block with the content type first, then the caller's lines.
char* withContentType(char* headers)
{
    Text text;
    text.append(QV_VESK_JSON_CONTENT_TYPE);
    if (headers != nullptr) {
        text.append(headers);
        wipeText(headers);
    }
    return text.take();
}

// Builds the full request path: "player/" with the pair a, "b c" becomes "/api/v2/player/?a=b+c".
// Null means memory ran out, which the senders report as kNetOutOfMemory.
char* requestPath(const char* path, const char* const* pairs)
{
    char* relative = qv_vesk_pathForRequest(path, pairs);
    if (relative == nullptr) return nullptr;
    char* full = nullptr;
    qv_asprintf(&full, "%s%s", QV_VESK_PATH_PREFIX, relative);
    qv_free(relative);
    return full;
}

int headerLength(const char* headers) { return headers != nullptr ? static_cast<int>(strlen(headers)) : 0; }

}  // namespace

extern "C" {

void qv_vesk_setServiceHost(const char* host)
{
    std::lock_guard<std::mutex> guard(hostLock());
    snprintf(serviceHost, sizeof serviceHost, "%s", host != nullptr ? host : "");
}

char* qv_getVESKServer(void)
{
    const char* override = getVESKServerOverride();
    if (override != nullptr && override[0] != 0) return qv_strdup(override);
    // The copy is made under the lock, so a concurrent qv_vesk_setServiceHost cannot change the
    // text halfway through.
    std::lock_guard<std::mutex> guard(hostLock());
    return qv_strdup(serviceHost);
}

// Evaluated afresh on each call, so the answer follows the current override and host setting. A
// missing or empty server counts as not the service.
int qv_vesk_serverIsService(void)
{
    char* server = qv_getVESKServer();
    int service = server != nullptr && server[0] != 0 && qv_http_isServiceHost(server) ? 1 : 0;
    qv_free(server);
    return service;
}

char* url_encode(const char* text)
{
    if (text == nullptr) return nullptr;
    static const char digits[] = "0123456789abcdef";
    size_t length = strlen(text);
    // The worst case is every byte becoming a three-character escape, plus the NUL.
    char* out = static_cast<char*>(qv_malloc(length * 3 + 1));
    if (out == nullptr) return nullptr;
    char* p = out;
    // Bytes are read as unsigned because the high half indexes digits; a negative char would index
    // before the table. Multi-byte UTF-8 is escaped byte by byte, and "a b/c" becomes "a+b%2fc".
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s != 0; ++s) {
        if (unreserved(*s)) {
            *p++ = static_cast<char>(*s);
        } else if (*s == ' ') {
            *p++ = '+';
        } else {
            *p++ = '%';
            *p++ = digits[*s >> 4];
            *p++ = digits[*s & 15];
        }
    }
    *p = 0;
    return out;
}

char* url_decode(const char* text)
{
    if (text == nullptr) return nullptr;
    // Decoding never lengthens a text, so the input's size is enough.
    char* out = static_cast<char*>(qv_malloc(strlen(text) + 1));
    if (out == nullptr) return nullptr;
    char* p = out;
    for (const char* s = text; *s != 0; ++s) {
        if (*s == '+') {
            *p++ = ' ';
        } else if (*s == '%' && hexValue(s[1]) >= 0 && hexValue(s[2]) >= 0) {
            *p++ = static_cast<char>(hexValue(s[1]) * 16 + hexValue(s[2]));
            // Skips the two hex digits, and the loop steps past the third character. A "%" without
            // two hex digits after it is copied as it stands, and the && order keeps a trailing
            // "%" from reading beyond the NUL.
            s += 2;
        } else {
            *p++ = *s;
        }
    }
    *p = 0;
    return out;
}

char* qv_vesk_pathForRequest(const char* path, const char* const* pairs)
{
    Text text;
    text.append(path != nullptr ? path : "");
    // Keys and values alternate, so the step is two, and a null value is sent as empty. Keys are
    // written as given; only values are encoded.
    for (int i = 0; pairs != nullptr && pairs[i] != nullptr; i += 2) {
        char* value = url_encode(pairs[i + 1] != nullptr ? pairs[i + 1] : "");
        if (value == nullptr) {
            // Marks the whole text as failed so that take() returns null instead of a path with
            // part of its query.
            text.failed = true;
            break;
        }
        text.appendByte(i == 0 ? '?' : '&');
        text.append(pairs[i]);
        text.appendByte('=');
        text.append(value);
        qv_free(value);
    }
    return text.take();
}

// Null pairs give "{}". Values are escaped but keys are copied unchanged, so a key must not
// contain quotes, backslashes or control characters.
char* qv_vesk_jsonForPairs(const char* const* pairs, int* length)
{
    Text text;
    text.appendByte('{');
    for (int i = 0; pairs != nullptr && pairs[i] != nullptr; i += 2) {
        if (i > 0) text.appendByte(',');
        text.appendByte('"');
        text.append(pairs[i]);
        text.append("\":\"");
        const char* value = pairs[i + 1] != nullptr ? pairs[i + 1] : "";
        for (const unsigned char* s = reinterpret_cast<const unsigned char*>(value); *s != 0; ++s) {
            switch (*s) {
            case '\b': text.append("\\b"); break;
            case '\t': text.append("\\t"); break;
            case '\n': text.append("\\n"); break;
            case '\f': text.append("\\f"); break;
            case '\r': text.append("\\r"); break;
            case '"': text.append("\\\""); break;
            case '\\': text.append("\\\\"); break;
            default:
                if (*s < 0x20) {
                    char escaped[8];
                    snprintf(escaped, sizeof escaped, "\\u%04x", *s);
                    text.append(escaped);
                } else {
                    text.appendByte(static_cast<char>(*s));
                }
            }
        }
        text.appendByte('"');
    }
    text.appendByte('}');
    // Must be read before take(), which resets the length to 0.
    size_t n = text.length;
    char* out = text.take();
    if (length != nullptr) *length = out != nullptr ? static_cast<int>(n) : 0;
    return out;
}

namespace {

// The required headers (see addRequiredHeaders); a non-null candidate is
// the account token sent in place of the stored one.
char* requiredHeaders(char* headers, const char* path, const char* candidate)
{
    Text text;
    if (headers != nullptr) {
        text.append(headers);
        wipeText(headers);
    }
    // Compares the relative path, before the "/api/v2/" prefix is added. Registration requests
    // therefore carry a fresh key and no token, even when a candidate was given.
    if (path != nullptr && strncmp(path, "device/register", 15) == 0) {
        static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        char key[17];
        // The bound equals the alphabet's 62 characters (10 digits and two sets of 26 letters) and
        // must change along with it.
        for (int i = 0; i < 16; ++i) key[i] = alphabet[qv_random_below(62)];
        key[16] = 0;
        text.append("Idempotency-Key: ");
        text.append(key);
        text.append("\r\n");
    } else {
        // The token goes to the web service's own host alone, which is
        // always reached over TLS.
        bool service = qv_vesk_serverIsService() != 0;
        // Off the service host even a candidate token is dropped. The candidate is duplicated so
        // that both sources give an owned copy, which is wiped below.
        char* token = !service ? nullptr : candidate != nullptr ? qv_strdup(candidate) : qv_getAccessToken();
        if (token != nullptr) {
            char* line = nullptr;
            qv_asprintf(&line, "Authorization: Token %s\r\n", token);
            if (line != nullptr) {
                text.append(line);
                wipeText(line);
            }
            wipeText(token);
        }
    }
    // take() frees a failed text without clearing it, so whatever was already appended, possibly a
    // token, is zeroed first.
    if (text.failed && text.data != nullptr) qv_zeroize(text.data, text.length);
    return text.take();
}

int postWithJSON(const char* path, const char* const* pairs, const char* candidate, qv_simpleHTTPCallback callback,
                 void* userdata)
{
    char* server = qv_getVESKServer();
    char* full = requestPath(path, nullptr);
    char* block = requiredHeaders(withContentType(nullptr), path, candidate);
    int bodyLength = 0;
    char* body = pairs != nullptr ? qv_vesk_jsonForPairs(pairs, &bodyLength) : nullptr;
    int result = kNetConnectionFailed;
    // With no headers to add the block is an empty string, not null, so a null block here means
    // memory ran out.
    if (full == nullptr || block == nullptr || (pairs != nullptr && body == nullptr)) {
        result = kNetOutOfMemory;
    } else if (server != nullptr && server[0] != 0) {
        result = qv_http_post(server, full, block, headerLength(block), body, bodyLength, callback, userdata);
        // The HTTP call takes over the block and body whatever it returns; clearing the pointers
        // keeps the cleanup below from freeing them again.
        block = nullptr;
        body = nullptr;
    }
    wipeText(block);
    qv_free(body);
    qv_free(full);
    qv_free(server);
    // Runs on the caller's thread before this function returns. Userdata that the callback frees
    // is already gone when the caller sees the failure code, so the caller must not free it too.
    if (result != 0 && callback != nullptr) callback(result, nullptr, 0, userdata);
    return result;
}

}  // namespace

char* addRequiredHeaders(char* headers, const char* path) { return requiredHeaders(headers, path, nullptr); }

int qv_sendVESKRequest(const char* path, const char* const* queryPairs, char* headers,
                       qv_simpleHTTPCallback callback, void* userdata)
{
    char* server = qv_getVESKServer();
    char* full = requestPath(path, queryPairs);
    // The caller's headers are consumed here, before the server is checked, so they are gone on
    // every outcome and must not be reused.
    char* block = addRequiredHeaders(headers, path);
    int result = kNetConnectionFailed;
    if (server != nullptr && server[0] != 0 && full != nullptr) {
        result = qv_http_get(server, full, block, headerLength(block), callback, userdata);
        block = nullptr;
    } else if (full == nullptr) {
        result = kNetOutOfMemory;
    }
    wipeText(block);
    qv_free(full);
    qv_free(server);
    if (result != 0 && callback != nullptr) callback(result, nullptr, 0, userdata);
    return result;
}

int qv_sendVESKPostWithJSON(const char* path, const char* const* pairs, qv_simpleHTTPCallback callback,
                            void* userdata)
{
    return postWithJSON(path, pairs, nullptr, callback, userdata);
}

// A null token does not mean "send none": requiredHeaders then falls back to the stored token.
int qv_sendVESKPostWithJSONAndToken(const char* path, const char* const* pairs, const char* token,
                                    qv_simpleHTTPCallback callback, void* userdata)
{
    return postWithJSON(path, pairs, token, callback, userdata);
}

int qv_sendVESKPostWithFile(const char* path, const char* const* queryPairs, SDFileHandle* file,
                            qv_uploadCallback callback, void* userdata)
{
    char* server = qv_getVESKServer();
    char* full = requestPath(path, queryPairs);
    char* block = addRequiredHeaders(withContentType(nullptr), path);
    int result = kNetConnectionFailed;
    // Memory failure is tested before the missing server, so it is the one reported when both
    // apply. In either case the file has not been read or closed.
    if (full == nullptr || block == nullptr) {
        result = kNetOutOfMemory;
    } else if (server != nullptr && server[0] != 0) {
        result = qv_http_uploadFile(server, full, block, headerLength(block), file, callback, userdata);
        block = nullptr;
    }
    wipeText(block);
    qv_free(full);
    qv_free(server);
    if (result != 0 && callback != nullptr) callback(nullptr, result, nullptr, 0, userdata);
    return result;
}

int qv_vesk_decodeJSON(const char* text, QVVESKParserData* parserData)
{
    if (parserData == nullptr) return 0;
    json_decoder decoder = {};
    decoder.decodeError = decodeError;
    decoder.willDecodeSublist = willDecodeSublist;
    decoder.shouldDecodeTableValue = nullptr;
    decoder.didDecodeTableValue = didDecodeTableValue;
    decoder.shouldDecodeArrayValueAtIndex = shouldDecodeArrayValueAtIndex;
    decoder.didDecodeArrayValue = didDecodeArrayValue;
    decoder.didDecodeSublist = didDecodeSublist;
    decoder.userdata = parserData;
    // The stacks are set up anew on each call, so a record serves one decode and must be freed
    // before another, or the earlier storage is lost.
    qv_ptrArray_init(&parserData->arrayNames, 4);
    qv_intArray_init(&parserData->arrayIndexes, 4);
    qv_ptrArray_init(&parserData->tableNames, 4);
    return json_decodeString(&decoder, text != nullptr ? text : "", nullptr);
}

void freeQVVESKParserData(QVVESKParserData* parserData)
{
    if (parserData == nullptr) return;
    qv_free(parserData->currentKey);
    qv_free(parserData->errorText);
    parserData->currentKey = parserData->errorText = nullptr;
    // A decode that stops on an error leaves the names of lists it had not yet left on the stacks;
    // they are freed here. The result pointer is untouched, as it belongs to the caller.
    for (uint32_t i = 0; i < parserData->arrayNames.count; ++i) qv_free(parserData->arrayNames.data[i]);
    for (uint32_t i = 0; i < parserData->tableNames.count; ++i) qv_free(parserData->tableNames.data[i]);
    qv_ptrArray_deinit(&parserData->arrayNames);
    qv_intArray_deinit(&parserData->arrayIndexes);
    qv_ptrArray_deinit(&parserData->tableNames);
}

// In [[7,8]], while 8 is decoded, the current index is 1 and the parent index 0. In a single array
// the parent index is -1.
int qv_vesk_currentArrayIndex(QVVESKParserData* parserData) { return indexAt(&parserData->arrayIndexes, 0); }
int qv_vesk_parentArrayIndex(QVVESKParserData* parserData) { return indexAt(&parserData->arrayIndexes, 1); }
const char* qv_vesk_currentArrayName(QVVESKParserData* parserData) { return nameAt(&parserData->arrayNames, 0); }
const char* qv_vesk_parentArrayName(QVVESKParserData* parserData) { return nameAt(&parserData->arrayNames, 1); }
const char* qv_vesk_currentTableName(QVVESKParserData* parserData) { return nameAt(&parserData->tableNames, 0); }
const char* qv_vesk_parentTableName(QVVESKParserData* parserData) { return nameAt(&parserData->tableNames, 1); }

void qv_parseVESKErrorJSON(QVVESKErrorData* errorData, const char* body, size_t bodyLength)
{
    if (errorData == nullptr) return;
    // Only the first byte is tested, so an array, an HTML page or a body with leading white space
    // gets the fixed texts. Existing fields are freed first, so the record must start zeroed or
    // hold heap texts.
    if (body == nullptr || bodyLength == 0 || body[0] != '{') {
        qv_free(errorData->error);
        qv_free(errorData->message);
        errorData->error = qv_strdup("Bad response");
        errorData->message = qv_strdup("Bad response from server.");
        return;
    }
    char* text = qv_strndup(body, bodyLength);
    if (text == nullptr) return;
    QVVESKParserData data = {};
    data.valueCallback = errorValue;
    data.result = errorData;
    qv_vesk_decodeJSON(text, &data);
    // A decode error is only printed; members read before it stay in errorData and can still
    // become the message.
    if (data.errorText != nullptr) printf("VESK Error decoding error message: %s\n", data.errorText);
    freeQVVESKParserData(&data);
    qv_free(text);
}

void qv_freeVESKErrorData(QVVESKErrorData* errorData)
{
    if (errorData == nullptr) return;
    qv_free(errorData->error);
    qv_free(errorData->message);
    errorData->error = errorData->message = nullptr;
}

char* qv_vesk_createErrorMessage(int status, const char* body, size_t bodyLength)
{
    char* out = nullptr;
    // A body means the server answered; without one the status is a failure on the device's side
    // and gets its own wording.
    if (body != nullptr) {
        QVVESKErrorData errorData = {};
        qv_parseVESKErrorJSON(&errorData, body, bodyLength);
        // The message is preferred over the error, and the status is the last resort: {"a":1} with
        // status 500 gives "Server Error: 500". An empty body is not that case, as the parser
        // fills in "Bad response from server."
        if (errorData.message != nullptr) {
            // The token is the game thread's: its deletion is posted there.
            if (strcmp(errorData.message, QV_VESK_INVALID_TOKEN_MESSAGE) == 0 && qv_vesk_serverIsService())
                addRunloopCallback(deleteRefusedToken, nullptr);
            out = errorData.message;
            // The text now belongs to the caller; clearing the field keeps qv_freeVESKErrorData
            // from freeing it.
            errorData.message = nullptr;
        } else if (errorData.error != nullptr) {
            out = errorData.error;
            errorData.error = nullptr;
        } else {
            qv_asprintf(&out, "Server Error: %d", status);
        }
        qv_freeVESKErrorData(&errorData);
    } else if (status == kNetNotConnectedToAP) {
        out = qv_strdup("Wi-Fi not available");
    } else {
        qv_asprintf(&out, "Internal Error: %i", status);
    }
    return out;
}

}  // extern "C"
