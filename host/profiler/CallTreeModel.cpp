/*
 * Merges sampled Lua stacks into a tree that counts shared call paths, and also lists the same
 * samples one by one, both for a wxDataViewCtrl. In each model a public Add builds nodes, links
 * them into owned child lists and announces them; the view then pulls rows through GetChildren and
 * text through GetValue. Item ids are the node pointers themselves, so a node has to stay at its
 * address as long as the view may ask about it. The tree copies what it shows out of the frames,
 * while the sample list reads the sample records again at each draw, so those must outlive its
 * rows.
 */
#include "CallTreeModel.h"

#include <wx/log.h>

#include <charconv>
#include <string>

wxString ProfilerPercentText(float share)
{
    // The longest finite float has 39 digits before the point; with a sign, the point and one
    // decimal that is 42 characters, so 48 leaves room. One byte is held back from to_chars for
    // the percent sign. A share of 0.25 gives "25.0%".
    char text[48];
    const double value = double(share * 100.0f);
    auto result = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 1);
    *result.ptr++ = '%';
    return wxString(text, size_t(result.ptr - text));
}

namespace {

// The id carries no type, so the caller has to name the node type of the model that made the item.
// An invalid item gives null.
template <typename Node>
Node* nodeOf(const wxDataViewItem& item)
{
    return static_cast<Node*>(item.GetID());
}

template <typename Node>
unsigned int listChildren(const std::vector<Node*>& nodes, wxDataViewItemArray& children)
{
    for (Node* node : nodes) children.Add(wxDataViewItem(node));
    return unsigned(nodes.size());
}

// The low 32 bits of a value as the list shows and sorts them.
int32_t low32(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

}  // namespace

// --- Call tree ---------------------------------------------------------------

CallTreeModelNode::~CallTreeModelNode()
{
    // Each child deletes its own children in turn, so deleting a root frees its whole subtree.
    for (CallTreeModelNode* child : m_children) delete child;
}

void CallTreeModelNode::SetFileLine(const wxString& fileLine)
{
    m_fileLine = fileLine;
    const size_t colon = fileLine.find(':');
    if (colon == wxString::npos) {
        m_file = fileLine;
        return;
    }
    const std::string rest = fileLine.substr(colon + 1).utf8_string();
    int64_t line = 0;
    auto result = std::from_chars(rest.data(), rest.data() + rest.size(), line, 10);
    // The number counts only if it takes up everything after the colon; "12x" leaves m_line as it
    // was.
    if (result.ec == std::errc() && result.ptr == rest.data() + rest.size() && !rest.empty()) m_line = line;
    m_file = fileLine.substr(0, colon);
}

CallTreeModel::~CallTreeModel()
{
    for (CallTreeModelNode* root : roots) delete root;
}

void CallTreeModel::Add(LuaSample* sample)
{
    // An empty stack has to be turned away here, because size() - 1 below would wrap around.
    if (sample == nullptr || sample->stack.empty()) return;
    // Frame 0 is the innermost. A stack of three is walked 2, 1, 0 for the top-down tree and 0, 1,
    // 2 for the inverted one.
    const uint32_t start = m_invertStack ? 0 : uint32_t(sample->stack.size() - 1);
    Add(nullptr, sample, start);
}

// Follows the nodes that already match the stack and counts the sample on each, then builds nodes
// for the frames left over. The index must start at the end opposite to last, since the walk stops
// only when it reaches last.
void CallTreeModel::Add(CallTreeModelNode* parent, LuaSample* sample, uint32_t index)
{
    const uint32_t last = m_invertStack ? uint32_t(sample->stack.size() - 1) : 0;
    for (;;) {
        const StackFrame* frame = sample->stack[index];
        CallTreeModelNode* found = Find(parent != nullptr ? parent->m_children : roots, frame);
        // The index now stands at the first frame without a node, and parent is the last node that
        // matched, or null if none did. The second loop goes on from exactly this state.
        if (found == nullptr) break;
        ++found->m_count;
        ItemChanged(wxDataViewItem(found));
        // This test comes before the step: at index 0 the top-down walk would otherwise wrap the
        // unsigned index.
        if (index == last) return;
        index = m_invertStack ? index + 1 : index - 1;
        parent = found;
    }
    // The rest of the stack is new: one chain of nodes below parent, each
    // the only child of the one before. It is linked before it is announced,
    // so the view meets each node as the container or leaf it stays.
    std::vector<CallTreeModelNode*> chain;
    for (;;) {
        const StackFrame* frame = sample->stack[index];
        auto* node = new CallTreeModelNode;
        node->m_kind = frame->kind;
        node->m_name = frame->name;
        node->m_count = 1;
        node->SetFileLine(frame->source);
        // The first new node gets its parent pointer but is not yet in the parent's child list.
        // Add(node) puts it there, as it must first see whether the parent was a leaf.
        node->m_parent = chain.empty() ? parent : chain.back();
        if (!chain.empty()) chain.back()->m_children.push_back(node);
        chain.push_back(node);
        if (index == last) break;
        index = m_invertStack ? index + 1 : index - 1;
    }
    // The top of the chain goes first, so that each later node is announced under a parent the
    // view has already been told about.
    Add(chain.front());
    for (size_t i = 1; i < chain.size(); ++i)
        ItemAdded(wxDataViewItem(chain[i]->m_parent), wxDataViewItem(chain[i]));
}

// Frames merge by name and kind, and by source text too when lines are separated. Otherwise calls
// from different lines share one node, which keeps showing the source of the frame that created
// it. Both mode flags act only while stacks are added, so changing one calls for Clear and adding
// the samples again.
CallTreeModelNode* CallTreeModel::Find(const std::vector<CallTreeModelNode*>& nodes, const StackFrame* frame) const
{
    for (CallTreeModelNode* node : nodes)
        if (node->m_name == frame->name && node->m_kind == frame->kind &&
            (!m_separateByLine || node->m_fileLine == frame->source))
            return node;
    return nullptr;
}

void CallTreeModel::Add(CallTreeModelNode* node)
{
    CallTreeModelNode* parent = node->m_parent;
    if (parent == nullptr) {
        roots.push_back(node);
        ItemAdded(wxDataViewItem(), wxDataViewItem(node));
        return;
    }
    // This has to be read before the push_back, after which the list is never empty.
    const bool wasLeaf = parent->m_children.empty();
    parent->m_children.push_back(node);
    if (!wasLeaf) {
        ItemAdded(wxDataViewItem(parent), wxDataViewItem(node));
        return;
    }
    // The view knows the parent as a leaf, which cannot take children:
    // it is announced again, now as a container, and then its child.
    ItemDeleted(wxDataViewItem(parent->m_parent), wxDataViewItem(parent));
    // Only the view's entry was removed, not the node. The parent has a child by now, so
    // IsContainer answers true when the view asks again.
    ItemAdded(wxDataViewItem(parent->m_parent), wxDataViewItem(parent));
    ItemAdded(wxDataViewItem(parent), wxDataViewItem(node));
}

namespace {

// A sample counted on a child was also counted on its parent, so the children's sum cannot exceed
// the node's count and the subtraction does not wrap. With a count of 10, children of 6 and 1 and
// 20 shown samples, the total is 0.5 and self is 3 / 20 = 0.15.
void updateShares(CallTreeModelNode* node, uint32_t shown)
{
    uint32_t childCounts = 0;
    for (CallTreeModelNode* child : node->m_children) {
        updateShares(child, shown);
        childCounts += child->m_count;
    }
    node->m_total = float(node->m_count) / float(shown);
    node->m_self = float(node->m_count - childCounts) / float(shown);
}

}  // namespace

// Nodes start with shares of 0 and Add changes only counts, so this has to run after the samples
// are in. The number of samples must be above zero for the shares to be finite. No change is
// announced to the view from here.
void CallTreeModel::UpdatePercentages(uint32_t shownSamples)
{
    for (CallTreeModelNode* root : roots) updateShares(root, shownSamples);
}

void CallTreeModel::Clear()
{
    for (CallTreeModelNode* root : roots) delete root;
    // The list is emptied before Cleared, because the view may call GetChildren in response and
    // must not be handed deleted nodes.
    roots.clear();
    Cleared();
}

void CallTreeModel::GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const
{
    wxCHECK_RET(item.IsOk(), "item.IsOk()");
    const auto* node = nodeOf<CallTreeModelNode>(item);
    switch (col) {
    case 0: variant = wxString::Format("%u", node->m_count); break;
    case 1: variant = ProfilerPercentText(node->m_total); break;
    case 2: variant = ProfilerPercentText(node->m_self); break;
    case 3:
        // A frame without source text shows its bare name instead of a name with empty brackets.
        variant = node->m_fileLine.empty() ? node->m_name
                                           : wxString::Format("%s (%s)", node->m_name, node->m_fileLine);
        break;
    default: wxLogError("CallTreeModel::GetValue: wrong column %d", int(col)); break;
    }
}

bool CallTreeModel::SetValue(const wxVariant&, const wxDataViewItem& item, unsigned int)
{
    wxCHECK_MSG(item.IsOk(), false, "item.IsOk()");
    return false;
}

wxDataViewItem CallTreeModel::GetParent(const wxDataViewItem& item) const
{
    if (!item.IsOk()) return wxDataViewItem();
    // A root's null parent becomes the invalid item, which is how wxWidgets names the invisible
    // top of the tree.
    return wxDataViewItem(nodeOf<CallTreeModelNode>(item)->m_parent);
}

bool CallTreeModel::IsContainer(const wxDataViewItem& item) const
{
    if (!item.IsOk()) return true;
    return !nodeOf<CallTreeModelNode>(item)->m_children.empty();
}

// Without this wxWidgets would leave the other columns of rows with children blank.
bool CallTreeModel::HasContainerColumns(const wxDataViewItem&) const { return true; }

unsigned int CallTreeModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
    return listChildren(item.IsOk() ? nodeOf<CallTreeModelNode>(item)->m_children : roots, children);
}

int CallTreeModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                           bool ascending) const
{
    wxCHECK_MSG(item1.IsOk() && item2.IsOk(), 0, "item1.IsOk() && item2.IsOk()");
    const auto* a = nodeOf<CallTreeModelNode>(item1);
    const auto* b = nodeOf<CallTreeModelNode>(item2);
    int d = 0;
    auto order = [](float x, float y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (column) {
    // The counts are unsigned, so they are compared rather than subtracted: 1 - 2 would come out
    // as a huge positive number.
    case 0: d = a->m_count < b->m_count ? -1 : a->m_count > b->m_count ? 1 : 0; break;
    case 1: d = order(a->m_total, b->m_total); break;
    case 2: d = order(a->m_self, b->m_self); break;
    case 3:
        // The sort key follows the merge rule: function name when lines are merged, file and then
        // line when they are kept apart.
        if (!m_separateByLine) {
            d = a->m_name.CmpNoCase(b->m_name);
        } else {
            d = a->m_file.CmpNoCase(b->m_file);
            if (d == 0) d = b->m_line < a->m_line ? -1 : b->m_line > a->m_line ? 1 : 0;
        }
        break;
    default: break;
    }
    if (d != 0) return ascending ? d : -d;
    // Ties go to the base class, which falls back on the item ids, so that different rows still
    // get a definite order.
    return wxDataViewModel::Compare(item1, item2, column, ascending);
}

// --- Sample list -------------------------------------------------------------

SamplesModelNode::~SamplesModelNode()
{
    for (SamplesModelNode* child : m_children) delete child;
}

SamplesModel::~SamplesModel()
{
    for (SamplesModelNode* row : rows) delete row;
}

// Frame 0 gets no row of its own, because the sample's row shows its source and name. A stack of
// three frames makes one sample row and two frame rows. The sample must not be null.
void SamplesModel::Add(LuaSample* sample)
{
    auto* row = new SamplesModelNode;
    row->m_sample = sample;
    // This is set before the row is announced, while m_children is still empty. The view therefore
    // meets the row as a container from the start and it need not be announced twice.
    row->m_isContainer = sample->stack.size() > 1;
    Add(row);
    for (size_t i = 1; i < sample->stack.size(); ++i) {
        auto* frameRow = new SamplesModelNode;
        // Frame rows leave m_sample null. A set m_frame is what tells the two kinds of row apart,
        // and code must test it before it reads m_sample.
        frameRow->m_frame = sample->stack[i];
        frameRow->m_index = uint32_t(i);
        frameRow->m_parent = row;
        Add(frameRow);
    }
}

void SamplesModel::Add(SamplesModelNode* node)
{
    (node->m_parent != nullptr ? node->m_parent->m_children : rows).push_back(node);
    ItemAdded(wxDataViewItem(node->m_parent), wxDataViewItem(node));
}

void SamplesModel::Clear()
{
    for (SamplesModelNode* row : rows) delete row;
    rows.clear();
    Cleared();
}

namespace {

// The sample's value shown in a status column, or false for the others.
bool sampleValue(const LuaSample& sample, unsigned int col, int64_t& value)
{
    // Columns 4 and 5 hold text and fall to the default, which leaves value untouched.
    switch (col) {
    case 0: value = sample.time; return true;
    case 1: value = sample.frame; return true;
    case 2: value = sample.frameTime; return true;
    case 3: value = sample.gcTime; return true;
    case 6: value = sample.gcState; return true;
    case 7: value = sample.totalBytes; return true;
    case 8: value = sample.gcEstimate; return true;
    default: return false;
    }
}

}  // namespace

void SamplesModel::GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const
{
    wxCHECK_RET(item.IsOk(), "item.IsOk()");
    const auto* node = nodeOf<SamplesModelNode>(item);
    const StackFrame* frame =
        node->m_frame != nullptr ? node->m_frame : (node->m_sample->stack.empty() ? nullptr : node->m_sample->stack[0]);
    // Numbers are cut to their low 32 bits for display, so 4294967297 shows as 1 and 3000000000 as
    // -1294967296. A frame row fills only columns 4 and 5.
    int64_t value = 0;
    if (col == 4)
        variant = frame != nullptr ? frame->source : wxString();
    else if (col == 5)
        variant = frame != nullptr ? frame->name : wxString();
    else if (node->m_frame == nullptr && sampleValue(*node->m_sample, col, value))
        variant = wxString::Format("%i", int(low32(value)));
    else
        variant = wxString();
}

bool SamplesModel::SetValue(const wxVariant&, const wxDataViewItem& item, unsigned int)
{
    wxCHECK_MSG(item.IsOk(), false, "item.IsOk()");
    return false;
}

wxDataViewItem SamplesModel::GetParent(const wxDataViewItem& item) const
{
    if (!item.IsOk()) return wxDataViewItem();
    return wxDataViewItem(nodeOf<SamplesModelNode>(item)->m_parent);
}

bool SamplesModel::IsContainer(const wxDataViewItem& item) const
{
    if (!item.IsOk()) return true;
    return nodeOf<SamplesModelNode>(item)->m_isContainer;
}

bool SamplesModel::HasContainerColumns(const wxDataViewItem&) const { return true; }

unsigned int SamplesModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
    return listChildren(item.IsOk() ? nodeOf<SamplesModelNode>(item)->m_children : rows, children);
}

int SamplesModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                          bool ascending) const
{
    wxCHECK_MSG(item1.IsOk() && item2.IsOk(), 0, "item1.IsOk() && item2.IsOk()");
    const auto* a = nodeOf<SamplesModelNode>(item1);
    const auto* b = nodeOf<SamplesModelNode>(item2);
    // The view sorts siblings, and a sample row is never a sibling of a frame row.
    wxCHECK_MSG((a->m_frame != nullptr) == (b->m_frame != nullptr), 0,
                "(node1->m_frame != nullptr) == (node2->m_frame != nullptr)");
    // A stack reads innermost first whichever way the list is sorted.
    if (a->m_frame != nullptr) return a->m_index < b->m_index ? -1 : a->m_index > b->m_index ? 1 : 0;
    int64_t va = 0, vb = 0;
    if (sampleValue(*a->m_sample, column, va) && sampleValue(*b->m_sample, column, vb)) {
        // Only the sign matters: negating the smallest difference would overflow.
        const int32_t d = int32_t(uint32_t(low32(va)) - uint32_t(low32(vb)));
        // The difference wraps at 32 bits: 2147483648 against 2147483647 gives 1, so the first
        // sorts as the later one although it is shown as negative. For 5 against 3 the result is 1
        // ascending and -1 descending.
        if (d != 0) return (d > 0) == ascending ? 1 : -1;
    }
    // Equal numbers and the two text columns end up here, where the base class compares the cells'
    // text.
    return wxDataViewModel::Compare(item1, item2, column, ascending);
}
