// The operations behind the requests a session makes of the host: each calls
// one data-source requirement and turns its answer into the reply, the audit
// result and the audit detail. Interim answers of the long ones (Direct
// Analysis, test runs) go out through `deliverLater`.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "pollwick/remote_server/request_dispatch.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "visit_cases.hpp"

namespace pollwick {

namespace {

std::string commandDetail(const CommandRequest& request, const CommandReply& reply) {
  if (reply.result) {
    return fmt::format("{}: {}. {}", reply.result->commandName, title(reply.result->status), reply.result->message);
  }
  return fmt::format("{}: {}", request.commandID.text(), fmt::join(reply.reasons, " "));
}

AuditResult commandResult(CommandReply::Outcome outcome) {
  switch (outcome) {
    case CommandReply::Outcome::sent: return AuditResult::allowed;
    case CommandReply::Outcome::refused: return AuditResult::refused;
    case CommandReply::Outcome::failed: return AuditResult::failed;
  }
  return AuditResult::failed;
}

RequestOutcome testRunOutcome(std::uint32_t requestID, TestRunPhase phase) {
  using server_detail::Cases;
  auto [result, detail] = std::visit(
      Cases{
          [](const TestRunPhase::Finished& f) {
            return std::pair{AuditResult::allowed,
                             fmt::format("Finished: {}, {} sent.", title(f.result.result.outcome),
                                         countedText(f.result.result.commandsSent, "command", "commands"))};
          },
          [](const TestRunPhase::Refused& r) { return std::pair{AuditResult::refused, r.reason}; },
          [](const TestRunPhase::Failed& r) { return std::pair{AuditResult::failed, r.reason}; },
          [](const TestRunPhase::Stopped& r) { return std::pair{AuditResult::info, r.message}; },
          [](const auto&) { return std::pair{AuditResult::info, std::string("Ended.")}; },
      },
      phase.value);
  return {TestRunUpdate{requestID, true, std::move(phase)}, result, std::move(detail)};
}

}  // namespace

RequestDispatcher::Operation RequestDispatcher::descriptorsOperation(const DescriptorsRequest& request) {
  return [request](const Source& source, const RemoteRequester& who, std::function<void(RequestOutcome)> done) {
    source->descriptors(
        request.deviceID, request.readFromDevice, who, [request, done = std::move(done)](DescriptorsResult answer) {
          std::string detail =
              countedText(static_cast<std::int64_t>(answer.blobs.size()), "descriptor buffer", "descriptor buffers");
          if (!answer.errors.empty())
            detail += fmt::format(", {}", countedText(answer.errors.size(), "error", "errors"));
          AuditResult result = answer.errors.empty() ? AuditResult::allowed : AuditResult::failed;
          if (!answer.found) {
            result = AuditResult::failed;
            detail = "Device not found.";
          }
          done(
              {DescriptorsReply{request.requestID, request.deviceID, std::move(answer.blobs), std::move(answer.errors)},
               result, std::move(detail)});
        });
  };
}

RequestDispatcher::Operation RequestDispatcher::commandOperation(const CommandRequest& request) {
  return [request](const Source& source, const RemoteRequester& who, std::function<void(RequestOutcome)> done) {
    source->runCommand(request, who, [request, done = std::move(done)](CommandReply reply) {
      const AuditResult result = commandResult(reply.outcome);
      std::string detail = commandDetail(request, reply);
      done({std::move(reply), result, std::move(detail)});
    });
  };
}

RequestDispatcher::Operation RequestDispatcher::captureControlOperation(const CaptureControlRequest& request,
                                                                        bool withState) {
  return [request, withState](const Source& source, const RemoteRequester& who,
                              std::function<void(RequestOutcome)> done) {
    // Held weakly: a source that keeps this completion must not keep itself.
    std::weak_ptr<RemoteLabDataSource> weakSource = source;
    source->captureControl(request.action, who, [weakSource, who, request, withState,
                                                 done = std::move(done)](RemoteLabOutcome outcome) {
      const AuditResult result = outcome.succeeded ? AuditResult::allowed : AuditResult::failed;
      const std::optional<std::uint64_t> device = request.action.deviceID();
      const auto source = weakSource.lock();
      if (!withState || !device || !source) {
        done({CaptureControlReply{request.requestID, outcome.succeeded, outcome.message, std::nullopt}, result,
              outcome.message});
        return;
      }
      source->captureState(*device, who, [request, outcome, result, done](std::optional<RemoteCaptureState> state) {
        done({CaptureControlReply{request.requestID, outcome.succeeded, outcome.message, std::move(state)}, result,
              outcome.message});
      });
    });
  };
}

RequestDispatcher::Operation RequestDispatcher::profileListOperation(const ProfileMessage& request) {
  return [requestID = request.requestID, deviceID = request.deviceID](
             const Source& source, const RemoteRequester&, std::function<void(RequestOutcome)> done) {
    source->profiles(deviceID, [requestID, deviceID, done = std::move(done)](std::vector<DeviceProfile> profiles) {
      std::string detail = fmt::format("{}", countedText(profiles.size(), "profile", "profiles"));
      done({ProfileMessage{requestID, ProfileMessage::Action::listResult, deviceID, std::move(profiles), ""},
            AuditResult::allowed, std::move(detail)});
    });
  };
}

RequestDispatcher::Operation RequestDispatcher::profileUploadOperation(ProfileMessage request) {
  return [request = std::move(request)](const Source& source, const RemoteRequester& who,
                                        std::function<void(RequestOutcome)> done) {
    source->uploadProfiles(request.profiles, who,
                          [requestID = request.requestID, done = std::move(done)](RemoteLabOutcome outcome) {
                            done({ProfileMessage{requestID, ProfileMessage::Action::uploadResult, std::nullopt, {},
                                                 outcome.message},
                                  outcome.succeeded ? AuditResult::allowed : AuditResult::failed, outcome.message});
                          });
  };
}

RequestDispatcher::Operation RequestDispatcher::directAnalysisOperation(const DirectAnalysisRequest& request,
                                                                        const UUID& sessionID) {
  std::weak_ptr<RequestDispatcher> weak = weak_from_this();
  return [request, weak, sessionID](const Source& source, const RemoteRequester& who,
                                    std::function<void(RequestOutcome)> done) {
    source->directAnalysis(
        request.action, request.requestID, who,
        [weak, sessionID](DirectAnalysisReply interim) {
          if (const auto self = weak.lock()) self->deliverLater(std::move(interim), sessionID);
        },
        [done = std::move(done)](DirectAnalysisReply reply) {
          reply.final = true;
          const AuditResult result = reply.succeeded ? AuditResult::allowed : AuditResult::failed;
          std::string detail = reply.message;
          done({std::move(reply), result, std::move(detail)});
        });
  };
}

RequestDispatcher::Operation RequestDispatcher::fileListOperation(const FileListRequest& request) {
  return [request](const Source& source, const RemoteRequester& who, std::function<void(RequestOutcome)> done) {
    const std::vector<RemoteFileKind> wanted = request.wantedKinds();
    source->remoteFiles(std::set<RemoteFileKind>(wanted.begin(), wanted.end()), who,
                       [request, done = std::move(done)](std::vector<RemoteFileEntry> offered) {
                         FileListReply reply = FileListReply::answering(request, std::move(offered));
                         std::string detail = fmt::format("{}", countedText(reply.entries.size(), "file", "files"));
                         done({std::move(reply), AuditResult::allowed, std::move(detail)});
                       });
  };
}

RequestDispatcher::Operation RequestDispatcher::sequenceListOperation(const TestRunRequest& request) {
  const auto deviceID = std::get<TestRunAction::List>(request.action.value).deviceID;
  return [requestID = request.requestID, deviceID](const Source& source, const RemoteRequester& who,
                                                   std::function<void(RequestOutcome)> done) {
    source->sequences(deviceID, who, [requestID, done = std::move(done)](std::vector<RemoteSequenceSummary> list) {
      std::string detail = fmt::format("{}", countedText(list.size(), "sequence", "sequences"));
      done({TestRunUpdate{requestID, true, TestRunPhase{TestRunPhase::Sequences{std::move(list)}}},
            AuditResult::allowed, std::move(detail)});
    });
  };
}

RequestDispatcher::Operation RequestDispatcher::testRunOperation(const TestRunRequest& request,
                                                                 const UUID& sessionID) {
  const auto start = std::get<TestRunAction::Start>(request.action.value);
  std::weak_ptr<RequestDispatcher> weak = weak_from_this();
  return [requestID = request.requestID, start, weak, sessionID](
             const Source& source, const RemoteRequester& who, std::function<void(RequestOutcome)> done) {
    source->runTest(
        start.sequenceID, start.deviceID, who,
        [weak, sessionID, requestID](TestRunPhase phase) {
          if (const auto self = weak.lock()) {
            self->deliverLater(TestRunUpdate{requestID, false, std::move(phase)}, sessionID);
          }
        },
        [requestID, done = std::move(done)](TestRunPhase phase) { done(testRunOutcome(requestID, std::move(phase))); });
  };
}

RequestDispatcher::Operation RequestDispatcher::testStopOperation(const TestRunRequest& request) {
  return [requestID = request.requestID, reason = std::get<TestRunAction::Stop>(request.action.value).reason](
             const Source& source, const RemoteRequester& who, std::function<void(RequestOutcome)> done) {
    source->stopTest(who, reason, [requestID, done = std::move(done)](TestRunPhase phase) {
      const auto* stopped = std::get_if<TestRunPhase::Stopped>(&phase.value);
      std::string detail = stopped ? stopped->message : std::string("Stop: no effect.");
      done({TestRunUpdate{requestID, true, std::move(phase)}, AuditResult::info, std::move(detail)});
    });
  };
}

RequestDispatcher::Stop RequestDispatcher::testRunStop() {
  return [](const Source& source, const RemoteRequester& who, const std::string& reason) {
    source->stopTest(who, reason, [](TestRunPhase) {});
  };
}

RequestDispatcher::Stop RequestDispatcher::directAnalysisStop(const DirectAnalysisRequest& request) {
  return [deviceID = request.action.deviceID(), requestID = request.requestID](
             const Source& source, const RemoteRequester& who, const std::string&) {
    source->directAnalysis(DirectAnalysisAction::cancel(deviceID), requestID, who, [](DirectAnalysisReply) {},
                           [](DirectAnalysisReply) {});
  };
}

}  // namespace pollwick
