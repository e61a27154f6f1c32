/*
 * Checks the pathfinding functions on small graphs: grid building, lookups by id and by position,
 * adding and removing nodes and edges, the search itself and its refusals. The fixture holds one
 * reference to the graph under test, and grid() swaps that graph for a freshly built one, so a
 * test calls it before it fetches node pointers. path() turns a search result into ids listed from
 * the goal back to the start, and connections() turns a node's outgoing edges into ids and
 * weights, so expectations compare as plain vectors. An empty id list stands for no path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/mem.h"
#include "gfx/pathfinder.h"
#include "platform_double.h"

namespace {

class PathfinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        graph = static_cast<PathfinderGraph*>(qv_malloc(sizeof(PathfinderGraph)));
        ASSERT_NE(graph, nullptr);
        pathfinder_initGraph(graph);
        pathfinder_retainGraph(graph);
    }
    // Releases whatever graph the member holds at the end, which after grid() is not the one SetUp
    // made.
    void TearDown() override { pathfinder_releaseGraph(graph); }

    // The ids along a found path, end first.
    std::vector<uint32_t> path(PathfinderNode* from, PathfinderNode* to, bool stopNext = false,
                               PathfinderHeuristic h = nullptr)
    {
        int count = -1;
        PathfinderNode** p = pathfinder_findPath(graph, from, to, stopNext, h, &count);
        std::vector<uint32_t> ids;
        // Ids are copied out first because p is not touched after the cleanup call. A throwing
        // heuristic leaves this function at the search, before either step.
        for (int i = 0; i < count; ++i) ids.push_back(p[i]->id);
        pathfinder_cleanupFoundPath(p, count);
        return ids;
    }

    // Cells are listed row by row, 1 for passable and 0 for a wall, and ids count from 1 in that
    // order: in a 5-wide grid cell (4, 1) is 1 * 5 + 4 + 1 = 10. The map needs w * h entries,
    // since only its data pointer is passed on.
    void grid(int w, int h, const std::vector<uint8_t>& map, bool diagonals)
    {
        pathfinder_releaseGraph(graph);
        graph = static_cast<PathfinderGraph*>(qv_malloc(sizeof(PathfinderGraph)));
        pathfinder_init2DGridGraph(graph, w, h, diagonals, map.data());
        pathfinder_retainGraph(graph);
    }

    PathfinderGraph* graph = nullptr;
};

// Edges come back in stored order, so expectations fix the order too. Weights are appended to the
// vector without clearing it; entry i belongs to the edge at index i.
std::vector<uint32_t> connections(PathfinderNode* n, std::vector<int>* weights = nullptr)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n->connected.count; ++i) {
        ids.push_back(static_cast<PathfinderNode*>(n->connected.data[i])->id);
        if (weights != nullptr) weights->push_back(n->weights.data[i]);
    }
    return ids;
}

TEST_F(PathfinderTest, GridConnectsPassableNeighbours)
{
    grid(3, 1, {1, 1, 1}, false);
    ASSERT_EQ(graph->nodes.count, 3u);
    std::vector<int> w;
    EXPECT_EQ(connections(pathfinder_nodeWithID(graph, 1), &w), (std::vector<uint32_t>{2}));
    EXPECT_EQ(w, (std::vector<int>{10}));
    EXPECT_EQ(connections(pathfinder_nodeWithID(graph, 2)), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(path(pathfinder_nodeWithID(graph, 1), pathfinder_nodeWithID(graph, 3)),
              (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(PathfinderTest, DiagonalsWeighFourteen)
{
    grid(2, 2, {1, 1, 1, 1}, true);
    std::vector<int> w;
    EXPECT_EQ(connections(pathfinder_nodeWithID(graph, 1), &w), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(w, (std::vector<int>{10, 10, 14}));
    // The diagonal costs 14 against 10 + 10 = 20 for two straight steps, so the path skips cells 2
    // and 3.
    EXPECT_EQ(path(pathfinder_nodeWithID(graph, 1), pathfinder_nodeWithID(graph, 4)),
              (std::vector<uint32_t>{4, 1}));
}

TEST_F(PathfinderTest, FindsTheCheapestWayAroundWalls)
{
    // 5x3, a wall in the middle column except at the bottom.
    //   S # .        ids  1  2  3  4  5
    //   . # . . G         6  7  8  9 10
    //   . . . . .        11 12 13 14 15
    grid(5, 3, {1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1}, false);
    std::vector<uint32_t> p = path(pathfinder_nodeWithXY(graph, 0, 0), pathfinder_nodeWithXY(graph, 4, 1));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), 10u);
    EXPECT_EQ(p.back(), 1u);
    EXPECT_EQ(p.size(), 8u); // seven steps of 10: down 2, right 4, up 1
    for (uint32_t id : p) EXPECT_NE(id, 2u) << "through the wall";

    // The impassable cell has a node, found by id and position, but no way in.
    PathfinderNode* wall = pathfinder_nodeWithXY(graph, 1, 0);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall, pathfinder_nodeWithID(graph, 2));
    EXPECT_EQ(wall->connected.count, 0u);
    EXPECT_TRUE(path(pathfinder_nodeWithID(graph, 1), wall).empty());
}

TEST_F(PathfinderTest, StopNextToGoalAndStartIsGoal)
{
    grid(3, 1, {1, 1, 1}, false);
    PathfinderNode* n2 = pathfinder_nodeWithID(graph, 2);
    PathfinderNode* n3 = pathfinder_nodeWithID(graph, 3);
    EXPECT_EQ(path(n2, n3, true), (std::vector<uint32_t>{2}));
    // The goal itself is left out, and the list begins with the node before it.
    EXPECT_EQ(path(pathfinder_nodeWithID(graph, 1), n3, true), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(path(n3, n3), (std::vector<uint32_t>{3}));
}

TEST_F(PathfinderTest, LookupsByIdAndPosition)
{
    // These ids do not match insertion positions, so a lookup that takes id - 1 as an index would
    // miss them.
    PathfinderNode* a = pathfinder_addNewNode(graph, 7, 3, 4);
    PathfinderNode* b = pathfinder_addNewNode(graph, 70, -2, 9);
    PathfinderNode* c = pathfinder_addNewNode(graph, 14, 5, 5);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 7), a);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 70), b);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 14), c);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 0), nullptr);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 21), nullptr);
    EXPECT_EQ(pathfinder_nodeWithXY(graph, -2, 9), b);

    pathfinder_setNodeXY(graph, b, 8, 8);
    EXPECT_EQ(pathfinder_nodeWithXY(graph, -2, 9), nullptr);
    EXPECT_EQ(pathfinder_nodeWithXY(graph, 8, 8), b);

    pathfinder_removeNodeWithID(graph, 7);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 7), nullptr);
    EXPECT_EQ(pathfinder_nodeWithXY(graph, 3, 4), nullptr);
    // Removal detached the node without freeing it: the old pointer goes back in and is found by
    // its id again.
    EXPECT_EQ(pathfinder_addNode(graph, a), 1);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 7), a);
    EXPECT_EQ(pathfinder_addNode(graph, a), 1); // already in: not listed twice
    EXPECT_EQ(graph->nodes.count, 3u);

    PathfinderGraph* other = static_cast<PathfinderGraph*>(qv_malloc(sizeof(PathfinderGraph)));
    pathfinder_initGraph(other);
    pathfinder_retainGraph(other);
    PathfinderNode* foreign = pathfinder_addNewNode(other, 1, 0, 0);
    EXPECT_EQ(pathfinder_addNode(graph, foreign), kPathfinderGraphMismatchError);
    // The last argument asks for both directions, so a wrong success could leave an edge in
    // foreign; its count is checked for that reason.
    EXPECT_EQ(pathfinder_addConnection(a, foreign, 1, 1), 0) << "no edges between graphs";
    EXPECT_EQ(foreign->connected.count, 0u);
    pathfinder_releaseGraph(other);
}

TEST_F(PathfinderTest, RemovingANodeRemovesItsIncomingConnections)
{
    grid(3, 1, {1, 1, 1}, false);
    PathfinderNode* n1 = pathfinder_nodeWithID(graph, 1);
    PathfinderNode* n3 = pathfinder_nodeWithID(graph, 3);
    // Cell (1, 0) is node 2, the sole link between 1 and 3, so both lose their one edge.
    pathfinder_removeNodeWithXY(graph, 1, 0);
    EXPECT_TRUE(connections(n1).empty());
    EXPECT_TRUE(connections(n3).empty());
    EXPECT_TRUE(path(n1, n3).empty());
    EXPECT_EQ(pathfinder_nodeWithID(graph, 3), n3) << "ids out of order now: found through the table";

    pathfinder_addConnection(n1, n3, 5, 0);
    EXPECT_EQ(path(n1, n3), (std::vector<uint32_t>{3, 1}));
    EXPECT_TRUE(path(n3, n1).empty()) << "one way only";
    pathfinder_removeConnection(n1, n3);
    EXPECT_TRUE(path(n1, n3).empty());
}

TEST_F(PathfinderTest, GraphCapacityIsEnforced)
{
    std::vector<PathfinderNode*> out(kPathfinderMaxGraphNodes + 1);
    // One node too many is a partial success: the call returns 1, fills the graph to its limit and
    // leaves the extra slot null. Once the graph is full, a further request returns the capacity
    // error instead.
    EXPECT_EQ(pathfinder_addNewNodes(graph, out.data(), kPathfinderMaxGraphNodes + 1), 1);
    EXPECT_EQ(graph->nodes.count, static_cast<uint32_t>(kPathfinderMaxGraphNodes));
    EXPECT_EQ(out[kPathfinderMaxGraphNodes], nullptr);
    EXPECT_EQ(pathfinder_addNewNode(graph, 1, 0, 0), nullptr);
    EXPECT_EQ(pathfinder_addNewNodes(graph, out.data(), 1), kPathfinderGraphCapacityExceededError);
}

TEST_F(PathfinderTest, LongPathCostsDoNotWrap)
{
    // A corridor far longer than a 16-bit cost allows: 5000 steps of 100,
    // with a costly shortcut from the start to the end that must not win.
    const int n = 5000;
    std::vector<PathfinderNode*> nodes(n);
    pathfinder_addNewNodes(graph, nodes.data(), n);
    for (int i = 0; i + 1 < n; ++i) pathfinder_addConnection(nodes[i], nodes[i + 1], 100, 0);
    // The corridor costs 4999 * 100 = 499900. Kept modulo 65536 that would be 41148 and the
    // shortcut's 600000 would be 10176, so the shortcut would win and the path would have two
    // nodes.
    pathfinder_addConnection(nodes[0], nodes[n - 1], 600000, 0);
    std::vector<uint32_t> p = path(nodes[0], nodes[n - 1], false, [](PathfinderGraph*, PathfinderNode*, PathfinderNode*) { return 0; });
    // The corridor costs 499900, more than 16 bits hold.
    EXPECT_EQ(p.size(), static_cast<size_t>(n));
}

TEST_F(PathfinderTest, NegativeWeightsAreRefusedAndSelfLoopsEnd)
{
    PathfinderNode* a = pathfinder_addNewNode(graph, 1, 0, 0);
    PathfinderNode* b = pathfinder_addNewNode(graph, 2, 1, 0);
    PathfinderNode* c = pathfinder_addNewNode(graph, 3, 5, 0);
    EXPECT_EQ(pathfinder_addConnection(a, b, -5, 1), 0);
    EXPECT_EQ(a->connected.count, 0u);
    // Zero-weight loops, a self loop and a heuristic that lies: the search
    // still ends, and the result is a plain chain.
    pathfinder_addConnection(a, a, 0, 0);
    pathfinder_addConnection(a, b, 0, 1);
    pathfinder_addConnection(b, b, 0, 0);
    // Nothing leads to c yet, so the search must run out of nodes despite the free cycle between a
    // and b and the negative estimates.
    EXPECT_TRUE(path(a, c, false, [](PathfinderGraph*, PathfinderNode*, PathfinderNode*) { return -100; }).empty());
    pathfinder_addConnection(b, c, 3, 0);
    EXPECT_EQ(path(a, c), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(PathfinderTest, ANewIdIsWhatLookupsSee)
{
    grid(3, 1, {1, 1, 1}, false); // ids 1 to 3 in order: looked up by index
    PathfinderNode* n2 = pathfinder_nodeWithID(graph, 2);
    // The new id breaks the run 1, 2, 3, so index-based lookup no longer fits; the old id must
    // stop matching.
    pathfinder_setNodeID(graph, n2, 40);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 2), nullptr);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 40), n2);
    pathfinder_setNodeID(graph, n2, 41); // and again once the id table exists
    EXPECT_EQ(pathfinder_nodeWithID(graph, 40), nullptr);
    EXPECT_EQ(pathfinder_nodeWithID(graph, 41), n2);
}

// The search state lives in the nodes: a heuristic that searches the same
// graph gets nothing, and one that throws leaves the graph searchable.
TEST_F(PathfinderTest, SearchesDoNotNestAndSurviveAThrowingHeuristic)
{
    grid(3, 1, {1, 1, 1}, false);
    // Statics, because a lambda used as a plain function pointer cannot capture locals.
    static PathfinderNode* from;
    static PathfinderNode* to;
    static int nested;
    from = pathfinder_nodeWithID(graph, 1);
    to = pathfinder_nodeWithID(graph, 3);
    // Stays -1 if the heuristic is never run; 0 shows that the inner search was refused and wrote
    // its count.
    nested = -1;
    auto searchesItself = [](PathfinderGraph* g, PathfinderNode*, PathfinderNode*) {
        int count = -1;
        EXPECT_EQ(pathfinder_findPath(g, from, to, 0, nullptr, &count), nullptr);
        nested = count;
        return 0;
    };
    EXPECT_EQ(path(from, to, false, searchesItself), (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(nested, 0);

    auto throws = [](PathfinderGraph* g, PathfinderNode*, PathfinderNode*) -> int {
        EXPECT_TRUE(g->searching);
        throw std::runtime_error("heuristic failed");
    };
    EXPECT_THROW(path(from, to, false, throws), std::runtime_error);
    // The flag has to drop even when the exception unwinds the search, and the next search
    // confirms it.
    EXPECT_FALSE(graph->searching);
    EXPECT_EQ(path(from, to), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(PathfinderTest, NullArgumentsAreReported)
{
    qvtest::clearNullChecks();
    int count = 5;
    EXPECT_EQ(pathfinder_findPath(graph, nullptr, nullptr, 0, nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    pathfinder_addConnection(nullptr, nullptr, 1, 0);
    EXPECT_EQ(pathfinder_nodeWithXY(graph, 0, 0), nullptr) << "empty graph";
    // Two calls passed two null nodes each, yet the total is two reports.
    EXPECT_EQ(qvtest::nullChecks().size(), 2u);
}

} // namespace
