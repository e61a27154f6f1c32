#include "gfx/collision.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "base/mem.h"
#include "platform/platform.h"

namespace {

constexpr float kCellSize = 32.0f;
constexpr int kCellMin = -32768;
constexpr int kCellMax = 32767;
constexpr float kEpsilon = 1e-5f;
constexpr float kTwoTo31 = 2147483648.0f;
constexpr float kFloatMax = 3.4028235e38f;
// A check handles at most this many collisions. Only the bounce response
// can keep finding new ones (it skips just the last item it hit, so a rect
// wedged between two walls bounces between them for ever); past the bound
// the sprite stops where it last touched.
constexpr int kMaxResponsePasses = 128;

constexpr uint8_t kVisited = 0x01;
constexpr uint8_t kLarge = 0x02; // in the world's list of large items, in no cell

// An item whose rect covers more cells than this is kept in the world's
// list of large items instead of in its cells: entering, moving or
// leaving it then costs no cell work, however far its rect reaches.
constexpr int64_t kLargeCells = 4096;

// What a check that could not run hands out as its collision list.
QVPtrArray noCollisions = {nullptr, 0, 0};

// Float to int without undefined behaviour: truncated toward zero, clamped
// to the int range, NaN as 0.
int truncToInt(float v)
{
    if (!(v == v)) return 0;
    if (v >= kTwoTo31) return INT32_MAX;
    if (v <= -kTwoTo31) return INT32_MIN;
    return static_cast<int>(v);
}

// Cell numbers are kept to the int16 range of the cell record so that two
// different cells never share a key.
int clampCell(float v)
{
    if (!(v == v)) return 0;
    if (v < kCellMin) return kCellMin;
    if (v > kCellMax) return kCellMax;
    return static_cast<int>(v);
}

int clampCell(int v) { return v < kCellMin ? kCellMin : (v > kCellMax ? kCellMax : v); }

// Below this many cells from 0 a cell number is worked out in integers:
// the same floor and ceiling, without calling them.
constexpr float kPlainCells = 1048576.0f;

// The cell of a coordinate: x 0..31.99 is cell 1, -1 is cell 0.
int cellOf(float v)
{
    float t = v / kCellSize;
    if (!(t > -kPlainCells && t < kPlainCells)) return clampCell(floorf(t) + 1.0f); // NaN too
    int i = static_cast<int>(t);
    if (static_cast<float>(i) > t) --i;
    return clampCell(i + 1);
}

// The last cell a rect reaching to v covers.
int cellEnd(float v)
{
    float t = v / kCellSize;
    if (!(t > -kPlainCells && t < kPlainCells)) return clampCell(ceilf(t));
    int i = static_cast<int>(t);
    if (static_cast<float>(i) < t) ++i;
    return clampCell(i);
}

// fminf and fmaxf as the machine's min and max instructions give them, with
// a number winning over NaN, without the library call.
float minOf(float a, float b)
{
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? a : b;
}

float maxOf(float a, float b)
{
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// Appends without a call while there is room.
void append(QVPtrArray* a, void* element)
{
    if (a->count < a->capacity)
        a->data[a->count++] = element;
    else
        qv_ptrArray_add(a, element);
}

struct CellRange {
    int x0, y0, x1, y1; // inclusive; empty when x1 < x0 or y1 < y0
    bool contains(int cx, int cy) const { return cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1; }
};

CellRange rangeOf(float x, float y, float w, float h)
{
    return CellRange{cellOf(x), cellOf(y), cellEnd(x + w), cellEnd(y + h)};
}

CellRange itemRange(const CollisionItem* item) { return rangeOf(item->x, item->y, item->width, item->height); }

bool isEmpty(const CellRange& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

int64_t cellsIn(const CellRange& r)
{
    return isEmpty(r) ? 0 : static_cast<int64_t>(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1);
}

bool isLargeRange(const CellRange& r) { return cellsIn(r) > kLargeCells; }

CellRange intersect(const CellRange& a, const CellRange& b)
{
    return CellRange{a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0, a.x1 < b.x1 ? a.x1 : b.x1,
                     a.y1 < b.y1 ? a.y1 : b.y1};
}

CellRange cellBox(const CollisionWorld* w) { return CellRange{w->cellLeft, w->cellTop, w->cellRight, w->cellBottom}; }

void clearCellBox(CollisionWorld* w)
{
    w->cellLeft = w->cellTop = 1;
    w->cellRight = w->cellBottom = 0;
}

void growCellBox(CollisionWorld* w, int cx, int cy)
{
    if (w->cellLeft > w->cellRight) {
        w->cellLeft = w->cellRight = cx;
        w->cellTop = w->cellBottom = cy;
        return;
    }
    if (cx < w->cellLeft) w->cellLeft = cx;
    if (cx > w->cellRight) w->cellRight = cx;
    if (cy < w->cellTop) w->cellTop = cy;
    if (cy > w->cellBottom) w->cellBottom = cy;
}

// Row order of cells: by row, then by column (cell rows are kept as u16).
int cellRow(const CollisionCell* cell) { return static_cast<int16_t>(cell->y); }

uint32_t cellKey(int cx, int cy)
{
    return (static_cast<uint32_t>(static_cast<uint16_t>(cx)) << 16) | (static_cast<uint32_t>(cy) & 0xFFFFu);
}

tommy_hash_t spriteHash(const LCDSprite* s)
{
    return static_cast<tommy_hash_t>(tommy_inthash_u64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s))));
}

uint32_t cellSlotOf(uint32_t key, uint32_t mask) { return static_cast<uint32_t>(tommy_inthash_u32(key)) & mask; }

static_assert(sizeof(CollisionCell) == 64, "a cell record fills one cache line");
static_assert(sizeof(CollisionItem) == 64, "an item record fills one cache line");

uint32_t keyOf(const CollisionCell& cell) { return cellKey(cell.x, cell.y); }

// The cell of the key, probing from slot i on; the table has slots.
CollisionCell* findCellFrom(const CollisionWorld* w, uint32_t key, uint32_t i)
{
    for (;; i = (i + 1) & w->cellMask) {
        CollisionCell& cell = w->cells[i];
        if (!cell.used) return nullptr;
        if (keyOf(cell) == key) return &cell;
    }
}

CollisionCell* findCell(const CollisionWorld* w, uint32_t key)
{
    if (w->cellMask == 0) return nullptr;
    return findCellFrom(w, key, cellSlotOf(key, w->cellMask));
}

bool cellInRange(int cx, int cy) { return cx >= kCellMin && cx <= kCellMax && cy >= kCellMin && cy <= kCellMax; }

void initCellItems(CollisionCell* cell)
{
    cell->items.data = cell->inlineItems;
    cell->items.count = 0;
    cell->items.capacity = COLLISION_CELL_INLINE_ITEMS;
}

void releaseCellItems(CollisionCell* cell)
{
    if (cell->items.data != cell->inlineItems) qv_free(cell->items.data);
    initCellItems(cell);
}

// Moves a cell record to another slot; its items move with it.
void moveCell(CollisionCell* to, CollisionCell* from)
{
    *to = *from;
    if (from->items.data == from->inlineItems) to->items.data = to->inlineItems;
    from->used = 0;
}

