/*
 * Reads the generation stored in a connection's TCP record, with 0 for a null connection.
 */
#include "net/generation.h"

#include "net/http.h"
#include "net/tcp.h"

extern "C" {

uint32_t qv_tcp_getGeneration(TCPConnection* connection) { return connection != nullptr ? connection->generation : 0; }

uint32_t qv_http_getGeneration(HTTPConnection* connection)
{
    return connection != nullptr ? connection->tcp.generation : 0;
}

}
