// The "Lua Memory" window: the Lua table snapshot of a paused game as a
// tree, one row per entry of the global table with table entries nested
// below, each with its name, value text and estimated size, coloured by
// kind. GUI thread only, with the game paused.
#pragma once

#include <wx/colour.h>
#include <wx/dataview.h>
#include <wx/frame.h>

#include <cstdint>
#include <set>
#include <vector>

#include "LuaTable.h"
#include "ToolWindows.h"

struct lua_State;

// One row of the tree. Its address serves as the wxDataViewItem id, so a node must stay where it
// was allocated for as long as the view knows it.
class MemoryModelNode {
 public:
  MemoryModelNode(MemoryModelNode* parent, const wxString& name, const wxString& type, const wxString& value,
                  int size, bool container);
  MemoryModelNode(const MemoryModelNode&) = delete;
  MemoryModelNode& operator=(const MemoryModelNode&) = delete;
  ~MemoryModelNode();

  wxColour GetColor() const;

  wxString name;
  // Selects the row's colour; for "userdata" the value text decides as well.
  wxString type;
  wxString value;
  // Zero or less shows as an empty cell and is ignored when sorting by size.
  int32_t size;
  // Set for every row whose member is a table, including a repeated one that gets no children.
  bool container;
  // Not owned; null for a top-level row.
  MemoryModelNode* parent;
  std::vector<MemoryModelNode*> children;  // owned
};

class MemoryViewModel : public wxDataViewModel {
 public:
  MemoryViewModel() = default;
  ~MemoryViewModel() override;

  // Takes ownership. The node's parent must already be set, as it decides which list the node
  // joins.
  void Add(MemoryModelNode* node);
  void Clear();
  const std::vector<MemoryModelNode*>& Roots() const { return roots; }

  void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const override;
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
  bool GetAttr(const wxDataViewItem& item, unsigned int col, wxDataViewItemAttr& attr) const override;
  wxDataViewItem GetParent(const wxDataViewItem& item) const override;
  bool IsContainer(const wxDataViewItem& item) const override;
  // Lets table rows show their value and size too, where wx would otherwise show only the name.
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
  unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
  int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int col,
              bool ascending) const override;
  unsigned int GetColumnCount() const override { return 3; }
  wxString GetColumnType(unsigned int) const override { return "string"; }

 private:
  std::vector<MemoryModelNode*> roots;  // owned
};

class MemoryFrame : public LuaMemoryWindow {
 public:
  explicit MemoryFrame(wxWindow* parent);
  ~MemoryFrame() override;

  void SetLuaState(lua_State* L) override;
  void FreeLuaState();
  LuaTable* GlobalTableWithLuaState(lua_State* L);
  void RefreshTree();
  void AddTreeNode(MemoryModelNode* parent, const wxString& name, const LuaTableMember& member);
  void AddNodeChildren(MemoryModelNode* node, LuaTable* table);
  bool Destroy() override;

  wxDataViewCtrl* dataView = nullptr;
  // Reference counted: the frame and the view each hold a reference.
  MemoryViewModel* model = nullptr;
  LuaTable* root = nullptr;  // owned
  // Addresses of the Lua tables already expanded in the current rebuild; they are only compared
  // here, not followed.
  std::set<const void*> shownTables;

 private:
  void OnIgnored(wxDataViewEvent& event);

  wxDECLARE_EVENT_TABLE();
};
