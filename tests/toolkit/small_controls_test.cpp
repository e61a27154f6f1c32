// The small controls of the tool windows and the kit's byte buffer: buffer
// growth and erasing, segment layout and hits, button best sizes, the pie's
// square and slices, the capsule's width and the crank picture's geometry.
#include "toolkit_fixture.h"

#include "ColorSwatch.h"
#include "CrankInput.h"
#include "MemoryBuffer.h"
#include "SegmentedControl.h"
#include "TXCapsuleControl.h"
#include "qvButton.h"

#include <wx/dcclient.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using QWX::MemoryBuffer;

std::string Bytes(const MemoryBuffer& b) {
  // An empty buffer returns null, from which a std::string must not be built. Passing the length
  // keeps any zero bytes.
  return b.GetData() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.GetDataLen()) : std::string();
}

TEST(MemoryBufferTest, GrowthIsExactPastTheFirstKilobyte) {
  MemoryBuffer b;
  EXPECT_EQ(b.GetDataLen(), 0u);
  EXPECT_EQ(b.GetBufSize(), 1024u);
  EXPECT_EQ(b.GetData(), nullptr);
  std::string chunk(1000, 'x');
  // 1000 bytes fit into the initial 1024. The next 100 bring the length to 1100, and the capacity
  // becomes exactly that instead of doubling to 2048.
  b.AppendData(chunk.data(), chunk.size());
  EXPECT_EQ(b.GetBufSize(), 1024u);
  b.AppendData(chunk.data(), 100);
  EXPECT_EQ(b.GetDataLen(), 1100u);
  EXPECT_EQ(b.GetBufSize(), 1100u);
  // A null source is ignored even with a count of 10, as is a count of 0 with a valid source.
  b.AppendData(nullptr, 10);
  b.AppendData(chunk.data(), 0);
  EXPECT_EQ(b.GetDataLen(), 1100u);
  EXPECT_EQ(b.GetBufSize(), 1100u);
}

TEST(MemoryBufferTest, EraseTable) {
  struct Case {
    size_t offset, count;
    const char* left;
  };
  // An offset at or past the length of 6 removes nothing. A count that reaches too far removes
  // only what is there: 10 bytes from offset 4 take just the last two.
  const Case cases[] = {
      {0, 0, "abcdef"}, {0, 6, ""},    {0, 2, "cdef"},  {2, 2, "abef"},
      {4, 2, "abcd"},   {4, 10, "abcd"},  // past the end: clipped to the length
      {6, 3, "abcdef"}, {100, 1, "abcdef"},
  };
  for (const Case& c : cases) {
    MemoryBuffer b;
    b.AppendData("abcdef", 6);
    b.EraseBytes(c.offset, c.count);
    EXPECT_EQ(Bytes(b), c.left) << c.offset << "+" << c.count;
    EXPECT_EQ(b.GetBufSize(), 1024u) << "erasing keeps the capacity";
    // Emptied this way, the buffer returns null again even though its 1024 bytes stay reserved.
    if (std::strlen(c.left) == 0) EXPECT_EQ(b.GetData(), nullptr);
  }
}

TEST(MemoryBufferTest, StringsGoInAsUtf8WithoutTerminator) {
  MemoryBuffer b;
  b.AppendString(wxString::FromUTF8("caf\xC3\xA9"));
  // The accented letter takes two bytes in UTF-8, so four characters make 5 bytes.
  EXPECT_EQ(b.GetDataLen(), 5u);
  EXPECT_EQ(Bytes(b), "caf\xC3\xA9");
  MemoryBuffer copy(b);
  // A copy reserves only the length, 5, and not the 1024 of its source.
  EXPECT_EQ(copy.GetBufSize(), 5u);
  EXPECT_EQ(Bytes(copy), Bytes(b));
  copy.SetDataLen(7);
  // Below a kilobyte the growth is not exact: a length of 7 doubles the capacity from 5 to 10. The
  // byte at index 6, new in the longer length, reads as zero.
  EXPECT_EQ(copy.GetBufSize(), 10u);
  EXPECT_EQ(copy.GetData()[6], 0);
}

class SmallControlsTest : public ToolkitTest {};

