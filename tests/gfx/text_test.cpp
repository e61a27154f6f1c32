#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bitmap_fixture.h"
#include "font_fixture.h"
#include "gfx/text.h"
#include "platform_double.h"

using fontfix::glyph;
using fontfix::Loaded;
using qvtest::Art;

namespace {

// The fixture fonts. Normal: line height 3, leading 1, no tracking; "a" is
// a one-pixel bar with an advance of 2, so positions read straight off the
// pictures. Bold and italic have their own shapes and heights.
qvfont::Font normalFont()
{
    qvfont::Font f;
    f.height = 3;
    f.leading = 1;
    f.glyphs = {
        glyph('a', 2, {"#", "#", "#"}),
        glyph('b', 3, {"##", "#.", "##"}, {{'a', -1}}),
        glyph('e', 4, {"   ", "###", "###"}),
        glyph(' ', 2, {"  ", "  ", "  "}),
        glyph('-', 2, {" ", "#", " "}),
        glyph('*', 2, {"#", " ", " "}),
        glyph('_', 2, {" ", " ", "#"}),
        glyph(0x301, 1, {"#", " ", " "}),
        glyph(0xFFFD, 4, {"###", "# #", "###"}),
    };
    return f;
}

qvfont::Font boldFont()
{
    qvfont::Font f;
    f.height = 4;
    f.leading = 2;
    f.glyphs = {glyph('a', 3, {"##", "##", "##", "##"}), glyph('b', 3, {"##", "  ", "##", "  "})};
    return f;
}

qvfont::Font italicFont()
{
    qvfont::Font f;
    f.height = 3;
    f.tracking = 1;
    f.glyphs = {glyph('a', 2, {" #", "# ", "# "}), glyph('b', 2, {"##", " #", "# "})};
    return f;
}

// Has 'z' (which the others lack) and no U+FFFD.
qvfont::Font extraFont()
{
    qvfont::Font f;
    f.height = 2;
    f.glyphs = {glyph('z', 3, {"##", "##"})};
    return f;
}

class TextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        normal = new Loaded(normalFont());
        bold = new Loaded(boldFont());
        italic = new Loaded(italicFont());
        extra = new Loaded(extraFont());
    }
    static void TearDownTestSuite()
    {
        delete normal;
        delete bold;
        delete italic;
        delete extra;
    }
    void SetUp() override
    {
        qvtest::resetPlatform();
        ASSERT_TRUE(normal->ok() && bold->ok() && italic->ok() && extra->ok());
    }

    LCDFontFamily family() const
    {
        return LCDFontFamily{normal->font(), bold->font(), italic->font(), nullptr, nullptr, nullptr};
    }

    // Draws into a white target of w x h with the plain font (or the family).
    Art draw(const std::string& text, LCDTextWrap wrap, LCDTextAlignment align, int width, int w = 10, int h = 7,
             const LCDFontFamily* fam = nullptr, LCDTextEncoding enc = kUTF8Encoding, int tracking = 0)
    {
        qvtest::BitmapPtr target = qvtest::filledBitmap(w, h, '.');
        last = LCDBitmap_drawTextInRect(target.get(), nullptr, fam ? nullptr : normal->font(), fam, text.data(),
                                        static_cast<int>(text.size()), enc, LCDRect{0, width, 0, h},
                                        kDrawModeCopy, tracking, 0, LCDRect{0, w, 0, h}, wrap, align, &widest);
        return qvtest::bitmapToArt(target.get());
    }

    static Loaded* normal;
    static Loaded* bold;
    static Loaded* italic;
    static Loaded* extra;
    LCDRect last{};
    int widest = -1;
};

Loaded* TextTest::normal;
Loaded* TextTest::bold;
Loaded* TextTest::italic;
Loaded* TextTest::extra;

const Art kBlank7(7, "..........");

}  // namespace

