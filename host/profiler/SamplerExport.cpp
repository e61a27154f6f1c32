// The sampler window's export: the call tree as shown, every Lua sample
// with its stack, or the C samples per task, function and line, as a
// tab-separated UTF-8 text file. Numbers are written in the C locale.
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <fmt/format.h>

#include "SamplerFrame.h"

namespace {

// "%.02f" of a value, whatever the process's locale.
std::string twoDecimals(double value) { return fmt::format("{:.2f}", value); }

// Needed for text built as UTF-8 bytes, since a plain conversion would use the locale's encoding.
// FromUTF8 gives an empty string for invalid input.
wxString utf8(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

void SamplerFrame::OnExportSample(wxCommandEvent&)
{
    wxFileDialog dialog(this, _("Save Sample"), wxEmptyString, "Samples", "Quorvane Sample file (*.txt)|*.txt",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxString path = dialog.GetPath();
    wxTextFile file;
    if (!file.Create(path)) {
        // The file exists: its lines are replaced as a whole.
        file.Open(path);
        file.Clear();
    }
    // Target 2 is tested first, so it exports the C samples even while treeView is set.
    if (target == 2) {
        for (const auto& [task, functions] : taskSamples) WriteThread(task, file);
    } else if (treeView) {
        const std::vector<CallTreeModelNode*> roots = callTreeModel->Roots();
        for (CallTreeModelNode* root : roots) WriteTreeNode(root, 0, file);
    } else {
        for (LuaSample* sample : samples) WriteSample(sample, file);
    }
    // AddLine only collects lines in memory; the text reaches the disk here, with LF line endings,
    // so a failed write shows up at this point.
    if (!file.Write(wxTextFileType_Unix, wxConvUTF8))
        wxMessageBox(_("An error occurred trying to save.\n\nPlease select a different location and try again."),
                     _("Save Error"), wxOK, this);
    file.Close();
}

// Writes the parent before its children, one more tab per level. At depth 1, a total of 0.125 and
// a self of 0.0625 give a tab, "12.50%", "6.25%", the name and m_fileLine, separated by tabs.
void SamplerFrame::WriteTreeNode(CallTreeModelNode* node, long depth, wxTextFile& file)
{
    const std::string indent(size_t(depth), '\t');
    file.AddLine(utf8(indent + twoDecimals(double(node->m_total * 100.0f)) + "%\t" +
                      twoDecimals(double(node->m_self * 100.0f)) + "%\t") +
                 node->m_name + "\t" + node->m_fileLine);
    for (CallTreeModelNode* child : node->m_children) WriteTreeNode(child, depth + 1, file);
}

void SamplerFrame::WriteSample(LuaSample* sample, wxTextFile& file)
{
    // The newline inside the text makes this one AddLine two lines in the file, with "stack:" on
    // its own above the indented frames.
    file.AddLine(utf8(fmt::format("time:{}\tframe:{}\tframetime:{}\tgctime:{}\nstack:", sample->time, sample->frame,
                                  sample->frameTime, sample->gcTime)));
    for (const StackFrame* frame : sample->stack) file.AddLine("\t" + frame->name + "\t" + frame->source);
}

void SamplerFrame::WriteThread(wxString task, wxTextFile& file)
{
    auto total = taskTotals.find(task);
    // A task without a total counts as 0, and one without functions gets only its heading line.
    const int32_t taskTotal = total == taskTotals.end() ? 0 : total->second;
    // With 30 of 120 C samples the task's share is 25.00%; the zero check avoids a division by
    // zero when nothing was sampled.
    const double share = cSampleCount == 0 ? 0.0 : taskTotal * 100.0 / cSampleCount;
    file.AddLine(utf8(twoDecimals(share) + "% ") + task);
    auto functions = taskSamples.find(task);
    if (functions == taskSamples.end()) return;
    for (const auto& [key, sample] : functions->second) {
        file.AddLine(utf8("\t" + twoDecimals(double(sample->fraction * 100.0f)) + "%\t") + sample->function);
        for (const CSampleLine* line : sample->lines) {
            // The share is of the function's own samples, not the task's: 3 of 12 gives 25.00%
            // however small the function's part is.
            const double lineShare = sample->count == 0 ? 0.0 : line->count * 100.0 / sample->count;
            file.AddLine(utf8("\t\t" + twoDecimals(lineShare) + "%\t") + sample->fileName +
                         utf8(fmt::format(":{}", line->line)));
        }
    }
}
