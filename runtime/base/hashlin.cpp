#include "base/hashlin.h"

#include <string.h>

#include "base/mem.h"

// Each bucket is a doubly linked list whose first node keeps a pointer to the
// last one in its prev field, so appending is O(1) and insertion order is
// kept. A bucket index is the low bits of the hash; doubling splits bucket i
// into i and i + old count by the next hash bit, halving merges them back,
// and both walk the lists in order, so nodes of one hash never change their
// relative order.
namespace {

tommy_hashlin_node** buckets(tommy_hashlin* table)
{
    return table->bucket != nullptr ? table->bucket : table->startBucket;
}

tommy_hashlin_node** headFor(tommy_hashlin* table, tommy_hash_t hash)
{
    return &buckets(table)[hash & (table->bucketCount - 1)];
}

void append(tommy_hashlin_node** head, tommy_hashlin_node* node)
{
    node->next = nullptr;
    if (*head == nullptr) {
        node->prev = node;
        *head = node;
        return;
    }
    tommy_hashlin_node* last = (*head)->prev;
    last->next = node;
    node->prev = last;
    (*head)->prev = node;
}

void unlink(tommy_hashlin_node** head, tommy_hashlin_node* node)
{
    if (node == *head) {
        *head = node->next;
        if (*head != nullptr) (*head)->prev = node->prev;
    } else {
        node->prev->next = node->next;
        if (node->next != nullptr)
            node->next->prev = node->prev;
        else
            (*head)->prev = node->prev;
    }
    node->next = nullptr;
    node->prev = nullptr;
}

// Moves the nodes of bucket `low` whose hash has the bit `highBit` set into
// bucket `low + highBit`, keeping the order of both.
void split(tommy_hashlin_node** array, uint32_t low, uint32_t highBit)
{
    tommy_hashlin_node* node = array[low];
    array[low] = nullptr;
    array[low + highBit] = nullptr;
    while (node != nullptr) {
        tommy_hashlin_node* next = node->next;
        append(&array[(node->hash & highBit) != 0 ? low + highBit : low], node);
        node = next;
    }
}

// Appends the list of bucket `high` to the list of bucket `low`.
void merge(tommy_hashlin_node** array, uint32_t low, uint32_t high)
{
    tommy_hashlin_node* moved = array[high];
    array[high] = nullptr;
    if (moved == nullptr) return;
    tommy_hashlin_node* head = array[low];
    if (head == nullptr) {
        array[low] = moved;
        return;
    }
    tommy_hashlin_node* last = head->prev;
    tommy_hashlin_node* movedLast = moved->prev;
    last->next = moved;
    moved->prev = last;
    head->prev = movedLast;
}

void grow(tommy_hashlin* table)
{
    uint32_t oldCount = table->bucketCount;
    if (oldCount > UINT32_MAX / 2) return;
    uint32_t newCount = oldCount * 2;
    size_t bytes = static_cast<size_t>(newCount) * sizeof(tommy_hashlin_node*);
    tommy_hashlin_node** array;
    if (table->bucket == nullptr) {
        array = static_cast<tommy_hashlin_node**>(qv_malloc(bytes));
        if (array == nullptr) return;
        memcpy(array, table->startBucket, sizeof(table->startBucket));
        memset(table->startBucket, 0, sizeof(table->startBucket));
    } else {
        array = static_cast<tommy_hashlin_node**>(qv_realloc(table->bucket, bytes));
        if (array == nullptr) return;
    }
    for (uint32_t i = 0; i < oldCount; ++i) split(array, i, oldCount);
    table->bucket = array;
    table->bucketCount = newCount;
}

void shrink(tommy_hashlin* table)
{
    uint32_t newCount = table->bucketCount / 2;
    tommy_hashlin_node** array = table->bucket;
    for (uint32_t i = 0; i < newCount; ++i) merge(array, i, i + newCount);
    table->bucketCount = newCount;
    if (newCount == TOMMY_HASHLIN_START_BUCKETS) {
        memcpy(table->startBucket, array, sizeof(table->startBucket));
        qv_free(array);
        table->bucket = nullptr;
        return;
    }
    // A failed shrink of the storage keeps the larger block, which serves.
    void* smaller = qv_realloc(array, static_cast<size_t>(newCount) * sizeof(tommy_hashlin_node*));
    if (smaller != nullptr) table->bucket = static_cast<tommy_hashlin_node**>(smaller);
}

void shrinkIfSparse(tommy_hashlin* table)
{
    while (!table->iterating && table->bucket != nullptr && table->count < table->bucketCount / 4)
        shrink(table);
}

tommy_hashlin_node* find(tommy_hashlin* table, tommy_compare_func* compare, const void* arg, tommy_hash_t hash)
{
    for (tommy_hashlin_node* node = *headFor(table, hash); node != nullptr; node = node->next)
        if (node->hash == hash && compare(arg, node->data) == 0) return node;
    return nullptr;
}

// Byte-range hashing.
uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Folds one 32-bit word into the running state: the word is spread by a
// multiplication, the state rotated so successive words land on different
// bits, and multiplied again.
uint32_t absorb(uint32_t state, uint32_t word)
{
    state ^= word * 0x9E3779B1u;
    state = rotateLeft(state, 13);
    return state * 0xC6BC2793u + 0x2F1E8D05u;
}

}  // namespace

