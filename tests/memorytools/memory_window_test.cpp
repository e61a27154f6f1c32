// The Lua Memory window on a real game's Lua state under the private X
// server: the rows of the tree, "*" for a table shown before, "_G" left out
// at any depth, the Name and Size orders on the screen after header clicks,
// and a refresh keeping the order the user chose.
#include <wx/settings.h>

#include "MemoryFrame.h"
#include "memory_game.h"

namespace {

// Checks the nodes in a real MemoryFrame's model and the rows its data view puts on the screen. A
// window test shapes the game's globals with Lua code first, then calls Open, which hands the
// frame the Lua state to read. Find and Top look nodes up in the model by name, while Shown and
// ClickHeader work on the window itself and depend on its being laid out. The two tests at the end
// need no window and build MemoryModelNode objects by hand to check ordering and colours.
class MemoryWindowTest : public memtest::GameTest {
 protected:
  MemoryFrame* frame = nullptr;

  // wxWidgets puts off deleting a top-level window after Destroy, so Settle comes before the base
  // class shuts down the game whose Lua state the frame was given. The null check covers tests
  // that never call Open.
  void TearDown() override
  {
    if (frame != nullptr) frame->Destroy();
    Settle();
    GameTest::TearDown();
  }

  // Run and KeepOnly come before this, so that the tree is read from the finished globals.
  void Open()
  {
    frame = new MemoryFrame(nullptr);
    frame->Show();
    frame->SetLuaState(L);
    Settle();
  }

  // Looks at one level only and compares the whole name, so the "*" of a table shown before is
  // part of what to ask for: "s" does not find "s*". Gives nullptr when nothing matches.
  const MemoryModelNode* Find(const std::vector<MemoryModelNode*>& nodes, const wxString& name)
  {
    for (const MemoryModelNode* node : nodes)
      if (node->name == name) return node;
    return nullptr;
  }
  const MemoryModelNode* Top(const wxString& name) { return Find(frame->model->Roots(), name); }

  // The children's names in the order the screen shows them.
  std::vector<std::string> Shown(const MemoryModelNode* parent)
  {
    // An item is just the node's address as a void pointer, which is why the const has to be cast
    // away.
    wxDataViewItem item(const_cast<MemoryModelNode*>(parent));
    frame->dataView->Expand(item);
    Settle();
    std::vector<std::pair<int, std::string>> rows;
    for (const MemoryModelNode* child : parent->children) {
      // GetItemRect gives an empty rectangle for a row that is not visible, so the tree must be
      // small enough to fit; KeepOnly sees to that.
      const wxRect r = frame->dataView->GetItemRect(wxDataViewItem(const_cast<MemoryModelNode*>(child)));
      EXPECT_FALSE(r.IsEmpty()) << child->name << " is not on the screen";
      rows.push_back({r.y, child->name.utf8_string()});
    }
    // Pairs sort by their first part, the y position, which turns the model's order into the order
    // from top to bottom.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> names;
    for (auto& [y, name] : rows) names.push_back(name);
    return names;
  }

  // Leaves only these globals (and "_G"), so the whole tree fits on the
  // screen.
  void KeepOnly(const std::string& names)
  {
    // Setting existing fields to nil while pairs walks the table is allowed in Lua. "_G" has to
    // stay because the loop looks it up again for each key it removes. The names are separated by
    // spaces.
    Run("local keep = {_G = true} for n in ('" + names + "'):gmatch('%S+') do keep[n] = true end "
        "for k in pairs(_G) do if not keep[k] then _G[k] = nil end end");
  }

