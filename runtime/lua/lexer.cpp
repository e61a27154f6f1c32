// The lexer: Lua's lexical grammar plus the compound-assignment tokens
// "+=" "-=" "*=" "/=" "//=" "%=" "<<=" ">>=" "&=" "|=" "^=".
#include "parser.h"

// Drops the current character and reads one more. Text that must end up in the token buffer goes
// through save_and_next instead.
#define next(ls) (ls->current = zgetc(ls->z))
#define currIsNewline(ls) (ls->current == '\n' || ls->current == '\r')
#define save_and_next(ls) (save(ls, ls->current), next(ls))
#define LUA_MINBUFFER 32

// Indexed by token - FIRST_RESERVED, so the order must match the token numbers. The reserved words
// must stay first, because luaX_init numbers the first NUM_RESERVED entries.
const char* const luaX_tokens[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in", "local",
    "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
    "//", "..", "...", "==", ">=", "<=", "~=", "<<", ">>", "::", "<eof>",
    "<number>", "<integer>", "<name>", "<string>",
    "+=", "-=", "*=", "/=", "//=", "%=", "<<=", ">>=", "&=", "|=", "^="};

[[noreturn]] static void lexerror(LexState* ls, const char* msg, int token);

// Appends one character, doubling the buffer when full: the 33rd character takes a 32-byte buffer
// to 64. The size must not be zero, as doubling would leave it there; luaX_setinput sees to that.
static void save(LexState* ls, int c)
{
    Mbuffer* b = ls->buff;
    if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
        // Testing against half the limit keeps the doubling below from overflowing. Token 0
        // matters too: a real token could make lexerror call txtToken, which would save into this
        // same full buffer.
        if (luaZ_sizebuffer(b) >= MAX_SIZE / 2) lexerror(ls, "lexical element too long", 0);
        size_t newsize = luaZ_sizebuffer(b) * 2;
        luaZ_resizebuffer(ls->L, b, newsize);
    }
    b->buffer[luaZ_bufflen(b)++] = cast_char(c);
}

void luaX_init(lua_State* L)
{
    TString* e = luaS_newliteral(L, LUA_ENV);
    // Fixed strings are never collected, so the reserved-word marks set below last as long as the
    // state.
    luaC_fix(L, obj2gco(e));
    for (int i = 0; i < NUM_RESERVED; i++) {
        TString* ts = luaS_new(L, luaX_tokens[i]);
        luaC_fix(L, obj2gco(ts));
        ts->extra = cast_byte(i + 1);  // the reserved-word number
    }
}

// Tokens below FIRST_RESERVED are plain character codes: '+' is shown as itself, and an
// unprintable 27 as '<\27>'.
const char* luaX_token2str(LexState* ls, int token)
{
    if (token < FIRST_RESERVED) {
        if (lisprint(token)) return luaO_pushfstring(ls->L, "'%c'", token);
        return luaO_pushfstring(ls->L, "'<\\%d>'", token);
    }
    const char* s = luaX_tokens[token - FIRST_RESERVED];
    if (token < TK_EOS) return luaO_pushfstring(ls->L, "'%s'", s);
    return s;  // names, literals, end of stream and compound tokens: no quotes
}

// For tokens that carry a value, shows the text collected in the buffer rather than a generic
// name; the saved zero byte ends it for "%s".
static const char* txtToken(LexState* ls, int token)
{
    switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_FLT:
    case TK_INT: save(ls, '\0'); return luaO_pushfstring(ls->L, "'%s'", luaZ_buffer(ls->buff));
    default: return luaX_token2str(ls, token);
    }
}

