#include "console_font.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>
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

TEST_F(ConsoleFontSetting, WithoutAValidStoredFontTheConsoleUsesMenlo12)
{
    for (const char* stored : {"", "this is no font description at all ;;;"}) {
        if (stored[0] != '\0') wxConfigBase::Get()->Write("/Console/Font", stored);
        const wxFont font = ConsoleFont();
        ASSERT_TRUE(font.IsOk()) << stored;
        EXPECT_EQ(font.GetFaceName(), "Menlo") << stored;
        EXPECT_EQ(font.GetPointSize(), 12) << stored;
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
    EXPECT_EQ(handed.GetFaceName(), "Menlo");
}

}  // namespace

int main(int argc, char** argv) { return qvtest::runWxTests(argc, argv, qvtest::WxTestRun{}); }
