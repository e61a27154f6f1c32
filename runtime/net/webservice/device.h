// The device endpoints: the device's settings on the service and the
// catalog-update check with its flag.
#ifndef QV_NET_WEBSERVICE_DEVICE_H
#define QV_NET_WEBSERVICE_DEVICE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_VESK_CATALOG_BUNDLE "/System/Catalog.qvx"
#define QV_VESK_CATALOG_LED_BIT (1u << 4)

typedef struct QVVESKDeviceInfo {
    char* firmwareChannel;
    char* name;
} QVVESKDeviceInfo;

// The record lives only during the callback; the message is freed after
// it. Network thread.
typedef void (*QVVESKDeviceInfoCallback)(QVVESKDeviceInfo* deviceInfo, const char* errorMessage);
typedef void (*QVVESKCatalogCallback)(int updated);

// GET "device/settings/"; the queueing result.
int qv_getVESKDeviceInfo(QVVESKDeviceInfoCallback callback);
// Only when the catalog bundle exists: GET "games/catalog/updated/" and true;
// a 200 answer sets the catalog flag and the LED bit. Without the bundle
// nothing is sent and the result is false.
bool qv_checkVESKCatalogUpdate(QVVESKCatalogCallback callback);
void qv_indicateVESKCatalogUpdated(void);
bool qv_VESKCatalogUpdated(void);

#ifdef __cplusplus
}
#endif

#endif
