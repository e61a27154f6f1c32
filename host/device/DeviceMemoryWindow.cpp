/*
 * Shows the device's heap as a map with a summary line, fed by a cycle of request and report.
 * RequestBlocks freezes the stopwatch and asks the connection for a report; ProcessMemoryBlocks
 * later receives it, updates the display and calls UpdateStopWatch. If the pane is shown and the
 * check box is on, the stopwatch then runs until RefreshUI finds the interval has passed and asks
 * again. Otherwise it is paused, and the next report waits for the button, a new showing or a new
 * connection.
 */
#include "DeviceMemoryWindow.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "QVBox.h"
#include "StatsTimeline.h"
#include "TXWxAdditions.h"
#include "qvButton.h"
#include "skin_art.h"

// clang-format off
wxBEGIN_EVENT_TABLE(DeviceMemoryWindow, wxWindow)
    EVT_SHOW(DeviceMemoryWindow::OnShowChanged)
wxEND_EVENT_TABLE()
// clang-format on

wxBitmap DeviceInfoIcon(wxWindow* window, const char* name)
{
  const bool twice = window->GetDPIScaleFactor() > 1.1;
  // At a scale of 1.25, "reload_medium" is looked up as "reload_medium_2x". If that name is
  // missing the result is an empty bitmap; the plain picture is not tried instead.
  const QWX::SkinPicture* p = QWX::FindSkinPicture((std::string(name) + (twice ? "_2x" : "")).c_str());
  if (p == nullptr) return wxBitmap();
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream in(p->data, p->size);
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_PNG)) return wxBitmap();
  return QWX::TXDPIScaledPNGBitmap(window, wxBitmap(image));
}

DeviceMemoryWindow::DeviceMemoryWindow(wxWindow* parent, DeviceConnection* conn)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Memory"), connection(conn)
{
  requestStopwatch.Start();
  if (connection != nullptr) connection->memoryHandler = this;

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  heapMap = new MemoryPool(this, wxID_ANY);
  heapMap->SetInUseColor(wxColour("#28bca3"));
  heapMap->SetMaxUsedColor(wxColour("#de3e80"));
  sizer->Add(heapMap, 1, wxEXPAND);
  sizer->Add(new QWX::QVBox(this, QWX::QVBoxTypeDivider), 0, wxEXPAND);

  auto* bar = new wxBoxSizer(wxHORIZONTAL);
  refreshButton = new qvButton(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               QVButtonStyleHighlightOnHover);
  refreshButton->_image = DeviceInfoIcon(this, "reload_medium");
  refreshButton->_tintImage = true;
  refreshButton->UpdateTintImage();
  // The image is set after construction, so a best size worked out earlier without it must be
  // dropped before the sizer asks.
  refreshButton->InvalidateBestSize();
  refreshButton->SetToolTip("Refresh");
  refreshButton->Bind(wxEVT_BUTTON, &DeviceMemoryWindow::OnRefresh, this);
  bar->Add(refreshButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 4);
  automaticCheck = new wxCheckBox(this, wxID_ANY, "Automatically Refresh");
  automaticCheck->Bind(wxEVT_CHECKBOX, &DeviceMemoryWindow::OnAutomaticUpdate, this);
  bar->Add(automaticCheck, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
  bar->AddStretchSpacer();
  statusText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  bar->Add(statusText, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  bar->AddSpacer(16);
  sizer->Add(bar, 0, wxEXPAND);
  SetSizer(sizer);

  // Starting hidden makes the frame's later Show() a real change, which raises the show event that
  // sends the first request.
  Hide();
  bool automatic = false;
  if (wxConfigBase* config = wxConfigBase::Get()) config->Read(kAutoRefreshKey, &automatic, false);
  // SetValue() raises no check box event, so restoring the setting does not write it back.
  automaticCheck->SetValue(automatic);
}

DeviceMemoryWindow::~DeviceMemoryWindow()
{
  refresh_.Stop();
  // Clears the slot only if it still points here, so a pane registered later keeps its reports.
  if (connection != nullptr && connection->memoryHandler == this) connection->memoryHandler = nullptr;
}

void DeviceMemoryWindow::OnShowChanged(wxShowEvent& event)
{
  event.Skip();
  refresh_.Shown(this, &DeviceMemoryWindow::RefreshUI, event.IsShown());
  if (event.IsShown())
    RequestBlocks();
  else
    requestStopwatch.Freeze();
}

void DeviceMemoryWindow::RefreshUI(wxUpdateUIEvent& event)
{
  event.Skip();
  if (requestStopwatch.TimeInMicro() >= kRequestIntervalMicro) RequestBlocks();
}

void DeviceMemoryWindow::OnRefresh(wxCommandEvent&) { RequestBlocks(); }

void DeviceMemoryWindow::RequestBlocks()
{
  // Frozen even when no connection is open: nothing is sent then, and DeviceStateChanged asks
  // again once a device connects.
  requestStopwatch.Freeze();
  if (connection != nullptr && connection->ConnectionIsOpen(false)) connection->RequestMemoryBlocks();
}

void DeviceMemoryWindow::UpdateStopWatch(bool hold)
{
  requestStopwatch.Start();
  // A report can arrive after the pane was hidden or the box cleared; pausing here keeps it from
  // setting off another round.
  if (hold || !IsShown() || !automaticCheck->GetValue()) requestStopwatch.Pause();
}

void DeviceMemoryWindow::OnAutomaticUpdate(wxCommandEvent&)
{
  UpdateStopWatch(false);
  // Written, not flushed: the settings file is written when it closes.
  if (wxConfigBase* config = wxConfigBase::Get()) config->Write(kAutoRefreshKey, automaticCheck->GetValue());
}

void DeviceMemoryWindow::DeviceStateChanged(bool connected)
{
  if (connected && IsShown()) RequestBlocks();
}

void DeviceMemoryWindow::ProcessMemoryBlocks(FreeBlockList* blocks)
{
  heapMap->SetFreeBlockList(blocks);
  // The totals are read from the map, so it must be given the new list first. 1536 bytes reads as
  // 1.5 KB.
  statusText->SetLabel("In Use: " + FormatFixed(heapMap->inUseBytes / 1024.0, 2) +
                       " KB, Max Used: " + FormatFixed(heapMap->maxUsedBytes / 1024.0, 2) + " KB");
  Layout();
  UpdateStopWatch(false);
}
