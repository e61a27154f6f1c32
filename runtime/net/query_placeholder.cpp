// The simple-request queue is not written yet: its reset has nothing to
// forget.
#include "net/http.h"

extern "C" void qv_http_resetQueries(void) {}