TEST_F(TextTest, WrappingAndAlignment)
{
    struct Case {
        const char* text;
        LCDTextWrap wrap;
        LCDTextAlignment align;
        int width;
        Art expected;
        int widest;
    } cases[] = {
        // Word wrap breaks after the space; the trailing space does not count
        // toward the first line's width (4), so centring offsets it by 1.
        {"aa aa", kWrapWord, kAlignLeft, 6,
         {"#.#.......", "#.#.......", "#.#.......", "..........", "#.#.......", "#.#.......", "#.#......."}, 4},
        {"aa aa", kWrapWord, kAlignCenter, 6,
         {".#.#......", ".#.#......", ".#.#......", "..........", ".#.#......", ".#.#......", ".#.#......"}, 4},
        {"aa aa", kWrapWord, kAlignRight, 6,
         {"..#.#.....", "..#.#.....", "..#.#.....", "..........", "...#.#....", "...#.#....", "...#.#...."}, 4},
        // No break point: by character, every glyph before the one that crosses.
        {"aaaa", kWrapWord, kAlignLeft, 5,
         {"#.#.#.....", "#.#.#.....", "#.#.#.....", "..........", "#.........", "#.........", "#........."}, 6},
        {"aaaa", kWrapCharacter, kAlignLeft, 5,
         {"#.#.#.....", "#.#.#.....", "#.#.#.....", "..........", "#.........", "#.........", "#........."}, 6},
        // Clip: one line running past the rect, drawn only inside it.
        {"aaaa", kWrapClip, kAlignLeft, 5,
         {"#.#.#.....", "#.#.#.....", "#.#.#.....", "..........", "..........", "..........", ".........."}, 8},
        // The hyphen stays at the end of its line.
        {"aa-aa", kWrapWord, kAlignLeft, 5,
         {"#.#......", "#.#.#....", "#.#......", ".........", "#.#......", "#.#......", "#.#......"}, 6},
        // A zero-width space is a break point without a glyph.
        {"a\u200b" "aaa", kWrapWord, kAlignLeft, 5,
         {"#.........", "#.........", "#.........", "..........", "#.#.#.....", "#.#.#.....", "#.#.#....."}, 6},
        // A line feed breaks whatever the wrap.
        {"a\naa", kWrapClip, kAlignRight, 6,
         {".....#....", ".....#....", ".....#....", "..........", "...#.#....", "...#.#....", "...#.#...."}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int w = static_cast<int>(c.expected[0].size());
        EXPECT_BITMAP(qvtest::bitmapFromArt(draw(c.text, c.wrap, c.align, c.width, w)).get(), c.expected);
        EXPECT_EQ(widest, c.widest);
    }
}

TEST_F(TextTest, ResultCoversTheInkAndTheTotalHeight)
{
    draw("aa aa", kWrapWord, kAlignCenter, 6);
    EXPECT_EQ(last.left, 1);
    EXPECT_EQ(last.right, 6);  // the trailing space was drawn at 5 (and clipped at the rect's edge)
    EXPECT_EQ(last.top, 0);
    EXPECT_EQ(last.bottom, 3 + 1 + 3);  // two lines: height, gap, height

    // A line feed at the end adds an empty line of the normal font.
    draw("a\n", kWrapClip, kAlignLeft, 10);
    EXPECT_EQ(last.bottom - last.top, 3 + 1 + 3);
    draw("\n\n", kWrapClip, kAlignLeft, 10);
    EXPECT_EQ(last.bottom - last.top, 3 * 4 - 1);
    EXPECT_EQ(widest, 0);

    int measured = 0;
    LCDRect r = LCDBitmap_drawTextInRect(nullptr, nullptr, normal->font(), nullptr, "ab", 2, kASCIIEncoding,
                                         LCDRect{5, 100, 7, 100}, kDrawModeCopy, 0, 2, LCDRect{}, kWrapClip,
                                         kAlignLeft, &measured);
    EXPECT_EQ(measured, 5);  // b's pen ends at 2 + 3
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 5 + 4);
    EXPECT_EQ(r.top, 7);
    EXPECT_EQ(r.bottom, 10);
}

TEST_F(TextTest, ExtraLeadingAndTrackingAddToTheFonts)
{
    qvtest::BitmapPtr target = qvtest::filledBitmap(10, 8, '.');
    LCDRect r = LCDBitmap_drawTextInRect(target.get(), nullptr, normal->font(), nullptr, "aa\na", 4, kASCIIEncoding,
                                         LCDRect{0, 10, 0, 8}, kDrawModeCopy, 2, 1, LCDRect{0, 10, 0, 8},
                                         kWrapClip, kAlignLeft, nullptr);
    EXPECT_BITMAP(target.get(), {"#...#.....", "#...#.....", "#...#.....", "..........", "..........",
                                 "#.........", "#.........", "#........."});
    EXPECT_EQ(r.bottom, 3 + 2 + 3);
}

TEST_F(TextTest, KerningPairsApplyWithinAStyle)
{
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("ba", kWrapClip, kAlignLeft, 10, 6, 3)).get(),
                  {"###...", "#.#...", "###..."});
    EXPECT_EQ(widest, 4);
    // Caller tracking comes on top of the kerning.
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("ba", kWrapClip, kAlignLeft, 10, 6, 3, nullptr, kUTF8Encoding, 2))
                      .get(),
                  {"##..#.", "#...#.", "##..#."});
    // Across a style change there is no kerning.
    LCDFontFamily fam = family();
    fam.bold = normal->font();
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("b*a", kWrapClip, kAlignLeft, 10, 6, 3, &fam)).get(),
                  {"##.#..", "#..#..", "##.#.."});
}

