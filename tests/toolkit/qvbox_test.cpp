/*
 * Checks a box window that fills itself according to its type, or leaves the painting to a
 * callback. The fill test calls DrawBox directly on an off-screen image and changes _color and
 * _type between draws, so each picture depends on the values set just before it. The callback test
 * shows the frame instead and lets a real paint reach the box.
 */
#include "toolkit_fixture.h"

#include "QVBox.h"
#include "TXWxAdditions.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

using namespace QWX;

using QVBoxTest = ToolkitTest;

TEST_F(QVBoxTest, NamedBoxWithoutBorderThatRefusesFocus) {
  auto* box = new QVBox(parent, QVBoxTypeDivider);
  EXPECT_EQ(box->GetName(), "box");
  EXPECT_TRUE(box->HasFlag(wxBORDER_NONE));
  EXPECT_FALSE(box->AcceptsFocus());
  EXPECT_FALSE(box->AcceptsFocusFromKeyboard());
  EXPECT_FALSE(box->_color.IsOk());
  EXPECT_FALSE(box->_paintCallback);
}

TEST_F(QVBoxTest, ClickLeavesTheFocusWhereItWas) {
  auto* text = new wxTextCtrl(parent, wxID_ANY, "", wxPoint(0, 0), wxSize(100, 30));
  auto* box = new QVBox(parent, QVBoxTypeColor, wxID_ANY, wxPoint(0, 40), wxSize(50, 50));
  ShowFrame();
  text->SetFocus();
  wxTheApp->Yield(true);
  // A hand-made event given to the box's own handlers, so the real pointer plays no part. The
  // Yield calls around it let pending focus changes arrive.
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetEventObject(box);
  box->ProcessWindowEvent(down);
  wxTheApp->Yield(true);
  EXPECT_NE(wxWindow::FindFocus(), box);
}

TEST_F(QVBoxTest, CollapsesToHeightOneInASizer) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* box = new QVBox(parent, QVBoxTypeDivider);
  sizer->Add(box, 0, wxEXPAND);
  // Proportion 1 gives the spare height to this window, so the box with proportion 0 keeps only
  // its own height.
  sizer->Add(new wxWindow(parent, wxID_ANY), 1, wxEXPAND);
  parent->SetSizer(sizer);
  LayOut();
  EXPECT_EQ(box->GetSize().y, 1);
}

TEST_F(QVBoxTest, FillByType) {
  auto* box = new QVBox(parent, QVBoxTypeColor, wxID_ANY, wxDefaultPosition, wxSize(20, 10));
  const wxColour magenta(255, 0, 255);
  // Every draw starts from a known background, so a pixel that still has that colour was not
  // painted.
  auto draw = [&](wxDC& dc) { box->DrawBox(dc); };

  // A colour box nobody gave a colour stays transparent.
  wxImage image = RenderToImage(wxSize(20, 10), draw, magenta);
  EXPECT_EQ(Rgb(image, 10, 5), Rgb(magenta));

  box->_color = wxColour(10, 200, 30);
  image = RenderToImage(wxSize(20, 10), draw, magenta);
  EXPECT_EQ(Rgb(image, 0, 0), "(10,200,30)");
  EXPECT_EQ(Rgb(image, 19, 9), "(10,200,30)");

  // Black at alpha 90 over white, as the main window uses it.
  box->_color = wxColour(0, 0, 0, 90);
  image = RenderToImage(wxSize(20, 10), draw, *wxWHITE);
  // Black at alpha 90 leaves 255 * (1 - 90 / 255) = 165 of the white; the 2 allows for rounding in
  // the blend.
  EXPECT_NEAR(image.GetRed(5, 5), 255 - 90, 2);

  // _color still holds the translucent black, so untouched magenta shows that this type ignores
  // it.
  box->_type = QVBoxTypeLCD;
  image = RenderToImage(wxSize(20, 10), draw, magenta);
  EXPECT_EQ(Rgb(image, 10, 5), Rgb(magenta));

  const wxColour divider = TXDividerLineColor();
  for (int type : {0, 5}) {  // unknown looks draw like the divider
    box->_type = static_cast<QVBoxType>(type);
    image = RenderToImage(wxSize(20, 10), draw, magenta);
    EXPECT_EQ(Rgb(image, 10, 5), Rgb(divider)) << type;
  }
}

TEST_F(QVBoxTest, PaintCallbackReplacesTheFill) {
  auto* box = new QVBox(parent, QVBoxTypeColor, wxID_ANY, wxPoint(0, 0), wxSize(30, 20));
  box->_color = *wxRED;
  int calls = 0;
  wxRect seen;
  box->_paintCallback = [&](QVBox* b, wxRect r) {
    EXPECT_EQ(b, box);
    seen = r;
    ++calls;
    wxPaintDC dc(b);
  };
  ShowFrame();
  box->Refresh();
  box->Update();
  wxTheApp->Yield(true);
  // The system may send more than one paint, so the exact count is left open.
  EXPECT_GE(calls, 1);
  EXPECT_EQ(seen.GetSize(), wxSize(30, 20));
}
