// The Remote Lab host's switch, its mirror of the server's events, pairing
// and paired clients, on fakes in virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "remote_host_world.hpp"

namespace pollwick::remote_lab_model_test {

using remote_host_world::FailingStore;
using remote_host_world::Level;
using remote_host_world::World;

TEST(RemoteLabModel, ThePortFieldDecidesThePortOrRefusesToStart) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;  // nothing: refused
  };
  const Case cases[] = {{" 8080 ", 8080}, {"\t8080", 8080}, {"", 0},           {"+2000", 2000},
                        {"1023", {}},     {"0", {}},        {"65536", {}},     {"80a", {}},
                        {"-1", {}},       {"8080\n", {}},   {"+", {}},         {"99999999999999999999", {}}};
  for (const Case& c : cases) {
    World w;
    w.host->setPortText(c.text);
    w.host->start();
    w.run();
    if (c.port) {
      EXPECT_TRUE(w.host->isOn()) << c.text;
      ASSERT_EQ(w.servers->configurations.size(), 1u) << c.text;
      EXPECT_EQ(w.servers->configurations[0].port, *c.port) << c.text;
      EXPECT_EQ(w.host->lastError(), std::nullopt);
    } else {
      EXPECT_FALSE(w.host->isOn()) << c.text;
      EXPECT_TRUE(w.servers->configurations.empty()) << c.text;
      EXPECT_EQ(w.host->lastError(), "The port must be a number from 1024 to 65535, or empty for automatic.");
      EXPECT_TRUE(w.console().empty()) << c.text;
    }
  }
}