// Doubles the table (or makes its first 64 slots); false without memory,
// leaving the table as it was.
bool growCells(CollisionWorld* w)
{
    uint32_t slots = w->cellMask == 0 ? 64u : (w->cellMask + 1u) * 2u;
    size_t bytes = static_cast<size_t>(slots) * sizeof(CollisionCell);
    auto* fresh = static_cast<CollisionCell*>(qv_mallocAligned(64, bytes));
    if (fresh == nullptr) return false;
    memset(fresh, 0, bytes);
    uint32_t mask = slots - 1u;
    // Every cell passes by, so the box is made tight again.
    clearCellBox(w);
    if (w->cellMask != 0) {
        for (uint32_t i = 0; i <= w->cellMask; ++i) {
            CollisionCell& old = w->cells[i];
            if (!old.used) continue;
            uint32_t j = cellSlotOf(keyOf(old), mask);
            while (fresh[j].used) j = (j + 1) & mask;
            moveCell(&fresh[j], &old);
            growCellBox(w, fresh[j].x, cellRow(&fresh[j]));
        }
    }
    qv_free(w->cells);
    w->cells = fresh;
    w->cellMask = mask;
    return true;
}

// Empties the cell's slot and moves later slots of its run back, so that
// every key stays reachable from its home slot without tombstones.
void eraseCell(CollisionWorld* w, CollisionCell* cell)
{
    uint32_t mask = w->cellMask;
    uint32_t i = static_cast<uint32_t>(cell - w->cells);
    releaseCellItems(cell);
    cell->used = 0;
    for (uint32_t j = (i + 1) & mask; w->cells[j].used; j = (j + 1) & mask) {
        uint32_t home = cellSlotOf(keyOf(w->cells[j]), mask);
        // Slot j may fill the hole at i when its home does not lie in (i, j].
        bool reachable = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (reachable) continue;
        moveCell(&w->cells[i], &w->cells[j]);
        i = j;
    }
    if (--w->cellCount == 0) clearCellBox(w);
}

// Appends the item; false without memory, leaving the cell as it was.
bool addCellItem(CollisionCell* cell, void* item)
{
    QVPtrArray& a = cell->items;
    if (a.count == a.capacity) {
        uint32_t capacity = a.capacity * 2u;
        auto* grown = static_cast<void**>(qv_malloc(capacity * sizeof(void*)));
        if (grown == nullptr) return false;
        memcpy(grown, a.data, a.count * sizeof(void*));
        if (a.data != cell->inlineItems) qv_free(a.data);
        a.data = grown;
        a.capacity = capacity;
    }
    a.data[a.count++] = item;
    return true;
}

// Takes the item out, keeping the order of the rest.
void removeCellItem(CollisionCell* cell, void* item)
{
    QVPtrArray& a = cell->items;
    for (uint32_t i = 0; i < a.count; ++i) {
        if (a.data[i] != item) continue;
        memmove(a.data + i, a.data + i + 1, (a.count - i - 1) * sizeof(void*));
        --a.count;
        return;
    }
}

void freeCells(CollisionWorld* w)
{
    for (uint32_t i = 0; w->cellMask != 0 && i <= w->cellMask; ++i)
        if (w->cells[i].used) releaseCellItems(&w->cells[i]);
    qv_free(w->cells);
    w->cells = nullptr;
    w->cellMask = 0;
    w->cellCount = 0;
    clearCellBox(w);
}

// A number no other world and no earlier state of the same world had. A
// sprite's shortcut to its item is set when it enters a world and cleared
// when it leaves; it is followed only when it names this world as it is now,
// so it leads into a live item pool (items are pool objects kept until the
// world is finalized or reset). The item's sprite is checked all the same,
// for a sprite record copied byte by byte.
uint64_t newWorldSerial()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

CollisionItem* findItem(CollisionWorld* w, LCDSprite* s)
{
    if (s->collisionWorld == w->serial && s->collisionItem->sprite == s) return s->collisionItem;
    return static_cast<CollisionItem*>(tommy_hashlin_search(&w->items, equalCollisionItems, s, spriteHash(s)));
}

bool masksAllow(const LCDSprite* a, const LCDSprite* b)
{
    return (a->collidesWithMask & b->groupMask) != 0 || (a->collidesWithMask == 0 && b->groupMask == 0);
}

bool strictOverlap(const CollisionItem* a, float x, float y, float w, float h)
{
    return a->x < x + w && x < a->x + a->width && a->y < y + h && y < a->y + a->height;
}

void addItemToCell(CollisionWorld* w, int cx, int cy, CollisionItem* item)
{
    CollisionCell* cell = cw_cellAt(w, cx, cy, 1);
    if (cell != nullptr) addCellItem(cell, item);
}

void removeItemFromCell(CollisionWorld* w, int cx, int cy, CollisionItem* item)
{
    CollisionCell* cell = cw_cellAt(w, cx, cy, 0);
    if (cell == nullptr) return;
    removeCellItem(cell, item);
    if (cell->items.count == 0) eraseCell(w, cell);
}

// Puts an item that is in no cell into the cells of its range, or into the
// list of large items when the range is large.
void enterCells(CollisionWorld* w, CollisionItem* item, const CellRange& cells)
{
    if (isLargeRange(cells)) {
        item->flags |= kLarge;
        qv_ptrArray_add(&w->large, item);
        return;
    }
    for (int cy = cells.y0; cy <= cells.y1; ++cy)
        for (int cx = cells.x0; cx <= cells.x1; ++cx) addItemToCell(w, cx, cy, item);
}

// Takes the item out of the cells of its range (or the list of large items).
void leaveCells(CollisionWorld* w, CollisionItem* item, const CellRange& cells)
{
    if (item->flags & kLarge) {
        item->flags &= static_cast<uint8_t>(~kLarge);
        qv_ptrArray_remove(&w->large, item);
        return;
    }
    for (int cy = cells.y0; cy <= cells.y1; ++cy)
        for (int cx = cells.x0; cx <= cells.x1; ++cx) removeItemFromCell(w, cx, cy, item);
}

// gatherItems over a range of cells that lies in the cell box and covers
// no more cells than the table has slots, with no large item in it.
void gatherFewItems(CollisionWorld* w, CellRange r, QVPtrArray* out)
{
    constexpr int kKept = 16;
    constexpr uint32_t kCompared = 32;
    CollisionCell* kept[kKept];
    int found = 0;
    bool all = true;
    uint32_t total = 0;
    // In a large world each slot, cell record and item is a likely cache
    // miss. The loads of one round (slots, then cell records, then items)
    // do not depend on each other, so each round asks for all of its lines
    // before it reads any: the misses of a round overlap.
    // A small range's home slots are worked out once, for both rounds.
    uint32_t homes[kKept];
    bool small = w->cellMask != 0 && r.x1 >= r.x0 && r.y1 >= r.y0 &&
                 static_cast<int64_t>(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1) <= kKept;
    if (small) {
        uint32_t n = 0;
        for (int cy = r.y0; cy <= r.y1; ++cy) {
            for (int cx = r.x0; cx <= r.x1; ++cx, ++n) {
                homes[n] = cellSlotOf(cellKey(cx, cy), w->cellMask);
                __builtin_prefetch(&w->cells[homes[n]]);
            }
        }
    }
    uint32_t n = 0; // counts the cells of a small range
    for (int cy = r.y0; cy <= r.y1 && all; ++cy) {
        for (int cx = r.x0; cx <= r.x1; ++cx) {
            CollisionCell* cell = nullptr;
            if (!small)
                cell = cw_cellAt(w, cx, cy, 0);
            else if (cellInRange(cx, cy))
                cell = findCellFrom(w, cellKey(cx, cy), homes[n++]);
            else
                ++n;
            if (cell == nullptr) continue;
            if (found == kKept) {
                all = false;
                break;
            }
            kept[found++] = cell;
        }
    }
    for (int k = 0; k < found; ++k) total += kept[k]->items.count;
    if (all && total <= kCompared) {
        for (int k = 0; k < found; ++k) {
            uint32_t before = out->count;
            for (uint32_t i = 0; i < kept[k]->items.count; ++i) {
                void* item = kept[k]->items.data[i];
                bool seen = false;
                // A cell holds an item once, so only earlier cells' items are compared.
                for (uint32_t j = 0; j < before && !seen; ++j) seen = out->data[j] == item;
                if (seen) continue;
                __builtin_prefetch(item);
                append(out, item);
            }
        }
        return;
    }
    auto clear = [](CollisionCell* cell) {
        for (uint32_t i = 0; i < cell->items.count; ++i)
            static_cast<CollisionItem*>(cell->items.data[i])->flags &= static_cast<uint8_t>(~kVisited);
    };
    auto collect = [&](CollisionCell* cell) {
        for (uint32_t i = 0; i < cell->items.count; ++i) {
            CollisionItem* item = static_cast<CollisionItem*>(cell->items.data[i]);
            if (item->flags & kVisited) continue;
            item->flags |= kVisited;
            append(out, item);
        }
    };
    if (all) {
        for (int k = 0; k < found; ++k) clear(kept[k]);
        for (int k = 0; k < found; ++k) collect(kept[k]);
        return;
    }
    for (int cy = r.y0; cy <= r.y1; ++cy)
        for (int cx = r.x0; cx <= r.x1; ++cx)
            if (CollisionCell* cell = cw_cellAt(w, cx, cy, 0)) clear(cell);
    for (int cy = r.y0; cy <= r.y1; ++cy)
        for (int cx = r.x0; cx <= r.x1; ++cx)
            if (CollisionCell* cell = cw_cellAt(w, cx, cy, 0)) collect(cell);
}

