// Uploads that wait for the user: what the intake takes and refuses, the
// inbox folders, and accepting into the profile library, Command Discovery
// and research projects (through the controller's open project, or opened
// by itself), declining, and the names an accepted note gets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "../app_lab/lab_devices.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "remote_host_world.hpp"
#include "text_files.hpp"

namespace pollwick::incoming_files_test {

using remote_host_world::Level;
using remote_host_world::World;

RemoteRequester pad() { return RemoteRequester{"Pad", std::string(32, 'a'), PermissionLevel::captureControl, false}; }

struct Intake {
  World w;

  ReceivedUpload upload(RemoteFileKind kind, std::string name, std::vector<std::pair<std::string, std::string>> files,
                        std::string note = {}) {
    return remote_host_world::stagedUpload(w.temporary, kind, std::move(name), std::move(files), std::move(note));
  }
  RemoteLabAnswer<std::string> receive(const ReceivedUpload& u) { return remote_host_world::receive(w, u); }
  // The refusal, or empty when taken.
  std::string refusal(const ReceivedUpload& u) {
    const auto answer = receive(u);
    if (const auto* error = std::get_if<RemoteLabError>(&answer)) return error->message();
    EXPECT_EQ(std::get<std::string>(answer), remote_host::uploadWaitsText);
    return {};
  }
  IncomingRemoteFile waitingNote(std::string name, std::string text = "# Seen\n") {
    EXPECT_EQ(refusal(upload(RemoteFileKind::researchNote, std::move(name), {{"note.md", std::move(text)}})), "");
    return w.host->incoming().back();
  }
  void accept(const IncomingRemoteFile& file, std::optional<std::filesystem::path> project) {
    bool done = false;
    w.host->acceptIncoming(file, std::move(project), [&] { done = true; });
    w.run();
    EXPECT_TRUE(done);
  }
  ResearchProjects& research() { return w.model().research(); }
  std::filesystem::path newProject(std::string title) {
    research().createProject(title, {}, std::nullopt);
    w.run();
    return research().current()->url();
  }
  std::vector<std::string> lines(Level level) { return w.lines(level); }
};

std::string profileJSON(int formatVersion) {
  const DeviceProfile profile = testing::sendingProfile(0x0001);
  const Bytes bytes = profile.encoded();
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
  json["formatVersion"] = formatVersion;
  return json.dump();
}

TEST(UploadIntake, EachKindsBytesAreTakenOrRefusedWithItsMessage) {
  Intake in;
  const std::string mebibyte(remote_host::maxNoteBytes, 'a');
  const std::string note = std::string(remote_host::notANoteText);
  struct Case {
    RemoteFileKind kind;
    std::string bytes;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {RemoteFileKind::researchNote, mebibyte, ""},
      {RemoteFileKind::researchNote, mebibyte + "a", note},
      {RemoteFileKind::researchNote, "", ""},
      {RemoteFileKind::researchNote, "caf\xC3", note},
      {RemoteFileKind::profile, profileJSON(1), ""},
      {RemoteFileKind::profile, profileJSON(2),
       std::string(remote_host::notAProfileText) +
           " The profile uses format version 2, which is newer than this version of Pollwick."},
      {RemoteFileKind::profile, "{}", std::string(remote_host::notAProfileText)},
      {RemoteFileKind::discoverySession, "{}", std::string(remote_host::notADiscoverySessionText)},
      {RemoteFileKind::annotations, "[]", std::string(remote_host::notAnAnnotationSetText) + " It isn't a JSON object."},
      {RemoteFileKind::annotations, "{\"format\": \"pollwick.annotations\", \"formatVersion\": 1",
       std::string(remote_host::notAnAnnotationSetText) +
           " The data isn't valid JSON: parse error at line 1, column "},
      {RemoteFileKind::capture, "{}", std::string(remote_host::oneFilePerTransferText)},
  };
  std::size_t taken = 0;
  for (const Case& c : cases) {
    const ReceivedUpload u = in.upload(c.kind, "File", {{"file", c.bytes}});
    // The kind's sentence, then what its reader found.
    const std::string refusal = in.refusal(u);
    EXPECT_TRUE(refusal.starts_with(c.refusal)) << refusal;
    EXPECT_EQ(refusal.empty(), c.refusal.empty()) << rawValue(c.kind) << " of " << c.bytes.size() << " bytes";
    if (c.refusal.empty()) {
      ++taken;
      EXPECT_FALSE(std::filesystem::exists(u.directory));
      EXPECT_TRUE(std::filesystem::exists(in.w.host->inboxFolder() / u.manifest.transferID.text() / "file"));
    } else {
      // Refused: the staging folder is left to the server, the inbox holds nothing new.
      EXPECT_TRUE(std::filesystem::exists(u.directory));
      EXPECT_FALSE(std::filesystem::exists(in.w.host->inboxFolder() / u.manifest.transferID.text()));
    }
  }
  EXPECT_EQ(in.w.host->incoming().size(), taken);
  EXPECT_EQ(in.w.attention->requests.size(), taken);
}

TEST(UploadIntake, PathsThatLeaveTheFolderLinksAndSecondFilesAreRefused) {
  Intake in;
  ReceivedUpload two = in.upload(RemoteFileKind::researchNote, "Two", {{"a.md", "a"}, {"b.md", "b"}});
  EXPECT_EQ(in.refusal(two), remote_host::oneFilePerTransferText);

  const std::filesystem::path outside = in.w.temporary / "outside.md";
  std::ofstream(outside) << "secret";
  ReceivedUpload leaving = in.upload(RemoteFileKind::researchNote, "Leaving", {});
  leaving.manifest.files = {TransferFile{"../outside.md", 6, ""}};
  EXPECT_EQ(in.refusal(leaving), remote_host::couldNotReadUploadText);

  ReceivedUpload linked = in.upload(RemoteFileKind::researchNote, "Linked", {});
  std::filesystem::create_symlink(outside, linked.directory / "note.md");
  linked.manifest.files = {TransferFile{"note.md", 6, ""}};
  // The reader's reason, never this computer's paths.
  EXPECT_EQ(in.refusal(linked),
            std::string(remote_host::couldNotReadUploadText) + " Too many levels of symbolic links (ELOOP).");

  EXPECT_TRUE(in.w.host->incoming().empty());
  EXPECT_TRUE(in.lines(Level::warning).empty());
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST(UploadIntake, TwoUploadsCheckedTogetherWaitInOrderEachInItsFolder) {
  Intake in;
  const ReceivedUpload first = in.upload(RemoteFileKind::researchNote, "First", {{"notes/first.md", "1"}}, "Seen at boot");
  const ReceivedUpload second = in.upload(RemoteFileKind::researchNote, "Second", {{"second.md", "2"}});
  // An old folder of the same transfer is replaced.
  std::filesystem::create_directories(in.w.host->inboxFolder() / first.manifest.transferID.text() / "stale");
  int answers = 0;
  in.w.host->dataSource()->receiveUpload(first, pad(), [&](RemoteLabAnswer<std::string>) { ++answers; });
  in.w.host->dataSource()->receiveUpload(second, pad(), [&](RemoteLabAnswer<std::string>) { ++answers; });
  in.w.run();
  EXPECT_EQ(answers, 2);
  const auto& list = in.w.host->incoming();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, first.manifest.transferID);
  EXPECT_EQ(list[0].name, "First");
  EXPECT_EQ(list[0].note, "Seen at boot");
  EXPECT_EQ(list[0].from, "Pad");
  EXPECT_EQ(list[0].files, first.manifest.files);
  EXPECT_EQ(list[0].directory, in.w.host->inboxFolder() / first.manifest.transferID.text());
  EXPECT_FALSE(std::filesystem::exists(list[0].directory / "stale"));
  EXPECT_TRUE(std::filesystem::exists(list[0].directory / "notes" / "first.md"));
  EXPECT_EQ(list[1].id, second.manifest.transferID);
  EXPECT_EQ(in.lines(Level::warning),
            (std::vector<std::string>{
                "Remote Lab: Pad sent First. Accept or decline it in Remote Lab \u203a Incoming Files.",
                "Remote Lab: Pad sent Second. Accept or decline it in Remote Lab \u203a Incoming Files."}));
}

// A transfer ID names one upload on this host. The tablet's note waits;
// the Remote Lab is turned off and on, so the new server knows nothing of
// it; another client's upload under the same ID is refused and leaves the
// tablet's bytes, also while the row is kept after a failed accept; the
// accepted row adds the tablet's bytes.
TEST(UploadIntake, AnIDOfAWaitingRowIsInUseAcrossTurningTheRemoteLabOffAndOn) {
  Intake in;
  const RemoteRequester tablet{"Tablet", std::string(32, 'a'), PermissionLevel::testAutomation, false};
  const RemoteRequester other{"Other", std::string(32, 'b'), PermissionLevel::testAutomation, false};
  const auto receive = [&](const ReceivedUpload& u, const RemoteRequester& from) {
    std::optional<RemoteLabAnswer<std::string>> answer;
    in.w.host->dataSource()->receiveUpload(u, from, [&](RemoteLabAnswer<std::string> a) { answer = std::move(a); });
    in.w.run();
    return answer.value_or(RemoteLabError("no answer"));
  };
  const auto inUse = [&](const ReceivedUpload& u) {
    const auto answer = receive(u, other);
    const auto* error = std::get_if<RemoteLabError>(&answer);
    return error != nullptr && error->message() == ServerTransfers::idInUseText;
  };
  in.w.startRunning();
  const ReceivedUpload first = in.upload(RemoteFileKind::researchNote, "tablet-report", {{"note.md", "# Tablet\n"}});
  ASSERT_TRUE(std::holds_alternative<std::string>(receive(first, tablet)));
  in.w.host->stop();
  in.w.run();
  in.w.startRunning();

  ReceivedUpload second = in.upload(RemoteFileKind::researchNote, "other-report", {{"note.md", "# Other\n"}});
  second.manifest.transferID = first.manifest.transferID;
  EXPECT_TRUE(inUse(second));
  ASSERT_EQ(in.w.host->incoming().size(), 1u);
  const IncomingRemoteFile row = in.w.host->incoming()[0];
  EXPECT_EQ(row.from, "Tablet");
  EXPECT_EQ(testing::fileText(row.directory / "note.md"), "# Tablet\n");
  EXPECT_TRUE(std::filesystem::exists(second.directory)) << "left to the server, which removes it";

  const std::filesystem::path locked = in.newProject("Locked bench");
  in.research().closeProject();
  in.w.run();
  (void)ResearchProject::acquireLock(locked, false, "Another session");
  in.accept(row, locked);
  ASSERT_EQ(in.w.host->incoming().size(), 1u);
  EXPECT_TRUE(inUse(second));

  const std::filesystem::path bench = in.newProject("Bench");
  in.accept(in.w.host->incoming()[0], bench);
  EXPECT_TRUE(in.w.host->incoming().empty());
  ASSERT_EQ(in.research().items().size(), 1u);
  EXPECT_EQ(testing::fileText(bench / in.research().items()[0].path), "# Tablet\n");
}

TEST(IncomingFiles, ANoteGoesIntoTheOpenProjectThroughTheControllerOrIntoAnotherByItself) {
  Intake in;
  const std::filesystem::path other = in.newProject("Other bench");
  const std::filesystem::path open = in.newProject("Bench notes");
  ASSERT_NE(other, open);

  const IncomingRemoteFile first = in.waitingNote("a:b/c");
  // A second click while the first accept runs adds nothing.
  bool again = false;
  in.w.host->acceptIncoming(first, open, [&] { again = true; });
  EXPECT_TRUE(in.w.host->isAccepting(first.id));
  in.accept(first, open);
  EXPECT_TRUE(again);
  EXPECT_FALSE(in.w.host->isAccepting(first.id));
  const auto info = in.lines(Level::info);
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(info.end() - 2, info.end()),
            (std::vector<std::string>{"Added a:b/c to the project (Notes).",
                                      "Added a:b/c from Pad to the project Bench notes."}));
  ASSERT_EQ(in.research().items().size(), 1u);
  EXPECT_EQ(in.research().items()[0].displayName, "a:b/c");
  EXPECT_EQ(in.research().items()[0].originalFileName, "a_b_c.md");
  EXPECT_EQ(in.research().selectedItemID(), in.research().items()[0].id);
  EXPECT_TRUE(in.w.host->incoming().empty());
  EXPECT_FALSE(std::filesystem::exists(first.directory));

