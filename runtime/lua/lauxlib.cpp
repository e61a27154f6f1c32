// The auxiliary library: argument checks and their messages, tracebacks,
// string buffers, references, chunk loading helpers, registration with a
// minimum game format version, and luaL_newstate.
#include "lauxlib.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/globals.h"

// Integer key of a reference table that holds the head of its free list.
#define FREELIST_KEY (LUA_RIDX_LAST + 1)

// ---------------------------------------------------------------------------
// Tracebacks and function names

// Looks for the value at objidx in the table on the top, up to level deep;
// leaves its dotted name on the stack.
static int findfield(lua_State* L, int objidx, int level)
{
    // The depth limit ends the recursion: _G contains itself, so an unbounded search would never
    // finish. objidx has to be an absolute index, because each recursion pushes more values.
    if (level == 0 || !lua_istable(L, -1)) return 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Only string keys can form a dotted name. The value is popped after each miss while the
        // key stays, because lua_next needs it to go on.
        if (lua_type(L, -2) == LUA_TSTRING) {
            if (lua_rawequal(L, objidx, -1)) {
                lua_pop(L, 1);  // keep the key
                return 1;
            }
            if (findfield(L, objidx, level - 1)) {
                // stack: key, table, name -> "key.name"
                lua_remove(L, -2);
                lua_pushliteral(L, ".");
                lua_insert(L, -2);
                lua_concat(L, 3);
                return 1;
            }
        }
        lua_pop(L, 1);
    }
    return 0;
}

// Pushes the name under which the frame's function is found among the
// loaded modules ("_G." dropped).
static int pushglobalfuncname(lua_State* L, lua_Debug* ar)
{
    int top = lua_gettop(L);
    lua_getinfo(L, "f", ar);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    // Depth 2 covers a module itself and its direct fields. For string.format the outer call holds
    // the key "string" and its table, the inner call leaves "format", and the concat joins them
    // into "string.format".
    if (findfield(L, top + 1, 2)) {
        const char* name = lua_tostring(L, -1);
        if (strncmp(name, LUA_GNAME ".", 3) == 0) {
            lua_pushstring(L, name + 3);
            lua_remove(L, -2);
        }
        // The name overwrites the function at top + 1, so success leaves exactly one new value and
        // failure leaves none.
        lua_copy(L, -1, top + 1);
        lua_settop(L, top + 1);
        return 1;
    }
    lua_settop(L, top);
    return 0;
}

// Pushes exactly one string, from the best source to the worst: a name reachable from the loaded
// modules, what the call site called it, the main chunk, then source and line for a Lua function.
// The frame's "n" and "S" fields must be filled in beforehand.
static void pushfuncname(lua_State* L, lua_Debug* ar)
{
    if (pushglobalfuncname(L, ar)) {
        lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
        lua_remove(L, -2);
    } else if (*ar->namewhat != '\0')
        lua_pushfstring(L, "%s '%s'", ar->namewhat, ar->name);
    else if (*ar->what == 'm')
        lua_pushliteral(L, "main chunk");
    else if (*ar->what != 'C')
        lua_pushfstring(L, "function <%s:%d>", ar->short_src, ar->linedefined);
    else
        lua_pushliteral(L, "?");
}

// The deepest valid level of L's call stack.
static int lastlevel(lua_State* L)
{
    lua_Debug ar;
    // Doubles le until it is past the end, then bisects. With levels 0 to 5 valid, le stops at 8
    // and li at 4; probing 6 fails and 5 succeeds, so both meet at 6 and the result is 5.
    int li = 1, le = 1;
    while (lua_getstack(L, le, &ar)) {
        li = le;
        le *= 2;
    }
    while (li < le) {
        int m = (li + le) / 2;
        if (lua_getstack(L, m, &ar))
            li = m + 1;
        else
            le = m;
    }
    return le - 1;
}

#define TRACE_FIRST 10
#define TRACE_LAST 11

