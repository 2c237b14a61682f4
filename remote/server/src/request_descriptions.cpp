#include "pollwick/remote_server/request_descriptions.hpp"
#include "pollwick/core/byte_count_text.hpp"

#include <fmt/format.h>

#include <variant>

#include "visit_cases.hpp"

namespace pollwick {

namespace {

using server_detail::Cases;

std::string describeFiles(const FileListRequest& request) {
  if (request.kinds.empty()) return "List files";
  std::string text = "List files (";
  for (std::size_t i = 0; i < request.kinds.size(); ++i) {
    if (i > 0) text += ", ";
    text += rawValue(request.kinds[i]);
  }
  return text + ")";
}

std::string describeTestRun(const TestRunRequest& request) {
  return std::visit(Cases{
                        [](const TestRunAction::List&) { return std::string("List test sequences"); },
                        [](const TestRunAction::Start& s) {
                          return fmt::format("Run test sequence {} on device {}", shortID(s.sequenceID), s.deviceID);
                        },
                        [](const TestRunAction::Stop&) { return std::string("Emergency Stop of a remote test run"); },
                    },
                    request.action.value);
}

}  // namespace

std::string shortID(const UUID& id) { return id.text().substr(0, 8); }

std::string describeTransferAction(const TransferAction& action) {
  return std::visit(
      Cases{
          [](const TransferAction::Download& a) { return "Download " + a.fileID; },
          [](const TransferAction::Resume& a) {
            return fmt::format("Resume download {} at file {}, byte {}", shortID(a.transferID), a.fileIndex, a.offset);
          },
          [](const TransferAction::Upload& a) {
            return fmt::format("Upload {} \"{}\" ({}, {} bytes)", title(a.manifest.kind), a.manifest.name,
                               countedText(a.manifest.files.size(), "file", "files"), a.manifest.totalBytes());
          },
          [](const TransferAction::ResumeUpload& a) { return "Resume upload " + shortID(a.transferID); },
          [](const TransferAction::Credit&) { return std::string("Transfer credit"); },
          [](const TransferAction::Done& a) {
            return fmt::format("Download {} {}", shortID(a.transferID), a.verified ? "verified" : "failed on the iPad");
          },
          [](const TransferAction::Cancel& a) { return "Cancel transfer " + shortID(a.transferID); },
          [](const TransferAction::Status& a) { return "Transfer status " + shortID(a.transferID); },
      },
      action.value);
}

std::string describeRequest(const ClientMessage& message) {
  return std::visit(
      Cases{
          [](const Hello&) { return std::string("Hello"); },
          [](const AuthProof&) { return std::string("Auth"); },
          [](const DescriptorsRequest& r) {
            return r.readFromDevice ? fmt::format("Read descriptors from device {}", r.deviceID)
                                    : fmt::format("Cached descriptors of device {}", r.deviceID);
          },
          [](const Subscribe& r) {
            return r.deviceKeys.empty() ? std::string("Subscribe (all devices)")
                                        : fmt::format("Subscribe ({})", countedText(r.deviceKeys.size(), "device", "devices"));
          },
          [](const Unsubscribe&) { return std::string("Unsubscribe"); },
          [](const Credit&) { return std::string("Credit"); },
          [](const ResyncRequest& r) {
            // The en dash, U+2013.
            return fmt::format("Resync events {}\u2013{}", r.fromEventID, r.throughEventID);
          },
          [](const CommandRequest& r) {
            return fmt::format("Command {} to device {}", shortID(r.commandID), r.deviceID);
          },
          [](const CaptureControlRequest& r) { return r.action.summary(); },
          [](const ProfileMessage& r) {
            return r.action == ProfileMessage::Action::upload ? fmt::format("Upload {}", countedText(r.profiles.size(), "profile", "profiles"))
                                                              : std::string("List profiles");
          },
          [](const Bye&) { return std::string("Bye"); },
          [](const DirectAnalysisRequest& r) { return r.action.summary(); },
          [](const FileListRequest& r) { return describeFiles(r); },
          [](const TransferRequest& r) { return describeTransferAction(r.action); },
          [](const TransferChunk&) { return std::string("Chunk"); },
          [](const TestRunRequest& r) { return describeTestRun(r); },
      },
      message.payload);
}

}  // namespace pollwick
