// Profile commands sent for a client (the confirmation, the gate under the
// biometric marking, the send's outcomes), the profile lists, and profile
// uploads that wait for the user like every upload.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "remote_host_world.hpp"

namespace pollwick::remote_commands_test {

using remote_host_world::Level;
using remote_host_world::World;

RemoteRequester pad() {
  return RemoteRequester{"Pad", std::string(32, 'a'), PermissionLevel::verifiedCommandExecution, false};
}

struct Sending {
  World w;
  Lab& lab() { return w.model().lab(); }

  // Saves `profile` and gives a copy of the library's.
  DeviceProfile keep(DeviceProfile profile) {
    const UUID id = profile.id;
    lab().saveProfile(std::move(profile), "");
    return *lab().profile(id);
  }
  std::optional<CommandReply> run(std::uint64_t device, const DeviceProfile& profile, const CommandDefinition& command) {
    std::optional<CommandReply> reply;
    w.host->dataSource()->runCommand(CommandRequest{7, device, profile.id, command.id}, pad(),
                                     [&](CommandReply r) { reply = std::move(r); });
    testing::awaitOnMain(w.app, [&] { return reply.has_value(); });
    return reply;
  }
  std::vector<std::pair<Level, std::string>> remoteLines() {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& [level, message] : w.console()) {
      if (message.rfind("Remote Lab: ", 0) == 0) out.emplace_back(level, message);
    }
    return out;
  }
};

CommandDefinition control(std::string name, std::uint16_t pid, std::uint8_t requestType, SafetyClass safety) {
  return testing::verifiedCommand(std::move(name), pid, CommandTransport::control({requestType, 0x01, 0, 0, 0}), {},
                                  safety);
}

TEST(RemoteCommands, UnconfirmedControlIsRefusedOnceWithAWarningAndPassesAfterAConfirmedSend) {
  Sending s;
  const USBDevice widget = testing::connect(s.w.app, testing::widgetBuilder().build());
  testing::answerVendorOut(*s.w.app.bus, widget.id);
  DeviceProfile profile = testing::sendingProfile(0x0001);
  profile.commands = {control("Blink", 0x0001, 0x40, SafetyClass::indicator)};
  const DeviceProfile kept = s.keep(profile);

  const auto refused = s.run(widget.id, kept, kept.commands[0]);
  EXPECT_EQ(refused->requestID, 7u);
  EXPECT_EQ(refused->outcome, CommandReply::Outcome::refused);
  EXPECT_FALSE(refused->result.has_value());
  EXPECT_EQ(refused->reasons, std::vector<std::string>{std::string(remote_host::controlUnconfirmedText)});
  EXPECT_EQ(s.remoteLines(),
            (std::vector<std::pair<Level, std::string>>{
                {Level::warning, "Remote Lab: Pad asked to send Blink to Widget. Refused: control of this device "
                                 "isn't confirmed on the computer."}}));
  EXPECT_TRUE(s.w.app.bus->trafficTo(widget.id).empty());

  s.lab().controlConfirmed.update([&](std::set<std::uint64_t>& ids) { ids.insert(widget.id); });
  const auto sent = s.run(widget.id, kept, kept.commands[0]);
  ASSERT_EQ(sent->outcome, CommandReply::Outcome::sent) << ::testing::PrintToString(sent->reasons);
  ASSERT_TRUE(sent->result.has_value());
  EXPECT_TRUE(sent->result->passed());
  EXPECT_TRUE(sent->reasons.empty());
  EXPECT_EQ(s.remoteLines().back(), std::make_pair(Level::request, std::string("Remote Lab: Pad sends Blink to Widget.")));
}

TEST(RemoteCommands, TheGateJudgesABiometricDeviceByItsRulesUnderAPlainProfile) {
  Sending s;
  const USBDevice reader =
      testing::connect(s.w.app, testing::widgetBuilder(0x0007, "Fingerprint Reader", 6, "SN-7").build());
  DeviceProfile profile = testing::sendingProfile(0x0007, SafetyClass::stateChanging);
  profile.commands = {control("Poke", 0x0007, 0x40, SafetyClass::stateChanging)};
  const DeviceProfile kept = s.keep(profile);
  ASSERT_FALSE(kept.safety.isBiometricDevice);
  s.lab().controlConfirmed.update([&](std::set<std::uint64_t>& ids) { ids.insert(reader.id); });

  const auto reply = s.run(reader.id, kept, kept.commands[0]);
  EXPECT_EQ(reply->outcome, CommandReply::Outcome::refused);
  EXPECT_EQ(reply->reasons,
            std::vector<std::string>{"Biometric device: only read-only and indicator commands are allowed."});
  EXPECT_EQ(s.remoteLines().back(),
            std::make_pair(Level::warning, std::string("Remote Lab: Poke from Pad blocked by the command safety checks.")));
  EXPECT_TRUE(s.w.app.bus->trafficTo(reader.id).empty());
}

