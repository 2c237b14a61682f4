// The file exchange between the real server and client over TLS on
// 127.0.0.1: permission checks of every request kind at the levels around
// the one it needs, changed while the session runs; downloads and uploads
// verified byte for byte; transfers that continue after the connection is
// cut; a peer that goes away mid-transfer; a source file that changes while
// it is sent. Transfers live in a temporary folder whose tree is compared
// before and after, so nothing lands outside its folder.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <utility>

#include "external_tools.hpp"
#include "pollwick/core/bytes/file_hashing.hpp"
#include "transfers_lab.hpp"

namespace pollwick::transfers_e2e {

using Kind = RemoteLabClientError::Kind;

inline void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// The last audit entry naming `request`'s words.
inline std::optional<AuditEntry> lastAudit(const std::vector<AuditEntry>& log, const std::string& words) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->request.find(words) != std::string::npos) return *it;
  }
  return std::nullopt;
}

// One world: a temporary root, the server and the client connected directly
// or through a relay.
struct World {
  testing::TemporaryFolder root{"pollwick-e2e-transfers-"};
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  std::unique_ptr<ServerSide> lab;
  std::unique_ptr<Relay> relay;
  std::unique_ptr<ClientSide> pad;
  std::set<std::string> before;

  explicit World(PermissionLevel level, bool relayed = false) {
    fs::create_directories(root.path() / "host");
    fs::create_directories(root.path() / "pad");
    lab = std::make_unique<ServerSide>(loop, root.path(), 3, level);
    if (relayed) relay = std::make_unique<Relay>(lab->port);
    pad = std::make_unique<ClientSide>(loop, 3);
  }
  ~World() {
    pad.reset();
    relay.reset();
    lab.reset();
    loop->stop();
  }
  bool connect() { return pad->connect(*lab, relay ? relay->port : lab->port); }
  std::string fingerprint() const { return LocalIdentity::software(scalarOf(3)).fingerprint(); }
  void setPermission(PermissionLevel level) {
    const std::string fp = fingerprint();
    lab->run([level, fp](RemoteLabServer& s) { s.setPermission(level, fp); });
  }
  // Writes the host's a.bin (`aBin`), empty and c.txt, and offers them as
  // `fileID` under the paths `items` gives each (in transfer order).
  void offerHostFiles(const std::string& fileID, const std::string& name, const std::string& aBin,
                      const std::vector<std::pair<std::string, std::string>>& items) {
    const fs::path host = root.path() / "host";
    writeFile(host / "a.bin", aBin);
    writeFile(host / "empty", "");
    writeFile(host / "c.txt", "the third file\n");
    ExportedFile file;
    file.kind = RemoteFileKind::capture;
    file.name = name;
    for (const auto& [path, hostName] : items) file.items.push_back({path, host / hostName});
    lab->source->exports[fileID] = file;
  }
  // The files the host offers as "three": a.bin (300 KiB), empty, c.txt.
  void offerThree() {
    offerHostFiles("three", "Three files", randomBytes(300 * 1024, 1),
                   {{"a.bin", "a.bin"}, {"sub/empty", "empty"}, {"c.txt", "c.txt"}});
  }
  std::vector<OutgoingTransfer::LocalFile> annotations() {
    const fs::path pad = root.path() / "pad";
    writeFile(pad / "notes.json", R"({"notes":["one","two"]})");
    writeFile(pad / "big.bin", randomBytes(700 * 1024, 2));
    return {{"notes.json", pad / "notes.json"}, {"data/big.bin", pad / "big.bin"}};
  }
  // Files made since `before` other than in the allowed folders.
  std::vector<std::string> strays(const std::vector<std::string>& allowed) {
    std::vector<std::string> out;
    for (const auto& path : listTree(root.path())) {
      if (before.count(path)) continue;
      bool inside = false;
      for (const auto& prefix : allowed) inside = inside || path.rfind(prefix, 0) == 0;
      if (!inside) out.push_back(path);
    }
    return out;
  }
};

// --- Permissions ---

struct RequestKind {
  const char* name;
  PermissionLevel required;
  std::string auditWords;  // in the audit entry's request text
  std::string call;        // the data source's call, when allowed
  // Sends the request; the completion gets the error, or nothing.
  std::function<void(World&, std::function<void(std::optional<RemoteLabClientError>)>)> send;
};

template <class T>
ClientCompletion<T> reportError(std::function<void(std::optional<RemoteLabClientError>)> done) {
  return [done](ClientOutcome<T> outcome) {
    if (auto* error = std::get_if<RemoteLabClientError>(&outcome)) {
      done(*error);
    } else {
      done(std::nullopt);
    }
  };
}

