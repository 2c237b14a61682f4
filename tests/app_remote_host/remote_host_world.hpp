#pragma once

// The Remote Lab host over an application model on a simulated bus, in the
// virtual time of one ManualExecutor: the main executor, the approvals'
// timers and the server's queue are all the world's. Servers are real
// RemoteLabServer objects on fakes (listeners that report when the test
// says, an advertiser that takes every name, no sessions) reading the
// host's feeds through DataSourceFeeds.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../remote_server/identity_store_support.hpp"
#include "../remote_server/server_fakes.hpp"
#include "app_model_world.hpp"
#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/remote_mdns/service_advertiser.hpp"
#include "pollwick/remote_server/data_source_feeds.hpp"
#include "scoped_environment.hpp"

namespace pollwick::remote_host_world {

using namespace std::chrono_literals;
using Level = ConsoleEntry::Level;

// The Remote Lab's folder (its audit log, the keys), the settings and the
// rest of the XDG folders are this test program's own, made when it starts
// and removed at its end: the tests below empty the Remote Lab folder and
// write unreadable audit files into it, which must reach neither the user's
// folders nor another test program running beside this one.
inline const bool privateFolders = [] {
  static const testing::TemporaryFolder home("pollwick-remote-host-");
  testing::usePrivateXDGFolders(home.path());
  return true;
}();

// `count` blank transfers, shared as the live store shares them.
inline std::vector<TransferPointer> events(std::size_t count) {
  std::vector<TransferPointer> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_shared<const TransferEvent>(TransferEvent{}));
  return out;
}

struct FakeAttention final : Attention {
  std::vector<Kind> requests;
  void request(Kind kind) override { requests.push_back(kind); }
};

// A store whose every operation fails as an unreadable key file would.
struct FailingStore final : IdentityStore {
  [[noreturn]] static void refuse(const char* operation) {
    throw IdentityStoreFailure(IdentityStoreError::keychain(13, operation));
  }
  LocalIdentity identity() override { refuse("read"); }
  std::vector<PinnedPeer> pinnedPeers() override { refuse("list peers"); }
  void pin(const PinnedPeer&) override { refuse("write"); }
  void remove(PinnedPeer::Role, std::string_view) override { refuse("remove peer"); }
};

struct FakeServerFactory final : RemoteLabServerFactory {
  explicit FakeServerFactory(std::shared_ptr<ManualExecutor> queue) : queue(std::move(queue)) {}

  RemoteLabServerRig make(RemoteLabServerConfiguration configuration, std::shared_ptr<IdentityStore> store,
                          std::shared_ptr<RemoteLabDataSource> source) override {
    configurations.push_back(configuration);
    RemoteLabServer::Parts parts;
    parts.queue = queue;
    parts.store = std::move(store);
    parts.feeds = std::make_shared<DataSourceFeeds>(std::move(source), queue);
    parts.listeners = std::make_shared<server_fakes::FakeListenerFactory>(listeners);
    parts.advertiser = std::make_unique<FakeServiceAdvertiser>();
    const auto clock = queue->settableClock();
    parts.now = [clock] { return Date{double(clock->now().count()) / 1e9}; };
    auto server = RemoteLabServer::create(std::move(configuration), std::move(parts));
    made.push_back(server);
    return {server, nullptr};
  }

  std::shared_ptr<ManualExecutor> queue;
  server_fakes::FakeListenerWorld listeners;
  std::vector<RemoteLabServerConfiguration> configurations;
  std::vector<std::weak_ptr<RemoteLabServer>> made;
};

// The audit log's folder, emptied (every test starts without a log).
inline std::filesystem::path emptyAuditFolder() {
  const auto folder = Lab::storageFolder("RemoteLab");
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return folder;
}

// Empties the workspace's folders before an application model reads them:
// what an earlier test saved (sequences, runs, discovery sessions,
// profiles) must not reach the next, nor the same test run again. The
// Remote Lab's folder is the audit log's (see World::Options).
struct EmptyWorkspaceFolders {
  EmptyWorkspaceFolders() {
    const auto remoteLab = Lab::storageFolder("RemoteLab");
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(xdg::applicationDataFolder(), ignored)) {
      if (entry.path() != remoteLab) std::filesystem::remove_all(entry.path(), ignored);
    }
  }
};

struct World {
  struct Options {
    std::shared_ptr<IdentityStore> store;  // an in-memory store when null
    bool keepAuditFile = false;            // else the log's folder is emptied first
    std::shared_ptr<RemoteLabServerFactory> servers;  // `servers` (fakes) when null
    std::shared_ptr<Executor> worker;                 // the world's executor when null
    std::function<void(LabEnvironment&)> adjustLab;   // what the Lab is built on
    // The capture clock on the world's virtual time, as the bus stamps its
    // transfers (else the computer's monotonic clock): for a wait on an
    // answer the bus sends, which is matched by its time.
    bool captureOnWorldClock = false;
    // The room of files on their way and waiting (the standard one when not
    // given).
    std::optional<StagingQuota> stagingQuota;
    // The research controller's worker (the world's executor when null).
    std::shared_ptr<Executor> researchWorker;
  };

