// The public header's records and constants against the runtime's own: the
// header is compiled alone (as C11) in header_layout.c, the runtime's side
// here, from the same list.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "audio/lfo.h"
#include "audio/sample.h"
#include "system/buttons.h"
#include "base/json/json.h"
#include "system/quorvane.h"
#include "base/util.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"
#include "base/rect.h"
#include "gfx/sprite.h"
#include "gfx/text.h"
#include "header/layout_entry.h"
#include "platform/filesystem.h"

namespace {

#define QV_SIZE(p, r) {"sizeof " #p, long(sizeof(r))},
#define QV_OFFSET(p, r, f) {"offsetof " #p "." #f, long(offsetof(r, f))},
#define QV_PREFIX(p, r, f) {"prefix " #p, long(offsetof(r, f))},
#define QV_VALUE(p, r) {"value " #p, long(r)},

const QVLayoutEntry runtimeLayout[] = {
#include "header/layout_list.h"
    {nullptr, 0},
};

TEST(PublicHeader, SharedRecordsAndConstantsMatchTheRuntime)
{
    size_t i = 0;
    for (; runtimeLayout[i].what != nullptr; ++i) {
        ASSERT_NE(qv_headerLayout[i].what, nullptr) << "the header's list ends early at " << runtimeLayout[i].what;
        ASSERT_STREQ(qv_headerLayout[i].what, runtimeLayout[i].what);
        EXPECT_EQ(qv_headerLayout[i].value, runtimeLayout[i].value) << runtimeLayout[i].what;
    }
    EXPECT_EQ(qv_headerLayout[i].what, nullptr);
}

TEST(PublicHeader, CompilesAsCxx20WithTheSameTableSize)
{
    EXPECT_EQ(qv_headerCxxApiSize(), 11 * sizeof(void*));
}

}  // namespace
