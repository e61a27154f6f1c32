/*
 * Fetches the device's time zone in three hops. qv_fetchLocalTime sends a request, timeCompleted
 * copies the answer and queues it on the runloop, and deliverTime decodes it into the settings and
 * calls the callback. The hops share fetchState, which callers poll, and fetchGeneration, which
 * ties an answer to the game load that asked for it. A request that cannot be queued takes a
 * shorter path, where timeCompleted reports the failure at once.
 */
#include "system/localtime.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <charconv>

#include "api/system_calls.h"
#include "base/json/json.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "net/tcp.h"
#include "net/webservice/core.h"
#include "system/settings.h"

namespace {

// Read and written on the game thread and the network thread.
std::atomic<int> fetchState{kLocalTimeIdle};
// The runloop generation of the latest fetch. It tells a running fetch from one left over from an
// earlier load.
std::atomic<uint32_t> fetchGeneration{0};
// Set while qv_fetchLocalTime queues: a completion called at once is the
// request failing to queue.
thread_local bool queueing = false;

// Handed to the request and freed by timeCompleted, also when queueing fails, so qv_fetchLocalTime
// must not touch it after sending.
struct TimeRequest {
    QVLocalTimeCallback callback;
};

// Owns its copy of the body. deliverTime frees both, or timeCompleted does when the runloop
// refuses the answer.
struct TimeAnswer {
    QVLocalTimeCallback callback;
    int status;
    char* body;
};

const char* stringOrNull(json_value value) { return value.type == kJSONString ? value.data.stringval : nullptr; }

// The offset in seconds: an integer, a float truncated, a string read as a
// decimal integer, true as 1; anything else 0.
int32_t offsetSeconds(json_value value)
{
    switch (value.type) {
    case kJSONInteger: return value.data.intval;
    case kJSONFloat: {
        float f = value.data.floatval;
        // Written as a negated range test so that NaN fails it too; converting a float outside the
        // int32_t range is undefined.
        if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
        return int32_t(f);
    }
    case kJSONString: {
        const char* text = value.data.stringval;
        int32_t seconds = 0;
        if (text == nullptr) return 0;
        // std::from_chars takes a minus sign but no plus, so "+3600" is read from its first digit.
        // Text after the digits is ignored, and a number out of range gives 0.
        if (text[0] == '+') text++;
        if (std::from_chars(text, text + strlen(text), seconds).ec != std::errc()) return 0;
        return seconds;
    }
    case kJSONTrue: return 1;
    default: return 0;
    }
}

void localTimeJSONDecodeValue(json_decoder*, const char* key, json_value value)
{
    if (key == nullptr) return;
    if (strcmp(key, "success") == 0) {
        bool fails = value.type == kJSONFalse || value.type == kJSONNull || value.type == kJSONArray ||
                     value.type == kJSONTable || (value.type == kJSONInteger && value.data.intval == 0) ||
                     (value.type == kJSONFloat && value.data.floatval == 0.0f) ||
                     (value.type == kJSONString && (value.data.stringval == nullptr || value.data.stringval[0] == 0));
        // Only the state changes here: the other keys of the same answer are still stored.
        if (fails) fetchState.store(kLocalTimeError);
    } else if (strcmp(key, "country_name") == 0) {
        qv_setTimezoneCountry(stringOrNull(value));
    } else if (strcmp(key, "region_name") == 0) {
        qv_setTimezoneRegion(stringOrNull(value));
    } else if (strcmp(key, "city") == 0) {
        qv_setTimezoneCity(stringOrNull(value));
    } else if (strcmp(key, "gmt_offset") == 0) {
        // The setting is in minutes: 19800 seconds become 330. The division drops a part minute
        // towards zero.
        qv_setTimezoneOffset(offsetSeconds(value) / 60);
    }
}

void ignoreError(json_decoder*, const char*, int) {}

// The answer on the game thread, which owns the settings it changes.
int deliverTime(void* userdata)
{
    TimeAnswer* answer = static_cast<TimeAnswer*>(userdata);
    bool success = false;
    if (answer->status == 200 && answer->body != nullptr && answer->body[0] != 0) {
        // Set before decoding, so that an error state raised by a "success" value stays. The
        // callback then still gets true, as it reports only that the body decoded.
        fetchState.store(kLocalTimeIdle);
        success = qv_applyLocalTimeAnswer(answer->body);
    } else {
        fetchState.store(answer->status == kNetNotConnectedToAP ? kLocalTimeNoWiFi : kLocalTimeError);
    }
    if (answer->callback != nullptr) answer->callback(success);
    qv_free(answer->body);
    qv_free(answer);
    return 0;
}

void timeCompleted(int status, const char* body, size_t length, void* userdata)
{
    TimeRequest* request = static_cast<TimeRequest*>(userdata);
    QVLocalTimeCallback callback = request->callback;
    qv_free(request);
    if (queueing) {
        // Not queued: qv_fetchLocalTime reports it.
        fetchState.store(kLocalTimeError);
        if (callback != nullptr) callback(false);
        return;
    }
    TimeAnswer* answer = static_cast<TimeAnswer*>(qv_calloc(1, sizeof(TimeAnswer)));
    if (answer != nullptr) {
        answer->callback = callback;
        answer->status = status;
        // A failed copy leaves the body null, which deliverTime treats as an error even with
        // status 200.
        answer->body = body != nullptr ? qv_strndup(body, length) : nullptr;
    }
    if (answer == nullptr || !addRunloopCallbackForGeneration(fetchGeneration.load(), deliverTime, answer)) {
        // Nobody will hear the answer; a later fetch may start.
        if (answer != nullptr) qv_free(answer->body);
        qv_free(answer);
        fetchState.store(kLocalTimeError);
    }
}

}  // namespace

