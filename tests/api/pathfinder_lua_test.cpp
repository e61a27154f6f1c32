// The Lua path-finder classes on a game state made with lua_init: searches,
// one object per node, the graph's lifetime, argument errors and
// heuristics that raise, change the graph or collect.
#include <string>
#include <vector>

#include "api/gameapi.h"
#include "base/mem.h"
#include "game_fixture.h"
#include "system/quorvane.h"

namespace {

// Runs small Lua chunks against the path-finder graph and node classes and compares one result
// string per chunk. The fixture creates the Lua state itself, and run() puts a prelude of
// shortcuts before the code, then turns the first result or the error message into text. Most
// tests are tables of code and expected text; their graphs are chunk locals, so the cases do not
// affect one another. Tests that need an object to survive between chunks put it in a Lua global.
// Two tests also compare the game heap after full collections, to show that graphs and searches
// give their memory back.
class PathfinderLuaTest : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        qvxversion = 30100;
        char* failure = nullptr;
        L = lua_init(&failure);
        ASSERT_NE(L, nullptr) << (failure ? failure : "");
        gameHasLua = 1;
    }

    // These are locals of the chunk they are put in front of, so they are there for every run()
    // and leave no globals behind. The ids helper takes numbers as they are and nodes by their id,
    // so it prints the results of findPathWithIDs and of findPath alike, and a missing path as
    // "nil".
    static std::string prelude()
    {
        return "local graph, node = quorvane.pathfinder.graph, quorvane.pathfinder.node\n"
               "local function ids(path)\n"
               "  if path == nil then return 'nil' end\n"
               "  local out = {}\n"
               "  for i, v in ipairs(path) do out[i] = type(v) == 'number' and v or v.id end\n"
               "  return table.concat(out, ',')\n"
               "end\n";
    }

    // Runs a chunk; its first result as tostring gives it, or "error: "
    // and the message without its position.
    static std::string run(const std::string& code)
    {
        // Starting from an empty stack means index -1 below can only be the message or the single
        // result.
        lua_settop(L, 0);
        std::string out;
        // A failure to compile and a failure at run time both leave their message on the stack, so
        // one branch serves both. Asking for exactly one result makes a chunk that returns nothing
        // yield "nil".
        if (luaL_loadstring(L, (prelude() + code).c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "(no message)";
            // Lua puts the position first, as in [string "..."]:8: third call. The search finds
            // the "]:" and then the next ": " after the line number, which leaves "third call". A
            // message without such a position is kept whole.
            const size_t at = message.find("]:");
            const size_t colon = at == std::string::npos ? at : message.find(": ", at);
            out = "error: " + (colon == std::string::npos ? message : message.substr(colon + 2));
        } else {
            // Converts any type of value, so booleans and nil come out as "true", "false" and
            // "nil".
            out = luaL_tolstring(L, -1, nullptr);
        }
        lua_settop(L, 0);
        return out;
    }

    // Game-heap bytes in use after full collections.
    static uint64_t collectedHeap()
    {
        // Lua frees an object that has a finalizer only in the cycle after the one that finalized
        // it, so a single collection could leave memory counted.
        lua_gc(L, LUA_GCCOLLECT);
        lua_gc(L, LUA_GCCOLLECT);
        return qv_hostHeapInUse();
    }
};

// Holds bare pointers, so a string built at run time has to outlive the cases that refer to it.
struct Case {
    const char* code;
    const char* expected;
};

