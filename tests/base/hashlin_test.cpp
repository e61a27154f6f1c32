/*
 * Checks an intrusive hash table that grows and shrinks, together with the integer, byte and
 * string hashes that feed it. Callers compute the hash themselves and hand the table a node, an
 * object pointer and that hash; a compare callback then settles which object with that hash is
 * meant. The random test runs each operation on the table and on a map of queues and compares the
 * results as it goes. The hash tests are statistical, but their generators have fixed seeds, so
 * each run sees the same inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/hashlin.h"
#include "base/mem.h"

namespace {

// The table links records through the node embedded in them, so a record must keep its address for
// as long as it is in a table.
struct Record {
    int key;
    int serial;
    bool inTable;
    tommy_hashlin_node node;
};

// Returns 0 for a match, as strcmp does; arg points to the bare int key, not to a Record.
int matchesKey(const void* arg, const void* obj)
{
    return *static_cast<const int*>(arg) == static_cast<const Record*>(obj)->key ? 0 : 1;
}

void collect(void* arg, void* obj) { static_cast<std::vector<Record*>*>(arg)->push_back(static_cast<Record*>(obj)); }

// Every record the table holds, by walking it.
std::multiset<Record*> walk(tommy_hashlin* table)
{
    std::vector<Record*> seen;
    tommy_hashlin_foreach_arg(table, collect, &seen);
    // A multiset keeps duplicates, so a record visited twice makes the comparison with the model
    // fail, where a set would hide it.
    return std::multiset<Record*>(seen.begin(), seen.end());
}

using KeyHash = std::function<tommy_hash_t(int)>;

}  // namespace

// Random inserts (duplicate keys included), removals by key and by node, and
// searches against a model that keeps each key's records in insertion order,
// while the table grows to about two thousand records and drains again, so
// the buckets double and halve many times.
TEST(HashLinModel, RandomOperationsMatchAMap)
{
    // The last two hashes collide on purpose. Key 10 under "seven hashes" gives 3 * 0x10001 =
    // 0x30003, the same as key 3, so only matchesKey can tell the two apart. Under "one hash" no
    // amount of growth separates the records.
    struct Case {
        const char* name;
        KeyHash hash;
    } cases[] = {
        {"mixed", [](int k) { return tommy_inthash_u32(static_cast<uint32_t>(k)); }},
        {"raw", [](int k) { return static_cast<tommy_hash_t>(k); }},
        {"seven hashes", [](int k) { return static_cast<tommy_hash_t>(k % 7) * 0x10001u; }},
        {"one hash", [](int) { return tommy_hash_t{42}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a single hash every search walks one long chain, hence the smaller key range and
        // step count.
        const bool slow = std::strcmp(c.name, "one hash") == 0;
        const int keySpace = slow ? 300 : 3000;
        const int steps = slow ? 6000 : 40000;

        // Owns each record until the case ends, even after its removal. The unique_ptr keeps the
        // nodes in place when the vector itself reallocates.
        std::vector<std::unique_ptr<Record>> records;
        std::map<int, std::deque<Record*>> model;
        size_t modelCount = 0;
        tommy_hashlin table;
        tommy_hashlin_init(&table);
        std::mt19937 rng(99);
        std::set<uint32_t> bucketCounts;
        int serial = 0;

        // Eight phases alternate, filling first: with 40000 steps, 0 to 4999 fill and 5000 to 9999
        // drain.
        for (int step = 0; step < steps; ++step) {
            // Phases of filling and draining.
            const bool filling = (step / (steps / 8)) % 2 == 0;
            // While filling, 60 of 100 rolls insert, 15 remove by key, 15 remove by node and 10
            // search. While draining, inserts drop to 10 and removals by key rise to 65, many of
            // which may miss.
            const unsigned roll = rng() % 100;
            const int key = static_cast<int>(rng() % static_cast<unsigned>(keySpace));
            const tommy_hash_t hash = c.hash(key);

            if (roll < (filling ? 60u : 10u)) {
                records.push_back(std::make_unique<Record>(Record{key, serial++, true, {}}));
                Record* r = records.back().get();
                tommy_hashlin_insert(&table, &r->node, r, hash);
                model[key].push_back(r);
                ++modelCount;
            } else if (roll < 75) {
                auto it = model.find(key);
                void* removed = tommy_hashlin_remove(&table, matchesKey, &key, hash);
                if (it == model.end()) {
                    ASSERT_EQ(removed, nullptr);
                } else {
                    ASSERT_EQ(removed, it->second.front()) << "not the earliest inserted";
                    it->second.front()->inTable = false;
                    it->second.pop_front();
                    // Empty queues leave the model at once, so a key that is found always has a
                    // front record.
                    if (it->second.empty()) model.erase(it);
                    --modelCount;
                }
            } else if (roll < 90 && !model.empty()) {
                // Remove a record from the middle of its key's list by node.
                auto it = model.lower_bound(key);
                // lower_bound finds the nearest key at or above the random one; past the last key
                // it wraps to the first, which exists because the branch requires a model that
                // isn't empty.
                if (it == model.end()) it = model.begin();
                auto& list = it->second;
                size_t pick = rng() % list.size();
                Record* r = list[pick];
                ASSERT_EQ(tommy_hashlin_remove_existing(&table, &r->node), r);
                r->inTable = false;
                list.erase(list.begin() + static_cast<long>(pick));
                if (list.empty()) model.erase(it);
                --modelCount;
            } else {
                auto it = model.find(key);
                void* found = tommy_hashlin_search(&table, matchesKey, &key, hash);
                ASSERT_EQ(found, it == model.end() ? nullptr : it->second.front());
                // The key's bucket holds every record of that key.
                size_t inBucket = 0;
                // A bucket may also hold other hashes, and other keys with the same hash, so both
                // are compared before counting.
                for (tommy_hashlin_node* n = tommy_hashlin_bucket(&table, hash); n != nullptr; n = n->next)
                    if (n->hash == hash && static_cast<Record*>(n->data)->key == key) ++inBucket;
                ASSERT_EQ(inBucket, it == model.end() ? 0u : it->second.size());
            }
            ASSERT_EQ(tommy_hashlin_count(&table), modelCount);
            bucketCounts.insert(table.bucketCount);

            // 997 does not divide the phase length, so the full walks fall at shifting points
            // within the phases: 41 walks in 40000 steps, 7 in 6000.
            if (step % 997 == 0) {
                std::multiset<Record*> expected;
                for (auto& [k, list] : model) expected.insert(list.begin(), list.end());
                ASSERT_EQ(walk(&table), expected);
            }
        }
        // It grew past the start buckets and came back down on the way.
        EXPECT_GE(bucketCounts.size(), slow ? 4u : 8u);
        EXPECT_TRUE(bucketCounts.count(TOMMY_HASHLIN_START_BUCKETS));
        tommy_hashlin_done(&table);
    }
}

TEST(HashLin, RemovingANodeTwiceIsIgnored)
{
    tommy_hashlin table;
    tommy_hashlin_init(&table);
    // Both records go in under hash 5 with different keys, so they share a chain and b must
    // survive the removals of a.
    Record a{1, 0, true, {}}, b{2, 1, true, {}};
    tommy_hashlin_insert(&table, &a.node, &a, 5);
    tommy_hashlin_insert(&table, &b.node, &b, 5);
    EXPECT_EQ(tommy_hashlin_remove_existing(&table, &a.node), &a);
    EXPECT_EQ(tommy_hashlin_remove_existing(&table, &a.node), nullptr);
    EXPECT_EQ(tommy_hashlin_count(&table), 1u);
    int key = 2;
    EXPECT_EQ(tommy_hashlin_search(&table, matchesKey, &key, 5), &b);
    key = 1;
    EXPECT_EQ(tommy_hashlin_remove(&table, matchesKey, &key, 5), nullptr);
    tommy_hashlin_done(&table);
}

TEST(HashLin, ForeachMayRemoveAndFreeEachRecord)
{
    // The callback is a plain function pointer and can't capture, so the table and the counter
    // travel together through arg.
    struct Owner {
        tommy_hashlin table;
        int visited;
    };
    Owner owner;
    tommy_hashlin_init(&owner.table);
    owner.visited = 0;
    for (int i = 0; i < 500; ++i) {
        Record* r = static_cast<Record*>(qv_malloc(sizeof(Record)));
        r->key = i;
        tommy_hashlin_insert(&owner.table, &r->node, r, tommy_inthash_u32(static_cast<uint32_t>(i)));
    }
    ASSERT_GT(owner.table.bucketCount, 256u);
    tommy_hashlin_foreach_arg(
        &owner.table,
        [](void* arg, void* obj) {
            Owner* o = static_cast<Owner*>(arg);
            Record* r = static_cast<Record*>(obj);
            // The removal must come before the free, since the node lies inside the record, and
            // the walk must have read its next link before this call. A failed assertion leaves
            // only the lambda, so that record is not counted and the total below falls short.
            ASSERT_EQ(tommy_hashlin_remove_existing(&o->table, &r->node), r);
            qv_free(r);
            ++o->visited;
        },
        &owner);
    EXPECT_EQ(owner.visited, 500);
    EXPECT_EQ(tommy_hashlin_count(&owner.table), 0u);
    // The emptied table went back to its start buckets afterwards.
    EXPECT_EQ(owner.table.bucketCount, static_cast<uint32_t>(TOMMY_HASHLIN_START_BUCKETS));
    // The start bucket count doesn't imply an allocated array: an emptied table holds none.
    EXPECT_EQ(owner.table.bucket, nullptr);
    tommy_hashlin_done(&owner.table);
}

TEST(HashLin, DoneLeavesAnEmptyUsableTable)
{
    tommy_hashlin table;
    tommy_hashlin_init(&table);
    // Sized once up front, because growing the vector later would move nodes that are already
    // linked.
    std::vector<Record> records(100);
    for (int i = 0; i < 100; ++i) {
        records[static_cast<size_t>(i)].key = i;
        tommy_hashlin_insert(&table, &records[static_cast<size_t>(i)].node, &records[static_cast<size_t>(i)],
                             static_cast<tommy_hash_t>(i));
    }
    tommy_hashlin_done(&table);
    EXPECT_EQ(tommy_hashlin_count(&table), 0u);
    int key = 3;
    EXPECT_EQ(tommy_hashlin_search(&table, matchesKey, &key, 3), nullptr);
    Record r{3, 0, true, {}};
    // Inserts without a second init, so done itself must leave the table ready for use.
    tommy_hashlin_insert(&table, &r.node, &r, 3);
    EXPECT_EQ(tommy_hashlin_search(&table, matchesKey, &key, 3), &r);
    tommy_hashlin_done(&table);
}

// ---------------------------------------------------------------------------
// Hash functions

namespace {

// Largest distance from one half of the chance that flipping input bit i
// flips output bit o, over all pairs.
template <typename In, typename Hash>
double worstAvalancheBias(Hash hash, int outBits, int samples)
{
    constexpr int inBits = static_cast<int>(sizeof(In) * 8);
    // One counter per pair of input and output bit, at i * outBits + o: with 32 output bits, input
    // bit 2 and output bit 5 share counter 69.
    std::vector<int> flips(static_cast<size_t>(inBits * outBits), 0);
    std::mt19937_64 rng(5);
    for (int s = 0; s < samples; ++s) {
        In x = static_cast<In>(rng());
        uint64_t h = hash(x);
        for (int i = 0; i < inBits; ++i) {
            // In{1} makes the shift as wide as the input; a plain int 1 could not reach the upper
            // bits of a 64-bit value. Bits set in d are the output bits that changed.
            uint64_t d = h ^ hash(static_cast<In>(x ^ (In{1} << i)));
            for (int o = 0; o < outBits; ++o) flips[static_cast<size_t>(i * outBits + o)] += (d >> o) & 1;
        }
    }
    double worst = 0;
    // 10300 flips in 20000 samples give 0.515, a bias of 0.015. A bit that never flips and one
    // that always does both score 0.5.
    for (int f : flips) worst = std::max(worst, std::fabs(f / static_cast<double>(samples) - 0.5));
    return worst;
}

}  // namespace

TEST(HashFunctions, IntegerHashesAvalanche)
{
    // With 20000 samples one pair's chance has a spread of about 0.0035.
    EXPECT_LT(worstAvalancheBias<uint32_t>(tommy_inthash_u32, 32, 20000), 0.03);
    EXPECT_LT(worstAvalancheBias<uint64_t>(tommy_inthash_u64, 64, 20000), 0.03);
}

TEST(HashFunctions, ByteHashAvalanchesOverAUuidField)
{
    struct Uuid {
        uint8_t bytes[32];
    };
    // Every bit of a 32-byte field reaches every bit of the hash.
    constexpr int samples = 3000;
    std::vector<int> flips(256 * 32, 0);
    std::mt19937 rng(3);
    for (int s = 0; s < samples; ++s) {
        Uuid u;
        // Index 16 picks the dash, the others a hex digit, so the inputs vary in only a few bits
        // per byte.
        for (uint8_t& b : u.bytes) b = static_cast<uint8_t>("0123456789ABCDEF-"[rng() % 17]);
        uint32_t h = tommy_hash_u32(0, u.bytes, 32);
        for (int i = 0; i < 256; ++i) {
            Uuid v = u;
            // Input bit 19 is bit 3 of byte 2.
            v.bytes[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
            uint32_t d = h ^ tommy_hash_u32(0, v.bytes, 32);
            for (int o = 0; o < 32; ++o) flips[static_cast<size_t>(i * 32 + o)] += (d >> o) & 1;
        }
    }
    double worst = 0;
    for (int f : flips) worst = std::max(worst, std::fabs(f / static_cast<double>(samples) - 0.5));
    // With 3000 samples the spread is about 0.009, so the limit is looser than for the integer
    // hashes.
    EXPECT_LT(worst, 0.08);
}

TEST(HashFunctions, SeedLengthAndEveryByteCount)
{
    const char text[] = "/Games/User/game.qvx";
    const uint32_t h = tommy_hash_u32(0, text, sizeof text - 1);
    EXPECT_EQ(h, tommy_hash_u32(0, text, sizeof text - 1));
    EXPECT_NE(h, tommy_hash_u32(1, text, sizeof text - 1));
    // The copy lies at another address, so equal results show that the characters are hashed and
    // not the pointer.
    EXPECT_EQ(tommy_strhash_u32(0, text), tommy_strhash_u32(0, std::string(text).c_str()));
    EXPECT_NE(tommy_strhash_u32(0, text), tommy_strhash_u32(1, text));
    // Trailing zero bytes and short tails change the hash.
    const uint8_t zeros[8] = {};
    std::set<uint32_t> byLength;
    // The bytes are all zero, so only the length can set the nine results for 0 to 8 apart.
    for (size_t n = 0; n <= 8; ++n) byLength.insert(tommy_hash_u32(7, zeros, n));
    EXPECT_EQ(byLength.size(), 9u);
    EXPECT_EQ(tommy_strhash_u32(3, nullptr), tommy_strhash_u32(3, ""));
    // A null pointer counts as empty input whatever length comes with it.
    EXPECT_EQ(tommy_hash_u32(3, nullptr, 10), tommy_hash_u32(3, "", 0));
}

TEST(HashFunctions, SimilarPathsSpreadOverBuckets)
{
    // Paths that differ only in a counter fill 256 buckets evenly: with
    // 25600 paths each bucket expects 100 (spread about 10).
    std::vector<int> buckets(256, 0);
    for (int i = 0; i < 25600; ++i) {
        std::string path = "/Games/Purchased/game" + std::to_string(i) + ".qvx";
        // The mask keeps the low eight bits: a hash of 0x1234 lands in bucket 0x34, which is 52.
        ++buckets[tommy_strhash_u32(0, path.c_str()) & 255];
    }
    for (int count : buckets) {
        EXPECT_GT(count, 50);
        EXPECT_LT(count, 150);
    }
}
