#pragma once

// Fakes of what the server's file exchange works with, free of the test
// support library so that the fuzz target and the benchmark use them too:
// a data source that answers the base requirements with nothing (the file
// exchange's requirements are the subclass's), and a server port with a
// settable clock, the audit entries it was given and a table of sessions.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pollwick/remote_server/server_transfers.hpp"

namespace pollwick::transfer_fakes {

class QuietDataSource : public RemoteLabDataSource {
 public:
  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override { return nullptr; }
  std::shared_ptr<CaptureFeedStream> captureFeed() override { return nullptr; }
  void descriptors(std::uint64_t, bool, const RemoteRequester&, RemoteLabCompletion<DescriptorsResult> done) override {
    done({});
  }
  void runCommand(const CommandRequest&, const RemoteRequester&, RemoteLabCompletion<CommandReply> done) override {
    done({});
  }
  void captureControl(const CaptureControlAction&, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    done({});
  }
  void profiles(std::optional<std::uint64_t>, RemoteLabCompletion<std::vector<DeviceProfile>> done) override {
    done({});
  }
  void uploadProfiles(std::vector<DeviceProfile>, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    done({});
  }
};

class FakePort final : public TransferServerPort {
 public:
  Date current{800'000'000};
  RemoteLabServerConfiguration config;
  std::vector<AuditEntry> audits;
  std::vector<std::shared_ptr<ServerSession>> table;

  Date now() const override { return current; }
  void recordAudit(AuditEntry entry) override { audits.push_back(std::move(entry)); }
  const RemoteLabServerConfiguration& configuration() const override { return config; }
  std::vector<ServerSession*> sessions() const override {
    std::vector<ServerSession*> list;
    for (const auto& session : table) list.push_back(session.get());
    return list;
  }
  ServerSession* session(const UUID& id) const override {
    for (const auto& session : table) {
      if (session->id() == id) return session.get();
    }
    return nullptr;
  }
};

}  // namespace pollwick::transfer_fakes
