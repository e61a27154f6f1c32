// What the file player uses of the HTTP client (net/http.h), which sits
// beside the audio engine rather than below it: the same declarations once
// more, so that the audio engine calls them without including the network
// layer. A test includes both headers and compares the declarations.
#ifndef QV_AUDIO_HTTP_READS_H
#define QV_AUDIO_HTTP_READS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HTTPConnection HTTPConnection;

HTTPConnection* qv_http_retain(HTTPConnection* connection);
void qv_http_release(HTTPConnection* connection);
int qv_http_read(HTTPConnection* connection, void* buffer, size_t length);
size_t qv_http_getBytesAvailable(HTTPConnection* connection);

#ifdef __cplusplus
}
#endif

#endif
