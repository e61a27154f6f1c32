// The public header alone, compiled as C++20.
#include "quorvane/quorvane.h"

#include "layout_entry.h"

static_assert(sizeof(QVApi) == 11 * sizeof(void*));
static_assert(sizeof(QVSpriteCollisionInfo) == 88);

extern "C" size_t qv_headerCxxApiSize(void) { return sizeof(QVApi); }
