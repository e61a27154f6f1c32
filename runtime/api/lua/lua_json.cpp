// The Lua json library over the runtime's JSON reader and writer.
//
// Decoding builds Lua values straight on the Lua stack from the reader's
// callbacks: a table is pushed when an array or object begins, and each
// finished value is stored into the table below it.
//
// Encoding walks a Lua value and drives the writer. Tables being encoded are
// kept in a list that belongs to the one encoding call (on the C stack), so
// a cycle writes "RECURSION ERROR" and a Lua error part way leaves nothing
// behind for the next call.
#include "api/lua/lua_json.h"

#include <stdio.h>
#include <string.h>

#include "api/lua/file.h"
#include "base/filesys.h"
#include "base/json/json.h"
#include "base/mem.h"
#include "lua/lauxlib.h"
#include "lua/lualib.h"

namespace {

// --- Decoding -----------------------------------------------------------------

struct DecodeContext {
    lua_State* L;
    char* error;  // the last reported error text (game heap), or null

    ~DecodeContext() { qv_free(error); }
};

lua_State* stateOf(json_decoder* decoder) { return static_cast<DecodeContext*>(decoder->userdata)->L; }

void onDecodeError(json_decoder* decoder, const char* error, int linenum)
{
    DecodeContext* ctx = static_cast<DecodeContext*>(decoder->userdata);
    char* text = nullptr;
    if (qv_asprintf(&text, "%s at line %d", error != nullptr ? error : "", linenum) < 0) text = nullptr;
    qv_free(ctx->error);
    ctx->error = text;
}

void onStartTable(json_decoder* decoder, const char* /*name*/, json_value_type /*type*/)
{
    lua_State* L = stateOf(decoder);
    luaL_checkstack(L, 4, "json nesting");
    lua_newtable(L);
}

// Pushes a finished value; arrays and tables are already on the stack.
void pushDecoded(lua_State* L, json_value value)
{
    switch (value.type) {
    case kJSONNull: lua_pushnil(L); break;
    case kJSONTrue: lua_pushboolean(L, 1); break;
    case kJSONFalse: lua_pushboolean(L, 0); break;
    case kJSONInteger: lua_pushinteger(L, value.data.intval); break;
    case kJSONFloat: lua_pushnumber(L, value.data.floatval); break;
    case kJSONString: lua_pushstring(L, value.data.stringval); break;
    case kJSONArray:
    case kJSONTable: break;
    default: luaL_error(L, "unexpected value type: %d", (int)value.type);
    }
}

void onArrayValue(json_decoder* decoder, int pos, json_value value)
{
    lua_State* L = stateOf(decoder);
    pushDecoded(L, value);
    if (pos > 0) lua_rawseti(L, -2, pos);
}

void onTableValue(json_decoder* decoder, const char* key, json_value value)
{
    lua_State* L = stateOf(decoder);
    if (strcmp(key, "_array") != 0) {
        pushDecoded(L, value);
        lua_setfield(L, -2, key);
        return;
    }
    // The encoder's "_array" member: its elements belong to the holder.
    if (value.type != kJSONArray && value.type != kJSONTable) luaL_error(L, "_array member must be a table");
    int array = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, array)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_settable(L, array - 1);
    }
    lua_pop(L, 1);
}

json_decoder makeDecoder(DecodeContext* ctx)
{
    json_decoder d;
    memset(&d, 0, sizeof d);
    d.decodeError = onDecodeError;
    d.willDecodeSublist = onStartTable;
    d.didDecodeTableValue = onTableValue;
    d.didDecodeArrayValue = onArrayValue;
    d.userdata = ctx;
    return d;
}

struct HeapText {
    char* p = nullptr;
    ~HeapText() { qv_free(p); }
};

