// The "General" preferences page under Xvfb, hosted in a preferences editor
// of the test's own: what the boxes show, what clicks and a font pick
// store, and what an unticked usage box does to later signals.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/preferences.h>
#include <wx/textctrl.h>

#include <fstream>
#include <sstream>

#include "Analytics.h"
#include "QVGeneralPreferencePage.h"
#include "console_font.h"
#include "ingest_server.h"
#include "mouse.h"
#include "sdk_config.h"

namespace {

// Records the font last passed to the console font handler; an invalid font means that the handler
// has not been called in this test.
wxFont handedFont;

class GeneralPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset for each test, since a font left by an earlier one would satisfy the checks
        // without the handler having run.
        handedFont = wxNullFont;
        qvhost::setConsoleFontHandler([](const wxFont& font) { handedFont = font; });
        Open();
    }
    void TearDown() override
    {
        // The page goes first, while the handler is still set. Clearing the host afterwards keeps
        // one test's privacy address out of the next.
        Close();
        qvhost::setConsoleFontHandler(nullptr);
        qvhost::setPrivacyPageHost("");
    }
    // Each call adds a fresh page to the same editor, and the variable follows the newest one.
    // Earlier pages stay with the editor until it is destroyed, so the test must not delete them.
    void Open()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "preferences", wxPoint(40, 40), wxSize(600, 300));
        page = new QVGeneralPreferencePage;
        editor.AddPage(page);  // the editor owns it
        // The page's window is created directly in the test's own frame; the editor is never shown
        // and serves only as the page's owner.
        panel = dynamic_cast<QVGeneralPreferencePanel*>(page->CreateWindow(frame));
        ASSERT_NE(panel, nullptr);
        frame->Show();
        Settle();
    }
    void Close()
    {
        // Lets tests close the page early although TearDown closes it again.
        if (frame == nullptr) return;
        // Deleting the frame destroys the panel inside it. The panel pointer is not cleared, so it
        // must not be used until Open has run again.
        delete frame;
        frame = nullptr;
        Settle();
    }
    // A real click on a check box's indicator.
    void Click(wxCheckBox* box) { mouse.Click(box, wxPoint(8, box->GetSize().y / 2)); }
    // The user picks the font in the picker.
    void Pick(const wxFont& font)
    {
        panel->_consoleFontPicker->SetSelectedFont(font);
        // Setting the font from code sends no event, so the one a user's choice would cause is
        // built and delivered by hand.
        wxFontPickerEvent event(panel->_consoleFontPicker, panel->_consoleFontPicker->GetId(), font);
        panel->_consoleFontPicker->ProcessWindowEvent(event);
    }
    // Reads the file from disk and not the configuration object, so a value that was written but
    // not yet flushed does not show up.
    std::string fileText() const
    {
        std::ifstream in(settings.path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Comes first among the members so that the configuration exists before the editor and its
    // pages and is removed after them.
    analyticstest::SettingsFile settings;
    wxPreferencesEditor editor{"Preferences"};
    QVGeneralPreferencePage* page = nullptr;
    wxFrame* frame = nullptr;
    QVGeneralPreferencePanel* panel = nullptr;
    Mouse mouse;
};

TEST_F(GeneralPage, ThePageIsNamedAndHasItsIcon)
{
    EXPECT_EQ(page->GetName(), "General");
    const wxBitmapBundle icon = page->GetIcon();
    ASSERT_TRUE(icon.IsOk());
    // This is the size in device-independent pixels; the bundle may supply others for scaled
    // displays.
    EXPECT_EQ(icon.GetDefaultSize(), wxSize(32, 32));
    EXPECT_EQ(panel->_sendCrashReportsCheckBox->GetLabel(), "Send Crash Reports");
    EXPECT_EQ(panel->_sendAnalyticsCheckBox->GetLabel(), "Send Anonymous Usage Statistics");
}

TEST_F(GeneralPage, WithNeitherKeySetBothBoxesShowTicked)
{
    EXPECT_TRUE(panel->_sendCrashReportsCheckBox->GetValue());
    EXPECT_TRUE(panel->_sendAnalyticsCheckBox->GetValue());

    // Changes the setting behind the page's back. Transferring the data again must untick this box
    // and leave the other at its default, because its key is still absent.
    wxConfigBase::Get()->Write("SendCrashReport", false);
    panel->TransferDataToWindow();
    EXPECT_FALSE(panel->_sendCrashReportsCheckBox->GetValue());
    EXPECT_TRUE(panel->_sendAnalyticsCheckBox->GetValue());
}

TEST_F(GeneralPage, UntickingTheUsageBoxMakesLaterSignalsNoOps)
{
    analyticstest::IngestServer server;
    // The client is started with a working host, so the silence checked below can come only from
    // the unticked box.
    QWX::Analytics::Start("APP-ID", "3.1.1", "210171");
    Click(panel->_sendAnalyticsCheckBox);
    EXPECT_FALSE(panel->_sendAnalyticsCheckBox->GetValue());
    Close();
    // Stored and flushed by the click, as the editor here never transfers
    // the data back.
    EXPECT_NE(fileText().find("AllowDataConnection=0"), std::string::npos) << fileText();
    for (const char* name : {"one", "two"}) {
        QWX::Analytics::LogEvent(name, {});
        // Checked after each signal, so a queued one is caught before the worker could send it and
        // go idle again.
        EXPECT_FALSE(QWX::Analytics::telemetryDeck.Busy()) << name;
    }
    EXPECT_TRUE(server.received().empty());
}

TEST_F(GeneralPage, ClickingTheCrashBoxStoresItAtOnce)
{
    Click(panel->_sendCrashReportsCheckBox);
    EXPECT_FALSE(qvhost::settings::SendCrashReport.Read());
    EXPECT_NE(fileText().find("SendCrashReport=0"), std::string::npos) << fileText();
    // The second click proves that the handler stores the box's present state and does not merely
    // write false.
    Click(panel->_sendCrashReportsCheckBox);
    EXPECT_TRUE(qvhost::settings::SendCrashReport.Read());
}

TEST_F(GeneralPage, AFontPickStoresTheFontAndBothBoxesAndReachesTheConsole)
{
    // Boxes changed without their click events: the pick stores them too.
    panel->_sendCrashReportsCheckBox->SetValue(false);
    // SetValue sends no click event, so neither change has been stored when the font is picked.
    panel->_sendAnalyticsCheckBox->SetValue(false);
    const wxFont chosen(14, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "DejaVu Sans Mono");
    ASSERT_TRUE(chosen.IsOk());
    Pick(chosen);
    const std::string text = fileText();
    EXPECT_NE(text.find("Font="), std::string::npos) << text;
    EXPECT_NE(text.find("SendCrashReport=0"), std::string::npos) << text;
    EXPECT_NE(text.find("AllowDataConnection=0"), std::string::npos) << text;
    EXPECT_EQ(ConsoleFont().GetPointSize(), 14);
    EXPECT_EQ(ConsoleFont().GetWeight(), wxFONTWEIGHT_BOLD);
    // The handler must have received the font too, since storing it alone would not change a
    // console that is already open.
    ASSERT_TRUE(handedFont.IsOk());
    EXPECT_EQ(handedFont.GetPointSize(), 14);

    // Reopened, the page shows what was stored.
    Close();
    Open();
    EXPECT_EQ(panel->_consoleFontPicker->GetSelectedFont().GetPointSize(), 14);
    EXPECT_FALSE(panel->_sendCrashReportsCheckBox->GetValue());
}

// A pick of 48 points must come out as 30 in all three places: the stored font, the one handed to
// the console and the one the picker shows.
TEST_F(GeneralPage, AFontAbove30PointsIsHeldAt30)
{
    Pick(wxFont(48, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "DejaVu Sans Mono"));
    EXPECT_EQ(ConsoleFont().GetPointSize(), 30);
    EXPECT_EQ(handedFont.GetPointSize(), 30);
    EXPECT_EQ(panel->_consoleFontPicker->GetSelectedFont().GetPointSize(), 30);
}

TEST_F(GeneralPage, TheFontFieldShowsTheWholeDescription)
{
    // Takes a label for the trace, so a failure tells which of the two descriptions did not fit.
    const auto expectWhole = [&](const char* what) {
        SCOPED_TRACE(what);
        Settle();
        wxTextCtrl* field = panel->_consoleFontPicker->GetTextCtrl();
        ASSERT_NE(field, nullptr);
        const wxString shown = field->GetValue();
        EXPECT_EQ(shown, panel->_consoleFontPicker->GetSelectedFont().GetNativeFontInfoUserDesc());
        // The width the field needs for all of its text, and what it has.
        const int needed = field->GetSizeFromTextSize(field->GetTextExtent(shown).x).x;
        EXPECT_GE(field->GetSize().x, needed) << shown;
        // The page asks for room enough to show the field whole.
        const wxRect onPage(panel->ScreenToClient(field->GetScreenPosition()), field->GetSize());
        // The field sits inside the picker, so its position is converted to the panel's
        // coordinates before its right edge is compared with the width the page asks for.
        EXPECT_LE(onPage.GetRight(), panel->GetBestSize().x) << shown;
    };
    expectWhole("the default font");
    // Size, weight and slant all add words to the description, so a field sized once for the
    // default font would cut this one off.
    Pick(wxFont(22, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, "DejaVu Sans Mono"));
    expectWhole("a long description");
}

TEST_F(GeneralPage, LearnMoreLinksThePrivacyPageOfTheSetHost)
{
    EXPECT_EQ(qvhost::privacyPageURL(), "") << "no host set: no address";
    // The host is set while no page is open, so the link under test belongs to a page created
    // after the change.
    Close();
    qvhost::setPrivacyPageHost("maker.test:8443");
    Open();
    // The port given with the host is kept; the scheme and the path are added around it.
    EXPECT_EQ(panel->_learnMoreLink->GetURL(), "https://maker.test:8443/privacy");
    EXPECT_EQ(panel->_learnMoreLink->GetLabel(), "Learn More.");
}

}  // namespace
