// The list model of the malloc log: active-only rows left out (and freed),
// the source colours by kind, and sorts that keep each block's frame rows
// in stack order.
#include <gtest/gtest.h>

#include <wx/settings.h>

#include "Allocation.h"
#include "MallocFrame.h"

namespace {

// Reads a cell the way a view does, through GetValue. A null row makes an item with a null ID. A
// variant that GetValue leaves alone also reads as an empty string, so "" here cannot tell a blank
// cell from one that was never set.
wxString Text(const AllocationModel& model, const Allocation* row, unsigned col)
{
  wxVariant v;
  model.GetValue(v, wxDataViewItem(const_cast<Allocation*>(row)), col);
  return v.GetString();
}

// The row is handed over with AddItems; no test deletes one itself. The first frame text becomes
// the row's own source and the rest become its children, so two frames give one child.
Allocation* Row(uintptr_t address, uint64_t size, int32_t frame, std::vector<std::string> frames = {})
{
  const AllocInstance record{nullptr, size, reinterpret_cast<void*>(address), frame};
  return new Allocation(record, std::move(frames), true);
}

TEST(AllocationModelTest, ActiveOnlyLeavesOutBlocksNoLongerLive)
{
  wxObjectDataPtr<AllocationModel> model(new AllocationModel);
  model->activeOnly = true;
  Allocation* kept = Row(0x10, 8, 1);
  // Two frames give this row a child, so leaving it out has a frame row to free as well.
  Allocation* freed = Row(0x20, 16, 2, {"@main.lua: 3 f", "@main.lua:9"});
  freed->live = false;
  // The row left out is deleted at once (the sanitizer sees a leak if not).
  model->AddItems({kept, freed});
  ASSERT_EQ(model->Rows().size(), 1u);
  EXPECT_EQ(model->Rows()[0], kept);
  wxDataViewItemArray top;
  EXPECT_EQ(model->GetChildren(wxDataViewItem(), top), 1u);

  // The filter works as rows are added: switching it off does not bring back the row left out
  // before, so one more addition makes two rows, not three.
  model->activeOnly = false;
  Allocation* gone = Row(0x30, 4, 3);
  gone->live = false;
  model->AddItems({gone});
  EXPECT_EQ(model->Rows().size(), 2u);
  EXPECT_EQ(Text(*model, kept, 4), wxString::FromUTF8("\xe2\x97\x8f"));
  EXPECT_EQ(Text(*model, gone, 4), "");
}

TEST(AllocationModelTest, CellsOfARowAndOfNoRow)
{
  wxObjectDataPtr<AllocationModel> model(new AllocationModel);
  Allocation* row = Row(0xbeef, 24, 7, {"=[C] insert", "@main.lua: 6 grow"});
  model->AddItems({row});
  EXPECT_EQ(Text(*model, row, 0), "7");
  EXPECT_EQ(Text(*model, row, 1), "0xbeef");
  EXPECT_EQ(Text(*model, row, 2), "24");
  EXPECT_EQ(Text(*model, row, 3), "=[C] insert");
  const Allocation* frame = row->children.at(0);
  // A frame row leaves the frame count blank; its source is indented by four spaces to sit under
  // its block.
  EXPECT_EQ(Text(*model, frame, 0), "");
  EXPECT_EQ(Text(*model, frame, 3), "    @main.lua: 6 grow");
  EXPECT_EQ(Text(*model, frame, 4), wxString::FromUTF8("\xe2\x97\x8f")) << "frame rows are live too";
  EXPECT_TRUE(model->IsContainer(wxDataViewItem(row)));
  EXPECT_FALSE(model->IsContainer(wxDataViewItem(const_cast<Allocation*>(frame))));
  EXPECT_EQ(model->GetParent(wxDataViewItem(const_cast<Allocation*>(frame))).GetID(), row);
  for (unsigned col = 0; col < 5; ++col) EXPECT_EQ(Text(*model, nullptr, col), "") << col;
  EXPECT_FALSE(model->SetValue(wxVariant("x"), wxDataViewItem(row), 0));
  EXPECT_EQ(Text(*model, row, 0), "7");

  wxLogNull quiet;
  // Columns run from 0 to 4, so 5 is one past the end. The preset text proves the variant was not
  // written, which Text could not show.
  wxVariant untouched("kept");
  model->GetValue(untouched, wxDataViewItem(row), 5);
  EXPECT_EQ(untouched.GetString(), "kept");
}

TEST(AllocationModelTest, SourceColoursFollowTheKind)
{
  const bool dark = wxSystemSettings::GetAppearance().IsDark();
  // The last two labels differ only in the leading '@', yet their kinds are 1 and 0: the prefix
  // decides, not the rest of the text.
  const struct {
    const char* label;
    int16_t kind;
    wxColour colour;
  } cases[] = {
      {"=[C] insert", 2, wxColour(dark ? "#9bdb4d" : "#68b723")},
      {"@main.lua: 3 f", 1, wxColour(dark ? "#cd9ef7" : "#a56de2")},
      {"main.lua: 3 f", 0, wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)},
  };
  wxObjectDataPtr<AllocationModel> model(new AllocationModel);
  for (const auto& c : cases) {
    Allocation* row = Row(0x10, 8, 1, {c.label});
    model->AddItems({row});
    EXPECT_EQ(row->kind, c.kind) << c.label;
    wxDataViewItemAttr attr;
    EXPECT_TRUE(model->GetAttr(wxDataViewItem(row), 3, attr)) << c.label;
    EXPECT_EQ(attr.GetColour(), c.colour) << c.label;
    EXPECT_FALSE(model->GetAttr(wxDataViewItem(row), 2, attr)) << c.label;
  }
  Allocation* bare = Row(0x10, 8, 1);
  model->AddItems({bare});
  EXPECT_EQ(bare->sourceText, "");
  EXPECT_EQ(bare->kind, 0);
  EXPECT_TRUE(bare->children.empty());
  EXPECT_EQ(bare->GetColor(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
}

TEST(AllocationModelTest, SortKeysAndFrameRowsInStackOrder)
{
  wxObjectDataPtr<AllocationModel> model(new AllocationModel);
  // The smaller block has the higher address, so the size and address columns must order this pair
  // in opposite ways.
  Allocation* small = Row(0x900, 8, 5, {"@a.lua:1", "@a.lua:2", "@a.lua:3"});
  Allocation* big = Row(0x100, 4096, 5, {"=[C] new"});
  model->AddItems({small, big});
  auto cmp = [&](const Allocation* a, const Allocation* b, unsigned col, bool asc) {
    return model->Compare(wxDataViewItem(const_cast<Allocation*>(a)), wxDataViewItem(const_cast<Allocation*>(b)),
                          col, asc);
  };
  // As texts "8" would sort after "4096"; as numbers 8 comes first.
  EXPECT_LT(cmp(small, big, 2, true), 0) << "sizes compare as numbers, not texts";
  EXPECT_GT(cmp(small, big, 2, false), 0);
  EXPECT_GT(cmp(small, big, 1, true), 0);
  EXPECT_EQ(cmp(small, big, 0, true), 0) << "equal frame counts compare equal";
  EXPECT_EQ(cmp(small, big, 0, false), 0);
  EXPECT_GT(cmp(small, big, 3, true), 0) << "'@' sorts after '='";
  const Allocation* f1 = small->children[0];
  const Allocation* f2 = small->children[1];
  // Unlike block rows, two frames of one block ignore both the column and the direction: a
  // descending sort must not turn the stack upside down.
  for (unsigned col = 0; col < 5; ++col)
    for (bool asc : {true, false}) {
      EXPECT_LT(cmp(f1, f2, col, asc), 0) << col << asc;
      EXPECT_GT(cmp(f2, f1, col, asc), 0) << col << asc;
    }
}

}  // namespace