// A sort key of a large item a range meets: the cell where a row-order
// walk of the range first meets the item's rect (its row, then its column),
// then the item's place in the world's list. Cells compare by the top 32 bits.
uint64_t cellPosition(int cx, int cy)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(cy - kCellMin)) << 16) |
           static_cast<uint64_t>(static_cast<uint32_t>(cx - kCellMin));
}

// The large items the range meets, as sort keys in w->largeKeys sorted in
// the order a row-order walk of the range meets them; their count. *keyed
// is false when there was no memory for the keys: then nothing is sorted.
uint32_t largeItemsMeeting(CollisionWorld* w, const CellRange& r, bool* keyed)
{
    *keyed = true;
    uint32_t n = 0;
    for (uint32_t i = 0; i < w->large.count; ++i)
        if (!isEmpty(intersect(itemRange(static_cast<CollisionItem*>(w->large.data[i])), r))) ++n;
    if (n == 0) return 0;
    if (w->largeKeysCapacity < n) {
        uint32_t capacity = n < 16u ? 16u : n;
        auto* keys = static_cast<uint64_t*>(qv_realloc(w->largeKeys, capacity * sizeof(uint64_t)));
        if (keys == nullptr) {
            *keyed = false;
            return n;
        }
        w->largeKeys = keys;
        w->largeKeysCapacity = capacity;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < w->large.count; ++i) {
        CellRange m = intersect(itemRange(static_cast<CollisionItem*>(w->large.data[i])), r);
        if (!isEmpty(m)) w->largeKeys[k++] = (cellPosition(m.x0, m.y0) << 32) | i;
    }
    std::sort(w->largeKeys, w->largeKeys + n);
    return n;
}

// The items of the cells of a range, each once, into out, in row order of
// the cells and each cell's own order. A large item comes where the walk
// first meets its rect, before that cell's items. Only cells that exist are
// looked for: a range wider than the cell table is found by walking the
// table. A few cells with few items (what a moving sprite covers) are
// merged by comparing pointers, which reads no item; larger ranges clear
// and set the items' visited marks.
void gatherItems(CollisionWorld* w, CellRange r, QVPtrArray* out)
{
    qv_ptrArray_removeAll(out);
    bool keyed = true;
    const uint32_t largeCount = w->large.count > 0 ? largeItemsMeeting(w, r, &keyed) : 0;
    const CellRange asked = r;
    r = intersect(r, cellBox(w)); // no cell lies outside the box
    const bool wide = cellsIn(r) > static_cast<int64_t>(w->cellMask) + 1;
    if (largeCount == 0 && !wide) {
        if (!isEmpty(r)) gatherFewItems(w, r, out);
        return;
    }
    QVPtrArray* listed = nullptr;
    if (wide) {
        // The range's cells from the table, sorted into row order; in table
        // order when there is no memory to list them.
        listed = &w->rangeCells;
        qv_ptrArray_removeAll(listed);
        for (uint32_t i = 0; i <= w->cellMask && listed != nullptr; ++i) {
            CollisionCell* cell = &w->cells[i];
            if (cell->used && r.contains(cell->x, cellRow(cell)) && !qv_ptrArray_add(listed, cell)) listed = nullptr;
        }
        if (listed != nullptr) {
            std::sort(reinterpret_cast<CollisionCell**>(listed->data),
                      reinterpret_cast<CollisionCell**>(listed->data) + listed->count,
                      [](const CollisionCell* a, const CollisionCell* b) {
                          return cellPosition(a->x, cellRow(a)) < cellPosition(b->x, cellRow(b));
                      });
        }
    }
    auto forEachCell = [&](auto&& visit) {
        if (listed != nullptr) {
            for (uint32_t i = 0; i < listed->count; ++i) visit(static_cast<CollisionCell*>(listed->data[i]));
        } else if (wide) {
            for (uint32_t i = 0; i <= w->cellMask; ++i)
                if (w->cells[i].used && r.contains(w->cells[i].x, cellRow(&w->cells[i]))) visit(&w->cells[i]);
        } else {
            for (int cy = r.y0; cy <= r.y1; ++cy)
                for (int cx = r.x0; cx <= r.x1; ++cx)
                    if (CollisionCell* cell = cw_cellAt(w, cx, cy, 0)) visit(cell);
        }
    };
    forEachCell([](CollisionCell* cell) {
        for (uint32_t i = 0; i < cell->items.count; ++i)
            static_cast<CollisionItem*>(cell->items.data[i])->flags &= static_cast<uint8_t>(~kVisited);
    });
    uint32_t nextLarge = 0;
    auto addLarge = [&](uint64_t key) { qv_ptrArray_add(out, w->large.data[key & 0xFFFFFFFFu]); };
    forEachCell([&](CollisionCell* cell) {
        if (keyed) {
            const uint64_t here = cellPosition(cell->x, cellRow(cell));
            while (nextLarge < largeCount && (w->largeKeys[nextLarge] >> 32) <= here) addLarge(w->largeKeys[nextLarge++]);
        }
        for (uint32_t i = 0; i < cell->items.count; ++i) {
            CollisionItem* item = static_cast<CollisionItem*>(cell->items.data[i]);
            if (item->flags & kVisited) continue;
            item->flags |= kVisited;
            append(out, item);
        }
    });
    if (keyed) {
        while (nextLarge < largeCount) addLarge(w->largeKeys[nextLarge++]);
    } else {
        for (uint32_t i = 0; i < w->large.count; ++i)
            if (!isEmpty(intersect(itemRange(static_cast<CollisionItem*>(w->large.data[i])), asked)))
                qv_ptrArray_add(out, w->large.data[i]);
    }
}

// Keeps the check ring at least twice as long as there are items, so that
// an item's previous check is still in it; a new ring starts empty.
void growCheckRing(CollisionWorld* w)
{
    size_t items = tommy_hashlin_count(&w->items);
    size_t slots = w->checkRing != nullptr ? static_cast<size_t>(w->checkRingMask) + 1 : 0;
    if (items * 2 <= slots) return;
    size_t wanted = slots == 0 ? 64 : slots;
    while (wanted < items * 2) wanted *= 2;
    if (wanted > (1u << 30)) return;
    auto* ring = static_cast<CollisionItem**>(qv_malloc(wanted * sizeof(CollisionItem*)));
    if (ring == nullptr) return;
    memset(ring, 0, wanted * sizeof(CollisionItem*));
    qv_free(w->checkRing);
    w->checkRing = ring;
    w->checkRingMask = static_cast<uint32_t>(wanted - 1);
}

