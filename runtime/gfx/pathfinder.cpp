/*
 * Runs A* searches over graphs whose nodes carry their own search state, so one graph can serve
 * one search at a time. Lookups by id or position go through two hash tables built on first use
 * and thrown away whenever nodes or their keys change, while grid graphs index the node array
 * directly as long as their ids stay in order. A search resets the listed nodes, then moves them
 * between a sorted open list and the closed state, and follows parent links from the end back to
 * the start. A graph must be initialised before use and retained before a release can free it.
 */
#include "gfx/pathfinder.h"

#include <stdlib.h>
#include <string.h>

#include "base/mem.h"
#include "platform/platform.h"

namespace {

// Also the state of a node that has just been reached, or has just been improved and is about to
// go back on the open list.
constexpr uint8_t kListNone = 0;
constexpr uint8_t kListOpen = 1;
constexpr uint8_t kListClosed = 2;

// A null slot array is what makes the next lookup rebuild the table, so discarding is enough to
// keep answers current.
void discardTable(PathfinderTable* t)
{
    qv_free(t->slots);
    t->slots = nullptr;
    t->count = 0;
}

void discardTables(PathfinderGraph* g)
{
    discardTable(&g->idTable);
    discardTable(&g->positionTable);
}

// Packs the low 16 bits of both coordinates, y in the upper half: x = -1, y = 2 gives 0x0002FFFF.
// The nodes store 16-bit coordinates, so a stored position and the queried one pack to the same
// key.
uint32_t positionKey(int x, int y)
{
    return (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu);
}

uint32_t keyOf(const PathfinderNode* n, bool byPosition)
{
    return byPosition ? positionKey(n->x, n->y) : n->id;
}

// An open-addressed table with as many slots as nodes: each node sits at the
// first free slot from its key modulo the slot count, wrapping.
bool buildTable(PathfinderGraph* g, PathfinderTable* t, bool byPosition)
{
    uint32_t n = g->nodes.count;
    if (n == 0) return false;
    t->slots = static_cast<PathfinderNode**>(qv_calloc(n, sizeof(PathfinderNode*)));
    if (t->slots == nullptr) return false;
    t->count = n;
    // With four nodes of ids 5, 9, 2 and 7, id 5 takes slot 1, 9 moves on from 1 to 2, 2 moves
    // from 2 to 3, and 7 wraps from 3 to 0. The probing ends because a slot is still free for each
    // node yet to be placed. Nodes with equal keys start at the same slot, so the one earlier in
    // the node array is found first.
    for (uint32_t i = 0; i < n; ++i) {
        PathfinderNode* node = static_cast<PathfinderNode*>(g->nodes.data[i]);
        uint32_t slot = keyOf(node, byPosition) % n;
        while (t->slots[slot] != nullptr) slot = (slot + 1) % n;
        t->slots[slot] = node;
    }
    return true;
}

PathfinderNode* lookUp(PathfinderGraph* g, PathfinderTable* t, uint32_t key, bool byPosition)
{
    // An empty graph never gets a table, which also keeps the modulo below from dividing by zero.
    if (t->slots == nullptr && !buildTable(g, t, byPosition)) return nullptr;
    uint32_t slot = key % t->count;
    // A built table has no free slot to stop at, so an absent key costs a probe of the whole
    // table; the counter is what ends the loop.
    for (uint32_t probes = 0; probes < t->count; ++probes) {
        PathfinderNode* node = t->slots[slot];
        if (node != nullptr && keyOf(node, byPosition) == key) return node;
        slot = (slot + 1) % t->count;
    }
    return nullptr;
}

bool isFull(const PathfinderGraph* g) { return g->nodes.count >= static_cast<uint32_t>(kPathfinderMaxGraphNodes); }

// Must run before the node is added: with two nodes listed the next must have id 3, or direct
// indexing by id is given up. This can clear the shortcut but never sets it.
void noteAppend(PathfinderGraph* g, uint32_t id)
{
    if (id != g->nodes.count + 1) g->idsInOrder = 0;
    discardTables(g);
}

// Path costs stop at INT32_MAX, since a wrapped sum would turn negative and look like a cheaper
// route. There is no lower clamp because weights are never negative.
int32_t saturatedAdd(int32_t a, int32_t b)
{
    int64_t v = static_cast<int64_t>(a) + b;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Without a heuristic this is the horizontal plus vertical distance, one per cell. Grid
// connections cost 10 or 14, so on a grid that default stays below the real cost.
int32_t estimateFor(PathfinderGraph* g, PathfinderNode* n, PathfinderNode* goal, PathfinderHeuristic h)
{
    int64_t e = h != nullptr ? h(g, n, goal) : static_cast<int64_t>(abs(n->x - goal->x)) + abs(n->y - goal->y);
    // A negative estimate means nothing to the search and would collide
    // with the "not reached" mark.
    if (e < 0) return 0;
    return e > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e);
}

// Summed in 64 bits because cost and estimate can each be as large as INT32_MAX.
int64_t fCost(const PathfinderNode* n) { return static_cast<int64_t>(n->cost) + n->estimate; }

// The open list runs from the largest f to the smallest, so the next node
// pops from the end; a node goes after every node of equal f, so among
// equals the one inserted last comes out first.
bool openInsert(QVPtrArray* open, PathfinderNode* m)
{
    // With f values 30, 20, 20, 10 in the list, a new 20 compares equal at index 2 and larger at
    // index 3, so it goes in at 3, just ahead of the 10.
    uint32_t lo = 0, hi = open->count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (cw_fcost_sort(m, open->data[mid]) < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (!qv_ptrArray_insertAtIndex(open, m, static_cast<int>(lo))) return false;
    m->listState = kListOpen;
    return true;
}

// Searches by pointer, since several nodes can share one f value; it starts at the end, where the
// cheapest nodes are.
void openRemove(QVPtrArray* open, PathfinderNode* m)
{
    for (uint32_t i = open->count; i-- > 0;) {
        if (open->data[i] == m) {
            qv_ptrArray_removeElementAtIndex(open, static_cast<int>(i));
            return;
        }
    }
}

// Goes by coordinates, not by connections, and diagonal neighbours do not count.
bool nextToGoal(const PathfinderNode* n, const PathfinderNode* goal)
{
    return (n->y == goal->y && abs(n->x - goal->x) == 1) || (n->x == goal->x && abs(n->y - goal->y) == 1);
}

// Both arrays lose the same index, as a weight is matched to its connection by position alone.
void dropConnectionAt(PathfinderNode* node, int index)
{
    qv_ptrArray_removeElementAtIndex(&node->connected, index);
    qv_intArray_removeElementAtIndex(&node->weights, index);
}

// A removed node keeps its graph pointer, so the pointer alone does not show that it is still
// listed.
bool belongsTo(const PathfinderNode* n, const PathfinderGraph* g) { return n->graph == g && n->inGraph; }

// The state of one search: the open list and the graph's "being searched"
// mark, released however the search ends (a heuristic may throw).
struct Search {
    explicit Search(PathfinderGraph* g) : graph(g)
    {
        qv_ptrArray_init(&open, 64);
        graph->searching = 1;
    }
    ~Search()
    {
        qv_ptrArray_deinit(&open);
        graph->searching = 0;
    }
    // A copy would release the same open list twice.
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    PathfinderGraph* graph;
    QVPtrArray open;
};

} // namespace

extern "C" {

// Overwrites the record without freeing anything it held, so it is meant for a fresh one. The
// retain count starts at 0, and the id shortcut starts off.
void pathfinder_initGraph(PathfinderGraph* graph)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_initGraph", "graph");
        return;
    }
    memset(graph, 0, sizeof *graph);
    qv_ptrArray_init(&graph->nodes, 64);
    qv_objectCache_init(&graph->nodePool, 64, sizeof(PathfinderNode));
}