extern "C" {

int qv_fetchLocalTime(QVLocalTimeCallback callback)
{
    uint32_t generation = qv_runloopGeneration();
    // A fetch of an earlier game load was dropped with that load.
    if (fetchState.load() == kLocalTimeFetching && fetchGeneration.load() == generation) {
        if (callback != nullptr) callback(true);
        return 0;
    }
    TimeRequest* request = static_cast<TimeRequest*>(qv_calloc(1, sizeof(TimeRequest)));
    if (request == nullptr) {
        fetchState.store(kLocalTimeError);
        if (callback != nullptr) callback(false);
        return kNetOutOfMemory;
    }
    request->callback = callback;
    // Generation and state are stored before sending because the completion may run before the
    // send returns; stored later, kLocalTimeFetching could overwrite its result.
    fetchGeneration.store(generation);
    fetchState.store(kLocalTimeFetching);
    // Being per thread, the flag does not mislead a completion that arrives on the network thread
    // during the send.
    queueing = true;
    int result = qv_sendVESKRequest("device/time/", nullptr, nullptr, timeCompleted, request);
    queueing = false;
    if (result != 0) printf("ERROR fetching time: %d\n", result);
    return result;
}

bool qv_applyLocalTimeAnswer(const char* body)
{
    json_decoder decoder = {};
    decoder.decodeError = ignoreError;
    decoder.didDecodeTableValue = localTimeJSONDecodeValue;
    return json_decodeString(&decoder, body != nullptr ? body : "", nullptr) != 0;
}

int qv_getLocalTimeFetchState(void) { return fetchState.load(); }

void qv_resetTimeFetchError(void)
{
    for (int state : {kLocalTimeError, kLocalTimeNoWiFi}) {
        // Set afresh for each state because a failed exchange overwrites it. The exchange leaves a
        // fetch that has just started alone.
        int expected = state;
        fetchState.compare_exchange_strong(expected, kLocalTimeIdle);
    }
}

}  // extern "C"