extern "C" void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level)
{
    luaL_Buffer b;
    lua_Debug ar;
    int last = lastlevel(L1);
    // A limit of -1 only counts further down and never meets the test for 0, so short stacks are
    // printed whole.
    int limit2show = (last - level > TRACE_FIRST + TRACE_LAST) ? TRACE_FIRST : -1;
    luaL_buffinit(L, &b);
    if (msg) {
        luaL_addstring(&b, msg);
        luaL_addchar(&b, '\n');
    }
    luaL_addstring(&b, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        if (limit2show-- == 0) {
            // level has already moved past the frame just fetched. With last = 30 and a start at
            // 0, levels 0 to 9 are printed; then level is 11, n is 30 - 11 - 11 + 1 = 9, and the
            // walk resumes at 20, which leaves the last 11 levels.
            int n = last - level - TRACE_LAST + 1;
            lua_pushfstring(L, "\n\t...\t(skipping %d levels)", n);
            luaL_addvalue(&b);
            level += n;
        } else {
            lua_getinfo(L1, "Slnt", &ar);
            if (ar.currentline <= 0)
                lua_pushfstring(L, "\n\t%s: in ", ar.short_src);
            else
                lua_pushfstring(L, "\n\t%s:%d: in ", ar.short_src, ar.currentline);
            // Each piece goes into the buffer at once, since luaL_addvalue expects the buffer's
            // slot directly below the value.
            luaL_addvalue(&b);
            pushfuncname(L, &ar);
            luaL_addvalue(&b);
            if (ar.istailcall) luaL_addstring(&b, "\n\t(...tail calls...)");
        }
    }
    luaL_pushresult(&b);
}

// ---------------------------------------------------------------------------
// Errors

extern "C" int luaL_argerror(lua_State* L, int arg, const char* extramsg)
{
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) return luaL_error(L, "bad argument #%d (%s)", arg, extramsg);
    lua_getinfo(L, "n", &ar);
    // In obj:m(x) the C function sees x as argument 2, but the user wrote it as the first, so the
    // message says #1. A bad self drops to 0 and gets its own wording.
    if (strcmp(ar.namewhat, "method") == 0) {
        arg--;  // self does not count
        if (arg == 0) return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    // The found name is left on the stack, which keeps its characters valid until the message is
    // formatted.
    if (ar.name == NULL) ar.name = (pushglobalfuncname(L, &ar)) ? lua_tostring(L, -1) : "?";
    return luaL_error(L, "bad argument #%d to '%s' (%s)", arg, ar.name, extramsg);
}

// A "__name" string in the metatable wins over the plain type name, so userdata types are reported
// by their registered name. That string and the message stay on the stack while luaL_argerror uses
// them; control does not come back from there.
extern "C" int luaL_typeerror(lua_State* L, int arg, const char* tname)
{
    const char* typearg;
    if (luaL_getmetafield(L, arg, "__name") == LUA_TSTRING)
        typearg = lua_tostring(L, -1);
    else if (lua_type(L, arg) == LUA_TLIGHTUSERDATA)
        typearg = "light userdata";
    else
        typearg = luaL_typename(L, arg);
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, typearg);
    return luaL_argerror(L, arg, msg);
}

static void tag_error(lua_State* L, int arg, int tag)
{
    luaL_typeerror(L, arg, lua_typename(L, tag));
}

// Pushes one string on either path, even without line information, because luaL_error then
// concatenates exactly two values.
extern "C" void luaL_where(lua_State* L, int level)
{
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushfstring(L, "");
}