TEST(RemoteLabTransfersEndToEnd, EveryRequestKindIsCheckedAgainstTheLevelSetWhileConnected) {
  World w(PermissionLevel::viewOnly);
  w.offerThree();
  ASSERT_TRUE(w.connect());
  const auto files = w.annotations();
  std::vector<RequestKind> kinds = {
      {"download", PermissionLevel::viewOnly, "three", "exportFile three",
       [](World& w, auto done) {
         w.pad->client->transfers().download("three", w.root.path() / "pad" / "downloads", UUID::random(),
                                              reportError<DownloadedFile>(done));
       }},
      {"descriptors", PermissionLevel::deviceDiagnostics, "escriptor", "descriptors 7",
       [](World& w, auto done) { w.pad->client->requests().descriptors(7, true, reportError<DescriptorsReply>(done)); }},
      {"command", PermissionLevel::verifiedCommandExecution, "ommand", "command 7",
       [](World& w, auto done) {
         w.pad->client->requests().runCommand(7, UUID::random(), UUID::random(), reportError<CommandReply>(done));
       }},
      {"marker", PermissionLevel::captureControl, "marker", "captureControl Add marker \"here\"",
       [](World& w, auto done) {
         w.pad->client->requests().captureControl(CaptureControlAction::addMarker("here"),
                                                  reportError<CaptureControlReply>(done));
       }},
      {"profiles", PermissionLevel::testAutomation, "rofile", "uploadProfiles 0",
       [](World& w, auto done) { w.pad->client->requests().uploadProfiles({}, reportError<std::string>(done)); }},
      {"upload", PermissionLevel::captureControl, "Notes", "receiveUpload Notes",
       [files](World& w, auto done) {
         w.pad->client->transfers().upload(RemoteFileKind::annotations, "Notes", "", files, UUID::random(),
                                            reportError<TransferPhase>(done));
       }},
  };
  for (const RequestKind& kind : kinds) {
    const int required = static_cast<int>(kind.required);
    for (int level = required - 1; level <= required + 1; ++level) {
      if (level < 0 || level > static_cast<int>(PermissionLevel::testAutomation)) continue;
      SCOPED_TRACE(fmt::format("{} at level {}", kind.name, level));
      const auto granted = static_cast<PermissionLevel>(level);
      w.setPermission(granted);
      const std::size_t callsBefore = w.lab->source->calls().size();
      auto result = std::make_shared<std::promise<std::optional<RemoteLabClientError>>>();
      auto future = result->get_future();
      auto once = std::make_shared<std::atomic<int>>(0);
      kind.send(w, [result, once](std::optional<RemoteLabClientError> error) {
        if (once->fetch_add(1) == 0) result->set_value(std::move(error));
      });
      ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "no answer";
      const auto error = future.get();
      const auto calls = w.lab->source->calls();
      const auto entry = lastAudit(w.lab->audit(), kind.auditWords);
      ASSERT_TRUE(entry) << "no audit entry";
      if (level < required) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, Kind::refused);
        EXPECT_EQ(error->message(),
                  fmt::format("This needs {}. The computer granted {}.", title(kind.required), title(granted)));
        EXPECT_EQ(entry->result, AuditResult::refused);
        EXPECT_EQ(entry->detail,
                  fmt::format("Permission {} is below {}.", title(granted), title(kind.required)));
        EXPECT_EQ(calls.size(), callsBefore) << "the host was asked: " << calls.back();
      } else {
        EXPECT_FALSE(error) << error->message();
        EXPECT_NE(entry->result, AuditResult::refused);
        ASSERT_GT(calls.size(), callsBefore);
        EXPECT_EQ(calls[callsBefore], kind.call);
      }
      EXPECT_EQ(once->load(), 1);
    }
  }
}

// --- Downloads and uploads ---

