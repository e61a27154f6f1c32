// The web-service client's shared machinery: which server is addressed,
// how request paths, queries, headers and JSON bodies are built, the JSON
// decoder that tracks where it is in an answer, and the one-line messages
// failed answers become. Every request goes through the simple-request
// queue (net/simple_http.h): one at a time, completions on the network
// thread unless an endpoint posts them to the game thread.
//
// Endpoint paths are relative and end in "/"; they are requested under
// "/api/v2/". A pair list is an array of key and value texts, ended by a
// null key.
#ifndef QV_NET_WEBSERVICE_CORE_H
#define QV_NET_WEBSERVICE_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "base/datastructs.h"
#include "base/json/json.h"
#include "net/simple_http.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_VESK_PATH_PREFIX "/api/v2/"
#define QV_VESK_JSON_CONTENT_TYPE "Content-Type: application/json; charset=utf-8\r\n"
#define QV_VESK_INVALID_TOKEN_MESSAGE "The provided device token was invalid."

// The built-in web-service host, a host setting ("name" or "name:port");
// empty (the default) turns the web service off unless the host's override
// (getVESKServerOverride) names one.
void qv_vesk_setServiceHost(const char* host);
// A game-heap copy of the server requests go to (the override when set,
// else the built-in host); the caller frees it. "" when the service is off.
char* qv_getVESKServer(void);

// 1 when requests go to the web service's own host, which is reached over
// TLS alone: only then do they carry the account token, and only then may
// an answer change or delete the stored token.
int qv_vesk_serverIsService(void);

// New texts the caller frees (qv_free).
char* url_encode(const char* text);
char* url_decode(const char* text);
// path + "?k=v&k=v..." with the values URL-encoded.
char* qv_vesk_pathForRequest(const char* path, const char* const* pairs);
// A flat JSON object of text members; *length (when given) its length.
char* qv_vesk_jsonForPairs(const char* const* pairs, int* length);
// Appends the required headers for the path to the header block (taken
// over; may be null) and returns the new block: an "Idempotency-Key" for
// "device/register" paths, else the account token when one is stored and
// the server is the web service's own host (reached over TLS only).
char* addRequiredHeaders(char* headers, const char* path);

// GET of "/api/v2/" + path + query; the header block becomes the request's.
// When queueing fails, callback(failure, NULL, 0, userdata) is called at
// once and the failure returned.
int qv_sendVESKRequest(const char* path, const char* const* queryPairs, char* headers,
                       qv_simpleHTTPCallback callback, void* userdata);
// POST of the pairs as a flat JSON object (null pairs: no body).
int qv_sendVESKPostWithJSON(const char* path, const char* const* pairs, qv_simpleHTTPCallback callback,
                            void* userdata);
// The same POST with `token` as the account token header in place of the
// stored one (the stored token is left as it is).
int qv_sendVESKPostWithJSONAndToken(const char* path, const char* const* pairs, const char* token,
                                    qv_simpleHTTPCallback callback, void* userdata);
// POST of the rest of an open file; a failure to queue calls back with a
// null query.
int qv_sendVESKPostWithFile(const char* path, const char* const* queryPairs, SDFileHandle* file,
                            qv_uploadCallback callback, void* userdata);

// One JSON decode of an answer. The caller zeroes it, sets valueCallback
// and result, decodes, then frees it with freeQVVESKParserData.
typedef struct QVVESKParserData QVVESKParserData;
// For every scalar value (kind 1 true, 2 false, 3 integer, 4 float, 5
// string): name is the member's name, or the current array's name for an
// array element.
typedef void (*QVVESKValueCallback)(QVVESKParserData* parserData, const char* name, int kind, json_value payload);

struct QVVESKParserData {
    // Arrays and tables entered and not left; the root counts, so a root
    // table's members are at depth 1. An int: the reader nests deeper than
    // a byte counts.
    int depth;
    char* currentKey;
    char* errorText;  // the reader's last error, null after a clean decode
    QVPtrArray arrayNames;
    QVIntArray arrayIndexes;
    QVPtrArray tableNames;
    QVVESKValueCallback valueCallback;
    void* result;
};

int qv_vesk_decodeJSON(const char* text, QVVESKParserData* parserData);
void freeQVVESKParserData(QVVESKParserData* parserData);
// The 0-based index of the element being decoded in the innermost array,
// or -1 outside arrays; the parent forms look one level further out.
int qv_vesk_currentArrayIndex(QVVESKParserData* parserData);
int qv_vesk_parentArrayIndex(QVVESKParserData* parserData);
const char* qv_vesk_currentArrayName(QVVESKParserData* parserData);
const char* qv_vesk_parentArrayName(QVVESKParserData* parserData);
const char* qv_vesk_currentTableName(QVVESKParserData* parserData);
const char* qv_vesk_parentTableName(QVVESKParserData* parserData);

typedef struct QVVESKErrorData {
    char* error;
    char* message;
} QVVESKErrorData;

// Reads an error answer's "error", "message" and "detail" members; a body
// that is not a JSON object gives "Bad response".
void qv_parseVESKErrorJSON(QVVESKErrorData* errorData, const char* body, size_t bodyLength);
void qv_freeVESKErrorData(QVVESKErrorData* errorData);
// The message for a failed answer (caller frees). The service's
// QV_VESK_INVALID_TOKEN_MESSAGE also deletes the stored token (on the game
// thread, at its next run-loop pass) when the server is the service's own
// host (qv_vesk_serverIsService): a host reached in plain HTTP cannot.
char* qv_vesk_createErrorMessage(int status, const char* body, size_t bodyLength);

// The service's UTC time: callback(body, errorMessage) on the game thread,
// in the generation of the load that asked. 0 when queued, else the
// failure (-20 without a stored token), which also calls back.
typedef void (*QVVESKTimeCallback)(const char* body, const char* errorMessage);
int qv_getVESKUTCTime(QVVESKTimeCallback callback);

// Whether the service accepts the stored token: callback(status == 200,
// body, bodyLength) on the network thread.
typedef void (*QVVESKVerifyCallback)(int verified, const char* body, size_t bodyLength);
void qv_verifyVESKRegistration(QVVESKVerifyCallback callback);
// Whether the service accepts a candidate token, sent for this one request;
// the stored token is neither read nor changed.
void qv_verifyVESKRegistrationWithToken(const char* token, QVVESKVerifyCallback callback);

#ifdef __cplusplus
}
#endif

#endif