extern "C" int luaL_error(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    // Level 1 is the caller of the running C function, so the position names the Lua line that
    // made the call.
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

extern "C" int luaL_fileresult(lua_State* L, int stat, const char* fname)
{
    // Saved first, since the Lua calls below may change errno before it is reported.
    int en = errno;
    if (stat) {
        lua_pushboolean(L, 1);
        return 1;
    }
    luaL_pushfail(L);
    if (fname)
        lua_pushfstring(L, "%s: %s", fname, strerror(en));
    else
        lua_pushstring(L, strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

extern "C" int luaL_execresult(lua_State* L, int stat)
{
    // A nonzero status with errno set means that the command could not be run, and is reported
    // like a file error. The caller must therefore not leave an old errno behind. Status 3 with
    // errno 0 gives fail, "exit", 3.
    if (stat != 0 && errno != 0) return luaL_fileresult(L, 0, NULL);
    if (stat == 0)
        lua_pushboolean(L, 1);
    else
        luaL_pushfail(L);
    lua_pushstring(L, "exit");
    lua_pushinteger(L, stat);
    return 3;
}

// ---------------------------------------------------------------------------
// Userdata types

extern "C" int luaL_newmetatable(lua_State* L, const char* tname)
{
    // The metatable is left on the stack whether it is new or old; the result only tells whether
    // the caller still has to fill it.
    if (luaL_getmetatable(L, tname) != LUA_TNIL) return 0;  // already there
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushstring(L, tname);
    lua_setfield(L, -2, "__name");
    // Duplicated because lua_setfield pops the value it stores, and the caller needs one too.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

extern "C" void luaL_setmetatable(lua_State* L, const char* tname)
{
    luaL_getmetatable(L, tname);
    lua_setmetatable(L, -2);
}

extern "C" void* luaL_testudata(lua_State* L, int ud, const char* tname)
{
    void* p = lua_touserdata(L, ud);
    if (p != NULL) {
        if (lua_getmetatable(L, ud)) {
            luaL_getmetatable(L, tname);
            // The type test is identity with the registered metatable. An unregistered tname
            // pushes nil, which equals no metatable, so the result is NULL. Both tables are popped
            // either way.
            if (!lua_rawequal(L, -1, -2)) p = NULL;
            lua_pop(L, 2);
            return p;
        }
    }
    return NULL;
}

extern "C" void* luaL_checkudata(lua_State* L, int ud, const char* tname)
{
    void* p = luaL_testudata(L, ud, tname);
    luaL_argexpected(L, p != NULL, ud, tname);
    return p;
}

// ---------------------------------------------------------------------------
// Argument checks

extern "C" int luaL_checkoption(lua_State* L, int arg, const char* def, const char* const lst[])
{
    // The default is looked up in the list like a given value, so it must be one of the options.
    // The list ends with NULL, and the result is the index of the match.
    const char* name = (def) ? luaL_optstring(L, arg, def) : luaL_checkstring(L, arg);
    for (int i = 0; lst[i]; i++) {
        if (strcmp(lst[i], name) == 0) return i;
    }
    return luaL_argerror(L, arg, lua_pushfstring(L, "invalid option '%s'", name));
}

extern "C" void luaL_checkstack(lua_State* L, int space, const char* msg)
{
    if (l_unlikely(!lua_checkstack(L, space))) {
        if (msg)
            luaL_error(L, "stack overflow (%s)", msg);
        else
            luaL_error(L, "stack overflow");
    }
}

extern "C" void luaL_checktype(lua_State* L, int arg, int t)
{
    if (l_unlikely(lua_type(L, arg) != t)) tag_error(L, arg, t);
}

extern "C" void luaL_checkany(lua_State* L, int arg)
{
    // Only a missing argument fails; an explicit nil passes.
    if (l_unlikely(lua_type(L, arg) == LUA_TNONE)) luaL_argerror(L, arg, "value expected");
}

extern "C" const char* luaL_checklstring(lua_State* L, int arg, size_t* len)
{
    // Numbers are accepted too, and lua_tolstring converts them in place: the stack slot holds a
    // string afterwards. That would confuse lua_next if the slot were a traversal key.
    const char* s = lua_tolstring(L, arg, len);
    if (l_unlikely(!s)) tag_error(L, arg, LUA_TSTRING);
    return s;
}

extern "C" const char* luaL_optlstring(lua_State* L, int arg, const char* def, size_t* len)
{
    if (lua_isnoneornil(L, arg)) {
        if (len) *len = (def ? strlen(def) : 0);
        return def;
    }
    return luaL_checklstring(L, arg, len);
}

extern "C" lua_Number luaL_checknumber(lua_State* L, int arg)
{
    int isnum;
    // The separate flag is needed because 0 is both a valid number and the result of a failed
    // conversion.
    lua_Number d = lua_tonumberx(L, arg, &isnum);
    if (l_unlikely(!isnum)) tag_error(L, arg, LUA_TNUMBER);
    return d;
}

extern "C" lua_Number luaL_optnumber(lua_State* L, int arg, lua_Number def)
{
    return luaL_opt(L, luaL_checknumber, arg, def);
}

static void interror(lua_State* L, int arg)
{
    // Separates two mistakes: 3.5 is a number without an integer value, while a table is not a
    // number at all.
    if (lua_isnumber(L, arg))
        luaL_argerror(L, arg, "number has no integer representation");
    else
        tag_error(L, arg, LUA_TNUMBER);
}

extern "C" lua_Integer luaL_checkinteger(lua_State* L, int arg)
{
    int isnum;
    lua_Integer d = lua_tointegerx(L, arg, &isnum);
    if (l_unlikely(!isnum)) interror(L, arg);
    return d;
}

extern "C" lua_Integer luaL_optinteger(lua_State* L, int arg, lua_Integer def)
{
    return luaL_opt(L, luaL_checkinteger, arg, def);
}

// ---------------------------------------------------------------------------
// String buffers. A buffer that outgrows its inline space moves into a
// "_UBOX*" userdata that replaces its placeholder on the stack and is
// closed (freed) with it.

typedef struct UBox {
    // Block and size change together: bsize is handed to the allocator as the old size, so it must
    // match what was allocated.
    void* box;
    size_t bsize;
} UBox;

static void* resizebox(lua_State* L, int idx, size_t newsize)
{
    void* ud;
    lua_Alloc allocf = lua_getallocf(L, &ud);
    UBox* box = (UBox*)lua_touserdata(L, idx);
    void* temp = allocf(ud, box->box, box->bsize, newsize);
    // A NULL result is an error only for a nonzero size, since size 0 means free. The box is not
    // yet updated here, so it still owns the old block and its finalizer can release it.
    if (l_unlikely(temp == NULL && newsize > 0)) {
        lua_pushliteral(L, "not enough memory");
        lua_error(L);
    }
    box->box = temp;
    box->bsize = newsize;
    return temp;
}

static int boxgc(lua_State* L)
{
    // Can run twice on one box, first by __close and later by __gc. The first run leaves NULL and
    // size 0, so the second has nothing to free.
    resizebox(L, 1, 0);
    return 0;
}

// A minimum version of 0 makes luaL_setfuncs install both entries for every game version.
static const luaL_Reg boxmt[] = {{"__gc", boxgc, 0}, {"__close", boxgc, 0}, {NULL, NULL, 0}};

static void newbox(lua_State* L)
{
    UBox* box = (UBox*)lua_newuserdatauv(L, sizeof(UBox), 0);
    // Cleared before the metatable is attached, so that a finalizer cannot meet an undefined
    // pointer.
    box->box = NULL;
    box->bsize = 0;
    if (luaL_newmetatable(L, "_UBOX*")) luaL_setfuncs(L, boxmt, 0);
    lua_setmetatable(L, -2);
}

// True once the bytes have left the inline array, that is, when a box on the Lua stack owns them.
#define buffonstack(B) ((B)->b != (B)->init.b)

static size_t newbuffsize(luaL_Buffer* B, size_t sz)
{
    size_t newsize = B->size * 2;
    // Tests for overflow by subtraction, before n + sz is computed. Then the larger of double and
    // needed size wins: with size 1024 and n 1000, 100 more bytes give 2048, but 2000 more give
    // 3000.
    if (l_unlikely(((size_t)-1) - sz < B->n)) return luaL_error(B->L, "buffer too large");
    if (newsize < B->n + sz) newsize = B->n + sz;
    return newsize;
}

// Room for sz more bytes; boxidx is where the buffer's box or placeholder
// lies on the stack.
static char* prepbuffsize(luaL_Buffer* B, size_t sz, int boxidx)
{
    // Only reserves room: n stays as it is until luaL_addsize. The pointer holds until the next
    // growth, which may move the block.
    if (B->size - B->n >= sz) return B->b + B->n;
    lua_State* L = B->L;
    char* newbuff;
    size_t newsize = newbuffsize(B, sz);
    if (buffonstack(B))
        newbuff = (char*)resizebox(L, boxidx, newsize);
    else {
        lua_remove(L, boxidx);  // the placeholder
        newbox(L);
        // Puts the box into the placeholder's slot, so a value above it, as in luaL_addvalue with
        // index -2, is on the top again.
        lua_insert(L, boxidx);
        // Marked to be closed so that the block is freed early when an error unwinds the stack,
        // without waiting for the collector.
        lua_toclose(L, boxidx);
        newbuff = (char*)resizebox(L, boxidx, newsize);
        // Only the move out of the inline array needs a copy; a growing box has its contents
        // carried over by the allocator.
        memcpy(newbuff, B->b, B->n * sizeof(char));
    }
    B->b = newbuff;
    B->size = newsize;
    return newbuff + B->n;
}

extern "C" char* luaL_prepbuffsize(luaL_Buffer* B, size_t sz)
{
    return prepbuffsize(B, sz, -1);
}

extern "C" void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l)
{
    if (l > 0) {
        char* b = prepbuffsize(B, l, -1);
        memcpy(b, s, l * sizeof(char));
        luaL_addsize(B, l);
    }
}

extern "C" void luaL_addstring(luaL_Buffer* B, const char* s)
{
    luaL_addlstring(B, s, strlen(s));
}

extern "C" void luaL_pushresult(luaL_Buffer* B)
{
    lua_State* L = B->L;
    // The string is made before the box is closed, because it is copied from the box's memory.
    // Afterwards the slot, box or placeholder, is removed and only the string remains.
    lua_pushlstring(L, B->b, B->n);
    if (buffonstack(B)) lua_closeslot(L, -2);  // frees the box now
    lua_remove(L, -2);
}

extern "C" void luaL_pushresultsize(luaL_Buffer* B, size_t sz)
{
    luaL_addsize(B, sz);
    luaL_pushresult(B);
}

// Adds the value on the top (a string or number) to the buffer below it.
extern "C" void luaL_addvalue(luaL_Buffer* B)
{
    lua_State* L = B->L;
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    // The value stays on the stack until its bytes are copied, as s points into it.
    char* b = prepbuffsize(B, len, -2);
    memcpy(b, s, len * sizeof(char));
    luaL_addsize(B, len);
    lua_pop(L, 1);
}

extern "C" void luaL_buffinit(lua_State* L, luaL_Buffer* B)
{
    B->L = L;
    // Points into the struct itself, so a buffer must not be copied or moved after this. It also
    // owns one stack slot, which has to be back on top whenever a function here adds to it.
    B->b = B->init.b;
    B->n = 0;
    B->size = LUAL_BUFFERSIZE;
    lua_pushlightuserdata(L, (void*)B);  // placeholder for a box
}

extern "C" char* luaL_buffinitsize(lua_State* L, luaL_Buffer* B, size_t sz)
{
    luaL_buffinit(L, B);
    return prepbuffsize(B, sz, -1);
}

// ---------------------------------------------------------------------------
// References

extern "C" int luaL_ref(lua_State* L, int t)
{
    int ref;
    // nil cannot be stored as a table value, so it gets a fixed reference that uses no slot.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    t = lua_absindex(L, t);
    if (lua_rawgeti(L, t, FREELIST_KEY) == LUA_TNIL) {
        // first use: an empty free list
        ref = 0;
        lua_pushinteger(L, 0);
        lua_rawseti(L, t, FREELIST_KEY);
    } else
        ref = (int)lua_tointeger(L, -1);
    lua_pop(L, 1);
    // Freed slots form a linked list: the head is at FREELIST_KEY, each free slot holds the next
    // one, and 0 ends it. After freeing 5 and then 7, the head is 7, t[7] is 5 and t[5] is 0, so 7
    // is handed out first, then 5, then new slots.
    if (ref != 0) {
        lua_rawgeti(L, t, ref);  // the next free reference
        lua_rawseti(L, t, FREELIST_KEY);
    } else
        ref = (int)lua_rawlen(L, t) + 1;
    lua_rawseti(L, t, ref);
    return ref;
}

extern "C" void luaL_unref(lua_State* L, int t, int ref)
{
    // Negative references such as LUA_REFNIL own no slot and are ignored. Free a reference only
    // once: a second time would link the slot to itself and give it to two owners.
    if (ref >= 0) {
        t = lua_absindex(L, t);
        lua_rawgeti(L, t, FREELIST_KEY);
        lua_rawseti(L, t, ref);  // t[ref] = t[freelist]
        lua_pushinteger(L, ref);
        lua_rawseti(L, t, FREELIST_KEY);  // t[freelist] = ref
    }
}

// ---------------------------------------------------------------------------
// Loading

typedef struct LoadF {
    int n;  // pre-read characters
    FILE* f;
    char buff[1024];
} LoadF;

static const char* getF(lua_State* L, void* ud, size_t* size)
{
    LoadF* lf = (LoadF*)ud;
    (void)L;
    // Characters read ahead while looking for a mark or comment are delivered first, as a chunk of
    // their own; file reads follow.
    if (lf->n > 0) {
        *size = lf->n;
        lf->n = 0;
    } else {
        if (feof(lf->f)) return NULL;
        *size = fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    }
    return lf->buff;
}

static int errfile(lua_State* L, const char* what, int fnameindex)
{
    const char* serr = strerror(errno);
    // Skips the '@' or '=' that marks the kind of chunk name.
    const char* filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

// Skips a UTF-8 byte-order mark; returns the first character after it.
// The bytes of a partial mark stay in the buffer for the parser.
static int skipBOM(LoadF* lf)
{
    static const unsigned char bom[] = {0xEF, 0xBB, 0xBF};
    lf->n = 0;
    for (int i = 0; i < 3; i++) {
        int c = getc(lf->f);
        // For the bytes EF BB 41, the first two stay in the buffer and 'A' is returned;
        // luaL_loadfilex appends it, so the parser sees all three in order.
        if (c == EOF || c != bom[i]) return c;
        lf->buff[lf->n++] = (char)c;
    }
    lf->n = 0;  // the whole mark: drop it
    return getc(lf->f);
}

// Skips a first line starting with '#'; tells whether it did.
static int skipcomment(LoadF* lf, int* cp)
{
    int c = *cp = skipBOM(lf);
    if (c == '#') {
        do {
            c = getc(lf->f);
        } while (c != EOF && c != '\n');
        *cp = getc(lf->f);
        return 1;
    }
    return 0;
}

extern "C" int luaL_loadfilex(lua_State* L, const char* filename, const char* mode)
{
    LoadF lf;
    int status, readstatus;
    int c;
    int fnameindex = lua_gettop(L) + 1;
    if (filename == NULL) {
        lua_pushliteral(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = fopen(filename, "r");
        if (lf.f == NULL) return errfile(L, "open", fnameindex);
    }
    lf.n = 0;
    if (skipcomment(&lf, &c)) lf.buff[lf.n++] = '\n';  // keep the line count right
    // A precompiled chunk must be read in binary mode, as text mode may alter bytes on some
    // platforms. Reopening starts from the beginning, so the prefix is skipped again, and skipBOM
    // then also drops the newline added above.
    if (c == LUA_SIGNATURE[0] && filename) {
        lf.f = freopen(filename, "rb", lf.f);
        if (lf.f == NULL) return errfile(L, "reopen", fnameindex);
        skipcomment(&lf, &c);
    }
    if (c != EOF) lf.buff[lf.n++] = (char)c;
    status = lua_load(L, getF, &lf, lua_tostring(L, -1), mode);
    // The reader cannot report a failed read, so the parser just sees the input end. This check,
    // made before the file is closed, lets a read error replace whatever lua_load returned.
    readstatus = ferror(lf.f);
    if (filename) fclose(lf.f);
    if (readstatus) {
        lua_settop(L, fnameindex);
        return errfile(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

typedef struct LoadS {
    const char* s;
    size_t size;
} LoadS;

static const char* getS(lua_State* L, void* ud, size_t* size)
{
    LoadS* ls = (LoadS*)ud;
    (void)L;
    // Hands out the whole buffer in one piece; the cleared size makes the next call signal the
    // end.
    if (ls->size == 0) return NULL;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

extern "C" int luaL_loadbufferx(lua_State* L, const char* buff, size_t size, const char* name, const char* mode)
{
    LoadS ls;
    ls.s = buff;
    ls.size = size;
    return lua_load(L, getS, &ls, name, mode);
}

extern "C" int luaL_loadstring(lua_State* L, const char* s)
{
    return luaL_loadbuffer(L, s, strlen(s), s);
}

// ---------------------------------------------------------------------------
// Metatables and conversions

extern "C" int luaL_getmetafield(lua_State* L, int obj, const char* event)
{
    // Pushes nothing when the result is LUA_TNIL, so callers pop only after checking it. The raw
    // lookup ignores any __index of the metatable itself.
    if (!lua_getmetatable(L, obj)) return LUA_TNIL;
    lua_pushstring(L, event);
    int tt = lua_rawget(L, -2);
    if (tt == LUA_TNIL)
        lua_pop(L, 2);
    else
        lua_remove(L, -2);
    return tt;
}

extern "C" int luaL_callmeta(lua_State* L, int obj, const char* event)
{
    // Made absolute because the metamethod is pushed before the object is copied, which would
    // shift a negative index.
    obj = lua_absindex(L, obj);
    if (luaL_getmetafield(L, obj, event) == LUA_TNIL) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

extern "C" lua_Integer luaL_len(lua_State* L, int idx)
{
    int isnum;
    // Honours __len, which may return anything, hence the integer check.
    lua_len(L, idx);
    lua_Integer l = lua_tointegerx(L, -1, &isnum);
    if (l_unlikely(!isnum)) luaL_error(L, "object length is not an integer");
    lua_pop(L, 1);
    return l;
}

extern "C" const char* luaL_tolstring(lua_State* L, int idx, size_t* len)
{
    // Pushes a new value and leaves the original alone, unlike lua_tolstring, which would turn a
    // number into a string in place.
    idx = lua_absindex(L, idx);
    if (luaL_callmeta(L, idx, "__tostring")) {
        if (!lua_isstring(L, -1)) luaL_error(L, "'__tostring' must return a string");
    } else {
        switch (lua_type(L, idx)) {
        case LUA_TNUMBER:
            if (lua_isinteger(L, idx))
                lua_pushfstring(L, "%I", (LUAI_UACINT)lua_tointeger(L, idx));
            else
                lua_pushfstring(L, "%f", (LUAI_UACNUMBER)lua_tonumber(L, idx));
            break;
        case LUA_TSTRING: lua_pushvalue(L, idx); break;
        case LUA_TBOOLEAN: lua_pushstring(L, (lua_toboolean(L, idx) ? "true" : "false")); break;
        case LUA_TNIL: lua_pushliteral(L, "nil"); break;
        default: {
            int tt = luaL_getmetafield(L, idx, "__name");
            const char* kind = (tt == LUA_TSTRING) ? lua_tostring(L, -1) : luaL_typename(L, idx);
            lua_pushfstring(L, "%s: %p", kind, lua_topointer(L, idx));
            // A "__name" that is not a string was pushed as well, so the test is for nil and not
            // for a string.
            if (tt != LUA_TNIL) lua_remove(L, -2);
            break;
        }
        }
    }
    return lua_tolstring(L, -1, len);
}

// ---------------------------------------------------------------------------
// Registration

extern "C" void luaL_setfuncs(lua_State* L, const luaL_Reg* l, int nup)
{
    luaL_checkstack(L, nup, "too many upvalues");
    uint32_t version = (uint32_t)qvxversion;  // read now: a later game may differ
    for (; l->name != NULL; l++) {
        if (l->minversion > version) continue;  // left out for older games
        if (l->func == NULL)
            lua_pushboolean(L, 0);  // a placeholder
        else {
            // The same index fits each time: every push moves the next upvalue to -nup.
            for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
            lua_pushcclosure(L, l->func, nup);
        }
        // The table lies under the upvalues and the new value. With nup = 2 they take -3, -2 and
        // -1, so the table is at -4.
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

extern "C" int luaL_getsubtable(lua_State* L, int idx, const char* fname)
{
    if (lua_getfield(L, idx, fname) == LUA_TTABLE) return 1;
    lua_pop(L, 1);
    // Taken after the pop, when a relative idx again means what the caller meant. A field that is
    // not a table is replaced.
    idx = lua_absindex(L, idx);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, idx, fname);
    return 0;
}

extern "C" void luaL_requiref(lua_State* L, const char* modname, lua_CFunction openf, int glb)
{
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, modname);
    // Both nil and false count as not loaded. The opener runs with the module name as its
    // argument, and its single result is what gets stored and left on the stack.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushcfunction(L, openf);
        lua_pushstring(L, modname);
        lua_call(L, 1, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, modname);  // _LOADED[modname] = module
    }
    lua_remove(L, -2);
    if (glb) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, modname);
    }
}

extern "C" void luaL_addgsub(luaL_Buffer* b, const char* s, const char* p, const char* r)
{
    const char* wild;
    size_t l = strlen(p);
    while ((wild = strstr(s, p)) != NULL) {
        luaL_addlstring(b, s, wild - s);
        luaL_addstring(b, r);
        // Continues after the match in the source, so replacements are not searched again. "a.b"
        // with "." to "/" adds "a", "/" and finally the tail "b". The pattern must not be empty,
        // or s would not advance.
        s = wild + l;
    }
    luaL_addstring(b, s);
}

extern "C" const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addgsub(&b, s, p, r);
    luaL_pushresult(&b);
    // Points into the string left on the stack, so it is valid only while that stays there.
    return lua_tostring(L, -1);
}

// ---------------------------------------------------------------------------
// A state over the host's memory

static void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    (void)ud;
    (void)osize;
    if (nsize == 0) {
        free(ptr);
        return NULL;
    }
    // With a NULL ptr this acts as malloc, so new blocks need no case of their own.
    return realloc(ptr, nsize);
}

static int panic(lua_State* L)
{
    const char* msg = lua_tostring(L, -1);
    if (msg == NULL) msg = "error object is not a string";
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg);
    fflush(stderr);
    return 0;  // the interpreter aborts after this
}

// The installed function is itself the state: off, on at the start of a message, or on within one.
// Each switches by installing another, with L as its user data.
static void warnfoff(void* ud, const char* message, int tocont);
static void warnfon(void* ud, const char* message, int tocont);
static void warnfcont(void* ud, const char* message, int tocont);

// A control message ("@on", "@off", other "@..." ignored); tells whether
// the message was one.
static int checkcontrol(lua_State* L, const char* message, int tocont)
{
    // A control message has to come in one piece; one announced as continued is treated as
    // ordinary text.
    if (tocont || *(message++) != '@') return 0;
    if (strcmp(message, "off") == 0)
        lua_setwarnf(L, warnfoff, L);
    else if (strcmp(message, "on") == 0)
        lua_setwarnf(L, warnfon, L);
    return 1;
}

static void warnfoff(void* ud, const char* message, int tocont)
{
    checkcontrol((lua_State*)ud, message, tocont);
}

static void warnfcont(void* ud, const char* message, int tocont)
{
    lua_State* L = (lua_State*)ud;
    fputs(message, stderr);
    fflush(stderr);
    // More pieces go straight to this function, without prefix or control check. The last piece
    // ends the line and returns to warnfon.
    if (tocont)
        lua_setwarnf(L, warnfcont, L);
    else {
        fputs("\n", stderr);
        fflush(stderr);
        lua_setwarnf(L, warnfon, L);
    }
}

static void warnfon(void* ud, const char* message, int tocont)
{
    if (checkcontrol((lua_State*)ud, message, tocont)) return;
    fputs("Lua warning: ", stderr);
    fflush(stderr);
    warnfcont(ud, message, tocont);
}

extern "C" lua_State* luaL_newstate(void)
{
    lua_State* L = lua_newstate(l_alloc, NULL);
    if (l_likely(L)) {
        lua_atpanic(L, &panic);
        // Warnings start switched off; "@on" enables them.
        lua_setwarnf(L, warnfoff, L);
    }
    return L;
}

extern "C" void luaL_checkversion_(lua_State* L, lua_Number ver, size_t sz)
{
    lua_Number v = lua_version(L);
    // Number sizes are compared first, since with different layouts the version number itself
    // could not be passed reliably.
    if (sz != LUAL_NUMSIZES)
        luaL_error(L, "core and library have incompatible numeric types");
    else if (v != ver)
        luaL_error(L, "version mismatch: app. needs %f, Lua core provides %f", (LUAI_UACNUMBER)ver,
                   (LUAI_UACNUMBER)v);
}