// Does not return: the message is left on the Lua stack and luaD_throw unwinds. A token of 0
// leaves out the "near" part.
static void lexerror(LexState* ls, const char* msg, int token)
{
    msg = luaG_addinfo(ls->L, msg, ls->source, ls->linenumber);
    if (token) luaO_pushfstring(ls->L, "%s near %s", msg, txtToken(ls, token));
    luaD_throw(ls->L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState* ls, const char* msg)
{
    lexerror(ls, msg, ls->t.token);
}

// Returns one shared object per distinct text and keeps it reachable through the table ls->h,
// since the collector cannot see pointers held only in C variables.
TString* luaX_newstring(LexState* ls, const char* str, size_t l)
{
    lua_State* L = ls->L;
    TString* ts = luaS_newlstr(L, str, l);
    const TValue* o = luaH_getstr(ls->h, ts);
    if (!ttisnil(o))
        ts = keystrval(nodefromval(o));  // the anchored copy
    else {
        // The stack slot protects the new string while the insertion below allocates memory.
        TValue* stv = s2v(L->top++);
        setsvalue(L, stv, ts);
        // The string serves as both key and value; the value only has to be non-nil for the next
        // lookup to find the entry.
        luaH_finishset(L, ls->h, stv, o, stv);
        luaC_checkGC(L);
        L->top--;
    }
    return ts;
}

// Takes a two-character line break as one line: "\r\n" differs from its first character and is
// skipped whole, while "\n\n" counts as two.
static void inclinenumber(LexState* ls)
{
    int old = ls->current;
    next(ls);
    if (currIsNewline(ls) && ls->current != old) next(ls);  // "\n\r" or "\r\n"
    if (++ls->linenumber >= MAX_INT) lexerror(ls, "chunk has too many lines", 0);
}

// Resets the scanner around a first character that the caller has already read. ls->buff must be
// set beforehand, as it is resized here, and ls->h must be in place before any string is scanned.
// No token is read until luaX_next is called.
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar)
{
    ls->t.token = 0;
    ls->L = L;
    ls->current = firstchar;
    // TK_EOS in the lookahead slot means that it is empty.
    ls->lookahead.token = TK_EOS;
    ls->z = z;
    ls->fs = NULL;
    ls->linenumber = 1;
    ls->lastline = 1;
    ls->source = source;
    ls->envn = luaS_newliteral(L, LUA_ENV);
    luaZ_resizebuffer(ls->L, ls->buff, LUA_MINBUFFER);
}

// Drops the matched character, which suits operators; check_next2 saves it, which numerals need
// for their text.
static int check_next1(LexState* ls, int c)
{
    if (ls->current == c) {
        next(ls);
        return 1;
    }
    return 0;
}

static int check_next2(LexState* ls, const char* set)
{
    if (ls->current == set[0] || ls->current == set[1]) {
        save_and_next(ls);
        return 1;
    }
    return 0;
}

// Collects everything that looks like part of a number and leaves the verdict to luaO_str2num, so
// "3..2" is taken whole and then rejected. For input such as ".5" the dot is already in the buffer
// on entry.
static int read_numeral(LexState* ls, SemInfo* seminfo)
{
    TValue obj;
    const char* expo = "Ee";
    int first = ls->current;
    save_and_next(ls);
    if (first == '0' && check_next2(ls, "xX")) expo = "Pp";
    for (;;) {
        // The exponent test must precede the digit test, since 'e' is also a hex digit: in "3e-2"
        // the sign belongs to the number. In "0xe-1" the marker is 'p', so 'e' is a digit and the
        // '-' ends the numeral.
        if (check_next2(ls, expo))
            check_next2(ls, "-+");
        else if (lisxdigit(ls->current) || ls->current == '.')
            save_and_next(ls);
        else
            break;
    }
    if (lislalpha(ls->current)) save_and_next(ls);  // a letter touching it makes it malformed
    save(ls, '\0');
    if (luaO_str2num(luaZ_buffer(ls->buff), &obj) == 0) lexerror(ls, "malformed number", TK_FLT);
    if (ttisinteger(&obj)) {
        seminfo->i = ivalue(&obj);
        return TK_INT;
    }
    seminfo->r = fltvalue(&obj);
    return TK_FLT;
}

