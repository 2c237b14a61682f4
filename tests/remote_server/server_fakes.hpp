#pragma once

// Fakes of the server's listener, sessions and feeds for tests on a
// ManualExecutor.

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_server/server_listener.hpp"

namespace pollwick::server_fakes {

// Listeners that report only when the test says so.
struct FakeListenerWorld {
  struct Made {
    ListenerParameters parameters;
    std::function<void(ListenerReport)> onReport;
    bool cancelled = false;
    std::uint16_t port = 0;
  };
  std::vector<std::shared_ptr<Made>> made;
  std::vector<int> failCodes;  // the next makes throw these, in order
  std::uint16_t nextPort = 40000;
};

class FakeListener final : public ServerListener {
 public:
  explicit FakeListener(std::shared_ptr<FakeListenerWorld::Made> made) : made_(std::move(made)) {}
  std::optional<std::uint16_t> port() const override {
    return made_->cancelled ? std::nullopt : std::optional<std::uint16_t>(made_->port);
  }
  void start(std::function<void(ListenerReport)> onReport, ConnectionHandler) override {
    made_->onReport = std::move(onReport);
  }
  void cancel() override { made_->cancelled = true; }

 private:
  std::shared_ptr<FakeListenerWorld::Made> made_;
};

class FakeListenerFactory final : public ListenerFactory {
 public:
  explicit FakeListenerFactory(FakeListenerWorld& world) : world_(world) {}
  std::unique_ptr<ServerListener> make(const ListenerParameters& parameters) override {
    if (!world_.failCodes.empty()) {
      const int code = world_.failCodes.front();
      world_.failCodes.erase(world_.failCodes.begin());
      fail(ListenerCreationError{code, code == EADDRINUSE ? "Address already in use" : "Permission denied"});
    }
    auto made = std::make_shared<FakeListenerWorld::Made>();
    made->parameters = parameters;
    made->port = parameters.port == 0 ? world_.nextPort++ : parameters.port;
    world_.made.push_back(made);
    return std::make_unique<FakeListener>(made);
  }

 private:
  FakeListenerWorld& world_;
};

// A session whose phase and client the test sets; it records what it is
// sent. `log` is shared with the test to see the order of everything.
class FakeSession final : public ServerSessionPort {
 public:
  FakeSession(std::vector<std::string>& log, ConnectedClient client, SessionPhase phase)
      : log_(log), client_(std::move(client)), phase_(phase) {}
  UUID id() const override { return client_.id; }
  SessionPhase phase() const override { return phase_; }
  void setPhase(SessionPhase phase) override { phase_ = phase; }
  ConnectedClient client() const override { return client_; }
  StreamCursor* cursor() override { return cursor_ ? &*cursor_ : nullptr; }
  void sendDevicesDelta(const DeviceDelta& delta) override { deltas.push_back(delta); }
  void sendStatistics(const SessionStatistics& sample) override { samples.push_back(sample); }
  void closeWithBye(const std::string& reason, bool reconnect) override {
    log_.push_back("bye " + client_.name + " " + reason + (reconnect ? " reconnect" : ""));
  }

  std::optional<StreamCursor> cursor_;
  std::vector<DeviceDelta> deltas;
  std::vector<SessionStatistics> samples;

 private:
  std::vector<std::string>& log_;
  ConnectedClient client_;
  SessionPhase phase_;
};

// Feeds the test pushes into; the handlers are called on the test's thread.
class FakeFeeds final : public ServerFeedSource {
 public:
  struct Subscription final : FeedSubscription {
    explicit Subscription(int& cancels) : cancels_(cancels) {}
    void cancel() override { ++cancels_; }
    int& cancels_;
  };
  std::unique_ptr<FeedSubscription> watchDevices(std::function<void(std::vector<USBDevice>)> onList) override {
    devices = std::move(onList);
    ++watches;
    return std::make_unique<Subscription>(cancels);
  }
  std::unique_ptr<FeedSubscription> watchCaptureFeed(std::function<void(CaptureFeed)> onFeed) override {
    capture = std::move(onFeed);
    ++watches;
    return std::make_unique<Subscription>(cancels);
  }
  std::function<void(std::vector<USBDevice>)> devices;
  std::function<void(CaptureFeed)> capture;
  int watches = 0;
  int cancels = 0;
};

// Records the engine calls in the shared log.
class RecordingEngine final : public ServerEngine {
 public:
  explicit RecordingEngine(std::vector<std::string>& log) : log_(log) {}
  void pumpBatches(ServerSessionPort& session) override {
    ++pumps;
    if (onPump) onPump(session);
  }
  void parkTransfers(ServerSessionPort& session) override { log_.push_back("park " + session.client().name); }
  void discardAllTransfers() override { log_.push_back("discard"); }
  void sweepTransfers(Date) override { ++sweeps; }
  int pumps = 0;
  int sweeps = 0;
  std::function<void(ServerSessionPort&)> onPump;  // after counting

 private:
  std::vector<std::string>& log_;
};

}  // namespace pollwick::server_fakes
