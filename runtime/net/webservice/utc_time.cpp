// The service's UTC time: a GET of "device/utctime/" carrying only the
// account token, answered on the game thread.
#include <string.h>

#include "base/mem.h"
#include "base/runloop.h"
#include "base/system_reads.h"
#include "net/webservice/core.h"

namespace {

// Passed to qv_http_get as userdata. timeCompleted frees it after a request that started, and
// qv_getVESKUTCTime frees it when the start fails.
struct TimeRequest {
    QVVESKTimeCallback callback;
    uint32_t generation;  // the load that asked: a later load drops the answer
};

// At most one of body and errorMessage is set; both belong to this record.
struct TimeAnswer {
    QVVESKTimeCallback callback;
    char* body;
    char* errorMessage;
};

// Runs from the run loop and frees the answer once the callback returns, so a callback must copy
// any text it wants to keep.
int deliverTime(void* data)
{
    TimeAnswer* answer = static_cast<TimeAnswer*>(data);
    if (answer->callback != nullptr) answer->callback(answer->body, answer->errorMessage);
    qv_free(answer->body);
    qv_free(answer->errorMessage);
    qv_free(answer);
    return 0;
}

// Copies the text before queueing, because deliverTime runs later. A 200 with a null body takes
// the error branch.
void postTime(QVVESKTimeCallback callback, uint32_t generation, int status, const char* body, size_t length)
{
    TimeAnswer* answer = static_cast<TimeAnswer*>(qv_calloc(1, sizeof(TimeAnswer)));
    if (answer == nullptr) return;
    answer->callback = callback;
    if (status == 200 && body != nullptr)
        answer->body = qv_strndup(body, length);
    else
        answer->errorMessage = qv_vesk_createErrorMessage(status, body, length);
    // When the answer is not queued, deliverTime never gets it, so it is freed here and the
    // callback is not called.
    if (!addRunloopCallbackForGeneration(generation, deliverTime, answer)) {
        qv_free(answer->body);
        qv_free(answer->errorMessage);
        qv_free(answer);
    }
}

void timeCompleted(int status, const char* body, size_t length, void* userdata)
{
    TimeRequest* request = static_cast<TimeRequest*>(userdata);
    postTime(request->callback, request->generation, status, body, length);
    qv_free(request);
}

}  // namespace

// A failure to start is reported twice: as the nonzero return value and as an error message posted
// to the callback.
extern "C" int qv_getVESKUTCTime(QVVESKTimeCallback callback)
{
    uint32_t generation = qv_runloopGeneration();
    char* token = qv_getAccessToken();
    if (token == nullptr || token[0] == 0) {
        if (token != nullptr) qv_free(token);
        postTime(callback, generation, kNetPermissionDenied, nullptr, 0);
        return kNetPermissionDenied;
    }
    // The token was needed only to see that one exists; this copy is wiped before it is freed.
    qv_zeroize(token, strlen(token));
    qv_free(token);
    TimeRequest* request = static_cast<TimeRequest*>(qv_malloc(sizeof(TimeRequest)));
    if (request == nullptr) {
        postTime(callback, generation, kNetOutOfMemory, nullptr, 0);
        return kNetOutOfMemory;
    }
    request->callback = callback;
    request->generation = generation;
    char* server = qv_getVESKServer();
    // The header block is the token line alone (none off the service's host).
    char* headers = addRequiredHeaders(nullptr, "device/utctime/");
    int result = kNetConnectionFailed;
    if (server != nullptr && server[0] != 0) {
        result = qv_http_get(server, QV_VESK_PATH_PREFIX "device/utctime/", headers,
                             headers != nullptr ? static_cast<int>(strlen(headers)) : 0, timeCompleted, request);
        // The header block now belongs to qv_http_get, whatever its result; clearing the pointer
        // keeps the cleanup below from freeing it again.
        headers = nullptr;
    }
    if (headers != nullptr) {
        qv_zeroize(headers, strlen(headers));
        qv_free(headers);
    }
    qv_free(server);
    // Covers an empty server too, where result is still kNetConnectionFailed.
    if (result != 0) {
        qv_free(request);
        postTime(callback, generation, result, nullptr, 0);
    }
    return result;
}
