#include "pollwick/ui_shell/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <QSocketNotifier>
#include <fmt/format.h>

#include "pollwick/core/file_descriptor.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/xdg_folders.hpp"

namespace pollwick::ui {

namespace instance_channel_parts {
using Clock = std::chrono::steady_clock;

// A hand-over is a few paths: more than 1 MiB is not one of ours.
constexpr std::size_t largestHandOver = 1 << 20;
// The running copy's answer once it has a whole hand-over.
constexpr char taken = '\x06';
// The launch's confirmation of that answer, which it sends only while it
// still hands its paths over: the copy opens them only once it has it.
constexpr char confirmed = '\x06';
// How long a launch waits before it looks again for the copy that holds
// the channel (one that has not bound its socket yet, or has just ended).
constexpr auto retryPause = std::chrono::milliseconds(5);

// Why the runtime folder cannot hold the lock and the socket, or nothing
// when it can: it must be this user's and 0700, or another user could hold
// the lock or listen in the running copy's place.
std::optional<std::string> runtimeFolderFault(const std::filesystem::path& folder) {
  struct stat file {};
  if (::stat(folder.c_str(), &file) != 0) return fmt::format("can't be read ({})", std::strerror(errno));
  if (!S_ISDIR(file.st_mode)) return std::string("isn't a folder");
  if (file.st_uid != ::geteuid()) return std::string("belongs to another user");
  if ((file.st_mode & 0777) != 0700) return fmt::format("has mode {:04o}, not 0700", file.st_mode & 07777);
  return std::nullopt;
}

// The socket's address; false when the path does not fit in one.
bool address(const std::filesystem::path& path, sockaddr_un& out) {
  out = {};
  out.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof out.sun_path) return false;
  std::memcpy(out.sun_path, text.data(), text.size());
  return true;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out
// or the wait failed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Each path ended by a NUL (the one byte a file name cannot hold), then one
// more NUL: the end, so that a launch without arguments is told apart from
// a connection that broke off.
std::string handOverMessage(const std::vector<std::filesystem::path>& paths) {
  std::string message;
  for (const auto& p : paths) {
    message += p.string();
    message += '\0';
  }
  message += '\0';
  return message;
}

bool whole(std::string_view data) {
  return data == std::string_view("\0", 1) || data.ends_with(std::string_view("\0\0", 2));
}

std::vector<std::filesystem::path> handedPaths(std::string_view data) {
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string_view::npos) end = data.size();
    if (end > start) paths.emplace_back(std::string(data.substr(start, end - start)));
    start = end + 1;
  }
  return paths;
}

enum class HandOver {
  taken,       // the copy answered that it has the paths
  unanswered,  // sent whole, but no answer came in time: the copy drops them
  nobody,      // no copy listens there, or it ended before it took them
  failed,
};

// The copy's answer on `socket` until `deadline`: taken, nobody when it
// closed unanswered, unanswered when the time ran out.
HandOver answer(int socket, Clock::time_point deadline) {
  while (waitFor(socket, POLLIN, deadline)) {
    char byte = 0;
    const ssize_t got = ::recv(socket, &byte, 1, 0);
    if (got == 1) return byte == taken ? HandOver::taken : HandOver::failed;
    // Closed unanswered: the copy ended with the paths unread.
    if (got == 0 || errno == ECONNRESET) return HandOver::nobody;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return HandOver::failed;
  }
  return HandOver::unanswered;
}

// One try at handing `message` to the copy listening at `where`.
HandOver handOver(const sockaddr_un& where, const std::string& message, Clock::time_point deadline) {
  int connectedFd = -1;
  for (;;) {
    FileDescriptor attempt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (attempt.get() < 0) return HandOver::failed;
    int connected = -1;
    do {
      connected = ::connect(attempt.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where);
    } while (connected < 0 && errno == EINTR);
    if (connected == 0) {
      connectedFd = attempt.release();
      break;
    }
    const int cause = errno;
    if (cause == ENOENT || cause == ECONNREFUSED) return HandOver::nobody;
    // A listener whose queue is full: asked again until it has room.
    if (cause != EAGAIN || Clock::now() >= deadline) return HandOver::failed;
    std::this_thread::sleep_for(retryPause);
  }
  const FileDescriptor socket(connectedFd);
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t wrote = ::send(socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(socket.get(), POLLOUT, deadline)) return HandOver::failed;
    } else {
      return wrote < 0 && (errno == ECONNRESET || errno == EPIPE) ? HandOver::nobody : HandOver::failed;
    }
  }
  const HandOver result = answer(socket.get(), deadline);
  // Giving up (the socket closes unconfirmed): the copy drops the paths,
  // whether or not it answered meanwhile.
  if (result != HandOver::taken) return result;
  const ssize_t wrote = ::send(socket.get(), &confirmed, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (wrote == 1) return HandOver::taken;
  // The copy ended after its answer: it opens nothing.
  return wrote < 0 && (errno == ECONNRESET || errno == EPIPE) ? HandOver::nobody : HandOver::failed;
}

// A listening socket at `path`, or -1. Only the holder of the lock calls
// this: a socket file found there is one a copy that ended left.
int listenAt(const std::filesystem::path& path, const sockaddr_un& where) {
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return -1;
  struct stat file {};
  if (::lstat(path.c_str(), &file) == 0 && S_ISSOCK(file.st_mode)) ::unlink(path.c_str());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return -1;
  // Only this user's launches may connect.
  ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  if (::listen(socket.get(), SOMAXCONN) != 0) {
    ::unlink(path.c_str());
    return -1;
  }
  return socket.release();
}