  void ClickHeader(unsigned col)
  {
    // Adds up the widths of the columns to the left, so for column 2 the click lands 20 pixels
    // into the header after columns 0 and 1.
    int x = 0;
    for (unsigned i = 0; i < col; ++i) x += frame->dataView->GetColumn(i)->GetWidth();
    Mouse mouse;
    mouse.Click(frame->dataView, wxPoint(x + 20, 8));
  }
};

TEST_F(MemoryWindowTest, RowsOfTheGlobalTable)
{
  // The inner "_G" is the number 1, not the global table, so its absence below shows that entries
  // are left out by their key and not by what they hold.
  Run("selfish = {} selfish.me = selfish  shared = {'x'}  a1 = {s = shared}  a2 = {s = shared} "
      "nest = {_G = _G, inner = {_G = 1, kept = true}}");
  Open();
  EXPECT_EQ(frame->GetTitle(), "Lua Memory");
  EXPECT_EQ(frame->dataView->GetName(), "dataviewCtrl");
  ASSERT_NE(Top("frames"), nullptr);
  EXPECT_EQ(Top("frames")->type, "number");
  EXPECT_EQ(Top("_G"), nullptr) << "the global table's own entry is not shown";

  const MemoryModelNode* selfish = Top("selfish");
  ASSERT_NE(selfish, nullptr);
  EXPECT_TRUE(selfish->container);
  ASSERT_EQ(selfish->children.size(), 1u);
  // The row for selfish already shows this table, so the entry inside it gets the "*" and no
  // children, yet it still counts as a container.
  EXPECT_EQ(selfish->children[0]->name, "me*");
  EXPECT_TRUE(selfish->children[0]->container);
  EXPECT_TRUE(selfish->children[0]->children.empty());

  // Key order: a1 is met first and expanded, a2's shows "*"; both sizes full.
  const MemoryModelNode* s1 = Find(Top("a1")->children, "s");
  const MemoryModelNode* s2 = Find(Top("a2")->children, "s*");
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s1->children.size(), 1u);
  EXPECT_TRUE(s2->children.empty());
  EXPECT_EQ(s1->size, s2->size);
  EXPECT_GT(s1->size, 0);
  EXPECT_EQ(Top("shared"), nullptr) << "shown under a1 first, so top level has shared*";
  EXPECT_NE(Top("shared*"), nullptr);