void pathfinder_retainGraph(PathfinderGraph* graph)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_retainGraph", "graph");
        return;
    }
    ++graph->retainCount;
}

void pathfinder_releaseGraph(PathfinderGraph* graph)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_releaseGraph", "graph");
        return;
    }
    // A graph that was never retained is left alone, so an initialised graph needs at least one
    // retain before a release frees it.
    if (graph->retainCount <= 0) return;
    if (--graph->retainCount > 0) return;
    // The nodes live in the pool, so their arrays are freed while the pool still exists. Removed
    // nodes are not listed here; their arrays were freed on removal.
    for (uint32_t i = 0; i < graph->nodes.count; ++i) {
        PathfinderNode* n = static_cast<PathfinderNode*>(graph->nodes.data[i]);
        qv_ptrArray_deinit(&n->connected);
        qv_intArray_deinit(&n->weights);
    }
    qv_ptrArray_deinit(&graph->nodes);
    qv_objectCache_deinit(&graph->nodePool);
    discardTables(graph);
    qv_free(graph);
}

// The coordinates are narrowed to 16 bits. Ids and positions are not checked for duplicates.
// Returns null when the graph is full or memory runs out.
PathfinderNode* pathfinder_addNewNode(PathfinderGraph* graph, uint32_t id, int x, int y)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_addNewNode", "graph");
        return nullptr;
    }
    if (isFull(graph)) return nullptr;
    PathfinderNode* n = static_cast<PathfinderNode*>(qv_objectCache_dequeObject(&graph->nodePool));
    if (n == nullptr) return nullptr;
    memset(n, 0, sizeof *n);
    n->id = id;
    n->x = static_cast<int16_t>(x);
    n->y = static_cast<int16_t>(y);
    qv_ptrArray_init(&n->connected, 4);
    qv_intArray_init(&n->weights, 4);
    n->graph = graph;
    n->estimate = -1;
    // Kept so that a failed append can put the shortcut back; the discarded tables need no
    // restoring, as the next lookup rebuilds them.
    uint8_t inOrder = graph->idsInOrder;
    noteAppend(graph, id);
    if (!qv_ptrArray_add(&graph->nodes, n)) {
        graph->idsInOrder = inOrder;
        qv_ptrArray_deinit(&n->connected);
        qv_intArray_deinit(&n->weights);
        qv_objectCache_releaseObject(&graph->nodePool, n);
        return nullptr;
    }
    n->inGraph = 1;
    return n;
}

