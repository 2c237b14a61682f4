#include "pollwick/remote_server/remote_lab_data_source.hpp"

#include <memory>
#include <utility>

#include "pollwick/core/hasher.hpp"

namespace pollwick {

CaptureFeed::CaptureFeed(std::vector<TransferPointer> events, std::int64_t dropped)
    : events(std::move(events)), dropped(dropped) {}

CaptureFeed::CaptureFeed(std::vector<TransferEvent> unshared, std::int64_t dropped) : dropped(dropped) {
  events.reserve(unshared.size());
  for (TransferEvent& e : unshared) events.push_back(std::make_shared<const TransferEvent>(std::move(e)));
}

void RemoteLabDataSource::directAnalysis(const DirectAnalysisAction&, std::uint32_t requestID, const RemoteRequester&,
                                         std::function<void(DirectAnalysisReply)>,
                                         RemoteLabCompletion<DirectAnalysisReply> done) {
  DirectAnalysisReply reply;
  reply.requestID = requestID;
  reply.final = true;
  reply.succeeded = false;
  reply.message = std::string(noDirectAnalysisText);
  done(std::move(reply));
}

void RemoteLabDataSource::remoteFiles(std::set<RemoteFileKind>, const RemoteRequester&,
                                      RemoteLabCompletion<std::vector<RemoteFileEntry>> done) {
  done({});
}

void RemoteLabDataSource::exportFile(const std::string&, const RemoteRequester&,
                                     RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) {
  done(RemoteLabError(std::string(noFilesOfferedText)));
}

void RemoteLabDataSource::receiveUpload(const ReceivedUpload&, const RemoteRequester&,
                                        RemoteLabCompletion<RemoteLabAnswer<std::string>> done) {
  done(RemoteLabError(std::string(noFilesAcceptedText)));
}

void RemoteLabDataSource::sequences(std::optional<std::uint64_t>, const RemoteRequester&,
                                    RemoteLabCompletion<std::vector<RemoteSequenceSummary>> done) {
  done({});
}

void RemoteLabDataSource::runTest(const UUID&, std::uint64_t, const RemoteRequester&, std::function<void(TestRunPhase)>,
                                  RemoteLabCompletion<TestRunPhase> done) {
  done(TestRunPhase{TestRunPhase::Refused{std::string(noTestsText)}});
}

void RemoteLabDataSource::stopTest(const RemoteRequester&, std::string, RemoteLabCompletion<TestRunPhase> done) {
  done(TestRunPhase{TestRunPhase::Stopped{std::string(noRunText)}});
}

void RemoteLabDataSource::sessionEnded(const RemoteRequester&, std::function<void()> done) { done(); }

void RemoteLabDataSource::captureState(std::uint64_t, const RemoteRequester&,
                                       RemoteLabCompletion<std::optional<RemoteCaptureState>> done) {
  done(std::nullopt);
}

void RemoteLabDataSource::uploadWithdrawn(const UUID&, const RemoteRequester&) {}

std::size_t hashValue(const RemoteRequester& requester) {
  Hasher h;
  h.addText(requester.name);
  h.addText(requester.fingerprint);
  h.add(static_cast<std::uint64_t>(requester.permission));
  h.add(requester.payloadsShared ? 1 : 0);
  return h.value();
}

}  // namespace pollwick