// One later launch's connection: reads until its hand-over is whole, answers
// that it has it, and hands the paths on once the launch confirms that it
// still hands them over (a launch that gave up closes unconfirmed, and opens
// them itself).
class Connection final : public QObject {
 public:
  Connection(int fd, InstanceChannel::Receiver& receiver, QObject* parent)
      : QObject(parent), fd_(fd), receiver_(receiver), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, [this] { read(); });
  }
  ~Connection() override { ::close(fd_); }

 private:
  void read() {
    if (answered_) return readConfirmation();
    char chunk[4096];
    bool ended = false;
    for (;;) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        data_.append(chunk, static_cast<std::size_t>(got));
        if (data_.size() > largestHandOver) return finish();
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // Closed by the launch (or a failed read): what came before still counts.
      ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    if (!whole(data_)) {
      if (ended) finish();
      return;
    }
    // Shut by the launch: it waited no longer and opens the paths itself.
    if (ended) return finish();
    if (::send(fd_, &taken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return finish();
    answered_ = true;
  }

  // The one byte after the answer: the launch's confirmation, or the end of
  // a launch that gave up (anything else is not ours).
  void readConfirmation() {
    char byte = 0;
    ssize_t got = -1;
    do {
      got = ::recv(fd_, &byte, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got != 1 || byte != confirmed) return finish();
    std::vector<std::filesystem::path> paths = handedPaths(data_);
    InstanceChannel::Receiver& receiver = receiver_;
    finish();
    receiver(std::move(paths));
  }

  void finish() {
    notifier_->setEnabled(false);
    ::shutdown(fd_, SHUT_RDWR);
    deleteLater();
  }

  int fd_;
  InstanceChannel::Receiver& receiver_;
  QSocketNotifier* notifier_;
  std::string data_;
  bool answered_ = false;  // waiting for the launch's confirmation
};
}  // namespace instance_channel_parts

std::optional<std::filesystem::path> InstanceChannel::socketPath() {
  const auto runtime = xdg::runtimeDir();
  if (!runtime) return std::nullopt;
  return *runtime / "pollwick-instance";
}

InstanceChannel::InstanceChannel(const std::vector<std::filesystem::path>& paths, int timeoutMs, QObject* parent)
    : QObject(parent) {
  using namespace instance_channel_parts;
  const auto path = socketPath();
  sockaddr_un where{};
  if (!path || !address(*path, where)) return;
  if (const auto fault = runtimeFolderFault(path->parent_path())) {
    std::fputs(fmt::format("Pollwick: the runtime folder “{}” (XDG_RUNTIME_DIR) {}; each launch runs on its own.\n",
                           visibleText(path->parent_path().string()), *fault)
                   .c_str(),
               stderr);
    return;
  }
  // Held from this check to the copy's end: whoever holds it is the first
  // copy, whether or not its socket listens yet.
  const std::filesystem::path lockFile = path->string() + ".lock";
  FileDescriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (lock.get() < 0) {
    const int error = errno;
    std::fputs(fmt::format("Pollwick: couldn't open {} ({}); this copy runs on its own.\n",
                           visibleText(lockFile.string()), std::strerror(error))
                   .c_str(),
               stderr);
    return;
  }
  const std::string message = handOverMessage(paths);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      listener_ = listenAt(*path, where);
      if (listener_ < 0) {
        const int error = errno;
        std::fputs(fmt::format("Pollwick: couldn't listen at {} ({}); later launches run on their own.\n",
                               visibleText(path->string()), std::strerror(error))
                       .c_str(),
                   stderr);
        return;  // the lock goes with `lock`
      }
      struct stat file {};
      if (::lstat(path->c_str(), &file) == 0) socketFile_ = file.st_ino;
      listening_ = *path;
      lock_ = lock.release();
      launch_ = Launch::first;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;
    // Another copy holds the channel; it may not have bound its socket yet.
    const HandOver result = handOver(where, message, deadline);
    if (result == HandOver::taken) {
      launch_ = Launch::handedOver;
      return;
    }
    if (result != HandOver::nobody || Clock::now() >= deadline) {
      std::fprintf(stderr, "Pollwick: the copy already running didn't take this launch's projects in time; "
                           "this copy runs on its own.\n");
      return;
    }
    std::this_thread::sleep_for(retryPause);
  }
}

void InstanceChannel::receive(Receiver receiver) {
  receiver_ = std::move(receiver);
  if (listener_ < 0 || notifier_ != nullptr) return;
  notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
}

void InstanceChannel::acceptConnections() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      new instance_channel_parts::Connection(fd, receiver_, this);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return;
  }
}

InstanceChannel::~InstanceChannel() {
  if (listener_ >= 0) {
    delete notifier_;
    ::close(listener_);
    // The socket file goes with the listener, unless another copy took the path since.
    struct stat file {};
    if (::lstat(listening_.c_str(), &file) == 0 && S_ISSOCK(file.st_mode) && file.st_ino == socketFile_) {
      ::unlink(listening_.c_str());
    }
  }
  // The lock last: the launch that takes it next finds no socket of ours.
  if (lock_ >= 0) ::close(lock_);
}

bool InstanceChannel::listening() const { return listener_ >= 0; }

std::vector<std::filesystem::path> absoluteArguments(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& argument : arguments) {
    std::filesystem::path path(argument);
    path = path.is_absolute() ? path.lexically_normal() : (folder / path).lexically_normal();
    // "P.pollwick/", as shell completion writes a folder, names P.pollwick.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace pollwick::ui
