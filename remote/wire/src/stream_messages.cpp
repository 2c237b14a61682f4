#include "pollwick/remote_wire/stream_messages.hpp"

#include "payload_json.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

// Subscribe.

void Subscribe::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("deviceKeys");
  remote_json::writeTexts(w, deviceKeys);
  w.key("includePayloads");
  w.boolean(includePayloads);
  w.key("requestID");
  w.integer(requestID);
  remote_json::writeOptionalUUID(w, "resumeEpoch", resumeEpoch);
  remote_json::writeOptionalInteger(w, "resumeFromEventID", resumeFromEventID);
  w.endObject();
}

Subscribe Subscribe::readJSON(const json::In& in) {
  Subscribe s;
  s.requestID = in["requestID"].integer<std::uint32_t>();
  s.deviceKeys = remote_json::readTexts(in["deviceKeys"]);
  s.includePayloads = in["includePayloads"].boolean();
  s.resumeFromEventID = remote_json::readOptionalInteger<std::uint64_t>(in, "resumeFromEventID");
  s.resumeEpoch = remote_json::readOptionalUUID(in, "resumeEpoch");
  return s;
}

// Unsubscribe.

void Unsubscribe::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

Unsubscribe Unsubscribe::readJSON(const json::In& in) { return {in["requestID"].integer<std::uint32_t>()}; }

// Credit.

void Credit::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("batches");
  w.integer(batches);
  w.endObject();
}

Credit Credit::readJSON(const json::In& in) { return {in["batches"].integer<std::uint32_t>()}; }

// ResyncRequest.

void ResyncRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("fromEventID");
  w.integer(fromEventID);
  w.key("requestID");
  w.integer(requestID);
  w.key("throughEventID");
  w.integer(throughEventID);
  w.endObject();
}

ResyncRequest ResyncRequest::readJSON(const json::In& in) {
  ResyncRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.fromEventID = in["fromEventID"].uint64();
  r.throughEventID = in["throughEventID"].uint64();
  return r;
}

// GapNotice.

void GapNotice::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("fromEventID");
  w.integer(fromEventID);
  w.key("reason");
  remote_json::writeText(w, reason);
  w.key("requestID");
  w.integer(requestID);
  w.key("throughEventID");
  w.integer(throughEventID);
  w.endObject();
}

GapNotice GapNotice::readJSON(const json::In& in) {
  GapNotice g;
  g.requestID = in["requestID"].integer<std::uint32_t>();
  g.fromEventID = in["fromEventID"].uint64();
  g.throughEventID = in["throughEventID"].uint64();
  g.reason = in["reason"].string();
  return g;
}

// StatsSample.

void StatsSample::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("backlogEvents");
  w.integer(backlogEvents);
  w.key("captureDrops");
  w.integer(captureDrops);
  w.key("credit");
  w.integer(credit);
  w.key("date");
  json::writeDate(w, date, remoteDateForm);
  w.key("errors");
  w.integer(errors);
  w.key("interval");
  w.number(interval);
  w.key("newestEventID");
  w.integer(newestEventID);
  w.key("rxBytes");
  w.integer(rxBytes);
  w.key("sessionDroppedEvents");
  w.integer(sessionDroppedEvents);
  w.key("transfers");
  w.integer(transfers);
  w.key("txBytes");
  w.integer(txBytes);
  w.endObject();
}

StatsSample StatsSample::readJSON(const json::In& in) {
  StatsSample s;
  s.date = json::readDate(in["date"], remoteDateForm);
  s.interval = in["interval"].number();
  s.txBytes = in["txBytes"].int64();
  s.rxBytes = in["rxBytes"].int64();
  s.transfers = in["transfers"].int64();
  s.errors = in["errors"].int64();
  s.captureDrops = in["captureDrops"].int64();
  s.sessionDroppedEvents = in["sessionDroppedEvents"].int64();
  s.backlogEvents = in["backlogEvents"].int64();
  s.credit = in["credit"].int64();
  s.newestEventID = in["newestEventID"].uint64();
  return s;
}

// Hashes.

std::size_t hashValue(const Subscribe& message) {
  Hasher h;
  h.add(message.requestID);
  remote_json::addTexts(h, message.deviceKeys);
  h.add(message.includePayloads);
  remote_json::addOptionalInteger(h, message.resumeFromEventID);
  remote_json::addOptionalUUID(h, message.resumeEpoch);
  return h.value();
}

std::size_t hashValue(const Unsubscribe& message) {
  Hasher h;
  h.add(message.requestID);
  return h.value();
}

std::size_t hashValue(const Credit& message) {
  Hasher h;
  h.add(message.batches);
  return h.value();
}

std::size_t hashValue(const ResyncRequest& message) {
  Hasher h;
  h.add(message.requestID);
  h.add(message.fromEventID);
  h.add(message.throughEventID);
  return h.value();
}

std::size_t hashValue(const GapNotice& message) {
  Hasher h;
  h.add(message.requestID);
  h.add(message.fromEventID);
  h.add(message.throughEventID);
  h.addText(message.reason);
  return h.value();
}

std::size_t hashValue(const StatsSample& message) {
  Hasher h;
  h.addDouble(message.date.sinceReferenceDate);
  h.addDouble(message.interval);
  for (const std::int64_t n : {message.txBytes, message.rxBytes, message.transfers, message.errors,
                               message.captureDrops, message.sessionDroppedEvents, message.backlogEvents,
                               message.credit}) {
    h.addSigned(n);
  }
  h.add(message.newestEventID);
  return h.value();
}

}  // namespace pollwick
