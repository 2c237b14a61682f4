#pragma once

// Waiting on a real client's status stream from the test's thread.

#include <chrono>
#include <thread>
#include <vector>

#include "pollwick/remote_client/remote_lab_client.hpp"

namespace pollwick::status_wait {

// Reads `client`'s status stream into `seen` until a status satisfies
// `pred`, polling every 2 ms for at most `timeout`.
template <class Pred>
bool waitForStatus(RemoteLabClient& client, std::vector<RemoteLabClient::Status>& seen, Pred pred,
                   std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (auto s = client.status()->pop()) {
      seen.push_back(*s);
      if (pred(*s)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace pollwick::status_wait
