// The rows and the data-view model of the malloc log's list: an allocation
// row is one heap block replayed from the runtime's allocation log, a frame
// row one Lua stack level of the call chain that allocated it, shown as a
// child of its block. GUI thread only.
#pragma once

#include <wx/colour.h>
#include <wx/dataview.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/mem.h"

class Allocation {
 public:
  // A block from one log record and the labels of its frames in log order
  // (innermost first). Without invert the labels run outermost first.
  Allocation(const AllocInstance& record, std::vector<std::string> frames, bool invert);
  // A frame row.
  explicit Allocation(const std::string& frame);
  Allocation(const Allocation&) = delete;
  Allocation& operator=(const Allocation&) = delete;
  ~Allocation();

  wxColour GetColor() const;
  void SetTypeFromFrame(const std::string& frame);
  // A new size and frame count for a live block logged again.
  void SetSize(uint64_t size, int32_t frame);

  Allocation* parent = nullptr;
  bool live = true;
  uint64_t address = 0;
  std::string sourceText;
  std::string timeText;
  std::string sizeText;
  std::string addressText;
  uint64_t size = 0;
  int32_t frameCount = 0;
  int16_t kind = 0;
  std::vector<Allocation*> children;  // owned
};

class AllocationModel : public wxDataViewModel {
 public:
  AllocationModel();
  ~AllocationModel() override;

  // Takes every row; rows left out (not live while active-only) are deleted.
  void AddItems(const std::vector<Allocation*>& items);
  void Clear();
  const std::vector<Allocation*>& Rows() const { return rows; }

  void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const override;
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
  bool GetAttr(const wxDataViewItem& item, unsigned int col, wxDataViewItemAttr& attr) const override;
  wxDataViewItem GetParent(const wxDataViewItem& item) const override;
  bool IsContainer(const wxDataViewItem& item) const override;
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
  unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
  int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int col,
              bool ascending) const override;
  unsigned int GetColumnCount() const override { return 5; }
  wxString GetColumnType(unsigned int) const override { return "string"; }

  bool activeOnly = false;
  bool groupCallTree = false;  // carried along; nothing reads it

 private:
  std::vector<Allocation*> rows;  // owned
};
