// The Lua `string` library on this build's 32-bit numbers: byte access,
// case mapping, repetition, patterns (find, match, gmatch, gsub), format,
// dump, and binary pack/unpack. Written against the public C API only.
//
// Lengths inside the library are size_t; positions that reach Lua are
// 32-bit integers, so every position pushed is bounded by MAX_LUA_SIZE.
#include <ctype.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

#include "lua/internal.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

// Implements string functions that read their arguments from the Lua stack and mostly build
// results in a luaL_Buffer. An open buffer may own a stack slot, so pushes and pops around it are
// kept balanced. The pattern functions share a recursive matcher: doMatch walks the pattern and
// calls helpers that call it back for the rest, with captures held in a Matcher that is reset
// before each attempt. Formatting isolates one directive at a time, and the pack family reads its
// formats through readDetails. luaopen_string registers the functions and gives strings their
// metatable.
extern "C" int luaopen_string(lua_State* L);

namespace {

// The largest string or result size the library builds (fits lua_Integer).
constexpr size_t MAX_LUA_SIZE = 2147483647u;
constexpr int MAX_CAPTURES = 32;
// Each nested doMatch call spends one unit, so this bounds the C stack a pattern can use.
constexpr int MAX_MATCH_DEPTH = 200;
constexpr char ESCAPE = '%';
// hasNoSpecials uses these to choose the plain search. A character given a special meaning in
// doMatch has to be listed here too, or find would take it literally.
constexpr const char* SPECIALS = "^$*+?.([%-";

// The ctype functions need values from 0 to 255, and a plain char can be negative for bytes from
// 0x80 up.
inline unsigned char uc(char c) { return (unsigned char)c; }

// --- Positions --------------------------------------------------------------

// A start position: negative counts from the end, 0 and too-negative
// values clip to 1.
size_t startPos(lua_Integer pos, size_t len)
{
    // Not clipped to len: callers compare the result with the length or the end position
    // themselves.
    if (pos > 0) return (size_t)pos;
    if (pos == 0) return 1;
    // Widening to 64 bits makes negating the smallest integer well defined. With len 5, -2 gives 4
    // and -9 clips to 1.
    if ((size_t)(-(int64_t)pos) > len) return 1;
    return len - (size_t)(-(int64_t)pos) + 1;
}

// An end position clipped to [0, len].
size_t endPos(lua_State* L, int arg, lua_Integer def, size_t len)
{
    lua_Integer pos = luaL_optinteger(L, arg, def);
    if (pos >= 0) return (size_t)pos > len ? len : (size_t)pos;
    // A position before the front gives 0, which is below every start position, so the range comes
    // out empty.
    if ((size_t)(-(int64_t)pos) > len) return 0;
    return len - (size_t)(-(int64_t)pos) + 1;
}

// --- Locale-free printf -----------------------------------------------------

// snprintf under the C locale, whatever the process locale is, so that the
// radix character is always '.'.
int formatC(char* buf, size_t size, const char* form, ...)
{
    // Created once and kept. uselocale switches the calling thread alone, and the previous locale
    // is put back before returning. If newlocale fails, the text is formatted under the current
    // locale.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    locale_t previous = cLocale ? uselocale(cLocale) : (locale_t)0;
    va_list args;
    va_start(args, form);
    int n = vsnprintf(buf, size, form, args);
    va_end(args);
    if (cLocale) uselocale(previous);
    return n;
}

// --- Simple functions ---------------------------------------------------------

int str_len(lua_State* L)
{
    size_t len;
    luaL_checklstring(L, 1, &len);
    lua_pushinteger(L, (lua_Integer)len);
    return 1;
}

// startPos gives at least 1 and endPos at most len, so i <= j proves that the slice lies inside
// the string. For hello with 2 and -2, i is 2 and j is 4, which gives ell.
int str_sub(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    size_t i = startPos(luaL_checkinteger(L, 2), len);
    size_t j = endPos(L, 3, -1, len);
    if (i <= j)
        lua_pushlstring(L, s + i - 1, j - i + 1);
    else
        lua_pushliteral(L, "");
    return 1;
}

// Reverses bytes, not characters, so a multi-byte UTF-8 sequence comes out back to front.
int str_reverse(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, len);
    for (size_t i = 0; i < len; i++) out[i] = s[len - 1 - i];
    luaL_pushresultsize(&b, len);
    return 1;
}

// Maps single bytes under the process locale, so the length stays the same; in the C locale just
// the ASCII letters change.
int mapCase(lua_State* L, int (*map)(int))
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, len);
    for (size_t i = 0; i < len; i++) out[i] = (char)map(uc(s[i]));
    luaL_pushresultsize(&b, len);
    return 1;
}

int str_lower(lua_State* L) { return mapCase(L, tolower); }
int str_upper(lua_State* L) { return mapCase(L, toupper); }

int str_rep(lua_State* L)
{
    size_t len, seplen;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &seplen);
    if (n <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    // The total n*len + (n-1)*seplen must stay within MAX_LUA_SIZE.
    if (len + seplen < len || len + seplen > MAX_LUA_SIZE / (size_t)n)
        return luaL_error(L, "resulting string too large");
    // With s of 2 bytes, sep of 1 and n of 3 this is 6 + 2 = 8. The check above bounds the larger
    // n * (len + seplen), so nothing overflows here.
    size_t total = (size_t)n * len + (size_t)(n - 1) * seplen;
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, total);
    for (lua_Integer k = 0; k < n; k++) {
        memcpy(out, s, len);
        out += len;
        if (k + 1 < n && seplen > 0) {
            memcpy(out, sep, seplen);
            out += seplen;
        }
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

int str_byte(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer first = luaL_optinteger(L, 2, 1);
    size_t i = startPos(first, len);
    // The default end is the raw first argument, not i: byte(s, -1) reads the last byte, and
    // byte(s, 0) gives i 1 and j 0, hence no results.
    size_t j = endPos(L, 3, first, len);
    if (i > j) return 0;
    if (j - i >= (size_t)INT_MAX) return luaL_error(L, "string slice too long");
    int count = (int)(j - i) + 1;
    luaL_checkstack(L, count, "string slice too long");
    for (int k = 0; k < count; k++) lua_pushinteger(L, uc(s[i + k - 1]));
    return count;
}

int str_char(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, (size_t)n);
    for (int i = 1; i <= n; i++) {
        // The unsigned cast turns a negative value into a large one, so one comparison rejects
        // both ends of the range.
        lua_Unsigned c = (lua_Unsigned)luaL_checkinteger(L, i);
        luaL_argcheck(L, c <= (lua_Unsigned)UCHAR_MAX, i, "value out of range");
        out[i - 1] = (char)(unsigned char)c;
    }
    luaL_pushresultsize(&b, (size_t)n);
    return 1;
}

// --- dump ---------------------------------------------------------------------

struct DumpState {
    bool started;
    luaL_Buffer b;
};

