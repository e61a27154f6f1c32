// The runtime's one random source, for the values that must differ between
// runs (idempotency keys, UUIDs, temporary names). Seeded from the system's
// entropy on first use; a test seeds it to get repeatable values. Any thread.
#ifndef QV_NET_RANDOM_H
#define QV_NET_RANDOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void qv_random_seed(uint64_t seed);
uint32_t qv_random_next(void);
// Uniform in [0, bound); 0 for a bound of 0.
uint32_t qv_random_below(uint32_t bound);

#ifdef __cplusplus
}
#endif

#endif
