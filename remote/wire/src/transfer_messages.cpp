#include "pollwick/remote_wire/transfer_messages.hpp"

#include "payload_json.hpp"

namespace pollwick {

namespace {

constexpr auto transferActionCases = record::cases(
    record::alternative<TransferAction::Download>("download", record::field("transferID", &TransferAction::Download::transferID),
                                     record::field("fileID", &TransferAction::Download::fileID)),
    record::alternative<TransferAction::Resume>("resume", record::field("transferID", &TransferAction::Resume::transferID),
                                   record::field("fileIndex", &TransferAction::Resume::fileIndex),
                                   record::field("offset", &TransferAction::Resume::offset)),
    record::alternative<TransferAction::Upload>("upload", record::field("_0", &TransferAction::Upload::manifest)),
    record::alternative<TransferAction::ResumeUpload>("resumeUpload", record::field("transferID", &TransferAction::ResumeUpload::transferID)),
    record::alternative<TransferAction::Credit>("credit", record::field("transferID", &TransferAction::Credit::transferID),
                                   record::field("chunks", &TransferAction::Credit::chunks)),
    record::alternative<TransferAction::Done>("done", record::field("transferID", &TransferAction::Done::transferID),
                                 record::field("verified", &TransferAction::Done::verified)),
    record::alternative<TransferAction::Cancel>("cancel", record::field("transferID", &TransferAction::Cancel::transferID),
                                   record::field("reason", &TransferAction::Cancel::reason)),
    record::alternative<TransferAction::Status>("status", record::field("transferID", &TransferAction::Status::transferID)));

constexpr auto transferPhaseCases = record::cases(
    record::alternative<TransferPhase::Manifest>("manifest", record::field("_0", &TransferPhase::Manifest::manifest)),
    record::alternative<TransferPhase::SendFrom>("sendFrom", record::field("fileIndex", &TransferPhase::SendFrom::fileIndex),
                                     record::field("offset", &TransferPhase::SendFrom::offset)),
    record::alternative<TransferPhase::Credit>("credit", record::field("_0", &TransferPhase::Credit::chunks)),
    record::alternative<TransferPhase::Received>("received"),
    record::alternative<TransferPhase::AwaitingAcceptance>("awaitingAcceptance",
                                               record::field("_0", &TransferPhase::AwaitingAcceptance::message)),
    record::alternative<TransferPhase::Accepted>("accepted", record::field("_0", &TransferPhase::Accepted::message)),
    record::alternative<TransferPhase::Declined>("declined", record::field("_0", &TransferPhase::Declined::message)),
    record::alternative<TransferPhase::Failed>("failed", record::field("_0", &TransferPhase::Failed::message)),
    record::alternative<TransferPhase::Cancelled>("cancelled", record::field("_0", &TransferPhase::Cancelled::message)));

constexpr auto transferRequestFields = record::fields(record::field("requestID", &TransferRequest::requestID),
                                                      record::field("action", &TransferRequest::action));

constexpr auto transferStatusFields = record::fields(record::field("requestID", &TransferStatus::requestID),
                                                     record::field("transferID", &TransferStatus::transferID),
                                                     record::field("phase", &TransferStatus::phase));

}  // namespace

// TransferAction.

std::string_view TransferAction::caseName() const { return transferActionCases.name(value); }

UUID TransferAction::transferID() const {
  return std::visit(
      [](const auto& c) -> UUID {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Upload>) {
          return c.manifest.transferID;
        } else {
          return c.transferID;
        }
      },
      value);
}

PermissionLevel TransferAction::requiredPermission() const {
  switch (kind()) {
    case Kind::upload: return uploadPermission(std::get<Upload>(value).manifest.kind);
    case Kind::resumeUpload: return PermissionLevel::captureControl;
    case Kind::download:
    case Kind::resume:
    case Kind::credit:
    case Kind::done:
    case Kind::cancel:
    case Kind::status: return PermissionLevel::viewOnly;
  }
  return PermissionLevel::testAutomation;
}

void TransferAction::writeJSON(json::Writer& w) const {
  record::writeWith(w, value, transferActionCases, remote_json::style);
}
TransferAction TransferAction::readJSON(const json::In& in) {
  return {record::readWith<decltype(value)>(in, transferActionCases, remote_json::style)};
}
std::size_t hashValue(const TransferAction& action) { return record::hashWith(action.value, transferActionCases); }

// TransferPhase.

std::string_view TransferPhase::caseName() const { return transferPhaseCases.name(value); }

bool TransferPhase::isTerminal() const {
  switch (kind()) {
    case Kind::accepted:
    case Kind::declined:
    case Kind::failed:
    case Kind::cancelled: return true;
    case Kind::manifest:
    case Kind::sendFrom:
    case Kind::credit:
    case Kind::received:
    case Kind::awaitingAcceptance: return false;
  }
  return false;
}

void TransferPhase::writeJSON(json::Writer& w) const {
  record::writeWith(w, value, transferPhaseCases, remote_json::style);
}
TransferPhase TransferPhase::readJSON(const json::In& in) {
  return {record::readWith<decltype(value)>(in, transferPhaseCases, remote_json::style)};
}
std::size_t hashValue(const TransferPhase& phase) { return record::hashWith(phase.value, transferPhaseCases); }

// TransferRequest.

void TransferRequest::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, transferRequestFields); }
TransferRequest TransferRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<TransferRequest>(in, transferRequestFields);
}
std::size_t hashValue(const TransferRequest& request) { return record::hash(request, transferRequestFields); }

// TransferStatus.

void TransferStatus::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, transferStatusFields); }
TransferStatus TransferStatus::readJSON(const json::In& in) {
  return remote_json::readRecord<TransferStatus>(in, transferStatusFields);
}
std::size_t hashValue(const TransferStatus& status) { return record::hash(status, transferStatusFields); }

}  // namespace pollwick