TEST(RemoteLabTransfersEndToEnd, AServerOfTheFirstMinorVersionFailsEveryTransferWithTheFileExchangeText) {
  World w(PermissionLevel::testAutomation);
  w.offerThree();
  // Its Hello states no minor version, as the first servers' did.
  w.lab->run([](RemoteLabServer& s) { s.setAnnouncedMinor(std::nullopt); });
  w.before = listTree(w.root.path());
  ASSERT_TRUE(w.connect());

  Outcome<DownloadedFile> download;
  w.pad->client->transfers().download("three", w.root.path() / "pad" / "downloads", UUID::random(),
                                      download.completion());
  const auto got = download.wait();
  ASSERT_TRUE(got) << "the download never ended";
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(*got));
  EXPECT_EQ(std::get<RemoteLabClientError>(*got), RemoteLabClientError::featureUnavailable(RemoteFeature::fileExchange));

  const auto files = w.annotations();
  w.before = listTree(w.root.path());
  Outcome<TransferPhase> upload;
  w.pad->client->transfers().upload(RemoteFileKind::annotations, "Notes", "", files, UUID::random(),
                                    upload.completion());
  const auto sent = upload.wait();
  ASSERT_TRUE(sent) << "the upload never ended";
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(*sent));
  EXPECT_EQ(std::get<RemoteLabClientError>(*sent), RemoteLabClientError::featureUnavailable(RemoteFeature::fileExchange));

  // Nothing was asked of the host, and nothing was made on either side.
  EXPECT_EQ(w.lab->source->calls(), std::vector<std::string>{});
  EXPECT_EQ(w.strays({}), std::vector<std::string>{});
}

TEST(RemoteLabTransfersEndToEnd, ThreeFilesDownloadAndAnnotationsUploadIntact) {
  World w(PermissionLevel::captureControl);
  w.offerThree();
  w.before = listTree(w.root.path());
  ASSERT_TRUE(w.connect());

  const UUID downloadID = UUID::random();
  Outcome<DownloadedFile> download;
  w.pad->client->transfers().download("three", w.root.path() / "pad" / "downloads", downloadID, download.completion());
  const auto got = download.wait();
  ASSERT_TRUE(got) << "the download never ended";
  ASSERT_TRUE(std::holds_alternative<DownloadedFile>(*got)) << std::get<RemoteLabClientError>(*got).message();
  const DownloadedFile& file = std::get<DownloadedFile>(*got);
  EXPECT_EQ(file.directory, w.root.path() / "pad" / "downloads" / downloadID.text());
  ASSERT_EQ(file.manifest.files.size(), 3u);
  const auto& items = w.lab->source->exports["three"].items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(FileHashing::sha256(file.url(items[i].path)), FileHashing::sha256(items[i].url)) << items[i].path;
    EXPECT_EQ(fs::file_size(file.url(items[i].path)), fs::file_size(items[i].url));
  }
  EXPECT_EQ(w.strays({"pad/downloads/" + downloadID.text()}), std::vector<std::string>{"pad/downloads"});

  const auto files = w.annotations();
  w.before = listTree(w.root.path());
  const UUID uploadID = UUID::random();
  Outcome<TransferPhase> upload;
  w.pad->client->transfers().upload(RemoteFileKind::annotations, "Notes", "from the pad", files, uploadID,
                                    upload.completion());
  const auto sent = upload.wait();
  ASSERT_TRUE(sent) << "the upload never reached the host";
  ASSERT_TRUE(std::holds_alternative<TransferPhase>(*sent)) << std::get<RemoteLabClientError>(*sent).message();
  EXPECT_EQ(std::get<TransferPhase>(*sent).kind(), TransferPhase::Kind::awaitingAcceptance);
  const auto received = w.lab->source->received();
  ASSERT_EQ(received.size(), 1u);
  for (const auto& f : files) EXPECT_EQ(FileHashing::sha256(received[0] / f.path), FileHashing::sha256(f.url)) << f.path;

  w.lab->transfers->resolveUpload(uploadID, true, "Added to the project.");
  std::optional<TransferStatus> decided;
  for (int i = 0; i < 3000 && !decided; ++i) {
    while (auto update = w.pad->client->transferUpdates()->pop()) {
      if (update->transferID == uploadID && update->phase.isTerminal()) decided = *update;
    }
    if (!decided) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(decided) << "no decision arrived";
  EXPECT_EQ(decided->phase, (TransferPhase{TransferPhase::Accepted{"Added to the project."}}));
  EXPECT_EQ(upload.count(), 1u);
  // Only the host's copy is new: the upload's staging folder is gone, its
  // empty root stays until the server stops.
  EXPECT_EQ(w.strays({"host-inbox", "staging/Pollwick-RemoteLab-"}), std::vector<std::string>{});
  EXPECT_EQ(listTree(w.lab->transfers->stagingRoot()), std::set<std::string>{});
}

// --- Cuts, departures and changes mid-transfer ---

// Every audit entry's request text, for the messages below.
inline std::string requestsOf(const std::vector<AuditEntry>& log) {
  std::string out;
  for (const auto& e : log) out += e.request + " / " + e.detail + "\n";
  return out;
}

inline std::size_t countAudits(const std::vector<AuditEntry>& log, const std::string& words) {
  std::size_t n = 0;
  for (const auto& e : log) n += e.request.find(words) != std::string::npos;
  return n;
}

