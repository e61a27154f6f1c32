// The few platform functions the interpreter needs when it runs outside the
// simulator, for the command-line tools: the Lua lock is a plain recursive
// mutex (the tools have one thread) and log lines go to standard error.
#include <stdarg.h>
#include <stdio.h>

#include <mutex>

#include "platform/platform.h"

namespace {
std::recursive_mutex& toolLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void vlog(const char* format, va_list args)
{
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}
}  // namespace

extern "C" {

void wx_lua_lock(void) { toolLock().lock(); }
void wx_lua_unlock(void) { toolLock().unlock(); }

void logToConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

void logWarningToConsole(const char* format, ...)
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

}  // extern "C"