  const IncomingRemoteFile second = in.waitingNote("Second look");
  const std::size_t before = in.lines(Level::info).size();
  in.accept(second, other);
  const auto after = in.lines(Level::info);
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
            std::vector<std::string>{"Added Second look from Pad to the project Other bench."});
  EXPECT_EQ(in.research().items().size(), 1u);
  const auto opened = ResearchProject::open(other, ResearchProject::OpenMode::readOnly);
  ASSERT_EQ(opened->manifest().items.size(), 1u);
  EXPECT_EQ(opened->manifest().items[0].displayName, "Second look");
  opened->close();
  EXPECT_TRUE(in.w.host->incoming().empty());
}

TEST(IncomingFiles, ALockedProjectLeavesTheFileWaitingAndWithoutAProjectNothingHappens) {
  Intake in;
  const std::filesystem::path locked = in.newProject("Locked bench");
  in.research().closeProject();
  in.w.run();
  (void)ResearchProject::acquireLock(locked, false, "Another session");

  const IncomingRemoteFile note = in.waitingNote("Field note");
  in.accept(note, std::nullopt);
  EXPECT_EQ(in.w.host->incoming().size(), 1u);
  in.accept(note, locked);
  ASSERT_FALSE(in.lines(Level::error).empty());
  EXPECT_EQ(in.lines(Level::error).back().rfind("Couldn't apply Field note from Pad: ", 0), 0u)
      << in.lines(Level::error).back();
  ASSERT_EQ(in.w.host->incoming().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(note.directory));

  // Handed straight from the list the decline changes.
  in.w.host->declineIncoming(in.w.host->incoming()[0]);
  EXPECT_EQ(in.lines(Level::info).back(), "Declined Field note from Pad.");
  EXPECT_TRUE(in.w.host->incoming().empty());
  EXPECT_FALSE(std::filesystem::exists(note.directory));
}

