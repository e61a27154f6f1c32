/*
 * Keeps the default access bits; a set while qv_isSystemGame() is false is silently ignored.
 */
#include "core/access.h"

#include "platform/platform.h"

static int defaultAccess = 0;

extern "C" {

int qv_getDefaultAccess(void) { return defaultAccess; }

void qv_setDefaultAccess(int bits)
{
    if (qv_isSystemGame()) defaultAccess = bits;
}

}