TEST(RemoteLabModel, StartingMakesOneServerWithTheSettingsAndSaysSo) {
  World w;
  w.host->setSharePayloads(true);
  w.startRunning();
  ASSERT_EQ(w.servers->configurations.size(), 1u);
  const RemoteLabServerConfiguration& c = w.servers->configurations[0];
  EXPECT_EQ(c.name, "Bench");
  EXPECT_TRUE(c.advertise);
  EXPECT_FALSE(c.loopbackOnly);
  EXPECT_TRUE(c.sharePayloads);
  EXPECT_EQ(c.historyCapacity, 200'000);
  EXPECT_EQ(c.maxBacklog, 50'000u);
  EXPECT_EQ(c.maxSessions, 8);
  EXPECT_TRUE(c.compressBatches);
  EXPECT_EQ(c.maxStagedBytes, 268'435'456);
  // Staging shares the private folder of files on their way.
  EXPECT_EQ(c.transferDirectory, w.host->transferFolder());
  EXPECT_TRUE(w.host->isOn());
  EXPECT_EQ(w.host->state(), RemoteLabServerState::running(40000));
  EXPECT_EQ(w.host->fingerprint(), w.server()->fingerprint());
  EXPECT_EQ(w.console(), (std::vector<std::pair<Level, std::string>>{
                             {Level::warning, "Remote Lab turned on. Paired iPads can connect over the local network."}}));
  // On again: nothing.
  w.host->start();
  w.run();
  EXPECT_EQ(w.servers->configurations.size(), 1u);
}

TEST(RemoteLabModel, AServerThatCantBeMadeLeavesTheReasonAndTheLabOff) {
  World w({.store = std::make_shared<FailingStore>()});
  w.host->start();
  w.run();
  EXPECT_FALSE(w.host->isOn());
  EXPECT_EQ(w.host->server(), nullptr);
  EXPECT_EQ(w.host->lastError(), "Couldn't start Remote Lab: Key file error 13 (read).");
  EXPECT_TRUE(w.console().empty());
  EXPECT_TRUE(w.host->paired().empty());
}

TEST(RemoteLabModel, StoppingTwiceSaysSoOnceAndKeepsTheFingerprint) {
  World w;
  w.startRunning();
  const auto key = w.host->fingerprint();
  w.host->stop();
  w.host->stop();
  w.run();
  EXPECT_FALSE(w.host->isOn());
  EXPECT_EQ(w.host->state(), RemoteLabServerState::stopped());
  EXPECT_EQ(w.host->fingerprint(), key);
  EXPECT_EQ(w.lines(Level::info), std::vector<std::string>{"Remote Lab turned off."});
  // The server was let go of on its queue, after its stop.
  EXPECT_EQ(w.server(), nullptr);
}

TEST(RemoteLabModel, AFailedServerStaysOnAndAStoppedOnesEventsChangeNothing) {
  World w;
  w.host->start();
  w.run();
  w.servers->listeners.made.back()->onReport(ListenerReport::failed(EACCES, "Permission denied"));
  w.run();
  EXPECT_TRUE(w.host->isOn());
  EXPECT_EQ(w.host->state().kind, RemoteLabServerState::Kind::failed);
  EXPECT_EQ(w.host->lastError(), w.host->state().message);

  // Events the old server still has for the host are not applied.
  auto old = w.server();
  w.host->stop();
  old->publish(ClientsChanged{{ConnectedClient{}}});
  old->publish(RemoteLabServerState::running(5000));
  w.run();
  EXPECT_TRUE(w.host->clients().empty());
  EXPECT_EQ(w.host->state(), RemoteLabServerState::stopped());
  // A new start clears the old reason.
  w.host->start();
  EXPECT_EQ(w.host->lastError(), std::nullopt);
}

TEST(RemoteLabModel, TheInvitationNeedsARunningServerACodeAndAnAddress) {
  World w;
  w.host->start();
  w.run();
  w.host->requestPairingCode();
  w.run();
  ASSERT_TRUE(w.host->pairing());
  EXPECT_EQ(w.host->invitation(), std::nullopt);  // starting
  w.servers->listeners.made.back()->onReport(ListenerReport::ready());
  w.run();
  const auto invitation = w.host->invitation();
  ASSERT_TRUE(invitation);
  // The port bound, the server's key and the code on show.
  EXPECT_EQ(*invitation,
            (PairingInvitation{"192.168.1.20", w.host->state().port, *w.host->fingerprint(), w.host->pairing()->code}));
  w.addresses.clear();
  EXPECT_EQ(w.host->invitation(), std::nullopt);
  w.addresses = {{"eth0", "192.168.1.20"}};
  w.host->cancelPairingCode();
  EXPECT_EQ(w.host->invitation(), std::nullopt);
  w.host->requestPairingCode();
  w.run();
  w.host->stop();
  EXPECT_EQ(w.host->pairing(), std::nullopt);
  EXPECT_EQ(w.host->invitation(), std::nullopt);
}

// The addresses offered to a client, and the one in the QR invitation, are
// those the server can be reached at: IPv4 (what it listens on) on a
// network whose peers it accepts, in the system's order.
TEST(RemoteLabModel, OnlyAddressesTheServerListensOnAndAcceptsAreOffered) {
  World w;
  w.startRunning();
  w.host->requestPairingCode();
  w.run();
  const std::vector<AddressEntry> refused{
      {"eth0", "192.0.2.2"},    {"eth0", "fd00::2"},  {"tun0", "100.64.0.3"}, {"eth2", "172.32.0.1"},
      {"wlan0", "2001:db8::5"}, {"eth3", "fe80::1"},  {"eth4", "8.8.8.8"},
  };
  const struct {
    std::vector<AddressEntry> system;
    std::vector<AddressEntry> offered;
  } cases[]{
      {refused, {}},
      {{{"eth0", "192.0.2.2"}, {"eth0", "fd00::2"}, {"wlan0", "192.168.1.20"}, {"eth1", "10.1.2.3"},
        {"br0", "172.20.0.1"}},
       {{"wlan0", "192.168.1.20"}, {"eth1", "10.1.2.3"}, {"br0", "172.20.0.1"}}},
  };
  for (const auto& c : cases) {
    w.addresses = c.system;
    EXPECT_EQ(w.host->localAddresses(), c.offered);
    const auto invitation = w.host->invitation();
    EXPECT_EQ(invitation.has_value(), !c.offered.empty());
    if (invitation && !c.offered.empty()) {
      EXPECT_EQ(invitation->host, c.offered.front().address);
    }
  }
  w.host->stop();
}

TEST(RemoteLabModel, PairedClientsFollowTheStoreAndAreChangedOffAndOn) {
  World w;
  const PinnedPeer pad = identity_store_support::clientPeer(3, 10);
  w.store->pin(pad);
  w.store->pin(PinnedPeer::make(identity_store_support::publicKeyOf(4), "Other computer", PinnedPeer::Role::server,
                                PermissionLevel::viewOnly, Date{11}));
  // Off: the store is written by the model.
  w.host->reloadPaired();
  ASSERT_EQ(w.host->paired().size(), 1u);
  w.host->setPermission(PermissionLevel::testAutomation, pad.fingerprint);
  EXPECT_EQ(w.host->paired()[0].permission, PermissionLevel::testAutomation);
  EXPECT_EQ(w.store->pinnedPeers()[0].permission, PermissionLevel::testAutomation);
  w.host->setPermission(PermissionLevel::viewOnly, std::string(32, 'f'));
  EXPECT_EQ(w.store->pinnedPeers().size(), 2u);

  // On: the server pins and audits; a pairing event reloads the list and
  // says so.
  w.startRunning();
  w.host->setPermission(PermissionLevel::captureControl, pad.fingerprint);
  // Listed once the server has applied it, not before.
  EXPECT_EQ(w.host->paired()[0].permission, PermissionLevel::testAutomation);
  w.run();
  EXPECT_EQ(w.host->paired()[0].permission, PermissionLevel::captureControl);
  EXPECT_EQ(w.store->pinnedPeers()[0].permission, PermissionLevel::captureControl);
  EXPECT_EQ(w.host->audit().back().request, "Change permission");
  const PinnedPeer second = identity_store_support::clientPeer(5, 20);
  w.store->pin(second);
  w.onServer([second](RemoteLabServer& s) { s.publish(PeerPaired{second}); });
  ASSERT_EQ(w.host->paired().size(), 2u);
  EXPECT_EQ(w.lines(Level::connect).back(), "Remote Lab: paired with iPad 5 (View Only unless you change it).");
  w.host->removePairing(pad);
  EXPECT_EQ(w.host->paired().size(), 1u);
  w.run();
  EXPECT_EQ(w.host->audit().back().request, "Remove pairing");
}

// A removed pairing (Remote Lab off) and a lowered level (on) that the key
// store refuses: each is said at error level and in the pane, holds in the
// lists and for the next server after an off and on, is listed for the
// quit's question, and Try Again stores it once the store takes writes.
TEST(RemoteLabModel, ChangesTheKeyStoreRefusesHoldUntilQuitAndTryAgainStoresThem) {
  auto refusing = std::make_shared<identity_store_support::RefusingStore>(9);
  World w({.store = refusing});
  const PinnedPeer removed = identity_store_support::clientPeer(3, 10);
  const PinnedPeer lowered = identity_store_support::clientPeer(4, 11);
  refusing->pin(removed);
  refusing->pin(lowered);
  w.host->reloadPaired();
  refusing->refuseWrites = true;
  const auto said = [](std::string_view client, std::string_view operation) {
    return fmt::format("Couldn't save the change to {}: Key file error 28 ({}). No space left on device. It holds "
                       "until Pollwick quits, unless Try Again at quit stores it.",
                       client, operation);
  };

  w.host->removePairing(removed);
  EXPECT_EQ(w.host->lastError(), said("iPad 3", "remove peer"));
  EXPECT_EQ(w.lines(Level::error), std::vector<std::string>{"Remote Lab: " + said("iPad 3", "remove peer")});
  w.startRunning();
  w.host->setPermission(PermissionLevel::viewOnly, lowered.fingerprint);
  // Queued on the server: the quit waits for its outcome before it asks.
  EXPECT_EQ(w.host->queuedChanges(), 1u);
  bool settled = false;
  w.host->whenChangesSettled([&] { settled = true; });
  EXPECT_FALSE(settled);
  EXPECT_EQ(w.host->unsavedSecurityChangeNames().size(), 1u);
  w.run();
  EXPECT_TRUE(settled);
  EXPECT_EQ(w.host->queuedChanges(), 0u);
  EXPECT_EQ(w.host->lastError(), said("iPad 4", "write"));
  EXPECT_EQ(w.lines(Level::error).size(), 2u);
  EXPECT_EQ(w.host->unsavedSecurityChangeNames(),
            (std::vector<std::string>{"the removed pairing of iPad 3", "the permission of iPad 4 (View Only)"}));

  // Off and on: the next server reads the held changes.
  w.host->stop();
  w.run();
  w.startRunning();
  const auto peers = w.server()->pairedClients();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].fingerprint, lowered.fingerprint);
  EXPECT_EQ(peers[0].permission, PermissionLevel::viewOnly);
  w.host->reloadPaired();
  ASSERT_EQ(w.host->paired().size(), 1u);
  EXPECT_EQ(w.host->paired()[0].permission, PermissionLevel::viewOnly);
  EXPECT_EQ(refusing->inner->pinnedPeers().size(), 2u) << "nothing reached the disk";

  // Try Again while the store still refuses: both stay and are said again.
  EXPECT_EQ(w.host->retryUnsavedSecurityChanges().size(), 2u);
  EXPECT_EQ(w.lines(Level::error).size(), 4u);
  // The shell's quit question sees them through RemoteLabHost.
  RemoteLabHost& shell = *w.host;
  EXPECT_EQ(shell.unsavedChangeNames().size(), 2u);
  refusing->refuseWrites = false;
  EXPECT_TRUE(shell.retryUnsavedChanges().empty());
  EXPECT_TRUE(w.host->unsavedSecurityChanges().empty());
  const auto stored = refusing->inner->pinnedPeers();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].fingerprint, lowered.fingerprint);
  EXPECT_EQ(stored[0].permission, PermissionLevel::viewOnly);
}