TEST_F(TextTest, MarkupSwitchesStyles)
{
    LCDFontFamily fam = family();
    struct Case {
        const char* text;
        Art expected;
    } cases[] = {
        // Doubled markers are literal characters in the current style.
        {"a**b", {"#.#.##..", "#...#...", "#...##..", "........"}},
        {"a__b", {"#...##..", "#...#...", "#.#.##..", "........"}},
        // Bold on, then off again.
        {"*a*b", {"##.##...", "##.#....", "##.##...", "##......"}},
        // Italic ends bold; tracking of the italic font comes before its glyph.
        {"*a_a", {"##...#..", "##..#...", "##..#...", "##......"}},
        {"_ab_", {".#.##...", "#...#...", "#..#....", "........"}},
        // A lone marker as the last character is dropped.
        {"a*", {"#.......", "#.......", "#.......", "........"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_BITMAP(qvtest::bitmapFromArt(draw(c.text, kWrapClip, kAlignLeft, 10, 8, 4, &fam)).get(), c.expected);
    }
    // The bold glyph raises the line: height 4 and bold's leading of 2.
    draw("*a*\na", kWrapClip, kAlignLeft, 10, 8, 4, &fam);
    EXPECT_EQ(last.bottom, 4 + 2 + 3);
    // Without a family the markers are ordinary glyphs.
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("*a", kWrapClip, kAlignLeft, 10, 4, 3)).get(),
                  {"#.#.", "..#.", "..#."});
}

TEST_F(TextTest, MissingGlyphsFallBack)
{
    // Missing from the font: its U+FFFD glyph.
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("aq", kWrapClip, kAlignLeft, 10, 7, 3)).get(),
                  {"#.###..", "#.#.#..", "#.###.."});
    // Missing from the bold font, which has no U+FFFD: the bold substitute.
    LCDFontFamily fam = family();
    fam.boldSubstitute = extra->font();
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("*z", kWrapClip, kAlignLeft, 10, 4, 3, &fam)).get(),
                  {"##..", "##..", "...."});
    // A null style font is replaced by its substitute.
    fam.bold = nullptr;
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("*za", kWrapClip, kAlignLeft, 10, 4, 3, &fam)).get(),
                  {"##..", "##..", "...."});
    // Found nowhere: skipped, and it does not become the previous character.
    fam = family();
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("*zz*a", kWrapClip, kAlignLeft, 10, 4, 3, &fam)).get(),
                  {"#...", "#...", "#..."});
    // A font's next font is consulted before U+FFFD.
    normal->font()->next = extra->font();
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("za", kWrapClip, kAlignLeft, 10, 5, 3)).get(),
                  {"##.#.", "##.#.", "...#."});
    normal->font()->next = nullptr;
}

TEST_F(TextTest, CombiningMarkCentresOverThePreviousGlyph)
{
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw("e\u0301a", kWrapClip, kAlignLeft, 10, 6, 3)).get(),
                  {".#..#.", "###.#.", "###.#."});
    EXPECT_EQ(widest, 6);
}

TEST_F(TextTest, EncodingsAndTerminators)
{
    const Art twoBars = {"#.#.", "#.#.", "#.#."};
    const Art oneBar = {"#...", "#...", "#..."};
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw(std::string("a\xef\xb8\x8f" "a"), kWrapClip, kAlignLeft, 10, 4, 3)).get(),
                  twoBars);  // variation selector skipped
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw(std::string("a\xc3" "a"), kWrapClip, kAlignLeft, 10, 4, 3)).get(),
                  twoBars);  // undecodable byte skipped
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw(std::string("a\0a", 3), kWrapClip, kAlignLeft, 10, 4, 3)).get(),
                  oneBar);  // code point 0 ends the text
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw(std::string("a\0a\0", 4), kWrapClip, kAlignLeft, 10, 4, 3, nullptr,
                                             kUTF16Encoding))
                      .get(),
                  twoBars);
    // One byte per character: 0xFF is U+00FF, drawn as U+FFFD.
    EXPECT_BITMAP(qvtest::bitmapFromArt(draw(std::string("\xff"), kWrapClip, kAlignLeft, 10, 4, 3, nullptr,
                                             kASCIIEncoding))
                      .get(),
                  {"###.", "#.#.", "###."});

    draw("aa", kWrapClip, kAlignLeft, 10, 4, 3, nullptr, static_cast<LCDTextEncoding>(7));
    EXPECT_TRUE(LCDRect_isEmpty(last) && last.bottom == 0);
    draw("", kWrapClip, kAlignLeft, 10, 4, 3);
    EXPECT_EQ(last.bottom, 0);
    EXPECT_EQ(widest, 0);
    draw(std::string("\0a", 2), kWrapClip, kAlignLeft, 10, 4, 3);
    EXPECT_EQ(last.bottom, 0);
}

