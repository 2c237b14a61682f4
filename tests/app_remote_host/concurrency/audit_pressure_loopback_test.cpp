// The host with the application's own server on 127.0.0.1 under pressure:
// thousands of refused connections from as many addresses after failed
// pairings and a permission change, and a copy of a tablet's key used from
// another address. The test's thread is the main thread: it runs what is
// posted to it while it waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "../../remote_end_to_end/end_to_end_lab.hpp"
#include "../../remote_server/idle_connection_stream.hpp"
#include "loopback_host.hpp"
#include "pollwick/app_remote_host/audit_file.hpp"
#include "pollwick/remote_server/session_engine.hpp"

namespace pollwick::audit_pressure_loopback_test {

using namespace std::chrono_literals;
using loopback_host::LoopbackServers;
using loopback_host::pumpUntil;
using loopback_host::startAndPair;
using remote_host_world::Level;
using remote_host_world::World;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool isKeptEntry(const AuditEntry& e) {
  return (e.request == "Pair" || e.request == "Pairing code" || e.request == "Show pairing code" ||
          e.request == "Change permission") &&
         e.result != AuditResult::refused;
}

// Five wrong codes and a permission change, then 2600 connections from as
// many addresses, each making room for the next and refused: the host's
// list and audit.json keep every pairing, code and permission entry, as the
// server does, and the console gets a line or two for the refusals, not one
// each (nor one per range the refusals fold into).
TEST(RemoteLabHostPressure, RefusalsFromManyAddressesKeepThePairingEntriesAndTheConsole) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };
  end_to_end_lab::Client pad(31);
  ASSERT_NO_FATAL_FAILURE(startAndPair(w, pad));
  const std::uint16_t port = w.host->state().port;
  const std::string fingerprint = w.host->paired().front().fingerprint;
  w.host->setPermission(PermissionLevel::captureControl, fingerprint);
  w.host->requestPairingCode();
  ASSERT_TRUE(pump([&] { return w.host->pairing().has_value(); }));
  const std::string wrong = w.host->pairing()->code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) {
    end_to_end_lab::Client guesser(static_cast<std::uint8_t>(40 + i));
    EXPECT_FALSE(std::holds_alternative<PinnedPeer>(guesser.pair(port, wrong, *w.host->fingerprint())));
  }
  ASSERT_TRUE(pump([&] {
    const auto& log = w.host->audit();
    // Two codes shown, a pairing, a permission changed, five failed, a code used up.
    return std::count_if(log.begin(), log.end(), isKeptEntry) == 10;
  })) << [&] {
    std::string all;
    for (const AuditEntry& e : w.host->audit()) all += e.request + " " + std::string(rawValue(e.result)) + ": " + e.detail + "\n";
    return all;
  }();
  std::vector<AuditEntry> kept;
  for (const AuditEntry& e : w.host->audit()) {
    if (isKeptEntry(e)) kept.push_back(e);
  }
  ASSERT_EQ(kept.size(), 10u);
  const std::size_t consoleBefore = w.lines(Level::warning).size();

  std::atomic<bool> done{false};
  std::thread flood([&] {
    std::deque<int> held;
    const auto closeClosed = [&] {
      std::erase_if(held, [](int fd) {
        if (!idle_connection_stream::closedByServer(fd)) return false;
        ::close(fd);
        return true;
      });
    };
    // At most a few dozen more than the server's places in TLS wait for it
    // at once, and the last ones that fill its places are held until it
    // closes them, so every one is taken and refused.
    // The places (and the few beyond them) taken last are never refused: so
    // many more connect that the refused ones reach 127.1.10.0/24.
    const std::size_t places = SessionEngine::maxTLSConnections;
    const int connections = 2560 + static_cast<int>(places) + 24;
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; i < connections && std::chrono::steady_clock::now() < until; ++i) {
      while (held.size() >= places + 24 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
        closeClosed();
      }
      const int fd = idle_connection_stream::connectFrom(port, fmt::format("127.1.{}.{}", i / 250, 1 + i % 250));
      if (fd >= 0) held.push_back(fd);
      closeClosed();
    }
    while (held.size() > places && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
      closeClosed();
    }
    for (int fd : held) ::close(fd);
    done = true;
  });
  const bool flooded = end_to_end_lab::eventually(
      [&] {
        w.advance(10ms);
        return done.load();
      },
      90s);
  flood.join();
  ASSERT_TRUE(flooded);
  // The refusals past the addresses followed one by one fold per range: the
  // last is 127.1.10.0/24's, the log far from full. The last places taken
  // stay in TLS until the flood closes them, and are never refused.
  ASSERT_TRUE(pump([&] {
    const auto& log = w.host->audit();
    return log.size() < 2000 && !log.back().address &&
           log.back().detail.find("from addresses in 127.1.10.0/24") != std::string::npos;
  })) << [&] {
    std::string all = std::to_string(w.host->audit().size()) + "\n";
    const auto& log = w.host->audit();
    for (std::size_t i = log.size() > 5 ? log.size() - 5 : 0; i < log.size(); ++i) {
      all += log[i].request + " " + log[i].address.value_or("-") + ": " + log[i].detail + "\n";
    }
    return all;
  }();
  const auto& log = w.host->audit();
  for (const AuditEntry& e : kept) {
    EXPECT_NE(std::find(log.begin(), log.end(), e), log.end()) << e.request << ": " << e.detail;
  }
  const auto warnings = w.lines(Level::warning);
  EXPECT_LE(warnings.size(), consoleBefore + 3);
  EXPECT_EQ(w.lines(Level::connect).back(), "Remote Lab: paired with Pad (View Only unless you change it).");

  // The file is saved within a few seconds and keeps them too.
  w.advance(RemoteLabModel::auditSaveLongestWait);
  const auto saved = remote_host::decodeAuditLog(readText(w.host->auditFile()));
  EXPECT_EQ(std::count_if(saved.begin(), saved.end(), isKeptEntry), 10);
  w.host->stop();
}

