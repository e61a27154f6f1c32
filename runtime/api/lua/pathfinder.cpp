// quorvane.pathfinder.graph and quorvane.pathfinder.node: the runtime's A*
// path finder for Lua. Positions are 1-based in Lua and 0-based in the
// native graph.
//
// A graph object owns one retain of its native graph and keeps, as its user
// value, a cache of the node objects it handed out, keyed by the native node
// as light userdata, so that a node has one Lua object. A node object keeps
// its graph object as its user value and one retain of the native graph, so
// the graph lives while any of its objects is reachable.
#include <math.h>
#include <string.h>

#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/scopeguard.h"
#include "base/mem.h"
#include "gfx/pathfinder.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

const char* const kGraphClass = "quorvane.pathfinder.graph";
const char* const kNodeClass = "quorvane.pathfinder.node";

// The Lua heuristic of the innermost running search: the stack slot of the
// function in that search's frame, -1 when the search uses the built-in
// estimate. The function stays on the searching frame's stack rather than
// in the registry, so a heuristic that raises leaves nothing behind.
int heuristicCallbackRef = -1;
lua_State* heuristicState = nullptr;

// --- Arguments ---------------------------------------------------------------

// A Lua position (1-based) as a 0-based native one. Native positions are 16
// bits wide; values beyond them are clamped.
int position(int64_t v)
{
    if (v < -32767) v = -32767;
    if (v > 32768) v = 32768;
    return int(v - 1);
}

// A number truncated towards zero, clamped to 32 bits (NaN is 0).
int64_t truncated(lua_Number v)
{
    if (!(v == v)) return 0;
    if (v <= -2147483648.0f) return INT32_MIN;
    if (v >= 2147483647.0f) return INT32_MAX;
    return int64_t(truncf(v));
}

int checkPosition(lua_State* L, int index) { return position(luaL_checkinteger(L, index)); }

uint32_t checkID(lua_State* L, int index) { return uint32_t(luaL_checkinteger(L, index)); }

PathfinderGraph* selfGraph(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kGraphClass);
    if (obj->ptr == nullptr) luaL_error(L, "the %s has no graph", kGraphClass);
    return static_cast<PathfinderGraph*>(obj->ptr);
}

// The native node of a node object, or null when the value is not one.
PathfinderNode* testNode(lua_State* L, int index)
{
    LuaObject* obj = lua_testObject(L, index, kNodeClass);
    return obj != nullptr ? static_cast<PathfinderNode*>(obj->ptr) : nullptr;
}

PathfinderNode* checkNode(lua_State* L, int index)
{
    LuaObject* obj = lua_checkObject(L, index, kNodeClass);
    if (obj->ptr == nullptr) luaL_argerror(L, index, "the node is not set up");
    return static_cast<PathfinderNode*>(obj->ptr);
}

// The node at slot 1, whose graph object then replaces it there (node
// objects are handed out with the graph object at slot 1).
PathfinderNode* selfNodeWithGraphFirst(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    lua_getiuservalue(L, 1, 1);
    LuaObject* graph = lua_testObject(L, -1, kGraphClass);
    if (graph == nullptr || graph->ptr != node->graph) luaL_error(L, "the node's %s is gone", kGraphClass);
    lua_replace(L, 1);
    return node;
}

// The search keeps its state in the graph's nodes: a heuristic must leave
// the graph alone while it runs.
void checkNotSearched(lua_State* L, const PathfinderGraph* graph)
{
    if (graph->searching) luaL_error(L, "a %s cannot be changed while it is being searched", kGraphClass);
}

void checkRoom(lua_State* L, const PathfinderGraph* graph, int64_t more)
{
    if (int64_t(graph->nodes.count) + more > kPathfinderMaxGraphNodes)
        luaL_error(L, "A %s cannot contain more than %d nodes.", kGraphClass, int(kPathfinderMaxGraphNodes));
}

// --- Node objects --------------------------------------------------------------

// Pushes the cache table of the graph object at slot 1.
void pushCache(lua_State* L)
{
    if (lua_getiuservalue(L, 1, 1) != LUA_TTABLE) luaL_error(L, "the %s lost its node cache", kGraphClass);
}

