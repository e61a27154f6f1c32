/*
 * Round-trips secrets through a file-backed store, with a second store on the same path doing the
 * reading, and checks how absent or malformed files are read. The remaining tests cover how
 * environment variables decide the backend and the default path; they change those variables for
 * the whole process and put the old values back at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform_double.h"
#include "secure_store.h"

namespace {

TEST(SecureFileStore, KeepsSecretsInAUserOnlyFile)
{
    qvtest::TempDir dir;
    std::string path = dir / "sub/secrets";
    {
        auto store = qvhost::makeFileSecureStore(path);
        // The value holds a tab, a line feed and a percent sign, so it survives only if the file
        // keeps such bytes apart from its own separators.
        ASSERT_TRUE(store->store("wifi", "home net", "p\tass\nword%"));
        ASSERT_TRUE(store->store("account", "token", "abc"));
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The first store is gone, so these answers can only come from the file.
    auto store = qvhost::makeFileSecureStore(path);
    EXPECT_EQ(store->lookup("wifi", "home net").value_or("-"), "p\tass\nword%");
    EXPECT_EQ(store->lookup("account", "token").value_or("-"), "abc");
    EXPECT_FALSE(store->lookup("wifi", "token").has_value());
    EXPECT_EQ(store->names("wifi"), std::vector<std::string>{"home net"});
    store->remove("wifi", "home net");
    EXPECT_FALSE(store->lookup("wifi", "home net").has_value());
    EXPECT_TRUE(store->lookup("account", "token").has_value());
}

TEST(SecureFileStore, MissingOrDamagedFileReadsAsEmpty)
{
    qvtest::TempDir dir;
    auto store = qvhost::makeFileSecureStore(dir / "none");
    EXPECT_FALSE(store->lookup("wifi", "x").has_value());
    std::ofstream(dir / "bad") << "no tabs here\n\t\n%zz\tname\tvalue";
    auto damaged = qvhost::makeFileSecureStore(dir / "bad");
    // An escape that cannot be decoded stays as written, and the last line counts even without a
    // line feed.
    EXPECT_EQ(damaged->lookup("%zz", "name").value_or("-"), "value");
    EXPECT_TRUE(damaged->store("wifi", "a", "b"));
}

TEST(SecureStoreChoice, NoSessionBusMeansNoSecretService)
{
    const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because the pointer from getenv may not survive a change of the variable.
    std::string keep = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(qvhost::makeLibsecretStore(), nullptr);
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

TEST(SecureStoreChoice, DefaultFileFollowsXdgDataHome)
{
    const char* saved = getenv("XDG_DATA_HOME");
    std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(qvhost::defaultSecretFilePath(), "/tmp/xdg-test/quorvane-simulator/secrets");
    if (saved)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
