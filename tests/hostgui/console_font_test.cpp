#include "console_font.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/fileconf.h>
#include <wx/fontenum.h>
#include <wx/init.h>

#include <cstring>

#include "../support/wx_test_main.h"
#include "host_fixture.h"
#include "sdk_config.h"

namespace {

// Each test reads and writes a settings file of its own.
class ConsoleFontSetting : public ::testing::Test {
protected:
    hosttest::TempDir temp;
    void SetUp() override
    {
        delete wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, temp / "settings.ini",
                                                  wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    }
    void TearDown() override
    {
        qvhost::setConsoleFontHandler(nullptr);
        delete wxConfigBase::Set(nullptr);
    }
};

// Whether text in the font takes the same width for narrow and wide
// letters, as the toolkit lays it out.
bool DrawsFixedWidth(const wxFont& font)
{
    wxBitmap bitmap(16, 16);
    wxMemoryDC dc(bitmap);
    dc.SetFont(font);
    const int narrow = dc.GetTextExtent("iiiiiiiiii").x;
    const int wide = dc.GetTextExtent("MMMMMMMMMM").x;
    return narrow > 0 && narrow == wide;
}

TEST_F(ConsoleFontSetting, WithoutAValidStoredFontTheConsoleUsesAnInstalledFixedWidthFont)
{
    // Menlo 12 where the desktop has it; else (as on this one) its
    // monospace family at 10 pt.
    const bool menlo = wxFontEnumerator::IsValidFacename("Menlo");
    const wxArrayString fixedFaces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, true);
    for (const char* stored : {"", "this is no font description at all ;;;"}) {
        if (stored[0] != '\0') wxConfigBase::Get()->Write("/Console/Font", stored);
        const wxFont font = ConsoleFont();
        ASSERT_TRUE(font.IsOk()) << stored;
        EXPECT_NE(fixedFaces.Index(font.GetFaceName()), wxNOT_FOUND)
            << font.GetFaceName() << " is no fixed-width face of this desktop";
        EXPECT_NE(font.GetFaceName().Lower(), "monospace") << "a real family, named in the preferences";
        EXPECT_TRUE(DrawsFixedWidth(font)) << font.GetFaceName();
        EXPECT_EQ(font.GetPointSize(), menlo ? 12 : 10) << stored;
        EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
        EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
        EXPECT_FALSE(font.GetUnderlined());
    }
}

wxFont handed;

TEST_F(ConsoleFontSetting, AChosenFontIsStoredFlushedAndHandedToTheWindow)
{
    qvhost::setConsoleFontHandler([](const wxFont& font) { handed = font; });
    wxFont chosen(15, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, "DejaVu Sans Mono");
    ASSERT_TRUE(chosen.IsOk());
    SetConsoleFont(chosen);
    EXPECT_EQ(wxConfigBase::Get()->Read("/Console/Font", ""), chosen.GetNativeFontInfoDesc());
    EXPECT_EQ(ConsoleFont().GetPointSize(), 15);
    EXPECT_EQ(ConsoleFont().GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(handed.GetPointSize(), 15);
    // Flushed: the file on disk has it already.
    EXPECT_NE(hosttest::readFile(temp / "settings.ini").find("Font="), std::string::npos);

    // An invalid font removes the key and its emptied group.
    SetConsoleFont(wxNullFont);
    EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/Console/Font"));
    EXPECT_EQ(hosttest::readFile(temp / "settings.ini").find("Console"), std::string::npos);
    EXPECT_EQ(handed.GetNativeFontInfoDesc(), ConsoleFont().GetNativeFontInfoDesc()) << "the default again";
}

}  // namespace

int main(int argc, char** argv) { return qvtest::runWxTests(argc, argv, qvtest::WxTestRun{}); }
