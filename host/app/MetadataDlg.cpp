/*
 * Shows a game's metadata in a read-only modal dialog, and reads that metadata from disk.
 * LoadMetadata turns a folder's qvxinfo file into a record, and SetMetadata copies the record into
 * the text fields the constructor created. Each string passes through TextFromUTF8Lossy on the
 * way, so malformed bytes show as replacement characters instead of blanking a field.
 */
#include "MetadataDlg.h"

#include <wx/button.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/stattext.h>

#include <string>

#include "base/mem.h"

MetadataDlg::MetadataDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Metadata", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
  auto* column = new wxBoxSizer(wxVERTICAL);
  // The columns are left margin, label, field and right margin. Each row must add exactly four
  // items, or every later row shifts sideways.
  auto* grid = new wxFlexGridSizer(4, 0, 0);
  for (int i = 0; i < 4; ++i) grid->Add(8, 8);

  titleField = AddMetadataRow(grid, "Title:", false);
  authorField = AddMetadataRow(grid, "Author(s):", false);
  bundleIDField = AddMetadataRow(grid, "Bundle Identifier:", false);
  versionField = AddMetadataRow(grid, "Version:", false);
  versionField->SetMinSize(wxSize(160, -1));
  buildNumberField = AddMetadataRow(grid, "Build Number:", false);
  buildNumberField->SetMinSize(wxSize(160, -1));
  descriptionField = AddMetadataRow(grid, "Description:", true);
  contentWarningField = AddMetadataRow(grid, "Content Warning:", true);
  contentWarning2Field = AddMetadataRow(grid, "Content Warning 2:", true);
  imagePathField = AddMetadataRow(grid, "Launch Images Path:", false);
  launchSoundPathField = AddMetadataRow(grid, "Launch Sound Path:", false);
  column->Add(grid);

  auto* ok = new wxButton(this, wxID_OK, "&OK");
  ok->SetDefault();
  ok->Bind(wxEVT_BUTTON, &MetadataDlg::OnOKButton, this);
  column->Add(ok, 0, wxALIGN_RIGHT | wxRIGHT, 16);
  column->Add(0, 16);

  SetSizerAndFit(column);
  titleField->SetFocus();
}

wxTextCtrl* MetadataDlg::AddMetadataRow(wxFlexGridSizer* grid, const wxString& label, bool multiLine)
{
  grid->Add(16, 0);
  auto* text = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize,
                                wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  grid->Add(text, 0, wxTOP | wxRIGHT | wxEXPAND | (multiLine ? wxALIGN_TOP : wxALIGN_CENTER_VERTICAL), 8);
  // A multi-line field scrolls inside its view, which carries the border.
  const long style = wxTE_READONLY | (multiLine ? wxTE_MULTILINE | wxTE_WORDWRAP | wxBORDER_SUNKEN : 0L);
  auto* field = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
  field->SetMinSize(multiLine ? wxSize(320, 62) : wxSize(320, -1));
  grid->Add(field, 1, wxTOP | wxALIGN_CENTER_VERTICAL, 8);
  grid->Add(16, 0);
  return field;
}

void MetadataDlg::SetMetadata(QVMetadata metadata)
{
  // ChangeValue, unlike SetValue, sends no text event.
  titleField->ChangeValue(TextFromUTF8Lossy(metadata.name));
  authorField->ChangeValue(TextFromUTF8Lossy(metadata.author));
  bundleIDField->ChangeValue(TextFromUTF8Lossy(metadata.bundleID));
  versionField->ChangeValue(TextFromUTF8Lossy(metadata.version));
  buildNumberField->ChangeValue(TextFromUTF8Lossy(metadata.buildNumber));
  descriptionField->ChangeValue(TextFromUTF8Lossy(metadata.description));
  contentWarningField->ChangeValue(TextFromUTF8Lossy(metadata.contentWarning));
  contentWarning2Field->ChangeValue(TextFromUTF8Lossy(metadata.contentWarning2));
  imagePathField->ChangeValue(TextFromUTF8Lossy(metadata.imagePath));
  launchSoundPathField->ChangeValue(TextFromUTF8Lossy(metadata.launchSoundPath));
}

// Ends ShowModal with 1, not wxID_OK, so callers must compare against 1.
void MetadataDlg::OnOKButton(wxCommandEvent&) { EndModal(1); }

QVMetadata LoadMetadata(const wxString& folder)
{
  QVMetadata record{};
  // DirName takes the whole path as a directory; otherwise a last component such as "Game.pdx"
  // would be split off as a file name.
  const wxFileName file(wxFileName::DirName(folder).GetPath(), "qvxinfo");
  if (!file.FileExists()) return record;
  wxFFile in(file.GetFullPath(), "rb");
  if (!in.IsOpened()) return record;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = in.Read(chunk, sizeof chunk)) > 0) text.append(chunk, n);
  // A read error drops the partial text, so a truncated file is never parsed and the caller gets
  // the zeroed record.
  if (in.Error()) return record;
  // The length parameter is an int, so the size is capped at its maximum rather than wrapping
  // negative.
  qv_loadMetadata(&record, text.data(), int(text.size() > 0x7fffffff ? 0x7fffffff : text.size()));
  return record;
}

// Decodes one sequence per pass: E2 82 AC gives 0x2, then 0x82, then 0x20AC. Null gives an empty
// string.
wxString TextFromUTF8Lossy(const char* text)
{
  wxString out;
  if (text == nullptr) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    const unsigned char c = *s;
    int length = 0;
    uint32_t code = 0, least = 0;
    if (c < 0x80) {
      length = 1, code = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, code = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, code = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, code = c & 0x07, least = 0x10000;
    }
    bool good = length > 0;
    // The terminating zero fails the continuation test, so a sequence cut off by the end of the
    // string is never read past it.
    for (int i = 1; good && i < length; ++i) {
      if ((s[i] & 0xC0) != 0x80)
        good = false;
      else
        code = (code << 6) | (s[i] & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800), surrogates and values above
    // 0x10FFFF.
    if (good && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) good = false;
    if (good) {
      out += wxUniChar(code);
      s += length;
    } else {
      out += wxUniChar(0xFFFD);
      // Skips just one byte, so decoding resumes at the next valid character: E2 82 41 gives two
      // replacement characters, then "A".
      ++s;
    }
  }
  return out;
}