// The runner comes in as a function pointer because run() is a protected member of the fixture:
// the test bodies, which derive from it, can name it, but this free function cannot.
void expectAll(const std::vector<Case>& cases, std::string (*run)(const std::string&))
{
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

// Grid IDs count row by row from 1, so in a 3 by 3 grid 4 lies below 1 and 9 is the corner
// opposite 1. The expected strings fix one particular path even where several are equally short,
// so a change in how ties are broken fails here.
TEST_F(PathfinderLuaTest, SearchesReturnPathsFromStartToGoal)
{
    // With cell 5 excluded, the diagonal route uses the step from 2 to 6. An unknown ID or a
    // closed-off goal gives nil, and a start that is also the goal gives a path of one. In the 5
    // by 5 maze the gaps in rows 2 and 4 are at opposite ends, so the path has 5 + 1 + 5 + 1 + 5 =
    // 17 cells. On the 3 by 1 strip the heuristic is asked once for each cell, the goal included.
    expectAll(
        {
            {"return ids(graph.new2DGrid(3, 3):findPathWithIDs(1, 9))", "1,4,7,8,9"},
            {"return ids(graph.new2DGrid(3, 3, true):findPathWithIDs(1, 9))", "1,5,9"},
            // The middle cell excluded: the diagonal path goes round it.
            {"return ids(graph.new2DGrid(3, 3, true, {1,1,1, 1,0,1, 1,1,1}):findPathWithIDs(1, 9))", "1,2,6,9"},
            {"return ids(graph.new2DGrid(3, 3, false, {1,1,1, 1,0,1, 1,1,1}):findPathWithIDs(4, 6))", "4,7,8,9,6"},
            // Stopping next to the goal ends on a cell beside it.
            {"return ids(graph.new2DGrid(3, 3):findPathWithIDs(1, 9, nil, true))", "1,4,7,8"},
            {"return ids(graph.new2DGrid(3, 3):findPathWithIDs(1, 99))", "nil"},
            {"return ids(graph.new2DGrid(3, 3):findPathWithIDs(99, 1))", "nil"},
            {"return ids(graph.new2DGrid(3, 3, false, {1,1,1, 0,0,0, 1,1,1}):findPathWithIDs(1, 9))", "nil"},
            {"return ids(graph.new2DGrid(3, 3):findPathWithIDs(5, 5))", "5"},
            // A heuristic of 0 finds a path as short as the built-in one.
            {"local g = graph.new2DGrid(5, 5, false, {1,1,1,1,1, 0,0,0,0,1, 1,1,1,1,1, 1,0,0,0,0, 1,1,1,1,1})\n"
             "local a = g:findPathWithIDs(1, 25)\n"
             "local b = g:findPathWithIDs(1, 25, function() return 0 end)\n"
             "return #a .. ' ' .. #b",
             "17 17"},
            // The heuristic gets node objects: the node and the goal.
            {"local g = graph.new2DGrid(3, 1)\n"
             "local seen = {}\n"
             "g:findPathWithIDs(1, 3, function(a, b) seen[#seen + 1] = a.id .. '>' .. b.id; "
             "assert(rawequal(b, g:nodeWithID(3))); return 0 end)\n"
             "return table.concat(seen, ' ')",
             "1>3 2>3 3>3"},
        },
        run);
}

// Where findPathWithIDs returns numbers, findPath takes and returns node objects. They have to be
// the very objects that nodeWithID gives, or a game could not compare them or use them as table
// keys.
TEST_F(PathfinderLuaTest, FindPathHandsOutTheGraphsNodeObjects)
{
    // The path is the same as the one between IDs 1 and 9, and rawequal checks the objects at both
    // its ends.
    EXPECT_EQ(run("local g = graph.new2DGrid(3, 3)\n"
                  "local a, b = g:nodeWithID(1), g:nodeWithID(9)\n"
                  "local p = g:findPath(a, b, nil, false)\n"
                  "return ids(p) .. ' ' .. tostring(rawequal(p[1], a) and rawequal(p[#p], b))"),
              "1,4,7,8,9 true");
    // A node of another graph is no part of this one's paths.
    EXPECT_EQ(run("local g, h = graph.new2DGrid(2, 1), graph.new2DGrid(2, 1)\n"
                  "return ids(g:findPath(g:nodeWithID(1), h:nodeWithID(2)))"),
              "nil");
}

// Whichever way a node is reached, by ID, by position, in a list or as the result of adding or
// removing it, Lua must see one and the same object. The cases use rawequal, so an equal copy
// would not pass.
TEST_F(PathfinderLuaTest, EachNodeHasOneObject)
{
    // Nodes made without coordinates sit at 1,1, so removeNodeWithXY(1, 1) takes the first of
    // them, ID 1. In the coordinates table the key 9 names no node and is passed over. A removed
    // node keeps its id while it is outside the graph, and once added back it stands at the end,
    // which gives "2,1".
    expectAll(
        {
            {"local g = graph.new(3) return rawequal(g:nodeWithID(2), g:nodeWithID(2))", "true"},
            {"local g = graph.new(3) local all = g:allNodes()\n"
             "return ids(all) .. ' ' .. tostring(rawequal(all[2], g:nodeWithID(2)))",
             "1,2,3 true"},
            {"local g = graph.new() local n = g:addNewNode(7, 1, 1)\n"
             "return n.x .. ',' .. n.y .. ' ' .. tostring(rawequal(g:nodeWithXY(1, 1), n))",
             "1,1 true"},
            {"local g = graph.new(2, {[1] = {3, 4}, [9] = {1, 1}})\n"
             "local n = g:nodeWithXY(3, 4) return n.id .. ' ' .. n.x .. ',' .. n.y .. ' ' .. g:nodeWithID(2).x",
             "1 3,4 1"},
            {"local g = graph.new(3) local n = g:removeNodeWithID(2)\n"
             "return n.id .. ' ' .. tostring(g:nodeWithID(2)) .. ' ' .. ids(g:allNodes())",
             "2 nil 1,3"},
            // A removed node added back is the same object again.
            {"local g = graph.new(3) local n = g:removeNodeWithXY(1, 1)\n"
             "g:addNode(n) return rawequal(g:nodeWithID(1), n)",
             "true"},
            {"local g = graph.new(2) local n = g:nodeWithID(1) g:removeNode(n) g:addNodes({n})\n"
             "return ids(g:allNodes()) .. ' ' .. tostring(rawequal(g:allNodes()[2], n))",
             "2,1 true"},
            {"local g = graph.new() local list = g:addNewNodes(3)\n"
             "return ids(list) .. ' ' .. tostring(rawequal(list[3], g:allNodes()[3]))",
             "1,2,3 true"},
        },
        run);
}

// A key matches when it is the beginning of a property's name, not the other way round: i and id
// both give the id, but idx gives nil.
TEST_F(PathfinderLuaTest, NodePropertiesMatchPrefixes)
{
    // Coordinates are stored as integers, so 5.7 is read back as 5, and negative values are kept.
    // setXYForNodeWithID returns false for an ID that is not in the graph. Setting an unknown
    // property is an error, while reading a method name through the node still finds the method.
    expectAll(
        {
            {"local n = graph.new(3):nodeWithID(3) return n.i .. ' ' .. n.id .. ' ' .. tostring(n.idx)", "3 3 nil"},
            {"local n = graph.new(1):nodeWithID(1) n.x = 5.7 n.y = -2 return n.x .. ',' .. n.y", "5,-2"},
            {"local g = graph.new(1) local n = g:nodeWithID(1) n:setXY(4, 6)\n"
             "return tostring(rawequal(g:nodeWithXY(4, 6), n)) .. ' ' .. tostring(g:setXYForNodeWithID(1, 2, 2))"
             " .. ' ' .. tostring(g:setXYForNodeWithID(5, 2, 2)) .. ' ' .. n.x",
             "true true false 2"},
            // A new id is what lookups by id see, in a graph of IDs 1 to n too.
            {"local g = graph.new(3) local n = g:nodeWithID(2) n.id = 9\n"
             "return tostring(g:nodeWithID(2)) .. ' ' .. tostring(rawequal(g:nodeWithID(9), n))",
             "nil true"},
            {"local n = graph.new(1):nodeWithID(1) n.z = 1",
             "error: Could not set value for 'z' on quorvane.pathfinder.node"},
            {"local n = graph.new(1):nodeWithID(1) return n.addConnection ~= nil", "true"},
        },
        run);
}

// Connections have a direction and a weight. Unless the call asks for both directions, the way
// back does not exist, which is why the first case finds no path from 3 to 1.
TEST_F(PathfinderLuaTest, ConnectionsShapeTheGraph)
{
    // The lists in addConnections are flat pairs of ID and weight: {2, 10, 3, 50} connects to 2 at
    // 10 and to 3 at 50. The path through 2 costs 10 + 10 = 20 and beats the direct 50. The key 8
    // has no node and is skipped. Removing with true also drops incoming connections, so node 1
    // ends with none. All nodes of graph.new(3) sit at 1,1, so b's connection by position finds a,
    // which it already had, and its list stays "1".
    expectAll(
        {
            {"local g = graph.new(3) g:addConnections({[1] = {2, 10, 3, 50}, [2] = {3, 10}, [8] = {1, 1}})\n"
             "return ids(g:findPathWithIDs(1, 3)) .. ' ' .. ids(g:nodeWithID(1):connectedNodes())"
             " .. ' ' .. ids(g:findPathWithIDs(3, 1))",
             "1,2,3 2,3 nil"},
            {"local g = graph.new(2) return tostring(g:addConnectionToNodeWithID(1, 2, 5, true)) .. ' ' .. "
             "tostring(g:addConnectionToNodeWithID(1, 7, 5)) .. ' ' .. ids(g:findPathWithIDs(2, 1))",
             "true false 2,1"},
            {"local g = graph.new2DGrid(3, 1) g:removeAllConnections() return ids(g:findPathWithIDs(1, 3))", "nil"},
            {"local g = graph.new2DGrid(3, 1)\n"
             "return tostring(g:removeAllConnectionsFromNodeWithID(2, true)) .. ' ' .. "
             "tostring(g:removeAllConnectionsFromNodeWithID(9)) .. ' ' .. #g:nodeWithID(1):connectedNodes()",
             "true false 0"},
            {"local g = graph.new(3) local a, b, c = g:nodeWithID(1), g:nodeWithID(2), g:nodeWithID(3)\n"
             "a:addConnection(b, 10, true) a:addConnections({c}, {10}, false) b:addConnectionToNodeWithXY(1, 1, 3)\n"
             "local before = ids(a:connectedNodes()) .. '/' .. ids(b:connectedNodes())\n"
             "a:removeConnection(b, true) c:addConnection(a, 1) a:removeAllConnections(true)\n"
             "return before .. ' ' .. #a:connectedNodes() .. #b:connectedNodes() .. #c:connectedNodes()",
             "2,3/1 000"},
            {"local g = graph.new() local a = g:addNewNode(1, 1, 1)\n"
             "local b = g:addNewNode(2, 2, 1, {a}, {10}, true)\n"
             "return ids(a:connectedNodes()) .. ' ' .. ids(b:connectedNodes())",
             "2 1"},
            // Thirty connections all arrive.
            {"local g = graph.new(31) local n = g:removeNodeWithID(31)\n"
             "local nodes, weights = {}, {}\n"
             "for i = 1, 30 do nodes[i] = g:nodeWithID(i) weights[i] = i end\n"
             "g:addNode(n, nodes, weights, true)\n"
             "return #n:connectedNodes() .. ' ' .. #g:nodeWithID(30):connectedNodes()",
             "30 1"},
        },
        run);
}

// A game may keep a node and lose the graph. The node has to keep the graph alive until it is
// dropped itself, and then everything must be freed.
TEST_F(PathfinderLuaTest, DroppedGraphObjectLivesThroughItsNodes)
{
    // Only the global kept survives the collections here, yet its neighbours can still be listed,
    // and asking twice gives the same object.
    const std::string keep = "local g = graph.new2DGrid(2, 1)\n"
                             "kept = g:nodeWithID(1)\n"
                             "g = nil collectgarbage() collectgarbage()\n"
                             "local c = kept:connectedNodes()\n"
                             "return ids(c) .. ' ' .. tostring(rawequal(c[1], kept:connectedNodes()[1]))";
    // The first round makes the global and the strings for good.
    ASSERT_EQ(run(keep), "2 true");
    // A chunk that only assigns returns nothing, which run() reports as "nil".
    ASSERT_EQ(run("kept = nil"), "nil");
    const uint64_t baseline = collectedHeap();
    ASSERT_EQ(run(keep), "2 true");
    // The rise proves that the kept node really holds memory; without it, the equal figures at the
    // end could come from a measurement that sees nothing.
    EXPECT_GT(collectedHeap(), baseline);
    ASSERT_EQ(run("kept = nil"), "nil");
    // An exact comparison: after the node is gone, not one byte of the second graph may remain.
    EXPECT_EQ(collectedHeap(), baseline);
}

// The full texts are compared, so a changed wording fails here, and so does an error raised by a
// different check than the intended one.
TEST_F(PathfinderLuaTest, EveryErrorHasItsMessage)
{
    const std::string limit = "error: A quorvane.pathfinder.graph cannot contain more than 32767 nodes.";
    const std::string fullGraph = "local g = graph.new(32767) ";
    // A full graph with a removed node of its own waiting to come back.
    const std::string refilled = fullGraph + "local n = g:removeNodeWithID(5) g:addNewNode(40000) ";
    // The arrays given when a node is added and those given to addConnections() on a node have
    // different texts, so these two strings cover only the adding calls.
    const std::string arrays = "error: The connectedNodes and weights arguments must be arrays";
    const std::string lengths =
        "error: The connectedNodes and weights arrays must contain the same number of elements.";
    const std::string otherGraph = "error: Nodes can only be added to the graph in which they were originally created.";
    const std::string sameGraph = "error: Connections can only be made between nodes belonging to the same graph.";
    const std::string grid = "error: includedNodes must contain a number of elements equal to (width * height)";
    // Two separate graphs with one node from each, for the calls that must refuse to mix them.
    const std::string two = "local g, h = graph.new(2), graph.new(2) local n, m = g:nodeWithID(1), h:nodeWithID(1) ";
    // The node limit is tested just past its edge: 32768 nodes at once, 32760 plus 8, and a grid
    // of 200 * 200 = 40000. In the refilled graph the count goes from 32767 to 32766 and back, so
    // the removed node no longer fits. The position error names 8, 6 for the arguments 9, 7,
    // because the message counts from 0. Calls written with a dot pass a wrong value in place of
    // the object itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"graph.new(32768)", limit},
        {"graph.new2DGrid(200, 200)", limit},
        {fullGraph + "g:addNewNode(40000)", limit},
        {"graph.new(32760):addNewNodes(8)", limit},
        {refilled + "g:addNode(n)", limit},
        {refilled + "g:addNodes({n})", limit},
        {"graph.new(1, 5)", "error: `coordinates` argument must be a table."},
        {"graph.new(1, {[1] = 5})", "error: Connections array must consist of only tables"},
        {"graph.new(1):addConnections({[1] = 5})", "error: Connections array must consist of only tables"},
        {"graph.new2DGrid(2, 2, false, {1, 1, 1})", grid},
        {"graph.new2DGrid(2, 2, false, {1, 1, 1, 'a'})", grid},
        {"graph.new2DGrid(2, 2, false, 7)", grid},
        {"graph.new(1):addNewNode(2, 1, 1, 5, {}, false)", arrays},
        {"local g = graph.new(2) local n = g:removeNodeWithID(2) g:addNode(n, {}, 5, false)", arrays},
        {"local g = graph.new(1) g:addNewNode(2, 1, 1, {g:nodeWithID(1)}, {}, false)", lengths},
        {two + "g:addNode(m)", otherGraph},
        {two + "g:addNodes({n, m})", otherGraph},
        {"graph.new(1):addNodes(5)", "error: The `nodes` argument must be a table."},
        {"graph.new(1):addConnections(5)", "error: Table required for first argument."},
        {two + "n:addConnection(m, 10)", sameGraph},
        {two + "n:addConnections({m}, {10})", sameGraph},
        {two + "n:addConnectionToNodeWithXY(9, 7, 10)", "error: Node at 8, 6 was not found."},
        {two + "n:addConnections(5, {})", "error: The nodes and weights arguments to addConnections() must be tables"},
        {two + "n:addConnections({n}, {})",
         "error: The nodes and weights arrays must contain the same number of elements."},
        {two + "n:addConnections({5}, {1})", "error: element 1 of the nodes array is not a quorvane.pathfinder.node"},
        {two + "n:addConnections({n}, {'a'})", "error: element 1 of the weights array is not an integer"},
        {"graph.new2DGrid(2, 1):findPathWithIDs(1, 2, function() return 1.5 end)",
         "error: bad result of the heuristic (number has no integer representation)"},
        {"graph.new2DGrid(2, 1):findPathWithIDs(1, 2, function() end)",
         "error: bad result of the heuristic (number expected, got nil)"},
        {"graph.findPath(5)", "error: bad argument #1 to 'findPath' (quorvane.pathfinder.graph expected, got number)"},
        {"graph.new(1):nodeWithID(1).addConnection({}, nil, 1)",
         "error: bad argument #1 to 'addConnection' (quorvane.pathfinder.node expected, got table)"},
    };
    // The expected text includes the "error: " that run() adds, so a chunk that wrongly succeeds
    // cannot match.
    for (const auto& [code, expected] : cases) EXPECT_EQ(run(code), expected) << code;
    // The graph refused nothing it already had.
    EXPECT_EQ(run(refilled + "pcall(g.addNode, g, n) return #g:allNodes()"), "32767");
}

