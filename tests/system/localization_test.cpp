// The system language and the game's localised strings files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/filesys.h"
#include "system/localization.h"
#include "base/mem.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"

namespace fs = std::filesystem;
using qvfiles::Bytes;
using qvfiles::StringEntry;

namespace {

// A looked-up text as a std::string; "<null>" for none. Frees the copy.
std::string take(char* text)
{
    // A stored text that is itself empty comes back as "", so the marker keeps a failed lookup
    // apart from an empty value.
    if (text == nullptr) return "<null>";
    std::string s = text;
    qv_free(text);
    return s;
}

// Searches the given bytes directly, without files, languages or the log, so these tests see only
// the search and the unescaping.
std::string lookup(const Bytes& body, const char* key)
{
    return take(localizedStringForKey(body.data(), body.size(), key));
}

// Counts from the start of the captured log, so a test that makes two failed lookups sees 2 after
// the second, not 1. The rfind call with position 0 is a prefix test.
int notFoundLines()
{
    int n = 0;
    for (const auto& line : qvtest::logLines())
        if (line.text.rfind("Localized text not found for the key: ", 0) == 0) ++n;
    return n;
}

TEST(LocalizedBody, BinarySearchFindsEveryKeyAndNothingElse)
{
    // One entry, powers of two and their neighbours make the search halve both evenly and
    // unevenly. The keys run upwards from "a", so 16 entries end at "p".
    for (int n : {1, 2, 3, 4, 7, 16}) {
        std::vector<StringEntry> entries;
        for (int i = 0; i < n; ++i) entries.push_back({std::string(1, char('a' + i)), "value " + std::to_string(i)});
        Bytes body = qvfiles::stringsBody(entries);
        ASSERT_EQ(qv_validateStringsBody(body.data(), body.size()), 1);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(lookup(body, entries[size_t(i)].key.c_str()), "value " + std::to_string(i)) << n;
        // These fall before the first key ("" and "A"), after the last ("zz"), just behind an
        // existing key ("a ") and, once there are three entries, between two keys ("bb").
        for (const char* missing : {"bb", "", "A", "zz", "a "}) EXPECT_EQ(lookup(body, missing), "<null>") << missing;
    }
}

TEST(LocalizedBody, BackslashNBecomesALineFeed)
{
    // The C++ literals are escaped once themselves: "\\n" is the two characters backslash and n.
    // The text for "m" ends in a lone backslash, which has no following character to pair with.
    Bytes body = qvfiles::stringsBody({{"k", "first\\nsecond"}, {"m", "a\\\\b\\"}, {"z", "\\n"}});
    EXPECT_EQ(lookup(body, "k"), "first\nsecond");
    EXPECT_EQ(lookup(body, "m"), "a\\\\b\\");  // only the pair backslash-n changes
    EXPECT_EQ(lookup(body, "z"), "\n");
}

TEST(LocalizedBody, KeysCompareAsBytes)
{
    // The order is 0x42, 0x61, 0xE3. Ignoring case would put "a" before "B", and comparing as
    // signed char would put the kana first; either would send the binary search the wrong way.
    Bytes body = qvfiles::stringsBody({{"B", "upper"}, {"a", "lower"}, {"\xE3\x81\x82", "kana"}});
    EXPECT_EQ(lookup(body, "B"), "upper");
    EXPECT_EQ(lookup(body, "a"), "lower");
    EXPECT_EQ(lookup(body, "\xE3\x81\x82"), "kana");
}

// Malformed bodies: the check refuses them and no lookup reads outside.
TEST(LocalizedBody, MalformedBodiesAreRefusedAndLookupsStayInside)
{
    // The cases below poke fixed positions in this body: the count at byte 0, the offsets of the
    // second and third entries at 4 and 8, and the first key at 12. Changing the entries here
    // moves those positions.
    const Bytes good = qvfiles::stringsBody({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    struct Case {
        const char* name;
        Bytes body;
    };
    const Case cases[] = {
        {"empty", {}},
        {"count only", {3, 0, 0, 0}},
        {"zero entries", {0, 0, 0, 0}},
        {"count above the size", with(0, 200)},
        {"offset past the end", with(4, 0xF0)},
        {"offsets out of order", with(8, 1)},
        {"key without its NUL", Bytes(good.begin(), good.end() - 4)},
        {"last value without its NUL", Bytes(good.begin(), good.end() - 1)},
        {"value runs into the next key", with(12 + 3, 'x')},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so that ASan sees any read past it.
        std::vector<uint8_t> exact(c.body);
        EXPECT_EQ(qv_validateStringsBody(exact.data(), exact.size()), 0) << c.name;
        for (const char* key : {"a", "b", "c"}) {
            char* text = localizedStringForKey(exact.data(), exact.size(), key);
            // Whatever a bad body gives, it is a real string or null.
            if (text != nullptr) {
                // The bound holds for a text that ended inside the body. For the empty body it is
                // 0, so there even an empty string would fail.
                EXPECT_LT(std::strlen(text), exact.size()) << c.name;
            }
            qv_free(text);
        }
    }
    // The size of 10 matters: the null pointer itself has to be noticed, since the length does not
    // give it away.
    EXPECT_EQ(localizedStringForKey(nullptr, 10, "a"), nullptr);
    EXPECT_EQ(localizedStringForKey(good.data(), good.size(), nullptr), nullptr);
}

TEST(Language, NamesOfJapanese)
{
    struct Case {
        const char* text;
        int language;
    };
    // Only the whole words count, in the letter cases listed. A shorter form, a longer one or a
    // trailing space gives 0, the same answer as for English and for null.
    const Case cases[] = {{"jp", 1},      {"JP", 1}, {"japanese", 1}, {"JAPANESE", 1}, {"Japanese", 1},
                          {"ja", 0},      {"en", 0}, {"english", 0},  {"", 0},         {"jpn", 0},
                          {"japanese ", 0}};
    for (const Case& c : cases) EXPECT_EQ(qv_stringToLanguage(c.text), c.language) << c.text;
    EXPECT_EQ(qv_stringToLanguage(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Strings files of a game at /Games/T.qvx.

class GameStrings : public ::testing::Test {
protected:
    // Loaded strings and remembered failures outlive a single test, so they are dropped before
    // each one. The language is fixed to English so that a lookup with language 2 starts from a
    // known file.
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(disk.path());
        fs::create_directories(disk / "Games/T.qvx");
        qvtest::setSystemGame(false);
        ASSERT_EQ(sd_setWorkingPath("/Games/T.qvx"), 0);
        ASSERT_EQ(sd_setBundleID("com.example.t"), 0);
        qv_resetLocalizedStrings();
        qv_setSystemLanguage(kLanguageEnglish);
    }
    void TearDown() override
    {
        qv_resetLocalizedStrings();
        qv_setSystemLanguage(kLanguageNotSet);
        qvtest::setSystemGame(true);
    }
    // A failed assertion here leaves only this helper; the calling test still runs on.
    void write(const char* name, const std::vector<StringEntry>& entries, bool compressed = false)
    {
        ASSERT_TRUE(qvfiles::writeFile(disk / (std::string("Games/T.qvx/") + name),
                                       qvfiles::stringsFile(entries, compressed)));
    }
    // Language 0 is English, 1 is Japanese and 2 follows the current system language.
    std::string get(const char* key, int language) { return take(qv_getLocalizedStringForLanguage(key, language)); }
    qvtest::TempDir disk;
};

TEST_F(GameStrings, EachLanguageReadsItsOwnFile)
{
    write("en.qvs", {{"hello", "Hello"}, {"bye", "Bye"}});
    // The Japanese file is written compressed and the English one is not, so one test covers both
    // ways of loading.
    write("jp.qvs", {{"hello", "\xE3\x81\x93\xE3\x82\x93"}}, true);
    EXPECT_EQ(get("hello", 0), "Hello");
    EXPECT_EQ(get("hello", 1), "\xE3\x81\x93\xE3\x82\x93");
    EXPECT_EQ(get("hello", 2), "Hello");
    qv_setSystemLanguage(kLanguageJapanese);
    EXPECT_EQ(take(qv_getLocalizedString("hello")), "\xE3\x81\x93\xE3\x82\x93");
    // A key missing in the loaded language does not come from the other one.
    EXPECT_EQ(get("bye", 2), "<null>");
    // The successful lookups before this logged nothing; only the miss for "bye" did.
    EXPECT_EQ(notFoundLines(), 1);
    EXPECT_EQ(qvtest::logLines().back().text, "Localized text not found for the key: bye\n");
}

TEST_F(GameStrings, OnlyEnglishServesTheSystemLanguageButNotJapaneseAskedByName)
{
    write("en.qvs", {{"title", "My Game"}});
    qv_setSystemLanguage(kLanguageJapanese);
    testing::internal::CaptureStdout();
    EXPECT_EQ(get("title", 2), "My Game");
    // The one message is for the missing jp.qvs; the English file then loads quietly and serves
    // the text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load localized strings.\n");
    EXPECT_EQ(notFoundLines(), 0);
    // Asked for by number, Japanese gets no fallback, and this time the miss is logged.
    EXPECT_EQ(get("title", 1), "<null>");
    EXPECT_EQ(notFoundLines(), 1);
}

TEST_F(GameStrings, WithNoFileAtAllNothingIsFoundAndAFailureIsNotRetried)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(get("x", 2), "<null>");
    EXPECT_EQ(get("x", 2), "<null>");
    // The first lookup tries both files and fails twice. The second prints nothing, because both
    // failures are remembered, yet each lookup still logs its own missing key.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to load localized strings.\nFailed to load localized strings.\n");  // once per file
    EXPECT_EQ(notFoundLines(), 2);
    // A file that appears later is not looked at until the next game load.
    write("en.qvs", {{"x", "now"}});
    EXPECT_EQ(get("x", 0), "<null>");
    qv_resetLocalizedStrings();
    EXPECT_EQ(get("x", 0), "now");
}

TEST_F(GameStrings, ANullKeyIsSilent)
{
    write("en.qvs", {{"a", "b"}});
    // The file is present and readable, so the null result comes from the key alone, and no log
    // line is made for it.
    EXPECT_EQ(qv_getLocalizedStringForLanguage(nullptr, 0), nullptr);
    EXPECT_EQ(notFoundLines(), 0);
}

TEST_F(GameStrings, ANextGameWithJapaneseFindsItsTexts)
{
    write("en.qvs", {{"k", "english"}});
    EXPECT_EQ(get("k", 1), "<null>");  // no jp.qvs: Japanese failed
    qv_resetLocalizedStrings();        // the next game loads
    write("jp.qvs", {{"k", "nihongo"}});
    EXPECT_EQ(get("k", 1), "nihongo");
}

TEST_F(GameStrings, AStringsFileWithABadBodyIsRefusedLikeAMissingOne)
{
    Bytes body = qvfiles::stringsBody({{"a", "1"}, {"b", "2"}});
    body[4] = 0xF0;  // entry 1 starts past the end
    // The file is put together by hand because stringsFile takes entries and could not carry the
    // damaged offset. The body follows the header as plain bytes.
    Bytes file = qvfiles::fileHeader(" STR", 0);
    file.insert(file.end(), body.begin(), body.end());
    ASSERT_TRUE(qvfiles::writeFile(disk / "Games/T.qvx/en.qvs", file));
    write("jp.qvs", {{"a", "jp one"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(get("a", 0), "<null>");
    EXPECT_EQ(get("a", 2), "jp one");  // the system language falls back to the good file
    // A single message for two lookups shows that en.qvs is not tried again after it was refused.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load localized strings.\n");
}

TEST_F(GameStrings, AnotherFileTypeIsNotAStringsFile)
{
    // The name is the expected one but the content is an audio file, so the refusal has to come
    // from what is inside.
    ASSERT_TRUE(qvfiles::writeFile(disk / "Games/T.qvx/en.qvs", qvfiles::audioFile(2, 22050, {0, 0}, false)));
    testing::internal::CaptureStdout();
    EXPECT_EQ(get("a", 0), "<null>");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load localized strings.\n");
}

}  // namespace
