/*
 * Asks the web service for the device's settings and for news of the catalog, and keeps the flag
 * that the game thread reads to learn of a catalog update. Each request carries the caller's
 * callback to a completion function, which takes it back out, calls it and frees what was decoded.
 * Flag and light can be set in two ways: by a 200 answer, or directly by the game thread.
 */
#include "net/webservice/device.h"

#include <stdio.h>

#include <atomic>

#include "base/filesys.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "net/webservice/answers.h"
#include "net/webservice/core.h"

namespace {

// Set on the network thread, read on the game thread.
std::atomic<bool> catalogUpdated{false};

using qv_vesk::newRequest;
using qv_vesk::takeCallback;

void settingsValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    // Only strings two levels down are taken; the same names at the root or deeper are ignored.
    if (data->depth != 2 || kind != kJSONString) return;
    QVVESKDeviceInfo* info = static_cast<QVVESKDeviceInfo*>(data->result);
    if (qv_vesk::isMember(data, name, "firmware_channel"))
        qv_vesk::replaceText(&info->firmwareChannel, qv_vesk::stringCopy(kind, payload));
    else if (qv_vesk::isMember(data, name, "name"))
        qv_vesk::replaceText(&info->name, qv_vesk::stringCopy(kind, payload));
}

void settingsCompleted(int status, const char* body, size_t length, void* userdata)
{
    QVVESKDeviceInfoCallback callback = takeCallback<QVVESKDeviceInfoCallback>(userdata);
    if (status == 200 && body != nullptr) {
        // The record starts zeroed, so a member that the answer lacks reaches the callback as
        // null.
        QVVESKDeviceInfo info = {};
        qv_vesk::decodeAnswer("device/settings", body, length, settingsValue, &info);
        if (callback != nullptr) callback(&info, nullptr);
        qv_free(info.firmwareChannel);
        qv_free(info.name);
        return;
    }
    char* message = qv_vesk_createErrorMessage(status, body, length);
    if (callback != nullptr) callback(nullptr, message);
    qv_free(message);
}

// The notification light belongs to the game thread.
int lightCatalogLED(void*)
{
    setLEDState(QV_VESK_CATALOG_LED_BIT);
    return 0;
}

void catalogCompleted(int status, const char*, size_t, void* userdata)
{
    QVVESKCatalogCallback callback = takeCallback<QVVESKCatalogCallback>(userdata);
    if (status == 200) {
        catalogUpdated.store(true);
        // This runs on the network thread, so the light is left to the run loop, while the atomic
        // flag can be set here at once.
        addRunloopCallback(lightCatalogLED, nullptr);
    }
    if (callback != nullptr) callback(status == 200);
}

}  // namespace

extern "C" {

int qv_getVESKDeviceInfo(QVVESKDeviceInfoCallback callback)
{
    qv_vesk::Request* request = newRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) return kNetOutOfMemory;
    return qv_sendVESKRequest("device/settings/", nullptr, nullptr, settingsCompleted, request);
}

bool qv_checkVESKCatalogUpdate(QVVESKCatalogCallback callback)
{
    if (sd_filesize(QV_VESK_CATALOG_BUNDLE) == -1) return false;
    char* header = nullptr;
    qv_asprintf(&header, "If-Modified-Since: %u\r\n", 946684800u);
    qv_vesk::Request* request = newRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) {
        qv_free(header);
        return true;
    }
    qv_sendVESKRequest("games/catalog/updated/", nullptr, header, catalogCompleted, request);
    return true;
}

// Sets the light directly, without the run loop, so it has to be called on the game thread.
void qv_indicateVESKCatalogUpdated(void)
{
    catalogUpdated.store(true);
    setLEDState(QV_VESK_CATALOG_LED_BIT);
}

bool qv_VESKCatalogUpdated(void) { return catalogUpdated.load(); }

}  // extern "C"
