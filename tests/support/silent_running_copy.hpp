#pragma once

// A running copy of the program as a later launch finds it, that never
// answers: it holds the single-instance lock beside `socket`, listens there,
// takes one launch's connection and reads the hand-over until the launch
// shuts its end, and keeps the connection open, unanswered, until it goes.
// Given `answerAfterMs`, it is a copy held up between its read and its
// answer: once the hand-over is whole it waits that long, answers that it
// has it, and reads on (what the launch sends then, its confirmation).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pollwick/core/file_descriptor.hpp"

namespace pollwick::testing {

class SilentRunningCopy {
 public:
  // `seconds`: how long it waits for the connection, and for each part of
  // the hand-over. `ready()` says whether the lock and the socket are its.
  SilentRunningCopy(const std::filesystem::path& socket, int seconds, std::optional<int> answerAfterMs = std::nullopt)
      : answerAfterMs_(answerAfterMs),
        lock_(::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
        listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, socket.c_str(), sizeof where.sun_path - 1);
    ready_ = ::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0 &&
             ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
             ::listen(listener_.get(), 4) == 0;
    if (ready_) thread_ = std::thread([this, seconds] { serve(seconds * 1000); });
  }
  ~SilentRunningCopy() { heard(); }
  SilentRunningCopy(const SilentRunningCopy&) = delete;
  SilentRunningCopy& operator=(const SilentRunningCopy&) = delete;

  bool ready() const { return ready_; }

  // What the launch sent, once it has shut its end (or the wait ran out).
  const std::string& heard() {
    if (thread_.joinable()) {
      ::shutdown(listener_.get(), SHUT_RDWR);
      thread_.join();
    }
    return heard_;
  }

 private:
  void serve(int milliseconds) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, milliseconds) != 1) return;
    connection_.emplace(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    for (;;) {
      pollfd incoming{connection_->get(), POLLIN, 0};
      if (::poll(&incoming, 1, milliseconds) != 1) return;
      char chunk[256];
      const ssize_t got = ::recv(connection_->get(), chunk, sizeof chunk, 0);
      if (got <= 0) return;
      heard_.append(chunk, static_cast<std::size_t>(got));
      if (answerAfterMs_ && !answered_ && heard_.ends_with(std::string_view("\0\0", 2))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*answerAfterMs_));
        const char taken = '\x06';
        answered_ = ::send(connection_->get(), &taken, 1, MSG_NOSIGNAL) == 1;
      }
    }
  }

  std::optional<int> answerAfterMs_;
  bool answered_ = false;
  FileDescriptor lock_;
  FileDescriptor listener_;
  bool ready_ = false;
  std::optional<FileDescriptor> connection_;
  std::string heard_;
  std::thread thread_;
};

}  // namespace pollwick::testing
