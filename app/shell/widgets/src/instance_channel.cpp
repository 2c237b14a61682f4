#include "pollwick/ui_shell/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <QSocketNotifier>

#include "pollwick/core/file_descriptor.hpp"
#include "pollwick/core/xdg_folders.hpp"

namespace pollwick::ui {

namespace instance_channel_parts {
// A hand-over is a few paths: more than 1 MiB is not one of ours.
constexpr std::size_t largestHandOver = 1 << 20;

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
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// One later launch's connection: reads until its hand-over is whole (an
// empty line ends it), then closes and hands the paths on.
class Connection final : public QObject {
 public:
  Connection(int fd, InstanceChannel::Receiver& receiver, QObject* parent)
      : QObject(parent), fd_(fd), receiver_(receiver), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, [this] { read(); });
  }
  ~Connection() override { ::close(fd_); }

 private:
  void read() {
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
    if (!data_.ends_with("\n\n") && data_ != "\n") {
      if (ended) finish();
      return;
    }
    std::vector<std::filesystem::path> paths;
    std::size_t start = 0;
    while (start < data_.size()) {
      std::size_t end = data_.find('\n', start);
      if (end == std::string::npos) end = data_.size();
      if (end > start) paths.emplace_back(data_.substr(start, end - start));
      start = end + 1;
    }
    // Closed first: the launch waits for that to end.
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
};
}  // namespace instance_channel_parts

std::optional<std::filesystem::path> InstanceChannel::socketPath() {
  const auto runtime = xdg::runtimeDir();
  if (!runtime) return std::nullopt;
  return *runtime / "pollwick-instance";
}

bool InstanceChannel::forward(const std::vector<std::filesystem::path>& paths, int timeoutMs) {
  using namespace instance_channel_parts;
  const auto path = socketPath();
  sockaddr_un where{};
  if (!path || !address(*path, where)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return false;
  int connected = -1;
  do {
    connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where);
  } while (connected < 0 && errno == EINTR);
  if (connected < 0) {
    // A listener whose queue is full: the connection is made once it takes one.
    if (errno != EAGAIN && errno != EINPROGRESS) return false;
    if (!waitFor(socket.get(), POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0) return false;
  }
  std::string message;
  for (const auto& p : paths) {
    message += p.string();
    message += '\n';
  }
  // An empty line ends the hand-over, so that a launch without arguments
  // is told apart from a connection that broke off.
  message += '\n';
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t wrote = ::send(socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(socket.get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  // The running copy closes the connection once it has the message.
  char ignored[64];
  while (waitFor(socket.get(), POLLIN, deadline)) {
    const ssize_t got = ::recv(socket.get(), ignored, sizeof ignored, 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  return true;
}

InstanceChannel::InstanceChannel(Receiver receiver, QObject* parent) : QObject(parent), receiver_(std::move(receiver)) {
  using namespace instance_channel_parts;
  const auto path = socketPath();
  sockaddr_un where{};
  if (!path || !address(*path, where)) return;
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return;
  auto bound = [&] { return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0; };
  if (!bound()) {
    // Nobody answered there (the caller checked): a socket file left by a
    // copy that ended.
    if (errno != EADDRINUSE || ::unlink(path->c_str()) != 0 || !bound()) return;
  }
  // Only this user's launches may connect.
  ::chmod(path->c_str(), S_IRUSR | S_IWUSR);
  if (::listen(socket.get(), 50) != 0) {
    ::unlink(path->c_str());
    return;
  }
  struct stat file {};
  if (::lstat(path->c_str(), &file) == 0) socketFile_ = file.st_ino;
  listener_ = socket.release();
  listening_ = *path;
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
  if (listener_ < 0) return;
  delete notifier_;
  ::close(listener_);
  // The socket file goes with the listener, unless another copy took the path since.
  struct stat file {};
  if (::lstat(listening_.c_str(), &file) == 0 && S_ISSOCK(file.st_mode) && file.st_ino == socketFile_) {
    ::unlink(listening_.c_str());
  }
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