// Ids run from 1 to count whatever the graph already holds, and the nodes start at position 0, 0.
// Fullness is tested once at the start; if a later node cannot be added, its entry in out is null
// and the result is still 1.
int pathfinder_addNewNodes(PathfinderGraph* graph, PathfinderNode** out, int count)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_addNewNodes", "graph");
        return 0;
    }
    if (isFull(graph)) return kPathfinderGraphCapacityExceededError;
    for (int i = 0; i < count; ++i) {
        PathfinderNode* n = pathfinder_addNewNode(graph, static_cast<uint32_t>(i) + 1, 0, 0);
        if (out != nullptr) out[i] = n;
    }
    return 1;
}

// Lists a removed node of this same graph again, under its old id and position but with no
// connections. Returns 1 on success or when already listed, 0 on a null argument or failed append,
// and a negative code for a foreign node or a full graph.
int pathfinder_addNode(PathfinderGraph* graph, PathfinderNode* node)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_addNode", "graph");
        return 0;
    }
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_addNode", "node");
        return 0;
    }
    if (node->graph != graph) return kPathfinderGraphMismatchError;
    // Listing a node twice would free its connections while it is still
    // listed when it is next removed.
    if (node->inGraph) return 1;
    if (isFull(graph)) return kPathfinderGraphCapacityExceededError;
    noteAppend(graph, node->id);
    qv_ptrArray_init(&node->connected, 4);
    qv_intArray_init(&node->weights, 4);
    if (!qv_ptrArray_add(&graph->nodes, node)) {
        qv_ptrArray_deinit(&node->connected);
        qv_intArray_deinit(&node->weights);
        return 0;
    }
    node->inGraph = 1;
    return 1;
}

PathfinderNode* pathfinder_nodeWithID(PathfinderGraph* graph, uint32_t id)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_nodeWithID", "graph");
        return nullptr;
    }
    if (graph->idsInOrder) {
        // Id 7 is the node at index 6; id 0 and ids past the count have no node.
        if (id >= 1 && id <= graph->nodes.count) return static_cast<PathfinderNode*>(graph->nodes.data[id - 1]);
        return nullptr;
    }
    return lookUp(graph, &graph->idTable, id, false);
}

PathfinderNode* pathfinder_nodeWithXY(PathfinderGraph* graph, int x, int y)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_nodeWithXY", "graph");
        return nullptr;
    }
    return lookUp(graph, &graph->positionTable, positionKey(x, y), true);
}

