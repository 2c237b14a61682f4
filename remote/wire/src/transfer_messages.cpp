#include "pollwick/remote_wire/transfer_messages.hpp"

#include <array>

#include "pollwick/core/hasher.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "transfer_json.hpp"

namespace pollwick {

namespace {

constexpr std::array<std::string_view, 8> actionKeys{"download", "resume",  "upload", "resumeUpload",
                                                      "credit",   "done",    "cancel", "status"};
constexpr std::array<std::string_view, 9> phaseKeys{"manifest", "sendFrom", "credit", "received", "awaitingAcceptance",
                                                     "accepted", "declined", "failed", "cancelled"};

void writeUUID(json::Writer& w, std::string_view key, const UUID& id) {
  w.key(key);
  w.string(id.text());
}

// {"_0": text}
void writeUnlabelledText(json::Writer& w, const std::string& text) {
  w.beginObject();
  w.key("_0");
  remote_json::writeText(w, text);
  w.endObject();
}

// {"_0": manifest}
void writeUnlabelledManifest(json::Writer& w, const TransferManifest& manifest) {
  w.beginObject();
  w.key("_0");
  manifest.writeJSON(w);
  w.endObject();
}

// The case's object, whose members are the associated values.
json::In caseBody(const json::In& body) {
  remote_json::requireObject(body);
  return body;
}

}  // namespace

// TransferAction.

std::string_view TransferAction::caseName() const { return actionKeys[value.index()]; }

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
  w.beginObject();
  w.key(caseName());
  switch (kind()) {
    case Kind::download: {
      const auto& c = std::get<Download>(value);
      w.beginObject();
      w.key("fileID");
      remote_json::writeText(w, c.fileID);
      writeUUID(w, "transferID", c.transferID);
      w.endObject();
      break;
    }
    case Kind::resume: {
      const auto& c = std::get<Resume>(value);
      w.beginObject();
      w.key("fileIndex");
      w.integer(c.fileIndex);
      w.key("offset");
      w.integer(c.offset);
      writeUUID(w, "transferID", c.transferID);
      w.endObject();
      break;
    }
    case Kind::upload: writeUnlabelledManifest(w, std::get<Upload>(value).manifest); break;
    case Kind::resumeUpload:
      w.beginObject();
      writeUUID(w, "transferID", std::get<ResumeUpload>(value).transferID);
      w.endObject();
      break;
    case Kind::credit: {
      const auto& c = std::get<Credit>(value);
      w.beginObject();
      w.key("chunks");
      w.integer(c.chunks);
      writeUUID(w, "transferID", c.transferID);
      w.endObject();
      break;
    }
    case Kind::done: {
      const auto& c = std::get<Done>(value);
      w.beginObject();
      writeUUID(w, "transferID", c.transferID);
      w.key("verified");
      w.boolean(c.verified);
      w.endObject();
      break;
    }
    case Kind::cancel: {
      const auto& c = std::get<Cancel>(value);
      w.beginObject();
      w.key("reason");
      remote_json::writeText(w, c.reason);
      writeUUID(w, "transferID", c.transferID);
      w.endObject();
      break;
    }
    case Kind::status:
      w.beginObject();
      writeUUID(w, "transferID", std::get<Status>(value).transferID);
      w.endObject();
      break;
  }
  w.endObject();
}

TransferAction TransferAction::readJSON(const json::In& in) {
  const auto [index, found] = in.singleKey({actionKeys[0], actionKeys[1], actionKeys[2], actionKeys[3],
                                            actionKeys[4], actionKeys[5], actionKeys[6], actionKeys[7]});
  const json::In body = caseBody(found);
  switch (static_cast<Kind>(index)) {
    case Kind::download: {
      Download c;
      c.transferID = json::readUUID(body["transferID"]);
      c.fileID = body["fileID"].string();
      return {c};
    }
    case Kind::resume: {
      Resume c;
      c.transferID = json::readUUID(body["transferID"]);
      c.fileIndex = body["fileIndex"].int64();
      c.offset = body["offset"].int64();
      return {c};
    }
    case Kind::upload: return {Upload{TransferManifest::readJSON(body["_0"])}};
    case Kind::resumeUpload: return {ResumeUpload{json::readUUID(body["transferID"])}};
    case Kind::credit: {
      Credit c;
      c.transferID = json::readUUID(body["transferID"]);
      c.chunks = body["chunks"].integer<std::uint32_t>();
      return {c};
    }
    case Kind::done: {
      Done c;
      c.transferID = json::readUUID(body["transferID"]);
      c.verified = body["verified"].boolean();
      return {c};
    }
    case Kind::cancel: {
      Cancel c;
      c.transferID = json::readUUID(body["transferID"]);
      c.reason = body["reason"].string();
      return {c};
    }
    case Kind::status: return {Status{json::readUUID(body["transferID"])}};
  }
  return {};
}

// TransferPhase.

