// The two data-view models of the sampler window's Lua views: the samples'
// call stacks merged into a tree (top-down or inverted, by function or by
// source line), and the samples listed one by one with their stacks. Both
// point into the window's LuaSample records and run on the GUI thread.
#pragma once

#include <wx/dataview.h>

#include <cstdint>
#include <vector>

#include "qvdatatypes.h"

// A share (0..1) as the views show it: "%0.1f%%" of share * 100 in the C
// locale, whatever the process's locale says.
wxString ProfilerPercentText(float share);

struct CallTreeModelNode {
    CallTreeModelNode() = default;
    CallTreeModelNode(const CallTreeModelNode&) = delete;
    CallTreeModelNode& operator=(const CallTreeModelNode&) = delete;
    ~CallTreeModelNode();

    // m_fileLine, and from it m_file (before the first ":") and m_line.
    void SetFileLine(const wxString& fileLine);

    int32_t m_kind = 0;
    wxString m_name;
    wxString m_fileLine;
    uint32_t m_count = 0;
    float m_total = 0;
    float m_self = 0;
    wxString m_file;
    int64_t m_line = 0;
    CallTreeModelNode* m_parent = nullptr;
    std::vector<CallTreeModelNode*> m_children;  // owned
};

class CallTreeModel : public wxDataViewModel {
public:
    CallTreeModel() = default;
    ~CallTreeModel() override;

    // Merges one sample's stack into the tree.
    void Add(LuaSample* sample);
    void UpdatePercentages(uint32_t shownSamples);
    void Clear();

    const std::vector<CallTreeModelNode*>& Roots() const { return roots; }

    void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const override;
    bool SetValue(const wxVariant& variant, const wxDataViewItem& item, unsigned int col) override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    bool HasContainerColumns(const wxDataViewItem& item) const override;
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;
    unsigned int GetColumnCount() const override { return 4; }
    wxString GetColumnType(unsigned int) const override { return "string"; }

    bool m_invertStack = false;
    bool m_separateByLine = false;

private:
    void Add(CallTreeModelNode* parent, LuaSample* sample, uint32_t index);
    CallTreeModelNode* Find(const std::vector<CallTreeModelNode*>& nodes, const StackFrame* frame) const;
    void Add(CallTreeModelNode* node);

    std::vector<CallTreeModelNode*> roots;  // owned
};

struct SamplesModelNode {
    SamplesModelNode() = default;
    SamplesModelNode(const SamplesModelNode&) = delete;
    SamplesModelNode& operator=(const SamplesModelNode&) = delete;
    ~SamplesModelNode();

    LuaSample* m_sample = nullptr;
    StackFrame* m_frame = nullptr;
    uint32_t m_index = 0;
    bool m_isContainer = false;
    SamplesModelNode* m_parent = nullptr;
    std::vector<SamplesModelNode*> m_children;  // owned
};

class SamplesModel : public wxDataViewModel {
public:
    SamplesModel() = default;
    ~SamplesModel() override;

    // A sample row, and below it a frame row for every frame after the first.
    void Add(LuaSample* sample);
    void Clear();

    const std::vector<SamplesModelNode*>& Rows() const { return rows; }

    void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const override;
    bool SetValue(const wxVariant& variant, const wxDataViewItem& item, unsigned int col) override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    bool HasContainerColumns(const wxDataViewItem& item) const override;
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;
    unsigned int GetColumnCount() const override { return 9; }
    wxString GetColumnType(unsigned int) const override { return "string"; }

private:
    void Add(SamplesModelNode* node);

    std::vector<SamplesModelNode*> rows;  // owned
};