// A download of `big` bytes in a.bin beside an empty file and a small one.
inline void offerBig(World& w, std::size_t big) {
  w.offerHostFiles("big", "Big", randomBytes(big, 5), {{"empty", "empty"}, {"a.bin", "a.bin"}, {"c.txt", "c.txt"}});
}

TEST(RemoteLabTransfersEndToEnd, ADownloadAndAnUploadContinueAfterTheConnectionIsCut) {
  World w(PermissionLevel::captureControl, true);
  offerBig(w, 6 * 1024 * 1024);
  w.before = listTree(w.root.path());
  ASSERT_TRUE(w.connect());

  // The download: held after 2 MiB towards the client, then cut.
  w.relay->holdDownAfter(2 * 1024 * 1024);
  const UUID downloadID = UUID::random();
  Outcome<DownloadedFile> download;
  w.pad->client->transfers().download("big", w.root.path() / "pad" / "downloads", downloadID, download.completion());
  ASSERT_TRUE(w.relay->waitHolding());
  EXPECT_EQ(download.count(), 0u);
  w.relay->cut();
  const auto got = download.wait();
  ASSERT_TRUE(got) << "the download never ended";
  ASSERT_TRUE(std::holds_alternative<DownloadedFile>(*got)) << std::get<RemoteLabClientError>(*got).message();
  for (const auto& item : w.lab->source->exports["big"].items) {
    EXPECT_EQ(FileHashing::sha256(std::get<DownloadedFile>(*got).url(item.path)), FileHashing::sha256(item.url))
        << item.path;
  }
  EXPECT_GE(w.relay->connections(), 2);
  auto log = w.lab->audit();
  EXPECT_EQ(countAudits(log, "Resume download"), 1u) << requestsOf(log);
  // Inside the large second file, where the client's disk said.
  const auto resumed = lastAudit(log, "Resume download");
  ASSERT_TRUE(resumed);
  EXPECT_NE(resumed->request.find(" at file 1, byte "), std::string::npos) << resumed->request;

  // The upload: held after 2 MiB towards the server, then cut.
  const fs::path pad = w.root.path() / "pad";
  writeFile(pad / "big.bin", randomBytes(6 * 1024 * 1024, 6));
  writeFile(pad / "notes.json", "{}");
  const std::vector<OutgoingTransfer::LocalFile> files{{"notes.json", pad / "notes.json"},
                                                       {"big.bin", pad / "big.bin"}};
  const int connectionsBefore = w.relay->connections();
  w.relay->holdUpAfter(2 * 1024 * 1024);
  Outcome<TransferPhase> upload;
  w.pad->client->transfers().upload(RemoteFileKind::annotations, "Notes", "", files, UUID::random(),
                                    upload.completion());
  ASSERT_TRUE(w.relay->waitHolding());
  EXPECT_EQ(upload.count(), 0u);
  w.relay->cut();
  const auto sent = upload.wait();
  ASSERT_TRUE(sent) << "the upload never ended";
  ASSERT_TRUE(std::holds_alternative<TransferPhase>(*sent)) << std::get<RemoteLabClientError>(*sent).message();
  EXPECT_EQ(std::get<TransferPhase>(*sent).kind(), TransferPhase::Kind::awaitingAcceptance);
  EXPECT_GT(w.relay->connections(), connectionsBefore);
  const auto received = w.lab->source->received();
  ASSERT_EQ(received.size(), 1u);
  for (const auto& f : files) EXPECT_EQ(FileHashing::sha256(received[0] / f.path), FileHashing::sha256(f.url));
  log = w.lab->audit();
  EXPECT_EQ(countAudits(log, "Resume upload"), 1u) << requestsOf(log);
  const auto continued = lastAudit(log, "Resume upload");
  ASSERT_TRUE(continued);
  EXPECT_EQ(continued->detail.rfind("Continuing at file 1, byte ", 0), 0u) << continued->detail;
  EXPECT_EQ(download.count(), 1u);
  EXPECT_EQ(upload.count(), 1u);
  EXPECT_EQ(w.strays({"pad/downloads/" + downloadID.text(), "pad/big.bin", "pad/notes.json", "host-inbox",
                      "staging/Pollwick-RemoteLab-"}),
            std::vector<std::string>{"pad/downloads"});
}