// Reads "[=*[" or "]=*]": the level plus 2 when well formed, 1 for a lone
// bracket, 0 for a bracket with '=' but no second bracket.
static size_t skip_sep(LexState* ls)
{
    size_t count = 0;
    int s = ls->current;
    save_and_next(ls);
    while (ls->current == '=') {
        save_and_next(ls);
        count++;
    }
    // "[[" gives 2, "[==[" gives 4, "[" alone 1 and "[=x" 0. The second bracket stays current and
    // unsaved.
    return (ls->current == s) ? count + 2 : (count == 0) ? 1 : 0;
}

// Entered with the second opening bracket current. A null seminfo means a comment, whose text is
// thrown away.
static void read_long_string(LexState* ls, SemInfo* seminfo, size_t sep)
{
    int line = ls->linenumber;
    save_and_next(ls);
    // A line break right after the opening bracket is not part of the string.
    if (currIsNewline(ls)) inclinenumber(ls);
    for (;;) {
        switch (ls->current) {
        case EOZ: {
            const char* what = (seminfo ? "string" : "comment");
            const char* msg = luaO_pushfstring(ls->L, "unfinished long %s (starting at line %d)", what, line);
            lexerror(ls, msg, TK_EOS);
        }
        case ']':
            // On a mismatch the second bracket is still unread, so it can begin the real
            // delimiter: in "]=]]" at level 0 the first try gives 3, the next one 2.
            if (skip_sep(ls) == sep) {
                save_and_next(ls);
                goto endloop;
            }
            break;
        case '\n':
        case '\r':
            // Whatever form the line break has in the source, the string receives a single '\n'.
            save(ls, '\n');
            inclinenumber(ls);
            if (!seminfo) luaZ_resetbuffer(ls->buff);
            break;
        default:
            if (seminfo)
                save_and_next(ls);
            else
                next(ls);
        }
    }
endloop:
    // Cuts sep characters from each end: "[[ab]]" has length 6 and sep 2, leaving 2 characters
    // from offset 2.
    if (seminfo) seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + sep, luaZ_bufflen(ls->buff) - 2 * sep);
}

static void esccheck(LexState* ls, int c, const char* msg)
{
    if (!c) {
        // Adds the offending character to the buffer so that the message shows it, except at end
        // of stream.
        if (ls->current != EOZ) save_and_next(ls);
        lexerror(ls, msg, TK_STRING);
    }
}

// Saves the character before the digit, then checks the digit itself, which stays current and
// unsaved.
static int gethexa(LexState* ls)
{
    save_and_next(ls);
    esccheck(ls, lisxdigit(ls->current), "hexadecimal digit expected");
    return luaO_hexavalue(ls->current);
}

// For "\x41" the two calls save 'x' and '4', and r becomes 4 * 16 + 1 = 65. Removing those two
// leaves the backslash for read_string, which also steps past the '1'.
static int readhexaesc(LexState* ls)
{
    int r = gethexa(ls);
    r = (r << 4) + gethexa(ls);
    luaZ_buffremove(ls->buff, 2);
    return r;
}

static unsigned long readutf8esc(LexState* ls)
{
    unsigned long r;
    int i = 4;  // '\', 'u', '{' and the first digit
    save_and_next(ls);
    esccheck(ls, ls->current == '{', "missing '{'");
    r = gethexa(ls);
    while (cast_void(save_and_next(ls)), lisxdigit(ls->current)) {
        i++;
        // Checked before the shift, so the result never goes above 0x7FFFFFFF.
        esccheck(ls, r <= (0x7FFFFFFFu >> 4), "UTF-8 value too large");
        r = (r << 4) + luaO_hexavalue(ls->current);
    }
    esccheck(ls, ls->current == '}', "missing '}'");
    next(ls);
    luaZ_buffremove(ls->buff, i);
    return r;
}

static void utf8esc(LexState* ls)
{
    char buff[UTF8BUFFSZ];
    int n = luaO_utf8esc(buff, readutf8esc(ls));
    // The encoded bytes sit at the end of buff, so the copy starts n bytes before it.
    for (; n > 0; n--) save(ls, buff[UTF8BUFFSZ - n]);
}