void freeCheckRing(CollisionWorld* w)
{
    qv_free(w->checkRing);
    w->checkRing = nullptr;
    w->checkRingMask = 0;
    w->checkCount = 0;
    w->ahead[0].item = w->ahead[1].item = nullptr;
}

// The cells of a rect covering a few cells, for the look-ahead; false for
// a large or odd one.
bool fewCellsOf(const CollisionItem* item, CellRange* r)
{
    *r = itemRange(item);
    return !isEmpty(*r) && cellsIn(*r) <= 6 && cellInRange(r->x0, r->y0) && cellInRange(r->x1, r->y1);
}

// Records the item's check and asks for what the next checks will likely
// read, judging by the checks that followed the item's previous one, each
// a step further along than one check ago: the record of the fourth, the
// cell slots of the third, the items in the cells of the second and the
// sprites of the items in the cells of the first (whose masks a collision
// reads). The items named there may since have left the world: their
// records stay in the item pool, and only asking for memory depends on
// what they hold.
void lookAhead(CollisionWorld* w, CollisionItem* item)
{
    CollisionItem** ring = w->checkRing;
    if (ring == nullptr) return;
    const uint32_t mask = w->checkRingMask;
    const uint32_t now = w->checkCount++;
    const uint32_t last = item->checked;
    item->checked = now;
    ring[now & mask] = item;
    const uint32_t since = now - last;
    if (since < 5 || since > mask || ring[last & mask] != item) return;
    CollisionItem* next[4];
    for (uint32_t k = 0; k < 4; ++k) next[k] = ring[(last + 1 + k) & mask];
    if (next[3] != nullptr) __builtin_prefetch(next[3]);
    if (w->cellMask == 0) return;
    // The items of the cells worked out `ago` + 1 checks ago for the item.
    auto forEachItem = [&](CollisionItem* it, int ago, auto&& visit) {
        const CollisionLookAhead& a = w->ahead[ago];
        if (it == nullptr || it != a.item) return;
        for (int cy = a.top; cy <= a.bottom; ++cy) {
            for (int cx = a.left; cx <= a.right; ++cx) {
                CollisionCell* cell = findCell(w, cellKey(cx, cy));
                if (cell == nullptr) continue;
                const uint32_t n = cell->items.count < 8 ? cell->items.count : 8;
                for (uint32_t i = 0; i < n; ++i) visit(static_cast<CollisionItem*>(cell->items.data[i]));
            }
        }
    };
    forEachItem(next[0], 1, [](CollisionItem* i) { __builtin_prefetch(&i->sprite->groupMask); });
    forEachItem(next[1], 0, [](CollisionItem* i) { __builtin_prefetch(i); });
    w->ahead[1] = w->ahead[0];
    CollisionLookAhead& a = w->ahead[0];
    a.item = nullptr;
    CellRange r;
    if (next[2] != nullptr && fewCellsOf(next[2], &r)) {
        for (int cy = r.y0; cy <= r.y1; ++cy)
            for (int cx = r.x0; cx <= r.x1; ++cx)
            {
                // A cell pushed out of its home slot is most likely in the next.
                const uint32_t home = cellSlotOf(cellKey(cx, cy), w->cellMask);
                __builtin_prefetch(&w->cells[home]);
                __builtin_prefetch(&w->cells[(home + 1) & w->cellMask]);
            }
        a.item = next[2];
        a.left = r.x0;
        a.top = r.y0;
        a.right = r.x1;
        a.bottom = r.y1;
    }
}

void releaseAll(QVPtrArray* array, QVObjectCache* pool)
{
    for (uint32_t i = 0; i < array->count; ++i) qv_objectCache_releaseObject(pool, array->data[i]);
    qv_ptrArray_removeAll(array);
}

// Inserts before the first element the new one compares below, so equal
// elements keep the order they were found in.
void insertSorted(QVPtrArray* array, void* element, QVCompareFunction compare, QVObjectCache* pool)
{
    uint32_t i = 0;
    while (i < array->count && compare(element, array->data[i]) >= 0) ++i;
    if (!qv_ptrArray_insertAtIndex(array, element, static_cast<int>(i)))
        qv_objectCache_releaseObject(pool, element);
}

float signOfTruncated(float v)
{
    int t = truncToInt(v);
    return t > 0 ? 1.0f : (t < 0 ? -1.0f : 0.0f);
}

struct PairHit {
    float ti;
    float nx, ny;
    float touchX, touchY;
    uint8_t overlaps;
};

// Collision of the moving rect 1 heading for (gx, gy) with rect 2, through
// their difference rect.
bool detectCollision(float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2, float gx,
                     float gy, PairHit* hit)
{
    float dx = gx - x1, dy = gy - y1;
    float x = x2 - x1 - w1, y = y2 - y1 - h1, w = w1 + w2, h = h1 + h2;
    float t1, t2, nx1, ny1, nx2, ny2;
    if (-x > kEpsilon && -y > kEpsilon && x + w > kEpsilon && y + h > kEpsilon) {
        float px = fabsf(x) < fabsf(x + w) ? x : x + w;
        float py = fabsf(y) < fabsf(y + h) ? y : y + h;
        hit->ti = -minOf(w1, fabsf(px)) * minOf(h1, fabsf(py));
        hit->overlaps = 1;
        if (dx == 0.0f && dy == 0.0f) {
            if (fabsf(px) < fabsf(py))
                py = 0.0f;
            else
                px = 0.0f;
            hit->nx = signOfTruncated(px);
            hit->ny = signOfTruncated(py);
            hit->touchX = x1 + px;
            hit->touchY = y1 + py;
            return true;
        }
        t1 = -kTwoTo31;
        t2 = 1.0f;
        if (!cw_rect_getSegmentIntersectionIndices(x, y, w, h, 0.0f, 0.0f, dx, dy, &t1, &t2, &nx1, &ny1, &nx2, &ny2))
            return false;
        hit->nx = nx1;
        hit->ny = ny1;
        hit->touchX = x1 + dx * t1;
        hit->touchY = y1 + dy * t1;
        return true;
    }
    t1 = -kFloatMax;
    t2 = kFloatMax;
    if (!cw_rect_getSegmentIntersectionIndices(x, y, w, h, 0.0f, 0.0f, dx, dy, &t1, &t2, &nx1, &ny1, &nx2, &ny2))
        return false;
    if (!(t1 < 1.0f && (t1 + kEpsilon > 0.0f || (t1 == 0.0f && t2 > 0.0f)))) return false;
    hit->ti = t1;
    hit->overlaps = 0;
    hit->nx = nx1;
    hit->ny = ny1;
    hit->touchX = x1 + dx * t1;
    hit->touchY = y1 + dy * t1;
    return true;
}

void visitSegmentCell(CollisionWorld* w, int cx, int cy)
{
    if (!cellBox(w).contains(cx, cy)) return; // no cell there to look up
    CollisionCell* cell = cw_cellAt(w, cx, cy, 0);
    if (cell == nullptr || (cell->flags & kVisited)) return;
    cell->flags |= kVisited;
    for (uint32_t i = 0; i < cell->items.count; ++i)
        static_cast<CollisionItem*>(cell->items.data[i])->flags &= static_cast<uint8_t>(~kVisited);
    qv_ptrArray_add(&w->segmentCells, cell);
}

struct SegmentAxis {
    int step;
    float delta;
    float next;
};

