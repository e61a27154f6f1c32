/*
 * Carries out storage and element handling for three growable arrays, and builds a pool of
 * equal-sized objects on top of the pointer array. The exported array functions check for null and
 * bad indexes, then hand over to file-local templates; additions go through one growth routine.
 * The pool keeps three pointer arrays in step: blocks owns the allocations, allObjects lists each
 * object inside them, and freeObjects is the stack that dequeues pop and releases push. Init has
 * to come first, since later calls pass the stored pointers to realloc and free as they find them.
 */
#include "base/datastructs.h"

#include <string.h>

#include <type_traits>

#include "base/mem.h"

// The three arrays share one shape (data, count, capacity), so their storage
// handling is written once over that shape.
namespace {

// Takes the element type from the declared type of the data field, so a struct with the same three
// fields works with these templates without further declarations.
template <typename Array>
using ElementOf = typename std::remove_pointer<decltype(Array::data)>::type;

// The old data pointer is overwritten, not freed, so the array must own no storage when this is
// called.
template <typename Array>
void arrayInit(Array* array, uint32_t capacity)
{
    if (capacity == 0) capacity = 1;
    array->count = 0;
    array->data = static_cast<ElementOf<Array>*>(qv_malloc(capacity * sizeof(ElementOf<Array>)));
    // Null data with capacity 0 is the mark of a failed allocation; arrayMakeRoom starts again
    // from there.
    array->capacity = array->data != nullptr ? capacity : 0;
}

// Clearing all three fields means a second call frees nothing, and a later append starts over
// without storage.
template <typename Array>
void arrayDeinit(Array* array)
{
    if (array == nullptr) return;
    if (array->data != nullptr) qv_free(array->data);
    array->data = nullptr;
    array->count = 0;
    array->capacity = 0;
}

template <typename Array>
void arrayReset(Array* array, uint16_t capacity)
{
    if (array == nullptr) return;
    uint32_t wanted = capacity != 0 ? capacity : 1;
    void* storage = qv_realloc(array->data, wanted * sizeof(ElementOf<Array>));
    // On failure the old count stays too, so a caller that needs an empty array whatever happens
    // must clear the count itself, as qv_objectCache_reset does.
    if (storage == nullptr) return;
    array->data = static_cast<ElementOf<Array>*>(storage);
    array->capacity = wanted;
    array->count = 0;
}

// Doubles the capacity until it holds `needed` elements, in one reallocation.
// Storage and capacity are only replaced when that succeeds.
template <typename Array>
bool arrayMakeRoom(Array* array, uint64_t needed)
{
    // The null test sends even a request for 0 elements on to the allocation when the array has no
    // storage yet.
    if (needed <= array->capacity && array->data != nullptr) return true;
    // Worked in 64 bits so that doubling cannot wrap. From capacity 3 a need of 10 goes 3, 6, 12;
    // from 2^31 a need of one more gives 2^32, which the check after the loop refuses.
    uint64_t capacity = array->capacity != 0 ? array->capacity : 1;
    while (capacity < needed) capacity *= 2;
    if (capacity > UINT32_MAX) return false;
    void* storage = qv_realloc(array->data, static_cast<size_t>(capacity) * sizeof(ElementOf<Array>));
    if (storage == nullptr) return false;
    array->data = static_cast<ElementOf<Array>*>(storage);
    array->capacity = static_cast<uint32_t>(capacity);
    return true;
}

// The element is taken by value before any growth, so passing a value read from this same array
// stays correct when the storage moves.
template <typename Array>
int arrayAppend(Array* array, ElementOf<Array> element)
{
    if (array == nullptr || !arrayMakeRoom(array, static_cast<uint64_t>(array->count) + 1)) return 0;
    array->data[array->count++] = element;
    return 1;
}

// Appending first leaves growth and its failure to arrayAppend; nothing has been shifted yet when
// it returns 0.
template <typename Array>
int arrayInsert(Array* array, ElementOf<Array> element, int index)
{
    if (array == nullptr || index < 0 || static_cast<uint32_t>(index) > array->count) return 0;
    if (!arrayAppend(array, element)) return 0;
    uint32_t last = array->count - 1;
    // For an index at the end the append has already put the element in place. Otherwise, with X
    // going to index 1 of A B C, the append gives A B C X, last is 3, two elements move up over
    // the appended X, and X is written at 1: A X B C.
    if (static_cast<uint32_t>(index) < last) {
        memmove(array->data + index + 1, array->data + index,
                (last - static_cast<uint32_t>(index)) * sizeof(ElementOf<Array>));
        array->data[index] = element;
    }
    return 1;
}

// A null array fails the test as well, so callers need no separate null check.
template <typename Array>
bool isGoodIndex(const Array* array, int index)
{
    return array != nullptr && index >= 0 && static_cast<uint32_t>(index) < array->count;
}

// Checks nothing: the caller must pass an index below the count, from isGoodIndex or a search.
template <typename Array>
ElementOf<Array> arrayRemoveAt(Array* array, int index)
{
    ElementOf<Array> element = array->data[index];
    // The number of elements behind the removed one: for index 1 of 4 it is 2, and for the last
    // element 0, where nothing has to move. The capacity stays as it was.
    uint32_t later = array->count - static_cast<uint32_t>(index) - 1;
    if (later > 0)
        memmove(array->data + index, array->data + index + 1, later * sizeof(ElementOf<Array>));
    --array->count;
    return element;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Pointer array

void qv_ptrArray_init(QVPtrArray* array, uint16_t capacity)
{
    if (array != nullptr) arrayInit(array, capacity);
}

void qv_ptrArray_deinit(QVPtrArray* array) { arrayDeinit(array); }
void qv_ptrArray_reset(QVPtrArray* array, uint16_t capacity) { arrayReset(array, capacity); }
int qv_ptrArray_add(QVPtrArray* array, void* element) { return arrayAppend(array, element); }
int qv_ptrArray_push(QVPtrArray* array, void* element) { return arrayAppend(array, element); }

int qv_ptrArray_insertAtIndex(QVPtrArray* array, void* element, int index)
{
    return arrayInsert(array, element, index);
}

// Compares addresses, not what they point to, and gives the first match.
int qv_ptrArray_indexOfElement(QVPtrArray* array, void* element)
{
    if (array == nullptr) return -1;
    for (uint32_t i = 0; i < array->count; ++i)
        if (array->data[i] == element) return static_cast<int>(i);
    return -1;
}

void* qv_ptrArray_remove(QVPtrArray* array, void* element)
{
    int index = qv_ptrArray_indexOfElement(array, element);
    // A null array also yields -1, so arrayRemoveAt is not reached with one. Only the first
    // occurrence goes; later duplicates stay.
    return index >= 0 ? arrayRemoveAt(array, index) : nullptr;
}

void* qv_ptrArray_removeElementAtIndex(QVPtrArray* array, int index)
{
    return isGoodIndex(array, index) ? arrayRemoveAt(array, index) : nullptr;
}

// The key is the first argument in each call, so compare can rely on which side is the key and
// which the stored element.
int qv_ptrArray_indexOfComparedElement(QVPtrArray* array, const void* key, QVCompareFunction compare)
{
    if (array == nullptr || compare == nullptr) return -1;
    for (uint32_t i = 0; i < array->count; ++i)
        if (compare(key, array->data[i]) == 0) return static_cast<int>(i);
    return -1;
}

int qv_ptrArray_exists(QVPtrArray* array, void* element)
{
    return qv_ptrArray_indexOfElement(array, element) >= 0 ? 1 : 0;
}

int qv_ptrArray_addUnique(QVPtrArray* array, void* element)
{
    if (array == nullptr || qv_ptrArray_exists(array, element)) return 0;
    return arrayAppend(array, element);
}

// The scan stops at the first greater element, so the array must already be sorted by the same
// compare. Uniqueness goes by address: two different pointers that compare equal are both kept.
int qv_ptrArray_addUniqueSorted(QVPtrArray* array, void* element, QVCompareFunction compare)
{
    if (array == nullptr || compare == nullptr || qv_ptrArray_exists(array, element)) return 0;
    // Equal elements keep their order; the new one goes after them.
    uint32_t index = 0;
    while (index < array->count && compare(element, array->data[index]) >= 0) ++index;
    return arrayInsert(array, element, static_cast<int>(index));
}

void qv_ptrArray_removeAll(QVPtrArray* array)
{
    if (array != nullptr) array->count = 0;
}

void* qv_ptrArray_pop(QVPtrArray* array)
{
    if (array == nullptr || array->count == 0) return nullptr;
    // Only the count drops; the slot keeps its old value until the next append overwrites it.
    return array->data[--array->count];
}

// ---------------------------------------------------------------------------
// Integer array

void qv_intArray_init(QVIntArray* array, uint32_t capacity)
{
    if (array != nullptr) arrayInit(array, capacity);
}

void qv_intArray_deinit(QVIntArray* array) { arrayDeinit(array); }
void qv_intArray_reset(QVIntArray* array, uint16_t capacity) { arrayReset(array, capacity); }
int qv_intArray_add(QVIntArray* array, int32_t value) { return arrayAppend(array, value); }
int qv_intArray_push(QVIntArray* array, int32_t value) { return arrayAppend(array, value); }

// Relies on the array being in ascending order. Adding 5 to 3, 5, 8 stops at index 1 and gives 3,
// 5, 5, 8.
int qv_intArray_addSorted(QVIntArray* array, int32_t value)
{
    if (array == nullptr) return 0;
    // An equal value goes before the existing equals.
    uint32_t index = 0;
    while (index < array->count && array->data[index] < value) ++index;
    return arrayInsert(array, value, static_cast<int>(index));
}

int32_t qv_intArray_removeElementAtIndex(QVIntArray* array, int index)
{
    // A stored 0 looks the same as a bad index, so a caller that must tell them apart has to check
    // the count first.
    return isGoodIndex(array, index) ? arrayRemoveAt(array, index) : 0;
}

int32_t qv_intArray_valueAtIndex(QVIntArray* array, int index)
{
    return isGoodIndex(array, index) ? array->data[index] : 0;
}

// A bad index is ignored; this never extends the array.
void qv_intArray_setValueAtIndex(QVIntArray* array, int index, int32_t value)
{
    if (isGoodIndex(array, index)) array->data[index] = value;
}

void qv_intArray_removeAll(QVIntArray* array)
{
    if (array != nullptr) array->count = 0;
}

int32_t qv_intArray_pop(QVIntArray* array)
{
    if (array == nullptr || array->count == 0) return 0;
    return array->data[--array->count];
}

// ---------------------------------------------------------------------------
// Rect array

void qv_rectArray_init(QVRectArray* array, uint32_t capacity)
{
    if (array != nullptr) arrayInit(array, capacity);
}

void qv_rectArray_deinit(QVRectArray* array) { arrayDeinit(array); }
void qv_rectArray_reset(QVRectArray* array, uint16_t capacity) { arrayReset(array, capacity); }
int qv_rectArray_add(QVRectArray* array, QVRect rect) { return arrayAppend(array, rect); }

QVRect qv_rectArray_removeElementAtIndex(QVRectArray* array, int index)
{
    // The template returns the rect by value, copied out before the later ones slide down over its
    // slot.
    return isGoodIndex(array, index) ? arrayRemoveAt(array, index) : QVRect{0.0f, 0.0f, 0.0f, 0.0f};
}

QVRect qv_rectArray_valueAtIndex(QVRectArray* array, int index)
{
    return isGoodIndex(array, index) ? array->data[index] : QVRect{0.0f, 0.0f, 0.0f, 0.0f};
}

void qv_rectArray_removeAll(QVRectArray* array)
{
    if (array != nullptr) array->count = 0;
}

QVRect qv_rectArray_pop(QVRectArray* array)
{
    if (array == nullptr || array->count == 0) return QVRect{0.0f, 0.0f, 0.0f, 0.0f};
    return array->data[--array->count];
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Object cache

namespace {

// The starting capacity of the free stack and the all-objects array: the
// objects per block as an unsigned 16-bit value. A negative count makes no
// objects and gets the smallest storage, not a wrapped huge one.
uint16_t listCapacity(const QVObjectCache* cache)
{
    // Only a starting size: a count of 65536 becomes 0 here, which init and reset raise to 1, and
    // makeRoomForBlock then grows the arrays to what the block needs.
    return cache->objectsPerBlock > 0 ? static_cast<uint16_t>(cache->objectsPerBlock) : 1;
}

// Lists every object of a block in the all-objects array and on the free
// stack, in address order, so the block's last object is handed out first.
// Both arrays get their room before anything is appended, and release never
// needs to grow the free stack: it can never hold more than every object.
void listBlockObjects(QVObjectCache* cache, uint8_t* block)
{
    for (int i = 0; i < cache->objectsPerBlock; ++i) {
        // The operands are widened before multiplying, so the offset is not limited to int.
        // Objects lie exactly objectSize apart, so any alignment they need must already be part of
        // that size. With size 16 and 4 per block the offsets are 0, 16, 32 and 48.
        void* object = block + static_cast<size_t>(i) * static_cast<size_t>(cache->objectSize);
        cache->allObjects.data[cache->allObjects.count++] = object;
        cache->freeObjects.data[cache->freeObjects.count++] = object;
    }
}

// Reserves the free stack for the total of all objects, not just the free ones, which is what lets
// each of them be released later without growth. objectsPerBlock must be positive here: expand
// checks it, and reset gets this far only with a block that expand made.
bool makeRoomForBlock(QVObjectCache* cache)
{
    uint64_t total = static_cast<uint64_t>(cache->allObjects.count) + static_cast<uint64_t>(cache->objectsPerBlock);
    return arrayMakeRoom(&cache->allObjects, total) && arrayMakeRoom(&cache->freeObjects, total);
}

// Adds one block; false when the cache makes no objects (a size or count of
// 0 or less) or memory is short, with nothing changed.
bool _qv_objectCache_expand(QVObjectCache* cache)
{
    if (cache->objectsPerBlock <= 0 || cache->objectSize <= 0) return false;
    size_t perBlock = static_cast<size_t>(cache->objectsPerBlock);
    size_t objectSize = static_cast<size_t>(cache->objectSize);
    // Tests by division, because the product itself could wrap and lead to a block smaller than
    // the objects listed in it.
    if (objectSize > SIZE_MAX / perBlock) return false;

    // The three arrays get their room before the block is allocated, so nothing after the
    // allocation can fail and no block has to be given back.
    if (!makeRoomForBlock(cache)) return false;
    if (!arrayMakeRoom(&cache->blocks, static_cast<uint64_t>(cache->blocks.count) + 1)) return false;
    uint8_t* block = static_cast<uint8_t*>(qv_malloc(objectSize * perBlock));
    if (block == nullptr) return false;
    cache->blocks.data[cache->blocks.count++] = block;
    listBlockObjects(cache, block);
    return true;
}

}  // namespace

extern "C" {

void qv_objectCache_init(QVObjectCache* cache, int objectsPerBlock, int objectSize)
{
    if (cache == nullptr) return;
    cache->objectSize = objectSize;
    cache->objectsPerBlock = objectsPerBlock;
    qv_ptrArray_init(&cache->freeObjects, listCapacity(cache));
    qv_ptrArray_init(&cache->allObjects, listCapacity(cache));
    qv_ptrArray_init(&cache->blocks, 1);
    // The result is not needed: after a failure the cache merely has no objects, and the next
    // dequeue tries to expand again.
    _qv_objectCache_expand(cache);
}

void* qv_objectCache_dequeObject(QVObjectCache* cache)
{
    if (cache == nullptr) return nullptr;
    // If the expansion fails the stack is still empty and the pop below returns null.
    if (cache->freeObjects.count == 0) _qv_objectCache_expand(cache);
    return qv_ptrArray_pop(&cache->freeObjects);
}

// The object must come from this cache and be in use. Neither is checked, and a second release
// would put it on the stack twice, so that two dequeues would return the same memory.
void qv_objectCache_releaseObject(QVObjectCache* cache, void* object)
{
    if (cache == nullptr || object == nullptr) return;
    qv_ptrArray_push(&cache->freeObjects, object);
}

// Rebuilds the free stack as a copy of the full list, so objects still in use count as free too
// and their holders must drop them. The next dequeue gets the last object of the newest block.
void qv_objectCache_releaseAllObjects(QVObjectCache* cache)
{
    if (cache == nullptr) return;
    cache->freeObjects.count = 0;
    if (!arrayMakeRoom(&cache->freeObjects, cache->allObjects.count)) return;
    if (cache->allObjects.count > 0)
        memcpy(cache->freeObjects.data, cache->allObjects.data, cache->allObjects.count * sizeof(void*));
    cache->freeObjects.count = cache->allObjects.count;
}

void qv_objectCache_reset(QVObjectCache* cache)
{
    if (cache == nullptr) return;
    // A failed shrink keeps the larger storage, which serves as well.
    qv_ptrArray_reset(&cache->freeObjects, listCapacity(cache));
    qv_ptrArray_reset(&cache->allObjects, listCapacity(cache));
    // The resets above leave the counts alone when they fail, and old entries could point into the
    // blocks freed next.
    cache->freeObjects.count = 0;
    cache->allObjects.count = 0;
    while (cache->blocks.count > 1) qv_free(qv_ptrArray_pop(&cache->blocks));
    // There is no block when expansion has never succeeded; the next dequeue makes the first one.
    if (cache->blocks.count == 0) return;
    // The arrays may just have been cut to listCapacity, which is less than a block when
    // objectsPerBlock does not fit in 16 bits.
    if (!makeRoomForBlock(cache)) return;
    listBlockObjects(cache, static_cast<uint8_t*>(cache->blocks.data[0]));
}

void qv_objectCache_deinit(QVObjectCache* cache)
{
    if (cache == nullptr) return;
    qv_ptrArray_deinit(&cache->freeObjects);
    qv_ptrArray_deinit(&cache->allObjects);
    // Freeing the blocks ends the life of all objects, including those still in use. The blocks
    // array goes last because this loop reads the pointers from it.
    for (uint32_t i = 0; i < cache->blocks.count; ++i) qv_free(cache->blocks.data[i]);
    qv_ptrArray_deinit(&cache->blocks);
}

}  // extern "C"
