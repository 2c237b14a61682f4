#pragma once

// The host with the application's own server on 127.0.0.1 (not advertised)
// and a real client, in the loopback tests: the servers, the pump that
// moves the world's clock while the client's threads work, and the start
// and pairing of a client.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

#include "../../remote_end_to_end/end_to_end_lab.hpp"
#include "../remote_host_world.hpp"

namespace pollwick::loopback_host {

using namespace std::chrono_literals;
using remote_host_world::World;

// The application's servers, kept to 127.0.0.1 and not advertised.
struct LoopbackServers final : RemoteLabServerFactory {
  std::shared_ptr<RemoteLabServerFactory> assembled = assembledServerFactory();
  RemoteLabServerRig make(RemoteLabServerConfiguration configuration, std::shared_ptr<IdentityStore> store,
                          std::shared_ptr<RemoteLabDataSource> source) override {
    configuration.loopbackOnly = true;
    configuration.advertise = false;
    return assembled->make(std::move(configuration), std::move(store), std::move(source));
  }
};

// Moves the world's clock on in 10 ms steps until `ready` holds (or gives up).
inline bool pumpUntil(World& w, const std::function<bool()>& ready) {
  return end_to_end_lab::eventually([&] {
    w.advance(10ms);
    return ready();
  });
}

// Starts the host and pairs `client` with it: connected and listed.
inline void startAndPair(World& w, end_to_end_lab::Client& client) {
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };
  w.host->start();
  ASSERT_TRUE(pump([&] { return w.host->state().isRunning(); })) << w.host->state().description();
  w.host->requestPairingCode();
  ASSERT_TRUE(pump([&] { return w.host->pairing().has_value(); }));
  const auto peer = client.pair(w.host->state().port, w.host->pairing()->code, *w.host->fingerprint());
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(peer));
  ASSERT_TRUE(client.waitForKind(end_to_end_lab::Kind::connected));
  ASSERT_TRUE(pump([&] { return w.host->clients().size() == 1; }));
}

}  // namespace pollwick::loopback_host
