// The heap map's geometry and counts: the rectangles one byte range paints,
// the ranges a block list paints in, and the byte counts of a list.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include "MemoryPool.h"

namespace {

using Rects = std::vector<wxRect2DDouble>;

wxRect2DDouble R(double x, double y, double w, double h) { return wxRect2DDouble(x, y, w, h); }

std::string Show(const Rects& rects)
{
  std::string out;
  for (const auto& r : rects) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g,%g %gx%g)", r.m_x, r.m_y, r.m_width, r.m_height);
    out += text;
  }
  return out;
}

constexpr int kRow = MemoryPool::kRowBytes;

TEST(HeapMapGeometry, RangesBecomeFillAndEdgePiecesRowByRow)
{
  // 1024 x 320: a row pitch of 10 pixels, bands of 9, half a row is 512 px.
  const wxSize client(1024, 320);
  const struct {
    const char* what;
    int64_t start, end;
    Rects want;
  } cases[] = {
      {"inside one row", kRow / 4, kRow / 2, {R(256, 0, 256, 9), R(256, -1, 256, 1)}},
      {"inside row 2", 2 * kRow + kRow / 2, 2 * kRow + 3 * kRow / 4, {R(512, 20, 256, 9), R(512, 19, 256, 1)}},
      {"across three rows",
       kRow / 2,
       2 * kRow + kRow / 4,
       {R(512, 0, 512, 9), R(512, -1, 512, 1), R(0, 10, 1024, 9), R(0, 9, 1024, 1), R(0, 20, 256, 9),
        R(0, 19, 256, 1)}},
      {"ending on a row boundary",
       kRow / 2,
       2 * kRow,
       {R(512, 0, 512, 9), R(512, -1, 512, 1), R(0, 10, 1024, 9), R(0, 9, 1024, 1), R(0, 20, 0, 9),
        R(0, 19, 0, 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(MemoryPool::FillRange(c.start, c.end, client)), Show(c.want)) << c.what;
}

TEST(HeapMapGeometry, AControlUnder32PixelsHighHasNoRowPitch)
{
  const Rects rects = MemoryPool::FillRange(0, kRow + kRow / 2, wxSize(100, 31));
  ASSERT_EQ(rects.size(), 4u);
  for (const auto& r : rects) EXPECT_EQ(r.m_y + (r.m_height == 1 ? 1 : 0), 0) << Show(rects);
  EXPECT_EQ(rects[0].m_height, -1) << "a band of pitch - 1 is drawn as nothing readable";
}

TEST(HeapMapGeometry, ARangeIsCutToTheMapsRows)
{
  // A device may report a block of 2 GiB or one before the heap's base: only
  // the 32 rows shown are painted, one piece each, and a range wholly below
  // them is an empty piece under the last row.
  const wxSize client(1024, 320);
  const Rects huge = MemoryPool::FillRange(-int64_t(kRow), int64_t(1) << 32, client);
  ASSERT_EQ(huge.size(), 2u * (MemoryPool::kRows + 1));
  EXPECT_EQ(Show({huge[0], huge[1]}), Show({R(0, 0, 1024, 9), R(0, -1, 1024, 1)}));
  EXPECT_EQ(Show(MemoryPool::FillRange(int64_t(40) * kRow, int64_t(50) * kRow, client)),
            Show({R(0, 320, 0, 9), R(0, 319, 0, 1)}));
}

TEST(HeapMapRanges, GapsAreInUseFreeBlocksNotAndTheTailUpToTheTotal)
{
  FreeBlockList list;
  // Handed over out of order: the map walks them by offset.
  list.AddBlock(0x3000, 0x100);
  list.AddBlock(0x1000, 0x800);
  list.total = 0x4000;
  const auto ranges = MemoryPool::Ranges(list);
  std::string got;
  for (const auto& r : ranges)
    got += std::to_string(r.start) + "-" + std::to_string(r.end) + (r.inUse ? "u " : "f ");
  EXPECT_EQ(got, "0-4096u 4096-6144f 6144-12288u 12288-12544f 12544-16384u ");

  FreeBlockList overlapping;
  overlapping.AddBlock(0, 0x200);
  overlapping.AddBlock(0x100, 0x200);  // starts inside its predecessor: no gap in front
  overlapping.total = 0x300;
  got.clear();
  for (const auto& r : MemoryPool::Ranges(overlapping))
    got += std::to_string(r.start) + "-" + std::to_string(r.end) + (r.inUse ? "u " : "f ");
  EXPECT_EQ(got, "0-512f 256-768f ");

  FreeBlockList empty;
  EXPECT_TRUE(MemoryPool::Ranges(empty).empty()) << "total 0 paints nothing";
}

class HeapMapControl : public ::testing::Test {
 protected:
  void SetUp() override { frame = new wxFrame(nullptr, wxID_ANY, "heap map"); }
  void TearDown() override { delete frame; }
  wxFrame* frame = nullptr;
};

TEST_F(HeapMapControl, CountsInUseAndMaxUsedAndOwnsTheList)
{
  auto* map = new MemoryPool(frame, wxID_ANY);
  EXPECT_FALSE(map->AcceptsFocus());
  EXPECT_FALSE(map->AcceptsFocusFromKeyboard());
  auto* list = new FreeBlockList();
  list->AddBlock(0x2000, 2048);
  list->AddBlock(0x1000, 1024);
  list->total = 262144;
  map->SetFreeBlockList(list);
  EXPECT_EQ(map->inUseBytes, 262144 - 3072);
  EXPECT_EQ(map->maxUsedBytes, 262144);

  auto* none = new FreeBlockList();
  map->SetFreeBlockList(none);  // the first list is deleted (the sanitizer checks)
  EXPECT_EQ(map->inUseBytes, 0);
  EXPECT_EQ(map->maxUsedBytes, 0);
  map->SetFreeBlockList(nullptr);
  EXPECT_EQ(map->BlockList(), nullptr);
  EXPECT_EQ(map->inUseBytes, 0);

  // Free sizes past the total (a bad report) count without overflow.
  auto* bad = new FreeBlockList();
  bad->AddBlock(0, INT32_MAX);
  bad->AddBlock(16, INT32_MAX);
  bad->total = 100;
  map->SetFreeBlockList(bad);
  EXPECT_EQ(map->inUseBytes, INT32_MIN);
  EXPECT_EQ(map->maxUsedBytes, 100);
}

}  // namespace
