#pragma once

// The client's requests: the one request-ID counter every client message
// with a request ID takes its number from, the table of requests waiting for
// their final reply (each with its time-out and, for Direct Analysis and
// test runs, a handler of the interim replies), the check whether the
// server offers a feature, and the typed operations built on `request`.
//
// Everything runs on the client's executor (ClientLink). The operations may
// be called from any thread: they post their work there, and their
// completion is called there exactly once. A request ends with exactly one
// of: its final reply, a refusal, its time-out, the end of the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_client/client_link.hpp"
#include "pollwick/remote_client/remote_lab_client_error.hpp"
#include "pollwick/remote_wire/messages.hpp"

namespace pollwick {

class ClientRequests {
 public:
  using ProgressHandler = std::function<void(const ServerMessage&)>;
  using MessageBuilder = std::function<ClientMessage(std::uint32_t requestID)>;

  // The time a Direct Analysis `start` and a test run's `start` may wait.
  static constexpr std::chrono::seconds directAnalysisStartTimeout{900};
  static constexpr std::chrono::seconds testRunStartTimeout{21'600};

  // `requestTimeout` is the time the other typed operations wait.
  // Destroying the table fails every waiting request with
  // disconnected("Closed.").
  ClientRequests(ClientLink& link, std::chrono::nanoseconds requestTimeout);
  ~ClientRequests();
  ClientRequests(const ClientRequests&) = delete;
  ClientRequests& operator=(const ClientRequests&) = delete;

  std::chrono::nanoseconds requestTimeout() const { return requestTimeout_; }

  // --- On the client's executor ---

  // Takes the next request ID: 1, 2, ..., 4294967295, then 1 again; 0 is
  // never handed out.
  std::uint32_t takeRequestID();
  // The ID the next message takes.
  std::uint32_t nextRequestID() const { return nextRequestID_; }
  // Sets the ID the next message takes (0 counts as 1).
  void setNextRequestID(std::uint32_t id) { nextRequestID_ = id == 0 ? 1 : id; }

  // Routes a server message that may answer a request: descriptors,
  // commandResult, captureControlResult, profile and files complete their
  // request, a directAnalysisResult or testRunResult completes it when
  // final and goes to its progress handler otherwise. True when the message
  // is of one of those cases (whether or not a request still waited).
  bool handleReply(const ServerMessage& message);
  // Fails the request the refusal names with `refused`, after handing the
  // refusal to the refusal observer (the transfer table ends the transfer
  // bound to that ID).
  void handleRefusal(const Refusal& refusal);
  // Who hears of every refusal first (one observer; a later call replaces it).
  void setRefusalObserver(std::function<void(const Refusal&)> observer) { refusalObserver_ = std::move(observer); }
  // The connection ended: every waiting request fails with `disconnected`
  // carrying the reason ("Closed." when it is empty); nothing is re-sent.
  void connectionLost(const std::string& reason);

  std::size_t pendingCount() const { return pending_.size(); }

  // --- From any thread; the completion runs on the client's executor ---

  // Whether the server of the current session offers the feature.
  void serverSupports(RemoteFeature feature, std::function<void(bool)> done);

  // The generic request: without an active session it fails with
  // disconnected("Not connected.") and takes no ID; otherwise it takes an ID
  // and builds the message; when the message needs a feature the server
  // lacks it fails with featureUnavailable (the ID stays used, nothing is
  // sent); otherwise it waits for the final reply, sent at most `timeout`
  // after the send (interim replies do not extend it).
  void request(std::chrono::nanoseconds timeout, ProgressHandler progress, MessageBuilder build,
               ClientCompletion<ServerMessage> done);

  // The typed operations. A final reply of another case fails with
  // protocolError("unexpected reply").
  void directAnalysis(DirectAnalysisAction action, std::function<void(const DirectAnalysisReply&)> progress,
                      ClientCompletion<DirectAnalysisReply> done);
  void testRun(TestRunAction action, std::function<void(const TestRunUpdate&)> progress,
               ClientCompletion<TestRunUpdate> done);
  void files(std::vector<RemoteFileKind> kinds, ClientCompletion<FileListReply> done);
  void descriptors(std::uint64_t deviceID, bool readFromDevice, ClientCompletion<DescriptorsReply> done);
  void runCommand(std::uint64_t deviceID, UUID profileID, UUID commandID, ClientCompletion<CommandReply> done);
  void captureControl(CaptureControlAction action, ClientCompletion<CaptureControlReply> done);
  void profiles(std::optional<std::uint64_t> deviceID, ClientCompletion<std::vector<DeviceProfile>> done);
  void uploadProfiles(std::vector<DeviceProfile> profiles, ClientCompletion<std::string> done);

 private:
  struct Pending {
    ClientCompletion<ServerMessage> done;
    ProgressHandler progress;
  };

  void startRequest(std::chrono::nanoseconds timeout, ProgressHandler progress, const MessageBuilder& build,
                    ClientCompletion<ServerMessage> done);
  void expire(std::uint32_t id);
  std::optional<Pending> take(std::uint32_t id);

  ClientLink& link_;
  std::chrono::nanoseconds requestTimeout_;
  std::uint32_t nextRequestID_ = 1;
  std::map<std::uint32_t, Pending> pending_;
  std::function<void(const Refusal&)> refusalObserver_;
  // Tasks posted to the executor hold this weakly, so a time-out or a hop
  // that runs after the table is gone does nothing.
  std::shared_ptr<ClientRequests*> self_;
};

}  // namespace pollwick
