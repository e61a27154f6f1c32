// The file steps quorvane.datastore shares with the system games' global
// datastore: reading a JSON file into a Lua value, and writing one through
// a temporary file that replaces the old file in one rename.
#ifndef QV_API_LUA_DATASTORE_H
#define QV_API_LUA_DATASTORE_H

#include "lua/lua.h"

namespace qvapi {

// Pushes the decoded value of the file; nil when it cannot be opened; nil
// and the error text when it is not valid JSON. The number pushed.
int datastorePushFile(lua_State* L, const char* path, int mode);

// Writes the value at valueIndex as JSON (indented when pretty) to the
// temporary file (opened with kSDOpenWrite | extraMode), then renames it
// to target. Pushes true, or false and the error text when the write or
// the rename fails (the temporary file is removed and the old target left
// alone), and returns the number pushed; -1 with nothing pushed when the
// temporary file does not open. A raising encoder also removes it.
int datastoreWriteFile(lua_State* L, int valueIndex, const char* temporary, const char* target, bool pretty,
                       int extraMode);

}  // namespace qvapi

#endif
