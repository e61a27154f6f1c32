// The sampler's C samples of a device trace and the data-view model of the
// C view: one row per function of the selected task, below it a row per
// source line (with "Separate By Line") and a row per sampled address. The
// rows only point at the records; every value is read from them when the
// view draws. GUI thread only.
#pragma once

#include <wx/dataview.h>
#include <wx/string.h>

#include <cstdint>
#include <map>
#include <vector>

// The symbol of one code address.
struct CSampleFunc {
    wxString function;
    wxString file;
    int32_t line = 0;
    bool fromGame = false;
};

struct CSample;

// One source line of a function.
struct CSampleLine {
    CSample* sample = nullptr;
    int32_t line = 0;
    int32_t count = 0;
    std::map<wxString, int32_t> addressCounts;
};

enum CSampleKind : uint16_t { kCSampleSystem = 0, kCSampleHidden = 1, kCSampleGame = 2 };

// One function of one task.
struct CSample {
    CSample() = default;
    CSample(const CSample&) = delete;
    CSample& operator=(const CSample&) = delete;
    ~CSample();

    wxString address;
    wxString function;
    wxString fileName;
    std::vector<CSampleLine*> lines;  // owned, first-seen order
    int32_t count = 0;
    float fraction = 0;
    uint16_t kind = kCSampleSystem;
};

struct DeviceCModelNode {
    DeviceCModelNode() = default;
    DeviceCModelNode(const DeviceCModelNode&) = delete;
    DeviceCModelNode& operator=(const DeviceCModelNode&) = delete;
    ~DeviceCModelNode();

    // The text colour of the row.
    wxColour GetColor() const;

    CSample* m_sample = nullptr;
    CSampleLine* m_sampleLine = nullptr;
    wxString m_address;
    DeviceCModelNode* m_parent = nullptr;
    std::vector<DeviceCModelNode*> m_children;  // owned
};

class DeviceCModel : public wxDataViewModel {
public:
    DeviceCModel() = default;
    ~DeviceCModel() override;

    // A new function row (with its lines when it has two or more).
    void Add(CSample* sample);
    // A sample counted on a line of a function that already has a row.
    void Add(CSampleLine* line);
    void Clear();

    const std::vector<DeviceCModelNode*>& Rows() const { return rows; }

    void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const override;
    bool SetValue(const wxVariant& variant, const wxDataViewItem& item, unsigned int col) override;
    bool GetAttr(const wxDataViewItem& item, unsigned int col, wxDataViewItemAttr& attr) const override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;
    unsigned int GetColumnCount() const override { return 3; }
    wxString GetColumnType(unsigned int) const override { return "string"; }

    bool m_separateByLine = false;
    bool m_hideSystemCalls = false;

private:
    void Add(DeviceCModelNode* parent, CSampleLine* line);
    void Add(DeviceCModelNode* node);

    std::vector<DeviceCModelNode*> rows;  // owned
};
