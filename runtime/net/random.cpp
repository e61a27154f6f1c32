#include "net/random.h"

#include <mutex>
#include <random>

namespace {

std::mutex& randomLock()
{
    static std::mutex lock;
    return lock;
}

std::mt19937_64& generator()
{
    static std::mt19937_64 engine{[] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }()};
    return engine;
}

}  // namespace

extern "C" {

void qv_random_seed(uint64_t seed)
{
    std::lock_guard<std::mutex> guard(randomLock());
    generator().seed(seed);
}

uint32_t qv_random_next(void)
{
    std::lock_guard<std::mutex> guard(randomLock());
    return static_cast<uint32_t>(generator()() >> 32);
}

uint32_t qv_random_below(uint32_t bound)
{
    if (bound == 0) return 0;
    std::lock_guard<std::mutex> guard(randomLock());
    // Values of the last incomplete run of the bound are drawn again, so
    // every result is equally likely.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t value;
    do {
        value = generator()();
    } while (value >= limit);
    return static_cast<uint32_t>(value % bound);
}

}  // extern "C"