TEST_F(TextTest, ClipStencilAndTargetBounds)
{
    // The clip cuts glyphs; the layout goes on behind it.
    qvtest::BitmapPtr target = qvtest::filledBitmap(8, 3, '.');
    int w = 0;
    LCDBitmap_drawTextInRect(target.get(), nullptr, normal->font(), nullptr, "aaaa", 4, kASCIIEncoding,
                             LCDRect{0, 8, 0, 3}, kDrawModeCopy, 0, 0, LCDRect{2, 5, 1, 3}, kWrapClip, kAlignLeft,
                             &w);
    EXPECT_BITMAP(target.get(), {"........", "..#.#...", "..#.#..."});
    EXPECT_EQ(w, 8);

    // Through a stencil: only where it is white.
    qvtest::BitmapPtr stencil = qvtest::bitmapFromArt({"..##....", "..##....", "..##...."});
    qvtest::BitmapPtr t2 = qvtest::filledBitmap(8, 3, '.');
    LCDBitmap_drawTextInRect(t2.get(), stencil.get(), normal->font(), nullptr, "aaaa", 4, kASCIIEncoding,
                             LCDRect{0, 8, 0, 3}, kDrawModeCopy, 0, 0, LCDRect{0, 8, 0, 3}, kWrapClip, kAlignLeft,
                             nullptr);
    EXPECT_BITMAP(t2.get(), {"#...#.#.", "#...#.#.", "#...#.#."});

    // Starting at or beyond the target's edge draws nothing.
    qvtest::BitmapPtr t3 = qvtest::filledBitmap(8, 3, '.');
    LCDRect r = LCDBitmap_drawTextInRect(t3.get(), nullptr, normal->font(), nullptr, "a", 1, kASCIIEncoding,
                                         LCDRect{8, 20, 0, 3}, kDrawModeCopy, 0, 0, LCDRect{0, 8, 0, 3},
                                         kWrapClip, kAlignLeft, &w);
    EXPECT_EQ(r.bottom, 0);
    EXPECT_EQ(w, 0);
    EXPECT_BITMAP(t3.get(), {"........", "........", "........"});
}

TEST_F(TextTest, DrawModeAppliesToEveryGlyph)
{
    qvtest::BitmapPtr target = qvtest::filledBitmap(4, 3, '#');
    LCDBitmap_drawTextInRect(target.get(), nullptr, normal->font(), nullptr, "aa", 2, kASCIIEncoding,
                             LCDRect{0, 4, 0, 3}, kDrawModeFillWhite, 0, 0, LCDRect{0, 4, 0, 3}, kWrapClip,
                             kAlignLeft, nullptr);
    EXPECT_BITMAP(target.get(), {".#.#", ".#.#", ".#.#"});
}

TEST_F(TextTest, NullFontIsReportedAndMeasuresNothing)
{
    int w = -1;
    LCDRect r = LCDBitmap_drawTextInRect(nullptr, nullptr, nullptr, nullptr, "ab", 2, kASCIIEncoding,
                                         LCDRect{0, 10, 0, 10}, kDrawModeCopy, 0, 0, LCDRect{}, kWrapClip,
                                         kAlignLeft, &w);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "LCDFont_getHeight");
    EXPECT_EQ(qvtest::nullChecks()[1].function, "LCDFont_getLeading");
    EXPECT_EQ(qvtest::nullChecks()[1].argument, "font");
}

TEST_F(TextTest, LongTextGrowsTheRunAndWrapsManyLines)
{
    std::string text;
    for (int i = 0; i < 100; ++i) text += "aa ";
    int w = 0;
    LCDRect r = LCDBitmap_drawTextInRect(nullptr, nullptr, normal->font(), nullptr, text.data(),
                                         static_cast<int>(text.size()), kASCIIEncoding, LCDRect{0, 12, 0, 1000},
                                         kDrawModeCopy, 0, 0, LCDRect{}, kWrapWord, kAlignLeft, &w);
    // Two words of "aa " per line (each 6 wide): 50 lines.
    EXPECT_EQ(r.bottom, 50 * 4 - 1);
    // The last line is finished by the end of the text, so its pen,
    // trailing space included, counts.
    EXPECT_EQ(w, 12);
    LCDBitmap_drawTextInRect(nullptr, nullptr, normal->font(), nullptr, text.data(), static_cast<int>(text.size()),
                             kASCIIEncoding, LCDRect{0, 65535, 0, 65535}, kDrawModeCopy, 0, 0, LCDRect{}, kWrapClip,
                             kAlignLeft, &w);
    EXPECT_EQ(w, 600);
}
