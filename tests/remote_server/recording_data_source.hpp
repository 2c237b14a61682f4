#pragma once

// A data source that records every call (a line of text and the requester)
// and answers with what the test set, at once or when the test releases the
// held answers. Safe to call from any thread: the server calls it from its
// request tasks.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/remote_server/remote_lab_data_source.hpp"

namespace pollwick::recording_data_source {

class RecordingDataSource final : public RemoteLabDataSource {
 public:
  // The answers given; set before the calls.
  DescriptorsResult descriptorsAnswer{true, {}, {}};
  std::optional<CommandReply> commandAnswer;  // nothing: "sent" without a result
  RemoteLabOutcome captureAnswer{true, "Done."};
  std::optional<RemoteCaptureState> captureStateAnswer;
  std::vector<DeviceProfile> profilesAnswer;
  RemoteLabOutcome uploadAnswer{true, "Imported."};
  std::vector<DirectAnalysisReply> analysisProgress;  // sent before the answer
  DirectAnalysisReply analysisAnswer;
  std::vector<RemoteFileEntry> filesAnswer;
  std::vector<RemoteSequenceSummary> sequencesAnswer;
  std::vector<TestRunPhase> runProgress;  // sent before the answer
  TestRunPhase runAnswer{TestRunPhase::Stopped{"Stopped."}};
  TestRunPhase stopAnswer{TestRunPhase::Stopped{"Run stopped."}};

  // When set, answers wait until `releaseAll` (or `releaseOne`).
  void setHolding(bool hold) {
    std::lock_guard lock(mutex_);
    holding_ = hold;
  }
  // Gives every held answer; the number given.
  std::size_t releaseAll() {
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard lock(mutex_);
      answers.swap(held_);
    }
    for (auto& answer : answers) answer();
    return answers.size();
  }
  bool releaseOne() {
    std::function<void()> answer;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) return false;
      answer = std::move(held_.front());
      held_.erase(held_.begin());
    }
    answer();
    return true;
  }
  std::size_t heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<RemoteRequester> requesters() const {
    std::lock_guard lock(mutex_);
    return requesters_;
  }

  std::shared_ptr<DeviceUpdateStream> deviceUpdates() override { return nullptr; }
  std::shared_ptr<CaptureFeedStream> captureFeed() override { return nullptr; }

  void descriptors(std::uint64_t deviceID, bool readFromDevice, const RemoteRequester& requester,
                   RemoteLabCompletion<DescriptorsResult> done) override {
    answer(fmt::format("descriptors {} {}", deviceID, readFromDevice ? "read" : "cached"), requester,
           [done, a = descriptorsAnswer] { done(a); });
  }
  void runCommand(const CommandRequest& request, const RemoteRequester& requester,
                  RemoteLabCompletion<CommandReply> done) override {
    CommandReply reply = commandAnswer.value_or(CommandReply{});
    reply.requestID = request.requestID;
    answer(fmt::format("command {} {}", request.deviceID, request.commandID.text()), requester,
           [done, reply] { done(reply); });
  }
  void captureControl(const CaptureControlAction& action, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    answer("captureControl " + action.summary(), requester, [done, a = captureAnswer] { done(a); });
  }
  void profiles(std::optional<std::uint64_t> deviceID, RemoteLabCompletion<std::vector<DeviceProfile>> done) override {
    answer(deviceID ? fmt::format("profiles {}", *deviceID) : std::string("profiles all"), std::nullopt,
           [done, a = profilesAnswer] { done(a); });
  }
  void uploadProfiles(std::vector<DeviceProfile> profiles, const RemoteRequester& requester,
                      RemoteLabCompletion<RemoteLabOutcome> done) override {
    answer(fmt::format("uploadProfiles {}", profiles.size()), requester, [done, a = uploadAnswer] { done(a); });
  }
  void directAnalysis(const DirectAnalysisAction& action, std::uint32_t requestID, const RemoteRequester& requester,
                      std::function<void(DirectAnalysisReply)> progress,
                      RemoteLabCompletion<DirectAnalysisReply> done) override {
    answer("directAnalysis " + action.summary(), requester,
           [progress, done, steps = analysisProgress, a = analysisAnswer, requestID]() mutable {
             for (auto& step : steps) {
               step.requestID = requestID;
               progress(step);
             }
             a.requestID = requestID;
             done(a);
           });
  }
  void remoteFiles(std::set<RemoteFileKind> kinds, const RemoteRequester& requester,
                   RemoteLabCompletion<std::vector<RemoteFileEntry>> done) override {
    std::string text = "remoteFiles";
    for (RemoteFileKind kind : kinds) text += fmt::format(" {}", rawValue(kind));
    answer(text, requester, [done, a = filesAnswer] { done(a); });
  }
  void sequences(std::optional<std::uint64_t> deviceID, const RemoteRequester& requester,
                 RemoteLabCompletion<std::vector<RemoteSequenceSummary>> done) override {
    answer(deviceID ? fmt::format("sequences {}", *deviceID) : std::string("sequences all"), requester,
           [done, a = sequencesAnswer] { done(a); });
  }
  void runTest(const UUID& sequenceID, std::uint64_t deviceID, const RemoteRequester& requester,
               std::function<void(TestRunPhase)> progress, RemoteLabCompletion<TestRunPhase> done) override {
    answer(fmt::format("runTest {} {}", sequenceID.text(), deviceID), requester,
           [progress, done, steps = runProgress, a = runAnswer] {
             for (const auto& step : steps) progress(step);
             done(a);
           });
  }
  void stopTest(const RemoteRequester& requester, std::string reason, RemoteLabCompletion<TestRunPhase> done) override {
    answer("stopTest " + reason, requester, [done, a = stopAnswer] { done(a); });
  }
  void captureState(std::uint64_t deviceID, const RemoteRequester& requester,
                    RemoteLabCompletion<std::optional<RemoteCaptureState>> done) override {
    answer(fmt::format("captureState {}", deviceID), requester, [done, a = captureStateAnswer] { done(a); });
  }

 private:
  void answer(std::string call, const std::optional<RemoteRequester>& requester, std::function<void()> give) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      if (requester) requesters_.push_back(*requester);
      if (holding_) {
        held_.push_back(std::move(give));
        return;
      }
    }
    give();
  }

  mutable std::mutex mutex_;
  bool holding_ = false;
  std::vector<std::string> calls_;
  std::vector<RemoteRequester> requesters_;
  std::vector<std::function<void()>> held_;
};

}  // namespace pollwick::recording_data_source
