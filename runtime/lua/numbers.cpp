// Number and text primitives: numeral reading, locale-free number text,
// raw arithmetic, the restricted formatter and printable chunk names.
#include <charconv>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

// Converts between text and numbers, and does arithmetic on tagged values. Reading tries an
// integer first and a float second, and neither reading nor writing depends on the process locale.
// Raw arithmetic reports unsuitable operands by returning 0, upon which luaO_arith turns to
// metamethods. The formatter collects pieces in a fixed buffer and spills them to the Lua stack,
// where they are joined into one string that the caller finds on top.
int luaO_ceillog2(unsigned int x)
{
    int l = 0;
    // Rounds the logarithm up: 8 becomes 7 and gives 3, while 9 becomes 8 and gives 4. x must not
    // be 0, which would wrap around.
    x--;
    while (x >= 256) {
        l += 8;
        x >>= 8;
    }
    static const lu_byte log2_[256] = {
        0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
        6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    return l + log2_[x];
}

// intop computes in unsigned arithmetic, so overflow wraps instead of being undefined; negating
// the smallest integer gives it back. Division and power have no case because luaO_rawarith sends
// them to numarith.
static lua_Integer intarith(lua_State* L, int op, lua_Integer v1, lua_Integer v2)
{
    switch (op) {
    case LUA_OPADD: return intop(+, v1, v2);
    case LUA_OPSUB: return intop(-, v1, v2);
    case LUA_OPMUL: return intop(*, v1, v2);
    case LUA_OPMOD: return luaV_mod(L, v1, v2);
    case LUA_OPIDIV: return luaV_idiv(L, v1, v2);
    case LUA_OPBAND: return intop(&, v1, v2);
    case LUA_OPBOR: return intop(|, v1, v2);
    case LUA_OPBXOR: return intop(^, v1, v2);
    case LUA_OPSHL: return luaV_shiftl(v1, v2);
    case LUA_OPSHR: return luaV_shiftr(v1, v2);
    case LUA_OPUNM: return intop(-, 0, v1);
    case LUA_OPBNOT: return intop(^, ~l_castS2U(0), v1);
    default: return 0;
    }
}

static lua_Number numarith(lua_State* L, int op, lua_Number v1, lua_Number v2)
{
    switch (op) {
    case LUA_OPADD: return luai_numadd(L, v1, v2);
    case LUA_OPSUB: return luai_numsub(L, v1, v2);
    case LUA_OPMUL: return luai_nummul(L, v1, v2);
    case LUA_OPDIV: return luai_numdiv(L, v1, v2);
    case LUA_OPPOW: return luai_numpow(L, v1, v2);
    case LUA_OPIDIV: return luai_numidiv(L, v1, v2);
    case LUA_OPUNM: return luai_numunm(L, v1);
    case LUA_OPMOD: return luaV_modf(L, v1, v2);
    default: return 0;
    }
}

// Returns 0 with res untouched when the operands do not suit. Bitwise operators need integer
// values, so 3.0 will do but 3.5 will not; division and power give floats even for two integers;
// the rest stay integer only when both operands are.
int luaO_rawarith(lua_State* L, int op, const TValue* p1, const TValue* p2, TValue* res)
{
    switch (op) {
    case LUA_OPBAND:
    case LUA_OPBOR:
    case LUA_OPBXOR:
    case LUA_OPSHL:
    case LUA_OPSHR:
    case LUA_OPBNOT: {
        lua_Integer i1, i2;
        if (tointegerns(p1, &i1) && tointegerns(p2, &i2)) {
            setivalue(res, intarith(L, op, i1, i2));
            return 1;
        }
        return 0;
    }
    case LUA_OPDIV:
    case LUA_OPPOW: {
        lua_Number n1, n2;
        if (tonumberns(p1, n1) && tonumberns(p2, n2)) {
            setfltvalue(res, numarith(L, op, n1, n2));
            return 1;
        }
        return 0;
    }
    default: {
        lua_Number n1, n2;
        if (ttisinteger(p1) && ttisinteger(p2)) {
            setivalue(res, intarith(L, op, ivalue(p1), ivalue(p2)));
            return 1;
        } else if (tonumberns(p1, n1) && tonumberns(p2, n2)) {
            setfltvalue(res, numarith(L, op, n1, n2));
            return 1;
        }
        return 0;
    }
    }
}

void luaO_arith(lua_State* L, int op, const TValue* p1, const TValue* p2, StkId res)
{
    // The cast works because operators and events are listed in the same order: LUA_OPMUL is two
    // past LUA_OPADD, as __mul is two past __add.
    if (!luaO_rawarith(L, op, p1, p2, s2v(res))) luaT_trybinTM(L, p1, p2, res, cast(TMS, (op - LUA_OPADD) + TM_ADD));
}

// c must be a hexadecimal digit. Setting bit 0x20 folds upper case to lower, so 'B' gives 11.
int luaO_hexavalue(int c)
{
    if (lisdigit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

static int isneg(const char** s)
{
    if (**s == '-') {
        (*s)++;
        return 1;
    } else if (**s == '+')
        (*s)++;
    return 0;
}

// Locale-free single-precision reading of a decimal or hexadecimal float
// (the text after optional blanks); *end points after what was read, or at s
// when nothing was. One sign at most: after it (and after "0x") a digit, or a
// point and a digit, must follow. The conversion itself is the C library's
// under the C locale, so a value beyond the float range becomes infinity and
// one below it zero (or a subnormal), whatever the sign of its exponent.
lua_Number luaO_parsefloat(const char* s, const char** end)
{
    // Created on the first call and kept for the process. If creation fails, the check below makes
    // each read report that nothing was read.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    const char* p = s;
    if (*p == '-' || *p == '+') p++;
    const char* digits = p;
    int hex = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        digits = p + 2;
        hex = 1;
    }
    // Checked here because strtof_l would itself skip blanks, take a second sign, accept "inf" and
    // "nan", and read a bare "0x" as 0.
    const char* d = (*digits == '.') ? digits + 1 : digits;
    if (!(hex ? lisxdigit(cast_uchar(*d)) : lisdigit(cast_uchar(*d))) || cLocale == (locale_t)0) {
        *end = s;
        return 0.0f;
    }
    char* stop = NULL;
    float f = strtof_l(p, &stop, cLocale);
    if (stop == p) {
        *end = s;
        return 0.0f;
    }
    *end = stop;
    // The sign was skipped before the conversion, so it is applied here; "-0.0" gives negative
    // zero.
    return (*s == '-') ? -f : f;
}

static const char* l_str2dloc(const char* s, lua_Number* result)
{
    const char* endptr;
    while (lisspace(cast_uchar(*s))) s++;
    *result = luaO_parsefloat(s, &endptr);
    // No movement of endptr means no numeral. After one, only blanks may follow, and the pointer
    // returned is to the terminating zero, from which luaO_str2num computes the length.
    if (endptr == s) return NULL;
    while (lisspace(cast_uchar(*endptr))) endptr++;
    return (*endptr == '\0') ? endptr : NULL;
}

static const char* l_str2d(const char* s, lua_Number* result)
{
    const char* pmode = strpbrk(s, ".xXnN");
    int mode = pmode ? (cast_uchar(*pmode) | 0x20) : 0;
    if (mode == 'n') return NULL;  // reject 'inf' and 'nan'
    return l_str2dloc(s, result);
}

// The largest integer, 2147483647, split into 214748364 and its last digit 7 for the overflow test
// in l_str2int.
#define MAXBY10 cast(lua_Unsigned, LUA_MAXINTEGER / 10)
#define MAXLASTD cast_int(LUA_MAXINTEGER % 10)

// Hexadecimal numerals wrap modulo 2^32, so 0xffffffff reads as -1, whereas a decimal one that
// does not fit returns NULL and is then read as a float.
static const char* l_str2int(const char* s, lua_Integer* result)
{
    lua_Unsigned a = 0;
    // Stays set when no digit follows the sign or the "0x", so that "-" and "0x" are refused.
    int empty = 1;
    int neg;
    while (lisspace(cast_uchar(*s))) s++;
    neg = isneg(&s);
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        for (; lisxdigit(cast_uchar(*s)); s++) {
            a = a * 16 + luaO_hexavalue(*s);
            empty = 0;
        }
    } else {
        for (; lisdigit(cast_uchar(*s)); s++) {
            int d = *s - '0';
            // A minus sign allows one more in the last digit: -2147483648 is an integer,
            // 2147483648 is not.
            if (a >= MAXBY10 && (a > MAXBY10 || d > MAXLASTD + neg)) return NULL;  // overflow: not an integer
            a = a * 10 + d;
            empty = 0;
        }
    }
    while (lisspace(cast_uchar(*s))) s++;
    if (empty || *s != '\0') return NULL;
    *result = l_castU2S((neg) ? 0u - a : a);
    return s;
}

// Returns the size read including the terminating zero, or 0 on failure: "10" gives 3. A caller
// that knows the string's length can compare the two to detect a zero byte inside it.
size_t luaO_str2num(const char* s, TValue* o)
{
    lua_Integer i;
    lua_Number n;
    const char* e;
    if ((e = l_str2int(s, &i)) != NULL) {
        setivalue(o, i);
    } else if ((e = l_str2d(s, &n)) != NULL) {
        setfltvalue(o, n);
    } else
        return 0;
    return (e - s) + 1;
}

// Fills buff from its end backwards, so the n bytes start at buff + UTF8BUFFSZ - n, with no
// terminator. For 0x20AC the loop stores AC, then 82; the remaining 2 fits mfb, now 0x0f, and the
// lead byte becomes E2.
int luaO_utf8esc(char* buff, unsigned long x)
{
    int n = 1;
    if (x < 0x80)
        buff[UTF8BUFFSZ - 1] = cast_char(x);
    else {
        unsigned int mfb = 0x3f;
        do {
            buff[UTF8BUFFSZ - (n++)] = cast_char(0x80 | (x & 0x3f));
            x >>= 6;
            mfb >>= 1;
        } while (x > mfb);
        buff[UTF8BUFFSZ - n] = cast_char((~mfb << 1) | x);
    }
    return n;
}

// "%.7g" in the C locale; a float with an integral look gets ".0".
int luaO_fmtfloat(lua_Number n, char* buff)
{
    // Three bytes are held back for ".0" and the terminator, which to_chars does not write.
    auto r = std::to_chars(buff, buff + MAXNUMBER2STR - 3, n, std::chars_format::general, 7);
    int len = cast_int(r.ptr - buff);
    buff[len] = '\0';
    // Only a sign and digits were written, so 3.0 would read back as an integer; "1e+10", "inf"
    // and "nan" contain other characters and stay as they are.
    if (buff[strspn(buff, "-0123456789")] == '\0') {
        buff[len++] = '.';
        buff[len++] = '0';
    }
    buff[len] = '\0';
    return len;
}

// buff must have room for MAXNUMBER2STR bytes, and obj must hold a number, since whatever is not
// an integer is read as a float. The length returned leaves out the terminator.
int luaO_tostringbuff(const TValue* obj, char* buff)
{
    if (ttisinteger(obj)) {
        auto r = std::to_chars(buff, buff + MAXNUMBER2STR, ivalue(obj));
        *r.ptr = '\0';
        return cast_int(r.ptr - buff);
    }
    return luaO_fmtfloat(fltvalue(obj), buff);
}

void luaO_tostring(lua_State* L, TValue* obj)
{
    char buff[MAXNUMBER2STR];
    int len = luaO_tostringbuff(obj, buff);
    setsvalue(L, obj, luaS_newlstr(L, buff, len));
}

// Must be no smaller than MAXNUMBER2STR or the room asked for by '%p', because getbuff can empty
// the buffer but not enlarge it.
#define BUFVFS 200

// The finished text is the partial string on the Lua stack, there once pushed is set, followed by
// the first blen bytes of space, which carry no terminator.
typedef struct BuffFS {
    lua_State* L;
    int pushed;
    int blen;
    char space[BUFVFS];
} BuffFS;

// Keeps a single partial string on the stack: the first piece stays as pushed, and each later one
// is concatenated with it at once.
static void pushstr(BuffFS* buff, const char* str, size_t l)
{
    lua_State* L = buff->L;
    setsvalue2s(L, L->top, luaS_newlstr(L, str, l));
    L->top++;
    if (!buff->pushed)
        buff->pushed = 1;
    else
        luaV_concat(L, 2);
}

static void clearbuff(BuffFS* buff)
{
    pushstr(buff, buff->space, buff->blen);
    buff->blen = 0;
}

// The room returned is counted only when the caller follows with addsize.
static char* getbuff(BuffFS* buff, int sz)
{
    if (sz > BUFVFS - buff->blen) clearbuff(buff);
    return buff->space + buff->blen;
}

#define addsize(b, sz) ((b)->blen += (sz))

static void addstr2buff(BuffFS* buff, const char* str, size_t slen)
{
    if (slen <= BUFVFS) {
        char* bf = getbuff(buff, cast_int(slen));
        memcpy(bf, str, slen);
        addsize(buff, cast_int(slen));
    } else {
        // The buffered text goes out first, or the long string would land ahead of it.
        clearbuff(buff);
        pushstr(buff, str, slen);
    }
}

static void addnum2buff(BuffFS* buff, TValue* num)
{
    char* numbuff = getbuff(buff, MAXNUMBER2STR);
    int len = luaO_tostringbuff(num, numbuff);
    addsize(buff, len);
}

const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp)
{
    BuffFS buff;
    const char* e;
    buff.pushed = buff.blen = 0;
    buff.L = L;
    while ((e = strchr(fmt, '%')) != NULL) {
        addstr2buff(&buff, fmt, e - fmt);
        switch (*(e + 1)) {
        case 's': {
            const char* s = va_arg(argp, char*);
            if (s == NULL) s = "(null)";
            addstr2buff(&buff, s, strlen(s));
            break;
        }
        case 'c': {
            char c = cast_uchar(va_arg(argp, int));
            addstr2buff(&buff, &c, sizeof(char));
            break;
        }
        case 'd': {
            TValue num;
            setivalue(&num, va_arg(argp, int));
            addnum2buff(&buff, &num);
            break;
        }
        case 'I': {
            TValue num;
            setivalue(&num, cast(lua_Integer, va_arg(argp, LUAI_UACINT)));
            addnum2buff(&buff, &num);
            break;
        }
        case 'f': {
            TValue num;
            // A float passed through "..." arrives as a double, so it is fetched as one and
            // narrowed.
            setfltvalue(&num, cast_num(va_arg(argp, LUAI_UACNUMBER)));
            addnum2buff(&buff, &num);
            break;
        }
        case 'p': {
            const int sz = 3 * sizeof(void*) + 8;
            char* bf = getbuff(&buff, sz);
            void* p = va_arg(argp, void*);
            int len = snprintf(bf, sz, "%p", p);
            addsize(&buff, len);
            break;
        }
        case 'U': {
            char bf[UTF8BUFFSZ];
            int len = luaO_utf8esc(bf, va_arg(argp, long));
            addstr2buff(&buff, bf + UTF8BUFFSZ - len, len);
            break;
        }
        case '%': {
            addstr2buff(&buff, "%", 1);
            break;
        }
        default: {
            luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", *(e + 1));
        }
        }
        fmt = e + 2;
    }
    addstr2buff(&buff, fmt, strlen(fmt));
    // Runs even with an empty buffer, so an empty format still leaves a string on the stack. The
    // pointer returned below belongs to that string and is good while the string is kept alive.
    clearbuff(&buff);
    return svalue(s2v(L->top - 1));
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

#define RETS "..."
#define PRE "[string \""
#define POS "\"]"
// The length of a literal without its terminating zero.
#define LL(x) (sizeof(x) / sizeof(char) - 1)
#define addstr(a, b, l) (memcpy(a, b, (l) * sizeof(char)), a += (l))

// Writes at most LUA_IDSIZE bytes, terminator included. For '=' and '@' sources srclen counts the
// mark that is skipped, so copying srclen bytes from source + 1 brings the terminator along.
void luaO_chunkid(char* out, const char* source, size_t srclen)
{
    size_t bufflen = LUA_IDSIZE;
    if (*source == '=') {
        if (srclen <= bufflen)
            memcpy(out, source + 1, srclen * sizeof(char));
        else {
            addstr(out, source + 1, bufflen - 1);
            *out = '\0';
        }
    } else if (*source == '@') {
        if (srclen <= bufflen)
            memcpy(out, source + 1, srclen * sizeof(char));
        else {
            // A long file name keeps its end, the more telling part: "..." and then the last 56
            // characters with their terminator fill the 60 bytes.
            addstr(out, RETS, LL(RETS));
            bufflen -= LL(RETS);
            memcpy(out, source + 1 + srclen - bufflen, bufflen * sizeof(char));
        }
    } else {
        const char* nl = strchr(source, '\n');
        addstr(out, PRE, LL(PRE));
        // Fixed parts take 9, 3 and 2 characters and the terminator 1, leaving 45 of 60 for the
        // source text.
        bufflen -= LL(PRE RETS POS) + 1;
        if (srclen < bufflen && nl == NULL) {
            addstr(out, source, srclen);
        } else {
            // Only the first line is shown, and the "..." marks the cut even when that line fits.
            if (nl != NULL) srclen = nl - source;
            if (srclen > bufflen) srclen = bufflen;
            addstr(out, source, srclen);
            addstr(out, RETS, LL(RETS));
        }
        memcpy(out, POS, (LL(POS) + 1) * sizeof(char));
    }
}
