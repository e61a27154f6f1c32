/*
 * Loads small metadata texts into a record and checks which field a line fills, how key case,
 * spacing, line ends and language suffixes are treated, and what malformed or null input leaves
 * behind. The fixture keeps one record that its load helper frees and refills, so a pointer taken
 * from one load is stale after the next. The system language is shared state: it is set to English
 * around each test, and one test switches it midway. The last test bypasses the record and drives
 * the line splitter with a callback that can stop it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/localization.h"
#include "net/metadata.h"
#include "platform_double.h"

namespace {

class MetadataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qv_setSystemLanguage(kLanguageEnglish);
    }
    void TearDown() override
    {
        // The splitter test never loads, so this also runs on a record that is still all null.
        qv_freeMetadata(m);
        qv_setSystemLanguage(kLanguageEnglish);
    }
    const QVMetadata& load(const std::string& text)
    {
        // The old strings must go before the next call, which writes new pointers over the record
        // without looking at the old ones.
        qv_freeMetadata(m);
        qv_loadMetadata(&m, text.data(), int(text.size()));
        return m;
    }
    // Shows a null field as readable text, because building a std::string from a null pointer is
    // undefined. A missing value then also differs from an empty one.
    static std::string str(const char* s) { return s ? s : "(null)"; }
    QVMetadata m{};
};

TEST_F(MetadataTest, EveryKeyFillsItsField)
{
    const QVMetadata& r = load(
        "name=Game\nauthor=Studio\ndescription=Text\nimagepath=img\nlaunchsoundpath=snd\nmusicpath=mus\n"
        "bundleid=com.x.y\nhash=abc\nversion=1.2\ncontentwarning=cw1\ncontentwarning2=cw2\nbuildnumber=42\n"
        "titleFont=tf\nmessageFont=mf\nqvxversion=10800\n");
    EXPECT_EQ(str(r.name), "Game");
    EXPECT_EQ(str(r.author), "Studio");
    EXPECT_EQ(str(r.description), "Text");
    EXPECT_EQ(str(r.imagePath), "img");
    EXPECT_EQ(str(r.launchSoundPath), "snd");
    EXPECT_EQ(str(r.musicPath), "mus");
    EXPECT_EQ(str(r.bundleID), "com.x.y");
    EXPECT_EQ(str(r.hash), "abc");
    EXPECT_EQ(str(r.version), "1.2");
    EXPECT_EQ(str(r.contentWarning), "cw1");
    EXPECT_EQ(str(r.contentWarning2), "cw2");
    EXPECT_EQ(str(r.buildNumber), "42");
    EXPECT_EQ(str(r.titleFont), "tf");
    EXPECT_EQ(str(r.messageFont), "mf");
    EXPECT_EQ(r.qvxversion, 10800);
}

TEST_F(MetadataTest, KeyCaseTable)
{
    struct Row {
        std::string text;
        // A pointer to member lets one loop look at a different field for each row.
        char* QVMetadata::*field;
        const char* expected;  // null: the field stays empty
    } rows[] = {
        {"Name=X", &QVMetadata::name, nullptr},
        {"BundleID=X", &QVMetadata::bundleID, "X"},
        {"BUNDLEID=X", &QVMetadata::bundleID, "X"},
        {"ImagePath=X", &QVMetadata::imagePath, "X"},
        {"Version=X", &QVMetadata::version, nullptr},
        {"BuildNumber=X", &QVMetadata::buildNumber, "X"},
        {"MusicPath=X", &QVMetadata::musicPath, nullptr},
        {"Author=X", &QVMetadata::author, nullptr},
        {"HASH=X", &QVMetadata::hash, "X"},
        {"titlefont=X", &QVMetadata::titleFont, "X"},
        {"name =X", &QVMetadata::name, nullptr},
        {"nam=X", &QVMetadata::name, nullptr},
        {"=X", &QVMetadata::name, nullptr},
        {"desc=X", &QVMetadata::description, nullptr},
    };
    for (const Row& row : rows) {
        const QVMetadata& r = load(row.text + "\n");
        // A null expectation is compared as a raw pointer, since comparing a std::string with a
        // null char pointer is undefined.
        if (row.expected == nullptr)
            EXPECT_EQ(r.*row.field, nullptr) << row.text;
        else
            EXPECT_EQ(str(r.*row.field), row.expected) << row.text;
    }
}

TEST_F(MetadataTest, SpacingAndLineEnds)
{
    // The first '=' splits a line, so version keeps "1=2". An empty value is stored as an empty
    // string and not as null.
    const QVMetadata& r = load(" name=A\r\nname= B \r\nversion=1=2\r\nhash=\nno equals sign\n\r\nauthor=last");
    EXPECT_EQ(str(r.name), " B ") << "values are not trimmed; a later line wins";
    EXPECT_EQ(str(r.version), "1=2");
    EXPECT_EQ(str(r.hash), "");
    EXPECT_EQ(str(r.author), "last") << "the last line needs no newline";
    const std::string lf = "name=Z\nbundleid=q\n";
    const std::string crlf = "name=Z\r\nbundleid=q\r\n";
    // The helper returns the same record each time, so str() copies the value before the next load
    // frees it.
    EXPECT_EQ(str(load(lf).name), "Z");
    EXPECT_EQ(str(load(crlf).name), "Z");
    EXPECT_EQ(str(load(crlf).bundleID), "q");
}

TEST_F(MetadataTest, LanguageSpecificKeys)
{
    const std::string plainFirst = "description=plain\ndescription_jp=jp\n";
    const std::string jpFirst = "description_jp=jp\ndescription=plain\n";
    EXPECT_EQ(str(load(plainFirst).description), "plain");
    EXPECT_EQ(str(load("description_en=en\n").description), "en");
    qv_setSystemLanguage(kLanguageJapanese);
    // Under Japanese both lines fill the same field and the later one wins, so the suffix gives no
    // priority: plainFirst ends as "jp", jpFirst as "plain".
    EXPECT_EQ(str(load(plainFirst).description), "jp");
    EXPECT_EQ(str(load(jpFirst).description), "plain");
    EXPECT_EQ(load("description_en=en\n").description, nullptr);
    // The digit before the suffix still counts, so the value must not land in contentWarning.
    const QVMetadata& r = load("contentwarning2_jp=two\n");
    EXPECT_EQ(str(r.contentWarning2), "two");
    EXPECT_EQ(r.contentWarning, nullptr);
}

TEST_F(MetadataTest, MalformedVersions)
{
    // Digits are read up to the first other character, so "12ab" gives 12 and "abc" gives 0. A
    // negative number gives 0, and one too large for an int stops at INT32_MAX. The key sdkversion
    // fills the same field.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"qvxversion=abc\n", 0},   {"qvxversion=12ab\n", 12},          {"sdkversion=7\n", 7},
        {"qvxversion=\n", 0},      {"qvxversion=-5\n", 0},             {"QVXVersion=3\n", 0},
        {"qvxversion=99999999999999\n", INT32_MAX}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(load(c.text).qvxversion, c.expected) << c.text;
}

TEST_F(MetadataTest, NullTextGivesEmptyRecord)
{
    load("name=x\n");
    qv_freeMetadata(m);
    // Junk in each byte proves that loading clears the record itself, even without text. The
    // strings had to be freed first, as their pointers are lost here.
    memset(&m, 0xAB, sizeof m);
    qv_loadMetadata(&m, nullptr, 10);
    EXPECT_EQ(m.name, nullptr);
    EXPECT_EQ(m.messageFont, nullptr);
    EXPECT_EQ(m.qvxversion, 0);
}

TEST_F(MetadataTest, BinaryGarbageIsSafe)
{
    std::string junk;
    // 131 is odd, so 256 steps in a row yield each byte value once. 600 steps cover them all at
    // least twice, including NUL, newline and '='.
    for (int i = 0; i < 600; ++i) junk.push_back(char((i * 131 + 7) & 0xFF));
    // The explicit length keeps the inner NUL: nine characters plus the literal's own terminator
    // make 10. The leading newline ends the junk, so the key starts a line.
    junk += std::string("\nname=\0x\n", 10);
    const QVMetadata& r = load(junk);
    EXPECT_EQ(str(r.name), "") << "a NUL ends the copied value";
}

struct Line {
    std::string key, value;
};

// Copies by length, because a part need not end in a NUL. Returning 1 asks for the next pair and 0
// stops; the size is taken after the push, so the second pair ends the parse.
int collect(const char* key, int keyLength, const char* value, int valueLength, void* context)
{
    auto* lines = static_cast<std::vector<Line>*>(context);
    lines->push_back({std::string(key, size_t(keyLength)), std::string(value, size_t(valueLength))});
    return lines->size() < 2 ? 1 : 0;
}

TEST_F(MetadataTest, SplitterHandsOutPairsUntilStopped)
{
    std::vector<Line> lines;
    const std::string text = "a=1\nskip\nb==2\r\nc=3\n";
    // "skip" has no '=' and yields no pair, and c=3 is never reached.
    qv_parseMetadata(text.data(), int(text.size()), collect, &lines);
    ASSERT_EQ(lines.size(), 2u) << "the callback stopped after the second pair";
    EXPECT_EQ(lines[0].key, "a");
    EXPECT_EQ(lines[1].key, "b");
    EXPECT_EQ(lines[1].value, "=2");

    lines.clear();
    const std::string cut = "k=vvvv";
    qv_parseMetadata(cut.data(), 3, collect, &lines);  // the length, not a NUL, ends the text
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value, "v");
    lines.clear();
    // Null text with a positive length and real text with a negative length must both hand out
    // nothing.
    qv_parseMetadata(nullptr, 5, collect, &lines);
    qv_parseMetadata(cut.data(), -1, collect, &lines);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