TEST(RemoteLabModel, PayloadSharingAndThePortAreStoredAndSharingReachesTheServer) {
  World w;
  w.startRunning();
  w.host->setPortText("9000");
  w.host->setSharePayloads(false);  // the same value: written and sent again
  w.run();
  EXPECT_EQ(w.app.settings->text("remoteLabPort"), "9000");
  EXPECT_EQ(w.app.settings->boolean("remoteLabSharePayloads"), false);
  EXPECT_EQ(w.host->audit().back().request, "Share payload bytes");
  EXPECT_EQ(w.host->audit().back().detail, "Off");
  EXPECT_EQ(w.host->state(), RemoteLabServerState::running(40000));
}

TEST(RemoteLabModel, DeviceEventsReachTheServerWhileOn) {
  World w;
  w.model().upsertDevice(testing::listedDevice(7, "Keys", 1));
  w.startRunning();
  // The list of the start comes first.
  ASSERT_EQ(w.server()->devices().size(), 1u);
  w.model().handleDeviceEvent({USBDeviceEvent::Connected{testing::listedDevice(8, "Lamp", 2)}});
  w.run();
  EXPECT_EQ(w.server()->devices().size(), 2u);
  w.host->stop();
  w.model().handleDeviceEvent({USBDeviceEvent::Disconnected{8, "Lamp"}});
  EXPECT_EQ(w.host->feeds().lastDevices().size(), 2u);
}

}  // namespace pollwick::remote_lab_model_test
