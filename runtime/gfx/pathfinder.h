// A* path finding over a directed graph of nodes with integer connection
// weights. A graph is built node by node or as a grid from a passability
// map; it is reference counted and keeps its nodes in a block pool.
#ifndef QV_GFX_PATHFINDER_H
#define QV_GFX_PATHFINDER_H

#include <stdint.h>

#include "base/datastructs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PathfinderGraph;

enum {
    kPathfinderMaxGraphNodes = 32767,
    kPathfinderGraphCapacityExceededError = -1,
    kPathfinderGraphMismatchError = -2,
};

typedef struct PathfinderNode {
    uint32_t id;
    int16_t x, y;
    QVPtrArray connected; // PathfinderNode*
    QVIntArray weights;   // one per connected node, same order
    struct PathfinderGraph* graph;
    // Search state. Costs are kept in 32 bits and saturate instead of
    // wrapping; -1 as the estimate means the search has not reached the node.
    int32_t estimate;
    int32_t cost;
    struct PathfinderNode* parent;
    uint8_t inGraph;   // listed in the graph's node array
    uint8_t listState; // 0 none, 1 open, 2 closed
} PathfinderNode;

typedef struct PathfinderTable {
    PathfinderNode** slots;
    uint32_t count;
} PathfinderTable;

typedef struct PathfinderGraph {
    QVPtrArray nodes;
    uint8_t idsInOrder; // node k has the id k + 1
    PathfinderTable idTable;
    PathfinderTable positionTable;
    QVObjectCache nodePool;
    int32_t retainCount;
    // Set while pathfinder_findPath runs: the search state lives in the
    // nodes, so a heuristic must not start another search of the graph (one
    // is refused) nor change its nodes or connections.
    uint8_t searching;
} PathfinderGraph;

typedef int (*PathfinderHeuristic)(PathfinderGraph* graph, PathfinderNode* node, PathfinderNode* goal);

void pathfinder_initGraph(PathfinderGraph* graph);
void pathfinder_retainGraph(PathfinderGraph* graph);
// Frees the graph and the record (qv_free) when the count drops to 0.
void pathfinder_releaseGraph(PathfinderGraph* graph);

PathfinderNode* pathfinder_addNewNode(PathfinderGraph* graph, uint32_t id, int x, int y);
int pathfinder_addNewNodes(PathfinderGraph* graph, PathfinderNode** out, int count);
int pathfinder_addNode(PathfinderGraph* graph, PathfinderNode* node);
PathfinderNode* pathfinder_nodeWithID(PathfinderGraph* graph, uint32_t id);
PathfinderNode* pathfinder_nodeWithXY(PathfinderGraph* graph, int x, int y);
void pathfinder_setNodeXY(PathfinderGraph* graph, PathfinderNode* node, int x, int y);
// Changes a node's id; lookups by id see the new one.
void pathfinder_setNodeID(PathfinderGraph* graph, PathfinderNode* node, uint32_t id);
void pathfinder_removeNode(PathfinderGraph* graph, PathfinderNode* node);
void pathfinder_removeNodeWithID(PathfinderGraph* graph, uint32_t id);
void pathfinder_removeNodeWithXY(PathfinderGraph* graph, int x, int y);

// Weights must not be negative; a negative weight is refused (returns 0).
int pathfinder_addConnection(PathfinderNode* node, PathfinderNode* other, int weight, int bothWays);
void pathfinder_addConnections(PathfinderNode* node, PathfinderNode** others, int count, const int* weights,
                               int bothWays);
void pathfinder_removeConnection(PathfinderNode* node, PathfinderNode* other);
void pathfinder_removeAllConnections(PathfinderNode* node, int alsoIncoming);
void pathfinder_removeAllGraphConnections(PathfinderGraph* graph);

void pathfinder_init2DGridGraph(PathfinderGraph* graph, int width, int height, int diagonals,
                                const uint8_t* passable);

// The path from the end node (the goal, or the node next to it) back to the
// start, end first; a game-heap array freed with pathfinder_cleanupFoundPath.
// Null with *count 0 when there is no path, or when the graph is being
// searched already (a heuristic searching its own graph). A heuristic that
// throws ends the search with its exception; the search's own memory is
// released and the graph can be searched again.
PathfinderNode** pathfinder_findPath(PathfinderGraph* graph, PathfinderNode* start, PathfinderNode* goal,
                                     int stopNextToGoal, PathfinderHeuristic heuristic, int* count);
void pathfinder_cleanupFoundPath(PathfinderNode** path, int count);

int cw_fcost_sort(const void* a, const void* b);

#ifdef __cplusplus
}
#endif

#endif
