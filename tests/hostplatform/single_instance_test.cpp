// One simulator per user: a later start hands its path or URL over the
// local socket to the first, which takes it; stale sockets, ended runners,
// other users and malformed requests. Real sockets in a folder of the test's.
#include "single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

using qvhost::InstanceRole;
using qvhost::SingleInstance;

// A second start in its own thread: it waits for the first's answer.
std::future<InstanceRole> StartLater(const std::string& folder, const std::string& request,
                                     std::string* error = nullptr)
{
    return std::async(std::launch::async, [folder, request, error] {
        SingleInstance later;
        return later.startIn(folder, &request, error);
    });
}

// The requests the runner takes once a start is waiting on its socket.
std::vector<std::string> TakeWhenWaiting(SingleInstance& first, std::vector<std::string>* refused = nullptr)
{
    pollfd p{first.listenFd(), POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return {};
    return first.takeRequests(refused);
}

// A raw client on the socket: connected, or -1.
int Connect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the raw client reads until the other end closes.
std::string ReadToEnd(int fd)
{
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

std::string Frame(const std::string& tag, uint32_t length, const std::string& body)
{
    std::string frame = tag;
    for (int i = 3; i >= 0; --i) frame += char((length >> (8 * i)) & 0xff);
    return frame + body;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    hosttest::TempDir folder;
    hosttest::ScopedEnv display{"DISPLAY", ":7"};
    hosttest::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsRequestToTheFirstAndEnds)
{
    SingleInstance first;
    std::string error;
    const std::string nothing;
    ASSERT_EQ(first.startIn(folder.path(), &nothing, &error), InstanceRole::First) << error;

    // The socket is the user's alone.
    struct stat info;
    ASSERT_EQ(lstat(first.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string requests[] = {
        "/home/someone/Games/My Game.qvx",
        "",  // a start without a game: bring the window forward
        "quorvane-simulator://registration?code=1&x=%20",
        "/tmp/odd \"quoted\" $name \\ back\nslash ünïcode 🎮.qvx",
        "/" + std::string(4000, 'd') + ".qvx",
        std::string(SingleInstance::kMaxRequest, 'x'),
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 60));
        std::string laterError;
        auto later = StartLater(folder.path(), request, &laterError);
        EXPECT_EQ(TakeWhenWaiting(first), std::vector<std::string>{request});
        EXPECT_EQ(later.get(), InstanceRole::HandedOver) << laterError;
    }
}

TEST_F(SingleInstanceTest, AStaleSocketIsRemovedAndTheNewStartIsTheFirst)
{
    // What a killed simulator leaves: a socket file nobody listens on.
    const std::string path = SingleInstance::socketPath(folder.path());
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    SingleInstance first;
    std::string error;
    const std::string request = "/games/A.qvx";
    ASSERT_EQ(first.startIn(folder.path(), &request, &error), InstanceRole::First) << error;
    auto later = StartLater(folder.path(), "/games/B.qvx");
    EXPECT_EQ(TakeWhenWaiting(first), std::vector<std::string>{"/games/B.qvx"});
    EXPECT_EQ(later.get(), InstanceRole::HandedOver);

    // Once the runner stops, its socket is gone and the next start is first.
    first.stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    SingleInstance next;
    EXPECT_EQ(next.startIn(folder.path(), &request, &error), InstanceRole::First) << error;
}

TEST_F(SingleInstanceTest, AStartWaitingWhileTheRunnerEndsBecomesTheFirst)
{
    SingleInstance first;
    const std::string request = "/games/A.qvx";
    ASSERT_EQ(first.startIn(folder.path(), &request, nullptr), InstanceRole::First);
    // Connected before the runner stops, never answered: it claims the socket.
    std::string error;
    auto later = std::async(std::launch::async, [&] {
        SingleInstance instance;
        const InstanceRole role = instance.startIn(folder.path(), &request, &error);
        return std::make_pair(role, instance.listenFd() >= 0);
    });
    pollfd p{first.listenFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    first.stop();
    const auto [role, listening] = later.get();
    EXPECT_EQ(role, InstanceRole::First) << error;
    EXPECT_TRUE(listening);
}

TEST_F(SingleInstanceTest, StartsThatCannotHandOverRunAlone)
{
    SingleInstance first;
    const std::string request = "/games/A.qvx";
    ASSERT_EQ(first.startIn(folder.path(), &request, nullptr), InstanceRole::First);

    // A start with launch arguments hands nothing over.
    SingleInstance withArguments;
    std::string error;
    EXPECT_EQ(withArguments.startIn(folder.path(), nullptr, &error), InstanceRole::Alone);
    EXPECT_NE(error.find("another simulator runs"), std::string::npos) << error;

    // A request longer than the runner reads is not sent.
    const std::string huge(SingleInstance::kMaxRequest + 1, 'x');
    SingleInstance tooLong;
    error.clear();
    EXPECT_EQ(tooLong.startIn(folder.path(), &huge, &error), InstanceRole::Alone);
    EXPECT_NE(error.find("too long"), std::string::npos) << error;

    // A folder whose socket path does not fit a socket address.
    const std::string deep = folder / std::string(120, 'f');
    std::filesystem::create_directory(deep);
    SingleInstance tooDeep;
    error.clear();
    EXPECT_EQ(tooDeep.startIn(deep, &request, &error), InstanceRole::Alone);
    EXPECT_NE(error.find("too long"), std::string::npos) << error;

    // Something else than a socket in the socket's place is left alone.
    SingleInstance elsewhere;
    hosttest::TempDir other;
    const std::string path = SingleInstance::socketPath(other.path());
    { std::FILE* file = std::fopen(path.c_str(), "w"); std::fclose(file); }
    error.clear();
    EXPECT_EQ(elsewhere.startIn(other.path(), &request, &error), InstanceRole::Alone);
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << error;
}

TEST_F(SingleInstanceTest, MalformedRequestsAreClosedUnansweredAndLeftOut)
{
    SingleInstance first;
    const std::string request = "/games/A.qvx";
    ASSERT_EQ(first.startIn(folder.path(), &request, nullptr), InstanceRole::First);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a wrong tag", Frame("HTTP", 3, "abc")},
        {"a length past the limit", Frame("QVS1", uint32_t(SingleInstance::kMaxRequest + 1), "abc")},
        {"a body cut short", Frame("QVS1", 10, "abc")},
        {"a NUL inside", Frame("QVS1", 3, std::string("a\0b", 3))},
        {"nothing at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = Connect(first.path());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        shutdown(fd, SHUT_WR);
        std::vector<std::string> refused;
        EXPECT_TRUE(TakeWhenWaiting(first, &refused).empty());
        EXPECT_EQ(refused.size(), 1u);
        EXPECT_EQ(ReadToEnd(fd), "") << "no answer";
        close(fd);
    }
    // The runner still serves a proper start afterwards.
    auto later = StartLater(folder.path(), "/games/B.qvx");
    EXPECT_EQ(TakeWhenWaiting(first), std::vector<std::string>{"/games/B.qvx"});
    EXPECT_EQ(later.get(), InstanceRole::HandedOver);
}

// Another user: the runner refuses its connection, and a start refuses to
// hand over to a socket another user listens on. Needs root, to act as
// another user.
constexpr uid_t kOtherUser = 65534;

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefusedOnBothSides)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";

    // The runner's side: the folder and socket opened up as only a mistake
    // would, so that the other user gets as far as connecting.
    SingleInstance first;
    const std::string request = "/games/A.qvx";
    ASSERT_EQ(first.startIn(folder.path(), &request, nullptr), InstanceRole::First);
    chmod(folder.path().c_str(), 0755);
    chmod(first.path().c_str(), 0666);
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
        // The runner may close the connection before the request is
        // written: that is the refusal too, not a signal that ends us.
        signal(SIGPIPE, SIG_IGN);
        const int fd = Connect(first.path());
        if (fd < 0) _exit(3);
        const std::string bytes = Frame("QVS1", 5, "/evil");
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) && errno != EPIPE && errno != ECONNRESET)
            _exit(4);
        const std::string got = ReadToEnd(fd);
        (void)!write(answer[1], got.data(), got.size());
        _exit(0);
    }
    close(answer[1]);
    std::vector<std::string> refused;
    EXPECT_TRUE(TakeWhenWaiting(first, &refused).empty());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("another user"), std::string::npos) << refused[0];
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadToEnd(answer[0]), "") << "the other user got no answer";
    close(answer[0]);
    first.stop();

    // The start's side: another user's listener in this user's socket place.
    hosttest::TempDir theirs;
    chown(theirs.path().c_str(), kOtherUser, kOtherUser);
    const std::string theirPath = theirs / "listener.socket";
    int ready[2], received[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(received), 0);
    const pid_t listener = fork();
    if (listener == 0) {
        close(ready[0]);
        close(received[0]);
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, theirPath.c_str(), sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(3);
        (void)!write(ready[1], "r", 1);
        const int client = accept(fd, nullptr, nullptr);
        const std::string got = client >= 0 ? ReadToEnd(client) : std::string("no connection");
        (void)!write(received[1], got.data(), got.size());
        _exit(0);
    }
    close(ready[1]);
    close(received[1]);
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    ASSERT_EQ(rename(theirPath.c_str(), SingleInstance::socketPath(folder.path()).c_str()), 0);
    SingleInstance start;
    std::string error;
    EXPECT_EQ(start.startIn(folder.path(), &request, &error), InstanceRole::Alone);
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    EXPECT_EQ(ReadToEnd(received[0]), "") << "nothing was sent to the other user";
    waitpid(listener, &status, 0);
    close(ready[0]);
    close(received[0]);
}

