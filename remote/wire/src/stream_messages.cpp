#include "pollwick/remote_wire/stream_messages.hpp"

#include "payload_json.hpp"

namespace pollwick {

namespace {

constexpr auto subscribeFields = record::fields(
    record::field("requestID", &Subscribe::requestID), record::field("deviceKeys", &Subscribe::deviceKeys),
    record::field("includePayloads", &Subscribe::includePayloads),
    record::field("resumeFromEventID", &Subscribe::resumeFromEventID),
    record::field("resumeEpoch", &Subscribe::resumeEpoch));

constexpr auto unsubscribeFields = record::fields(record::field("requestID", &Unsubscribe::requestID));

constexpr auto creditFields = record::fields(record::field("batches", &Credit::batches));

constexpr auto resyncRequestFields = record::fields(record::field("requestID", &ResyncRequest::requestID),
                                                    record::field("fromEventID", &ResyncRequest::fromEventID),
                                                    record::field("throughEventID", &ResyncRequest::throughEventID));

constexpr auto gapNoticeFields = record::fields(
    record::field("requestID", &GapNotice::requestID), record::field("fromEventID", &GapNotice::fromEventID),
    record::field("throughEventID", &GapNotice::throughEventID), record::field("reason", &GapNotice::reason));

constexpr auto statsSampleFields = record::fields(
    record::field("date", &StatsSample::date), record::field("interval", &StatsSample::interval),
    record::field("txBytes", &StatsSample::txBytes), record::field("rxBytes", &StatsSample::rxBytes),
    record::field("transfers", &StatsSample::transfers), record::field("errors", &StatsSample::errors),
    record::field("captureDrops", &StatsSample::captureDrops),
    record::field("sessionDroppedEvents", &StatsSample::sessionDroppedEvents),
    record::field("backlogEvents", &StatsSample::backlogEvents), record::field("credit", &StatsSample::credit),
    record::field("newestEventID", &StatsSample::newestEventID));

}  // namespace

void Subscribe::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, subscribeFields); }
Subscribe Subscribe::readJSON(const json::In& in) { return remote_json::readRecord<Subscribe>(in, subscribeFields); }
std::size_t hashValue(const Subscribe& message) { return record::hash(message, subscribeFields); }

void Unsubscribe::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, unsubscribeFields); }
Unsubscribe Unsubscribe::readJSON(const json::In& in) {
  return remote_json::readRecord<Unsubscribe>(in, unsubscribeFields);
}
std::size_t hashValue(const Unsubscribe& message) { return record::hash(message, unsubscribeFields); }

void Credit::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, creditFields); }
Credit Credit::readJSON(const json::In& in) { return remote_json::readRecord<Credit>(in, creditFields); }
std::size_t hashValue(const Credit& message) { return record::hash(message, creditFields); }

void ResyncRequest::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, resyncRequestFields); }
ResyncRequest ResyncRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<ResyncRequest>(in, resyncRequestFields);
}
std::size_t hashValue(const ResyncRequest& message) { return record::hash(message, resyncRequestFields); }

void GapNotice::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, gapNoticeFields); }
GapNotice GapNotice::readJSON(const json::In& in) { return remote_json::readRecord<GapNotice>(in, gapNoticeFields); }
std::size_t hashValue(const GapNotice& message) { return record::hash(message, gapNoticeFields); }

void StatsSample::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, statsSampleFields); }
StatsSample StatsSample::readJSON(const json::In& in) {
  return remote_json::readRecord<StatsSample>(in, statsSampleFields);
}
std::size_t hashValue(const StatsSample& message) { return record::hash(message, statsSampleFields); }

}  // namespace pollwick