// Pushes the results of one decode: the value, or nil and the error text.
int finishDecode(lua_State* L, int ok, DecodeContext* ctx, int base)
{
    if (ok) {
        lua_copy(L, -1, base + 1);
        lua_settop(L, base + 1);
        return 1;
    }
    lua_settop(L, base);  // partly built tables go
    lua_pushnil(L);
    if (ctx->error != nullptr)
        lua_pushstring(L, ctx->error);
    else
        lua_pushnil(L);
    return 2;
}

int json_decode_lua(lua_State* L)
{
    int type = lua_type(L, 1);
    int base = lua_gettop(L);
    DecodeContext ctx{L, nullptr};
    json_decoder d = makeDecoder(&ctx);
    const char* s;
    size_t len;
    if (type == LUA_TUSERDATA) {
        // The text in the userdata's block, up to its first NUL or the end
        // of the block, whichever comes first: nothing past the block is
        // read. A light userdata has no known extent and is refused below
        // as any other argument that is not a string.
        s = static_cast<const char*>(lua_touserdata(L, 1));
        const size_t size = lua_rawlen(L, 1);
        const void* nul = memchr(s, '\0', size);
        len = nul != nullptr ? size_t(static_cast<const char*>(nul) - s) : size;
    } else {
        s = luaL_checklstring(L, 1, &len);
    }
    HeapText copy;
    copy.p = static_cast<char*>(qv_malloc(len + 1));
    if (copy.p == nullptr) return luaL_error(L, "not enough memory");
    memcpy(copy.p, s, len);
    copy.p[len] = '\0';
    const int ok = json_decodeString(&d, copy.p, nullptr);
    return finishDecode(L, ok, &ctx, base);
}

struct FileReader {
    SDFileHandle* file;
};

int readFromFile(void* userdata, uint8_t* buffer, int bufsize)
{
    int n = sd_read(static_cast<FileReader*>(userdata)->file, buffer, (uint32_t)bufsize);
    return n > 0 ? n : 0;
}

// Decodes the file at its position (after an optional byte-order mark);
// leaves the value on the stack (1) or nothing with the error in ctx (0).
int decodeFileInto(lua_State* L, SDFileHandle* file, DecodeContext* ctx)
{
    unsigned char bom[3];
    int n = sd_read(file, bom, 3);
    if (!(n == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) && n > 0) sd_seek(file, -n, SEEK_CUR);
    int base = lua_gettop(L);
    json_decoder d = makeDecoder(ctx);
    FileReader reader{file};
    int ok = json_decode(&d, readFromFile, &reader, nullptr);
    if (ok) {
        lua_copy(L, -1, base + 1);
        lua_settop(L, base + 1);
    } else {
        lua_settop(L, base);
    }
    return ok;
}

// Closes a file opened by path on every way out.
struct OwnedFile {
    SDFileHandle* file = nullptr;
    ~OwnedFile()
    {
        if (file != nullptr) sd_close(file);
    }
};

int json_decodeFile_lua(lua_State* L)
{
    OwnedFile owned;
    SDFileHandle* file;
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* path = lua_tostring(L, 1);
        owned.file = sd_open(path, 3);
        if (owned.file == nullptr) {
            lua_pushnil(L);
            lua_pushfstring(L, "file not found: %s", path);
            return 2;
        }
        file = owned.file;
    } else {
        file = tx_file_openHandleArg(L, 1);
        if (file == nullptr) return luaL_error(L, "json.decodeFile requires a path or a quorvane.file.file object");
    }
    lua_settop(L, 1);
    DecodeContext ctx{L, nullptr};
    int ok = decodeFileInto(L, file, &ctx);
    return finishDecode(L, ok, &ctx, 1);
}

// --- Encoding -------------------------------------------------------------------

// One table on the path being encoded, innermost first.
struct TableOnPath {
    const void* table;
    const TableOnPath* next;
};

// Tables nested deeper than this are refused with a Lua error, as the
// reader refuses deeper text: the walk recurses once per level.
constexpr int kMaxEncodeDepth = 512;

struct EncodeContext {
    lua_State* L;
    json_encoder encoder;
    bool pretty;
    const TableOnPath* path;
    int depth;  // tables on the path
};