  EmptyWorkspaceFolders emptied;
  testing::AppModelWorld app;
  std::shared_ptr<FakeAttention> attention = std::make_shared<FakeAttention>();
  std::shared_ptr<IdentityStore> store;
  std::shared_ptr<FakeServerFactory> servers = std::make_shared<FakeServerFactory>(app.world);
  std::vector<AddressEntry> addresses{{"eth0", "192.168.1.20"}};
  std::filesystem::path temporary;
  std::shared_ptr<RemoteLabModel> host;

  World() : World(Options{}) {}
  explicit World(Options options)
      : app([&options](AppModelEnvironment& environment) {
          environment.adjustLab = options.adjustLab;
          if (options.captureOnWorldClock) {
            environment.uptime = std::make_shared<ClockUptimeSource>(environment.main->clock());
          }
          if (options.researchWorker) environment.research.worker = options.researchWorker;
        }),
        store(options.store ? options.store
                            : std::make_shared<InMemoryIdentityStore>(identity_store_support::scalarOf(9))) {
    if (!options.keepAuditFile) emptyAuditFolder();
    // Every test starts from the defaults (the settings file is the process's).
    app.settings->remove(RemoteLabModel::portSetting);
    app.settings->remove(RemoteLabModel::sharePayloadsSetting);
    std::string pattern = (std::filesystem::temp_directory_path() / "remote-host-world-XXXXXX").string();
    temporary = ::mkdtemp(pattern.data());
    RemoteLabEnvironment environment;
    environment.main = app.world;
    environment.timers = app.world;
    environment.worker = options.worker ? options.worker : app.world;
    environment.settings = app.settings;
    environment.attention = attention;
    environment.store = store;
    environment.servers = options.servers ? options.servers : servers;
    environment.computerName = [] { return std::string("Bench"); };
    environment.addresses = [this] { return addresses; };
    environment.temporaryBase = temporary;
    environment.stagingQuota = options.stagingQuota;
    environment.now = [] { return Date::fromUnixSeconds(1'797'460'000); };
    host = RemoteLabModel::create(std::move(environment));
    app.model->setRemoteLab(host);
  }
  ~World() {
    host.reset();
    app.world->runReady();
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  AppModel& model() { return *app.model; }
  void run() { app.world->runReady(); }
  void advance(std::chrono::nanoseconds by) { app.world->advance(by); }
  // The last server made, while it lives.
  std::shared_ptr<RemoteLabServer> server() { return servers->made.empty() ? nullptr : servers->made.back().lock(); }
  // Starts the Remote Lab and lets its listener come up.
  void startRunning() {
    host->start();
    run();
    ASSERT_FALSE(servers->listeners.made.empty()) << host->state().description() << " " << host->lastError().value_or("");
    servers->listeners.made.back()->onReport(ListenerReport::ready());
    run();
  }
  // Runs `work` on the server's queue (the world's executor) now.
  void onServer(std::function<void(RemoteLabServer&)> work) {
    host->server()->onQueue(std::move(work));
    run();
  }
  std::vector<std::pair<Level, std::string>> console() {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& e : model().console.entries()) out.emplace_back(e.level, e.message);
    return out;
  }
  std::vector<std::string> lines(Level level) {
    std::vector<std::string> out;
    for (const auto& e : model().console.entries()) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }
  // Runs the main executor until `done` holds; background readers work on
  // their own threads meanwhile.
  void await(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
      run();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// A staging folder under `folder` holding `files` (path → bytes), handed
// over as the server hands over a received upload.
inline ReceivedUpload stagedUpload(const std::filesystem::path& folder, RemoteFileKind kind, std::string name,
                                   std::vector<std::pair<std::string, std::string>> files, std::string note = {}) {
  ReceivedUpload u;
  u.manifest.transferID = UUID::random();
  u.manifest.kind = kind;
  u.manifest.name = std::move(name);
  u.manifest.note = std::move(note);
  u.directory = folder / ("staging-" + u.manifest.transferID.text());
  std::filesystem::create_directories(u.directory);
  for (const auto& [path, bytes] : files) {
    const auto target = u.directory / path;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
    u.manifest.files.push_back(TransferFile{path, static_cast<std::int64_t>(bytes.size()), ""});
  }
  return u;
}

// Hands the upload to the host and runs the world until it is answered.
inline RemoteLabAnswer<std::string> receive(World& w, const ReceivedUpload& upload) {
  std::optional<RemoteLabAnswer<std::string>> answer;
  const RemoteRequester pad{"Pad", std::string(32, 'a'), PermissionLevel::captureControl, false};
  w.host->dataSource()->receiveUpload(upload, pad, [&](RemoteLabAnswer<std::string> a) { answer = std::move(a); });
  w.run();
  return answer.value_or(RemoteLabError("no answer"));
}

// An audit entry of a client at `seconds` since 2001.
inline AuditEntry entryAt(double seconds, std::string request = "Read descriptors",
                          AuditResult result = AuditResult::allowed) {
  AuditEntry entry;
  entry.id = UUID::random();
  entry.date = Date{seconds};
  entry.client = "Pad";
  entry.fingerprint = std::string(32, 'a');
  entry.address = "192.168.1.30";
  entry.request = std::move(request);
  entry.required = PermissionLevel::viewOnly;
  entry.granted = PermissionLevel::deviceDiagnostics;
  entry.result = result;
  entry.detail = "Device 7.";
  return entry;
}

}  // namespace pollwick::remote_host_world