SegmentAxis segmentAxis(int cell, float start, float end)
{
    int v = truncToInt(end - start);
    float fv = static_cast<float>(v);
    if (v > 0) return SegmentAxis{1, kCellSize / fv, (kCellSize * (static_cast<float>(cell) + fv) - start) / fv};
    if (v < 0)
        return SegmentAxis{-1, -kCellSize / fv, (kCellSize * (static_cast<float>(cell) + fv - 1.0f) - start) / fv};
    return SegmentAxis{0, kTwoTo31, kTwoTo31};
}

void initWorld(CollisionWorld* w)
{
    memset(w, 0, sizeof *w);
    w->serial = newWorldSerial();
    w->cellSize = 32;
    clearCellBox(w);
    tommy_hashlin_init(&w->items);
    qv_ptrArray_init(&w->large, 4);
    qv_ptrArray_init(&w->queryResults, 4);
    qv_ptrArray_init(&w->segmentCells, 4);
    qv_ptrArray_init(&w->segmentResults, 4);
    qv_ptrArray_init(&w->collisionResults, 4);
    qv_ptrArray_init(&w->projectResults, 4);
    qv_ptrArray_init(&w->visited, 4);
    qv_ptrArray_init(&w->candidates, 4);
    qv_ptrArray_init(&w->rangeCells, 4);
    qv_objectCache_init(&w->segmentPool, 2, sizeof(CollisionSegmentInfo));
    qv_objectCache_init(&w->collisionPool, 4, sizeof(CollisionInfo));
    qv_objectCache_init(&w->itemPool, 20, sizeof(CollisionItem));
}

void cw_resetItemVisitedAndHit(void* arg, void* obj)
{
    CollisionItem* item = static_cast<CollisionItem*>(obj);
    item->sprite->flags &= static_cast<uint16_t>(~kSpritePairDone);
    qv_ptrArray_add(static_cast<QVPtrArray*>(arg), item);
}

// Marks a check as running so that a response function that moves another
// sprite through the same world does not reuse the scratch arrays and pools
// of the move in progress.
struct BusyGuard {
    CollisionWorld* w;
    explicit BusyGuard(CollisionWorld* world) : w(world) { w->busy = 1; }
    ~BusyGuard() { w->busy = 0; }
};

} // namespace

