#include "pollwick/remote_server/request_descriptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pollwick::request_descriptions_test {

UUID idStarting(const char* text) { return *UUID::parse(text); }

const UUID transferID = idStarting("6f1c2a90-1111-4222-8333-444455556666");

TransferManifest lampManifest() {
  TransferManifest m;
  m.transferID = transferID;
  m.kind = RemoteFileKind::profile;
  m.name = "Lamp";
  m.files = {{"a.json", 1000, std::string(64, 'a')}, {"b.json", 200, std::string(64, 'b')}};
  return m;
}

struct Case {
  ClientMessage message;
  std::string text;
};

TEST(RequestDescriptions, EveryMessageHasItsAuditText) {
  Subscribe three{1, {"a", "b", "a"}, true, std::nullopt, std::nullopt};
  ProfileMessage upload{4, ProfileMessage::Action::upload, std::nullopt, std::vector<DeviceProfile>(2), ""};
  const std::vector<Case> cases = {
      {Hello{}, "Hello"},
      {AuthProof{}, "Auth"},
      {DescriptorsRequest{1, 7, true}, "Read descriptors from device 7"},
      {DescriptorsRequest{1, 18446744073709551615u, false}, "Cached descriptors of device 18446744073709551615"},
      {Subscribe{}, "Subscribe (all devices)"},
      // The keys as sent, repeats included.
      {three, "Subscribe (3 devices)"},
      {Unsubscribe{2}, "Unsubscribe"},
      {Credit{5}, "Credit"},
      {ResyncRequest{3, 11, 20}, "Resync events 11\u201320"},
      {CommandRequest{5, 4097, UUID{}, transferID}, "Command 6F1C2A90 to device 4097"},
      {CaptureControlRequest{6, CaptureControlAction::addMarker("LED on")}, "Add marker \"LED on\""},
      {CaptureControlRequest{6, CaptureControlAction::startInterfaceReader(42)},
       "Start interface reader on device 42, all interfaces with IN endpoints"},
      {CaptureControlRequest{6, CaptureControlAction::stopInterfaceReader(7, 2)},
       "Stop interface reader on device 7, interface 2"},
      {CaptureControlRequest{6, CaptureControlAction::status(9)}, "Capture status of device 9"},
      {upload, "Upload 2 profiles"},
      {ProfileMessage{4, ProfileMessage::Action::list, 3, {}, ""}, "List profiles"},
      {ProfileMessage{4, ProfileMessage::Action::uploadResult, std::nullopt, {}, "x"}, "List profiles"},
      {Bye{"Closed on the iPad.", std::nullopt}, "Bye"},
      {DirectAnalysisRequest{8, DirectAnalysisAction::cancel(4)}, "Stop Direct Analysis on device 4"},
      {DirectAnalysisRequest{8, DirectAnalysisAction::addObservation(4097, LEDState::blinking,
                                                                     ObservationCause::unknown, "n")},
       "Add LED observation \"LED Blinking Confirmed\" for device 4097"},
      {FileListRequest{9, {}}, "List files"},
      {FileListRequest{9, {RemoteFileKind::capture, RemoteFileKind::profile}}, "List files (capture, profile)"},
      {FileListRequest{9, {RemoteFileKind::researchNote}}, "List files (researchNote)"},
      {TransferRequest{10, {TransferAction::Download{transferID, "cap-1"}}}, "Download cap-1"},
      {TransferChunk{transferID, 0, 0, {}}, "Chunk"},
      {TestRunRequest{11, TestRunAction::list()}, "List test sequences"},
      {TestRunRequest{11, TestRunAction::start(transferID, 12)}, "Run test sequence 6F1C2A90 on device 12"},
      {TestRunRequest{11, TestRunAction::stop("user")}, "Emergency Stop of a remote test run"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeRequest(c.message), c.text) << c.text;
}

TEST(RequestDescriptions, TransferActionsHaveTheirRow) {
  const std::vector<std::pair<TransferAction, std::string>> cases = {
      {{TransferAction::Download{transferID, "proj/7"}}, "Download proj/7"},
      {{TransferAction::Resume{transferID, 2, 262144}}, "Resume download 6F1C2A90 at file 2, byte 262144"},
      {{TransferAction::Resume{transferID, -1, -5}}, "Resume download 6F1C2A90 at file -1, byte -5"},
      {{TransferAction::Upload{lampManifest()}}, "Upload Device Profile \"Lamp\" (2 files, 1200 bytes)"},
      {{TransferAction::ResumeUpload{transferID}}, "Resume upload 6F1C2A90"},
      {{TransferAction::Credit{transferID, 8}}, "Transfer credit"},
      {{TransferAction::Done{transferID, true}}, "Download 6F1C2A90 verified"},
      {{TransferAction::Done{transferID, false}}, "Download 6F1C2A90 failed on the iPad"},
      {{TransferAction::Cancel{transferID, "why"}}, "Cancel transfer 6F1C2A90"},
      {{TransferAction::Status{transferID}}, "Transfer status 6F1C2A90"},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(describeTransferAction(action), text) << text;
}

}  // namespace pollwick::request_descriptions_test
