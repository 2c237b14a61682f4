#pragma once

// The control side of a file transfer: the client's requests, each with one
// action, and the server's status reports, each with one phase of the named
// transfer. The file bytes travel in chunks (transfer_chunk.hpp).
//
// Both enumerations have the single-key JSON form: {"credit":{"chunks":8,
// "transferID":"..."}}, an unlabelled value under "_0" ({"failed":{"_0":
// "text"}}), an empty object for a case without values ({"received":{}}).
// Only members named after a case count; unless exactly one is present the
// read fails ("Invalid number of keys found, expected one"). Every listed
// key is required; other keys are ignored. Nothing here checks content: an
// upload carries its manifest unvalidated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick {

// What a client asks of a transfer.
struct TransferAction {
  // Start a download of the offered file `fileID` under a new transfer ID.
  struct Download {
    UUID transferID;
    std::string fileID;
    friend bool operator==(const Download&, const Download&) = default;
  };
  // Continue a download the server still holds, from this file and offset.
  struct Resume {
    UUID transferID;
    std::int64_t fileIndex = 0;
    std::int64_t offset = 0;
    friend bool operator==(const Resume&, const Resume&) = default;
  };
  // Offer files to the host; the manifest names the transfer.
  struct Upload {
    TransferManifest manifest;
    friend bool operator==(const Upload&, const Upload&) = default;
  };
  // Continue an upload the server still holds.
  struct ResumeUpload {
    UUID transferID;
    friend bool operator==(const ResumeUpload&, const ResumeUpload&) = default;
  };
  // Let the server send this many more chunks of a download.
  struct Credit {
    UUID transferID;
    std::uint32_t chunks = 0;
    friend bool operator==(const Credit&, const Credit&) = default;
  };
  // End a download: verified when every file arrived and matched its hash.
  struct Done {
    UUID transferID;
    bool verified = false;
    friend bool operator==(const Done&, const Done&) = default;
  };
  // Stop a transfer, saying why.
  struct Cancel {
    UUID transferID;
    std::string reason;
    friend bool operator==(const Cancel&, const Cancel&) = default;
  };
  // Ask for the transfer's phase.
  struct Status {
    UUID transferID;
    friend bool operator==(const Status&, const Status&) = default;
  };

  // The cases in declaration order (the variant's alternatives, in order).
  enum class Kind { download, resume, upload, resumeUpload, credit, done, cancel, status };

  std::variant<Download, Resume, Upload, ResumeUpload, Credit, Done, Cancel, Status> value{Status{}};

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The case name, which is also the JSON key: "download", "resumeUpload", ...
  std::string_view caseName() const;
  // The manifest's ID for an upload, the action's own otherwise.
  UUID transferID() const;
  // An upload asks the `uploadPermission` of its manifest's kind,
  // resumeUpload captureControl, every other action viewOnly.
  PermissionLevel requiredPermission() const;

  void writeJSON(json::Writer& writer) const;
  static TransferAction readJSON(const json::In& in);
  friend bool operator==(const TransferAction&, const TransferAction&) = default;
};

// Where a transfer stands, as the server reports it.
struct TransferPhase {
  // A download starts or resumes: what the client is to receive.
  struct Manifest {
    TransferManifest manifest;
    friend bool operator==(const Manifest&, const Manifest&) = default;
  };
  // An upload starts or resumes: send from this file and offset.
  struct SendFrom {
    std::int64_t fileIndex = 0;
    std::int64_t offset = 0;
    friend bool operator==(const SendFrom&, const SendFrom&) = default;
  };
  // The server lets the client send this many more chunks of an upload.
  struct Credit {
    std::uint32_t chunks = 0;
    friend bool operator==(const Credit&, const Credit&) = default;
  };
  // Every byte of an upload has arrived.
  struct Received {
    friend bool operator==(const Received&, const Received&) = default;
  };
  // The five cases that carry a text for the user.
  struct AwaitingAcceptance {
    std::string message;
    friend bool operator==(const AwaitingAcceptance&, const AwaitingAcceptance&) = default;
  };
  struct Accepted {
    std::string message;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  struct Declined {
    std::string message;
    friend bool operator==(const Declined&, const Declined&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Cancelled {
    std::string message;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };

  // The cases in declaration order (the variant's alternatives, in order).
  enum class Kind { manifest, sendFrom, credit, received, awaitingAcceptance, accepted, declined, failed, cancelled };

  std::variant<Manifest, SendFrom, Credit, Received, AwaitingAcceptance, Accepted, Declined, Failed, Cancelled>
      value{Received{}};

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The case name, which is also the JSON key: "manifest", "sendFrom", ...
  std::string_view caseName() const;
  // True for accepted, declined, failed and cancelled: nothing follows them.
  bool isTerminal() const;

  void writeJSON(json::Writer& writer) const;
  static TransferPhase readJSON(const json::In& in);
  friend bool operator==(const TransferPhase&, const TransferPhase&) = default;
};

// One client request ("action", "requestID").
struct TransferRequest {
  std::uint32_t requestID = 0;
  TransferAction action;

  void writeJSON(json::Writer& writer) const;
  static TransferRequest readJSON(const json::In& in);
  friend bool operator==(const TransferRequest&, const TransferRequest&) = default;
};

// One server report ("phase", "requestID", "transferID"): `requestID` is the
// request answered, or 0 for a report the server makes of its own accord.
struct TransferStatus {
  std::uint32_t requestID = 0;
  UUID transferID;
  TransferPhase phase;

  void writeJSON(json::Writer& writer) const;
  static TransferStatus readJSON(const json::In& in);
  friend bool operator==(const TransferStatus&, const TransferStatus&) = default;
};

std::size_t hashValue(const TransferAction& action);
std::size_t hashValue(const TransferPhase& phase);
std::size_t hashValue(const TransferRequest& request);
std::size_t hashValue(const TransferStatus& status);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TransferAction> {
  std::size_t operator()(const pollwick::TransferAction& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TransferPhase> {
  std::size_t operator()(const pollwick::TransferPhase& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TransferRequest> {
  std::size_t operator()(const pollwick::TransferRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::TransferStatus> {
  std::size_t operator()(const pollwick::TransferStatus& v) const { return pollwick::hashValue(v); }
};
