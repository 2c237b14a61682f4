#include "pollwick/remote_client/client_requests.hpp"

#include <type_traits>
#include <utility>

namespace pollwick {

namespace client_request_replies {

const std::string unexpectedReply = "unexpected reply";

// The completion of a typed operation: the final reply's record when it is of
// the expected case, `protocolError("unexpected reply")` otherwise; errors
// pass through unchanged.
template <class Record, class Result, class Extract>
ClientCompletion<ServerMessage> expecting(ClientCompletion<Result> done, Extract extract) {
  return [done = std::move(done), extract = std::move(extract)](ClientOutcome<ServerMessage> outcome) {
    if (auto* error = std::get_if<RemoteLabClientError>(&outcome)) {
      done(std::move(*error));
      return;
    }
    const auto& message = std::get<ServerMessage>(outcome);
    if (const Record* record = message.get<Record>()) {
      done(extract(*record));
    } else {
      done(RemoteLabClientError::protocolError(unexpectedReply));
    }
  };
}

template <class Record>
ClientCompletion<ServerMessage> expectingRecord(ClientCompletion<Record> done) {
  return expecting<Record, Record>(std::move(done), [](const Record& record) { return record; });
}

// A handler of interim replies that passes on those of the case `Record`
// and ignores the others; none without a caller's handler.
template <class Record>
ClientRequests::ProgressHandler passingOn(std::function<void(const Record&)> progress) {
  if (!progress) return {};
  return [progress = std::move(progress)](const ServerMessage& message) {
    if (const auto* record = message.get<Record>()) progress(*record);
  };
}

}  // namespace client_request_replies

using client_request_replies::expecting;
using client_request_replies::expectingRecord;
using client_request_replies::passingOn;

ClientRequests::ClientRequests(ClientLink& link, std::chrono::nanoseconds requestTimeout)
    : link_(link), requestTimeout_(requestTimeout), self_(std::make_shared<ClientRequests*>(this)) {}

ClientRequests::~ClientRequests() {
  self_.reset();
  // No caller is left waiting on a table that is gone.
  connectionLost("Closed.");
}

std::uint32_t ClientRequests::takeRequestID() {
  const std::uint32_t id = nextRequestID_;
  nextRequestID_ = id == UINT32_MAX ? 1 : id + 1;
  return id;
}

void ClientRequests::serverSupports(RemoteFeature feature, std::function<void(bool)> done) {
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
  std::weak_ptr<ClientRequests*> weak = self_;
  const bool taken = link_.executor().post([weak, shared, feature] {
    auto self = weak.lock();
    (*shared)(self && (*self)->link_.serverSupports(feature));
  });
  if (!taken) (*shared)(false);
}

void ClientRequests::request(std::chrono::nanoseconds timeout, ProgressHandler progress, MessageBuilder build,
                             ClientCompletion<ServerMessage> done) {
  // The completion is held apart from the task, so that it is still called
  // when the executor refuses the task or the table is gone by the time it
  // runs.
  auto shared = std::make_shared<ClientCompletion<ServerMessage>>(std::move(done));
  std::weak_ptr<ClientRequests*> weak = self_;
  const bool taken = link_.executor().post(
      [weak, shared, timeout, progress = std::move(progress), build = std::move(build)]() mutable {
        auto self = weak.lock();
        if (!self) {
          (*shared)(RemoteLabClientError::disconnected("Closed."));
          return;
        }
        (*self)->startRequest(timeout, std::move(progress), build, std::move(*shared));
      });
  if (!taken) (*shared)(RemoteLabClientError::disconnected("Closed."));
}

void ClientRequests::startRequest(std::chrono::nanoseconds timeout, ProgressHandler progress,
                                  const MessageBuilder& build, ClientCompletion<ServerMessage> done) {
  if (!link_.sessionActive()) {
    done(RemoteLabClientError::disconnected("Not connected."));
    return;
  }
  const std::uint32_t id = takeRequestID();
  ClientMessage message = build(id);
  if (const auto feature = message.feature(); feature && !link_.serverSupports(*feature)) {
    done(RemoteLabClientError::featureUnavailable(*feature));
    return;
  }
  pending_[id] = Pending{std::move(done), std::move(progress)};
  // A message that cannot be encoded is not sent; the request then waits for
  // its time-out.
  (void)link_.send(message);
  std::weak_ptr<ClientRequests*> weak = self_;
  const bool armed = link_.executor().postAfter(timeout, [weak, id] {
    if (auto self = weak.lock()) (*self)->expire(id);
  });
  if (!armed) expire(id);
}

std::optional<ClientRequests::Pending> ClientRequests::take(std::uint32_t id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  Pending taken = std::move(found->second);
  pending_.erase(found);
  return taken;
}

void ClientRequests::expire(std::uint32_t id) {
  if (auto pending = take(id)) pending->done(RemoteLabClientError::timeout());
}

bool ClientRequests::handleReply(const ServerMessage& message) {
  std::uint32_t id = 0;
  bool final = true;
  switch (message.kind()) {
    case ServerMessage::Kind::descriptors:
      id = message.get<DescriptorsReply>()->requestID;
      break;
    case ServerMessage::Kind::commandResult:
      id = message.get<CommandReply>()->requestID;
      break;
    case ServerMessage::Kind::captureControlResult:
      id = message.get<CaptureControlReply>()->requestID;
      break;
    case ServerMessage::Kind::profile:
      id = message.get<ProfileMessage>()->requestID;
      break;
    case ServerMessage::Kind::files:
      id = message.get<FileListReply>()->requestID;
      break;
    case ServerMessage::Kind::directAnalysisResult:
      id = message.get<DirectAnalysisReply>()->requestID;
      final = message.get<DirectAnalysisReply>()->final;
      break;
    case ServerMessage::Kind::testRunResult:
      id = message.get<TestRunUpdate>()->requestID;
      final = message.get<TestRunUpdate>()->final;
      break;
    default:
      return false;
  }
  if (!final) {
    const auto found = pending_.find(id);
    if (found != pending_.end() && found->second.progress) {
      // A copy: the handler may end requests, this one included.
      const ProgressHandler progress = found->second.progress;
      progress(message);
    }
    return true;
  }
  if (auto pending = take(id)) pending->done(message);
  return true;
}

void ClientRequests::handleRefusal(const Refusal& refusal) {
  if (refusalObserver_) refusalObserver_(refusal);
  if (auto pending = take(refusal.requestID)) pending->done(RemoteLabClientError::refused(refusal));
}

void ClientRequests::connectionLost(const std::string& reason) {
  const RemoteLabClientError error = RemoteLabClientError::disconnected(reason.empty() ? "Closed." : reason);
  // Each completion is taken out of the table before it runs, so one that
  // starts a new request does not see the old ones.
  while (!pending_.empty()) {
    Pending pending = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    pending.done(error);
  }
}

void ClientRequests::directAnalysis(DirectAnalysisAction action,
                                    std::function<void(const DirectAnalysisReply&)> progress,
                                    ClientCompletion<DirectAnalysisReply> done) {
  const std::chrono::nanoseconds timeout =
      action.kind() == DirectAnalysisAction::Kind::start ? directAnalysisStartTimeout : requestTimeout_;
  request(
      timeout, passingOn<DirectAnalysisReply>(std::move(progress)),
      [action = std::move(action)](std::uint32_t id) { return ClientMessage(DirectAnalysisRequest{id, action}); },
      expectingRecord<DirectAnalysisReply>(std::move(done)));
}

void ClientRequests::testRun(TestRunAction action, std::function<void(const TestRunUpdate&)> progress,
                             ClientCompletion<TestRunUpdate> done) {
  const std::chrono::nanoseconds timeout =
      action.kind() == TestRunAction::Kind::start ? testRunStartTimeout : requestTimeout_;
  request(
      timeout, passingOn<TestRunUpdate>(std::move(progress)),
      [action = std::move(action)](std::uint32_t id) { return ClientMessage(TestRunRequest{id, action}); },
      expectingRecord<TestRunUpdate>(std::move(done)));
}

void ClientRequests::files(std::vector<RemoteFileKind> kinds, ClientCompletion<FileListReply> done) {
  request(
      requestTimeout_, {},
      [kinds = std::move(kinds)](std::uint32_t id) { return ClientMessage(FileListRequest{id, kinds}); },
      expectingRecord<FileListReply>(std::move(done)));
}

void ClientRequests::descriptors(std::uint64_t deviceID, bool readFromDevice,
                                 ClientCompletion<DescriptorsReply> done) {
  request(
      requestTimeout_, {},
      [deviceID, readFromDevice](std::uint32_t id) {
        return ClientMessage(DescriptorsRequest{id, deviceID, readFromDevice});
      },
      expectingRecord<DescriptorsReply>(std::move(done)));
}

void ClientRequests::runCommand(std::uint64_t deviceID, UUID profileID, UUID commandID,
                                ClientCompletion<CommandReply> done) {
  request(
      requestTimeout_, {},
      [deviceID, profileID, commandID](std::uint32_t id) {
        return ClientMessage(CommandRequest{id, deviceID, profileID, commandID});
      },
      expectingRecord<CommandReply>(std::move(done)));
}

void ClientRequests::captureControl(CaptureControlAction action, ClientCompletion<CaptureControlReply> done) {
  request(
      requestTimeout_, {},
      [action = std::move(action)](std::uint32_t id) { return ClientMessage(CaptureControlRequest{id, action}); },
      expectingRecord<CaptureControlReply>(std::move(done)));
}

void ClientRequests::profiles(std::optional<std::uint64_t> deviceID,
                              ClientCompletion<std::vector<DeviceProfile>> done) {
  request(
      requestTimeout_, {},
      [deviceID](std::uint32_t id) {
        return ClientMessage(ProfileMessage{id, ProfileMessage::Action::list, deviceID, {}, ""});
      },
      expecting<ProfileMessage, std::vector<DeviceProfile>>(
          std::move(done), [](const ProfileMessage& reply) { return reply.profiles; }));
}

void ClientRequests::uploadProfiles(std::vector<DeviceProfile> profiles, ClientCompletion<std::string> done) {
  request(
      requestTimeout_, {},
      [profiles = std::move(profiles)](std::uint32_t id) {
        return ClientMessage(ProfileMessage{id, ProfileMessage::Action::upload, std::nullopt, profiles, ""});
      },
      expecting<ProfileMessage, std::string>(std::move(done),
                                             [](const ProfileMessage& reply) { return reply.message; }));
}

}  // namespace pollwick