// Pushes the one node object of a node of the graph whose object is at
// slot 1, making it on first use.
void pushNode(lua_State* L, PathfinderNode* node)
{
    luaL_checkstack(L, 4, "pathfinder node");
    pushCache(L);
    lua_pushlightuserdata(L, node);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    // Made without its node, so that nothing the class's set-up runs can
    // release a retain the object does not hold yet.
    LuaObject* obj = newObjectUserdataWithOwnership(L, nullptr, kNodeClass, 0, 0, 0);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    obj->ptr = node;
    pathfinder_retainGraph(node->graph);
    lua_pushlightuserdata(L, node);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

// Pushes the node object, or nil for a null node.
void pushNodeOrNil(lua_State* L, PathfinderNode* node)
{
    if (node != nullptr)
        pushNode(L, node);
    else
        lua_pushnil(L);
}

// Pushes an array of the node objects of a list of the graph's nodes. The
// count is read again each time: making an object may run game code.
void pushNodeArray(lua_State* L, const QVPtrArray* nodes)
{
    lua_createtable(L, int(nodes->count), 0);
    for (uint32_t i = 0; i < nodes->count; ++i) {
        pushNode(L, static_cast<PathfinderNode*>(nodes->data[i]));
        lua_rawseti(L, -2, lua_Integer(i) + 1);
    }
}

// Stores the node object at index as the cached object of its node.
void cacheNode(lua_State* L, int index, PathfinderNode* node)
{
    index = lua_absindex(L, index);
    pushCache(L);
    lua_pushlightuserdata(L, node);
    lua_pushvalue(L, index);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void uncacheNode(lua_State* L, PathfinderNode* node)
{
    pushCache(L);
    lua_pushlightuserdata(L, node);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Pushes the node (which may be null: nil) and removes it from the graph
// at slot 1 and from its cache.
int removeAndReturn(lua_State* L, PathfinderGraph* graph, PathfinderNode* node)
{
    pushNodeOrNil(L, node);
    if (node == nullptr) return 1;
    uncacheNode(L, node);
    pathfinder_removeNode(graph, node);
    return 1;
}

// --- Connection arrays -----------------------------------------------------------

struct ConnectionTexts {
    const char* notTables;
    const char* lengths;
};

const ConnectionTexts kGraphConnectionTexts = {
    "The connectedNodes and weights arguments must be arrays",
    "The connectedNodes and weights arrays must contain the same number of elements.",
};
const ConnectionTexts kNodeConnectionTexts = {
    "The nodes and weights arguments to addConnections() must be tables",
    "The nodes and weights arrays must contain the same number of elements.",
};

const char* const kSameGraphText = "Connections can only be made between nodes belonging to the same graph.";

// Checks a nodes array and a weights array before anything changes: both
// tables of the same length, node objects and integers. With a graph given,
// every node must belong to it. Returns the length.
int checkConnectionArrays(lua_State* L, int nodes, int weights, const ConnectionTexts& texts,
                          const PathfinderGraph* sameGraph)
{
    if (!lua_istable(L, nodes) || !lua_istable(L, weights)) luaL_error(L, "%s", texts.notTables);
    const lua_Unsigned count = lua_rawlen(L, nodes);
    if (count != lua_rawlen(L, weights)) luaL_error(L, "%s", texts.lengths);
    if (count > lua_Unsigned(INT32_MAX)) luaL_error(L, "%s", texts.lengths);
    for (int i = 1; i <= int(count); ++i) {
        lua_rawgeti(L, nodes, i);
        PathfinderNode* node = testNode(L, -1);
        if (node == nullptr) luaL_error(L, "element %d of the nodes array is not a %s", i, kNodeClass);
        if (sameGraph != nullptr && node->graph != sameGraph) luaL_error(L, "%s", kSameGraphText);
        lua_rawgeti(L, weights, i);
        if (!lua_isinteger(L, -1)) luaL_error(L, "element %d of the weights array is not an integer", i);
        lua_pop(L, 2);
    }
    return int(count);
}

// Connects the node to each node of checked arrays with its weight.
void addConnectionArrays(lua_State* L, PathfinderNode* from, int nodes, int weights, int count, int bothWays)
{
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, nodes, i);
        lua_rawgeti(L, weights, i);
        pathfinder_addConnection(from, testNode(L, -2), int(lua_tointeger(L, -1)), bothWays);
        lua_pop(L, 2);
    }
}

// --- quorvane.pathfinder.graph -----------------------------------------------------------

// Pushes a new graph object for a graph (which may still be null) with an
// empty node cache.
LuaObject* pushGraphObject(lua_State* L, PathfinderGraph* graph)
{
    LuaObject* obj = newObjectUserdataWithOwnership(L, nullptr, kGraphClass, 0, 0, 1);
    lua_newtable(L);
    lua_setiuservalue(L, -2, 1);
    if (graph != nullptr) {
        obj->ptr = graph;
        pathfinder_retainGraph(graph);
    }
    return obj;
}

PathfinderGraph* allocateGraph(lua_State* L)
{
    auto* graph = static_cast<PathfinderGraph*>(qv_calloc(1, sizeof(PathfinderGraph)));
    if (graph == nullptr) luaL_error(L, "out of memory for a %s", kGraphClass);
    return graph;
}

// Reached only through the class's finalizer guard (see luautil.h).
int graphGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    pathfinder_releaseGraph(static_cast<PathfinderGraph*>(obj->ptr));
    obj->ptr = nullptr;
    return 0;
}