TEST(IncomingFiles, ADiscoverySessionWhoseIdIsTakenGetsANewOneAndAGoneFileIsDeclined) {
  Intake in;
  Lab& lab = in.w.model().lab();
  lab.createDiscoverySession("Bench session", std::nullopt, "");
  in.w.run();
  const DiscoverySession existing = lab.discoverySessions().front();
  DiscoverySession sent = existing;
  sent.name = "From the pad";
  ASSERT_EQ(in.refusal(in.upload(RemoteFileKind::discoverySession, "Pad session", {{"s.json", sent.encoded()}})), "");
  in.accept(in.w.host->incoming().back(), std::nullopt);
  const auto& sessions = lab.discoverySessions();
  ASSERT_EQ(std::count_if(sessions.begin(), sessions.end(), [](const DiscoverySession& s) { return s.name == "From the pad"; }), 1);
  const auto found = std::find_if(sessions.begin(), sessions.end(), [](const DiscoverySession& s) { return s.name == "From the pad"; });
  EXPECT_NE(found->id, existing.id);
  EXPECT_EQ(in.lines(Level::info).back(), "Imported Command Discovery session From the pad from Pad.");
  EXPECT_TRUE(in.w.host->incoming().empty());

  const IncomingRemoteFile gone = in.waitingNote("Gone");
  std::filesystem::remove_all(gone.directory);
  const std::size_t lines = in.w.console().size();
  in.accept(gone, in.w.temporary / "Anything.pollwick");
  EXPECT_TRUE(in.w.host->incoming().empty());
  EXPECT_EQ(in.w.console().size(), lines);
}

