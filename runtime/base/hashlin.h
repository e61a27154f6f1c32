// A small chained hash table with intrusive nodes, and the hash functions its
// users key it with (the collision world's cells and items, the game
// library's records by UUID and by path).
//
// The node lives inside the user's record and carries the record's address
// and its hash; the table only links nodes into buckets, so inserting never
// allocates a node and never fails. The bucket array starts inside the table
// record, doubles on the game heap when there are more elements than buckets
// and halves again when they fall below a quarter; when memory is short the
// table just keeps its current buckets. Nodes with equal hashes stay in
// insertion order, so a search finds the earliest inserted match.
//
// One owner on one thread; no locking. The table never frees the records.
#ifndef QV_BASE_HASHLIN_H
#define QV_BASE_HASHLIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tommy_hash_t;

typedef struct tommy_node {
    struct tommy_node* next;  // null at the end of the bucket
    struct tommy_node* prev;  // the bucket's first node holds its last here; null when not in a table
    void* data;               // the record the node belongs to
    tommy_hash_t hash;
} tommy_node;

typedef tommy_node tommy_hashlin_node;

// 0 when the record matches the search argument.
typedef int tommy_compare_func(const void* arg, const void* obj);
typedef void tommy_foreach_arg_func(void* arg, void* obj);

#define TOMMY_HASHLIN_START_BUCKETS 16

typedef struct tommy_hashlin {
    tommy_hashlin_node** bucket;  // heap bucket array, or null while the start buckets serve
    tommy_hashlin_node* startBucket[TOMMY_HASHLIN_START_BUCKETS];
    uint32_t bucketCount;         // a power of two
    int iterating;                // no resizing while a foreach walks the buckets
    size_t count;
} tommy_hashlin;

void tommy_hashlin_init(tommy_hashlin* table);
// Frees the bucket storage; the records are the owner's. The table is empty
// (and usable) afterwards.
void tommy_hashlin_done(tommy_hashlin* table);

void tommy_hashlin_insert(tommy_hashlin* table, tommy_hashlin_node* node, void* data, tommy_hash_t hash);
// Removes the earliest inserted record with that hash for which
// compare(arg, record) is 0; its address, or null when there is none.
void* tommy_hashlin_remove(tommy_hashlin* table, tommy_compare_func* compare, const void* arg, tommy_hash_t hash);
// Removes a node that is in the table and gives its record; null for a node
// that is not in a table (already removed).
void* tommy_hashlin_remove_existing(tommy_hashlin* table, tommy_hashlin_node* node);
// The earliest inserted record with that hash for which compare(arg, record)
// is 0, or null.
void* tommy_hashlin_search(tommy_hashlin* table, tommy_compare_func* compare, const void* arg, tommy_hash_t hash);
// The first node of the bucket a hash falls in (follow next). The bucket also
// holds nodes of other hashes: compare node->hash before the record.
tommy_hashlin_node* tommy_hashlin_bucket(tommy_hashlin* table, tommy_hash_t hash);
size_t tommy_hashlin_count(tommy_hashlin* table);
// Calls func(arg, record) for every record. func may remove the record it is
// given (tommy_hashlin_remove_existing) or free it, but change nothing else
// in the table.
void tommy_hashlin_foreach_arg(tommy_hashlin* table, tommy_foreach_arg_func* func, void* arg);

// Integer hashes: every input bit reaches every output bit.
uint32_t tommy_inthash_u32(uint32_t key);
uint64_t tommy_inthash_u64(uint64_t key);
// Hash of a byte range (the 32-byte UUID field) and of a NUL-ended text
// (paths); a null text hashes as the empty one.
uint32_t tommy_hash_u32(uint32_t seed, const void* data, size_t length);
uint32_t tommy_strhash_u32(uint32_t seed, const char* text);

#ifdef __cplusplus
}
#endif

#endif