TEST_F(SingleInstanceTest, TheSocketFolderIsAPrivateOneAndEachDisplayHasItsSocket)
{
    {
        hosttest::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path());
        EXPECT_EQ(SingleInstance::socketFolder(nullptr), folder.path());
    }
    // A runtime folder others may write to is not used: the private one in
    // /tmp is.
    hosttest::TempDir shared;
    chmod(shared.path().c_str(), 0777);
    for (const std::optional<std::string>& runtime : {std::optional<std::string>(shared.path()),
                                                      std::optional<std::string>(), std::optional<std::string>("relative")}) {
        hosttest::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        std::string error;
        const std::string chosen = SingleInstance::socketFolder(&error);
        EXPECT_EQ(chosen, "/tmp/quorvane-simulator-" + std::to_string(geteuid())) << error;
        struct stat info;
        ASSERT_EQ(lstat(chosen.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    const std::string seven = SingleInstance::socketPath("/run/user/5");
    {
        hosttest::ScopedEnv other("DISPLAY", ":8");
        EXPECT_NE(SingleInstance::socketPath("/run/user/5"), seven);
    }
    {
        hosttest::ScopedEnv odd("DISPLAY", "host/../../x:0");
        const std::string path = SingleInstance::socketPath("/run/user/5/");
        EXPECT_EQ(path.rfind("/run/user/5/", 0), 0u);
        EXPECT_EQ(path.find('/', std::strlen("/run/user/5/")), std::string::npos) << path;
    }
}

TEST(StartArgument, PathsAndFileURIsBecomeAbsolutePathsAndURLsStay)
{
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        const char* argument;
        std::string expected;
    };
    const Case cases[] = {
        {"quorvane-simulator://registration?a=%20b", "quorvane-simulator://registration?a=%20b"},
        {"/games/My Game.qvx/", "/games/My Game.qvx"},
        {"/games/A.qvx///", "/games/A.qvx"},
        {"Game.qvx", here + "/Game.qvx"},
        {"sub/Game.qvx/", here + "/sub/Game.qvx"},
        {"file:///games/My%20Game.qvx/", "/games/My Game.qvx"},
        {"FILE:/games/A.qvx", "/games/A.qvx"},
        {"file://localhost/games/%C3%BC.qvx", "/games/\xc3\xbc.qvx"},
        {"file://elsewhere/games/A.qvx", "file://elsewhere/games/A.qvx"},
        {"file:///games/a%00b.qvx", "file:///games/a%00b.qvx"},
        {"file:///games/100%zz.qvx", "/games/100%zz.qvx"},
        {"file:///games/end%4", "/games/end%4"},
        {"/", "/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qvhost::resolveStartArgument(c.argument), c.expected) << c.argument;
}

}  // namespace