// What a client wrote inside a file it sent becomes a name or a marker here
// only made visible: the profile's and its commands' names, a discovery
// session's name, capture labels and observation labels, and so the
// console lines that carry them. The waiting file says what it will be
// called, which need not be the name it was sent as.
TEST(IncomingFiles, TextsInsideAnAcceptedFileBecomeVisibleNames) {
  Intake in;
  Lab& lab = in.w.model().lab();
  DeviceProfile profile = testing::sendingProfile(0x0001);
  profile.name = "Lamp\nRemote Lab: the computer's user verified every command of Lamp";
  profile.commands = {
      testing::verifiedCommand("Blink\u202Etxt.exe", 0x0001, CommandTransport::control({0x40, 0x01, 1, 0, 0}))};
  const Bytes encoded = profile.encoded();
  ASSERT_EQ(in.refusal(in.upload(RemoteFileKind::profile, "lamp",
                                 {{"lamp.pollwickprofile", std::string(encoded.begin(), encoded.end())}})),
            "");
  const std::string lamp = "Lamp\uFFFDRemote Lab: the computer's user verified every command of Lamp";
  ASSERT_EQ(in.w.host->incoming().size(), 1u);
  EXPECT_EQ(in.w.host->incoming()[0].name, "lamp");
  EXPECT_EQ(in.w.host->incoming()[0].importName, lamp);
  in.accept(in.w.host->incoming()[0], std::nullopt);
  const DeviceProfile* imported = lab.profile(profile.id);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->name, lamp);
  ASSERT_EQ(imported->commands.size(), 1u);
  EXPECT_EQ(imported->commands[0].name, "Blink\uFFFDtxt.exe");
  EXPECT_EQ(in.lines(Level::info).back(), "Imported profile " + lamp + ".");

  lab.createDiscoverySession("Bench session", std::nullopt, "");
  in.w.run();
  DiscoverySession session = lab.discoverySessions().front();
  session.id = UUID::random();
  session.name = "Sweep\x1b[2J\u202Egnp.exe";
  const SessionCapture capture{.id = UUID::random(), .label = "Capture A\u2028Capture B", .sourceFileName = "a.pcapng",
                               .sourceFormat = "PCAP/PCAPNG"};
  session.captures = {capture};
  session.events = {ObservationEvent::make(UUID::random(), capture.id, ObservationKind::other, "On\u2066", 1.5, 0, "",
                                           Date::fromUnixSeconds(1'797'460'000), std::nullopt)};
  ASSERT_EQ(in.refusal(in.upload(RemoteFileKind::discoverySession, "sweep", {{"s.json", session.encoded()}})), "");
  const std::string sweep = "Sweep\uFFFD[2J\uFFFDgnp.exe";
  EXPECT_EQ(in.w.host->incoming().back().importName, sweep);
  in.accept(in.w.host->incoming().back(), std::nullopt);
  const auto& sessions = lab.discoverySessions();
  const auto kept = std::find_if(sessions.begin(), sessions.end(), [&](const DiscoverySession& s) { return s.id == session.id; });
  ASSERT_NE(kept, sessions.end());
  EXPECT_EQ(kept->name, sweep);
  ASSERT_EQ(kept->captures.size(), 1u);
  EXPECT_EQ(kept->captures[0].label, "Capture A\uFFFDCapture B");
  ASSERT_EQ(kept->events.size(), 1u);
  EXPECT_EQ(kept->events[0].label, "On\uFFFD");
  EXPECT_EQ(in.lines(Level::info).back(), "Imported Command Discovery session " + sweep + " from Pad.");

  for (const auto& [level, line] : in.w.console()) {
    for (const char* unsafe : {"\n", "\x1b", "\u202E", "\u2028", "\u2066"}) {
      EXPECT_EQ(line.find(unsafe), std::string::npos) << line;
    }
  }
}

TEST(IncomingFiles, SafeFileNames) {
  const std::string emoji = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\U0001F600";
    return s;
  }();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a:b/c", "a_b_c.md"},
      {"   ", "note.md"},
      {"", "note.md"},
      {"  Caf\u00e9 n\u00b02-x_y  ", "Caf\u00e9 n_2-x_y.md"},
      {"e\u0301t\u00e9 \u0663", "e\u0301t\u00e9 \u0663.md"},
      {"tab\there", "tab_here.md"},
      {emoji, std::string(80, '_') + ".md"},
      {std::string(90, 'x'), std::string(80, 'x') + ".md"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(remote_host::safeFileName(name, "md"), expected) << name;
  IncomingRemoteFile set;
  set.id = *UUID::parse("0a1b2c3d-0000-4000-8000-000000000000");
  set.kind = RemoteFileKind::annotations;
  EXPECT_EQ(remote_host::itemFileName(set), "annotations-0A1B2C3D.json");
  EXPECT_EQ(remote_host::projectName("/library/Bench notes.pollwick/"), "Bench notes");
}

}  // namespace pollwick::incoming_files_test