int graphNew(lua_State* L)
{
    const int count = lua_isnoneornil(L, 1) ? 0 : int(luaL_checkinteger(L, 1));
    const bool coordinates = !lua_isnoneornil(L, 2);
    if (coordinates && !lua_istable(L, 2)) luaL_error(L, "`coordinates` argument must be a table.");
    if (count > kPathfinderMaxGraphNodes)
        luaL_error(L, "A %s cannot contain more than %d nodes.", kGraphClass, int(kPathfinderMaxGraphNodes));
    lua_settop(L, 2);
    // The object first: it frees the graph if anything below raises.
    LuaObject* obj = pushGraphObject(L, nullptr);
    PathfinderGraph* graph = allocateGraph(L);
    pathfinder_initGraph(graph);
    obj->ptr = graph;
    pathfinder_retainGraph(graph);
    if (count > 0) {
        pathfinder_addNewNodes(graph, nullptr, count);
        graph->idsInOrder = 1;
    }
    if (coordinates) {
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            if (!lua_istable(L, -1)) luaL_error(L, "Connections array must consist of only tables");
            int isID = 0;
            const lua_Integer id = lua_tointegerx(L, -2, &isID);
            PathfinderNode* node = isID ? pathfinder_nodeWithID(graph, uint32_t(id)) : nullptr;
            if (node != nullptr) {
                lua_rawgeti(L, -1, 1);
                lua_rawgeti(L, -2, 2);
                pathfinder_setNodeXY(graph, node, position(truncated(lua_tonumber(L, -2))),
                                     position(truncated(lua_tonumber(L, -1))));
                lua_pop(L, 2);
            }
            lua_pop(L, 1);
        }
    }
    return 1;
}

int graphNew2DGrid(lua_State* L)
{
    const lua_Integer width = luaL_checkinteger(L, 1);
    const lua_Integer height = luaL_checkinteger(L, 2);
    const int diagonals = lua_toboolean(L, 3);
    const int64_t cells = width > 0 && height > 0 ? int64_t(width) * int64_t(height) : 0;
    if (cells > kPathfinderMaxGraphNodes)
        luaL_error(L, "A %s cannot contain more than %d nodes.", kGraphClass, int(kPathfinderMaxGraphNodes));
    const bool included = !lua_isnoneornil(L, 4);
    if (included && (!lua_istable(L, 4) || lua_rawlen(L, 4) != lua_Unsigned(cells)))
        luaL_error(L, "includedNodes must contain a number of elements equal to (width * height)");
    lua_settop(L, 4);

    auto* passable = static_cast<uint8_t*>(qv_malloc(size_t(cells > 0 ? cells : 1)));
    if (passable == nullptr) luaL_error(L, "out of memory for a %s", kGraphClass);
    qvapi::ScopeGuard freePassable([&] { qv_free(passable); });
    for (int64_t i = 0; i < cells; ++i) {
        if (!included) {
            passable[i] = 1;
            continue;
        }
        lua_rawgeti(L, 4, lua_Integer(i + 1));
        if (!lua_isinteger(L, -1))
            luaL_error(L, "includedNodes must contain a number of elements equal to (width * height)");
        passable[i] = lua_tointeger(L, -1) != 0;
        lua_pop(L, 1);
    }

    LuaObject* obj = pushGraphObject(L, nullptr);
    PathfinderGraph* graph = allocateGraph(L);
    pathfinder_init2DGridGraph(graph, int(cells > 0 ? width : 0), int(cells > 0 ? height : 0), diagonals, passable);
    obj->ptr = graph;
    pathfinder_retainGraph(graph);
    return 1;
}

