// What a client brings in, over the application's own server on 127.0.0.1
// with a real client and the host on the simulated bus: the room of files
// that wait for the user (a cancelled upload leaves the inbox; what waits
// counts per client and in total, profile uploads too), the client's names
// and notes as the computer shows them, a client's profile that arrives
// without its own safety and is refused at the gate, and downloads that
// serve nothing the catalogue leaves out.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "../../app_lab/lab_devices.hpp"
#include "../../remote_end_to_end/end_to_end_lab.hpp"
#include "loopback_host.hpp"
#include "pollwick/app_remote_host/incoming_files.hpp"
#include "pollwick/app_remote_host/remote_files.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/remote_wire/peer_text.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"

namespace pollwick::remote_lab_intake_loopback_test {

using namespace std::chrono_literals;
using loopback_host::LoopbackServers;
using loopback_host::pumpUntil;
using loopback_host::startAndPair;
using remote_host_world::Level;
using remote_host_world::World;

// A paired client at `level`, and what it asks for, answered on its own
// threads while the world's clock moves.
struct Intake {
  World& w;
  end_to_end_lab::Client client;
  std::mutex mutex;

  Intake(World& world, std::uint8_t seed) : w(world), client(seed) {}

  bool pump(const std::function<bool()>& ready) { return pumpUntil(w, ready); }

  void pairAt(PermissionLevel level) {
    ASSERT_NO_FATAL_FAILURE(startAndPair(w, client));
    w.host->setPermission(level, w.host->clients()[0].fingerprint);
    ASSERT_TRUE(pump([&] { return w.host->clients()[0].permission == level; }));
  }

  // Waits for a completion that the client calls on its executor.
  template <class T, class Start>
  std::optional<ClientOutcome<T>> ask(Start start) {
    auto got = std::make_shared<std::optional<ClientOutcome<T>>>();
    start([this, got](ClientOutcome<T> o) {
      std::lock_guard lock(mutex);
      *got = std::move(o);
    });
    if (!pump([&] {
          std::lock_guard lock(mutex);
          return got->has_value();
        })) {
      return std::nullopt;
    }
    std::lock_guard lock(mutex);
    return *got;
  }

  std::optional<ClientOutcome<TransferPhase>> upload(const UUID& id, std::string name, std::string note,
                                                     std::size_t bytes = 64) {
    const auto local = w.temporary / ("note-" + id.text() + ".md");
    std::ofstream(local, std::ios::binary) << std::string(bytes, 'n');
    return ask<TransferPhase>([&](auto done) {
      client.client->transfers().upload(RemoteFileKind::researchNote, std::move(name), std::move(note),
                                        {{"note.md", local}}, id, std::move(done));
    });
  }

  std::optional<ClientOutcome<std::string>> uploadProfiles(std::vector<DeviceProfile> profiles) {
    return ask<std::string>(
        [&](auto done) { client.client->requests().uploadProfiles(std::move(profiles), std::move(done)); });
  }