void encodeValue(EncodeContext* ctx);

bool onPath(const EncodeContext* ctx, const void* table)
{
    for (const TableOnPath* t = ctx->path; t != nullptr; t = t->next)
        if (t->table == table) return true;
    return false;
}

void writeText(EncodeContext* ctx, const char* text)
{
    ctx->encoder.writeString(&ctx->encoder, text, (int)strlen(text));
}

// A number key as a member name: the number truncated to an integer.
void addNumericMember(EncodeContext* ctx, int keyIndex)
{
    lua_State* L = ctx->L;
    long long n;
    if (lua_isinteger(L, keyIndex)) {
        n = lua_tointeger(L, keyIndex);
    } else {
        float f = lua_tonumber(L, keyIndex);
        n = f >= 2147483647.0f ? 2147483647LL : f <= -2147483648.0f ? -2147483648LL : (long long)f;
    }
    char name[16];
    int len = snprintf(name, sizeof name, "%lld", n);
    ctx->encoder.addTableMember(&ctx->encoder, name, len);
}

// Writes elements 1..count of the table at tableIndex as an array.
void writeArrayPart(EncodeContext* ctx, int tableIndex, lua_Integer count)
{
    lua_State* L = ctx->L;
    ctx->encoder.startArray(&ctx->encoder);
    for (lua_Integer i = 1; i <= count; i++) {
        ctx->encoder.addArrayMember(&ctx->encoder);
        lua_rawgeti(L, tableIndex, i);
        encodeValue(ctx);
        if (i == LUA_MAXINTEGER) break;
    }
    ctx->encoder.endArray(&ctx->encoder);
}

// The member whose key is at keyIndex, with its value from the table.
void writeMember(EncodeContext* ctx, int tableIndex, int keyIndex)
{
    lua_State* L = ctx->L;
    if (lua_type(L, keyIndex) == LUA_TSTRING) {
        size_t len;
        const char* name = lua_tolstring(L, keyIndex, &len);
        ctx->encoder.addTableMember(&ctx->encoder, name, (int)len);
    } else {
        addNumericMember(ctx, keyIndex);
    }
    lua_pushvalue(L, keyIndex);
    lua_rawget(L, tableIndex);
    encodeValue(ctx);
}

