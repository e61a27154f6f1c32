/*
 * Shows a snapshot of a Lua state's global table as a sortable tree of names, values and sizes.
 * SetLuaState frees the old snapshot, reads a new one into root and has RefreshTree turn its
 * members into rows. The rows copy their texts and sizes, so the view draws and sorts without
 * going back to the Lua state. The model owns the nodes and hands their addresses to wx as item
 * ids, with null standing for the invisible root. shownTables links the rows of one rebuild, so
 * that a Lua table reached by several names is expanded only once.
 */
#include "MemoryFrame.h"

#include <wx/log.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "DataViewRebuild.h"
#include "lua/lua.h"

// Nodes.

MemoryModelNode::MemoryModelNode(MemoryModelNode* parent, const wxString& name, const wxString& type,
                                 const wxString& value, int size, bool container)
    : name(name), type(type), value(value), size(size), container(container), parent(parent)
{
}

// The node is not taken out of its parent's list, so deletion has to start at the roots, as Clear
// does.
MemoryModelNode::~MemoryModelNode()
{
  // Deep trees (a long chain of nested tables) are deleted without
  // recursion: each node's children are taken out before it goes.
  std::vector<MemoryModelNode*> doomed = std::move(children);
  children.clear();
  while (!doomed.empty()) {
    MemoryModelNode* node = doomed.back();
    doomed.pop_back();
    doomed.insert(doomed.end(), node->children.begin(), node->children.end());
    // The children now belong to doomed; left in the node as well, they would be deleted a second
    // time by its destructor.
    node->children.clear();
    delete node;
  }
}

wxColour MemoryModelNode::GetColor() const
{
  const bool dark = wxSystemSettings::GetAppearance().IsDark();
  auto pick = [dark](const char* light, const char* darkColour) { return wxColour(dark ? darkColour : light); };
  if (type == "string") return pick("#3689e6", "#64baff");
  if (type == "lua function") return pick("#a56de2", "#cd9ef7");
  if (type == "C function") return pick("#68b723", "#9bdb4d");
  if (type == "number" || type == "boolean") return pick("#c6262e", "#ed5353");
  if (type == "table") return pick("#9E418F", "#D66ACC");
  if (type == "userdata") {
    // Tested before "image", because a value containing "image table" also contains "image" and
    // would get the wrong colour.
    if (value.Contains("image table")) return pick("#715344", "#8a715e");
    if (value.Contains("image")) return pick("#f37329", "#ffa154");
    if (value.Contains("font")) return pick("#28bca3", "#43d6b5");
    if (value.Contains("sample")) return pick("#d48e15", "#ffe16b");
  }
  return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
}

// The model.

namespace {

MemoryModelNode* NodeOf(const wxDataViewItem& item) { return static_cast<MemoryModelNode*>(item.GetID()); }

// Both texts read entirely as numbers: their order by value.
bool NumericOrder(const wxString& a, const wxString& b, int& order)
{
  // ToCDouble parses in the C locale and fails on trailing text, so "9" sorts before "10" by
  // value, while "9" against "9a" returns false and is left to the text comparison.
  double x = 0, y = 0;
  if (a.empty() || b.empty() || !a.ToCDouble(&x) || !b.ToCDouble(&y)) return false;
  order = x < y ? -1 : (y < x ? 1 : 0);
  return true;
}

}  // namespace

MemoryViewModel::~MemoryViewModel()
{
  for (MemoryModelNode* node : roots) delete node;
}

void MemoryViewModel::Add(MemoryModelNode* node)
{
  (node->parent != nullptr ? node->parent->children : roots).push_back(node);
  // The view may ask for the node's parent and siblings as soon as it is told, so the node is
  // already in its owner's list here.
  ItemAdded(wxDataViewItem(node->parent), wxDataViewItem(node));
}

void MemoryViewModel::Clear()
{
  for (MemoryModelNode* node : roots) delete node;
  roots.clear();
  // Sent once roots is empty, so a view that reads the model again meets no deleted node.
  Cleared();
}

void MemoryViewModel::GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const
{
  const MemoryModelNode* node = NodeOf(item);
  switch (col) {
  case 0: variant = node->name; break;
  case 1: variant = node->value; break;
  case 2: variant = node->size > 0 ? wxString::Format("%i", int(node->size)) : wxString(); break;
  default: wxLogError("MemoryViewModel::GetValue: wrong column %d", int(col)); break;
  }
}

