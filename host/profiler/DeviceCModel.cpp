/*
 * Shows the C functions of a sampled task as rows for a wxDataViewCtrl, with their source lines
 * and sampled addresses below them. A node is one of three kinds: a function row has m_sample set,
 * a line row has m_sampleLine and an empty m_address, and an address row has both m_sampleLine and
 * m_address. The Add overloads create rows or, for rows already there, just report a change, since
 * counts are read from the records at each draw. The records therefore have to outlive the rows.
 * Clear deletes rows, never samples.
 */
#include "DeviceCModel.h"

#include <wx/log.h>
#include <wx/settings.h>

#include "CallTreeModel.h"

namespace {

DeviceCModelNode* nodeOf(const wxDataViewItem& item) { return static_cast<DeviceCModelNode*>(item.GetID()); }

// A missing address counts as 0. find is used because operator[] would insert an entry and cannot
// be called on a const map.
int32_t addressCount(const CSampleLine* line, const wxString& address)
{
    auto it = line->addressCounts.find(address);
    return it == line->addressCounts.end() ? 0 : it->second;
}

// The zero test keeps an owner without samples at 0.0% instead of dividing by zero.
float share(int32_t part, int32_t whole) { return whole == 0 ? 0.0f : float(part) / float(whole); }

}  // namespace

CSample::~CSample()
{
    // The sample owns its lines, and line and address rows point at them, so those rows must not
    // be drawn once the sample is gone.
    for (CSampleLine* line : lines) delete line;
}

DeviceCModelNode::~DeviceCModelNode()
{
    for (DeviceCModelNode* child : m_children) delete child;
}

// Only function rows can be coloured by kind; line and address rows have no m_sample and take the
// system's text colour. The appearance is asked for on each call, so a switch between light and
// dark shows at the next draw.
wxColour DeviceCModelNode::GetColor() const
{
    if (m_sample != nullptr && m_sample->kind != kCSampleSystem) {
        const bool dark = wxSystemSettings::GetAppearance().IsDark();
        if (m_sample->kind == kCSampleHidden) return wxColour(dark ? "#abacae" : "#7e8087");
        return wxColour(dark ? "#cd9ef7" : "#a56de2");
    }
    return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
}

DeviceCModel::~DeviceCModel()
{
    for (DeviceCModelNode* row : rows) delete row;
}

void DeviceCModel::Add(DeviceCModelNode* node)
{
    if (node->m_parent != nullptr)
        node->m_parent->m_children.push_back(node);
    else
        rows.push_back(node);
    // The node is linked into its list before this call, so the view finds it if it asks for the
    // children at once.
    ItemAdded(wxDataViewItem(node->m_parent), wxDataViewItem(node));
}

void DeviceCModel::Add(CSample* sample)
{
    auto* node = new DeviceCModelNode;
    node->m_sample = sample;
    Add(node);
    // A function with a single line gets no child rows here; its own text already names that line.
    if (sample->lines.size() >= 2)
        for (CSampleLine* line : sample->lines) Add(node, line);
}

// Finds the function's row through the line's back pointer and brings the rows below it up to
// date. The line has to be in its sample's lines list already, because the size of that list
// decides what is added.
void DeviceCModel::Add(CSampleLine* line)
{
    DeviceCModelNode* owner = nullptr;
    for (DeviceCModelNode* row : rows)
        if (row->m_sample == line->sample) owner = row;
    // The callers add the function's row before any of its lines; a line of
    // a function without a row has nothing to hang below and adds nothing.
    if (owner == nullptr) return;
    // With exactly two lines the first may still have no rows, as a single line gets none when its
    // function is added. Both are gone through; rows that exist are only refreshed, so nothing is
    // doubled.
    if (owner->m_sample->lines.size() == 2)
        for (CSampleLine* each : owner->m_sample->lines) Add(owner, each);
    else
        Add(owner, line);
    // The function's count and share are drawn from the record, so its row needs a repaint even
    // when no row was added.
    ItemChanged(wxDataViewItem(owner));
}

void DeviceCModel::Add(DeviceCModelNode* parent, CSampleLine* line)
{
    // The flag decides the depth: function, line, address when set, otherwise function, address.
    // GetValue reads it as well, so it should change only together with a Clear and a refill.
    if (m_separateByLine) {
        DeviceCModelNode* lineRow = nullptr;
        // Address rows point at the same line, so the empty address is what marks the line row
        // itself.
        for (DeviceCModelNode* child : parent->m_children)
            if (child->m_sampleLine == line && child->m_address.empty()) lineRow = child;
        if (lineRow != nullptr) {
            ItemChanged(wxDataViewItem(lineRow));
        } else {
            lineRow = new DeviceCModelNode;
            lineRow->m_sampleLine = line;
            lineRow->m_parent = parent;
            Add(lineRow);
        }
        // From here the addresses hang below the line row instead of the function row.
        parent = lineRow;
    }
    // The map is ordered by address text, so new rows are added in that order, one for each
    // distinct address.
    for (const auto& [address, count] : line->addressCounts) {
        DeviceCModelNode* found = nullptr;
        // The line is compared too, because without line rows the addresses of all the function's
        // lines are siblings.
        for (DeviceCModelNode* child : parent->m_children)
            if (child->m_sampleLine == line && child->m_address == address) found = child;
        if (found != nullptr) {
            ItemChanged(wxDataViewItem(found));
            continue;
        }
        auto* row = new DeviceCModelNode;
        row->m_sampleLine = line;
        row->m_address = address;
        row->m_parent = parent;
        Add(row);
    }
}