// The paired tablet is connected from 127.0.0.1 when a copy of its key
// connects from 127.0.0.2, twice: the pane and the console warn once that
// the key is in use from two addresses, and the tablet's session, replaced,
// ends with an entry naming both.
TEST(RemoteLabHostPressure, ACopyOfATabletsKeyFromAnotherAddressIsWarnedOfOnce) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };
  end_to_end_lab::Client pad(32);
  ASSERT_NO_FATAL_FAILURE(startAndPair(w, pad));
  const std::uint16_t port = w.host->state().port;
  const Bytes serverKey = w.host->server()->publicKeyData();
  // The tablet's session on its own key (the pairing's was on the code's).
  pad.client->close();
  ASSERT_TRUE(pump([&] { return w.host->clients().empty(); }));
  std::vector<std::unique_ptr<loopback_lab::RawClient>> copies;
  for (int i = 0; i < 3; ++i) {
    std::optional<SessionInfo> info;
    std::atomic<bool> finished{false};
    std::thread connecting([&] {
      auto copy = std::make_unique<loopback_lab::RawClient>(port, serverKey, 32, 10s, std::nullopt,
                                                            i == 0 ? "127.0.0.1" : "127.0.0.2");
      info = copy->handshake();
      copies.push_back(std::move(copy));
      finished = true;
    });
    const bool joined = pump([&] { return finished.load(); });
    connecting.join();
    ASSERT_TRUE(joined);
    ASSERT_TRUE(info) << i;
  }
  const std::string warning = "The key of Pad is in use from two addresses (127.0.0.1, 127.0.0.2).";
  ASSERT_TRUE(pump([&] {
    const auto& log = w.host->audit();
    return std::any_of(log.begin(), log.end(), [](const AuditEntry& e) {
      return e.request == "Disconnect" && e.address == "127.0.0.1" && e.detail.starts_with("Replaced");
    });
  })) << [&] {
    std::string all;
    for (const AuditEntry& e : w.host->audit()) all += e.request + " " + e.address.value_or("-") + ": " + e.detail + "\n";
    return all;
  }();
  EXPECT_EQ(w.host->lastError(), warning);
  const auto warnings = w.lines(Level::warning);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Remote Lab: " + warning), 1);
  const auto& log = w.host->audit();
  const auto replaced = std::find_if(log.begin(), log.end(), [](const AuditEntry& e) {
    return e.request == "Disconnect" && e.address == "127.0.0.1" && e.detail.starts_with("Replaced");
  });
  ASSERT_NE(replaced, log.end());
  EXPECT_EQ(replaced->detail, "Replaced by a newer connection from this iPad. 127.0.0.2 took the place of 127.0.0.1.");
  copies.clear();
  w.host->stop();
}

}  // namespace pollwick::audit_pressure_loopback_test