TEST(RemoteCommands, EveryOutcomeOfASendAndEveryRefusalBeforeIt) {
  Sending s;
  const USBDevice widget = testing::connect(s.w.app, testing::widgetBuilder().build());
  testing::answerVendorOut(*s.w.app.bus, widget.id,
                           ControlReply{IOReturn::transactionTimeout, {}, std::chrono::milliseconds(5)});
  s.lab().controlConfirmed.update([&](std::set<std::uint64_t>& ids) { ids.insert(widget.id); });
  DeviceProfile profile = testing::sendingProfile(0x0001);
  CommandDefinition report = testing::verifiedCommand("Report", 0x0001, CommandTransport::hidOutputReport(0),
                                                      Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  report.interfaceNumber = 1;
  profile.commands = {control("Blink", 0x0001, 0x40, SafetyClass::indicator), report};
  const DeviceProfile kept = s.keep(profile);
  DeviceProfile other = testing::sendingProfile(0x0001);
  other.commands = {control("Elsewhere", 0x0001, 0x40, SafetyClass::indicator)};
  const DeviceProfile otherKept = s.keep(other);

  // A time-out is still sent: the result says what happened.
  const auto timedOut = s.run(widget.id, kept, kept.commands[0]);
  ASSERT_EQ(timedOut->outcome, CommandReply::Outcome::sent) << ::testing::PrintToString(timedOut->reasons);
  EXPECT_EQ(timedOut->result->status, CompletionStatus::timeout);

  // The executor's own refusal of a command it can't send yet: failed, its reason.
  const auto notReady = s.run(widget.id, kept, kept.commands[1]);
  EXPECT_EQ(notReady->outcome, CommandReply::Outcome::failed);
  EXPECT_EQ(notReady->reasons, std::vector<std::string>{std::string(DeviceCommandExecutor::startHIDListenerText)});

  // Another profile's command, and a device that is gone.
  CommandReply missing;
  s.w.host->runCommand(CommandRequest{8, widget.id, kept.id, otherKept.commands[0].id}, pad(),
                       [&](CommandReply r) { missing = r; });
  EXPECT_EQ(missing.outcome, CommandReply::Outcome::refused);
  EXPECT_EQ(missing.reasons, std::vector<std::string>{std::string(remote_host::commandNotFoundText)});
  CommandReply gone;
  s.w.host->runCommand(CommandRequest{9, widget.id + 1000, kept.id, kept.commands[0].id}, pad(),
                       [&](CommandReply r) { gone = r; });
  EXPECT_EQ(gone.requestID, 9u);
  EXPECT_EQ(gone.reasons, std::vector<std::string>{"Device not connected."});
}

TEST(RemoteProfiles, TheListsOfTheLibraryAndOfOneDevice) {
  Sending s;
  const USBDevice widget = testing::connect(s.w.app, testing::widgetBuilder().build());
  const DeviceProfile mine = s.keep(testing::sendingProfile(0x0001));
  const DeviceProfile unrelated = s.keep(testing::sendingProfile(0x0042));
  std::vector<DeviceProfile> all;
  s.w.host->profiles(std::nullopt, [&](std::vector<DeviceProfile> list) { all = std::move(list); });
  std::vector<DeviceProfile> expected = s.lab().profiles();
  expected.insert(expected.end(), s.lab().builtInProfiles().begin(), s.lab().builtInProfiles().end());
  EXPECT_EQ(all, expected);

  std::vector<DeviceProfile> forWidget;
  s.w.host->profiles(widget.id, [&](std::vector<DeviceProfile> list) { forWidget = std::move(list); });
  std::vector<DeviceProfile> applying;
  for (const DeviceProfile* p : s.lab().profilesFor(widget)) applying.push_back(*p);
  EXPECT_EQ(forWidget, applying);
  EXPECT_TRUE(std::any_of(forWidget.begin(), forWidget.end(), [&](const DeviceProfile& p) { return p.id == mine.id; }));
  for (const auto& p : forWidget) EXPECT_NE(p.id, unrelated.id);

  std::optional<std::vector<DeviceProfile>> none;
  s.w.host->profiles(widget.id + 1000, [&](std::vector<DeviceProfile> list) { none = std::move(list); });
  EXPECT_EQ(none, std::vector<DeviceProfile>{});
}

TEST(RemoteProfiles, AnUploadWaitsForTheUserAndLandsWithItsCommandsCandidate) {
  Sending s;
  DeviceProfile uploaded = testing::sendingProfile(0x0001);
  CommandDefinition blink = control("Blink", 0x0001, 0x40, SafetyClass::indicator);
  blink.sourceReference = "Datasheet 4.2";
  uploaded.commands = {blink};
  const std::size_t before = s.lab().profiles().size();

  std::optional<RemoteLabOutcome> outcome;
  s.w.host->dataSource()->uploadProfiles({uploaded}, pad(), [&](RemoteLabOutcome o) { outcome = o; });
  s.w.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, (RemoteLabOutcome{true, "Received 1 profile. They wait for the computer's user in Remote Lab "
                                              "\u203a Incoming Files."}));
  EXPECT_EQ(s.lab().profiles().size(), before);
  ASSERT_EQ(s.w.host->incoming().size(), 1u);
  const IncomingRemoteFile waiting = s.w.host->incoming()[0];
  EXPECT_EQ(waiting.kind, RemoteFileKind::profile);
  EXPECT_EQ(waiting.name, uploaded.name);
  EXPECT_FALSE(waiting.awaitsServer);
  EXPECT_EQ(s.w.attention->requests, std::vector<Attention::Kind>{Attention::Kind::informational});

  bool done = false;
  s.w.host->acceptIncoming(waiting, std::nullopt, [&] { done = true; });
  s.w.run();
  ASSERT_TRUE(done);
  EXPECT_TRUE(s.w.host->incoming().empty());
  EXPECT_FALSE(std::filesystem::exists(waiting.directory));
  ASSERT_EQ(s.lab().profiles().size(), before + 1);
  const DeviceProfile* landed = s.lab().profile(uploaded.id);
  ASSERT_NE(landed, nullptr);
  // Not sendable until verified here, and without the sender's policy.
  EXPECT_EQ(landed->commands[0].verification, VerificationStatus::candidate);
  EXPECT_EQ(landed->safety, SafetyPolicy{});
}

}  // namespace pollwick::remote_commands_test
