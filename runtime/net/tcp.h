// TCP (optionally TLS) connections for games and for the HTTP client, over
// the host's network driver (platform/network.h). Every step that talks to
// the network runs on the network thread; the game reads what the driver has
// already put into the connection's ring buffer, so a read never waits.
// Results for the game (open, network enable) come through the run loop, in
// the generation of the load that asked for them.
#ifndef QV_NET_TCP_H
#define QV_NET_TCP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#endif

#include "base/ringbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// The runtime's network error numbers, shared with the driver.
enum {
    kNetOK = 0,
    kNetNoDevice = -1,
    kNetBusy = -2,
    kNetWriteError = -3,
    kNetWriteBusy = -4,
    kNetWriteTimeout = -5,
    kNetReadError = -6,
    kNetReadBusy = -7,
    kNetReadTimeout = -8,
    kNetReadOverflow = -9,
    kNetFrameError = -10,
    kNetBadResponse = -11,
    kNetErrorResponse = -12,
    kNetResetTimeout = -13,
    kNetBufferTooSmall = -14,
    kNetUnexpectedResponse = -15,
    kNetNotConnectedToAP = -16,
    kNetNotImplemented = -17,
    kNetConnectionTimedOut = -18,
    kNetConnectionClosed = -19,
    kNetPermissionDenied = -20,
    kNetConnectionFailed = -21,
    kNetOutOfMemory = -22,
};

typedef struct TCPConnection TCPConnection;
typedef void (*TCPConnectionCallback)(TCPConnection* connection, int error, void* userdata);
typedef void (*TCPClosedCallback)(void* userdata);
typedef void (*TCPDataCallback)(void* userdata);

#ifdef __cplusplus
// Words the game thread and the network thread both change are atomics.
struct TCPConnection {
    TCPConnection* next;          // open-connection list, under the module lock
    std::atomic<int> refcount;
    std::atomic<int> handle;      // driver slot, -1 while not open
    char* host;
    int port;
    uint8_t tls;
    void* userdata;
    int connectTimeout;           // ms, handed to the driver's open
    int readTimeout;              // ms, bounds the copy loop of a read
    std::atomic<int> error;
    std::atomic<int> sentBytesPending;
    std::atomic<uint8_t> closedLocally;
    TCPClosedCallback closedCallback;
    void* closedUserdata;
    int readBufferSize;
    std::atomic<RingBuffer*> readBuffer;
    uint32_t generation;          // load that opened it: its posted results carry it
    std::atomic<int> slot;        // the driver slot this record holds, as the network thread sees it
};
#endif

TCPConnection* qv_tcp_new(const char* host, int port, int tls);
void qv_tcp_init(TCPConnection* connection, const char* host, int port, int tls);
// Closes an open connection and gives back its buffer and host copy; the
// record itself stays (the HTTP layer embeds it).
void qv_tcp_deinit(TCPConnection* connection);
TCPConnection* qv_tcp_retain(TCPConnection* connection);
void qv_tcp_release(TCPConnection* connection);

// 0 queued (openCallback then comes through the run loop), -20 without the
// game's network permission (no callback), -1 when the network thread
// cannot run.
int qv_tcp_open(TCPConnection* connection, TCPConnectionCallback openCallback, void* userdata);
void qv_tcp_close(TCPConnection* connection);
void qv_tcp_setConnectionClosedCallback(TCPConnection* connection, TCPClosedCallback callback, void* userdata);
void qv_tcp_setDataAvailableCallback(TCPConnection* connection, TCPDataCallback callback, void* userdata);
void* qv_tcp_getUserdata(TCPConnection* connection);
void qv_tcp_setUserdata(TCPConnection* connection, void* userdata);
void qv_tcp_setConnectTimeout(TCPConnection* connection, int ms);
void qv_tcp_setReadTimeout(TCPConnection* connection, int ms);
int qv_tcp_setReadBufferSize(TCPConnection* connection, int size);
int qv_tcp_getError(TCPConnection* connection);
int qv_tcp_getSentBytesPending(TCPConnection* connection);
size_t qv_tcp_getBytesAvailable(TCPConnection* connection);
int qv_tcp_read(TCPConnection* connection, void* buffer, size_t length);
int qv_tcp_send(TCPConnection* connection, const void* data, size_t length);

// Views of the read buffer for the HTTP parser.
int qv_tcp_findByte(TCPConnection* connection, uint8_t byte);
uint8_t* qv_tcp_getReadPointer(TCPConnection* connection);
int qv_tcp_getContiguousBytesAvailable(TCPConnection* connection);
void qv_tcp_consumeOutput(TCPConnection* connection, int n);

// Network thread only: closes the driver handle unless the game closed the
// connection already.
int qv_tcp_closeFromNetworkTask(TCPConnection* connection);
// Network thread: takes a read buffer from the pool (or a new one); 0 when
// there is none.
int qv_tcp_takeReadBuffer(TCPConnection* connection);
// Lists an opened connection and hooks its closed notification.
void qv_tcp_didOpen(TCPConnection* connection, int handle);

// Called by the driver's stop once the network thread has ended.
void qv_tcp_resetConnections(void);

typedef void (*QVNetworkEnabledCallback)(int result);
int qv_network_setEnabled(int enable, QVNetworkEnabledCallback callback);

const char* netError(int code);

// The network time-outs, in milliseconds (the host's settings; 30 s each
// until set; a value below 1 keeps the current one): the longest a connect
// with its TLS handshake may take (a connection's own shorter connect
// time-out still holds), the first byte of an HTTP response after its
// request went out, and the longest pause between two bytes of a response
// or of a write the peer does not take. An HTTP request that passes one of
// the last two ends with -8 "Read timeout"; a stalled write with -5 "Write
// timeout", and its connection closes.
void qv_net_setTimeouts(int connectMs, int firstByteMs, int idleMs);
void qv_net_getTimeouts(int* connectMs, int* firstByteMs, int* idleMs);

// A connection takes no further bytes to send while more than this many
// are still unwritten (qv_tcp_send answers -4 "Write busy"); a send into an
// empty queue is taken whatever its size.
enum { kTCPSendQueueLimit = 1 << 20 };

// For tests: how many buffers wait in the pool, and how many connections
// are listed open.
int qv_tcp_pooledBufferCount(void);
int qv_tcp_openConnectionCount(void);

#ifdef __cplusplus
}
#endif

#endif