// Moving a node directly through its fields would leave the position table answering for the old
// place. Ids are untouched, so the id table stays.
void pathfinder_setNodeXY(PathfinderGraph* graph, PathfinderNode* node, int x, int y)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_setNodeXY", "graph");
        return;
    }
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_setNodeXY", "node");
        return;
    }
    discardTable(&graph->positionTable);
    node->x = static_cast<int16_t>(x);
    node->y = static_cast<int16_t>(y);
}

// The shortcut is lost even if the new id equals the old one; lookups then use the table.
void pathfinder_setNodeID(PathfinderGraph* graph, PathfinderNode* node, uint32_t id)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_setNodeID", "graph");
        return;
    }
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_setNodeID", "node");
        return;
    }
    // Both the id table and the "node k has id k + 1" shortcut would keep
    // answering for the old id.
    discardTable(&graph->idTable);
    graph->idsInOrder = 0;
    node->id = id;
}

// The node goes back neither to the pool nor to the heap, so its pointer stays valid until the
// graph is freed and it can be listed again.
void pathfinder_removeNode(PathfinderGraph* graph, PathfinderNode* node)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_removeNode", "graph");
        return;
    }
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_removeNode", "node");
        return;
    }
    if (!belongsTo(node, graph)) return;
    // Runs first, while the node's arrays still exist, so that no listed node keeps a pointer to
    // it. It also drops the tables and the id shortcut, which matters because removal changes the
    // node array.
    pathfinder_removeAllConnections(node, 1);
    qv_ptrArray_remove(&graph->nodes, node);
    qv_ptrArray_deinit(&node->connected);
    qv_intArray_deinit(&node->weights);
    node->inGraph = 0;
}

void pathfinder_removeNodeWithID(PathfinderGraph* graph, uint32_t id)
{
    PathfinderNode* n = pathfinder_nodeWithID(graph, id);
    if (n != nullptr) pathfinder_removeNode(graph, n);
}

void pathfinder_removeNodeWithXY(PathfinderGraph* graph, int x, int y)
{
    PathfinderNode* n = pathfinder_nodeWithXY(graph, x, y);
    if (n != nullptr) pathfinder_removeNode(graph, n);
}

// A connection that exists already keeps its weight and counts as success: adding weight 3 over an
// existing 10 leaves 10. With bothWays, a failure on the way back leaves the forward connection in
// place.
int pathfinder_addConnection(PathfinderNode* node, PathfinderNode* other, int weight, int bothWays)
{
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_addConnection", "node");
        return 0;
    }
    if (other == nullptr) {
        qv_nullCheckFailed("pathfinder_addConnection", "other");
        return 0;
    }
    // A negative weight would let the search improve a node for ever; a
    // node outside the graph (removed, or of another graph) would be
    // reached without the search resetting it, and could outlive its graph.
    if (weight < 0 || node->graph != other->graph || !node->inGraph || !other->inGraph) return 0;
    if (qv_ptrArray_indexOfElement(&node->connected, other) < 0) {
        if (!qv_ptrArray_add(&node->connected, other)) return 0;
        if (!qv_intArray_add(&node->weights, weight)) {
            // Takes back the node just added so that both arrays keep the same length.
            qv_ptrArray_pop(&node->connected);
            return 0;
        }
    }
    if (bothWays && qv_ptrArray_indexOfElement(&other->connected, node) < 0) {
        if (!qv_ptrArray_add(&other->connected, node)) return 0;
        if (!qv_intArray_add(&other->weights, weight)) {
            qv_ptrArray_pop(&other->connected);
            return 0;
        }
    }
    return 1;
}

void pathfinder_addConnections(PathfinderNode* node, PathfinderNode** others, int count, const int* weights,
                               int bothWays)
{
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_addConnections", "node");
        return;
    }
    // Tested before the arrays, so a count of 0 may come with null arrays.
    if (count <= 0) return;
    if (others == nullptr || weights == nullptr) {
        qv_nullCheckFailed("pathfinder_addConnections", others == nullptr ? "nodes" : "weights");
        return;
    }
    for (int i = 0; i < count; ++i)
        if (others[i] != nullptr) pathfinder_addConnection(node, others[i], weights[i], bothWays);
}

// Drops the outgoing direction; a connection from other back to node stays.
void pathfinder_removeConnection(PathfinderNode* node, PathfinderNode* other)
{
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_removeConnection", "node");
        return;
    }
    int index = qv_ptrArray_indexOfElement(&node->connected, other);
    if (index >= 0) dropConnectionAt(node, index);
}

