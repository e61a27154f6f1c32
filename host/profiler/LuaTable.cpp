/*
 * Copies a graph of Lua tables into LuaTable snapshots in two passes. Reader walks the Lua state
 * and records each reachable table's pairs as plain text and sizes keyed by address; Builder then
 * works from those records alone and links, sizes and counts the snapshots. Tables found below the
 * root go into tablesByAddress, and one already there is taken as it stands.
 * ReadLuaClassMetatables has to run before a snapshot, or userdata cannot be matched to its class
 * and shows its metatable's address instead.
 */
#include "LuaTable.h"

#include <wx/log.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "api/lua/luautil.h"
#include "audio/sample.h"
#include "audio/sampleplayer.h"
#include "gfx/bitmap.h"
#include "gfx/bitmaptable.h"
#include "gfx/font.h"
#include "lua/internal.h"
#include "lua/lua.h"

std::map<const void*, LuaTable*> tablesByAddress;
LuaClassMetatables luaClassMetatables;

extern "C" {

// Each out pointer may be null when the caller does not want that value. An object without a
// native bitmap reports 0 by 0 and the fixed 20 bytes.
void userdata_get_bitmap(void* ud, LCDBitmap** bitmap, int* width, int* height, unsigned int* size)
{
  auto* b = static_cast<LCDBitmap*>(static_cast<LuaObject*>(ud)->ptr);
  if (bitmap != nullptr) *bitmap = b;
  if (width != nullptr) *width = b != nullptr ? int(uint16_t(b->width)) : 0;
  if (height != nullptr) *height = b != nullptr ? int(uint16_t(b->height)) : 0;
  if (size != nullptr) *size = b != nullptr ? unsigned(LCDBitmap_size(b) + 20) : 20u;
}

void userdata_get_bitmaptable(void* ud, LCDBitmapTable** table, int* count, unsigned int* size)
{
  auto* t = static_cast<LCDBitmapTable*>(static_cast<LuaObject*>(ud)->ptr);
  if (table != nullptr) *table = t;
  if (count != nullptr) *count = t != nullptr ? int(uint16_t(t->count)) : 0;
  if (size != nullptr) *size = t != nullptr ? unsigned(LCDBitmapTable_size(t) + 20) : 20u;
}

void userdata_get_font(void* ud, LCDFont** font, int* size)
{
  auto* f = static_cast<LCDFont*>(static_cast<LuaObject*>(ud)->ptr);
  if (font != nullptr) *font = f;
  if (size != nullptr) *size = f != nullptr ? int(LCDFont_size(f) + 20) : 20;
}

void userdata_get_sampleplayer(void* ud, SamplePlayer** player, AudioSample** sample, int* size)
{
  auto* p = static_cast<SamplePlayer*>(static_cast<LuaObject*>(ud)->ptr);
  // A player may have no sample; its size is then the fixed 196, otherwise the sample's capacity
  // is added: 196 + 1000 = 1196.
  AudioSample* s = p != nullptr ? p->sample : nullptr;
  if (player != nullptr) *player = p;
  if (sample != nullptr) *sample = s;
  if (size != nullptr) *size = 196 + (s != nullptr ? int(s->capacity) : 0);
}

}

void ReadLuaClassMetatables(lua_State* L)
{
  const struct {
    const char* name;
    const void** slot;
  } classes[] = {
      {"quorvane.graphics.image", &luaClassMetatables.image},
      {"quorvane.graphics.sprite", &luaClassMetatables.sprite},
      {"quorvane.graphics.imagetable", &luaClassMetatables.imagetable},
      {"quorvane.graphics.font", &luaClassMetatables.font},
      {"quorvane.sound.synth", &luaClassMetatables.synth},
      {"quorvane.sound.sample", &luaClassMetatables.sample},
      {"quorvane.sound.sampleplayer", &luaClassMetatables.sampleplayer},
      {"quorvane.sound.fileplayer", &luaClassMetatables.fileplayer},
      {"quorvane.file.file", &luaClassMetatables.file},
  };
  lua_checkstack(L, 2);
  for (const auto& c : classes) {
    // A class missing from the registry pushes nil and gets a null slot, which also overwrites an
    // address kept from an earlier call.
    lua_getfield(L, LUA_REGISTRYINDEX, c.name);
    *c.slot = lua_istable(L, -1) ? lua_topointer(L, -1) : nullptr;
    lua_pop(L, 1);
  }
}