bool MemoryViewModel::GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const
{
  const MemoryModelNode* node = NodeOf(item);
  if (node == nullptr) return false;
  attr.SetColour(node->GetColor());
  return true;
}

wxDataViewItem MemoryViewModel::GetParent(const wxDataViewItem& item) const
{
  const MemoryModelNode* node = NodeOf(item);
  return wxDataViewItem(node != nullptr ? node->parent : nullptr);
}

bool MemoryViewModel::IsContainer(const wxDataViewItem& item) const
{
  const MemoryModelNode* node = NodeOf(item);
  // The null item is the invisible root and has to count as a container, or the top-level rows
  // would have nothing to hang from.
  return node == nullptr || node->container;
}

unsigned int MemoryViewModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
  const MemoryModelNode* node = NodeOf(item);
  const std::vector<MemoryModelNode*>& list = node == nullptr ? roots : node->children;
  for (MemoryModelNode* child : list) children.Add(wxDataViewItem(child));
  return static_cast<unsigned int>(list.size());
}

int MemoryViewModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int col,
                             bool ascending) const
{
  const MemoryModelNode* a = NodeOf(item1);
  const MemoryModelNode* b = NodeOf(item2);
  if (a == nullptr || b == nullptr) return wxDataViewModel::Compare(item1, item2, col, ascending);
  if (col == 0 || col == 1) {
    const wxString& x = col == 0 ? a->name : a->value;
    const wxString& y = col == 0 ? b->name : b->value;
    int d = 0;
    // Rows "9" and "10" give -1 here, which the next line turns into 1 for a descending sort.
    if (!NumericOrder(x, y, d)) d = x.CmpNoCase(y);
    if (!ascending) d = -d;
    if (d != 0) return d;
    // Equal names go to the base class, which can fall back on the item ids to tell two rows
    // apart.
    if (col == 0) return wxDataViewModel::Compare(item1, item2, 0, ascending);
    // Ties on the value are ordered by name, ascending even when the value column is sorted
    // descending.
    return Compare(item1, item2, 0, true);
  }
  if (col == 2) {
    // Both sizes are positive, so the subtraction cannot overflow: 40 against 16 gives 24
    // ascending and -24 descending.
    if (a->size > 0 && b->size > 0 && a->size != b->size)
      return ascending ? a->size - b->size : b->size - a->size;
    return Compare(item1, item2, 0, true);
  }
  return Compare(item1, item2, 0, true);
}

// The frame.

// clang-format off
wxBEGIN_EVENT_TABLE(MemoryFrame, wxFrame)
    EVT_DATAVIEW_SELECTION_CHANGED(wxID_ANY, MemoryFrame::OnIgnored)
    EVT_DATAVIEW_ITEM_ACTIVATED(wxID_ANY, MemoryFrame::OnIgnored)
    EVT_DATAVIEW_ITEM_START_EDITING(wxID_ANY, MemoryFrame::OnIgnored)
    EVT_DATAVIEW_ITEM_EDITING_STARTED(wxID_ANY, MemoryFrame::OnIgnored)
    EVT_DATAVIEW_ITEM_EDITING_DONE(wxID_ANY, MemoryFrame::OnIgnored)
    EVT_DATAVIEW_ITEM_CONTEXT_MENU(wxID_ANY, MemoryFrame::OnIgnored)
wxEND_EVENT_TABLE()
// clang-format on