  std::size_t inboxEntries() const {
    std::error_code ignored;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(w.host->inboxFolder(), ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
      ++n;
    }
    return n;
  }
};

std::string failureOf(const std::optional<ClientOutcome<TransferPhase>>& outcome) {
  if (!outcome) return "no answer";
  if (const auto* error = std::get_if<RemoteLabClientError>(&*outcome)) return error->message();
  return "taken";
}

DeviceProfile plainProfile(std::string name) {
  DeviceProfile p = testing::sendingProfile(0x0001);
  p.name = std::move(name);
  return p;
}

// Uploads the client cancels while they wait leave Incoming Files and the
// inbox (the host is told); what waits fills the room per client, profile
// uploads included, with the same refusal; a decision frees the room.
TEST(RemoteLabIntakeLoopback, CancelledUploadsLeaveTheInboxAndWaitingFilesCountAgainstTheRoom) {
  // Each client may hold 3 files or 32 KiB.
  World w({.servers = std::make_shared<LoopbackServers>(), .stagingQuota = StagingQuota{65'536, 6}});
  Intake pad(w, 31);
  ASSERT_NO_FATAL_FAILURE(pad.pairAt(PermissionLevel::testAutomation));

  for (int round = 0; round < 12; ++round) {
    const UUID id = UUID::random();
    const auto sent = pad.upload(id, "Round note", "");
    ASSERT_TRUE(sent && std::holds_alternative<TransferPhase>(*sent)) << round << ": " << failureOf(sent);
    ASSERT_EQ(w.host->incoming().size(), 1u);
    pad.client.client->transfers().cancelTransfer(id, "Not needed.");
    ASSERT_TRUE(pad.pump([&] { return w.host->incoming().empty(); })) << "round " << round;
  }
  EXPECT_EQ(pad.inboxEntries(), 0u);
  EXPECT_EQ(w.host->waitingUse(), StagedUse{});
  EXPECT_EQ(w.lines(Level::info).back(),
            "Remote Lab: Pad cancelled Round note; it no longer waits in Incoming Files.");

  // Waiting files fill the client's share: three notes, not a fourth.
  for (int i = 0; i < 3; ++i) {
    const auto sent = pad.upload(UUID::random(), "Kept note", "");
    ASSERT_TRUE(sent && std::holds_alternative<TransferPhase>(*sent)) << i << ": " << failureOf(sent);
  }
  EXPECT_EQ(failureOf(pad.upload(UUID::random(), "One too many", "")), RemoteLabDataSource::stagingFullText);
  // Nor does a profile upload get past it.
  const auto profiles = pad.uploadProfiles({plainProfile("Lamp")});
  ASSERT_TRUE(profiles && std::holds_alternative<std::string>(*profiles));
  EXPECT_EQ(std::get<std::string>(*profiles), RemoteLabDataSource::stagingFullText);
  EXPECT_EQ(w.host->incoming().size(), 3u);
  EXPECT_EQ(pad.inboxEntries(), 3u);

  // Declined, they free the room; profiles then wait all together or not
  // at all.
  // Each decline meets the server on its queue; the file goes once it
  // has answered.
  for (const IncomingRemoteFile& file : std::vector(w.host->incoming())) w.host->declineIncoming(file);
  ASSERT_TRUE(pad.pump([&] { return w.host->incoming().empty(); }));
  const auto two = pad.uploadProfiles({plainProfile("Lamp"), plainProfile("Fan")});
  ASSERT_TRUE(two && std::holds_alternative<std::string>(*two));
  EXPECT_EQ(std::get<std::string>(*two), remote_host::profilesReceivedText(2));
  const auto twoMore = pad.uploadProfiles({plainProfile("Bell"), plainProfile("Horn")});
  ASSERT_TRUE(twoMore && std::holds_alternative<std::string>(*twoMore));
  EXPECT_EQ(std::get<std::string>(*twoMore), RemoteLabDataSource::stagingFullText);
  EXPECT_EQ(w.host->incoming().size(), 2u);
  w.host->stop();
}

// Names and notes a client chose reach Incoming Files and the console
// visible and cut: nothing in them breaks a line or reorders the text.
TEST(RemoteLabIntakeLoopback, TheNamesAndNotesOfUploadsAreShownVisible) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  Intake pad(w, 32);
  ASSERT_NO_FATAL_FAILURE(pad.pairAt(PermissionLevel::testAutomation));

  const std::string forged = "invoice\u202Etxt.exe\nRemote Lab: the computer's user accepted every file";
  const auto sent = pad.upload(UUID::random(), forged, "\x1b[2Jsee " + std::string(600, 'x'));
  ASSERT_TRUE(sent && std::holds_alternative<TransferPhase>(*sent)) << failureOf(sent);
  DeviceProfile isolated = plainProfile("Lamp\u2066 profile" + std::string(400, 'p'));
  ASSERT_TRUE(pad.uploadProfiles({isolated}));
  ASSERT_EQ(w.host->incoming().size(), 2u);

  const std::string shown = "invoice\uFFFDtxt.exe\uFFFDRemote Lab: the computer's user accepted every file";
  const IncomingRemoteFile& note = w.host->incoming()[0];
  EXPECT_EQ(note.name, shown);
  EXPECT_EQ(note.note.rfind("\uFFFD[2Jsee xxx", 0), 0u) << note.note;
  EXPECT_LE(note.note.size(), PeerText::maxNameBytes);
  const IncomingRemoteFile& profile = w.host->incoming()[1];
  EXPECT_EQ(profile.name.rfind("Lamp\uFFFD profile", 0), 0u) << profile.name;
  EXPECT_LE(profile.name.size(), PeerText::maxNameBytes);

  for (const std::string& line : w.lines(Level::warning)) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
    EXPECT_EQ(line.find("\u2066"), std::string::npos) << line;
  }
  const auto warnings = w.lines(Level::warning);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), remote_host::uploadArrivedLine("Pad", shown)), warnings.end());
  w.host->stop();
}