wxString LuaStringValueText(const char* bytes, size_t length)
{
  wxString text;
  // wx returns an empty string for bytes that are not valid UTF-8, so empty text with a nonzero
  // length selects the byte-wise branch below: the bytes FF 41 become \xFFA there.
  const wxString decoded = wxString::FromUTF8(bytes, length);
  if (length == 0 || !decoded.empty()) {
    for (wxUniChar c : decoded) {
      const wxChar w = c;
      if (w == '\t')
        text += "\\t";
      else if (w == '\r')
        text += "\\r";
      else if (w == '\n')
        text += "\\n";
      else if (wxIsprint(w))
        text += c;
      else
        text += wxString::Format("\\x%02hX", static_cast<unsigned short>(w & 0xFFFF));
    }
  } else {
    for (size_t i = 0; i < length; ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (std::isprint(b))
        text += wxUniChar(b);
      else
        text += wxString::Format("\\x%02hhX", b);
    }
  }
  // The limit applies to the escaped text: 300 tabs make 600 characters, of which 501 stay before
  // the dots.
  if (text.length() > 500) text = text.Left(501) + "...";
  return "\"" + text + "\"";
}

namespace {

wxString Pointer(const void* p)
{
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

// One pair of a table as the first pass reads it. A table value's text and
// size are settled in the second pass.
struct RawMember {
  wxString key, type, value;
  int32_t size = 0;
  const void* child = nullptr;
};

// One table as the first pass reads it.
struct RawTable {
  int32_t ownSize = 0;
  const void* metatable = nullptr;
  std::vector<RawMember> pairs;
};

wxString KeyText(lua_State* L, int index)
{
  switch (lua_type(L, index)) {
  // Numbers are read without lua_tostring, which would turn the key on the stack into a string and
  // confuse the lua_next loop in Read. Key 1 gives 1 and key 2.5 gives 2.5000.
  case LUA_TNUMBER:
    if (lua_isinteger(L, index)) return wxString::FromUTF8(fmt::format("{}", lua_tointeger(L, index)));
    return wxString::FromUTF8(fmt::format("{:.4f}", lua_tonumber(L, index)));
  case LUA_TSTRING: return wxString(lua_tostring(L, index));
  default: return "<" + wxString(lua_typename(L, lua_type(L, index))) + ": " + Pointer(lua_topointer(L, index)) + ">";
  }
}

wxString WithPath(const wxString& text, const void* native)
{
  const wxString path = LoadedPathForAddress(native);
  return path.empty() ? text : text + " <" + path + ">";
}

void UserdataValue(lua_State* L, int index, RawMember& m)
{
  // Light userdata has no metatable of its own, as all of it shares one, so it is settled before
  // the class comparison.
  if (lua_islightuserdata(L, index)) {
    m.value = "light userdata <" + Pointer(lua_touserdata(L, index)) + ">";
    return;
  }
  const void* mt = nullptr;
  if (lua_getmetatable(L, index)) {
    mt = lua_topointer(L, -1);
    // Popped before index is used again: Read passes -1, which names the metatable as long as that
    // is on the stack.
    lua_pop(L, 1);
  }
  void* ud = lua_touserdata(L, index);
  const LuaClassMetatables& c = luaClassMetatables;
  if (mt != nullptr && mt == c.image) {
    LCDBitmap* bitmap = nullptr;
    int w = 0, h = 0;
    unsigned size = 0;
    userdata_get_bitmap(ud, &bitmap, &w, &h, &size);
    m.value = WithPath(wxString::Format("image (%ix%i)", w, h), bitmap);
    m.size = int32_t(size);
  } else if (mt != nullptr && mt == c.imagetable) {
    LCDBitmapTable* table = nullptr;
    int n = 0;
    unsigned size = 0;
    userdata_get_bitmaptable(ud, &table, &n, &size);
    m.value = WithPath(wxString::Format("image table (%i images)", n), table);
    m.size = int32_t(size);
  } else if (mt != nullptr && mt == c.font) {
    LCDFont* font = nullptr;
    int size = 0;
    userdata_get_font(ud, &font, &size);
    m.value = WithPath("font", font);
    m.size = size;
  } else if (mt != nullptr && mt == c.sprite) {
    m.value = "sprite";
  } else if (mt != nullptr && mt == c.file) {
    m.value = "file";
  } else if (mt != nullptr && mt == c.synth) {
    m.value = "sound synth";
  } else if (mt != nullptr && mt == c.sampleplayer) {
    SamplePlayer* player = nullptr;
    AudioSample* sample = nullptr;
    int size = 0;
    userdata_get_sampleplayer(ud, &player, &sample, &size);
    m.value = "sample player";
    m.size = size;
  } else if (mt != nullptr && mt == c.fileplayer) {
    m.value = "sound fileplayer";
  } else {
    m.value = "userdata mt=<" + Pointer(mt) + ">";
  }
}

void FunctionValue(lua_State* L, int index, RawMember& m)
{
  if (lua_iscfunction(L, index)) {
    m.type = "C function";
    m.value = "function <C>";
    return;
  }
  m.type = "lua function";
  const auto* closure = static_cast<const LClosure*>(lua_topointer(L, index));
  const Proto* p = closure->p;
  if (p->source == nullptr) {
    m.value = "function <?>";
  } else {
    const char* source = getstr(p->source);
    if (source[0] == '@') ++source;
    m.value = wxString::Format("function <%s:%d>", wxString::FromUTF8(source), p->linedefined);
  }
  // An estimate from the prototype's array sizes: 2 upvalues, 3 constants, 1 nested function and
  // 10 instructions give 128 + 80 + 8 + 40 = 256. A nested function adds its pointer but not its
  // own code.
  m.size = 128 + 16 * (p->sizeupvalues + p->sizek) + 8 * p->sizep + 4 * p->sizecode;
}

// The first pass: every table reachable from the one on top of the stack,
// read pair by pair. Tables still to read wait in a Lua array (so they stay
// reachable and need no stack slot each), which keeps the C and the Lua
// stack flat however deep the tables nest.
class Reader {
 public:
  explicit Reader(lua_State* L) : L(L) {}

  std::unordered_map<const void*, RawTable> tables;

  void Run()
  {
    lua_checkstack(L, 8);
    lua_newtable(L);  // the tables still to read
    const int queue = lua_gettop(L);
    // The table to start from lies just under the queue; Enqueue consumes this copy, so the
    // caller's own stays in place.
    lua_pushvalue(L, -2);
    Enqueue(queue);
    // Read raises queued_ as it finds new tables, so the bound moves ahead of next until no unseen
    // table is left.
    for (lua_Integer next = 1; next <= queued_; ++next) {
      lua_rawgeti(L, queue, next);
      Read(queue);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }

 private:
  // Takes the table on top of the stack into the queue once.
  void Enqueue(int queue)
  {
    // Either branch takes the pushed value off the stack, which Run and Read rely on.
    const void* address = lua_topointer(L, -1);
    if (tables.count(address) != 0) {
      lua_pop(L, 1);
      return;
    }
    // The empty entry marks the table as seen before it is read, so a table that contains itself
    // is queued once.
    tables[address];
    lua_rawseti(L, queue, ++queued_);
  }

  void Read(int queue)
  {
    const int t = lua_gettop(L);
    RawTable& raw = tables[lua_topointer(L, t)];
    const auto* table = static_cast<const Table*>(lua_topointer(L, t));
    // lsizenode is the base-2 logarithm of the hash part's node count: 4 array slots and an
    // lsizenode of 3 give 56 + 64 + 192 = 312 bytes.
    raw.ownSize = int32_t(56 + 16 * luaH_realasize(table) + 24 * (1u << table->lsizenode));
    if (lua_getmetatable(L, t)) {
      raw.metatable = lua_topointer(L, -1);
      Enqueue(queue);
    }
    std::vector<RawMember> pairs;
    lua_pushnil(L);
    // lua_next takes the previous key from the top of the stack, so each turn has to end with the
    // value popped and the key left unchanged.
    while (lua_next(L, t) != 0) {
      RawMember m;
      m.type = lua_typename(L, lua_type(L, -1));
      m.key = KeyText(L, -2);
      switch (lua_type(L, -1)) {
      case LUA_TNIL: m.value = "nil"; break;
      case LUA_TBOOLEAN: m.value = lua_toboolean(L, -1) ? "true" : "false"; break;
      case LUA_TLIGHTUSERDATA:
      case LUA_TUSERDATA: UserdataValue(L, -1, m); break;
      case LUA_TNUMBER:
        m.value = wxString::FromUTF8(lua_isinteger(L, -1) ? fmt::format("{}", lua_tointeger(L, -1))
                                                           : fmt::format("{:.4f}", lua_tonumber(L, -1)));
        break;
      case LUA_TSTRING: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        m.value = LuaStringValueText(bytes, length);
        m.size = int32_t(std::strlen(bytes) + 33);
        break;
      }
      case LUA_TTABLE:
        m.child = lua_topointer(L, -1);
        lua_pushvalue(L, -1);
        Enqueue(queue);
        break;
      case LUA_TFUNCTION: FunctionValue(L, -1, m); break;
      case LUA_TTHREAD: m.value = "thread"; break;
      default: break;
      }
      pairs.push_back(std::move(m));
      lua_pop(L, 1);
    }
    // The map may have grown while reading: look the entry up again.
    tables[lua_topointer(L, t)].pairs = std::move(pairs);
  }

  lua_State* L;
  lua_Integer queued_ = 0;
};

// The second pass: the tables in the order a depth-first walk meets them,
// each registered when first met, its metatable first, then its pairs; a
// table's size and count are set when its walk ends, so a table met again
// while its walk is under way adds 0.
class Builder {
 public:
  explicit Builder(std::unordered_map<const void*, RawTable>& raw) : raw_(raw) {}

  // Runs the walk as a loop over an explicit stack, in which the top entry is the table being
  // worked on and the one beneath waits for its result. The root itself is not registered here.
  void Build(LuaTable* root)
  {
    Begin(root);
    while (!stack_.empty()) {
      Walk& w = stack_.back();
      const RawTable& r = raw_.at(w.snapshot->table);
      if (w.next == SIZE_MAX) {
        w.next = 0;
        // The metatable is walked before the pairs, but its size and count are not added to this
        // table's.
        if (r.metatable != nullptr && Descend(r.metatable, &w.snapshot->metatable)) continue;
      }
      if (w.waiting != nullptr) {
        Settle(w, *w.waiting);
        w.waiting = nullptr;
      }
      if (w.next == r.pairs.size()) {
        w.snapshot->size = w.size;
        w.snapshot->count = w.count;
        stack_.pop_back();
        continue;
      }
      const RawMember& m = r.pairs[w.next++];
      w.count += 1;
      w.size += m.size;
      LuaTableMember member{m.type, m.value, m.size, nullptr};
      if (m.child == nullptr) {
        w.snapshot->members[m.key] = member;
        continue;
      }
      w.pending = {m.key, member};
      w.waiting = &w.pending;
      LuaTable* child = nullptr;
      const bool walking = Descend(m.child, &child);
      w.waiting->second.table = child;
      if (walking) continue;
      // The child was registered already; if finished, its full size counts again here, so a table
      // shared by two parents adds to both.
      Settle(w, *w.waiting);
      w.waiting = nullptr;
    }
  }

 private:
  struct Walk {
    LuaTable* snapshot = nullptr;
    size_t next = SIZE_MAX;
    int32_t size = 0;
    int32_t count = 0;
    std::pair<wxString, LuaTableMember> pending;
    std::pair<wxString, LuaTableMember>* waiting = nullptr;
  };

  void Begin(LuaTable* snapshot)
  {
    Walk w;
    w.snapshot = snapshot;
    // The at calls here and in Build rely on Reader having queued every child and metatable it
    // recorded, or they would throw.
    w.size = raw_.at(snapshot->table).ownSize;
    stack_.push_back(std::move(w));
  }

  // The registered snapshot of a table, a walk of it begun when it is new
  // (true then: the caller waits for it).
  bool Descend(const void* address, LuaTable** out)
  {
    // Entries left over from an earlier snapshot would be found here and reused unread.
    auto found = tablesByAddress.find(address);
    if (found != tablesByAddress.end()) {
      *out = found->second;
      return false;
    }
    auto* snapshot = new LuaTable();
    snapshot->table = address;
    // Registered before its walk starts, so a cycle back to this address finds it and ends.
    tablesByAddress[address] = snapshot;
    *out = snapshot;
    Begin(snapshot);
    return true;
  }

  // A table member once its table's walk (if any) has ended.
  static void Settle(Walk& w, std::pair<wxString, LuaTableMember>& pending)
  {
    LuaTable* child = pending.second.table;
    pending.second.value = wxString::Format("%d items", child->count);
    pending.second.size = child->size;
    w.size += child->size;
    // The count takes in nested entries: a table holding a number and a table of two pairs has 2 +
    // 2 = 4.
    w.count += child->count;
    w.snapshot->members[pending.first] = pending.second;
  }

  std::unordered_map<const void*, RawTable>& raw_;
  // A deque: a walk's pending member stays in place while deeper walks push.
  std::deque<Walk> stack_;
};

}  // namespace

LuaTable* LuaTable::NewWithLuaState(lua_State* L)
{
  if (!lua_istable(L, -1)) {
    wxLogMessage("luatable is expected to be on lua stack");
    return nullptr;
  }
  return new LuaTable(L);
}

LuaTable::LuaTable(lua_State* L) { InitWithLuaState(L); }

void LuaTable::InitWithLuaState(lua_State* L)
{
  // Set before Build, which finds the root's record by this address.
  table = lua_topointer(L, -1);
  Reader reader(L);
  reader.Run();
  Builder(reader.tables).Build(this);
}

LuaTable* GetOrCreateTable(lua_State* L, const Table* address)
{
  auto found = tablesByAddress.find(address);
  if (found != tablesByAddress.end()) return found->second;
  auto* snapshot = new LuaTable();
  // Entered before filling, so a reference from below back to this table resolves to the same
  // snapshot.
  tablesByAddress[address] = snapshot;
  snapshot->InitWithLuaState(L);
  return snapshot;
}
