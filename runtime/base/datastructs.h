// The runtime's small containers: growable arrays of pointers, 32-bit
// integers and float rects, and a pool of equal-sized objects handed out from
// blocks. Each lives inside its owner's record and owns only its storage,
// which comes from the game heap and so goes away with it at a game load.
//
// Arrays grow by doubling when an element is added to a full array and never
// shrink except through reset. When growth fails the element is not added,
// the array is unchanged and the add reports 0. An array whose storage could
// not be allocated at all (null data, capacity 0) tries again on its next add
// with room for one element. A capacity of 0 given to init or reset means 1.
//
// Used by one owner on one thread; no locking.
#ifndef QV_BASE_DATASTRUCTS_H
#define QV_BASE_DATASTRUCTS_H

#include <stdint.h>

#include "base/rect.h"

#ifdef __cplusplus
extern "C" {
#endif

// Compares a key (or a new element) with an element; 0 means equal, a
// negative result means the first goes before the second.
typedef int (*QVCompareFunction)(const void* a, const void* b);

typedef struct QVPtrArray {
    void** data;
    uint32_t count;
    uint32_t capacity;
} QVPtrArray;

typedef struct QVIntArray {
    int32_t* data;
    uint32_t count;
    uint32_t capacity;
} QVIntArray;

typedef struct QVRectArray {
    QVRect* data;
    uint32_t count;
    uint32_t capacity;
} QVRectArray;

typedef struct QVObjectCache {
    int objectSize;
    int objectsPerBlock;
    QVPtrArray blocks;       // one allocation of objectSize * objectsPerBlock bytes each
    QVPtrArray freeObjects;  // stack of the free objects, top last
    QVPtrArray allObjects;   // every object, block by block, in address order
} QVObjectCache;

// Pointer array.
void qv_ptrArray_init(QVPtrArray* array, uint16_t capacity);
void qv_ptrArray_deinit(QVPtrArray* array);
// Resizes the storage to the capacity and empties the array; nothing changes
// when the allocation fails.
void qv_ptrArray_reset(QVPtrArray* array, uint16_t capacity);
int qv_ptrArray_add(QVPtrArray* array, void* element);
int qv_ptrArray_push(QVPtrArray* array, void* element);
// Index 0 .. count; count appends. 0 for any other index.
int qv_ptrArray_insertAtIndex(QVPtrArray* array, void* element, int index);
void* qv_ptrArray_remove(QVPtrArray* array, void* element);
void* qv_ptrArray_removeElementAtIndex(QVPtrArray* array, int index);
int qv_ptrArray_indexOfElement(QVPtrArray* array, void* element);
int qv_ptrArray_indexOfComparedElement(QVPtrArray* array, const void* key, QVCompareFunction compare);
int qv_ptrArray_exists(QVPtrArray* array, void* element);
// 1 when added; 0 when the pointer is already present (or growth failed).
int qv_ptrArray_addUnique(QVPtrArray* array, void* element);
// Inserts before the first element e with compare(element, e) < 0.
int qv_ptrArray_addUniqueSorted(QVPtrArray* array, void* element, QVCompareFunction compare);
void qv_ptrArray_removeAll(QVPtrArray* array);
void* qv_ptrArray_pop(QVPtrArray* array);

// Integer array. Bad indexes (negative, or at or past the count) give 0.
void qv_intArray_init(QVIntArray* array, uint32_t capacity);
void qv_intArray_deinit(QVIntArray* array);
void qv_intArray_reset(QVIntArray* array, uint16_t capacity);
int qv_intArray_add(QVIntArray* array, int32_t value);
int qv_intArray_push(QVIntArray* array, int32_t value);
// Inserts before the first value that is greater than or equal to it.
int qv_intArray_addSorted(QVIntArray* array, int32_t value);
int32_t qv_intArray_removeElementAtIndex(QVIntArray* array, int index);
int32_t qv_intArray_valueAtIndex(QVIntArray* array, int index);
void qv_intArray_setValueAtIndex(QVIntArray* array, int index, int32_t value);
void qv_intArray_removeAll(QVIntArray* array);
int32_t qv_intArray_pop(QVIntArray* array);

// Rect array. Bad indexes give the all-zero rect.
void qv_rectArray_init(QVRectArray* array, uint32_t capacity);
void qv_rectArray_deinit(QVRectArray* array);
void qv_rectArray_reset(QVRectArray* array, uint16_t capacity);
int qv_rectArray_add(QVRectArray* array, QVRect rect);
QVRect qv_rectArray_removeElementAtIndex(QVRectArray* array, int index);
QVRect qv_rectArray_valueAtIndex(QVRectArray* array, int index);
void qv_rectArray_removeAll(QVRectArray* array);
QVRect qv_rectArray_pop(QVRectArray* array);

// Object cache. Objects come back with whatever contents they last had.
void qv_objectCache_init(QVObjectCache* cache, int objectsPerBlock, int objectSize);
void* qv_objectCache_dequeObject(QVObjectCache* cache);
void qv_objectCache_releaseObject(QVObjectCache* cache, void* object);
void qv_objectCache_releaseAllObjects(QVObjectCache* cache);
// Keeps only the first block, with all of its objects free.
void qv_objectCache_reset(QVObjectCache* cache);
void qv_objectCache_deinit(QVObjectCache* cache);

#ifdef __cplusplus
}
#endif

#endif