void DeviceCModel::Clear()
{
    for (DeviceCModelNode* row : rows) delete row;
    rows.clear();
    Cleared();
}

void DeviceCModel::GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const
{
    wxASSERT(item.IsOk());
    const DeviceCModelNode* node = nodeOf(item);
    if (node == nullptr) return;
    // Checking the column once up front lets the final else of each chain below stand for column
    // 2.
    if (col > 2) {
        wxLogError("DeviceCModel::GetValue: wrong column %d", int(col));
        return;
    }
    if (const CSample* s = node->m_sample) {
        if (col == 0) {
            variant = wxString::Format("%u", unsigned(s->count));
        } else if (col == 1) {
            variant = ProfilerPercentText(s->fraction);
        } else if (s->kind == kCSampleHidden) {
            variant = s->fileName;
        } else if (s->lines.size() >= 2) {
            variant = wxString::Format("%s (%s) %s", s->function, s->fileName, s->address);
        } else {
            const int line = s->lines.empty() ? 0 : s->lines.front()->line;
            // With neither a file nor a line known, the brackets are dropped rather than shown as
            // "(?:0)".
            if (s->fileName == "?" && line == 0)
                variant = wxString::Format("%s %s", s->function, s->address);
            else
                variant = wxString::Format("%s (%s:%d) %s", s->function, s->fileName, line, s->address);
        }
        return;
    }
    const CSampleLine* line = node->m_sampleLine;
    if (line == nullptr || line->sample == nullptr) {
        wxLogError("DeviceCModel::GetValue: invalid node %p", static_cast<const void*>(node));
        return;
    }
    const CSample* owner = line->sample;
    if (node->m_address.empty()) {
        if (col == 0)
            variant = wxString::Format("%i", line->count);
        else if (col == 1)
            variant = ProfilerPercentText(share(line->count, owner->count));
        else
            variant = wxString::Format("%s:%d", owner->fileName, line->line);
        return;
    }
    // An address's share is taken of the row above it. With 2 samples on the address, 4 on its
    // line and 16 in the function, it shows 50.0% below a line row and 12.5% directly below the
    // function.
    const int32_t count = addressCount(line, node->m_address);
    if (col == 0)
        variant = wxString::Format("%i", count);
    else if (col == 1)
        variant = ProfilerPercentText(share(count, m_separateByLine ? line->count : owner->count));
    else if (m_separateByLine)
        variant = node->m_address;
    else
        variant = wxString::Format("%s (%s:%d)", node->m_address, owner->fileName, line->line);
}

bool DeviceCModel::SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) { return false; }

bool DeviceCModel::GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const
{
    if (!item.IsOk()) return false;
    attr.SetColour(nodeOf(item)->GetColor());
    return true;
}

wxDataViewItem DeviceCModel::GetParent(const wxDataViewItem& item) const
{
    if (!item.IsOk()) return wxDataViewItem();
    return wxDataViewItem(nodeOf(item)->m_parent);
}

bool DeviceCModel::IsContainer(const wxDataViewItem& item) const
{
    if (!item.IsOk()) return true;
    const DeviceCModelNode* node = nodeOf(item);
    // A hidden row stays a leaf even if it has child nodes, so the view offers nothing to expand.
    if (node->m_sample != nullptr && node->m_sample->kind == kCSampleHidden) return false;
    return !node->m_children.empty();
}

unsigned int DeviceCModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
    const std::vector<DeviceCModelNode*>& list = item.IsOk() ? nodeOf(item)->m_children : rows;
    for (DeviceCModelNode* node : list) children.Add(wxDataViewItem(node));
    return unsigned(list.size());
}

int DeviceCModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                          bool ascending) const
{
    wxASSERT(item1.IsOk() && item2.IsOk());
    const DeviceCModelNode* a = nodeOf(item1);
    const DeviceCModelNode* b = nodeOf(item2);
    int d = 0;
    if (a != nullptr && b != nullptr) {
        if (a->m_sample != nullptr && b->m_sample != nullptr) {
            // Count and percentage columns both sort by the count, so the fraction is not
            // compared.
            if (column <= 1) {
                d = a->m_sample->count - b->m_sample->count;
            } else if (column == 2) {
                d = a->m_sample->function.CmpNoCase(b->m_sample->function);
                if (d == 0) d = a->m_sample->fileName.CmpNoCase(b->m_sample->fileName);
            }
        } else if (a->m_sampleLine != nullptr && b->m_sampleLine != nullptr) {
            if (column > 2) {
                wxLogError("DeviceCModel::GetValue: wrong column %d", int(column));
            } else if (!a->m_address.empty()) {
                if (column <= 1)
                    d = addressCount(a->m_sampleLine, a->m_address) - addressCount(b->m_sampleLine, b->m_address);
                else
                    d = a->m_address.CmpNoCase(b->m_address);
            } else {
                // Siblings are either all line rows or all address rows while the flag stays the
                // same, so testing a's address is enough to know what b is.
                d = column <= 1 ? a->m_sampleLine->count - b->m_sampleLine->count
                                : a->m_sampleLine->line - b->m_sampleLine->line;
            }
        }
    }
    if (d != 0) return ascending ? d : -d;
    // Equal rows, and pairs of different kinds, leave d at 0 and are ordered by the base class.
    return wxDataViewModel::Compare(item1, item2, column, ascending);
}
