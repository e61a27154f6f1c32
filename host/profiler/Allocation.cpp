/*
 * Holds recorded allocations as a two-level tree and serves it to a wxDataViewCtrl. A top row is
 * one allocation with its innermost or outermost frame, and its children are the remaining stack
 * frames. The model owns the top rows and each row owns its children; items carry bare row
 * pointers, with null for the invisible root. Display reads the prepared texts while sorting reads
 * the numbers, so both must change together.
 */
#include "Allocation.h"

#include <wx/log.h>
#include <wx/settings.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace {

// The Active column's mark for a live row.
wxString sBullet;

// Sorts a frame by its first characters: "=[" gives 2, "@" gives 1, anything else 0. The kind only
// picks the text colour.
int16_t KindOf(const std::string& text)
{
  if (text.compare(0, 2, "=[") == 0) return 2;
  if (!text.empty() && text[0] == '@') return 1;
  return 0;
}

// Null for the invalid item, which stands for the root.
Allocation* RowOf(const wxDataViewItem& item) { return static_cast<Allocation*>(item.GetID()); }

}  // namespace

Allocation::Allocation(const AllocInstance& record, std::vector<std::string> frames, bool invert)
    : address(reinterpret_cast<uintptr_t>(record.address)), size(record.size), frameCount(record.frame)
{
  addressText = fmt::format("{0:#x}", address);
  sizeText = fmt::format("{}", size);
  timeText = fmt::format("{}", frameCount);
  // The first frame after this becomes the row's own source and the others its children: a, b, c
  // gives c with children b and a, or a with b and c when inverted.
  if (!invert) std::reverse(frames.begin(), frames.end());
  if (frames.empty()) return;
  sourceText = frames[0];
  SetTypeFromFrame(sourceText);
  for (size_t i = 1; i < frames.size(); ++i) {
    auto* row = new Allocation(frames[i]);
    row->parent = this;
    children.push_back(row);
  }
}

Allocation::Allocation(const std::string& frame)
{
  // The indent is for display only; the kind is taken from the bare frame, whose mark must come
  // first.
  if (!frame.empty()) sourceText = "    " + frame;
  SetTypeFromFrame(frame);
}

Allocation::~Allocation()
{
  for (Allocation* child : children) delete child;
}

void Allocation::SetTypeFromFrame(const std::string& frame)
{
  const int16_t k = KindOf(frame);
  // A frame without a mark leaves the kind as it was.
  if (k != 0) kind = k;
}

// Refreshes the texts along with the numbers, as GetValue shows the former and Compare uses the
// latter.
void Allocation::SetSize(uint64_t bytes, int32_t frame)
{
  size = bytes;
  frameCount = frame;
  sizeText = fmt::format("{}", size);
  timeText = fmt::format("{}", frameCount);
}

wxColour Allocation::GetColor() const
{
  const bool dark = wxSystemSettings::GetAppearance().IsDark();
  switch (kind) {
  case 1: return wxColour(dark ? "#cd9ef7" : "#a56de2");
  case 2: return wxColour(dark ? "#9bdb4d" : "#68b723");
  default: return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
  }
}

AllocationModel::AllocationModel()
{
  // Made with the first model and shared by later ones.
  if (sBullet.empty()) sBullet = wxString::FromUTF8("\xe2\x97\x8f");
}

AllocationModel::~AllocationModel()
{
  for (Allocation* row : rows) delete row;
}

// Takes over the rows. With activeOnly set, those no longer live are deleted here, so the caller
// must not use its pointers afterwards.
void AllocationModel::AddItems(const std::vector<Allocation*>& items)
{
  for (Allocation* row : items) {
    if (activeOnly && !row->live)
      delete row;
    else
      rows.push_back(row);
  }
  // Has the attached views read the whole tree again.
  Cleared();
}

void AllocationModel::Clear()
{
  for (Allocation* row : rows) delete row;
  rows.clear();
  Cleared();
}

void AllocationModel::GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const
{
  const Allocation* row = RowOf(item);
  if (col > 4) {
    wxLogError("AllocationModel::GetValue: wrong column %d", int(col));
    return;
  }
  if (row == nullptr) {
    variant = wxString();
    return;
  }
  switch (col) {
  case 0: variant = wxString::FromUTF8(row->timeText); break;
  case 1: variant = wxString::FromUTF8(row->addressText); break;
  case 2: variant = wxString::FromUTF8(row->sizeText); break;
  case 3: variant = wxString::FromUTF8(row->sourceText); break;
  default: variant = row->live ? sBullet : wxString(); break;
  }
}

bool AllocationModel::GetAttr(const wxDataViewItem& item, unsigned int col, wxDataViewItemAttr& attr) const
{
  const Allocation* row = RowOf(item);
  // Only the source column is coloured.
  if (row == nullptr || col != 3) return false;
  attr.SetColour(row->GetColor());
  return true;
}

wxDataViewItem AllocationModel::GetParent(const wxDataViewItem& item) const
{
  const Allocation* row = RowOf(item);
  // A top row has no parent and so yields the invalid item, the root.
  return wxDataViewItem(row != nullptr ? row->parent : nullptr);
}

bool AllocationModel::IsContainer(const wxDataViewItem& item) const
{
  const Allocation* row = RowOf(item);
  // The root must count as a container, or no rows would be asked for.
  return row == nullptr || !row->children.empty();
}

unsigned int AllocationModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
  const Allocation* row = RowOf(item);
  const std::vector<Allocation*>& list = row == nullptr ? rows : row->children;
  for (Allocation* child : list) children.Add(wxDataViewItem(child));
  return static_cast<unsigned int>(list.size());
}

int AllocationModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int col,
                             bool ascending) const
{
  const Allocation* a = RowOf(item1);
  const Allocation* b = RowOf(item2);
  if (a == nullptr || b == nullptr) return wxDataViewModel::Compare(item1, item2, col, ascending);
  // Frame rows keep their stack order under every sort key.
  if (a->parent != nullptr && b->parent != nullptr) {
    const auto& frames = a->parent->children;
    if (a->parent == b->parent)
      return std::find(frames.begin(), frames.end(), a) < std::find(frames.begin(), frames.end(), b) ? -1 : 1;
    // Frames of different allocations have no order between them.
    return 0;
  }
  // Compares instead of subtracting: a difference of 64-bit sizes can lose its value in an int,
  // where 4294967296 would become 0.
  auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  int d = 0;
  switch (col) {
  case 0: d = order(a->frameCount, b->frameCount); break;
  case 1: d = order(a->address, b->address); break;
  case 2: d = order(a->size, b->size); break;
  case 3: {
    const int c = std::strcmp(a->sourceText.c_str(), b->sourceText.c_str());
    // Reduced to a sign, since strcmp promises no particular size and the result is negated below.
    d = c < 0 ? -1 : (c > 0 ? 1 : 0);
    break;
  }
  // False sorts before true, so live rows come last when ascending.
  case 4: d = order(a->live, b->live); break;
  default: return wxDataViewModel::Compare(item1, item2, col, ascending);
  }
  return ascending ? d : -d;
}
