// The load a connection belongs to, for layers that post its results to
// the run loop without seeing the connection records (net/tcp.h).
#ifndef QV_NET_GENERATION_H
#define QV_NET_GENERATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TCPConnection TCPConnection;
typedef struct HTTPConnection HTTPConnection;

// The run-loop generation of the load that opened the connection (0 for
// none).
uint32_t qv_tcp_getGeneration(TCPConnection* connection);
uint32_t qv_http_getGeneration(HTTPConnection* connection);

#ifdef __cplusplus
}
#endif

#endif
