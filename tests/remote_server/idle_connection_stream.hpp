#pragma once

// An attacker's stream of idle TCP connections to a lab on 127.0.0.1, from
// 127.0.0.2 to .9 in turn, that never send a byte, and a paired client's
// tries to get a session meanwhile. Used by the loopback tests and the
// server benchmark; every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_lab.hpp"

namespace pollwick::idle_connection_stream {

// A TCP connection to `port` on 127.0.0.1 from `source`, non-blocking; -1
// when it could not be made.
inline int connectFrom(std::uint16_t port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in address = loopback_lab::loopbackAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Whether the server has closed the connection.
inline bool closedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// How the attacker opens its connections.
struct Pattern {
  const char* name;
  std::chrono::milliseconds every;  // one round of opening
  // 0: one new connection per round, held until the server closes it;
  // n: each address's n connections closed and opened again every round.
  int renewedPerAddress = 0;
};

// The three streams: a new connection every 20 ms, two per address renewed
// every 1.1 s, and a new connection every 100 ms.
inline const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> all{{"one every 20 ms", std::chrono::milliseconds(20), 0},
                                        {"two per address renewed every 1.1 s", std::chrono::milliseconds(1100), 2},
                                        {"one every 100 ms", std::chrono::milliseconds(100), 0}};
  return all;
}

// Runs `pattern` against `port` from its own thread until destroyed.
class Attacker {
 public:
  Attacker(std::uint16_t port, Pattern pattern) : thread_([this, port, pattern] { run(port, pattern); }) {}
  ~Attacker() {
    running_ = false;
    thread_.join();
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  std::size_t opened() const { return opened_; }

 private:
  void run(std::uint16_t port, Pattern pattern) {
    std::vector<std::vector<int>> held(8);  // by address, 127.0.0.2 first
    std::size_t next = 0;
    auto due = std::chrono::steady_clock::now();
    while (running_) {
      for (auto& fds : held) {
        std::erase_if(fds, [](int fd) {
          if (!closedByServer(fd)) return false;
          ::close(fd);
          return true;
        });
      }
      if (std::chrono::steady_clock::now() >= due) {
        due += pattern.every;
        if (pattern.renewedPerAddress == 0) {
          open(held[next], port, next);
          next = (next + 1) % held.size();
        } else {
          for (std::size_t a = 0; a < held.size(); ++a) {
            for (int fd : held[a]) ::close(fd);
            held[a].clear();
            for (int i = 0; i < pattern.renewedPerAddress; ++i) open(held[a], port, a);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& fds : held) {
      for (int fd : fds) ::close(fd);
    }
  }
  void open(std::vector<int>& fds, std::uint16_t port, std::size_t address) {
    const int fd = connectFrom(port, "127.0.0." + std::to_string(2 + address));
    if (fd < 0) return;
    fds.push_back(fd);
    ++opened_;
  }

  std::atomic<bool> running_{true};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

// How many of `tries` sessions the client with key `seed`, pinned in `lab`,
// gets while `pattern` runs, trying every `spacing`; `opened`, when given,
// gets the number of the attacker's connections.
inline int sessionsWon(loopback_lab::Lab& lab, std::uint8_t seed, const Pattern& pattern, int tries,
                       std::chrono::milliseconds spacing, std::size_t* opened = nullptr) {
  // A client whose connection made room in turn writes to a closed socket.
  ::signal(SIGPIPE, SIG_IGN);
  Attacker attacker(lab.port, pattern);
  // The budget fills before the first try.
  std::this_thread::sleep_for(std::max(pattern.every * 2, std::chrono::milliseconds(400)));
  int won = 0;
  for (int i = 0; i < tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    {
      loopback_lab::RawClient client(lab, seed, std::chrono::seconds(2));
      if (client.handshake()) ++won;
    }
    std::this_thread::sleep_until(start + spacing);
  }
  if (opened != nullptr) *opened = attacker.opened();
  return won;
}

}  // namespace pollwick::idle_connection_stream