TEST_F(SmallControlsTest, SegmentLayoutAndHits) {
  wxArrayString labels;
  labels.Add("List");
  labels.Add("Map");
  auto* s = new QWX::SegmentedControl(parent, wxID_ANY, labels);
  wxBitmap icon(16, 16);
  s->SetImages({icon});  // one image for two labels
  wxClientDC dc(s);
  // The expected widths hold only if the text is measured in the control's own font.
  dc.SetFont(s->GetFont());
  const wxSize list = dc.GetTextExtent("List"), map = dc.GetTextExtent("Map");
  ASSERT_EQ(s->_segmentRects.size(), 2u);
  const wxRect a = s->_segmentRects[0], b = s->_segmentRects[1];
  EXPECT_EQ(a.x, 0);
  // Padding 12, icon 16, gap 6, the text, padding 12: a text 30 wide makes a segment of 76. The
  // second label has no image, so it loses both the icon and the gap.
  EXPECT_EQ(a.width, 12 + 16 + 6 + list.x + 12);
  EXPECT_EQ(b.x, a.width);
  EXPECT_EQ(b.width, 12 + map.x + 12);
  EXPECT_EQ(s->_textRects[1].x, b.x + 12) << "no icon: text 12 after the edge";
  EXPECT_EQ(s->_iconRects[0].x, 12);
  EXPECT_EQ(s->GetBestSize(), wxSize(a.width + b.width, a.height));

  EXPECT_EQ(s->HitTest(1), 0);
  EXPECT_EQ(s->HitTest(a.width), -1) << "the boundary hits nothing";
  EXPECT_EQ(s->HitTest(a.width + 1), 1);
  EXPECT_EQ(s->HitTest(a.width + b.width + 5), -1);

  int posted = 0;
  s->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++posted; });
  // The result tells whether the selection changed, so choosing 0 again gives false, and so does
  // 2, which is past the last of the two labels. None of these calls may send a button event.
  EXPECT_TRUE(s->SetSelectedSegment(0));
  EXPECT_FALSE(s->SetSelectedSegment(0));
  EXPECT_FALSE(s->SetSelectedSegment(2));
  s->PostEvent(-1);
  // Delivers anything that was queued; without it the count could be 0 merely because an event was
  // still waiting.
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(s->_selectedSegment, 0);
}

TEST_F(SmallControlsTest, ImageButtonBestSizes) {
  struct Case {
    wxSize image;
    wxSize best;
  };
  // The results are squares of the longer image side plus 12: 16 gives 28 and 24 gives 36. With no
  // image the button still gets 28.
  const Case cases[] = {{{0, 0}, {28, 28}}, {{16, 16}, {28, 28}}, {{24, 20}, {36, 36}}};
  for (const Case& c : cases) {
    auto* b = new qvButton(parent, wxID_ANY, "");
    if (c.image.x > 0) b->_image = wxBitmap(c.image.x, c.image.y);
    // wxWindow caches its best size and assigning _image directly does not clear that, so
    // GetBestSize could return an older value.
    b->InvalidateBestSize();
    EXPECT_EQ(b->GetBestSize(), c.best) << c.image.x << "x" << c.image.y;
  }
}

