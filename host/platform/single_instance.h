// One simulator per user and display. The first simulator listens on a
// local socket in the user's runtime folder; a later start hands its game
// path or URL over that socket to it and ends, so a file opened from the
// desktop reaches the window the user already has. Plain POSIX, no toolkit:
// the application polls the listening socket from its event loop.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvhost {

// What a start found.
enum class InstanceRole {
  First,       // this process holds the socket: it serves later starts
  HandedOver,  // a running simulator took the request: this start ends
  Alone,       // no shared socket (none usable, or the runner would not take
               // the request): this start runs by itself
};

class SingleInstance {
 public:
  // The longest request a running simulator reads (a path or a URL).
  static constexpr size_t kMaxRequest = 64 * 1024;
  // How long a start waits for the running simulator to take its request,
  // and how long the runner waits for a connected start to send it.
  static constexpr int kAnswerTimeoutMs = 15000;
  static constexpr int kRequestTimeoutMs = 2000;

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops listening (see stop).
  ~SingleInstance();

  // The socket's folder: $XDG_RUNTIME_DIR when it is a folder of this user
  // that nobody else may write to, else /tmp/quorvane-simulator-<uid>
  // (made 0700 when missing; it must be a real folder of this user with
  // mode 0700). Empty, with the reason in `error`, when neither will do.
  static std::string socketFolder(std::string* error);
  // The socket's path in the folder; one per display, so simulators of one
  // user on two desktops stay apart.
  static std::string socketPath(const std::string& folder);

  // Hands `request` (an absolute path, a URL, or empty to bring the running
  // window forward) to a running simulator of this user, or, when none
  // runs, claims the socket (a stale socket of an ended simulator is
  // removed). With a null request nothing is handed over: the socket is
  // claimed when free, else the start runs alone. `error` says why a start
  // runs alone.
  InstanceRole start(const std::string* request, std::string* error);
  // As start, in the named folder (tests use their own).
  InstanceRole startIn(const std::string& folder, const std::string* request, std::string* error);

  // The listening socket while this process is the first, else -1. It is
  // non-blocking; readable when a start is waiting.
  int listenFd() const { return listenFd_; }
  const std::string& path() const { return path_; }

  // Takes the requests of the starts waiting on the socket, in the order
  // they connected. Each is answered once read; a connection of another
  // user, a malformed request or one not sent in time is closed unanswered
  // and left out (its reason goes to `refused`, when given).
  std::vector<std::string> takeRequests(std::vector<std::string>* refused = nullptr);

  // Stops listening and removes the socket when it is still this process's
  // own. Starts that were waiting find no runner and claim the socket.
  void stop();

 private:
  int listenFd_ = -1;
  std::string path_;
  std::string lockPath_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The form in which a start's argument is handed over and loaded: a
// "file:" URI becomes its local path (percent-decoded), a relative path
// becomes absolute against the current folder, trailing slashes go, and a
// "quorvane-simulator:" URL is kept as it is.
std::string resolveStartArgument(const std::string& argument);

}  // namespace qvhost
