// qvxbuild run as a user runs it: a failed build leaves no bundle folder
// behind and keeps the one an earlier build made; a good build replaces it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

int qvxbuild(const std::string& output, const std::string& source)
{
    const std::string command = std::string("'") + QV_QVXBUILD + "' -o '" + output + "' '" + source + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in the folder, so a leftover temporary folder shows.
std::string listing(const std::string& folder)
{
    std::string out;
    for (const auto& e : fs::directory_iterator(folder)) out += e.path().filename().string() + " ";
    return out;
}

class QvxBuild : public ::testing::Test {
protected:
    qvtest::TempDir temp;
    std::string source = temp / "mygame";
    std::string bundle = temp / "out/MyGame.qvx";
};

TEST_F(QvxBuild, ACompileErrorLeavesNoBundleFolder)
{
    write(source + "/main.lua", "print('hi'\n");
    write(source + "/qvxinfo", "name=Mine\n");
    EXPECT_EQ(qvxbuild(bundle, source), 1);
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_EQ(listing(temp / "out"), "");
}

TEST_F(QvxBuild, AFailedRebuildKeepsTheEarlierBundle)
{
    write(source + "/main.lua", "print('one')\n");
    write(source + "/data.txt", "first\n");
    ASSERT_EQ(qvxbuild(bundle, source), 0);
    ASSERT_TRUE(fs::exists(bundle + "/main.qvz"));
    const auto size = fs::file_size(bundle + "/main.qvz");

    write(source + "/main.lua", "this is not lua\n");
    EXPECT_EQ(qvxbuild(bundle, source), 1);
    EXPECT_EQ(fs::file_size(bundle + "/main.qvz"), size);
    EXPECT_TRUE(fs::exists(bundle + "/data.txt"));
    EXPECT_EQ(listing(temp / "out"), "MyGame.qvx ");

    // A good build replaces the bundle whole: a file gone from the source
    // is gone from the bundle too.
    fs::remove(source + "/data.txt");
    write(source + "/main.lua", "print('two')\nprint('three')\n");
    EXPECT_EQ(qvxbuild(bundle, source), 0);
    EXPECT_NE(fs::file_size(bundle + "/main.qvz"), size);
    EXPECT_FALSE(fs::exists(bundle + "/data.txt"));
    EXPECT_TRUE(fs::exists(bundle + "/qvxinfo"));
    EXPECT_EQ(listing(temp / "out"), "MyGame.qvx ");
}

TEST_F(QvxBuild, ABundleInsideItsOwnSourceFolderIsNotCopiedIntoItself)
{
    write(source + "/main.lua", "print('one')\n");
    const std::string inside = source + "/Mine.qvx";
    ASSERT_EQ(qvxbuild(inside, source), 0);
    ASSERT_EQ(qvxbuild(inside, source), 0);
    EXPECT_TRUE(fs::exists(inside + "/main.qvz"));
    EXPECT_FALSE(fs::exists(inside + "/Mine.qvx"));
    EXPECT_EQ(listing(source).find(".building"), std::string::npos);
}

}  // namespace