// Reads at most three digits, so "\0651" is the character 65 followed by '1'. The current
// character is then already past the escape, and only the backslash remains to be removed.
static int readdecesc(LexState* ls)
{
    int i;
    int r = 0;
    for (i = 0; i < 3 && lisdigit(ls->current); i++) {
        r = 10 * r + ls->current - '0';
        save_and_next(ls);
    }
    esccheck(ls, r <= UCHAR_MAX, "decimal escape too large");
    luaZ_buffremove(ls->buff, i);
    return r;
}

// Both delimiters are kept in the buffer so that error messages can quote the text; the final call
// strips them with the + 1 and - 2.
static void read_string(LexState* ls, int del, SemInfo* seminfo)
{
    save_and_next(ls);
    while (ls->current != del) {
        switch (ls->current) {
        case EOZ: lexerror(ls, "unfinished string", TK_EOS);
        case '\n':
        case '\r': lexerror(ls, "unfinished string", TK_STRING);
        case '\\': {
            // An escape leaves by one of three exits: read_save when its last character is still
            // current, only_save when the input has already moved past it, and no_save when the
            // buffer needs no further change.
            int c;
            save_and_next(ls);
            switch (ls->current) {
            case 'a': c = '\a'; goto read_save;
            case 'b': c = '\b'; goto read_save;
            case 'f': c = '\f'; goto read_save;
            case 'n': c = '\n'; goto read_save;
            case 'r': c = '\r'; goto read_save;
            case 't': c = '\t'; goto read_save;
            case 'v': c = '\v'; goto read_save;
            case 'x': c = readhexaesc(ls); goto read_save;
            case 'u': utf8esc(ls); goto no_save;
            case '\n':
            case '\r':
                inclinenumber(ls);
                c = '\n';
                goto only_save;
            case '\\':
            case '\"':
            case '\'': c = ls->current; goto read_save;
            // Nothing is reported here; the loop meets the end of stream on its next pass and
            // raises the error there.
            case EOZ: goto no_save;
            case 'z': {
                // The backslash goes at once because the escape adds nothing. Line breaks in the
                // skipped space still pass through inclinenumber to keep the count right.
                luaZ_buffremove(ls->buff, 1);
                next(ls);
                while (lisspace(ls->current)) {
                    if (currIsNewline(ls))
                        inclinenumber(ls);
                    else
                        next(ls);
                }
                goto no_save;
            }
            default: {
                esccheck(ls, lisdigit(ls->current), "invalid escape sequence");
                c = readdecesc(ls);
                goto only_save;
            }
            }
        read_save:
            next(ls);
        only_save:
            luaZ_buffremove(ls->buff, 1);
            save(ls, c);
        no_save:
            break;
        }
        default: save_and_next(ls);
        }
    }
    save_and_next(ls);
    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

// Scans one token and fills seminfo only for names, reserved words, strings and numbers. Blanks
// and comments break out of the switch and go round the loop again.
static int llex(LexState* ls, SemInfo* seminfo)
{
    luaZ_resetbuffer(ls->buff);
    for (;;) {
        switch (ls->current) {
        case '\n':
        case '\r': inclinenumber(ls); break;
        case ' ':
        case '\f':
        case '\t':
        case '\v': next(ls); break;
        case '-': {
            next(ls);
            if (ls->current == '=') {
                next(ls);
                return TK_SUBEQ;
            }
            if (ls->current != '-') return '-';
            next(ls);  // a comment
            if (ls->current == '[') {
                size_t sep = skip_sep(ls);
                // skip_sep has saved the brackets, which must not leak into the next token. If
                // they open no long comment, as in "--[==x", the rest of the line is skipped
                // instead.
                luaZ_resetbuffer(ls->buff);
                if (sep >= 2) {
                    read_long_string(ls, NULL, sep);
                    luaZ_resetbuffer(ls->buff);
                    break;
                }
            }
            while (!currIsNewline(ls) && ls->current != EOZ) next(ls);
            break;
        }
        case '[': {
            size_t sep = skip_sep(ls);
            if (sep >= 2) {
                read_long_string(ls, seminfo, sep);
                return TK_STRING;
            } else if (sep == 0)
                lexerror(ls, "invalid long string delimiter", TK_STRING);
            return '[';
        }
        case '=':
            next(ls);
            if (check_next1(ls, '=')) return TK_EQ;
            return '=';
        case '<':
            next(ls);
            if (check_next1(ls, '=')) return TK_LE;
            // Takes the longest match: after "<<" a further '=' gives TK_SHLEQ, otherwise TK_SHL.
            if (check_next1(ls, '<')) return check_next1(ls, '=') ? TK_SHLEQ : TK_SHL;
            return '<';
        case '>':
            next(ls);
            if (check_next1(ls, '=')) return TK_GE;
            if (check_next1(ls, '>')) return check_next1(ls, '=') ? TK_SHREQ : TK_SHR;
            return '>';
        case '/':
            next(ls);
            if (check_next1(ls, '=')) return TK_DIVEQ;
            if (check_next1(ls, '/')) return check_next1(ls, '=') ? TK_IDIVEQ : TK_IDIV;
            return '/';
        case '~':
            next(ls);
            // "~=" is the inequality test, so exclusive or has no compound assignment form.
            if (check_next1(ls, '=')) return TK_NE;
            return '~';
        case ':':
            next(ls);
            if (check_next1(ls, ':')) return TK_DBCOLON;
            return ':';
        case '+':
        case '*':
        case '%':
        case '^':
        case '&':
        case '|': {
            int c = ls->current;
            next(ls);
            if (!check_next1(ls, '=')) return c;
            switch (c) {
            case '+': return TK_ADDEQ;
            case '*': return TK_MULEQ;
            case '%': return TK_MODEQ;
            case '^': return TK_POWEQ;
            case '&': return TK_BANDEQ;
            default: return TK_BOREQ;
            }
        }
        case '"':
        case '\'': read_string(ls, ls->current, seminfo); return TK_STRING;
        case '.':
            // Saved because the dot may begin a numeral such as ".5"; the dots of ".." and "..."
            // need no text.
            save_and_next(ls);
            if (check_next1(ls, '.')) {
                if (check_next1(ls, '.')) return TK_DOTS;
                return TK_CONCAT;
            }
            if (!lisdigit(ls->current)) return '.';
            return read_numeral(ls, seminfo);
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return read_numeral(ls, seminfo);
        case EOZ: return TK_EOS;
        default: {
            if (lislalpha(ls->current)) {
                do {
                    save_and_next(ls);
                } while (lislalnum(ls->current));
                TString* ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
                seminfo->ts = ts;
                // luaX_init stored the position plus one, so "and" with extra 1 gives
                // FIRST_RESERVED + 0, while 0 is left for ordinary names.
                if (isreserved(ts)) return ts->extra - 1 + FIRST_RESERVED;
                return TK_NAME;
            }
            int c = ls->current;
            next(ls);
            return c;
        }
        }
    }
}

void luaX_next(LexState* ls)
{
    // Taken before scanning, so lastline is the line reached with the previous token rather than
    // that of the new one.
    ls->lastline = ls->linenumber;
    // A looked-ahead end of stream reads as an empty slot, which does no harm: llex does not
    // advance at EOZ and returns TK_EOS again.
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        ls->lookahead.token = TK_EOS;
    } else
        ls->t.token = llex(ls, &ls->t.seminfo);
}

// Fills the single slot without touching ls->t. A second call before luaX_next would overwrite the
// stored token and lose it.
int luaX_lookahead(LexState* ls)
{
    ls->lookahead.token = llex(ls, &ls->lookahead.seminfo);
    return ls->lookahead.token;
}
