/*
 * Builds a window with a tab strip above a single slot that holds either the statistics pane or
 * the heap map. Both panes exist from the start, register themselves with the connection and begin
 * hidden. A tab click goes through OnTabSelection to SetCurrentPane, which swaps the pane in the
 * slot; the resulting show and hide events make the panes start or stop asking the device for
 * reports.
 */
#include "DeviceInfoFrame.h"

#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "QVBox.h"
#include "SegmentedControl.h"

DeviceInfoFrame::DeviceInfoFrame(wxWindow* parent, DeviceConnection* conn)
    : wxFrame(parent, wxID_ANY, "Device Info", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN),
      connection(conn)
{
  statsPane = new DeviceStatsWindow(this, connection);
  memoryPane = new DeviceMemoryWindow(this, connection);

  auto* header = new QWX::QVBox(this, QWX::QVBoxTypeLCD);
  auto* headerGrid = new wxFlexGridSizer(3, 8, 0);
  headerGrid->AddGrowableCol(0);
  headerGrid->AddGrowableCol(2);
  wxArrayString labels;
  labels.Add("Status");
  labels.Add("Memory");
  tabs = new QWX::SegmentedControl(header, wxID_ANY, labels, wxDefaultPosition, wxDefaultSize,
                                   QWX::SegmentTabStyleTabs);
  tabs->_tintImages = true;
  tabs->SetImages({DeviceInfoIcon(this, "control_stats"), DeviceInfoIcon(this, "control_frag")});
  tabs->SetSelectedSegment(0);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetNumericWeight(500);
  tabs->SetFont(font);
  tabs->Bind(wxEVT_BUTTON, &DeviceInfoFrame::OnTabSelection, this);
  headerGrid->AddStretchSpacer();
  headerGrid->Add(tabs);
  headerGrid->AddStretchSpacer();
  // The box's own best size is one line high: the header takes its
  // sizer's height as its least.
  header->SetSizerAndFit(headerGrid);

  frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(header, 0, wxEXPAND);
  frameSizer->Add(new QWX::QVBox(this, QWX::QVBoxTypeDivider), 0, wxEXPAND);
  SetSizer(frameSizer);
  SetCurrentPane(statsPane);

  SetMinSize(wxSize(750, 600));
  if (!wxPersistentRegisterAndRestore(this, "deviceInfoFrame")) {
    SetSize(750, 600);
    Centre(wxBOTH);
  }
  Bind(wxEVT_SYS_COLOUR_CHANGED, &DeviceInfoFrame::SystemColorChanged, this);
}

// The panes are child windows, destroyed along with the frame, and their destructors still use the
// connection to unregister, so a non-null connection must outlive this window.
DeviceInfoFrame::~DeviceInfoFrame() = default;

void DeviceInfoFrame::OnTabSelection(wxCommandEvent& event)
{
  const int segment = event.GetInt();
  if (segment == -1) return;
  // Segment 1 is the second label added, "Memory"; the cast gives the two unrelated pane pointers
  // a common type.
  SetCurrentPane(segment == 1 ? static_cast<wxWindow*>(memoryPane) : statsPane);
}

void DeviceInfoFrame::SetCurrentPane(wxWindow* pane)
{
  if (pane == currentPane) return;
  if (currentPane != nullptr) {
    // Replace() keeps the slot's proportion and expand flag and does not destroy the old pane, so
    // it must be hidden explicitly or it would stay visible.
    frameSizer->Replace(currentPane, pane, true);
    currentPane->Hide();
  } else {
    frameSizer->Add(pane, 1, wxEXPAND);
  }
  pane->Show();
  currentPane = pane;
  frameSizer->Layout();
  Refresh();
}

void DeviceInfoFrame::SystemColorChanged(wxSysColourChangedEvent& event) { event.Skip(); }