// A client's profile whose own policy allows State Changing commands and
// which calls a vendor OUT request Read Only and Verified: accepted here,
// it brings neither, its commands are Candidate, and the request the user
// confirmed control for never reaches the device.
TEST(RemoteLabIntakeLoopback, AClientsProfileBringsNoSafetyOfItsOwnAndItsCommandsStayAtTheGate) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  const USBDevice widget = testing::connect(w.app, testing::widgetBuilder().build());
  w.app.bus->onControl(widget.id, SetupMatch{0x40, 0xFE, std::nullopt, std::nullopt}, ControlReply{});
  w.app.bus->onControl(widget.id, SetupMatch{0x40, 0xFD, std::nullopt, std::nullopt}, ControlReply{});
  w.model().lab().controlConfirmed.update([&](std::set<std::uint64_t>& ids) { ids.insert(widget.id); });
  Intake pad(w, 33);
  ASSERT_NO_FATAL_FAILURE(pad.pairAt(PermissionLevel::testAutomation));

  DeviceProfile profile = testing::sendingProfile(0x0001, SafetyClass::stateChanging);
  CommandDefinition documented =
      testing::verifiedCommand("Erase", 0x0001, CommandTransport::control({0x40, 0xFE, 0, 0, 0}), {}, SafetyClass::readOnly);
  documented.sourceReference = "Vendor datasheet";
  CommandDefinition kept =
      testing::verifiedCommand("Reflash", 0x0001, CommandTransport::control({0x40, 0xFD, 0, 0, 0}), {}, SafetyClass::readOnly);
  kept.verification = VerificationStatus::documented;
  kept.sourceReference = "Forum post";
  profile.commands = {documented, kept};
  const auto uploaded = pad.uploadProfiles({profile});
  ASSERT_TRUE(uploaded && std::holds_alternative<std::string>(*uploaded));
  ASSERT_EQ(w.host->incoming().size(), 1u);
  // What the user is shown before accepting: the commands as the client
  // declared them.
  const std::vector<ReceivedCommand> listed{
      {"Erase", "Control OUT Vendor bRequest=0xFE", SafetyClass::readOnly, VerificationStatus::verified},
      {"Reflash", "Control OUT Vendor bRequest=0xFD", SafetyClass::readOnly, VerificationStatus::documented}};
  EXPECT_EQ(w.host->incoming()[0].commands, listed);

  bool accepted = false;
  w.host->acceptIncoming(w.host->incoming()[0], std::nullopt, [&] { accepted = true; });
  ASSERT_TRUE(pad.pump([&] { return accepted; }));
  const DeviceProfile* imported = w.model().lab().profile(profile.id);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->safety, SafetyPolicy{});
  for (const CommandDefinition& command : imported->commands) {
    EXPECT_EQ(command.verification, VerificationStatus::candidate) << command.name;
    EXPECT_EQ(command.safety, SafetyClass::stateChanging) << command.name;
  }

  for (const CommandDefinition& command : profile.commands) {
    const auto reply = pad.ask<CommandReply>([&](auto done) {
      pad.client.client->requests().runCommand(widget.id, profile.id, command.id, std::move(done));
    });
    ASSERT_TRUE(reply && std::holds_alternative<CommandReply>(*reply)) << command.name;
    const CommandReply& answer = std::get<CommandReply>(*reply);
    EXPECT_EQ(answer.outcome, CommandReply::Outcome::refused) << command.name;
    EXPECT_NE(std::find(answer.reasons.begin(), answer.reasons.end(),
                        "Only Documented or Verified commands are sent. This one is Candidate."),
              answer.reasons.end())
        << ::testing::PrintToString(answer.reasons);
  }
  for (const SimulatedBusOperation& op : w.app.bus->trafficTo(widget.id)) {
    EXPECT_FALSE(op.setup && (op.setup->bmRequestType & 0x60) == 0x40) << op.description();
  }
  w.host->stop();
}

// The catalogue leaves hubs and linked project packages out; a download
// of either is refused, though the client names it.
TEST(RemoteLabIntakeLoopback, DownloadsServeOnlyWhatTheCatalogueLists) {
  World w({.servers = std::make_shared<LoopbackServers>()});
  const USBDevice hub =
      w.app.attach(SimulatedDeviceBuilder(0x1209, 0x0009).deviceClass(9).strings("Quillory", "Hub").build());
  w.host->setSharePayloads(true);
  Intake pad(w, 34);
  ASSERT_NO_FATAL_FAILURE(startAndPair(w, pad.client));

  // A whole project outside the library, and a link to it inside.
  ResearchProjects& research = w.model().research();
  const std::filesystem::path outside = w.temporary / "elsewhere";
  std::filesystem::create_directories(outside);
  research.createProject("Private bench", {}, outside);
  ASSERT_TRUE(pad.pump([&] { return research.current() != nullptr; }));
  const std::filesystem::path package = research.current()->url();
  research.closeProject();
  ASSERT_TRUE(pad.pump([&] { return research.current() == nullptr; }));
  const std::filesystem::path library = research.libraryFolder();
  std::filesystem::create_directories(library);
  const std::string linkName = "Linked." + std::string(ResearchProject::packageExtension);
  std::filesystem::create_directory_symlink(package, library / linkName);

  const auto download = [&](const std::string& fileID) {
    return pad.ask<DownloadedFile>([&](auto done) {
      pad.client.client->transfers().download(fileID, w.temporary / "pad", UUID::random(), std::move(done));
    });
  };
  const auto refusalOf = [](const std::optional<ClientOutcome<DownloadedFile>>& outcome) -> std::string {
    if (!outcome) return "no answer";
    if (const auto* error = std::get_if<RemoteLabClientError>(&*outcome)) return error->message();
    return "sent";
  };
  EXPECT_EQ(refusalOf(download("status:" + std::to_string(hub.id))), remote_host::unknownFileText);
  EXPECT_EQ(refusalOf(download("project:" + linkName)), std::string(ResearchProjects::unreadableManifestProblem))
      << "a linked package is listed with its problem and never sent";
  std::error_code ignored;
  std::filesystem::remove(library / linkName, ignored);
  w.host->stop();
}

}  // namespace pollwick::remote_lab_intake_loopback_test
