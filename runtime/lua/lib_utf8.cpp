// The Lua `utf8` library with 32-bit positions and code points: the lax
// forms accept sequences up to 0x7FFFFFFF, the strict forms only Unicode
// scalar values (up to 0x10FFFF, no surrogates).
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

extern "C" int luaopen_utf8(lua_State* L);

namespace {

constexpr uint32_t MAX_UNICODE = 0x10FFFFu;
constexpr uint32_t MAX_UTF = 0x7FFFFFFFu;

// One UTF-8 sequence (a lead byte 0x00-0x7F or 0xC2-0xFD, then continuation
// bytes), as a pattern; 14 bytes with the embedded zero.
const char CHAR_PATTERN[] = "[\0-\x7F\xC2-\xFD][\x80-\xBF]*";

inline bool isContinuation(const char* p) { return (*p & 0xC0) == 0x80; }

// A position relative to the string: negative counts from the end.
lua_Integer relativePos(lua_Integer pos, size_t len)
{
    if (pos >= 0) return pos;
    if ((size_t)(-(int64_t)pos) > len) return 0;
    return (lua_Integer)len + pos + 1;
}

// Decodes one sequence at s (NUL-terminated text); the byte after it, or
// null for an invalid or (in strict mode) out-of-range sequence.
const char* decodeOne(const char* s, uint32_t* value, bool strict)
{
    // The smallest value each sequence length may encode (no overlongs).
    static const uint32_t minimum[] = {~0u, 0x80u, 0x800u, 0x10000u, 0x200000u, 0x4000000u};
    uint32_t c = (unsigned char)s[0];
    uint32_t res = 0;
    if (c < 0x80) {
        res = c;
    } else {
        int count = 0;
        for (; c & 0x40; c <<= 1) {
            uint32_t cc = (unsigned char)s[++count];
            if ((cc & 0xC0) != 0x80) return nullptr;
            res = (res << 6) | (cc & 0x3F);
            if (count > 5) return nullptr;
        }
        res |= (c & 0x7F) << (count * 5);
        if (count == 0 || res > MAX_UTF || res < minimum[count]) return nullptr;
        s += count;
    }
    if (strict && (res > MAX_UNICODE || (0xD800u <= res && res <= 0xDFFFu))) return nullptr;
    if (value) *value = res;
    return s + 1;
}

int utf8_len(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = relativePos(luaL_optinteger(L, 2, 1), len);
    lua_Integer posj = relativePos(luaL_optinteger(L, 3, -1), len);
    bool lax = lua_toboolean(L, 4);
    luaL_argcheck(L, 1 <= posi && --posi <= (lua_Integer)len, 2, "initial position out of bounds");
    luaL_argcheck(L, --posj < (lua_Integer)len, 3, "final position out of bounds");
    lua_Integer n = 0;
    while (posi <= posj) {
        const char* next = decodeOne(s + posi, nullptr, !lax);
        if (next == nullptr) {
            luaL_pushfail(L);
            lua_pushinteger(L, posi + 1);
            return 2;
        }
        posi = (lua_Integer)(next - s);
        n++;
    }
    lua_pushinteger(L, n);
    return 1;
}

int utf8_codepoint(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = relativePos(luaL_optinteger(L, 2, 1), len);
    lua_Integer pose = relativePos(luaL_optinteger(L, 3, posi), len);
    bool lax = lua_toboolean(L, 4);
    luaL_argcheck(L, posi >= 1, 2, "out of bounds");
    luaL_argcheck(L, pose <= (lua_Integer)len, 3, "out of bounds");
    if (posi > pose) return 0;
    if ((int64_t)pose - posi >= INT_MAX) return luaL_error(L, "string slice too long");
    int count = (int)(pose - posi) + 1;
    luaL_checkstack(L, count, "string slice too long");
    int n = 0;
    const char* end = s + pose;
    for (const char* p = s + posi - 1; p < end;) {
        uint32_t code;
        p = decodeOne(p, &code, !lax);
        if (p == nullptr) return luaL_error(L, "invalid UTF-8 code");
        lua_pushinteger(L, (lua_Integer)code);
        n++;
    }
    return n;
}

// Writes the UTF-8 form of x (up to 0x7FFFFFFF) into buf; returns its length.
int encodeOne(char* buf, uint32_t x)
{
    if (x < 0x80) {
        buf[0] = (char)x;
        return 1;
    }
    char tmp[8];
    int n = 0;
    uint32_t leadLimit = 0x3F;  // largest value the lead byte can still hold
    do {
        tmp[n++] = (char)(0x80 | (x & 0x3F));
        x >>= 6;
        leadLimit >>= 1;
    } while (x > leadLimit);
    // The lead byte: n + 1 high bits set, then the remaining value bits.
    uint32_t lead = (~leadLimit << 1) & 0xFFu;
    char out0 = (char)(lead | x);
    buf[0] = out0;
    for (int i = 0; i < n; i++) buf[1 + i] = tmp[n - 1 - i];
    return n + 1;
}

void addCodePoint(lua_State* L, luaL_Buffer* b, int arg)
{
    lua_Unsigned code = (lua_Unsigned)luaL_checkinteger(L, arg);
    luaL_argcheck(L, code <= MAX_UTF, arg, "value out of range");
    char buf[8];
    int n = encodeOne(buf, code);
    luaL_addlstring(b, buf, (size_t)n);
}

int utf8_char(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) addCodePoint(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

int utf8_offset(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer n = luaL_checkinteger(L, 2);
    lua_Integer posi = n >= 0 ? 1 : (lua_Integer)len + 1;
    posi = relativePos(luaL_optinteger(L, 3, posi), len);
    luaL_argcheck(L, 1 <= posi && --posi <= (lua_Integer)len, 3, "position out of bounds");
    if (n == 0) {
        // The start of the sequence that holds byte posi.
        while (posi > 0 && isContinuation(s + posi)) posi--;
    } else {
        if (isContinuation(s + posi)) return luaL_error(L, "initial position is a continuation byte");
        if (n < 0) {
            while (n < 0 && posi > 0) {
                do {
                    posi--;
                } while (posi > 0 && isContinuation(s + posi));
                n++;
            }
        } else {
            n--;  // the first character is the one at posi
            while (n > 0 && posi < (lua_Integer)len) {
                do {
                    posi++;
                } while (isContinuation(s + posi));  // stops at the final NUL at the latest
                n--;
            }
        }
    }
    if (n == 0)
        lua_pushinteger(L, posi + 1);
    else
        luaL_pushfail(L);
    return 1;
}

int codesStep(lua_State* L, bool strict)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Unsigned n = (lua_Unsigned)lua_tointeger(L, 2);
    // Past the sequence that began at the previous position; the first step
    // starts at the first byte, so a string that begins with a continuation
    // byte is invalid rather than skipped.
    if (n > 0 && n < len) {
        while (isContinuation(s + n)) n++;
    }
    if (n >= len) return 0;
    uint32_t code;
    if (decodeOne(s + n, &code, strict) == nullptr) return luaL_error(L, "invalid UTF-8 code");
    lua_pushinteger(L, (lua_Integer)(n + 1));
    lua_pushinteger(L, (lua_Integer)code);
    return 2;
}

int codesStrict(lua_State* L) { return codesStep(L, true); }
int codesLax(lua_State* L) { return codesStep(L, false); }

int utf8_codes(lua_State* L)
{
    bool lax = lua_toboolean(L, 2);
    luaL_checkstring(L, 1);
    lua_pushcfunction(L, lax ? codesLax : codesStrict);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

const luaL_Reg utf8Functions[] = {
    {"offset", utf8_offset, 0}, {"codepoint", utf8_codepoint, 0}, {"char", utf8_char, 0},
    {"len", utf8_len, 0},       {"codes", utf8_codes, 0},         {"charpattern", nullptr, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" int luaopen_utf8(lua_State* L)
{
    luaL_newlib(L, utf8Functions);
    lua_pushlstring(L, CHAR_PATTERN, sizeof CHAR_PATTERN - 1);
    lua_setfield(L, -2, "charpattern");
    return 1;
}