// Incoming connections are not recorded on the node, so finding them means scanning the
// connections of every listed node. Without alsoIncoming just the node's own list is emptied.
void pathfinder_removeAllConnections(PathfinderNode* node, int alsoIncoming)
{
    if (node == nullptr) {
        qv_nullCheckFailed("pathfinder_removeAllConnections", "node");
        return;
    }
    PathfinderGraph* g = node->graph;
    if (alsoIncoming && g != nullptr) {
        discardTables(g);
        g->idsInOrder = 0;
        for (uint32_t i = 0; i < g->nodes.count; ++i) {
            PathfinderNode* n = static_cast<PathfinderNode*>(g->nodes.data[i]);
            int index = qv_ptrArray_indexOfElement(&n->connected, node);
            if (index >= 0) dropConnectionAt(n, index);
        }
    }
    qv_ptrArray_removeAll(&node->connected);
    qv_intArray_removeAll(&node->weights);
}

void pathfinder_removeAllGraphConnections(PathfinderGraph* graph)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_removeAllGraphConnections", "graph");
        return;
    }
    for (uint32_t i = 0; i < graph->nodes.count; ++i) {
        PathfinderNode* n = static_cast<PathfinderNode*>(graph->nodes.data[i]);
        qv_ptrArray_removeAll(&n->connected);
        qv_intArray_removeAll(&n->weights);
    }
}

// Builds the nodes row by row, so id, array index and map index stay tied together: at width 4 the
// cell 2, 1 has index 6 and id 7. The build stops early when the graph is full or a node cannot be
// made, leaving the cells built so far.
void pathfinder_init2DGridGraph(PathfinderGraph* graph, int width, int height, int diagonals,
                                const uint8_t* passable)
{
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_init2DGridGraph", "graph");
        return;
    }
    pathfinder_initGraph(graph);
    // Holds for an empty graph, and each node added below gets the next id in turn.
    graph->idsInOrder = 1;
    if (width <= 0 || height <= 0) return;
    if (passable == nullptr) {
        qv_nullCheckFailed("pathfinder_init2DGridGraph", "map");
        return;
    }
    // Gives the node of a cell that is already built and passable, otherwise null. The bounds
    // along a row are the caller's to check, as a column equal to the width would land on the next
    // row.
    auto at = [&](int i, int j) -> PathfinderNode* {
        size_t index = static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i);
        if (index >= graph->nodes.count || !passable[index]) return nullptr;
        return static_cast<PathfinderNode*>(graph->nodes.data[index]);
    };
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            if (isFull(graph)) return;
            uint64_t id = static_cast<uint64_t>(j) * static_cast<uint64_t>(width) + static_cast<uint64_t>(i) + 1;
            PathfinderNode* n = pathfinder_addNewNode(graph, static_cast<uint32_t>(id), i, j);
            if (n == nullptr) return;
            // A blocked cell still gets its node, without connections, because skipping it would
            // shift the index of all later cells.
            if (!passable[id - 1]) continue;
            PathfinderNode* m;
            // Looks just at cells built earlier, above and to the left; connecting both ways
            // covers the right and lower neighbours when their turn comes. A diagonal costs 14
            // against 10 for a straight step, close to the square root of 2.
            if (j > 0 && (m = at(i, j - 1)) != nullptr) pathfinder_addConnection(n, m, 10, 1);
            if (i > 0 && (m = at(i - 1, j)) != nullptr) pathfinder_addConnection(n, m, 10, 1);
            if (diagonals && j > 0) {
                // The two straight neighbours beside a diagonal are not consulted, so a path may
                // pass between two blocked cells that touch at a corner.
                if (i > 0 && (m = at(i - 1, j - 1)) != nullptr) pathfinder_addConnection(n, m, 14, 1);
                if (i + 1 < width && (m = at(i + 1, j - 1)) != nullptr) pathfinder_addConnection(n, m, 14, 1);
            }
        }
    }
}

// Orders by descending f, giving 1 when a is the cheaper. It returns a sign instead of the 64-bit
// difference, which might not fit an int.
int cw_fcost_sort(const void* a, const void* b)
{
    int64_t fa = fCost(static_cast<const PathfinderNode*>(a));
    int64_t fb = fCost(static_cast<const PathfinderNode*>(b));
    if (fa == fb) return 0;
    return fa < fb ? 1 : -1;
}

