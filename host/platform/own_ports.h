// The TCP ports this simulator listens on (the debugger's, today). A game's
// own connections go through the same machine's loopback, so the network
// driver refuses those that would reach one of them: no game may drive the
// simulator's own servers.
#ifndef QV_HOST_PLATFORM_OWN_PORTS_H
#define QV_HOST_PLATFORM_OWN_PORTS_H

#include <stdint.h>

void qvhost_addOwnPort(uint16_t port);
void qvhost_removeOwnPort(uint16_t port);
bool qvhost_isOwnPort(uint16_t port);

#endif