MemoryFrame::MemoryFrame(wxWindow* parent)
    : LuaMemoryWindow(parent, wxID_ANY, _("Lua Memory"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
{
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  dataView = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                                wxDefaultValidator, "dataviewCtrl");
  model = new MemoryViewModel();
  dataView->AssociateModel(model);
  const struct {
    const char* title;
    int width;
    wxEllipsizeMode ellipsize;
  } columns[] = {{"Name", 260, wxELLIPSIZE_MIDDLE}, {"Value", 320, wxELLIPSIZE_END}, {"Size", 70, wxELLIPSIZE_END}};
  for (const auto& c : columns) {
    // Editable cells open a text control, but the model's SetValue returns false, so typed text
    // does not reach a node.
    auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_EDITABLE);
    renderer->EnableEllipsize(c.ellipsize);
    auto* column = new wxDataViewColumn(c.title, renderer, dataView->GetColumnCount(), c.width, wxALIGN_LEFT,
                                        wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
    dataView->AppendColumn(column);
  }
  dataView->GetColumn(0)->SetSortOrder(true);
  sizer->Add(dataView, 1, wxEXPAND);
  SetSizer(sizer);

  SetMinSize(wxSize(400, 300));
  // False means that no saved geometry was restored, as on a first run, and the default size and
  // position apply.
  if (!wxPersistentRegisterAndRestore(this, "memoryFrame")) {
    SetSize(650, 600);
    Centre(wxBOTH);
  }
}

MemoryFrame::~MemoryFrame()
{
  // Runs while the model still exists, since it clears the rows. The view then gives up its
  // reference, and DecRef drops the one the frame has held since creating the model.
  FreeLuaState();
  dataView->AssociateModel(nullptr);
  model->DecRef();
}

bool MemoryFrame::Destroy()
{
  // wx deletes a top-level window later, from idle processing, so the snapshot is released now;
  // the destructor's second call finds nothing left to free.
  FreeLuaState();
  return wxFrame::Destroy();
}

// Without a call to Skip the event counts as handled and is not passed on.
void MemoryFrame::OnIgnored(wxDataViewEvent&) {}

// A null state leaves the window empty.
void MemoryFrame::SetLuaState(lua_State* L)
{
  FreeLuaState();
  if (L != nullptr) root = GlobalTableWithLuaState(L);
  RefreshTree();
}

void MemoryFrame::FreeLuaState()
{
  // The root and the tables in tablesByAddress are deleted separately, so the map must not contain
  // the root.
  delete root;
  root = nullptr;
  for (auto& [address, table] : tablesByAddress) delete table;
  tablesByAddress.clear();
  if (model != nullptr) model->Clear();
}

LuaTable* MemoryFrame::GlobalTableWithLuaState(lua_State* L)
{
  ReadLuaClassMetatables(L);
  lua_checkstack(L, 2);
  // Leaves _G on top of the stack while the table is read; the lua_pop below removes it again. The
  // caller owns the returned table.
  lua_getglobal(L, "_G");
  LuaTable* table = LuaTable::NewWithLuaState(L);
  lua_pop(L, 1);
  return table;
}

void MemoryFrame::RefreshTree()
{
  RebuildKeepingSort(dataView, model, [&] {
    model->Clear();
    if (root != nullptr)
      for (const auto& [key, member] : root->members) AddTreeNode(nullptr, key, member);
    // Cleared after the last member, so tables are shared across all top-level rows but the next
    // rebuild starts afresh.
    shownTables.clear();
  });
}

void MemoryFrame::AddTreeNode(MemoryModelNode* parent, const wxString& name, const LuaTableMember& member)
{
  // Depth first, in key order, with a list of the tables whose members are
  // still to add instead of recursion, so nesting depth costs no C stack.
  struct Pending {
    MemoryModelNode* node;
    LuaTable* table;
    std::map<wxString, LuaTableMember, KeyTextOrder>::const_iterator next;
  };
  std::vector<Pending> pending;
  auto add = [&](MemoryModelNode* under, const wxString& key, const LuaTableMember& m) {
    // "_G" is never shown, so it marks no table as shown: another name for
    // the global table is expanded the first time it is met.
    if (key == "_G") return;
    bool first = true;
    // insert reports whether the address is new. A table met first as "a" and again as "b" gets
    // the rows "a" and "b*", and only "a" is expanded. This also ends cycles: a table that
    // contains itself gets one starred row inside and no more.
    if (m.table != nullptr) first = shownTables.insert(m.table->table).second;
    auto* node = new MemoryModelNode(under, first ? key : key + "*", m.type, m.value, m.size, m.table != nullptr);
    model->Add(node);
    if (m.table != nullptr && first) pending.push_back({node, m.table, m.table->members.begin()});
  };
  add(parent, name, member);
  while (!pending.empty()) {
    Pending& top = pending.back();
    // Once a table is finished, the one below it on the list resumes at its saved iterator.
    if (top.next == top.table->members.end()) {
      pending.pop_back();
      continue;
    }
    // The iterator advances before add runs, because add may push to pending and reallocate it,
    // which leaves top dangling. key and m stay valid, as they refer to the table's map, and top
    // must not be used after the call.
    const auto& [key, m] = *top.next++;
    add(top.node, key, m);
  }
}

void MemoryFrame::AddNodeChildren(MemoryModelNode* node, LuaTable* table)
{
  for (const auto& [key, member] : table->members) AddTreeNode(node, key, member);
}
