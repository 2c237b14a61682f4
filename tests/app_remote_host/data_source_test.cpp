// The host as the server's data source: descriptors from the application
// model, every other requirement's answer, and the thread hop's answers
// when the program quits or the model is gone.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "remote_host_world.hpp"

namespace pollwick::host_data_source_test {

using remote_host_world::Level;
using remote_host_world::World;

RemoteRequester pad() { return RemoteRequester{"Pad", std::string(32, 'a'), PermissionLevel::deviceDiagnostics, false}; }

template <class T>
struct Answers {
  std::vector<T> values;
  RemoteLabCompletion<T> completion() {
    return [this](T value) { values.push_back(std::move(value)); };
  }
};

USBDevice keyboard(World& w) {
  return w.app.attach(SimulatedDeviceBuilder(0x1209, 0x0001).strings("Quillory", "Keys").build());
}

std::vector<std::string> remoteLabLines(World& w) {
  std::vector<std::string> out;
  for (const auto& [level, message] : w.console()) {
    if (message.rfind("Remote Lab: ", 0) == 0) out.push_back(message);
  }
  return out;
}

TEST(RemoteLabDataSource, DescriptorsOfAnUnpluggedDeviceOrWithoutTheApplication) {
  World w;
  const DescriptorsResult missing{false, {}, {"Device not connected."}};
  Answers<DescriptorsResult> direct;
  w.host->descriptors(99, false, pad(), direct.completion());
  EXPECT_EQ(direct.values, std::vector<DescriptorsResult>{missing});

  // Through the hop: nothing until the main executor runs it.
  Answers<DescriptorsResult> hopped;
  w.host->dataSource()->descriptors(99, true, pad(), hopped.completion());
  EXPECT_TRUE(hopped.values.empty());
  w.run();
  EXPECT_EQ(hopped.values, std::vector<DescriptorsResult>{missing});

  // A model that was never given the application.
  RemoteLabEnvironment environment;
  environment.main = w.app.world;
  environment.timers = w.app.world;
  environment.store = w.store;
  environment.servers = w.servers;
  environment.computerName = [] { return std::string("Bench"); };
  environment.temporaryBase = w.temporary;
  const auto alone = RemoteLabModel::create(environment);
  const USBDevice d = keyboard(w);
  Answers<DescriptorsResult> orphan;
  alone->descriptors(d.id, false, pad(), orphan.completion());
  EXPECT_EQ(orphan.values, std::vector<DescriptorsResult>{missing});
  EXPECT_TRUE(remoteLabLines(w).empty());
}

TEST(RemoteLabDataSource, CachedErrorsComeBackAsTextsWithoutALine) {
  World w;
  const USBDevice d = keyboard(w);
  w.app.bus->failUserClient(d.id, static_cast<std::int32_t>(0xE00002C1));
  Answers<DescriptorsResult> answers;
  w.host->descriptors(d.id, false, pad(), answers.completion());
  w.await([&] { return !answers.values.empty(); });
  ASSERT_EQ(answers.values.size(), 1u);
  const DescriptorsResult& result = answers.values[0];
  EXPECT_TRUE(result.found);
  EXPECT_TRUE(result.blobs.empty());
  const auto& held = w.model().descriptors().at(d.id).errors;
  ASSERT_FALSE(held.empty());
  ASSERT_EQ(result.errors.size(), held.size());
  EXPECT_EQ(result.errors[0], held[0].description());
  EXPECT_TRUE(remoteLabLines(w).empty());
}

TEST(RemoteLabDataSource, AReadFromTheDeviceIsAnnouncedBeforeTheDeviceIsRead) {
  World w;
  const USBDevice d = keyboard(w);
  Answers<DescriptorsResult> answers;
  w.host->dataSource()->descriptors(d.id, true, pad(), answers.completion());
  w.await([&] { return !answers.values.empty(); });
  ASSERT_EQ(answers.values.size(), 1u);
  EXPECT_TRUE(answers.values[0].found);
  EXPECT_EQ(answers.values[0].blobs, w.model().descriptors().at(d.id).blobs);
  EXPECT_FALSE(w.app.bus->trafficTo(d.id).empty());
  const auto lines = w.console();
  const auto announced = std::find(lines.begin(), lines.end(),
                                   std::make_pair(Level::request, std::string("Remote Lab: Pad asked for descriptors from Keys.")));
  const auto sent = std::find(lines.begin(), lines.end(),
                              std::make_pair(Level::request, std::string("GET_DESCRIPTOR requests to Keys (read-only).")));
  ASSERT_NE(announced, lines.end());
  ASSERT_NE(sent, lines.end());
  EXPECT_LT(announced, sent);
}

// Every requirement answers once: by the application's own rules, the same
// through the thread hop (also once the test's handle is let go of), and as
// for a gone application once the main executor takes no more tasks.
TEST(RemoteLabDataSource, EveryRequirementAnswersOnceAndAsForAGoneApplicationWhenQuitting) {
  const auto askAll = [](RemoteLabDataSource& source, std::vector<std::string>& out) {
    const auto text = [&out](std::string s) { out.push_back(std::move(s)); };
    source.runCommand(CommandRequest{4, 7, {}, {}}, pad(), [text](CommandReply r) {
      text(r.outcome == CommandReply::Outcome::refused && r.requestID == 4 ? r.reasons.at(0) : "?");
    });
    source.captureControl(CaptureControlAction{}, pad(), [text](RemoteLabOutcome o) { text(o.message); });
    source.profiles(std::nullopt, [text](std::vector<DeviceProfile> p) { text(std::to_string(p.size())); });
    source.uploadProfiles({}, pad(), [text](RemoteLabOutcome o) { text(o.message); });
    source.directAnalysis(DirectAnalysisAction{}, 9, pad(), {}, [text](DirectAnalysisReply r) {
      text(r.final && !r.succeeded && r.requestID == 9 ? r.message : "?");
    });
    source.remoteFiles({}, pad(), [text](std::vector<RemoteFileEntry> f) { text(std::to_string(f.size())); });
    source.exportFile("capture:X", pad(), [text](RemoteLabAnswer<ExportedFile> a) {
      text(std::get<RemoteLabError>(a).text);
    });
    source.receiveUpload({}, pad(), [text](RemoteLabAnswer<std::string> a) { text(std::get<RemoteLabError>(a).text); });
    source.sequences(std::nullopt, pad(), [text](std::vector<RemoteSequenceSummary> s) { text(std::to_string(s.size())); });
    source.runTest(UUID::random(), 7, pad(), {}, [text](TestRunPhase p) {
      text(std::get<TestRunPhase::Refused>(p.value).reason);
    });
    source.stopTest(pad(), "why", [text](TestRunPhase p) { text(std::get<TestRunPhase::Stopped>(p.value).message); });
    source.captureState(7, pad(), [text](std::optional<RemoteCaptureState> s) { text(s ? "?" : "none"); });
    source.sessionEnded(pad(), [text] { text("ended"); });
  };
  const std::vector<std::string> expected{"Device not connected.", "Remote Lab is off.", "0", "Remote Lab is off.",
                                          "Device not connected.", "0", "Remote Lab is off.", "Remote Lab is off.",
                                          "0", "Device not connected.", "Remote Lab is off.", "none", "ended"};
  World w;
  // With the application, the profile list, profile uploads, intake and
  // the stop of a test run are answered by their own rules.
  std::vector<std::string> live = expected;
  live[1] = "Empty marker label.";
  live[2] = std::to_string(w.model().lab().profiles().size() + w.model().lab().builtInProfiles().size());
  live[3] = "Received 0 profiles. They wait for the computer's user in Remote Lab \u203a Incoming Files.";
  live[7] = "Send one file per transfer.";
  // A stop from a client without a run of its own.
  live[10] = "No run from this iPad is running on the computer.";
  // An export is answered by the worker, after the answers given at once.
  live.erase(live.begin() + 6);
  live.push_back("The capture isn't on the computer any more.");
  std::vector<std::string> model;
  askAll(*w.host, model);
  w.run();
  EXPECT_EQ(model, live);

  std::vector<std::string> hopped;
  askAll(*w.host->dataSource(), hopped);
  EXPECT_TRUE(hopped.empty());
  w.run();
  EXPECT_EQ(hopped, live);

  // The test's handle let go of before the main thread runs the bodies: the
  // application model still holds the host.
  const auto hop = w.host->dataSource();
  std::vector<std::string> gone;
  askAll(*hop, gone);
  w.host.reset();
  w.run();
  EXPECT_EQ(gone, live);

  // The main executor takes no more tasks: answered at once.
  w.app.world->stop();
  std::vector<std::string> quitting;
  askAll(*hop, quitting);
  EXPECT_EQ(quitting, expected);
}

}  // namespace pollwick::host_data_source_test