extern "C" {

CollisionWorld* newCollisionWorld(void)
{
    CollisionWorld* w = static_cast<CollisionWorld*>(qv_malloc(sizeof(CollisionWorld)));
    if (w != nullptr) initWorld(w);
    return w;
}

void finalizeCollsionWorld(CollisionWorld* world)
{
    if (world == nullptr) {
        qv_nullCheckFailed("finalizeCollsionWorld", "world");
        return;
    }
    freeCells(world);
    tommy_hashlin_done(&world->items);
    qv_ptrArray_deinit(&world->large);
    qv_ptrArray_deinit(&world->rangeCells);
    qv_free(world->largeKeys);
    world->largeKeys = nullptr;
    world->largeKeysCapacity = 0;
    freeCheckRing(world);
    qv_ptrArray_deinit(&world->queryResults);
    qv_ptrArray_deinit(&world->segmentCells);
    qv_ptrArray_deinit(&world->segmentResults);
    qv_ptrArray_deinit(&world->collisionResults);
    qv_ptrArray_deinit(&world->projectResults);
    qv_ptrArray_deinit(&world->visited);
    qv_ptrArray_deinit(&world->candidates);
    qv_objectCache_deinit(&world->segmentPool);
    qv_objectCache_deinit(&world->collisionPool);
    qv_objectCache_deinit(&world->itemPool);
}

void resetCollisionWorld(CollisionWorld* world)
{
    if (world == nullptr) {
        qv_nullCheckFailed("resetCollisionWorld", "world");
        return;
    }
    freeCells(world);
    tommy_hashlin_done(&world->items);
    tommy_hashlin_init(&world->items);
    world->serial = newWorldSerial(); // the items go, and with them every shortcut to one
    qv_ptrArray_reset(&world->large, 4);
    qv_ptrArray_reset(&world->rangeCells, 4);
    qv_free(world->largeKeys);
    world->largeKeys = nullptr;
    world->largeKeysCapacity = 0;
    freeCheckRing(world); // it names the items that go
    qv_ptrArray_reset(&world->queryResults, 4);
    qv_ptrArray_reset(&world->segmentCells, 4);
    qv_ptrArray_reset(&world->segmentResults, 4);
    qv_ptrArray_reset(&world->collisionResults, 4);
    qv_ptrArray_reset(&world->projectResults, 4);
    qv_ptrArray_reset(&world->visited, 4);
    qv_ptrArray_reset(&world->candidates, 4);
    qv_objectCache_reset(&world->segmentPool);
    qv_objectCache_reset(&world->collisionPool);
    qv_objectCache_reset(&world->itemPool);
}

int equalCollisionItems(const void* sprite, const void* item)
{
    return static_cast<const CollisionItem*>(item)->sprite == sprite ? 0 : 1;
}

CollisionCell* cw_cellAt(CollisionWorld* world, int cellX, int cellY, int create)
{
    if (world == nullptr) return nullptr;
    if (!cellInRange(cellX, cellY)) return nullptr;
    uint32_t key = cellKey(cellX, cellY);
    CollisionCell* cell = findCell(world, key);
    if (cell != nullptr || !create) return cell;
    // The table stays at most half full, so probe runs stay short.
    if ((world->cellCount + 1u) * 2u > world->cellMask + 1u && !growCells(world)) return nullptr;
    uint32_t i = cellSlotOf(key, world->cellMask);
    while (world->cells[i].used) i = (i + 1) & world->cellMask;
    cell = &world->cells[i];
    cell->x = static_cast<int16_t>(cellX);
    cell->y = static_cast<uint16_t>(cellY);
    cell->flags = 0;
    cell->used = 1;
    initCellItems(cell);
    ++world->cellCount;
    growCellBox(world, cellX, cellY);
    return cell;
}

int collisionWorld_hasItem(CollisionWorld* world, LCDSprite* sprite, CollisionItem** item)
{
    CollisionItem* found = (world != nullptr && sprite != nullptr) ? findItem(world, sprite) : nullptr;
    if (item != nullptr) *item = found;
    return found != nullptr;
}

CollisionItem* collisionWorld_addSprite(CollisionWorld* world, LCDSprite* sprite)
{
    if (world == nullptr) {
        qv_nullCheckFailed("collisionWorld_addSprite", "world");
        return nullptr;
    }
    if (sprite == nullptr) {
        qv_nullCheckFailed("collisionWorld_addSprite", "sprite");
        return nullptr;
    }
    if (findItem(world, sprite) != nullptr) return nullptr;
    CollisionItem* item = static_cast<CollisionItem*>(qv_objectCache_dequeObject(&world->itemPool));
    if (item == nullptr) return nullptr;
    QVRect r = LCDSprite_getScreenCollideRect(sprite);
    item->x = r.x;
    item->y = r.y;
    item->width = r.width;
    item->height = r.height;
    item->sprite = sprite;
    item->flags = 0;
    item->checked = world->checkCount - 1; // no check of this item yet
    tommy_hashlin_insert(&world->items, &item->node, item, spriteHash(sprite));
    growCheckRing(world);
    sprite->collisionItem = item;
    sprite->collisionWorld = world->serial;
    enterCells(world, item, rangeOf(r.x, r.y, r.width, r.height));
    return item;
}

void collisionWorld_removeSprite(CollisionWorld* world, LCDSprite* sprite)
{
    if (sprite == nullptr) {
        qv_nullCheckFailed("collisionWorld_removeSprite", "sprite");
        return;
    }
    if (world == nullptr) {
        qv_nullCheckFailed("collisionWorld_removeSprite", "world");
        return;
    }
    CollisionItem* item = static_cast<CollisionItem*>(
        tommy_hashlin_remove(&world->items, equalCollisionItems, sprite, spriteHash(sprite)));
    if (item == nullptr) return;
    leaveCells(world, item, itemRange(item));
    // Results of earlier queries may still point at the item; they hold a
    // pool object that is only reused, never freed, before the world goes.
    qv_ptrArray_remove(&world->visited, item);
    if (sprite->collisionItem == item) {
        sprite->collisionItem = nullptr;
        sprite->collisionWorld = 0;
    }
    qv_objectCache_releaseObject(&world->itemPool, item);
}

int collisionWorld_updateSprite(CollisionWorld* world, LCDSprite* sprite)
{
    if (sprite == nullptr) {
        qv_nullCheckFailed("collisionWorld_updateSprite", "sprite");
        return 0;
    }
    if (world == nullptr) {
        qv_nullCheckFailed("collisionWorld_updateSprite", "world");
        return 0;
    }
    if (sprite->collideRect.width == 0.0f || sprite->collideRect.height == 0.0f) return 0;
    CollisionItem* item = findItem(world, sprite);
    if (item == nullptr) return 0;
    QVRect r = LCDSprite_getScreenCollideRect(sprite);
    return collisionWorld_update(world, item, r.x, r.y, r.width, r.height);
}

int collisionWorld_update(CollisionWorld* world, CollisionItem* item, float x, float y, float width, float height)
{
    if (item == nullptr) {
        qv_nullCheckFailed("collisionWorld_update", "item");
        return 0;
    }
    if (world == nullptr) {
        qv_nullCheckFailed("collisionWorld_update", "world");
        return 0;
    }
    if (item->x == x && item->y == y && item->width == width && item->height == height) return 1;
    CellRange from = itemRange(item);
    CellRange to = rangeOf(x, y, width, height);
    if ((item->flags & kLarge) || isLargeRange(to)) {
        // Into, out of or within the list of large items.
        if (!(item->flags & kLarge) || !isLargeRange(to)) {
            leaveCells(world, item, from);
            enterCells(world, item, to);
        }
    } else if (from.x0 != to.x0 || from.y0 != to.y0 || from.x1 != to.x1 || from.y1 != to.y1) {
        for (int cy = from.y0; cy <= from.y1; ++cy)
            for (int cx = from.x0; cx <= from.x1; ++cx)
                if (!to.contains(cx, cy)) removeItemFromCell(world, cx, cy, item);
        for (int cy = to.y0; cy <= to.y1; ++cy)
            for (int cx = to.x0; cx <= to.x1; ++cx)
                if (!from.contains(cx, cy)) addItemToCell(world, cx, cy, item);
    }
    item->x = x;
    item->y = y;
    item->width = width;
    item->height = height;
    return 1;
}

int cw_rect_getSegmentIntersectionIndices(float x, float y, float w, float h, float x1, float y1, float x2,
                                          float y2, float* t1, float* t2, float* nx1, float* ny1, float* nx2,
                                          float* ny2)
{
    float dx = x2 - x1, dy = y2 - y1;
    float lo = *t1, hi = *t2;
    float ex = 0.0f, ey = 0.0f, xx = 0.0f, xy = 0.0f;
    const float sides[4][4] = {
        {-1.0f, 0.0f, -dx, x1 - x},
        {1.0f, 0.0f, dx, x + w - x1},
        {0.0f, -1.0f, -dy, y1 - y},
        {0.0f, 1.0f, dy, y + h - y1},
    };
    for (const auto& side : sides) {
        float p = side[2], q = side[3];
        if (p == 0.0f) {
            if (q <= 0.0f) return 0;
            continue;
        }
        float r = q / p;
        if (p < 0.0f) {
            if (r > hi) return 0;
            if (r > lo) {
                lo = r;
                ex = side[0];
                ey = side[1];
            }
        } else {
            if (r < lo) return 0;
            if (r < hi) {
                hi = r;
                xx = side[0];
                xy = side[1];
            }
        }
    }
    *t1 = lo;
    *t2 = hi;
    *nx1 = ex;
    *ny1 = ey;
    *nx2 = xx;
    *ny2 = xy;
    return 1;
}

int cw_sortByTiAndDistance(const void* pa, const void* pb)
{
    const CollisionInfo* a = static_cast<const CollisionInfo*>(pa);
    const CollisionInfo* b = static_cast<const CollisionInfo*>(pb);
    if (a->ti != b->ti) return a->ti < b->ti ? -1 : 1;
    const QVRect& i = a->itemRect;
    float ax = i.x - a->otherRect.x + (i.width - a->otherRect.width) * 0.5f;
    float ay = i.y - a->otherRect.y + (i.height - a->otherRect.height) * 0.5f;
    float bx = i.x - b->otherRect.x + (i.width - b->otherRect.width) * 0.5f;
    float by = i.y - b->otherRect.y + (i.height - b->otherRect.height) * 0.5f;
    return truncToInt((ax * ax + ay * ay) - (bx * bx + by * by));
}

int cw_weight_sort(const void* pa, const void* pb)
{
    float a = static_cast<const CollisionSegmentInfo*>(pa)->weight;
    float b = static_cast<const CollisionSegmentInfo*>(pb)->weight;
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // extern "C"

namespace {

QVPtrArray* project(CollisionWorld* world, CollisionItem* item, int bounceMode, float x, float y, float width,
                    float height, float goalX, float goalY)
{
    QVPtrArray* results = &world->projectResults;
    releaseAll(results, &world->collisionPool);
    float left = minOf(goalX, x), top = minOf(goalY, y);
    float right = maxOf(goalX + width, x + width), bottom = maxOf(goalY + height, y + height);
    CellRange cells{cellOf(left), cellOf(top), cellEnd(right), cellEnd(bottom)};
    gatherItems(world, cells, &world->candidates);
    LCDSprite* a = item->sprite;
    // A rect farther from the swept area than a contact slightly behind the
    // start could reach cannot collide; it is passed over without clipping.
    float margin = 1.0f + 1e-4f * (fabsf(goalX - x) + fabsf(goalY - y));
    float nearLeft = left - margin, nearRight = right + margin;
    float nearTop = top - margin, nearBottom = bottom + margin;
    // The rect tests first: they read only the item, while the masks are
    // in the sprite, another record (and cache line) per candidate, asked
    // for only when the rects meet. Every test is taken, so the order they
    // are taken in changes no result.
    QVPtrArray* near = &world->candidates;
    uint32_t nearCount = 0;
    for (uint32_t i = 0; i < near->count; ++i) {
        CollisionItem* other = static_cast<CollisionItem*>(near->data[i]);
        if (other == item || other->x > nearRight || other->x + other->width < nearLeft || other->y > nearBottom ||
            other->y + other->height < nearTop)
            continue;
        near->data[nearCount++] = other;
    }
    near->count = nearCount;
    for (uint32_t i = 0; i < near->count; ++i) {
        CollisionItem* other = static_cast<CollisionItem*>(near->data[i]);
        if (bounceMode == 0) {
            if (qv_ptrArray_exists(&world->visited, other)) continue;
        } else if (world->visited.count > 0 && world->visited.data[world->visited.count - 1] == other) {
            continue;
        }
        PairHit hit;
        if (!detectCollision(x, y, width, height, other->x, other->y, other->width, other->height, goalX, goalY,
                             &hit))
            continue;
        if (!masksAllow(a, other->sprite)) continue;
        CollisionInfo* c = static_cast<CollisionInfo*>(qv_objectCache_dequeObject(&world->collisionPool));
        if (c == nullptr) break;
        // Every field is set (a library memset of the record costs more than the rest).
        c->item = item;
        c->other = other;
        c->slideX = c->slideY = 0.0f;
        c->bounceX = c->bounceY = 0.0f;
        c->overlaps = hit.overlaps;
        c->ti = hit.ti;
        c->moveX = goalX - x;
        c->moveY = goalY - y;
        c->normalX = hit.nx;
        c->normalY = hit.ny;
        c->touchX = hit.touchX;
        c->touchY = hit.touchY;
        c->itemRect = QVRect{x, y, width, height};
        c->otherRect = QVRect{other->x, other->y, other->width, other->height};
        c->responseType = a->collisionResponse != nullptr ? a->collisionResponse(a, other->sprite)
                                                          : kCollisionTypeFreeze;
        insertSorted(results, c, cw_sortByTiAndDistance, &world->collisionPool);
    }
    return results;
}

} // namespace

extern "C" {

QVPtrArray* collisionWorld_project(CollisionWorld* world, CollisionItem* item, int bounceMode, float x, float y,
                                   float width, float height, float goalX, float goalY)
{
    if (world == nullptr) {
        qv_nullCheckFailed("collisionWorld_project", "world");
        return nullptr;
    }
    if (item == nullptr) {
        qv_nullCheckFailed("collisionWorld_project", "item");
        return nullptr;
    }
    // Inside a check the projection results are that check's own.
    if (world->busy) {
        logErrorToConsole("collisionWorld_project: called while a collision check is running");
        return &noCollisions;
    }
    return project(world, item, bounceMode, x, y, width, height, goalX, goalY);
}

CollisionItem* collisionWorld_check(CollisionWorld* world, LCDSprite* sprite, float goalX, float goalY,
                                    float* actualX, float* actualY, QVPtrArray** collisions)
{
    float ax = goalX, ay = goalY;
    CollisionItem* item = nullptr;
    if (world == nullptr) {
        qv_nullCheckFailed("collisionWorld_check", "world");
    } else if (world->busy) {
        // Called from a response function during another check: answered
        // as if nothing were in the way, leaving the running check intact.
        logErrorToConsole("collisionWorld_check: called again while a collision check is running");
    } else {
        BusyGuard busy(world);
        QVPtrArray* results = &world->collisionResults;
        releaseAll(results, &world->collisionPool);
        item = sprite != nullptr ? findItem(world, sprite) : nullptr;
        if (item != nullptr) {
            lookAhead(world, item);
            qv_ptrArray_removeAll(&world->visited);
            qv_ptrArray_add(&world->visited, item);
            float x = item->x, y = item->y, w = item->width, h = item->height;
            QVPtrArray* cols = project(world, item, 0, x, y, w, h, goalX, goalY);
            bool stopped = false;
            int passes = 0;
            while (cols->count > 0) {
                CollisionInfo* c = static_cast<CollisionInfo*>(qv_ptrArray_removeElementAtIndex(cols, 0));
                releaseAll(cols, &world->collisionPool);
                qv_ptrArray_add(&world->visited, c->other);
                if (!qv_ptrArray_add(results, c)) {
                    qv_objectCache_releaseObject(&world->collisionPool, c);
                    ax = x;
                    ay = y;
                    stopped = true;
                    break;
                }
                if (++passes >= kMaxResponsePasses) {
                    ax = c->touchX;
                    ay = c->touchY;
                    stopped = true;
                    break;
                }
                bool moving = c->moveX != 0.0f || c->moveY != 0.0f;
                switch (c->responseType) {
                case kCollisionTypeOverlap:
                    cols = project(world, item, 0, x, y, w, h, goalX, goalY);
                    break;
                case kCollisionTypeBounce: {
                    float bx = c->touchX, by = c->touchY;
                    if (moving) {
                        float rx = goalX - c->touchX, ry = goalY - c->touchY;
                        if (c->normalX == 0.0f)
                            ry = -ry;
                        else
                            rx = -rx;
                        bx += rx;
                        by += ry;
                    }
                    c->bounceX = bx;
                    c->bounceY = by;
                    goalX = bx;
                    goalY = by;
                    cols = project(world, item, 1, c->touchX, c->touchY, w, h, goalX, goalY);
                    break;
                }
                case kCollisionTypeFreeze:
                    ax = c->touchX;
                    ay = c->touchY;
                    stopped = true;
                    break;
                default:
                    if (moving) {
                        if (c->normalX != 0.0f)
                            goalX = c->touchX;
                        else
                            goalY = c->touchY;
                    } else {
                        goalX = c->touchX;
                        goalY = c->touchY;
                    }
                    c->slideX = goalX;
                    c->slideY = goalY;
                    cols = project(world, item, 0, c->touchX, c->touchY, w, h, goalX, goalY);
                    break;
                }
                if (stopped) break;
            }
            if (!stopped) {
                ax = goalX;
                ay = goalY;
            }
        }
    }
    if (actualX != nullptr) *actualX = ax;
    if (actualY != nullptr) *actualY = ay;
    if (collisions != nullptr) *collisions = item != nullptr || (world != nullptr && !world->busy) ? &world->collisionResults : &noCollisions;
    return item;
}

int collisionWorld_move(CollisionWorld* world, LCDSprite* sprite, float goalX, float goalY, float* actualX,
                        float* actualY, QVPtrArray** collisions)
{
    float ax, ay;
    CollisionItem* item = collisionWorld_check(world, sprite, goalX, goalY, &ax, &ay, collisions);
    if (actualX != nullptr) *actualX = ax;
    if (actualY != nullptr) *actualY = ay;
    if (item == nullptr) return 0;
    collisionWorld_update(world, item, ax, ay, item->width, item->height);
    return 1;
}

QVPtrArray* collisionItemsInCellsInRect(CollisionWorld* world, int cellX, int cellY, int cellsAcross,
                                        int cellsDown)
{
    if (world == nullptr) return nullptr;
    // Cells past the ones a key can name hold nothing.
    auto clamp = [](int64_t v) { return static_cast<int>(v < kCellMin - 1 ? kCellMin - 1 : (v > kCellMax + 1 ? kCellMax + 1 : v)); };
    CellRange r{clamp(cellX), clamp(cellY), clamp(static_cast<int64_t>(cellX) + cellsAcross - 1),
                clamp(static_cast<int64_t>(cellY) + cellsDown - 1)};
    gatherItems(world, r, &world->queryResults);
    return &world->queryResults;
}

QVPtrArray* collisionWorld_queryPoint(CollisionWorld* world, float x, float y)
{
    if (world == nullptr) return nullptr;
    QVPtrArray* out = &world->queryResults;
    qv_ptrArray_removeAll(out);
    auto inside = [&](const CollisionItem* item) {
        return x - item->x > kEpsilon && y - item->y > kEpsilon && item->x + item->width - x > kEpsilon &&
               item->y + item->height - y > kEpsilon;
    };
    int cx = cellOf(x), cy = cellOf(y);
    if (world->large.count > 0) {
        // The point's cell as a range: the large items over it, then its own.
        gatherItems(world, CellRange{cx, cy, cx, cy}, out);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < out->count; ++i)
            if (inside(static_cast<CollisionItem*>(out->data[i]))) out->data[kept++] = out->data[i];
        out->count = kept;
        return out;
    }
    CollisionCell* cell = cw_cellAt(world, cx, cy, 0);
    if (cell == nullptr) return out;
    for (uint32_t i = 0; i < cell->items.count; ++i)
        if (inside(static_cast<CollisionItem*>(cell->items.data[i]))) qv_ptrArray_add(out, cell->items.data[i]);
    return out;
}

QVPtrArray* collisionWorld_queryRect(CollisionWorld* world, float x, float y, float width, float height)
{
    if (world == nullptr) return nullptr;
    QVPtrArray* out = &world->queryResults;
    gatherItems(world, rangeOf(x, y, width, height), out);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < out->count; ++i) {
        CollisionItem* item = static_cast<CollisionItem*>(out->data[i]);
        if (strictOverlap(item, x, y, width, height)) out->data[kept++] = item;
    }
    out->count = kept;
    return out;
}

QVPtrArray* cw_spritesOverlappingSprite(CollisionWorld* world, LCDSprite* sprite)
{
    if (world == nullptr || sprite == nullptr) return nullptr;
    CollisionItem* item = findItem(world, sprite);
    if (item == nullptr) return nullptr;
    QVPtrArray* out = &world->queryResults;
    gatherItems(world, rangeOf(item->x, item->y, item->width, item->height), out);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < out->count; ++i) {
        CollisionItem* other = static_cast<CollisionItem*>(out->data[i]);
        if (other == item || !masksAllow(sprite, other->sprite)) continue;
        if (strictOverlap(other, item->x, item->y, item->width, item->height)) out->data[kept++] = other->sprite;
    }
    out->count = kept;
    return out;
}