// Heuristics that misbehave: the search ends with their error or refuses
// their change, its memory comes back, and the graph searches again.
TEST_F(PathfinderLuaTest, HostileHeuristicsLeaveTheGraphSearchable)
{
    // The graphs and heuristics are globals because the chunks below run separately and must all
    // work on the same g. The counter is global too, so the case that uses it sets it back to 0 on
    // each run.
    ASSERT_EQ(run("g = graph.new2DGrid(3, 3)\n"
                  "other = graph.new2DGrid(2, 1)\n"
                  "calls = 0\n"
                  "function raiseOnThird() calls = calls + 1 if calls == 3 then error('third call') end return 0 end\n"
                  "function removesNode(a, b) g:removeNodeWithID(5) return 0 end\n"
                  "function searchesItself(a, b) g:findPathWithIDs(1, 2) return 0 end\n"
                  "function collects(a, b) collectgarbage() collectgarbage() return 0 end\n"
                  "function searchesOther(a, b) assert(#other:findPathWithIDs(1, 2, function() return 0 end) == 2) "
                  "return 0 end\n"
                  "function movesNode(a, b) a:setXY(9, 9) return 0 end\n"
                  "function reconnects(a, b) a:addConnection(b, 1) return 0 end"),
              "nil");
    // A named string, since the cases below store only a pointer to its characters.
    const std::string changed = "error: a quorvane.pathfinder.graph cannot be changed while it is being searched";
    // Removing, moving or connecting a node is refused during a search, and so is a second search
    // of the same graph. Searching another graph and collecting garbage are allowed, and the path
    // is then the usual one.
    const std::vector<Case> cases = {
        {"calls = 0 return g:findPathWithIDs(1, 9, raiseOnThird)", "error: third call"},
        {"return g:findPathWithIDs(1, 9, removesNode)", changed.c_str()},
        {"return g:findPathWithIDs(1, 9, searchesItself)", changed.c_str()},
        {"return g:findPathWithIDs(1, 9, movesNode)", changed.c_str()},
        {"return g:findPathWithIDs(1, 9, reconnects)", changed.c_str()},
        {"return ids(g:findPath(g:nodeWithID(1), g:nodeWithID(9), collects))", "1,4,7,8,9"},
        {"return ids(g:findPathWithIDs(1, 9, searchesOther))", "1,4,7,8,9"},
    };
    for (const Case& c : cases) {
        // Adds the chunk to the failure messages below, which would otherwise not tell which
        // heuristic was at work.
        SCOPED_TRACE(c.code);
        run(c.code);  // the first run makes the node objects and strings
        const uint64_t baseline = collectedHeap();
        // Five rounds, so that memory lost in a search adds up before the exact comparison with
        // the baseline.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(run(c.code), c.expected);
        EXPECT_EQ(collectedHeap(), baseline);
        // The plain search shows that the graph is not left marked as being searched after an
        // error, and the count of 9 that the refused removal of node 5 did not take effect.
        EXPECT_EQ(run("return ids(g:findPathWithIDs(1, 9)) .. ' ' .. #g:allNodes()"), "1,4,7,8,9 9");
    }
}

}  // namespace