std::string_view TransferPhase::caseName() const { return phaseKeys[value.index()]; }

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
  w.beginObject();
  w.key(caseName());
  switch (kind()) {
    case Kind::manifest: writeUnlabelledManifest(w, std::get<Manifest>(value).manifest); break;
    case Kind::sendFrom: {
      const auto& c = std::get<SendFrom>(value);
      w.beginObject();
      w.key("fileIndex");
      w.integer(c.fileIndex);
      w.key("offset");
      w.integer(c.offset);
      w.endObject();
      break;
    }
    case Kind::credit:
      w.beginObject();
      w.key("_0");
      w.integer(std::get<Credit>(value).chunks);
      w.endObject();
      break;
    case Kind::received:
      w.beginObject();
      w.endObject();
      break;
    case Kind::awaitingAcceptance: writeUnlabelledText(w, std::get<AwaitingAcceptance>(value).message); break;
    case Kind::accepted: writeUnlabelledText(w, std::get<Accepted>(value).message); break;
    case Kind::declined: writeUnlabelledText(w, std::get<Declined>(value).message); break;
    case Kind::failed: writeUnlabelledText(w, std::get<Failed>(value).message); break;
    case Kind::cancelled: writeUnlabelledText(w, std::get<Cancelled>(value).message); break;
  }
  w.endObject();
}

TransferPhase TransferPhase::readJSON(const json::In& in) {
  const auto [index, found] =
      in.singleKey({phaseKeys[0], phaseKeys[1], phaseKeys[2], phaseKeys[3], phaseKeys[4], phaseKeys[5],
                    phaseKeys[6], phaseKeys[7], phaseKeys[8]});
  const json::In body = caseBody(found);
  switch (static_cast<Kind>(index)) {
    case Kind::manifest: return {Manifest{TransferManifest::readJSON(body["_0"])}};
    case Kind::sendFrom: {
      SendFrom c;
      c.fileIndex = body["fileIndex"].int64();
      c.offset = body["offset"].int64();
      return {c};
    }
    case Kind::credit: return {Credit{body["_0"].integer<std::uint32_t>()}};
    case Kind::received: return {Received{}};
    case Kind::awaitingAcceptance: return {AwaitingAcceptance{body["_0"].string()}};
    case Kind::accepted: return {Accepted{body["_0"].string()}};
    case Kind::declined: return {Declined{body["_0"].string()}};
    case Kind::failed: return {Failed{body["_0"].string()}};
    case Kind::cancelled: return {Cancelled{body["_0"].string()}};
  }
  return {};
}

// TransferRequest.

void TransferRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("action");
  action.writeJSON(w);
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

TransferRequest TransferRequest::readJSON(const json::In& in) {
  remote_json::requireObject(in);
  TransferRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.action = TransferAction::readJSON(in["action"]);
  return r;
}

// TransferStatus.

void TransferStatus::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("phase");
  phase.writeJSON(w);
  w.key("requestID");
  w.integer(requestID);
  writeUUID(w, "transferID", transferID);
  w.endObject();
}

TransferStatus TransferStatus::readJSON(const json::In& in) {
  remote_json::requireObject(in);
  TransferStatus s;
  s.requestID = in["requestID"].integer<std::uint32_t>();
  s.transferID = json::readUUID(in["transferID"]);
  s.phase = TransferPhase::readJSON(in["phase"]);
  return s;
}

// Hashes: the case, then its values in order.

std::size_t hashValue(const TransferAction& action) {
  Hasher h;
  h.add(action.value.index());
  std::visit(
      [&h](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, TransferAction::Upload>) {
          h.add(hashValue(c.manifest));
        } else {
          h.add(hashValue(c.transferID));
          if constexpr (std::is_same_v<C, TransferAction::Download>) h.addText(c.fileID);
          if constexpr (std::is_same_v<C, TransferAction::Resume>) {
            h.addSigned(c.fileIndex);
            h.addSigned(c.offset);
          }
          if constexpr (std::is_same_v<C, TransferAction::Credit>) h.add(c.chunks);
          if constexpr (std::is_same_v<C, TransferAction::Done>) h.add(c.verified);
          if constexpr (std::is_same_v<C, TransferAction::Cancel>) h.addText(c.reason);
        }
      },
      action.value);
  return h.value();
}

std::size_t hashValue(const TransferPhase& phase) {
  Hasher h;
  h.add(phase.value.index());
  std::visit(
      [&h](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, TransferPhase::Manifest>) {
          h.add(hashValue(c.manifest));
        } else if constexpr (std::is_same_v<C, TransferPhase::SendFrom>) {
          h.addSigned(c.fileIndex);
          h.addSigned(c.offset);
        } else if constexpr (std::is_same_v<C, TransferPhase::Credit>) {
          h.add(c.chunks);
        } else if constexpr (!std::is_same_v<C, TransferPhase::Received>) {
          h.addText(c.message);
        }
      },
      phase.value);
  return h.value();
}

std::size_t hashValue(const TransferRequest& request) {
  Hasher h;
  h.add(request.requestID);
  h.add(hashValue(request.action));
  return h.value();
}

std::size_t hashValue(const TransferStatus& status) {
  Hasher h;
  h.add(status.requestID);
  h.add(hashValue(status.transferID));
  h.add(hashValue(status.phase));
  return h.value();
}

}  // namespace pollwick
