// The "Metadata" dialog: a game bundle's metadata file, read-only, in
// labelled text fields.
#pragma once

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "net/metadata.h"

class MetadataDlg : public wxDialog {
 public:
  explicit MetadataDlg(wxWindow* parent);

  // Adds one labelled row to the grid and returns its (empty, read-only)
  // text field.
  wxTextCtrl* AddMetadataRow(wxFlexGridSizer* grid, const wxString& label, bool multiLine);
  // Fills the fields from the record's texts (null shows as empty).
  void SetMetadata(QVMetadata metadata);
  void OnOKButton(wxCommandEvent& event);

  // In the order of the rows.
  wxTextCtrl* titleField = nullptr;
  wxTextCtrl* authorField = nullptr;
  wxTextCtrl* bundleIDField = nullptr;
  wxTextCtrl* versionField = nullptr;
  wxTextCtrl* buildNumberField = nullptr;
  wxTextCtrl* descriptionField = nullptr;
  wxTextCtrl* contentWarningField = nullptr;
  wxTextCtrl* contentWarning2Field = nullptr;
  wxTextCtrl* imagePathField = nullptr;
  wxTextCtrl* launchSoundPathField = nullptr;
};

// The parsed "qvxinfo" of a bundle folder; an empty record when the file is
// missing or cannot be read. The caller frees it (qv_freeMetadata).
QVMetadata LoadMetadata(const wxString& folder);

// A C text as UTF-8, each byte that is not part of a well-formed sequence
// replaced by U+FFFD; null gives an empty text.
wxString TextFromUTF8Lossy(const char* text);