extern "C" {

void tommy_hashlin_init(tommy_hashlin* table)
{
    if (table == nullptr) return;
    table->bucket = nullptr;
    memset(table->startBucket, 0, sizeof(table->startBucket));
    table->bucketCount = TOMMY_HASHLIN_START_BUCKETS;
    table->iterating = 0;
    table->count = 0;
}

void tommy_hashlin_done(tommy_hashlin* table)
{
    if (table == nullptr) return;
    if (table->bucket != nullptr) qv_free(table->bucket);
    tommy_hashlin_init(table);
}

void tommy_hashlin_insert(tommy_hashlin* table, tommy_hashlin_node* node, void* data, tommy_hash_t hash)
{
    if (table == nullptr || node == nullptr) return;
    node->data = data;
    node->hash = hash;
    append(headFor(table, hash), node);
    ++table->count;
    if (table->count > table->bucketCount && !table->iterating) grow(table);
}

void* tommy_hashlin_remove_existing(tommy_hashlin* table, tommy_hashlin_node* node)
{
    if (table == nullptr || node == nullptr || node->prev == nullptr) return nullptr;
    unlink(headFor(table, node->hash), node);
    --table->count;
    shrinkIfSparse(table);
    return node->data;
}

void* tommy_hashlin_remove(tommy_hashlin* table, tommy_compare_func* compare, const void* arg, tommy_hash_t hash)
{
    if (table == nullptr || compare == nullptr) return nullptr;
    tommy_hashlin_node* node = find(table, compare, arg, hash);
    return node != nullptr ? tommy_hashlin_remove_existing(table, node) : nullptr;
}

void* tommy_hashlin_search(tommy_hashlin* table, tommy_compare_func* compare, const void* arg, tommy_hash_t hash)
{
    if (table == nullptr || compare == nullptr) return nullptr;
    tommy_hashlin_node* node = find(table, compare, arg, hash);
    return node != nullptr ? node->data : nullptr;
}

tommy_hashlin_node* tommy_hashlin_bucket(tommy_hashlin* table, tommy_hash_t hash)
{
    return table != nullptr ? *headFor(table, hash) : nullptr;
}

size_t tommy_hashlin_count(tommy_hashlin* table) { return table != nullptr ? table->count : 0; }

void tommy_hashlin_foreach_arg(tommy_hashlin* table, tommy_foreach_arg_func* func, void* arg)
{
    if (table == nullptr || func == nullptr) return;
    ++table->iterating;
    for (uint32_t i = 0; i < table->bucketCount; ++i) {
        tommy_hashlin_node* node = buckets(table)[i];
        while (node != nullptr) {
            // Read on before the call: it may remove or free this record.
            tommy_hashlin_node* next = node->next;
            func(arg, node->data);
            node = next;
        }
    }
    --table->iterating;
    shrinkIfSparse(table);
}

// ---------------------------------------------------------------------------
// Hash functions. Each integer hash alternates xor-shifts, which carry high
// bits down, with multiplications by odd constants, which carry low bits up;
// two rounds make every output bit depend on every input bit about evenly.

uint32_t tommy_inthash_u32(uint32_t key)
{
    key ^= key >> 16;
    key *= 0xA4D94A4Fu;
    key ^= key >> 15;
    key *= 0x7C2B56E3u;
    key ^= key >> 16;
    return key;
}

uint64_t tommy_inthash_u64(uint64_t key)
{
    key ^= key >> 32;
    key *= 0xB3A57C9D2E61F4C7ull;
    key ^= key >> 29;
    key *= 0x5F1D8E3B9A7C264Bull;
    key ^= key >> 32;
    return key;
}

uint32_t tommy_hash_u32(uint32_t seed, const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr) length = 0;
    // The length goes in first, so texts that differ only by trailing zero
    // bytes hash apart.
    uint32_t state = absorb(seed, static_cast<uint32_t>(length));
    state = absorb(state, static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32));
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t word = static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                        static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
        state = absorb(state, word);
    }
    if (i < length) {
        uint32_t word = 0;
        for (int shift = 0; i < length; ++i, shift += 8) word |= static_cast<uint32_t>(bytes[i]) << shift;
        state = absorb(state, word);
    }
    return tommy_inthash_u32(state);
}

uint32_t tommy_strhash_u32(uint32_t seed, const char* text)
{
    if (text == nullptr) text = "";
    return tommy_hash_u32(seed, text, strlen(text));
}

}  // extern "C"