void encodeTable(EncodeContext* ctx)
{
    lua_State* L = ctx->L;
    int t = lua_gettop(L);
    const void* identity = lua_topointer(L, t);
    if (onPath(ctx, identity)) {
        writeText(ctx, "RECURSION ERROR");
        return;
    }
    if (ctx->depth >= kMaxEncodeDepth)
        luaL_error(L, "json: tables nested deeper than %d levels", kMaxEncodeDepth);
    if (!lua_checkstack(L, 6)) luaL_error(L, "stack overflow (json nesting)");
    TableOnPath entry{identity, ctx->path};
    ctx->path = &entry;
    ++ctx->depth;

    // Which keys are list indexes (integers from 1), and the largest one.
    lua_Integer count = 0;
    bool onlyIndexes = true;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        lua_pop(L, 1);
        int keyType = lua_type(L, -1);
        if (keyType == LUA_TNUMBER && lua_isinteger(L, -1) && lua_tointeger(L, -1) >= 1) {
            lua_Integer k = lua_tointeger(L, -1);
            if (k > count) count = k;
        } else if (keyType == LUA_TNUMBER || keyType == LUA_TSTRING) {
            onlyIndexes = false;
        } else {
            luaL_error(L, "table key must be a number or string");
        }
    }

    if (onlyIndexes) {
        writeArrayPart(ctx, t, count);  // an empty table is an empty array
    } else {
        ctx->encoder.startTable(&ctx->encoder);
        if (count > 0) {
            ctx->encoder.addTableMember(&ctx->encoder, "_array", 6);
            writeArrayPart(ctx, t, count);
        }
        // The remaining members: string keys and numbers above the list.
        auto isMemberKey = [&](int k) {
            if (lua_type(L, k) == LUA_TSTRING) return true;
            if (lua_isinteger(L, k)) return lua_tointeger(L, k) > count;
            return lua_tonumber(L, k) > (float)count;
        };
        if (!ctx->pretty) {
            lua_pushnil(L);
            while (lua_next(L, t)) {
                lua_pop(L, 1);
                if (isMemberKey(lua_gettop(L))) writeMember(ctx, t, lua_gettop(L));
            }
        } else {
            // Sorted by the global table.sort, as games see it.
            lua_newtable(L);
            int keys = lua_gettop(L);
            lua_Integer n = 0;
            lua_pushnil(L);
            while (lua_next(L, t)) {
                lua_pop(L, 1);
                if (isMemberKey(lua_gettop(L))) {
                    lua_pushvalue(L, -1);
                    lua_rawseti(L, keys, ++n);
                }
            }
            lua_getglobal(L, "table");
            lua_getfield(L, -1, "sort");
            lua_remove(L, -2);
            lua_pushvalue(L, keys);
            lua_call(L, 1, 0);
            for (lua_Integer i = 1; i <= n; i++) {
                lua_rawgeti(L, keys, i);
                writeMember(ctx, t, lua_gettop(L));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        ctx->encoder.endTable(&ctx->encoder);
    }
    ctx->path = entry.next;
    --ctx->depth;
}

// Encodes the value on the stack top and pops it.
void encodeValue(EncodeContext* ctx)
{
    lua_State* L = ctx->L;
    json_encoder* e = &ctx->encoder;
    switch (lua_type(L, -1)) {
    case LUA_TNIL: e->writeNull(e); break;
    case LUA_TBOOLEAN:
        if (lua_toboolean(L, -1))
            e->writeTrue(e);
        else
            e->writeFalse(e);
        break;
    case LUA_TNUMBER:
        if (lua_isinteger(L, -1))
            e->writeInt(e, (int)lua_tointeger(L, -1));
        else
            e->writeDouble(e, (double)lua_tonumber(L, -1));
        break;
    case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        e->writeString(e, s, (int)len);
        break;
    }
    case LUA_TTABLE: encodeTable(ctx); break;
    default: {
        const char* kind = lua_type(L, -1) == LUA_TFUNCTION ? "function"
                           : lua_type(L, -1) == LUA_TTHREAD ? "thread"
                                                            : "userdata";
        char text[28];
        snprintf(text, sizeof text, "%s %p", kind, lua_topointer(L, -1));
        writeText(ctx, text);
        break;
    }
    }
    lua_pop(L, 1);
}

struct BufferWriter {
    luaL_Buffer* buffer;
};

void writeToBuffer(void* userdata, const char* str, int len)
{
    luaL_addlstring(static_cast<BufferWriter*>(userdata)->buffer, str, (size_t)len);
}

int encodeToString(lua_State* L, bool pretty)
{
    luaL_checkany(L, 1);
    lua_settop(L, 1);
    // The buffer lives on a thread of its own, so its stack slot stays out
    // of the way of the values being walked here.
    lua_State* T = lua_newthread(L);
    lua_insert(L, 1);
    luaL_Buffer b;
    luaL_buffinit(T, &b);
    BufferWriter writer{&b};
    EncodeContext ctx;
    ctx.L = L;
    ctx.pretty = pretty;
    ctx.path = nullptr;
    ctx.depth = 0;
    json_encoder_init(&ctx.encoder, writeToBuffer, &writer, pretty ? 1 : 0);
    encodeValue(&ctx);
    luaL_pushresult(&b);
    lua_xmove(T, L, 1);
    return 1;
}

int json_encode_lua(lua_State* L) { return encodeToString(L, false); }
int json_encodePretty_lua(lua_State* L) { return encodeToString(L, true); }

// Buffers writer output into 4096-byte blocks for the file.
struct FileWriter {
    SDFileHandle* file;
    int buffered;
    char buffer[4096];
};

