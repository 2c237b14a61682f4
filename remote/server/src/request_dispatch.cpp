#include "pollwick/remote_server/request_dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "pollwick/remote_server/request_descriptions.hpp"

namespace pollwick {

RequestDispatcher::RequestDispatcher(std::weak_ptr<SessionEngine> engine, Parts parts)
    : engine_(std::move(engine)), parts_(std::move(parts)) {}

std::shared_ptr<RemoteLabServer> RequestDispatcher::server() const {
  const auto engine = engine_.lock();
  return engine ? engine->server() : nullptr;
}

RemoteRequester RequestDispatcher::requester(const ServerSession& session) const {
  const auto s = server();
  return RemoteRequester{session.clientName, session.fingerprint(), session.permission,
                         s && s->configuration().sharePayloads};
}

void RequestDispatcher::audit(ServerSession& session, std::string request, std::optional<PermissionLevel> required,
                              AuditResult result, std::string detail) {
  const auto s = server();
  if (!s) return;
  AuditEntry entry;
  entry.id = UUID::random();
  entry.date = s->now();
  entry.client = session.clientName;
  if (session.peer) entry.fingerprint = session.peer->fingerprint;
  entry.address = session.address;
  entry.request = std::move(request);
  entry.required = required;
  entry.granted = session.permission;
  entry.result = result;
  entry.detail = std::move(detail);
  s->recordAudit(std::move(entry));
}

void RequestDispatcher::publishClients() {
  if (const auto s = server()) s->publish(ClientsChanged{s->connectedClients()});
}

bool RequestDispatcher::deviceConnected(std::uint64_t deviceID) const {
  const auto s = server();
  if (!s) return false;
  const auto& devices = s->devices();
  return std::any_of(devices.begin(), devices.end(), [&](const USBDevice& d) { return d.id == deviceID; });
}

// Admission and completion.

void RequestDispatcher::startRequest(ServerSession& session, const ClientMessage& message, Operation operation,
                                     Stop stop) {
  if (session.inFlight >= maxRequestsInFlight) {
    refuse(session, message, tooManyRequests);
    return;
  }
  ++session.inFlight;
  const UUID sessionID = session.id();
  const std::uint64_t operationID = stop ? ++session.operationsStarted : 0;
  std::string request = describeRequest(message);
  const PermissionLevel required = message.requiredPermission();
  std::weak_ptr<RequestDispatcher> weak = weak_from_this();
  auto task = [weak, source = parts_.dataSource, who = requester(session), sessionID, operationID,
               request = request, required, operation = std::move(operation)] {
    operation(source, who, [weak, sessionID, operationID, request, required](RequestOutcome outcome) {
      const auto self = weak.lock();
      const auto s = self ? self->server() : nullptr;
      if (!s) return;  // the server is gone: the outcome is dropped
      (void)s->queue()->post([weak, sessionID, operationID, request, required, outcome = std::move(outcome)] {
        if (const auto dispatcher = weak.lock()) {
          dispatcher->finishRequest(sessionID, operationID, outcome.reply, request, required, outcome.result,
                                    outcome.detail);
        }
      });
    });
  };
  // An executor that no longer runs tasks will never finish the request.
  if (!parts_.tasks->post(std::move(task))) {
    --session.inFlight;
    return;
  }
  if (stop) session.running[operationID] = {required, std::move(request), std::move(stop)};
}

void RequestDispatcher::finishRequest(const UUID& sessionID, std::uint64_t operation, const ServerMessage& reply,
                                      const std::string& request, PermissionLevel required, AuditResult result,
                                      const std::string& detail) {
  const auto s = server();
  if (!s) return;
  const auto session = std::dynamic_pointer_cast<ServerSession>(s->session(sessionID));
  if (!session) return;
  --session->inFlight;
  session->running.erase(operation);
  session->send(reply);
  audit(*session, request, required, result, detail);
}

void RequestDispatcher::permissionChanged(ServerSession& session, PermissionLevel /*previous*/) {
  std::vector<ServerSession::RunningOperation> stopping;
  for (auto it = session.running.begin(); it != session.running.end();) {
    if (it->second.required > session.permission) {
      stopping.push_back(std::move(it->second));
      it = session.running.erase(it);
    } else {
      ++it;
    }
  }
  const RemoteRequester who = requester(session);
  const std::string reason(ServerSession::stoppedByPermissionText);
  for (auto& operation : stopping) {
    audit(session, operation.request, operation.required, AuditResult::refused,
          fmt::format("Permission {} is below {}; stopped.", title(session.permission), title(operation.required)));
    // The host stops it; its own answer then ends the request as usual.
    (void)parts_.tasks->post([source = parts_.dataSource, who, reason, stop = std::move(operation.stop)] {
      stop(source, who, reason);
    });
  }
  if (parts_.transfers) parts_.transfers->permissionChanged(session);
}

void RequestDispatcher::refuse(ServerSession& session, const ClientMessage& message, std::string_view reason) {
  session.send(Refusal::because(message.requestID(), message.frameType(), session.permission, std::string(reason)));
  audit(session, describeRequest(message), message.requiredPermission(), AuditResult::refused, std::string(reason));
}

void RequestDispatcher::deliverLater(ServerMessage message, const UUID& sessionID) {
  const auto s = server();
  if (!s) return;
  std::weak_ptr<RequestDispatcher> weak = weak_from_this();
  (void)s->queue()->post([weak, sessionID, message = std::move(message)] {
    const auto self = weak.lock();
    const auto server = self ? self->server() : nullptr;
    if (!server) return;
    const auto session = std::dynamic_pointer_cast<ServerSession>(server->session(sessionID));
    if (!session || session->phase() != SessionPhase::active || session->minor < 1) return;
    session->send(message);
  });
}

void RequestDispatcher::startOnDevice(ServerSession& session, const ClientMessage& message, std::uint64_t deviceID,
                                      Operation operation, Stop stop) {
  if (!deviceConnected(deviceID)) {
    refuse(session, message, noSuchDevice);
    return;
  }
  startRequest(session, message, std::move(operation), std::move(stop));
}

// Dispatch.

void RequestDispatcher::dispatch(ServerSession& session, ClientMessage message) {
  const auto s = server();
  if (!s) return;
  // Held while the message is handled: a close may take the session out of
  // the server's table on the way.
  const auto kept = s->session(session.id());

  if (auto* chunk = std::get_if<TransferChunk>(&message.payload)) {
    if (parts_.transfers) parts_.transfers->handleChunk(session, std::move(*chunk));
    return;
  }

  const PermissionLevel required = message.requiredPermission();
  if (session.permission < required) {
    session.send(Refusal::permission(message.requestID(), message.frameType(), required, session.permission));
    audit(session, describeRequest(message), required, AuditResult::refused,
          fmt::format("Permission {} is below {}.", title(session.permission), title(required)));
    return;
  }

  const UUID id = session.id();
  switch (message.kind()) {
    case ClientMessage::Kind::hello:
    case ClientMessage::Kind::auth:
      if (const auto engine = engine_.lock()) engine->rejectHandshake(session, std::string(unexpectedHandshake));
      return;
    case ClientMessage::Kind::descriptors: {
      const auto& request = *message.get<DescriptorsRequest>();
      startOnDevice(session, message, request.deviceID, descriptorsOperation(request));
      return;
    }
    case ClientMessage::Kind::subscribe: subscribe(session, *message.get<Subscribe>()); return;
    case ClientMessage::Kind::unsubscribe: unsubscribe(session); return;
    case ClientMessage::Kind::credit:
      if (StreamCursor* cursor = session.cursor()) cursor->grant(message.get<Credit>()->batches);
      pumpBatches(session);
      return;
    case ClientMessage::Kind::resync: resync(session, message, *message.get<ResyncRequest>()); return;
    case ClientMessage::Kind::command: {
      const auto& request = *message.get<CommandRequest>();
      startOnDevice(session, message, request.deviceID, commandOperation(request));
      return;
    }
    case ClientMessage::Kind::captureControl: {
      const auto& request = *message.get<CaptureControlRequest>();
      Operation operation = captureControlOperation(request, session.minor >= 1);
      switch (request.action.kind()) {
        case CaptureControlAction::Kind::addMarker:
        case CaptureControlAction::Kind::startHIDListener:
        case CaptureControlAction::Kind::stopHIDListener:
          // The host answers for devices it does not list.
          startRequest(session, message, std::move(operation));
          return;
        case CaptureControlAction::Kind::startInterfaceReader:
        case CaptureControlAction::Kind::stopInterfaceReader:
        case CaptureControlAction::Kind::status:
          startOnDevice(session, message, *request.action.deviceID(), std::move(operation));
          return;
      }
      return;
    }
    case ClientMessage::Kind::profile: {
      const auto& request = *message.get<ProfileMessage>();
      switch (request.action) {
        case ProfileMessage::Action::list: startRequest(session, message, profileListOperation(request)); return;
        case ProfileMessage::Action::upload:
          if (request.profiles.size() > ProfileMessage::maxUploadProfiles) {
            refuse(session, message, tooManyProfiles);
          } else {
            startRequest(session, message, profileUploadOperation(request));
          }
          return;
        case ProfileMessage::Action::listResult:
        case ProfileMessage::Action::uploadResult: refuse(session, message, notARequest); return;
      }
      return;
    }
    case ClientMessage::Kind::bye: bye(session, *message.get<Bye>()); return;
    case ClientMessage::Kind::directAnalysis: {
      const auto& request = *message.get<DirectAnalysisRequest>();
      startOnDevice(session, message, request.action.deviceID(), directAnalysisOperation(request, id),
                    request.action.kind() == DirectAnalysisAction::Kind::start ? directAnalysisStop(request) : nullptr);
      return;
    }
    case ClientMessage::Kind::files:
      startRequest(session, message, fileListOperation(*message.get<FileListRequest>()));
      return;
    case ClientMessage::Kind::transfer: {
      TransferRequest request = *message.get<TransferRequest>();
      transfer(session, message, std::move(request));
      return;
    }
    case ClientMessage::Kind::chunk: return;  // handled above
    case ClientMessage::Kind::testRun: {
      const auto& request = *message.get<TestRunRequest>();
      switch (request.action.kind()) {
        case TestRunAction::Kind::list: startRequest(session, message, sequenceListOperation(request)); return;
        case TestRunAction::Kind::start:
          startOnDevice(session, message, std::get<TestRunAction::Start>(request.action.value).deviceID,
                        testRunOperation(request, id), testRunStop());
          return;
        case TestRunAction::Kind::stop: startRequest(session, message, testStopOperation(request)); return;
      }
      return;
    }
  }
}

void RequestDispatcher::subscribe(ServerSession& session, const Subscribe& request) {
  const auto s = server();
  if (!s) return;
  const EventHistory& history = s->history();
  const std::uint64_t next = history.nextID();
  std::uint64_t start = next;
  if (request.resumeFromEventID && *request.resumeFromEventID != 0 && request.resumeEpoch &&
      *request.resumeEpoch == s->epoch()) {
    start = std::min(*request.resumeFromEventID, next);
  }

  StreamFilter filter;
  filter.includePayloads = request.includePayloads;
  const std::size_t counted = std::min(request.deviceKeys.size(), maxSubscribedDevices);
  filter.deviceKeys.insert(request.deviceKeys.begin(),
                           request.deviceKeys.begin() + static_cast<std::ptrdiff_t>(counted));
  const auto& config = s->configuration();
  StreamCursor cursor(std::move(filter), config.sharePayloads, config.maxBacklog, start);
  // A replaced subscription hands on its credit (at most 1024).
  if (const StreamCursor* previous = session.cursor()) {
    cursor.grant(static_cast<std::uint32_t>(std::clamp<std::int64_t>(previous->credit(), 0, StreamCursor::maxCredit)));
  }
  session.setCursor(std::move(cursor));

  const bool resuming = history.count() > 0 && start <= history.newestID();
  audit(session, describeRequest(ClientMessage(request)), PermissionLevel::viewOnly, AuditResult::allowed,
        resuming ? fmt::format("Resuming at event {}.", start) : std::string("From the next event."));
  pumpBatches(session);
  publishClients();
}

void RequestDispatcher::unsubscribe(ServerSession& session) {
  session.setCursor(std::nullopt);
  audit(session, "Unsubscribe", PermissionLevel::viewOnly, AuditResult::allowed, "");
  publishClients();
}

void RequestDispatcher::resync(ServerSession& session, const ClientMessage& message, const ResyncRequest& request) {
  StreamCursor* cursor = session.cursor();
  if (cursor == nullptr) {
    refuse(session, message, notSubscribed);
    return;
  }
  if (!cursor->requestResync(StreamResync{request.requestID, request.fromEventID, request.throughEventID})) {
    refuse(session, message, badResync);
    return;
  }
  pumpBatches(session);
}

void RequestDispatcher::transfer(ServerSession& session, const ClientMessage& message, TransferRequest request) {
  if (parts_.transfers) {
    parts_.transfers->handleTransfer(session, std::move(request));
    return;
  }
  const auto kind = request.action.kind();
  const bool upload = kind == TransferAction::Kind::upload || kind == TransferAction::Kind::resumeUpload;
  refuse(session, message,
         upload ? RemoteLabDataSource::noFilesAcceptedText : RemoteLabDataSource::noFilesOfferedText);
}

void RequestDispatcher::bye(ServerSession& session, const Bye& bye) {
  audit(session, "Bye", std::nullopt, AuditResult::info, bye.reason);
  session.close(std::string(byeReason), std::nullopt);
}

}  // namespace pollwick