QVPtrArray* cw_allOverlappingSprites(CollisionWorld* world)
{
    if (world == nullptr) return nullptr;
    QVPtrArray* out = &world->queryResults;
    qv_ptrArray_removeAll(out);
    // The item list lives in the visited array while this runs, which a
    // running check (calling a response function) still needs.
    if (world->busy) {
        logErrorToConsole("cw_allOverlappingSprites: called while a collision check is running");
        return out;
    }
    QVPtrArray* all = &world->visited;
    qv_ptrArray_removeAll(all);
    tommy_hashlin_foreach_arg(&world->items, cw_resetItemVisitedAndHit, all);
    for (uint32_t i = 0; i < all->count; ++i) {
        CollisionItem* a = static_cast<CollisionItem*>(all->data[i]);
        gatherItems(world, rangeOf(a->x, a->y, a->width, a->height), &world->candidates);
        LCDSprite* sa = a->sprite;
        for (uint32_t j = 0; j < world->candidates.count; ++j) {
            CollisionItem* b = static_cast<CollisionItem*>(world->candidates.data[j]);
            LCDSprite* sb = b->sprite;
            if (b == a || (sb->flags & kSpritePairDone)) continue;
            if (!strictOverlap(b, a->x, a->y, a->width, a->height)) continue;
            bool masks = (sa->collidesWithMask & sb->groupMask) != 0 || (sb->collidesWithMask & sa->groupMask) != 0 ||
                         (sa->collidesWithMask == 0 && sa->groupMask == 0 && sb->collidesWithMask == 0 &&
                          sb->groupMask == 0);
            if (!masks) continue;
            qv_ptrArray_add(out, sa);
            qv_ptrArray_add(out, sb);
        }
        sa->flags |= kSpritePairDone;
    }
    qv_ptrArray_removeAll(all);
    return out;
}