// Returning 0 tells lua_dump to go on; a non-zero value would stop it and make str_dump raise its
// error.
int dumpWriter(lua_State* L, const void* p, size_t size, void* ud)
{
    DumpState* st = (DumpState*)ud;
    if (!st->started) {
        // The buffer's stack slot goes above the function being dumped.
        st->started = true;
        luaL_buffinit(L, &st->b);
    }
    luaL_addlstring(&st->b, (const char*)p, size);
    return 0;
}

int str_dump(lua_State* L)
{
    int strip = lua_toboolean(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // lua_dump works on the function at the top of the stack, so the strip flag, already read, is
    // dropped.
    lua_settop(L, 1);
    DumpState st;
    st.started = false;
    if (lua_dump(L, dumpWriter, &st, strip) != 0) return luaL_error(L, "unable to dump given function");
    // Without a single chunk the buffer is still unset, and luaL_pushresult needs an initialised
    // one.
    if (!st.started) luaL_buffinit(L, &st.b);
    luaL_pushresult(&st.b);
    return 1;
}

// --- String arithmetic ----------------------------------------------------

// Pushes the operand as a number when it is one or a string that converts
// completely; returns whether it did.
bool pushAsNumber(lua_State* L, int arg)
{
    if (lua_type(L, arg) == LUA_TNUMBER) {
        lua_pushvalue(L, arg);
        return true;
    }
    size_t len;
    const char* s = lua_tolstring(L, arg, &len);
    // lua_stringtonumber returns the size with the terminator, or 0 on failure. Requiring len + 1
    // rejects a string with an embedded zero, where the conversion stops early but still leaves a
    // number on the stack.
    return s != nullptr && lua_stringtonumber(L, s) == len + 1;
}

// Backs the arithmetic metamethods of strings, so that "10" + 1 gives 11. When an operand does not
// convert, the second one's own metamethod gets the call. Lua passes the operand of a unary minus
// twice, so the same two-operand path serves it.
int arithOrMeta(lua_State* L, int op, const char* event)
{
    if (pushAsNumber(L, 1) && pushAsNumber(L, 2)) {
        lua_arith(L, op);
        return 1;
    }
    // Drops what pushAsNumber left behind, which puts the operands at -2 and -1 for the message
    // and the call.
    lua_settop(L, 2);
    // A string as second operand has this very function as its metamethod, so calling it would
    // recurse without end. event + 2 skips the two underscores in the message.
    if (lua_type(L, 2) == LUA_TSTRING || !luaL_getmetafield(L, 2, event))
        return luaL_error(L, "attempt to %s a '%s' with a '%s'", event + 2, luaL_typename(L, -2),
                          luaL_typename(L, -1));
    lua_insert(L, -3);
    lua_call(L, 2, 1);
    return 1;
}

int arith_add(lua_State* L) { return arithOrMeta(L, LUA_OPADD, "__add"); }
int arith_sub(lua_State* L) { return arithOrMeta(L, LUA_OPSUB, "__sub"); }
int arith_mul(lua_State* L) { return arithOrMeta(L, LUA_OPMUL, "__mul"); }
int arith_mod(lua_State* L) { return arithOrMeta(L, LUA_OPMOD, "__mod"); }
int arith_pow(lua_State* L) { return arithOrMeta(L, LUA_OPPOW, "__pow"); }
int arith_div(lua_State* L) { return arithOrMeta(L, LUA_OPDIV, "__div"); }
int arith_idiv(lua_State* L) { return arithOrMeta(L, LUA_OPIDIV, "__idiv"); }
int arith_unm(lua_State* L) { return arithOrMeta(L, LUA_OPUNM, "__unm"); }

// --- Pattern matching -------------------------------------------------------

constexpr ptrdiff_t CAP_OPEN = -1;      // capture not yet closed
constexpr ptrdiff_t CAP_POSITION = -2;  // position capture "()"

// State of one matching run. The pointers refer to Lua strings that must stay reachable, on the
// stack or as upvalues, while it is used. Entries of cap below level are valid, and len holds
// either a length or one of the negative CAP markers.
struct Matcher {
    const char* srcBegin;
    const char* srcEnd;
    const char* patEnd;
    lua_State* L;
    int depth;  // remaining recursion budget
    int level;  // captures in use
    struct {
        const char* start;
        ptrdiff_t len;
    } cap[MAX_CAPTURES];
};

const char* doMatch(Matcher* m, const char* s, const char* p);

// Takes the digit character, not its value: '1' becomes index 0, while '0' becomes -1 and is
// refused. An open capture is refused too, since it has no length yet.
int checkCaptureIndex(Matcher* m, int l)
{
    l -= '1';
    if (l < 0 || l >= m->level || m->cap[l].len == CAP_OPEN)
        return luaL_error(m->L, "invalid capture index %%%d", l + 1);
    return l;
}

// Searches from the newest capture, so ')' closes the innermost open group: in ((a)b) the first
// one closes capture 2.
int openCaptureIndex(Matcher* m)
{
    for (int level = m->level - 1; level >= 0; level--)
        if (m->cap[level].len == CAP_OPEN) return level;
    return luaL_error(m->L, "invalid pattern capture");
}

// The end of the single-character class starting at p.
const char* classEnd(Matcher* m, const char* p)
{
    char c = *p++;
    if (c == ESCAPE) {
        if (p == m->patEnd) luaL_error(m->L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (*p == '^') p++;
        // The body runs before ']' is looked for, so a ']' right after '[' or '[^' is a member:
        // []] is a set holding just that bracket.
        do {
            if (p == m->patEnd) luaL_error(m->L, "malformed pattern (missing ']')");
            char d = *p++;
            // Skips the escaped character, so %] does not end the set.
            if (d == ESCAPE && p < m->patEnd) p++;
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

bool classMatches(int c, int cl)
{
    bool res;
    switch (tolower(cl)) {
    case 'a': res = isalpha(c); break;
    case 'c': res = iscntrl(c); break;
    case 'd': res = isdigit(c); break;
    case 'g': res = isgraph(c); break;
    case 'l': res = islower(c); break;
    case 'p': res = ispunct(c); break;
    case 's': res = isspace(c); break;
    case 'u': res = isupper(c); break;
    case 'w': res = isalnum(c); break;
    case 'x': res = isxdigit(c); break;
    case 'z': res = (c == 0); break;  // deprecated, still accepted
    // Not a class letter: %. stands for the dot itself, and the inversion for capitals below does
    // not apply.
    default: return cl == c;
    }
    if (isupper(cl)) res = !res;
    return res;
}

// p points at '[', ec at the closing ']'.
bool setMatches(int c, const char* p, const char* ec)
{
    bool want = true;
    p++;
    if (*p == '^') {
        want = false;
        p++;
    }
    for (; p < ec; p++) {
        if (*p == ESCAPE) {
            p++;
            if (classMatches(c, uc(*p))) return want;
        } else if (p[1] == '-' && p + 2 < ec) {
            // A range needs a character between '-' and the closing bracket, so in [a-] the '-' is
            // literal. Bounds compare as unsigned bytes, and a reversed range such as z-a matches
            // nothing.
            if (uc(p[0]) <= c && c <= uc(p[2])) return want;
            p += 2;
        } else if (uc(*p) == c) {
            return want;
        }
    }
    return !want;
}

bool singleMatches(Matcher* m, const char* s, const char* p, const char* ep)
{
    // Failing at the end of the subject is also what ends the repetition loops of matchGreedy and
    // matchLazy.
    if (s >= m->srcEnd) return false;
    int c = uc(*s);
    switch (*p) {
    case '.': return true;
    case ESCAPE: return classMatches(c, uc(p[1]));
    case '[': return setMatches(c, p, ep - 1);
    default: return uc(*p) == c;
    }
}

// p points at the two delimiters of %bxy. With %b() on (a(b)c) the depth runs 1, 2, 1, 0, and the
// match ends after the last bracket.
const char* matchBalance(Matcher* m, const char* s, const char* p)
{
    if (p + 1 >= m->patEnd) luaL_error(m->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= m->srcEnd || *s != *p) return nullptr;
    char open = p[0], close = p[1];
    int depth = 1;
    while (++s < m->srcEnd) {
        // Testing close before open makes equal delimiters work: the second quote ends the match
        // instead of nesting deeper.
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            depth++;
        }
    }
    return nullptr;
}

const char* matchGreedy(Matcher* m, const char* s, const char* p, const char* ep)
{
    // Backtracking can take longer than any frame. It runs through here
    // and matchLazy (every other recursion of the matcher is bounded by the
    // pattern's length), so each of their calls, after at most a pass over
    // the subject, is a place where the frame watch's stop is raised.
    luai_checkstop(m->L);
    ptrdiff_t count = 0;
    while (singleMatches(m, s + count, p, ep)) count++;
    // Gives back one character at a time until the rest of the pattern fits. For a*ab on aaab,
    // count starts at 3, where ab fails, and succeeds at 2. ep + 1 skips the repetition sign.
    for (; count >= 0; count--) {
        const char* res = doMatch(m, s + count, ep + 1);
        if (res) return res;
    }
    return nullptr;
}

// The reverse order of matchGreedy: the rest is tried first and one more character is taken when
// it fails, so <.-> on <a><b> stops after <a>.
const char* matchLazy(Matcher* m, const char* s, const char* p, const char* ep)
{
    luai_checkstop(m->L);
    for (;;) {
        const char* res = doMatch(m, s, ep + 1);
        if (res) return res;
        if (!singleMatches(m, s, p, ep)) return nullptr;
        s++;
    }
}

// Records the capture, then matches the whole rest of the pattern inside this call. On failure the
// level goes back, so a caller that backtracks finds the captures as they were.
const char* startCapture(Matcher* m, const char* s, const char* p, ptrdiff_t what)
{
    if (m->level >= MAX_CAPTURES) luaL_error(m->L, "too many captures");
    m->cap[m->level].start = s;
    m->cap[m->level].len = what;
    m->level++;
    const char* res = doMatch(m, s, p);
    if (!res) m->level--;
    return res;
}

const char* endCapture(Matcher* m, const char* s, const char* p)
{
    int l = openCaptureIndex(m);
    m->cap[l].len = s - m->cap[l].start;
    const char* res = doMatch(m, s, p);
    // Reopens the capture, because a caller that backtracks may close it at another place in the
    // subject.
    if (!res) m->cap[l].len = CAP_OPEN;
    return res;
}

const char* matchBackReference(Matcher* m, const char* s, int l)
{
    l = checkCaptureIndex(m, l);
    size_t len = (size_t)m->cap[l].len;
    // A position capture has length -2, which as size_t exceeds what remains of the subject, so a
    // back reference to one does not match.
    if ((size_t)(m->srcEnd - s) >= len && memcmp(m->cap[l].start, s, len) == 0) return s + len;
    return nullptr;
}

// Matches pattern p against the subject at s; the end of the match or null.
const char* doMatch(Matcher* m, const char* s, const char* p)
{
    // Spends one unit per nested call. The exit at the bottom gives it back, but an error jumps
    // past that exit, so resetMatcher sets the budget anew. Plain characters advance through the
    // loop without nesting.
    if (m->depth-- == 0) luaL_error(m->L, "pattern too complex");
    for (;;) {
        if (p == m->patEnd) break;
        if (*p == '(') {
            // The call matches the rest of the pattern as well, so its result is final and the
            // loop ends.
            s = (p + 1 < m->patEnd && p[1] == ')') ? startCapture(m, s, p + 2, CAP_POSITION)
                                                 : startCapture(m, s, p + 1, CAP_OPEN);
            break;
        }
        if (*p == ')') {
            s = endCapture(m, s, p + 1);
            break;
        }
        // '$' is an anchor just as the last pattern character; elsewhere it falls through and
        // matches itself.
        if (*p == '$' && p + 1 == m->patEnd) {
            if (s != m->srcEnd) s = nullptr;
            break;
        }
        if (*p == ESCAPE && p + 1 < m->patEnd) {
            char next = p[1];
            if (next == 'b') {
                s = matchBalance(m, s, p + 2);
                if (s) {
                    p += 4;
                    continue;
                }
                break;
            }
            if (next == 'f') {
                p += 2;
                if (p >= m->patEnd || *p != '[') luaL_error(m->L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(m, p);
                // A frontier consumes nothing: it holds where the previous byte is outside the set
                // and the current one inside. Both ends of the subject count as a zero byte, so
                // %f[%a] matches before the c of cat and %f[%A] after its t.
                int prev = (s == m->srcBegin) ? '\0' : uc(s[-1]);
                int cur = (s < m->srcEnd) ? uc(*s) : '\0';
                if (!setMatches(prev, p, ep - 1) && setMatches(cur, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                break;
            }
            if (isdigit(uc(next))) {
                s = matchBackReference(m, s, uc(next));
                if (s) {
                    p += 2;
                    continue;
                }
                break;
            }
        }
        // A single-character class, possibly followed by a repetition.
        const char* ep = classEnd(m, p);
        char rep = ep < m->patEnd ? *ep : '\0';
        if (!singleMatches(m, s, p, ep)) {
            // These signs accept zero repetitions, so the pattern moves on without using a subject
            // byte; '+' or no sign makes the match fail.
            if (rep == '*' || rep == '?' || rep == '-') {
                p = ep + 1;
                continue;
            }
            s = nullptr;
            break;
        }
        if (rep == '?') {
            // Tries with the character taken first; if the rest fails, the loop goes on as though
            // the character were absent.
            const char* res = doMatch(m, s + 1, ep + 1);
            if (res) {
                s = res;
                break;
            }
            p = ep + 1;
            continue;
        }
        if (rep == '+') {
            // One repetition has already matched, so the greedy run starts after it and may be
            // empty.
            s = matchGreedy(m, s + 1, p, ep);
            break;
        }
        if (rep == '*') {
            s = matchGreedy(m, s, p, ep);
            break;
        }
        if (rep == '-') {
            s = matchLazy(m, s, p, ep);
            break;
        }
        s++;
        p = ep;
    }
    m->depth++;
    return s;
}

void initMatcher(Matcher* m, lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    m->L = L;
    m->depth = MAX_MATCH_DEPTH;
    m->srcBegin = s;
    m->srcEnd = s + ls;
    m->patEnd = p + lp;
    m->level = 0;
}

// A failed attempt undoes its captures, but a successful one leaves them, and an error inside a
// gmatch step leaves the budget reduced. Neither may carry over into the next attempt.
void resetMatcher(Matcher* m)
{
    m->level = 0;
    m->depth = MAX_MATCH_DEPTH;
}

// Pushes capture i, or the whole match (s to e) when the pattern has none.
// Returns the number of values pushed (always 1); a capture-less call with
// i > 0 is a programming error of the caller.
void pushCapture(Matcher* m, int i, const char* s, const char* e)
{
    if (i >= m->level) {
        if (i != 0) luaL_error(m->L, "invalid capture index %%%d", i + 1);
        lua_pushlstring(m->L, s, (size_t)(e - s));
        return;
    }
    ptrdiff_t len = m->cap[i].len;
    // Reached when a pattern such as (a ends before its closing bracket.
    if (len == CAP_OPEN) luaL_error(m->L, "unfinished capture");
    if (len == CAP_POSITION)
        lua_pushinteger(m->L, (lua_Integer)(m->cap[i].start - m->srcBegin + 1));
    else
        lua_pushlstring(m->L, m->cap[i].start, (size_t)len);
}

// Pushes all captures (or the whole match when wholeIfNone and there are
// none); returns how many.
int pushCaptures(Matcher* m, const char* s, const char* e, bool wholeIfNone)
{
    // find passes false, as it has already pushed the match's positions and adds just real
    // captures.
    int n = (m->level == 0 && wholeIfNone) ? 1 : m->level;
    luaL_checkstack(m->L, n, "too many captures");
    for (int i = 0; i < n; i++) pushCapture(m, i, s, e);
    return n;
}

// strpbrk and strlen stop at a zero byte, so the pattern is examined piece by piece until upto
// passes lp.
bool hasNoSpecials(const char* p, size_t lp)
{
    size_t upto = 0;
    do {
        if (strpbrk(p + upto, SPECIALS)) return false;
        upto += strlen(p + upto) + 1;  // skip past an embedded zero
    } while (upto <= lp);
    return true;
}

const char* findPlain(const char* s, size_t ls, const char* p, size_t lp)
{
    if (lp == 0) return s;
    if (lp > ls) return nullptr;
    // The last place where the pattern still fits: offset 3 for ls 5 and lp 2. Limiting memchr to
    // it keeps memcmp inside the subject.
    const char* last = s + (ls - lp);
    while (s <= last) {
        const char* hit = (const char*)memchr(s, *p, (size_t)(last - s) + 1);
        if (!hit) return nullptr;
        if (memcmp(hit + 1, p + 1, lp - 1) == 0) return hit;
        s = hit + 1;
    }
    return nullptr;
}

int findOrMatch(lua_State* L, bool find)
{
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = startPos(luaL_optinteger(L, 3, 1), ls) - 1;
    // An offset equal to ls is allowed, since an empty match can lie at the very end.
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || hasNoSpecials(p, lp))) {
        const char* hit = findPlain(s + init, ls - init, p, lp);
        if (hit) {
            lua_pushinteger(L, (lua_Integer)(hit - s + 1));
            lua_pushinteger(L, (lua_Integer)(hit - s + lp));
            return 2;
        }
    } else {
        Matcher m;
        const char* s1 = s + init;
        bool anchor = (*p == '^');
        // The '^' is removed because doMatch would take it literally; anchor then limits the loop
        // to one attempt.
        if (anchor) {
            p++;
            lp--;
        }
        initMatcher(&m, L, s, ls, p, lp);
        do {
            resetMatcher(&m);
            const char* e = doMatch(&m, s1, p);
            if (e) {
                if (find) {
                    lua_pushinteger(L, (lua_Integer)(s1 - s + 1));
                    // e points past the last matched byte, so e - s is the 1-based inclusive end:
                    // l+ in hello gives 3 and 4.
                    lua_pushinteger(L, (lua_Integer)(e - s));
                    return pushCaptures(&m, nullptr, nullptr, false) + 2;
                }
                return pushCaptures(&m, s1, e, true);
            }
        } while (s1++ < m.srcEnd && !anchor);
    }
    luaL_pushfail(L);
    return 1;
}

int str_find(lua_State* L) { return findOrMatch(L, true); }
int str_match(lua_State* L) { return findOrMatch(L, false); }

// Lives in a userdata between iterator calls. src and pat point into strings that the closure
// holds as its first two upvalues, which keeps them from being collected.
struct GMatchState {
    const char* src;
    const char* pat;
    const char* lastMatch;
    Matcher m;
};

int gmatchStep(lua_State* L)
{
    GMatchState* gm = (GMatchState*)lua_touserdata(L, lua_upvalueindex(3));
    // The iterator may run in another coroutine than the one that made it, so the matcher takes
    // the current state at each step.
    gm->m.L = L;
    for (const char* src = gm->src; src <= gm->m.srcEnd; src++) {
        resetMatcher(&gm->m);
        const char* e = doMatch(&gm->m, src, gm->pat);
        // Passes over an empty match right where the last one ended. For %a* on abc the first step
        // gives abc; the second meets just the empty match at the end and returns nothing, which
        // ends a for loop.
        if (e && e != gm->lastMatch) {
            gm->src = gm->lastMatch = e;
            return pushCaptures(&gm->m, src, e, true);
        }
    }
    return 0;
}

// A leading '^' gets no special treatment in the iterator: doMatch compares it as an ordinary
// character.
int str_gmatch(lua_State* L)
{
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = startPos(luaL_optinteger(L, 3, 1), ls) - 1;
    // Fixes the stack at subject and pattern, so that with the userdata pushed next they become
    // upvalues 1, 2 and 3.
    lua_settop(L, 2);
    GMatchState* gm = (GMatchState*)lua_newuserdatauv(L, sizeof(GMatchState), 0);
    if (init > ls) init = ls + 1;  // starts beyond the end: no match at all
    initMatcher(&gm->m, L, s, ls, p, lp);
    gm->src = s + init;
    gm->pat = p;
    gm->lastMatch = nullptr;
    lua_pushcclosure(L, gmatchStep, 3);
    return 1;
}

// Appends capture i as text: a substring capture (or the whole match when
// the pattern has none) straight from the subject, a position capture as
// its number.
void addCapture(Matcher* m, luaL_Buffer* b, int i, const char* s, const char* e)
{
    if (i < m->level && m->cap[i].len >= 0) {
        luaL_addlstring(b, m->cap[i].start, (size_t)m->cap[i].len);
    } else if (i == 0 && m->level == 0) {
        luaL_addlstring(b, s, (size_t)(e - s));
    } else {
        lua_State* L = m->L;
        pushCapture(m, i, s, e);  // a position, or an error
        luaL_tolstring(L, -1, nullptr);
        // luaL_addvalue takes the top value, and the number beneath the text must not stay on the
        // stack while the buffer is open.
        lua_remove(L, -2);
        luaL_addvalue(b);
    }
}

// Appends the replacement string r (lr bytes) for one match, expanding
// %0-%9 and %%.
void addReplacementString(Matcher* m, luaL_Buffer* b, const char* r, size_t lr, const char* s, const char* e)
{
    lua_State* L = m->L;
    const char* end = r + lr;
    const char* pct;
    // %1 in a pattern without captures stands for the whole match. A '%' at the end, or before
    // something other than a digit or '%', is an error.
    while ((pct = (const char*)memchr(r, ESCAPE, (size_t)(end - r))) != nullptr) {
        luaL_addlstring(b, r, (size_t)(pct - r));
        pct++;
        if (pct < end && *pct == ESCAPE) {
            luaL_addchar(b, ESCAPE);
        } else if (pct < end && isdigit(uc(*pct))) {
            if (*pct == '0')
                luaL_addlstring(b, s, (size_t)(e - s));
            else
                addCapture(m, b, *pct - '1', s, e);
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", ESCAPE);
        }
        r = pct + 1;
    }
    luaL_addlstring(b, r, (size_t)(end - r));
}

// Appends the replacement for one match; returns false when the original
// text stays (the function or table gave false or nil).
bool addReplacement(Matcher* m, luaL_Buffer* b, const char* s, const char* e, int tr, const char* r, size_t lr)
{
    lua_State* L = m->L;
    if (tr == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        int n = pushCaptures(m, s, e, true);
        lua_call(L, n, 1);
    } else if (tr == LUA_TTABLE) {
        // The table is indexed with the first capture, or with the whole match when there is none.
        pushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    } else {
        addReplacementString(m, b, r, lr, s, e);
        return true;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        // A match whose text is kept still counts in the number that gsub returns.
        luaL_addlstring(b, s, (size_t)(e - s));
        return false;
    }
    // lua_isstring accepts numbers as well, and luaL_addvalue writes them as text.
    if (!lua_isstring(L, -1)) return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

int str_gsub(lua_State* L)
{
    size_t ls, lp;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastMatch = nullptr;
    int tr = lua_type(L, 3);
    lua_Integer maxN = luaL_optinteger(L, 4, (lua_Integer)LUA_MAXINTEGER);
    bool anchor = (*p == '^');
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                     "string/function/table");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    // a string or number replacement, as text
    size_t lr = 0;
    // lua_tolstring converts a number argument in place, so r stays valid while index 3 holds the
    // string. tr was read earlier and keeps the original type.
    const char* r = (tr == LUA_TSTRING || tr == LUA_TNUMBER) ? lua_tolstring(L, 3, &lr) : nullptr;
    Matcher m;
    initMatcher(&m, L, src, ls, p, lp);
    lua_Integer n = 0;
    bool changed = false;
    while (n < maxN) {
        resetMatcher(&m);
        const char* e = doMatch(&m, src, p);
        // lastMatch keeps an empty match from counting directly after another match. An empty
        // pattern on ab with '-' as replacement gives -a-b- and 3: after each empty match one byte
        // is copied before the next is accepted.
        if (e && e != lastMatch) {
            n++;
            changed = addReplacement(&m, &b, src, e, tr, r, lr) || changed;
            src = lastMatch = e;
        } else if (src < m.srcEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    if (!changed) {
        lua_pushvalue(L, 1);  // nothing replaced: the subject itself
    } else {
        luaL_addlstring(&b, src, (size_t)(m.srcEnd - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

// --- format -----------------------------------------------------------------

constexpr size_t MAX_ITEM = 120;
// Room for the longest %f: a sign, 39 digits for the largest float, the point and 99 decimals make
// 140 characters, and this gives 148 with the terminator inside.
constexpr size_t MAX_ITEM_F = 110 + FLT_MAX_10_EXP;
constexpr const char* FORMAT_FLAGS = "-+ #0";
constexpr size_t MAX_FORMAT = 32;  // room for one copied %-directive

void addQuotedString(luaL_Buffer* b, const char* s, size_t len)
{
    luaL_addchar(b, '"');
    for (size_t i = 0; i < len; i++) {
        unsigned char c = uc(s[i]);
        if (c == '"' || c == '\\' || c == '\n') {
            luaL_addchar(b, '\\');
            luaL_addchar(b, (char)c);
        } else if (iscntrl(c)) {
            char buf[10];
            // An escape takes up to three digits, so byte 1 followed by the character 2 is written
            // \0012; \12 would read back as byte 12.
            bool digitFollows = i + 1 < len && isdigit(uc(s[i + 1]));
            int n = formatC(buf, sizeof buf, digitFollows ? "\\%03d" : "\\%d", (int)c);
            luaL_addlstring(b, buf, (size_t)n);
        } else {
            luaL_addchar(b, (char)c);
        }
    }
    luaL_addchar(b, '"');
}

int quoteFloat(char* buf, lua_Number n)
{
    // Overflows to infinity when read back. NaN has no literal, so it becomes a division, and
    // finite values use %a, whose hexadecimal digits lose no bits.
    if (n == (lua_Number)HUGE_VAL) return formatC(buf, MAX_ITEM, "1e9999");
    if (n == -(lua_Number)HUGE_VAL) return formatC(buf, MAX_ITEM, "-1e9999");
    if (n != n) return formatC(buf, MAX_ITEM, "(0/0)");
    return formatC(buf, MAX_ITEM, "%a", (double)n);
}

void addLiteral(lua_State* L, luaL_Buffer* b, int arg)
{
    switch (lua_type(L, arg)) {
    case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, arg, &len);
        addQuotedString(b, s, len);
        break;
    }
    case LUA_TNUMBER: {
        char* buf = luaL_prepbuffsize(b, MAX_ITEM);
        int nb;
        if (!lua_isinteger(L, arg)) {
            nb = quoteFloat(buf, lua_tonumber(L, arg));
        } else {
            lua_Integer n = lua_tointeger(L, arg);
            // In decimal, 2147483648 is read before the minus sign applies and does not fit an
            // integer, so the value would come back as a float; hexadecimal wraps to the right
            // integer.
            nb = (n == LUA_MININTEGER) ? formatC(buf, MAX_ITEM, "0x%x", (unsigned)n)
                                       : formatC(buf, MAX_ITEM, "%d", (int)n);
        }
        luaL_addsize(b, (size_t)nb);
        break;
    }
    case LUA_TNIL:
    case LUA_TBOOLEAN:
        luaL_tolstring(L, arg, nullptr);
        luaL_addvalue(b);
        break;
    default: luaL_argerror(L, arg, "value has no literal form");
    }
}

// Copies one %-directive ("%-5.2f" ...) into form; returns the
// position of the conversion character in the format text.
const char* scanItem(lua_State* L, const char* fmt, char* form)
{
    const char* p = fmt;
    while (*p != '\0' && strchr(FORMAT_FLAGS, *p) != nullptr) p++;
    // There are five flags, so a longer run must repeat one.
    if ((size_t)(p - fmt) > strlen(FORMAT_FLAGS)) luaL_error(L, "invalid format (repeated flags)");
    if (isdigit(uc(*p))) p++;
    if (isdigit(uc(*p))) p++;
    if (*p == '.') {
        p++;
        if (isdigit(uc(*p))) p++;
        if (isdigit(uc(*p))) p++;
    }
    if (isdigit(uc(*p))) luaL_error(L, "invalid format (width or precision too long)");
    *form++ = '%';
    // With 5 flags, two-digit width and precision, the dot, the conversion character, '%' and the
    // final zero, form needs at most 13 of its 32 bytes.
    size_t len = (size_t)(p - fmt) + 1;  // with the conversion character
    memcpy(form, fmt, len);
    form[len] = '\0';
    return p;
}

int str_format(lua_State* L)
{
    int top = lua_gettop(L);
    int arg = 1;
    size_t fmtLen;
    const char* fmt = luaL_checklstring(L, arg, &fmtLen);
    const char* fmtEnd = fmt + fmtLen;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (fmt < fmtEnd) {
        if (*fmt != '%') {
            // A run of plain text goes in at once.
            const char* next = static_cast<const char*>(memchr(fmt, '%', (size_t)(fmtEnd - fmt)));
            if (next == nullptr) next = fmtEnd;
            luaL_addlstring(&b, fmt, (size_t)(next - fmt));
            fmt = next;
            continue;
        }
        if (*++fmt == '%') {
            luaL_addchar(&b, *fmt++);
            continue;
        }
        char form[MAX_FORMAT];
        size_t room = MAX_ITEM;
        char* buf = luaL_prepbuffsize(&b, room);
        int nb = 0;
        if (++arg > top) return luaL_argerror(L, arg, "no value");
        // Afterwards form[2] is zero exactly for a bare directive such as %d, which the cases
        // below use as a shortcut.
        fmt = scanItem(L, fmt, form);
        switch (*fmt++) {
        case 'c':
            nb = formatC(buf, room, form, (int)luaL_checkinteger(L, arg));
            break;
        case 'd':
        case 'i':
            // A plain "%d" is the digits printf writes, without its set-up.
            if (form[2] == '\0')
                nb = (int)(std::to_chars(buf, buf + room, (int)luaL_checkinteger(L, arg)).ptr - buf);
            else
                nb = formatC(buf, room, form, (int)luaL_checkinteger(L, arg));
            break;
        case 'x':
            if (form[2] == '\0') {
                // Going through unsigned prints -1 as ffffffff, like printf; to_chars on an int
                // would write a minus sign.
                const unsigned value = (unsigned)(int)luaL_checkinteger(L, arg);
                nb = (int)(std::to_chars(buf, buf + room, value, 16).ptr - buf);
            } else {
                nb = formatC(buf, room, form, (int)luaL_checkinteger(L, arg));
            }
            break;
        case 'o':
        case 'u':
        case 'X':
            nb = formatC(buf, room, form, (int)luaL_checkinteger(L, arg));
            break;
        case 'a':
        case 'A':
            nb = formatC(buf, room, form, (double)luaL_checknumber(L, arg));
            break;
        case 'f':
            // The room reserved above is too small for a long %f, so a larger area is requested
            // before writing.
            room = MAX_ITEM_F;
            buf = luaL_prepbuffsize(&b, room);
            nb = formatC(buf, room, form, (double)luaL_checknumber(L, arg));
            break;
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            nb = formatC(buf, room, form, (double)luaL_checknumber(L, arg));
            break;
        case 'p': {
            const void* ptr = lua_topointer(L, arg);
            if (ptr == nullptr) {
                // Swapping the conversion letter lets a width still apply to the text.
                form[strlen(form) - 1] = 's';
                nb = formatC(buf, room, form, "(null)");
            } else {
                nb = formatC(buf, room, form, ptr);
            }
            break;
        }
        case 'q':
            if (form[2] != '\0') return luaL_error(L, "specifier '%%q' cannot have modifiers");
            // addLiteral appends by itself; nb stays 0, so the common step at the end adds
            // nothing.
            addLiteral(L, &b, arg);
            break;
        case 's': {
            size_t len;
            const char* s = luaL_tolstring(L, arg, &len);
            if (form[2] == '\0') {
                luaL_addvalue(&b);
            } else {
                luaL_argcheck(L, len == strlen(s), arg, "string contains zeros");
                // A width has at most two digits and cannot pad 100 characters or more, so the
                // string goes in whole and need not fit room. With a precision the output is at
                // most 99 bytes.
                if (!strchr(form, '.') && len >= 100) {
                    luaL_addvalue(&b);
                } else {
                    nb = formatC(buf, room, form, s);
                    lua_pop(L, 1);
                }
            }
            break;
        }
        default: return luaL_error(L, "invalid conversion '%s' to 'format'", form);
        }
        if (nb < 0) nb = 0;
        // vsnprintf returns the length it wanted, which can exceed what it wrote.
        if ((size_t)nb >= room) nb = (int)room - 1;
        luaL_addsize(&b, (size_t)nb);
    }
    luaL_pushresult(&b);
    return 1;
}

// --- pack / unpack ----------------------------------------------------------

constexpr int MAX_INT_SIZE = 16;
constexpr int INT_SIZE = (int)sizeof(lua_Integer);  // 4
constexpr int DEFAULT_MAX_ALIGN = 8;
constexpr int LENGTH_SIZE = 8;  // size of a length on the device's 64-bit side

// The last three take no argument: kPadding writes one zero byte, kPadAlign just aligns, and kNop
// stands for a space or a changed setting.
enum PackOption { kInt, kUint, kFloat, kNumber, kDouble, kChar, kString, kZstr, kPadding, kPadAlign, kNop };

// Settings that options change as the format is read. Callers start with little-endian and
// maxAlign 1, so no padding appears before a '!' option.
struct PackHeader {
    lua_State* L;
    bool little;
    int maxAlign;
};

bool isDigit(char c) { return '0' <= c && c <= '9'; }

// Stops before another digit could overflow: the largest result is 214748363 * 10 + 9. Without a
// digit, def is returned unchanged.
int readNumber(const char** fmt, int def)
{
    if (!isDigit(**fmt)) return def;
    int a = 0;
    do {
        a = a * 10 + (*((*fmt)++) - '0');
    } while (isDigit(**fmt) && a <= ((int)MAX_LUA_SIZE - 9) / 10);
    return a;
}

int readSizeLimit(PackHeader* h, const char** fmt, int def)
{
    int sz = readNumber(fmt, def);
    if (sz > MAX_INT_SIZE || sz <= 0)
        return luaL_error(h->L, "integral size (%d) out of limits [1,%d]", sz, MAX_INT_SIZE);
    return sz;
}

PackOption readOption(PackHeader* h, const char** fmt, int* size)
{
    int opt = *((*fmt)++);
    *size = 0;
    switch (opt) {
    case 'b': *size = 1; return kInt;
    case 'B': *size = 1; return kUint;
    case 'h': *size = 2; return kInt;
    case 'H': *size = 2; return kUint;
    case 'l': *size = 8; return kInt;
    case 'L': *size = 8; return kUint;
    case 'j': *size = INT_SIZE; return kInt;
    case 'J': *size = INT_SIZE; return kUint;
    case 'T': *size = LENGTH_SIZE; return kUint;
    case 'f': *size = 4; return kFloat;
    case 'n': *size = (int)sizeof(lua_Number); return kNumber;
    case 'd': *size = 8; return kDouble;
    case 'i': *size = readSizeLimit(h, fmt, 4); return kInt;
    case 'I': *size = readSizeLimit(h, fmt, 4); return kUint;
    case 's': *size = readSizeLimit(h, fmt, LENGTH_SIZE); return kString;
    case 'c':
        *size = readNumber(fmt, -1);
        // c0 is a valid size, so a missing number needs the separate value -1.
        if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
        return kChar;
    case 'z': return kZstr;
    case 'x': *size = 1; return kPadding;
    case 'X': return kPadAlign;
    case ' ': break;
    case '<': h->little = true; break;
    case '>': h->little = false; break;
    case '=': h->little = true; break;  // native order: little-endian
    case '!': h->maxAlign = readSizeLimit(h, fmt, DEFAULT_MAX_ALIGN); break;
    default: luaL_error(h->L, "invalid format option '%c'", opt);
    }
    return kNop;
}

// Reads the next option with its size and the padding it needs at the
// given total size.
PackOption readDetails(PackHeader* h, size_t total, const char** fmt, int* size, int* padding)
{
    PackOption opt = readOption(h, fmt, size);
    // An item aligns to its own size; for s that is the size of the length prefix.
    int align = *size;
    if (opt == kPadAlign) {
        // Consumes the option after X for its alignment and leaves *size at 0, so X adds padding
        // but no data.
        if (**fmt == '\0' || readOption(h, fmt, &align) == kChar || align == 0)
            luaL_argerror(h->L, 1, "invalid next option for option 'X'");
    }
    if (align <= 1 || opt == kChar) {
        *padding = 0;
    } else {
        if (align > h->maxAlign) align = h->maxAlign;
        // The mask arithmetic below needs a power of two. With align 4 and total 5 it gives (4 -
        // 1) & 3 = 3, and with total 8, (4 - 0) & 3 = 0.
        if ((align & (align - 1)) != 0) luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
        *padding = (align - (int)(total & (size_t)(align - 1))) & (align - 1);
    }
    return opt;
}

// Bytes beyond the 4 of a lua_Unsigned come from the sign, since a shift by 32 or more is
// undefined: -2 in 8 little-endian bytes is FE and then seven FF.
void packInteger(luaL_Buffer* b, lua_Unsigned n, bool little, int size, bool negative)
{
    char* buf = luaL_prepbuffsize(b, (size_t)size);
    for (int i = 0; i < size; i++) {
        unsigned char byte;
        if (i < INT_SIZE)
            byte = (unsigned char)(n >> (8 * i));
        else
            byte = negative ? 0xFF : 0x00;
        buf[little ? i : size - 1 - i] = (char)byte;
    }
    luaL_addsize(b, (size_t)size);
}

void copyOrdered(char* dest, const char* src, int size, bool little)
{
    // The host is little-endian.
    if (little) {
        memcpy(dest, src, (size_t)size);
    } else {
        for (int i = 0; i < size; i++) dest[i] = src[size - 1 - i];
    }
}

int str_pack(lua_State* L)
{
    luaL_Buffer b;
    PackHeader h{L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    int arg = 1;
    size_t total = 0;
    lua_pushnil(L);  // the buffer's slot must be above the arguments
    luaL_buffinit(L, &b);
    while (*fmt != '\0') {
        int size, padding;
        PackOption opt = readDetails(&h, total, &fmt, &size, &padding);
        // The output length so far, which readDetails needs for alignment. For strings, size
        // covers at most the prefix, so those cases add the content themselves.
        total += (size_t)padding + (size_t)size;
        while (padding-- > 0) luaL_addchar(&b, '\0');
        // Assumes that the option uses an argument; the final cases take the step back.
        arg++;
        switch (opt) {
        case kInt: {
            lua_Integer n = luaL_checkinteger(L, arg);
            if (size < INT_SIZE) {
                // Size 1 gives 128, so -128 to 127 pass. Sizes from 4 up hold every lua_Integer
                // and skip the test.
                lua_Integer lim = (lua_Integer)1 << ((size * 8) - 1);
                luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
            }
            packInteger(&b, (lua_Unsigned)n, h.little, size, n < 0);
            break;
        }
        case kUint: {
            lua_Integer n = luaL_checkinteger(L, arg);
            if (size < INT_SIZE)
                luaL_argcheck(L, (lua_Unsigned)n < ((lua_Unsigned)1 << (size * 8)), arg, "unsigned overflow");
            packInteger(&b, (lua_Unsigned)n, h.little, size, false);
            break;
        }
        case kFloat:
        case kNumber: {
            float f = (float)luaL_checknumber(L, arg);
            char* buf = luaL_prepbuffsize(&b, sizeof f);
            copyOrdered(buf, (const char*)&f, (int)sizeof f, h.little);
            luaL_addsize(&b, sizeof f);
            break;
        }
        case kDouble: {
            double d = (double)luaL_checknumber(L, arg);
            char* buf = luaL_prepbuffsize(&b, sizeof d);
            copyOrdered(buf, (const char*)&d, (int)sizeof d, h.little);
            luaL_addsize(&b, sizeof d);
            break;
        }
        case kChar: {
            size_t len;
            const char* s = luaL_checklstring(L, arg, &len);
            // A shorter string is filled up with zeros: ab under c5 gets three.
            luaL_argcheck(L, len <= (size_t)size, arg, "string longer than given size");
            luaL_addlstring(&b, s, len);
            while (len++ < (size_t)size) luaL_addchar(&b, '\0');
            break;
        }
        case kString: {
            size_t len;
            const char* s = luaL_checklstring(L, arg, &len);
            // From 8 bytes up the length fits, and the shift would be undefined.
            luaL_argcheck(L, size >= 8 || len < ((size_t)1 << (size * 8)), arg,
                          "string length does not fit in given size");
            packInteger(&b, (lua_Unsigned)len, h.little, size, false);
            luaL_addlstring(&b, s, len);
            total += len;
            break;
        }
        case kZstr: {
            size_t len;
            const char* s = luaL_checklstring(L, arg, &len);
            // unpack ends a z string at its first zero byte, so one inside would cut the string
            // short.
            luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
            luaL_addlstring(&b, s, len);
            luaL_addchar(&b, '\0');
            total += len + 1;
            break;
        }
        case kPadding: luaL_addchar(&b, '\0'); [[fallthrough]];
        case kPadAlign:
        case kNop: arg--; break;
        }
    }
    luaL_pushresult(&b);
    return 1;
}

int str_packsize(lua_State* L)
{
    PackHeader h{L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t total = 0;
    while (*fmt != '\0') {
        int size, padding;
        PackOption opt = readDetails(&h, total, &fmt, &size, &padding);
        // The length of these depends on the argument, and packsize gets the format alone.
        luaL_argcheck(L, opt != kString && opt != kZstr, 1, "variable-length format");
        size_t item = (size_t)size + (size_t)padding;
        // Comparing against the limit minus item avoids overflow in the sum and keeps the result
        // within lua_Integer.
        luaL_argcheck(L, total <= MAX_LUA_SIZE - item, 1, "format result too large");
        total += item;
    }
    lua_pushinteger(L, (lua_Integer)total);
    return 1;
}

lua_Integer unpackInteger(lua_State* L, const char* str, bool little, int size, bool isSigned)
{
    lua_Unsigned res = 0;
    // The low 4 bytes form the result; bytes beyond them are just checked further down.
    int limit = size <= INT_SIZE ? size : INT_SIZE;
    for (int i = limit - 1; i >= 0; i--) {
        res <<= 8;
        res |= (lua_Unsigned)uc(str[little ? i : size - 1 - i]);
    }
    if (size < INT_SIZE) {
        if (isSigned) {
            lua_Unsigned mask = (lua_Unsigned)1 << (size * 8 - 1);
            // Extends the sign: for size 1, 0xFE ^ 0x80 is 0x7E, and subtracting 0x80 gives
            // 0xFFFFFFFE, which is -2.
            res = (res ^ mask) - mask;
        }
    } else if (size > INT_SIZE) {
        // The extra bytes must repeat the sign, or be zero when unsigned; otherwise the value does
        // not fit 32 bits.
        unsigned char fill = (!isSigned || (lua_Integer)res >= 0) ? 0x00 : 0xFF;
        for (int i = limit; i < size; i++) {
            if (uc(str[little ? i : size - 1 - i]) != fill)
                luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
        }
    }
    return (lua_Integer)res;
}

int str_unpack(lua_State* L)
{
    PackHeader h{L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t ld;
    const char* data = luaL_checklstring(L, 2, &ld);
    size_t pos = startPos(luaL_optinteger(L, 3, 1), ld) - 1;
    int n = 0;
    luaL_argcheck(L, pos <= ld, 3, "initial position out of string");
    while (*fmt != '\0') {
        int size, padding;
        PackOption opt = readDetails(&h, pos, &fmt, &size, &padding);
        // pos stays at or below ld throughout, so ld - pos does not wrap. The string cases keep
        // this rule with their own checks before they move pos.
        luaL_argcheck(L, (size_t)padding + (size_t)size <= ld - pos, 2, "data string too short");
        pos += (size_t)padding;
        // Room for this value and for the final position.
        luaL_checkstack(L, 2, "too many results");
        n++;
        switch (opt) {
        case kInt:
        case kUint: lua_pushinteger(L, unpackInteger(L, data + pos, h.little, size, opt == kInt)); break;
        case kFloat:
        case kNumber: {
            float f;
            copyOrdered((char*)&f, data + pos, (int)sizeof f, h.little);
            lua_pushnumber(L, (lua_Number)f);
            break;
        }
        case kDouble: {
            double d;
            copyOrdered((char*)&d, data + pos, (int)sizeof d, h.little);
            lua_pushnumber(L, (lua_Number)d);
            break;
        }
        case kChar: lua_pushlstring(L, data + pos, (size_t)size); break;
        case kString: {
            // The cast through lua_Unsigned keeps a length with its top bit set from being
            // sign-extended to 64 bits.
            size_t len = (size_t)(lua_Unsigned)unpackInteger(L, data + pos, h.little, size, false);
            luaL_argcheck(L, len <= ld - pos - (size_t)size, 2, "data string too short");
            lua_pushlstring(L, data + pos + size, len);
            pos += len;
            break;
        }
        case kZstr: {
            // Lua ends its strings with a zero byte, so strlen stops at data + ld at the latest;
            // stopping there means that the terminator is not part of the data.
            size_t len = strlen(data + pos);
            luaL_argcheck(L, pos + len < ld, 2, "unfinished string for format 'z'");
            lua_pushlstring(L, data + pos, len);
            pos += len + 1;
            break;
        }
        case kPadAlign:
        case kPadding:
        case kNop: n--; break;
        }
        pos += (size_t)size;
    }
    // The 1-based position after the last item read, fit to be the third argument of the next
    // unpack call.
    lua_pushinteger(L, (lua_Integer)(pos + 1));
    return n + 1;
}

// --- Registration -----------------------------------------------------------

const luaL_Reg stringFunctions[] = {
    {"byte", str_byte, 0},       {"char", str_char, 0},     {"dump", str_dump, 0},
    {"find", str_find, 0},       {"format", str_format, 0}, {"gmatch", str_gmatch, 0},
    {"gsub", str_gsub, 0},       {"len", str_len, 0},       {"lower", str_lower, 0},
    {"match", str_match, 0},     {"rep", str_rep, 0},       {"reverse", str_reverse, 0},
    {"sub", str_sub, 0},         {"upper", str_upper, 0},   {"pack", str_pack, 0},
    {"packsize", str_packsize, 0}, {"unpack", str_unpack, 0}, {nullptr, nullptr, 0},
};

// The __index entry reserves a place that createStringMetatable fills with the library table.
const luaL_Reg stringMetamethods[] = {
    {"__add", arith_add, 0},   {"__sub", arith_sub, 0}, {"__mul", arith_mul, 0},
    {"__mod", arith_mod, 0},   {"__pow", arith_pow, 0}, {"__div", arith_div, 0},
    {"__idiv", arith_idiv, 0}, {"__unm", arith_unm, 0}, {"__index", nullptr, 0},
    {nullptr, nullptr, 0},
};

// Makes the metatable shared by all strings; the library table is on top.
void createStringMetatable(lua_State* L)
{
    luaL_newlibtable(L, stringMetamethods);
    luaL_setfuncs(L, stringMetamethods, 0);
    // Strings share one metatable per type, so setting it through any string value sets it for all
    // of them.
    lua_pushliteral(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    // Makes method calls such as s:upper() find their function in the library table.
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

}  // namespace

// luaL_newlib leaves the library table on top; createStringMetatable relies on that and leaves it
// there as the result.
extern "C" int luaopen_string(lua_State* L)
{
    luaL_newlib(L, stringFunctions);
    createStringMetatable(L);
    return 1;
}
