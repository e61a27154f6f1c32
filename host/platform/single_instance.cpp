/*
 * Lets a new start find a simulator already running for the same user and display, and hand it a
 * path or URL over a local socket. startIn() first tries to connect: if someone listens it sends
 * its request and waits for the answer, else it claims the socket under a lock file and listens
 * itself. The listener has to call takeRequests() again and again, as nothing here runs in the
 * background, and stop() removes the socket. Both sides check the other's user and limit each
 * exchange by a deadline. resolveStartArgument() makes an argument independent of the current
 * folder.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qvhost {

namespace {

// A request on the wire: this tag, the length (four bytes, most
// significant first), then the text. The runner answers one byte.
constexpr char kTag[4] = {'Q', 'V', 'S', '1'};
// Sent only after the whole request has been read and accepted, so a sender without this byte must
// not assume a hand-over.
constexpr char kTaken = 'Y';
constexpr const char* kURLScheme = "quorvane-simulator:";

using Clock = std::chrono::steady_clock;

// Uses errno, so it has to run before a close() or unlink() that may change it.
std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Milliseconds left until the deadline, at least 0.
int msLeft(Clock::time_point deadline)
{
    // Rounds down: with less than a millisecond left poll() gets 0 and returns at once. A negative
    // value would make it wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until the descriptor is ready for `events`; false on time-out or
// an error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out on each pass, so signals that interrupt poll() cannot
        // stretch the wait.
        const int r = poll(&p, 1, msLeft(deadline));
        // An error or a hang-up also counts as ready; the recv() or send() that follows finds out
        // which it was.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Closed is kept apart from Failed because startIn() tries again when the peer went away, but
// gives up after a time-out or another error.
enum class IO { Done, Closed, Failed };

// Reads exactly `length` bytes from a non-blocking descriptor.
IO readAll(int fd, char* data, size_t length, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < length) {
        // A stream may deliver a message in pieces, so the loop adds them up, and it waits only
        // when nothing is there to read.
        const ssize_t n = recv(fd, data + got, length - got, 0);
        if (n > 0) {
            got += size_t(n);
        } else if (n == 0) {
            return IO::Closed;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline)) return IO::Failed;
        } else if (errno == ECONNRESET) {
            return IO::Closed;
        } else if (errno != EINTR) {
            return IO::Failed;
        }
    }
    return IO::Done;
}

// Writes all bytes to a non-blocking socket; a closed peer is no signal.
IO writeAll(int fd, const char* data, size_t length, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += size_t(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLOUT, deadline)) return IO::Failed;
        } else if (errno == EPIPE || errno == ECONNRESET) {
            return IO::Closed;
        } else if (errno != EINTR) {
            return IO::Failed;
        }
    }
    return IO::Done;
}

// The user on the other end of a connected local socket, or -1.
long peerUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel recorded these credentials when the connection was made; they are not data that
    // the peer sends.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return -1;
    return long(credentials.uid);
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, and >= keeps one byte for the closing NUL: with 108 bytes, 107
    // characters are the longest path that fits.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Holds the lock file beside the socket: claiming a stale socket and
// removing one at the end happen one process at a time.
class FolderLock {
 public:
  // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock. The
  // lock file is left in place at the end: if it were removed, one process could hold the old file
  // and another a new one, both locked.
  explicit FolderLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
  {
      if (fd_ >= 0) {
          while (flock(fd_, LOCK_EX) != 0) {
              if (errno != EINTR) {
                  close(fd_);
                  fd_ = -1;
                  break;
              }
          }
      }
  }
  ~FolderLock() { release(); }
  bool held() const { return fd_ >= 0; }
  void release()
  {
      if (fd_ >= 0) close(fd_);  // closing lets the lock go
      fd_ = -1;
  }

 private:
  int fd_;
};

// A display name as a part of a file name.
std::string fileNamePart(const char* text)
{
    std::string part;
    // Other characters become underscores, so a slash in the name cannot lead into another folder:
    // ":0" gives "_0". The cut at 48 characters helps the path fit a socket address.
    for (const char* c = text; *c != '\0' && part.size() < 48; ++c) {
        const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                           *c == '.' || *c == '-';
        part += plain ? *c : '_';
    }
    return part;
}

// Gives -1 for anything but a hex digit, on which resolveStartArgument() keeps the percent sign as
// plain text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

SingleInstance::~SingleInstance() { stop(); }

// Takes XDG_RUNTIME_DIR only if it is an absolute path to a folder that this user owns and that
// neither group nor others may write; otherwise it falls back to a folder in /tmp. An empty result
// means that neither served, with the reason in *error.
std::string SingleInstance::socketFolder(std::string* error)
{
    const uid_t user = geteuid();
    struct stat info;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == user && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return runtime;

    // The fallback in the shared /tmp: it must be a real folder (no link)
    // of this user that only this user may enter.
    const std::string folder = "/tmp/quorvane-simulator-" + std::to_string(user);
    if (mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits from the mode given to mkdir(), and the test below wants
        // exactly 0700.
        if (chmod(folder.c_str(), 0700) != 0) {
            if (error != nullptr) *error = systemError("cannot set the mode of " + folder);
            return "";
        }
    } else if (errno != EEXIST) {
        if (error != nullptr) *error = systemError("cannot make " + folder);
        return "";
    }
    // lstat() shows a link as a link, where stat() would describe the folder it points to.
    if (lstat(folder.c_str(), &info) != 0) {
        if (error != nullptr) *error = systemError("cannot read " + folder);
        return "";
    }
    // The mask 07777 takes in the set-id and sticky bits, so a mode of 02700 is refused as well.
    if (!S_ISDIR(info.st_mode) || info.st_uid != user || (info.st_mode & 07777) != 0700) {
        if (error != nullptr) *error = folder + " is not a private folder of this user";
        return "";
    }
    return folder;
}

// One socket for each display, so simulators on two displays do not find each other.
// WAYLAND_DISPLAY goes before DISPLAY: "wayland-0" gives "quorvane-simulator-wayland-0.socket" in
// the folder.
std::string SingleInstance::socketPath(const std::string& folder)
{
    std::string name = "quorvane-simulator";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    const char* display = wayland != nullptr && *wayland != '\0' ? wayland : x11;
    if (display != nullptr && *display != '\0') name += "-" + fileNamePart(display);
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path + "/" + name + ".socket";
}

InstanceRole SingleInstance::start(const std::string* request, std::string* error)
{
    const std::string folder = socketFolder(error);
    if (folder.empty()) return InstanceRole::Alone;
    return startIn(folder, request, error);
}

// First means that this process now listens, HandedOver that a runner answered for the request,
// and Alone that neither worked, with the reason in *error.
InstanceRole SingleInstance::startIn(const std::string& folder, const std::string* request, std::string* error)
{
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr) *error = reason;
        return InstanceRole::Alone;
    };
    // A second call would otherwise connect to this process's own socket.
    if (listenFd_ >= 0) return InstanceRole::First;
    if (request != nullptr && request->size() > kMaxRequest) return fail("the path or URL is too long to hand over");

    path_ = socketPath(folder);
    lockPath_ = path_.substr(0, path_.size() - std::strlen(".socket")) + ".lock";
    sockaddr_un address;
    if (!fillAddress(path_, address)) return fail("the socket path is too long: " + path_);

    // A runner that is ending closes the connection unanswered: its socket
    // is gone then, and the next pass claims it.
    for (int pass = 0; pass < 3; ++pass) {
        // Held from the connection attempt until the new socket listens. Without it two starts
        // could both find a stale socket, and the second would remove the one that the first had
        // just put in place.
        FolderLock lock(lockPath_);
        if (!lock.held()) return fail(systemError("cannot lock " + lockPath_));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return fail(systemError("cannot make a socket"));
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // The exchange may last until its deadline, and a runner in stop() needs this lock to
            // finish.
            lock.release();
            if (request == nullptr) {
                close(fd);
                return fail("another simulator runs already");
            }
            const long peer = peerUser(fd);
            if (peer != long(geteuid())) {
                close(fd);
                return fail("the socket " + path_ + " is held by another user (uid " + std::to_string(peer) + ")");
            }
            const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
            char header[8];
            std::memcpy(header, kTag, 4);
            const uint32_t length = uint32_t(request->size());
            // Most significant byte first: a length of 300 is 0x12c and is sent as 00 00 01 2c.
            for (int i = 0; i < 4; ++i) header[4 + i] = char((length >> (24 - 8 * i)) & 0xff);
            IO io = writeAll(fd, header, sizeof header, deadline);
            if (io == IO::Done) io = writeAll(fd, request->data(), request->size(), deadline);
            char answer = 0;
            if (io == IO::Done) io = readAll(fd, &answer, 1, deadline);
            close(fd);
            if (io == IO::Done && answer == kTaken) return InstanceRole::HandedOver;
            if (io == IO::Closed) continue;
            return fail("the running simulator did not take the request in time");
        }
        // Saved at once, since close() may change errno.
        const int connectError = errno;
        close(fd);
        // On a non-blocking local socket this means that the listener's queue is full. Someone
        // does listen, so the socket must not be claimed.
        if (connectError == EAGAIN) return fail("the running simulator does not accept requests now");
        // Refused means a socket file without a listener, ENOENT no file at all; only these two
        // lead on to claiming the path.
        if (connectError != ECONNREFUSED && connectError != ENOENT)
            return fail("cannot reach " + path_ + ": " + std::strerror(connectError));

        // Nobody listens: remove the stale socket of an ended simulator,
        // then listen in its place.
        struct stat info;
        // A socket is the only thing removed here; any other file under this name stays and ends
        // the attempt.
        if (lstat(path_.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode)) return fail(path_ + " is in the way: it is no socket");
            if (unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(systemError("cannot remove " + path_));
        }
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (server < 0) return fail(systemError("cannot make a socket"));
        if (bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const std::string reason = systemError("cannot listen on " + path_);
            close(server);
            return fail(reason);
        }
        // The folder keeps others out already; the socket is the user's alone
        // all the same.
        if (chmod(path_.c_str(), 0600) != 0 || listen(server, 16) != 0 || lstat(path_.c_str(), &info) != 0) {
            const std::string reason = systemError("cannot listen on " + path_);
            unlink(path_.c_str());
            close(server);
            return fail(reason);
        }
        // Device and inode identify this very file, so stop() can tell it from a socket that
        // another process has bound to the same path.
        device_ = info.st_dev;
        inode_ = info.st_ino;
        listenFd_ = server;
        return InstanceRole::First;
    }
    return fail("the running simulator kept closing the connection");
}

// Takes connections until none is queued and returns at once if there are none. A slow sender can
// hold the call up until its own deadline, which covers header, text and answer together.
std::vector<std::string> SingleInstance::takeRequests(std::vector<std::string>* refused)
{
    std::vector<std::string> requests;
    if (listenFd_ < 0) return requests;
    const auto refuse = [refused](int fd, const std::string& reason) {
        close(fd);
        if (refused != nullptr) refused->push_back(reason);
    };
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Only this one connection was lost, and others may still be queued.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // none left (or the socket failed: nothing to take)
        }
        const long peer = peerUser(fd);
        if (peer != long(geteuid())) {
            refuse(fd, "a connection of another user (uid " + std::to_string(peer) + ")");
            continue;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        char header[8];
        if (readAll(fd, header, sizeof header, deadline) != IO::Done || std::memcmp(header, kTag, 4) != 0) {
            refuse(fd, "a connection that sent no request");
            continue;
        }
        uint32_t length = 0;
        // Without the cast a byte of 0x80 or more would be sign-extended where char is signed, and
        // would overwrite the upper bytes.
        for (int i = 0; i < 4; ++i) length = (length << 8) | uint8_t(header[4 + i]);
        // Tested before the string is made, so a header alone cannot cause an allocation of up to
        // 4 GB.
        if (length > kMaxRequest) {
            refuse(fd, "a request of " + std::to_string(length) + " bytes");
            continue;
        }
        std::string text(length, '\0');
        if (length > 0 && readAll(fd, text.data(), length, deadline) != IO::Done) {
            refuse(fd, "a request cut short");
            continue;
        }
        if (text.find('\0') != std::string::npos) {
            refuse(fd, "a request holding a NUL byte");
            continue;
        }
        // Taken only once the start knows: one that gave up meanwhile runs
        // by itself, and the request is not opened twice.
        if (writeAll(fd, &kTaken, 1, deadline) != IO::Done) {
            refuse(fd, "a start that stopped waiting");
            continue;
        }
        close(fd);
        requests.push_back(std::move(text));
    }
    return requests;
}

void SingleInstance::stop()
{
    // Makes a second call harmless, as when the destructor follows an explicit stop().
    if (listenFd_ < 0) return;
    // Under the lock, so a start that just found the socket stale and put
    // its own in place does not lose it here.
    FolderLock lock(lockPath_);
    struct stat info;
    if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) unlink(path_.c_str());
    // Closed after the unlink, so a start whose queued connection ends here no longer finds the
    // old file when it tries again.
    close(listenFd_);
    listenFd_ = -1;
}

// Leaves the simulator's own URLs alone, decodes file: URLs and puts the current folder before a
// relative path; "." and ".." are not resolved. A file: URL that names no usable local path comes
// back unchanged. "file:/tmp/a%20b/" becomes "/tmp/a b".
std::string resolveStartArgument(const std::string& argument)
{
    if (startsWithNoCase(argument, kURLScheme)) return argument;
    std::string path = argument;
    if (startsWithNoCase(argument, "file:")) {
        // file:/path, file:///path or file://localhost/path; a file on
        // another host is no path here and stays as it is.
        std::string rest = argument.substr(5);
        if (rest.rfind("//", 0) == 0) {
            // Searches behind the two leading slashes: in "//localhost/x" the slash is at 11, so
            // the host is the 9 characters from 2 on.
            const size_t slash = rest.find('/', 2);
            const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return argument;
            rest = slash == std::string::npos ? "/" : rest.substr(slash);
        }
        if (rest.empty() || rest[0] != '/') return argument;
        path.clear();
        for (size_t i = 0; i < rest.size(); ++i) {
            // Both digits must lie within the text; an incomplete or malformed escape is copied as
            // it stands.
            if (rest[i] == '%' && i + 2 < rest.size()) {
                const int high = hexValue(rest[i + 1]);
                const int low = hexValue(rest[i + 2]);
                if (high >= 0 && low >= 0) {
                    // "%41" gives 4 * 16 + 1 = 65, the letter A; skipping two here and one in the
                    // loop passes all three characters.
                    path += char(high * 16 + low);
                    i += 2;
                    continue;
                }
            }
            path += rest[i];
        }
        // A decoded NUL would cut the path short.
        if (path.find('\0') != std::string::npos) return argument;
    }
    if (path.empty()) return path;
    if (path[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr) return path;
        std::string base = here;
        // In the root folder the base is "/" already, and a second slash would double it.
        if (base.back() != '/') base += '/';
        path = base + path;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace qvhost
