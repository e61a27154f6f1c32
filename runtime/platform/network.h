// The network driver of the platform contract: the runtime never opens a
// socket itself. Every network step runs on the host's one network thread
// (queued with qv_network_runCommand, run one at a time in order); the host
// keeps up to four connections in numbered slots and fills each one's ring
// buffer as bytes arrive. Results are the runtime's network error numbers
// (net/tcp.h): -2 busy, -3 write error, -16 not connected to an access point,
// -19 connection closed, -21 connection failed.
#ifndef QV_PLATFORM_NETWORK_H
#define QV_PLATFORM_NETWORK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct RingBuffer;

typedef void (*QVNetworkStep)(void* data);
typedef void (*QVNetworkCallback)(void* userdata);

// One entry of a scan result; the array ends with a null ssid. The array is
// one game-heap block the receiver frees with qv_free; the names belong to
// the host.
typedef struct QVAccessPointInfo {
    const char* ssid;
    int32_t rssi;
    int32_t channel;
    int32_t sectype;
} QVAccessPointInfo;

typedef void (*QVScanCallback)(QVAccessPointInfo* accessPoints, void* userdata);
typedef void (*QVConnectCallback)(int connected);

// 0 queued, -1 when the network thread cannot run. Any thread.
int qv_network_runCommand(QVNetworkStep step, void* data);
// Marks the network running (the first start after a stop waits for the
// simulated access point). Network thread.
int qv_network_start(void);
// Drops the queued steps, closes every slot, ends the network thread, then
// resets the runtime's connections (qv_tcp_resetConnections).
void qv_network_stop(void);
void qv_network_inactivity_timeout(void);

// Slot 0-3, or -16, -2, -21. The ring buffer is emptied and then filled by
// the host as bytes arrive. Network thread.
int qv_network_open(void* reserved, const char* host, int port, int tls, int connectTimeoutMs,
                    struct RingBuffer* readBuffer);
// The length written, or -16, -3, -19; -5 when the peer took nothing for
// the host's idle time-out (the connection is then closed). Network thread.
int qv_network_send(int slot, const void* data, size_t length);
// 0, or -19 for an empty slot. The slot's closed callback runs when the
// connection goes away.
int qv_network_close(int slot);
// Null clears a hook. Either thread; an empty slot is left alone.
void qv_network_setDataAvailableCallback(int slot, QVNetworkCallback callback, void* userdata);
void qv_network_setClosedCallback(int slot, QVNetworkCallback callback, void* userdata);

// A function the network thread calls between its steps and reads, at least
// every 50 ms while it runs (time-outs are checked there). Null clears it.
// Any thread.
void qv_network_setTickCallback(QVNetworkCallback callback, void* userdata);

int qv_network_isUnavailable(void);
// 2 when the internet is unreachable, else 1 connected to an access point or 0.
int qv_network_getConnectionStatus(void);
int qv_network_isConnectedToAP(void);
const char* qv_network_getIPAddress(void);
const char* qv_network_getMACAddress(void);
void qv_network_ntp_sync(void);
void qv_network_resumeIfNeeded(void);

int qv_network_scan(int maxCount, QVScanCallback callback, void* userdata);
int qv_network_connectToAP(const char* ssid, const char* password, QVConnectCallback callback);
int qv_network_disconnectFromAP(void);

void qv_network_debuglog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