TEST_F(SmallControlsTest, PieSquareAndSlices) {
  struct Square {
    wxSize client;
    wxRect square;
  };
  // The square is the shorter side less 1 at both ends, centred. For 111x90 that is 90 - 2 = 88,
  // with x at (111 - 88) / 2 = 11.5, cut to 11.
  const Square squares[] = {{{110, 110}, {1, 1, 108, 108}}, {{111, 90}, {11, 1, 88, 88}}};
  for (const Square& q : squares) {
    auto* p = new PieControl(parent, wxID_ANY, "CPU", wxDefaultPosition, q.client);
    EXPECT_EQ(p->PieSquare(), q.square);
    EXPECT_EQ(p->GetToolTipText(), "CPU");
  }
  auto* p = new PieControl(parent, wxID_ANY, "Memory", wxDefaultPosition, wxSize(110, 110));
  p->_colors = {new wxColour(*wxRED), new wxColour(*wxBLUE)};
  struct Case {
    std::vector<double> values;
    std::vector<PieControl::Slice> slices;
  };
  // Values are percentages of the whole circle, and each slice starts where the one before it
  // ended: 25 and 25 give 0 to 0.25 and 0.25 to 0.5. A zero value yields no slice, yet the next
  // one keeps its own index, 1.
  const Case cases[] = {
      {{25, 25}, {{0, 0.0, 0.25}, {1, 0.25, 0.5}}},
      {{0, 50}, {{1, 0.0, 0.5}}},
      {{10, 20, 30}, {{0, 0.0, 0.1}, {1, 0.1, 0.3}}},  // the third value has no colour
  };
  for (const Case& c : cases) {
    p->_values = c.values;
    const auto got = p->Slices();
    ASSERT_EQ(got.size(), c.slices.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].index, c.slices[i].index);
      EXPECT_DOUBLE_EQ(got[i].start, c.slices[i].start);
      EXPECT_DOUBLE_EQ(got[i].end, c.slices[i].end);
    }
  }
  EXPECT_FALSE(p->HasRing());
  p->_ringValue = 25;
  p->_ringColor = new wxColour(*wxGREEN);
  p->_ringBackgroundColor = new wxColour(*wxLIGHT_GREY);
  ASSERT_TRUE(p->HasRing());
  double a0, a1;
  // A ring value of 25 is a quarter turn. Angles run clockwise from 3 o'clock, so the arc goes
  // from the bottom at pi / 2 to the left at pi.
  p->RingArc(a0, a1);
  EXPECT_DOUBLE_EQ(a0, M_PI / 2) << "from 6 o'clock";
  EXPECT_DOUBLE_EQ(a1, M_PI) << "to 9 o'clock";
}

TEST_F(SmallControlsTest, SwatchDrawsNothingWithoutAColour) {
  auto* s = new ColorSwatch(parent, wxID_ANY, "", wxDefaultPosition, wxSize(16, 16));
  s->SetBackgroundColour(*wxWHITE);
  // DrawSwatch runs once before and once after _color is set, so the difference between the images
  // comes from that field alone.
  const wxImage empty = RenderToImage(wxSize(16, 16), [&](wxDC& dc) { s->DrawSwatch(dc); });
  EXPECT_EQ(Rgb(empty, 8, 8), "(255,255,255)");
  s->_color = wxColour(200, 0, 0);
  const wxImage red = RenderToImage(wxSize(16, 16), [&](wxDC& dc) { s->DrawSwatch(dc); });
  EXPECT_EQ(Rgb(red, 8, 8), "(200,0,0)");
  EXPECT_EQ(Rgb(red, 0, 8), "(255,255,255)") << "inset by one point";
}

TEST_F(SmallControlsTest, CapsuleWidthAndFocus) {
  auto* c = new TXCapsuleControl(parent, wxID_ANY, "");
  // The label is empty, so this is the width without any text.
  EXPECT_EQ(c->GetBestSize().x, 12);
  EXPECT_FALSE(c->AcceptsFocus());
  EXPECT_FALSE(c->AcceptsFocusFromKeyboard());
  c->SetBackgroundColour(*wxBLACK);
  // The fill follows the background: translucent white on black, translucent black on white.
  c->UpdateAppearance();
  EXPECT_EQ(c->_fillColor, wxColour(255, 255, 255, 40));
  c->SetBackgroundColour(*wxWHITE);
  c->UpdateAppearance();
  EXPECT_EQ(c->_fillColor, wxColour(0, 0, 0, 25));
}

TEST_F(SmallControlsTest, CrankPictureGeometry) {
  auto* c = new QWX::CrankInput(parent, wxID_ANY, wxDefaultPosition, wxSize(85, 85));
  EXPECT_EQ(c->CircleDiameter(), 60.0);
  EXPECT_EQ(c->CircleCentre(), wxPoint2DDouble(31.5, 39.5));
  // The angle is in degrees, and 90 points to the right. The handle is given relative to the
  // circle's centre: radius 30 less 4 is 26. The tolerance covers the cosine of 90 degrees, which
  // is not exactly zero in floating point.
  c->_angle = 90;
  const wxPoint2DDouble h = c->HandleOrigin();
  EXPECT_NEAR(h.m_x, 26.0, 1e-9) << "4 inside the rim";
  EXPECT_NEAR(h.m_y, 0.0, 1e-9) << "on the horizontal through the centre";
  EXPECT_TRUE(c->ShouldInheritColours());
}

}  // namespace
