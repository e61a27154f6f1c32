// The few platform and runtime entries that the reused runtime sources
// reach besides memory. The programs run no game: log lines go to standard
// error (a refused path or a null argument is part of the reason a request
// failed), the memory tools' load record and the device LED do not exist,
// and the clock helpers the file layer links in see UTC and default
// settings.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "system/quorvane.h"
#include "system/settings.h"
#include "platform/platform.h"

extern "C" {

int32_t qvxversion = 0;

namespace {
void vlog(const char* format, va_list args)
{
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}
}  // namespace

void logToConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

void logErrorToConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

void qv_nullCheckFailed(const char* function, const char* argument)
{
    fprintf(stderr, "%s: non-NULL value required for argument '%s'\n", function, argument);
}

void dataLoadedFromPath(const void*, const char*) {}

void qv_setLED(int, int, int) {}

int32_t qv_getTimezoneOffset(void) { return 0; }
int qv_getSuppressNewGameNotificationLight(void) { return 1; }
int qv_getSuppressCatalogUpdateNotificationLight(void) { return 1; }

}  // extern "C"
