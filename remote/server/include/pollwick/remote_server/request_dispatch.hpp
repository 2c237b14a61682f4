#pragma once

// What the server does with the messages of an active session: the
// permission check, the stream subscription with its credit and resync
// queue, small refusals, the client's Bye, and the requests served by the
// host's data source. Those run as tasks on a task executor, at most eight
// per session; their answers come back to the server's queue, where the
// reply is sent and the audit entry recorded, unless the session has gone.
// Transfers go to the file exchange's hooks. The pump moves event batches,
// then download chunks, onto a session's connection while it drains.
//
// Everything but `deliverLater` and the data source's completions runs on
// the server's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_server/server_session.hpp"
#include "pollwick/remote_server/server_transfer_hooks.hpp"
#include "pollwick/remote_server/session_engine.hpp"

namespace pollwick {

// What a request's operation ends with: the reply, and how it is audited.
struct RequestOutcome {
  ServerMessage reply;
  AuditResult result = AuditResult::allowed;
  std::string detail;
};

class RequestDispatcher final : public SessionRequestHandler,
                                public std::enable_shared_from_this<RequestDispatcher> {
 public:
  // Requests of one session running at once, at most.
  static constexpr std::int64_t maxRequestsInFlight = 8;
  // Unsent bytes on a connection above which the pump sends nothing.
  static constexpr std::int64_t maxOutstandingBytes = 33'554'431;
  // Device keys of a subscription that count.
  static constexpr std::size_t maxSubscribedDevices = 256;

  static constexpr std::string_view tooManyRequests = "Too many requests in progress.";
  static constexpr std::string_view noSuchDevice = "No connected device has that ID.";
  static constexpr std::string_view notSubscribed = "Not subscribed.";
  static constexpr std::string_view badResync = "Too many resync requests, or an invalid range.";
  static constexpr std::string_view tooManyProfiles = "At most 32 profiles per upload.";
  static constexpr std::string_view notARequest = "Not a request.";
  static constexpr std::string_view unexpectedHandshake = "Unexpected handshake message.";
  static constexpr std::string_view byeReason = "Client said bye";

  // An operation: calls the data source and gives its outcome to `done`
  // once, from any thread.
  using Source = std::shared_ptr<RemoteLabDataSource>;
  using Completion = std::function<void(RequestOutcome)>;
  using Operation = std::function<void(const Source& source, const RemoteRequester& requester, Completion done)>;
  // Stops an operation that runs on (a test run, a Direct Analysis) with a
  // reason; called from the task executor.
  using Stop = std::function<void(const Source& source, const RemoteRequester& requester, const std::string& reason)>;

  struct Parts {
    std::shared_ptr<RemoteLabDataSource> dataSource;
    // Where operations start (never the server's queue in the
    // application, so that the queue goes on while the host works).
    std::shared_ptr<Executor> tasks;
    // The file exchange; nothing: transfer requests are refused and
    // chunks ignored.
    std::shared_ptr<ServerTransferHooks> transfers;
  };

  // `engine` gives the server and ends handshakes; held weakly.
  RequestDispatcher(std::weak_ptr<SessionEngine> engine, Parts parts);

  void setTransferHooks(std::shared_ptr<ServerTransferHooks> hooks) { parts_.transfers = std::move(hooks); }

  // SessionRequestHandler.
  void dispatch(ServerSession& session, ClientMessage message) override;
  void pumpBatches(ServerSession& session) override;
  // Stops each running operation of the session that its new level no
  // longer allows, through the host (its stop, audited as refused), and the
  // uploads the file exchange still receives for it.
  void permissionChanged(ServerSession& session, PermissionLevel previous) override;

  // Admits a request: refused "Too many requests in progress." when eight
  // of the session's run; otherwise counted in `inFlight` and `operation`
  // started on the task executor with a requester made now. With `stop`,
  // the operation counts as running until it finishes, and is stopped
  // through it when the session's level falls below the request's.
  void startRequest(ServerSession& session, const ClientMessage& message, Operation operation, Stop stop = nullptr);
  // Back on the queue: when the session is still there, lowers its
  // `inFlight`, ends its running operation `operation` (0: none), sends the
  // reply and audits; otherwise does nothing.
  void finishRequest(const UUID& sessionID, std::uint64_t operation, const ServerMessage& reply,
                     const std::string& request, PermissionLevel required, AuditResult result,
                     const std::string& detail);
  // Sends a refusal without a required level, audited as refused.
  void refuse(ServerSession& session, const ClientMessage& message, std::string_view reason);
  // From any thread: sends `message` on the queue to the session when it is
  // still active and its client speaks minor 1 or later; drops it otherwise.
  void deliverLater(ServerMessage message, const UUID& sessionID);

  // The requester of a request admitted now.
  RemoteRequester requester(const ServerSession& session) const;

 private:
  std::shared_ptr<RemoteLabServer> server() const;
  void audit(ServerSession& session, std::string request, std::optional<PermissionLevel> required,
             AuditResult result, std::string detail);
  bool deviceConnected(std::uint64_t deviceID) const;
  // Starts the operation when the device is connected; refuses otherwise.
  void startOnDevice(ServerSession& session, const ClientMessage& message, std::uint64_t deviceID,
                     Operation operation, Stop stop = nullptr);
  void subscribe(ServerSession& session, const Subscribe& request);
  void unsubscribe(ServerSession& session);
  void resync(ServerSession& session, const ClientMessage& message, const ResyncRequest& request);
  void publishClients();
  void transfer(ServerSession& session, const ClientMessage& message, TransferRequest request);
  void bye(ServerSession& session, const Bye& bye);
  void pumpEvents(ServerSession& session, RemoteLabServer& server);

  // The operations (request_replies.cpp).
  Operation descriptorsOperation(const DescriptorsRequest& request);
  Operation commandOperation(const CommandRequest& request);
  Operation captureControlOperation(const CaptureControlRequest& request, bool withState);
  Operation profileListOperation(const ProfileMessage& request);
  Operation profileUploadOperation(ProfileMessage request);
  Operation directAnalysisOperation(const DirectAnalysisRequest& request, const UUID& sessionID);
  Operation fileListOperation(const FileListRequest& request);
  Operation sequenceListOperation(const TestRunRequest& request);
  Operation testRunOperation(const TestRunRequest& request, const UUID& sessionID);
  Operation testStopOperation(const TestRunRequest& request);
  static Stop testRunStop();
  static Stop directAnalysisStop(const DirectAnalysisRequest& request);

  std::weak_ptr<SessionEngine> engine_;
  Parts parts_;
};

}  // namespace pollwick