void writeToFile(void* userdata, const char* str, int len)
{
    FileWriter* w = static_cast<FileWriter*>(userdata);
    if (w->buffered + len <= (int)sizeof w->buffer - 1) {
        memcpy(w->buffer + w->buffered, str, (size_t)len);
        w->buffered += len;
        return;
    }
    int fill = (int)sizeof w->buffer - w->buffered;
    memcpy(w->buffer + w->buffered, str, (size_t)fill);
    sd_write(w->file, w->buffer, sizeof w->buffer);
    str += fill;
    len -= fill;
    while (len >= (int)sizeof w->buffer) {
        sd_write(w->file, str, sizeof w->buffer);
        str += sizeof w->buffer;
        len -= (int)sizeof w->buffer;
    }
    memcpy(w->buffer, str, (size_t)len);
    w->buffered = len;
}

struct FileWriterHolder {
    FileWriter* w = nullptr;
    ~FileWriterHolder() { qv_free(w); }
};

void encodeIntoFile(lua_State* L, SDFileHandle* file, bool pretty)
{
    FileWriterHolder holder;
    holder.w = static_cast<FileWriter*>(qv_calloc(1, sizeof(FileWriter)));
    if (holder.w == nullptr) luaL_error(L, "not enough memory");
    holder.w->file = file;
    EncodeContext ctx;
    ctx.L = L;
    ctx.pretty = pretty;
    ctx.path = nullptr;
    ctx.depth = 0;
    json_encoder_init(&ctx.encoder, writeToFile, holder.w, pretty ? 1 : 0);
    encodeValue(&ctx);
    if (holder.w->buffered > 0) sd_write(file, holder.w->buffer, (uint32_t)holder.w->buffered);
}

int json_encodeToFile_lua(lua_State* L)
{
    int top = lua_gettop(L);
    bool pretty = top >= 3 && lua_toboolean(L, 2);
    OwnedFile owned;
    SDFileHandle* file;
    if (lua_type(L, 1) == LUA_TSTRING) {
        owned.file = sd_open(lua_tostring(L, 1), 4);
        file = owned.file;
    } else {
        file = tx_file_openHandleArg(L, 1);
    }
    if (file == nullptr) return luaL_error(L, "json.encodeToFile requires a path or a quorvane.file.file object");
    lua_pushvalue(L, top);  // the value is the last argument
    encodeIntoFile(L, file, pretty);
    // A file object stays open: what was written reaches the file now.
    if (owned.file == nullptr) sd_flush(file);
    return 0;
}

int null_tostring(lua_State* L)
{
    lua_pushliteral(L, "null");
    return 1;
}

const luaL_Reg jsonFunctions[] = {
    {"decode", json_decode_lua, 0},
    {"decodeFile", json_decodeFile_lua, 0},
    {"encode", json_encode_lua, 0},
    {"encodePretty", json_encodePretty_lua, 0},
    {"encodeToFile", json_encodeToFile_lua, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" int luaopen_json(lua_State* L)
{
    luaL_newlib(L, jsonFunctions);
    // json.null: a plain table whose two fields both give "null".
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, null_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pushcfunction(L, null_tostring);
    lua_setfield(L, -2, "__call");
    lua_setfield(L, -2, "null");
    return 1;
}

extern "C" void registerJSON(lua_State* L)
{
    luaL_requiref(L, "json", luaopen_json, 1);
    lua_pop(L, 1);
}

extern "C" int json_decodeFile(lua_State* L, SDFileHandle* file, char** error)
{
    if (error != nullptr) *error = nullptr;
    DecodeContext ctx{L, nullptr};
    if (decodeFileInto(L, file, &ctx)) return 1;
    if (error != nullptr) {
        *error = ctx.error;
        ctx.error = nullptr;
    }
    return 0;
}

extern "C" void json_encodeToFile(lua_State* L, SDFileHandle* file, int pretty)
{
    encodeIntoFile(L, file, pretty != 0);
}
