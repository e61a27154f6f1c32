// Build configuration of the runtime's Lua interpreter: 32-bit integers and
// 32-bit floats, the stack and call limits, and the API lock hooks.
#ifndef QV_LUA_LUACONF_H
#define QV_LUA_LUACONF_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#define LUA_INTEGER int32_t
#define LUA_UNSIGNED uint32_t
#define LUA_NUMBER float
#define LUA_KCONTEXT intptr_t

#define LUA_MAXINTEGER INT32_MAX
#define LUA_MININTEGER INT32_MIN
#define LUA_MAXUNSIGNED UINT32_MAX

#define LUA_INTEGER_FMT "%d"
#define LUA_NUMBER_FMT "%.7g"
#define LUAI_NUMFFORMAT "%.7g"
#define LUAI_UACNUMBER double
#define LUAI_UACINT int

#define LUAI_MAXSTACK 1000000
#define LUA_EXTRASPACE (sizeof(void*))
#define LUA_IDSIZE 60
#define LUAL_BUFFERSIZE 512
#define LUAI_MAXCCALLS 200

#define LUA_API extern
#define LUALIB_API extern
#define LUAMOD_API extern

#define l_likely(x) __builtin_expect(((x) != 0), 1)
#define l_unlikely(x) __builtin_expect(((x) != 0), 0)

#endif
