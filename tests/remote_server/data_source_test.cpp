#include "pollwick/remote_server/remote_lab_data_source.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pollwick::data_source_test {

// A host of the base protocol only: requirements 0 to 6, and nothing newer.
class BaseProtocolHost final : public RemoteLabDataSource {
 public:
  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override { return nullptr; }
  std::shared_ptr<CaptureFeedStream> captureFeed() override { return nullptr; }
  void descriptors(std::uint64_t, bool, const RemoteRequester&, RemoteLabCompletion<DescriptorsResult> done) override {
    done(DescriptorsResult{false, {}, {}});
  }
  void runCommand(const CommandRequest&, const RemoteRequester&, RemoteLabCompletion<CommandReply>) override {}
  void captureControl(const CaptureControlAction&, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    done({false, "no"});
  }
  void profiles(std::optional<std::uint64_t>, RemoteLabCompletion<std::vector<DeviceProfile>> done) override {
    done({});
  }
  void uploadProfiles(std::vector<DeviceProfile>, const RemoteRequester&,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    done({true, "ok"});
  }
};

// Collects what a completion is given and counts the calls.
template <class T>
struct Answers {
  std::vector<T> values;
  RemoteLabCompletion<T> completion() {
    return [this](T value) { values.push_back(std::move(value)); };
  }
};

TEST(RemoteLabDataSource, TheNewerRequirementsRefuseByDefault) {
  BaseProtocolHost host;
  const RemoteRequester requester{"iPad", "", PermissionLevel::viewOnly, false};

  Answers<DirectAnalysisReply> analysis;
  int progressCalls = 0;
  host.directAnalysis(DirectAnalysisAction{}, 42, requester, [&](DirectAnalysisReply) { ++progressCalls; },
                      analysis.completion());
  DirectAnalysisReply refusal;
  refusal.requestID = 42;
  refusal.final = true;
  refusal.succeeded = false;
  refusal.message = "This computer doesn't offer Direct Analysis over Remote Lab.";
  EXPECT_EQ(analysis.values, std::vector<DirectAnalysisReply>{refusal});
  EXPECT_EQ(progressCalls, 0);

  Answers<std::vector<RemoteFileEntry>> files;
  host.remoteFiles({RemoteFileKind::capture}, requester, files.completion());
  EXPECT_EQ(files.values, std::vector<std::vector<RemoteFileEntry>>{{}});

  Answers<RemoteLabAnswer<ExportedFile>> exported;
  host.exportFile("id", requester, exported.completion());
  ASSERT_EQ(exported.values.size(), 1u);
  EXPECT_EQ(std::get<RemoteLabError>(exported.values[0]).text, "This computer doesn't offer files over Remote Lab.");

  Answers<RemoteLabAnswer<std::string>> received;
  host.receiveUpload(ReceivedUpload{}, requester, received.completion());
  ASSERT_EQ(received.values.size(), 1u);
  EXPECT_EQ(std::get<RemoteLabError>(received.values[0]).text, "This computer doesn't accept files over Remote Lab.");

  Answers<std::vector<RemoteSequenceSummary>> sequences;
  host.sequences(std::nullopt, requester, sequences.completion());
  EXPECT_EQ(sequences.values, std::vector<std::vector<RemoteSequenceSummary>>{{}});

  Answers<TestRunPhase> run;
  int phases = 0;
  host.runTest(UUID::random(), 7, requester, [&](TestRunPhase) { ++phases; }, run.completion());
  host.stopTest(requester, "user", run.completion());
  EXPECT_EQ(run.values, (std::vector<TestRunPhase>{
                            TestRunPhase{TestRunPhase::Refused{"This computer doesn't run tests over Remote Lab."}},
                            TestRunPhase{TestRunPhase::Stopped{"No run from this iPad is running on the computer."}}}));
  EXPECT_EQ(phases, 0);

  int ended = 0;
  host.sessionEnded(requester, [&] { ++ended; });
  EXPECT_EQ(ended, 1);

  Answers<std::optional<RemoteCaptureState>> state;
  host.captureState(7, requester, state.completion());
  EXPECT_EQ(state.values, std::vector<std::optional<RemoteCaptureState>>{std::nullopt});
}

TEST(RemoteLabDataSource, RequestersAreEqualOnlyWhenEveryFieldIs) {
  const RemoteRequester base{"iPad", "0123456789abcdef0123456789abcdef", PermissionLevel::captureControl, true};
  std::unordered_set<RemoteRequester> seen{base};
  RemoteRequester other = base;
  EXPECT_TRUE(seen.contains(other));
  other.payloadsShared = false;
  EXPECT_NE(other, base);
  EXPECT_FALSE(seen.contains(other));
  other = base;
  other.fingerprint.clear();  // a session without a pinned peer
  EXPECT_NE(other, base);
  other = base;
  other.permission = PermissionLevel::viewOnly;
  EXPECT_NE(other, base);
  EXPECT_EQ(ExportedFile{}.temporaryDirectory, std::nullopt);
}

}  // namespace pollwick::data_source_test