  const MemoryModelNode* nest = Top("nest");
  ASSERT_NE(nest, nullptr);
  EXPECT_EQ(Find(nest->children, "_G"), nullptr);
  const MemoryModelNode* inner = Find(nest->children, "inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(Find(inner->children, "_G"), nullptr) << "at any depth";
  EXPECT_NE(Find(inner->children, "kept"), nullptr);

  wxVariant size;
  frame->model->GetValue(size, wxDataViewItem(const_cast<MemoryModelNode*>(Top("frames"))), 2);
  EXPECT_EQ(size.GetString(), "") << "no size, no text";
  frame->model->GetValue(size, wxDataViewItem(const_cast<MemoryModelNode*>(selfish)), 2);
  EXPECT_EQ(size.GetString(), wxString::Format("%i", selfish->size));

  // A null state empties the tree and also the global tablesByAddress map, which outlives any one
  // window.
  frame->SetLuaState(nullptr);
  EXPECT_TRUE(frame->model->Roots().empty());
  EXPECT_TRUE(tablesByAddress.empty());
}

TEST_F(MemoryWindowTest, AnotherNameForTheGlobalTableIsExpanded)
{
  // Under another key the global table is an ordinary entry. It gets no "*" at the top level, so
  // the root listing does not count as having shown it; the alias met inside it does get one.
  Run("alias = _G");
  Open();
  const MemoryModelNode* alias = Top("alias");
  ASSERT_NE(alias, nullptr);
  EXPECT_NE(Find(alias->children, "frames"), nullptr);
  EXPECT_NE(Find(alias->children, "alias*"), nullptr);
}

TEST_F(MemoryWindowTest, NamesSortAsNumbersAndWithoutCase)
{
  Run("nums = {[10] = 1, [2] = 1, [1] = 1}  words = {Beta = 1, alpha = 1, Gamma = 1}");
  KeepOnly("nums words");
  Open();
  EXPECT_EQ(frame->dataView->GetSortingColumn(), frame->dataView->GetColumn(0));
  // Compared as text, "10" would come before "2"; in the next check, plain byte order would put
  // "alpha" after "Gamma".
  EXPECT_EQ(Shown(Top("nums")), (std::vector<std::string>{"1", "2", "10"}));
  EXPECT_EQ(Shown(Top("words")), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
}

TEST_F(MemoryWindowTest, SizeOrderFallsBackToNamesAndARefreshKeepsIt)
{
  Run("sized = {b = 'xx', a = 'xxxxxx', z = 1, c = 'x', y = true}");
  KeepOnly("sized");
  Open();
  ClickHeader(2);
  wxDataViewColumn* sorting = frame->dataView->GetSortingColumn();
  ASSERT_EQ(sorting, frame->dataView->GetColumn(2));
  // The direction that the click gives is read back instead of assumed, and the expected order
  // follows from it.
  const bool ascending = sorting->IsSortOrderAscending();
  // The strings grow from c to b to a, while y and z have no size. Those two stay last in both
  // directions, in name order, although a size of 0 would otherwise come first when ascending.
  const std::vector<std::string> up{"c", "b", "a", "y", "z"};
  const std::vector<std::string> down{"a", "b", "c", "y", "z"};
  EXPECT_EQ(Shown(Top("sized")), ascending ? up : down) << "rows without a size order by name";

  // The same state is given again to refresh the tree, so the column and the nodes are looked up
  // anew instead of being kept from before.
  frame->SetLuaState(L);
  Settle();
  ASSERT_EQ(frame->dataView->GetSortingColumn(), frame->dataView->GetColumn(2));
  EXPECT_EQ(frame->dataView->GetSortingColumn()->IsSortOrderAscending(), ascending);
  EXPECT_EQ(Shown(Top("sized")), ascending ? up : down);
}

TEST_F(MemoryWindowTest, ModelOrders)
{
  MemoryViewModel model;
  auto* ten = new MemoryModelNode(nullptr, "10", "number", "1", 0, false);
  auto* two = new MemoryModelNode(nullptr, "2", "number", "1", 0, false);
  auto* big = new MemoryModelNode(nullptr, "Zed", "string", "\"a\"", 90, false);
  auto* small = new MemoryModelNode(nullptr, "abc", "string", "\"b\"", 40, false);
  for (auto* n : {ten, two, big, small}) model.Add(n);
  auto cmp = [&](MemoryModelNode* a, MemoryModelNode* b, unsigned col, bool asc) {
    return model.Compare(wxDataViewItem(a), wxDataViewItem(b), col, asc);
  };
  EXPECT_LT(cmp(two, ten, 0, true), 0);
  EXPECT_GT(cmp(two, ten, 0, false), 0);
  EXPECT_LT(cmp(small, big, 0, true), 0) << "without regard to case";
  // The result is the difference in size, 90 - 40 = 50, with its sign turned for descending order.
  EXPECT_EQ(cmp(big, small, 2, true), 50);
  EXPECT_EQ(cmp(big, small, 2, false), -50);
  EXPECT_LT(cmp(two, ten, 2, false), 0) << "no sizes: names ascending, whatever the direction";
  // The value "a" comes before "b", while the names Zed and abc would give the opposite order.
  EXPECT_LT(cmp(big, small, 1, true), 0) << "values, then";
  EXPECT_FALSE(model.SetValue(wxVariant("x"), wxDataViewItem(big), 0));
  wxLogNull quiet;
  // Column 3 lies past the name, value and size columns, so GetValue must leave the variant as it
  // was.
  wxVariant untouched("kept");
  model.GetValue(untouched, wxDataViewItem(big), 3);
  EXPECT_EQ(untouched.GetString(), "kept");
}

TEST_F(MemoryWindowTest, ColoursByKind)
{
  // Each run checks only the set of colours that fits the desktop's current appearance.
  const bool dark = wxSystemSettings::GetAppearance().IsDark();
  const struct {
    const char* type;
    const char* value;
    const char* light;
    const char* darkColour;
  } cases[] = {
      {"string", "\"a\"", "#3689e6", "#64baff"},
      {"lua function", "", "#a56de2", "#cd9ef7"},
      {"C function", "", "#68b723", "#9bdb4d"},
      {"boolean", "true", "#c6262e", "#ed5353"},
      {"table", "0 items", "#9E418F", "#D66ACC"},
      {"userdata", "image table (3 images)", "#715344", "#8a715e"},
      {"userdata", "image (4x4)", "#f37329", "#ffa154"},
      {"userdata", "font", "#28bca3", "#43d6b5"},
      {"userdata", "sample player", "#d48e15", "#ffe16b"},
  };
  // For userdata the type is the same throughout, so the value text decides. "image table" also
  // begins with "image" but has its own colour, so the longer form must be told apart from a plain
  // image.
  for (const auto& c : cases) {
    MemoryModelNode node(nullptr, "k", c.type, c.value, 0, false);
    EXPECT_EQ(node.GetColor(), wxColour(dark ? c.darkColour : c.light)) << c.type << " " << c.value;
  }
  // A userdata text without a colour of its own falls back to the system's button text colour.
  MemoryModelNode sprite(nullptr, "k", "userdata", "sprite", 0, false);
  EXPECT_EQ(sprite.GetColor(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
}

}  // namespace