// With weights A to B 10, B to C 10 and A to C 30, and a heuristic of 0, C is first reached at
// cost 30, then improved to 20 through B, and the result is C, B, A with a count of 3.
PathfinderNode** pathfinder_findPath(PathfinderGraph* graph, PathfinderNode* start, PathfinderNode* goal,
                                     int stopNextToGoal, PathfinderHeuristic heuristic, int* count)
{
    // Cleared before any check, so each null return leaves a count of 0.
    if (count != nullptr) *count = 0;
    if (graph == nullptr) {
        qv_nullCheckFailed("pathfinder_findPath", "graph");
        return nullptr;
    }
    if (start == nullptr || goal == nullptr) {
        qv_nullCheckFailed("pathfinder_findPath", start == nullptr ? "start" : "goal");
        return nullptr;
    }
    if (!belongsTo(start, graph) || !belongsTo(goal, graph) || graph->searching) return nullptr;

    // Resetting at the start instead of the end also clears what a search ended by an exception
    // left behind. Connections lead to listed nodes, so this covers whatever the search can reach.
    for (uint32_t i = 0; i < graph->nodes.count; ++i) {
        PathfinderNode* n = static_cast<PathfinderNode*>(graph->nodes.data[i]);
        n->estimate = -1;
        n->cost = 0;
        n->parent = nullptr;
        n->listState = kListNone;
    }
    Search search(graph);
    QVPtrArray& open = search.open;
    start->cost = 0;
    start->estimate = estimateFor(graph, start, goal, heuristic);
    PathfinderNode* end = nullptr;
    if (openInsert(&open, start)) {
        while (open.count > 0) {
            PathfinderNode* n = static_cast<PathfinderNode*>(qv_ptrArray_pop(&open));
            // Tested when a node is popped, not when it is first reached, so a cheaper route still
            // on the open list gets its chance. A start that equals the goal gives a path of one
            // node.
            if (n == goal || (stopNextToGoal && nextToGoal(n, goal))) {
                end = n;
                break;
            }
            // Closed before its connections are looked at, so that a node
            // connected to itself is not put back with itself as parent.
            n->listState = kListClosed;
            for (uint32_t k = 0; k < n->connected.count; ++k) {
                PathfinderNode* m = static_cast<PathfinderNode*>(n->connected.data[k]);
                int32_t c = saturatedAdd(n->cost, n->weights.data[k]);
                // The estimate doubles as the first-visit mark, so the heuristic is asked once per
                // node in a search.
                if (m->estimate == -1) {
                    m->estimate = estimateFor(graph, m, goal, heuristic);
                    m->cost = c;
                } else if (c < m->cost) {
                    // Taken out before its cost changes, because the open list is sorted by f and
                    // a changed entry would break the binary search. A closed node is reopened the
                    // same way, which matters when a heuristic overestimates.
                    if (m->listState == kListOpen) openRemove(&open, m);
                    m->listState = kListNone;
                }
                if (m->listState == kListNone) {
                    // The cost must be in place before the insertion, which reads it to find the
                    // position. The start keeps a null parent, since no route back to it can cost
                    // less than 0.
                    m->cost = c;
                    m->parent = n;
                    openInsert(&open, m);
                }
            }
        }
    }
    if (end == nullptr) return nullptr;

    // Parents only ever point at nodes of cheaper cost, but the walk is
    // bounded by the node count all the same.
    uint32_t limit = graph->nodes.count;
    uint32_t length = 0;
    // The first walk measures the path and the second fills it. The length is at least 1, as the
    // end node itself counts.
    for (PathfinderNode* n = end; n != nullptr && length < limit; n = n->parent) ++length;
    PathfinderNode** path = static_cast<PathfinderNode**>(qv_malloc(length * sizeof(PathfinderNode*)));
    if (path == nullptr) return nullptr;
    PathfinderNode* n = end;
    for (uint32_t i = 0; i < length; ++i, n = n->parent) path[i] = n;
    if (count != nullptr) *count = static_cast<int>(length);
    return path;
}

// Frees the array alone; the nodes it points to still belong to the graph.
void pathfinder_cleanupFoundPath(PathfinderNode** path, int count)
{
    (void)count;
    qv_free(path);
}

} // extern "C"
