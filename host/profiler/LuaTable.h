// A snapshot of a game's Lua tables for the Lua Memory window: from one
// table on the Lua stack (the global table) every reachable table is walked
// once, each key becomes a key text and each value a type, a value text and
// an estimated size in bytes; sizes and entry counts add up the tree.
// Images, image tables and fonts loaded from files show the path they came
// from (the data-file loader reports it, LuaTablePaths.cpp keeps it).
// GUI thread only, with the game paused.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <map>

struct lua_State;
struct Table;
struct LCDBitmap;
struct LCDBitmapTable;
struct LCDFont;
struct SamplePlayer;
struct AudioSample;

class LuaTable;

struct LuaTableMember {
  wxString type;
  wxString value;
  int32_t size = 0;
  LuaTable* table = nullptr;  // not owned
};

// Key texts ordered by code point.
struct KeyTextOrder {
  bool operator()(const wxString& a, const wxString& b) const { return a.compare(b) < 0; }
};

class LuaTable {
 public:
  // The snapshot of the table on top of the stack, not registered; null
  // (with a log message) when the top is not a table.
  static LuaTable* NewWithLuaState(lua_State* L);
  explicit LuaTable(lua_State* L);
  LuaTable() = default;
  LuaTable(const LuaTable&) = delete;
  LuaTable& operator=(const LuaTable&) = delete;

  // Fills this snapshot from the table on top of the stack; the stack is
  // left as it was.
  void InitWithLuaState(lua_State* L);

  int32_t size = 0;
  int32_t count = 0;
  std::map<wxString, LuaTableMember, KeyTextOrder> members;
  const void* table = nullptr;
  LuaTable* metatable = nullptr;  // not owned
};

// Every table met below a root, by address; owns them. The Lua Memory
// window deletes them with its snapshot.
extern std::map<const void*, LuaTable*> tablesByAddress;

// The registered snapshot of the table at address (on top of the stack),
// made and filled when missing.
LuaTable* GetOrCreateTable(lua_State* L, const Table* address);

// The addresses of the game API's class metatables the value texts tell
// apart; the Lua Memory window reads them from the registry per snapshot.
struct LuaClassMetatables {
  const void* image = nullptr;
  const void* sprite = nullptr;
  const void* imagetable = nullptr;
  const void* font = nullptr;
  const void* synth = nullptr;
  const void* sample = nullptr;
  const void* sampleplayer = nullptr;
  const void* fileplayer = nullptr;
  const void* file = nullptr;
};
extern LuaClassMetatables luaClassMetatables;
// Reads the nine class metatables' addresses from the registry.
void ReadLuaClassMetatables(lua_State* L);

// A value text of a string: escaped, quoted, cut after 501 characters.
wxString LuaStringValueText(const char* bytes, size_t length);

// The path a data file at this address was loaded from, or empty.
wxString LoadedPathForAddress(const void* address);

extern "C" {
// The loader's hooks (LuaTablePaths.cpp).
void dataLoadedFromPath(const void* buffer, const char* path);
void clearPathAddresses(void);
// The native objects of Lua object userdata, with their estimated sizes.
void userdata_get_bitmap(void* ud, LCDBitmap** bitmap, int* width, int* height, unsigned int* size);
void userdata_get_bitmaptable(void* ud, LCDBitmapTable** table, int* count, unsigned int* size);
void userdata_get_font(void* ud, LCDFont** font, int* size);
void userdata_get_sampleplayer(void* ud, SamplePlayer** player, AudioSample** sample, int* size);
}