TEST(RemoteLabTransfersEndToEnd, APeerLeavingMidTransferEndsItWithNothingLeft) {
  World w(PermissionLevel::captureControl, true);
  offerBig(w, 4 * 1024 * 1024);
  const fs::path pad = w.root.path() / "pad";
  // More than the server's credit lets out before the hold, so the close
  // comes before the last chunk could leave.
  writeFile(pad / "big.bin", randomBytes(16 * 1024 * 1024, 7));
  w.before = listTree(w.root.path());
  ASSERT_TRUE(w.connect());

  // The client closes during an upload: the caller hears at once, the
  // server parks what it staged.
  const std::vector<OutgoingTransfer::LocalFile> files{{"big.bin", pad / "big.bin"}};
  w.relay->holdUpAfter(1024 * 1024);
  Outcome<TransferPhase> upload;
  w.pad->client->transfers().upload(RemoteFileKind::annotations, "Notes", "", files, UUID::random(),
                                    upload.completion());
  ASSERT_TRUE(w.relay->waitHolding());
  w.pad->client->close();
  w.relay->release();
  const auto sent = upload.wait();
  ASSERT_TRUE(sent) << "the upload never ended";
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(*sent));
  EXPECT_EQ(std::get<RemoteLabClientError>(*sent).message(), RemoteLabClient::userClosedTransferText);
  EXPECT_EQ(upload.count(), 1u);
  EXPECT_TRUE(w.lab->source->received().empty());

  // The server's user disconnects the client during a download. The Bye
  // comes after the chunks already on their way, unless the server's close
  // resets the connection first (the client's credit waits unread there):
  // then the client saw a lost connection, comes back and finishes.
  w.pad = std::make_unique<ClientSide>(w.loop, 3);
  ASSERT_TRUE(w.connect());
  w.relay->holdDownAfter(1024 * 1024);
  Outcome<DownloadedFile> download;
  w.pad->client->transfers().download("big", pad / "downloads", UUID::random(), download.completion());
  ASSERT_TRUE(w.relay->waitHolding());
  w.lab->run([](RemoteLabServer& s) {
    std::vector<UUID> ids;
    for (const auto& [id, session] : s.sessions()) ids.push_back(id);
    for (const UUID& id : ids) s.disconnect(id);
  });
  w.relay->release();
  const auto got = download.wait();
  ASSERT_TRUE(got) << "the download never ended";
  const auto log = w.lab->audit();
  if (const auto* error = std::get_if<RemoteLabClientError>(&*got)) {
    const std::string text = error->message();
    EXPECT_EQ(error->kind, Kind::transferFailed) << text;
    EXPECT_EQ(text, "Disconnected: Disconnected by the computer user. The transfer stopped.");
    EXPECT_EQ(listTree(pad / "downloads"), std::set<std::string>{});
    EXPECT_EQ(countAudits(log, "Resume download"), 0u) << requestsOf(log);
  } else {
    const auto& file = std::get<DownloadedFile>(*got);
    for (const auto& item : w.lab->source->exports["big"].items) {
      EXPECT_EQ(FileHashing::sha256(file.url(item.path)), FileHashing::sha256(item.url)) << item.path;
    }
    EXPECT_EQ(countAudits(log, "Resume download"), 1u) << requestsOf(log);
    fs::remove_all(file.directory);
  }
  EXPECT_EQ(download.count(), 1u);
  EXPECT_TRUE(w.lab->source->received().empty());
  EXPECT_EQ(w.strays({"pad/downloads", "staging/Pollwick-RemoteLab-"}), std::vector<std::string>{});
  EXPECT_EQ(listTree(pad / "downloads"), std::set<std::string>{});
}

TEST(RemoteLabTransfersEndToEnd, AFileChangedWhileItIsSentFailsTheDownloadAndLeavesNothing) {
  World w(PermissionLevel::viewOnly, true);
  offerBig(w, 4 * 1024 * 1024);
  w.before = listTree(w.root.path());
  ASSERT_TRUE(w.connect());
  w.relay->holdDownAfter(1024 * 1024);
  Outcome<DownloadedFile> download;
  w.pad->client->transfers().download("big", w.root.path() / "pad" / "downloads", UUID::random(),
                                      download.completion());
  ASSERT_TRUE(w.relay->waitHolding());
  // Same size, other bytes: only the hash tells.
  writeFile(w.root.path() / "host" / "a.bin", randomBytes(4 * 1024 * 1024, 8));
  w.relay->release();
  const auto got = download.wait();
  ASSERT_TRUE(got) << "the download never ended";
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(*got));
  EXPECT_EQ(std::get<RemoteLabClientError>(*got).kind, Kind::transferFailed)
      << std::get<RemoteLabClientError>(*got).message();
  EXPECT_EQ(download.count(), 1u);
  EXPECT_EQ(w.strays({"pad/downloads"}), std::vector<std::string>{});
  EXPECT_EQ(listTree(w.root.path() / "pad" / "downloads"), std::set<std::string>{});
}

}  // namespace pollwick::transfers_e2e