int graphAddNewNode(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const uint32_t id = checkID(L, 2);
    int x = 0, y = 0;
    if (!lua_isnoneornil(L, 3)) {
        x = checkPosition(L, 3);
        y = checkPosition(L, 4);
    }
    const bool connect = lua_gettop(L) >= 7;
    const int count = connect ? checkConnectionArrays(L, 5, 6, kGraphConnectionTexts, nullptr) : 0;
    checkNotSearched(L, graph);
    checkRoom(L, graph, 1);
    PathfinderNode* node = pathfinder_addNewNode(graph, id, x, y);
    if (node == nullptr) luaL_error(L, "out of memory for a node");
    if (connect) addConnectionArrays(L, node, 5, 6, count, lua_toboolean(L, 7));
    pushNode(L, node);
    return 1;
}

int graphAddNewNodes(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const lua_Integer count = luaL_checkinteger(L, 2);
    checkNotSearched(L, graph);
    checkRoom(L, graph, count);
    lua_settop(L, 1);
    if (count <= 0) {
        lua_newtable(L);
        return 1;
    }
    auto* nodes = static_cast<PathfinderNode**>(qv_calloc(size_t(count), sizeof(PathfinderNode*)));
    if (nodes == nullptr) luaL_error(L, "out of memory for %d nodes", int(count));
    qvapi::ScopeGuard freeNodes([&] { qv_free(nodes); });
    pathfinder_addNewNodes(graph, nodes, int(count));
    lua_createtable(L, int(count), 0);
    int n = 0;
    for (int i = 0; i < int(count); ++i) {
        if (nodes[i] == nullptr) continue;
        pushNode(L, nodes[i]);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// Checks that the node object at index may be added to the graph.
PathfinderNode* checkAddable(lua_State* L, const PathfinderGraph* graph, int index)
{
    PathfinderNode* node = checkNode(L, index);
    if (node->graph != graph)
        luaL_error(L, "Nodes can only be added to the graph in which they were originally created.");
    return node;
}

// Adds a checked node, whose object is at index, back to the graph at slot
// 1 and to its cache.
void addBack(lua_State* L, PathfinderGraph* graph, PathfinderNode* node, int index)
{
    if (!node->inGraph) {
        checkRoom(L, graph, 1);
        if (pathfinder_addNode(graph, node) != 1) luaL_error(L, "out of memory for a node");
    }
    cacheNode(L, index, node);
}

int graphAddNode(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    PathfinderNode* node = checkAddable(L, graph, 2);
    const bool connect = lua_gettop(L) >= 5;
    const int count = connect ? checkConnectionArrays(L, 3, 4, kGraphConnectionTexts, nullptr) : 0;
    checkNotSearched(L, graph);
    addBack(L, graph, node, 2);
    if (connect) addConnectionArrays(L, node, 3, 4, count, lua_toboolean(L, 5));
    return 0;
}

int graphAddNodes(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    if (!lua_istable(L, 2)) luaL_error(L, "The `nodes` argument must be a table.");
    checkNotSearched(L, graph);
    lua_settop(L, 2);
    const lua_Unsigned count = lua_rawlen(L, 2);
    for (lua_Unsigned i = 1; i <= count; ++i) {
        lua_rawgeti(L, 2, lua_Integer(i));
        addBack(L, graph, checkAddable(L, graph, 3), 3);
        lua_pop(L, 1);
    }
    return 0;
}

int graphAllNodes(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    lua_settop(L, 1);
    pushNodeArray(L, &graph->nodes);
    return 1;
}

int graphRemoveNode(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    PathfinderNode* node = checkNode(L, 2);
    checkNotSearched(L, graph);
    if (node->graph != graph) return 0;
    uncacheNode(L, node);
    pathfinder_removeNode(graph, node);
    return 0;
}

int graphRemoveNodeWithID(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const uint32_t id = checkID(L, 2);
    checkNotSearched(L, graph);
    lua_settop(L, 1);
    return removeAndReturn(L, graph, pathfinder_nodeWithID(graph, id));
}

int graphRemoveNodeWithXY(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const int x = checkPosition(L, 2), y = checkPosition(L, 3);
    checkNotSearched(L, graph);
    lua_settop(L, 1);
    return removeAndReturn(L, graph, pathfinder_nodeWithXY(graph, x, y));
}

int graphNodeWithID(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const uint32_t id = checkID(L, 2);
    pushNodeOrNil(L, pathfinder_nodeWithID(graph, id));
    return 1;
}

int graphNodeWithXY(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const int x = checkPosition(L, 2), y = checkPosition(L, 3);
    pushNodeOrNil(L, pathfinder_nodeWithXY(graph, x, y));
    return 1;
}

int graphSetXYForNodeWithID(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const uint32_t id = checkID(L, 2);
    const int x = checkPosition(L, 3), y = checkPosition(L, 4);
    checkNotSearched(L, graph);
    PathfinderNode* node = pathfinder_nodeWithID(graph, id);
    if (node != nullptr) pathfinder_setNodeXY(graph, node, x, y);
    lua_pushboolean(L, node != nullptr);
    return 1;
}

int graphAddConnections(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    if (!lua_istable(L, 2)) luaL_error(L, "Table required for first argument.");
    checkNotSearched(L, graph);
    lua_settop(L, 2);
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        if (!lua_istable(L, -1)) luaL_error(L, "Connections array must consist of only tables");
        int isID = 0;
        const lua_Integer id = lua_tointegerx(L, -2, &isID);
        PathfinderNode* from = isID ? pathfinder_nodeWithID(graph, uint32_t(id)) : nullptr;
        const lua_Unsigned length = from != nullptr ? lua_rawlen(L, -1) : 0;
        // (target ID, weight) pairs one after the other.
        for (lua_Unsigned i = 1; i + 1 <= length; i += 2) {
            lua_rawgeti(L, -1, lua_Integer(i));
            lua_rawgeti(L, -2, lua_Integer(i + 1));
            PathfinderNode* to = pathfinder_nodeWithID(graph, uint32_t(lua_tointeger(L, -2)));
            if (to != nullptr) pathfinder_addConnection(from, to, int(lua_tointeger(L, -1)), 0);
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    return 0;
}

int graphAddConnectionToNodeWithID(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const uint32_t fromID = checkID(L, 2), toID = checkID(L, 3);
    const int weight = int(luaL_checkinteger(L, 4));
    checkNotSearched(L, graph);
    PathfinderNode* from = pathfinder_nodeWithID(graph, fromID);
    PathfinderNode* to = pathfinder_nodeWithID(graph, toID);
    if (from != nullptr && to != nullptr) pathfinder_addConnection(from, to, weight, lua_toboolean(L, 5));
    lua_pushboolean(L, from != nullptr && to != nullptr);
    return 1;
}

int graphRemoveAllConnections(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    checkNotSearched(L, graph);
    pathfinder_removeAllGraphConnections(graph);
    return 0;
}

int graphRemoveAllConnectionsFromNodeWithID(lua_State* L)
{
    PathfinderGraph* graph = selfGraph(L);
    const uint32_t id = checkID(L, 2);
    checkNotSearched(L, graph);
    PathfinderNode* node = pathfinder_nodeWithID(graph, id);
    if (node != nullptr) pathfinder_removeAllConnections(node, lua_toboolean(L, 3));
    lua_pushboolean(L, node != nullptr);
    return 1;
}

// The estimate of the running search's Lua heuristic: called unprotected on
// the searching frame, so an error ends the search with that error.
int luaHeuristic(PathfinderGraph*, PathfinderNode* node, PathfinderNode* goal)
{
    lua_State* L = heuristicState;
    luaL_checkstack(L, 4, "pathfinder heuristic");
    lua_pushvalue(L, heuristicCallbackRef);
    pushNode(L, node);
    pushNode(L, goal);
    lua_call(L, 2, 1);
    int isInteger = 0;
    const lua_Integer estimate = lua_tointegerx(L, -1, &isInteger);
    if (!isInteger) {
        if (lua_type(L, -1) == LUA_TNUMBER)
            luaL_error(L, "bad result of the heuristic (number has no integer representation)");
        luaL_error(L, "bad result of the heuristic (number expected, got %s)", luaL_typename(L, -1));
    }
    lua_pop(L, 1);
    return int(estimate);
}

int findPath(lua_State* L, bool byID)
{
    PathfinderGraph* graph = selfGraph(L);
    checkNotSearched(L, graph);
    int stopNextToGoal = 0;
    if (lua_gettop(L) == 5) {
        stopNextToGoal = lua_toboolean(L, 5);
        lua_settop(L, 4);
    }
    const bool useLua = lua_gettop(L) >= 4 && lua_isfunction(L, 4);
    PathfinderNode *start, *goal;
    if (byID) {
        start = pathfinder_nodeWithID(graph, checkID(L, 2));
        goal = pathfinder_nodeWithID(graph, checkID(L, 3));
        if (start == nullptr || goal == nullptr) {
            lua_pushnil(L);
            return 1;
        }
    } else {
        start = checkNode(L, 2);
        goal = checkNode(L, 3);
    }

    int count = 0;
    PathfinderNode** path;
    {
        // Searches made by a heuristic (of other graphs) nest.
        qvapi::Restore<int> callback(heuristicCallbackRef, useLua ? 4 : -1);
        qvapi::Restore<lua_State*> state(heuristicState, L);
        path = pathfinder_findPath(graph, start, goal, stopNextToGoal, useLua ? luaHeuristic : nullptr, &count);
    }
    qvapi::ScopeGuard freePath([&] { pathfinder_cleanupFoundPath(path, count); });
    if (path == nullptr || count <= 0) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        PathfinderNode* node = path[count - 1 - i];
        if (byID)
            lua_pushinteger(L, lua_Integer(node->id));
        else
            pushNode(L, node);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int graphFindPath(lua_State* L) { return findPath(L, false); }
int graphFindPathWithIDs(lua_State* L) { return findPath(L, true); }

// --- quorvane.pathfinder.node -----------------------------------------------------------

bool isPrefixOf(const char* key, const char* name) { return lua_keyIsPrefixOf(key, strlen(key), name) != 0; }

// Reached only through the class's finalizer guard (see luautil.h).
int nodeGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    pathfinder_releaseGraph(static_cast<PathfinderNode*>(obj->ptr)->graph);
    obj->ptr = nullptr;
    return 0;
}

int nodeIndex(lua_State* L)
{
    // Also asked, for "_initobj", while the object is being made.
    auto* node = static_cast<PathfinderNode*>(lua_checkObject(L, 1, kNodeClass)->ptr);
    if (lua_indexMetatable(L)) return 1;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    if (key == nullptr || node == nullptr)
        lua_pushnil(L);
    else if (isPrefixOf(key, "x"))
        lua_pushinteger(L, node->x + 1);
    else if (isPrefixOf(key, "y"))
        lua_pushinteger(L, node->y + 1);
    else if (isPrefixOf(key, "id"))
        lua_pushinteger(L, lua_Integer(node->id));
    else
        lua_pushnil(L);
    return 1;
}

int nodeNewIndex(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    const bool isX = key != nullptr && isPrefixOf(key, "x");
    const bool isY = key != nullptr && !isX && isPrefixOf(key, "y");
    const bool isID = key != nullptr && !isX && !isY && isPrefixOf(key, "id");
    if (!isX && !isY && !isID)
        luaL_error(L, "Could not set value for '%s' on %s", key != nullptr ? key : luaL_typename(L, 2), kNodeClass);
    const int64_t value = truncated(luaL_checknumber(L, 3));
    if (isID) {
        pathfinder_setNodeID(node->graph, node, uint32_t(value));
        return 0;
    }
    checkNotSearched(L, node->graph);
    pathfinder_setNodeXY(node->graph, node, isX ? position(value) : node->x, isY ? position(value) : node->y);
    return 0;
}

int nodeAddConnection(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    PathfinderNode* other = checkNode(L, 2);
    const int weight = int(luaL_checkinteger(L, 3));
    if (node->graph != other->graph) luaL_error(L, "%s", kSameGraphText);
    checkNotSearched(L, node->graph);
    pathfinder_addConnection(node, other, weight, lua_toboolean(L, 4));
    return 0;
}

int nodeAddConnectionToNodeWithXY(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    const int x = checkPosition(L, 2), y = checkPosition(L, 3);
    const int weight = int(luaL_checkinteger(L, 4));
    checkNotSearched(L, node->graph);
    PathfinderNode* other = pathfinder_nodeWithXY(node->graph, x, y);
    if (other == nullptr) luaL_error(L, "Node at %d, %d was not found.", x, y);
    pathfinder_addConnection(node, other, weight, lua_toboolean(L, 5));
    return 0;
}

int nodeAddConnections(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    const int count = checkConnectionArrays(L, 2, 3, kNodeConnectionTexts, node->graph);
    checkNotSearched(L, node->graph);
    addConnectionArrays(L, node, 2, 3, count, lua_toboolean(L, 4));
    return 0;
}

int nodeConnectedNodes(lua_State* L)
{
    PathfinderNode* node = selfNodeWithGraphFirst(L);
    lua_settop(L, 1);
    pushNodeArray(L, &node->connected);
    return 1;
}

int nodeRemoveConnection(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    PathfinderNode* other = checkNode(L, 2);
    checkNotSearched(L, node->graph);
    pathfinder_removeConnection(node, other);
    if (lua_toboolean(L, 3)) {
        checkNotSearched(L, other->graph);
        pathfinder_removeConnection(other, node);
    }
    return 0;
}

int nodeRemoveAllConnections(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    checkNotSearched(L, node->graph);
    pathfinder_removeAllConnections(node, lua_toboolean(L, 2));
    return 0;
}

int nodeSetXY(lua_State* L)
{
    PathfinderNode* node = checkNode(L, 1);
    const int x = checkPosition(L, 2), y = checkPosition(L, 3);
    checkNotSearched(L, node->graph);
    pathfinder_setNodeXY(node->graph, node, x, y);
    return 0;
}

const luaL_Reg kGraphFunctions[] = {
    {"new", graphNew, 0},
    {"new2DGrid", graphNew2DGrid, 0},
    {"addNewNode", graphAddNewNode, 0},
    {"addNewNodes", graphAddNewNodes, 0},
    {"addNode", graphAddNode, 0},
    {"addNodes", graphAddNodes, 0},
    {"allNodes", graphAllNodes, 0},
    {"removeNode", graphRemoveNode, 0},
    {"removeNodeWithID", graphRemoveNodeWithID, 0},
    {"removeNodeWithXY", graphRemoveNodeWithXY, 0},
    {"nodeWithID", graphNodeWithID, 0},
    {"nodeWithXY", graphNodeWithXY, 0},
    {"setXYForNodeWithID", graphSetXYForNodeWithID, 0},
    {"addConnections", graphAddConnections, 0},
    {"addConnectionToNodeWithID", graphAddConnectionToNodeWithID, 0},
    {"removeAllConnections", graphRemoveAllConnections, 0},
    {"removeAllConnectionsFromNodeWithID", graphRemoveAllConnectionsFromNodeWithID, 0},
    {"findPath", graphFindPath, 0},
    {"findPathWithIDs", graphFindPathWithIDs, 0},
    {"__gc", graphGC, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg kNodeFunctions[] = {
    {"__index", nodeIndex, 0},
    {"__newindex", nodeNewIndex, 0},
    {"addConnection", nodeAddConnection, 0},
    {"addConnectionToNodeWithXY", nodeAddConnectionToNodeWithXY, 0},
    {"addConnections", nodeAddConnections, 0},
    {"connectedNodes", nodeConnectedNodes, 0},
    {"removeConnection", nodeRemoveConnection, 0},
    {"removeAllConnections", nodeRemoveAllConnections, 0},
    {"setXY", nodeSetXY, 0},
    {"__gc", nodeGC, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void tx_registerPathfinder(lua_State* L)
{
    lua_registerClass(L, kGraphClass, kGraphFunctions, nullptr, 1);
    lua_registerClass(L, kNodeClass, kNodeFunctions, nullptr, 1);
}