QVPtrArray* cw_getInfoAboutItemsTouchedBySegment(CollisionWorld* world, float x1, float y1, float x2, float y2)
{
    if (world == nullptr) return nullptr;
    QVPtrArray* out = &world->segmentResults;
    releaseAll(out, &world->segmentPool);
    qv_ptrArray_removeAll(&world->segmentCells);

    int cx = cellOf(x1), cy = cellOf(y1);
    int cx2 = cellOf(x2), cy2 = cellOf(y2);
    SegmentAxis ax = segmentAxis(cx, x1, x2);
    SegmentAxis ay = segmentAxis(cy, y1, y2);
    auto distance = [&]() { return static_cast<int64_t>(abs(cx - cx2)) + abs(cy - cy2); };
    // A correct walk needs fewer steps than this; a walk whose steps were
    // truncated to 0 or point away from the end stops here instead of
    // going on for ever.
    int64_t budget = distance();
    visitSegmentCell(world, cx, cy);
    while (distance() > 1 && budget-- > 0) {
        if (ax.next < ay.next) {
            cx += ax.step;
            ax.next += ax.delta;
        } else {
            if (ax.next == ay.next) visitSegmentCell(world, cx + ax.step, cy);
            cy += ay.step;
            ay.next += ay.delta;
        }
        visitSegmentCell(world, cx, cy);
    }
    if (cx != cx2 || cy != cy2) visitSegmentCell(world, cx2, cy2);

    auto consider = [&](CollisionItem* item) {
        float t1 = 0.0f, t2 = 1.0f, n[4];
        if (!cw_rect_getSegmentIntersectionIndices(item->x, item->y, item->width, item->height, x1, y1, x2, y2, &t1,
                                                   &t2, &n[0], &n[1], &n[2], &n[3]))
            return;
        if (!((0.0f < t1 && t1 < 1.0f) || (0.0f < t2 && t2 < 1.0f))) return;
        float u1 = -kTwoTo31, u2 = kTwoTo31;
        cw_rect_getSegmentIntersectionIndices(item->x, item->y, item->width, item->height, x1, y1, x2, y2, &u1, &u2,
                                              &n[0], &n[1], &n[2], &n[3]);
        CollisionSegmentInfo* info = static_cast<CollisionSegmentInfo*>(qv_objectCache_dequeObject(&world->segmentPool));
        if (info == nullptr) return;
        memset(info, 0, sizeof *info);
        info->item = item;
        info->ti1 = t1;
        info->ti2 = t2;
        info->weight = minOf(u1, u2);
        insertSorted(out, info, cw_weight_sort, &world->segmentPool);
    };
    for (uint32_t i = 0; i < world->segmentCells.count; ++i) {
        CollisionCell* cell = static_cast<CollisionCell*>(world->segmentCells.data[i]);
        for (uint32_t j = 0; j < cell->items.count; ++j) {
            CollisionItem* item = static_cast<CollisionItem*>(cell->items.data[j]);
            if (item->flags & kVisited) continue;
            item->flags |= kVisited;
            consider(item);
        }
        cell->flags &= static_cast<uint8_t>(~kVisited);
    }
    // Large items are in no cell: those whose cells meet the cells from one
    // end of the segment to the other are clipped after the cells' items.
    const CellRange ends{cellOf(x1) < cellOf(x2) ? cellOf(x1) : cellOf(x2),
                         cellOf(y1) < cellOf(y2) ? cellOf(y1) : cellOf(y2),
                         cellOf(x1) < cellOf(x2) ? cellOf(x2) : cellOf(x1),
                         cellOf(y1) < cellOf(y2) ? cellOf(y2) : cellOf(y1)};
    for (uint32_t i = 0; i < world->large.count; ++i) {
        CollisionItem* item = static_cast<CollisionItem*>(world->large.data[i]);
        if (!isEmpty(intersect(itemRange(item), ends))) consider(item);
    }
    return out;
}

QVPtrArray* collisionWorld_querySegment(CollisionWorld* world, float x1, float y1, float x2, float y2)
{
    return cw_getInfoAboutItemsTouchedBySegment(world, x1, y1, x2, y2);
}

QVPtrArray* collisionWorld_querySegmentWithCoords(CollisionWorld* world, float x1, float y1, float x2, float y2)
{
    QVPtrArray* out = cw_getInfoAboutItemsTouchedBySegment(world, x1, y1, x2, y2);
    if (out == nullptr) return nullptr;
    float dx = x2 - x1, dy = y2 - y1;
    for (uint32_t i = 0; i < out->count; ++i) {
        CollisionSegmentInfo* info = static_cast<CollisionSegmentInfo*>(out->data[i]);
        info->entryX = x1 + dx * info->ti1;
        info->entryY = y1 + dy * info->ti1;
        info->exitX = x1 + dx * info->ti2;
        info->exitY = y1 + dy * info->ti2;
        info->weight = 0.0f;
    }
    return out;
}

} // extern "C"
