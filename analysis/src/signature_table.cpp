#include <algorithm>
#include <utility>

#include "analysis_internal.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick::analysis_detail {

SignatureView SignatureView::of(const TransferEvent& event) {
  SignatureView v;
  v.deviceKey = event.deviceKey;
  v.endpoint = event.streamEndpoint();
  v.direction = event.direction;
  if (const TransferType* type = event.transferType.get()) v.transferType = *type;
  if (event.setup) {
    v.hasSetup = true;
    const auto bytes = event.setup->bytes();
    std::copy_n(bytes.begin(), v.setup.size(), v.setup.begin());
  }
  v.reportID = event.reportID;
  v.length = event.byteCount();
  return v;
}

MessageSignature SignatureView::signature() const {
  MessageSignature s;
  s.deviceKey = std::string(deviceKey);
  s.endpoint = endpoint;
  s.direction = direction;
  s.transferType = transferType;
  if (hasSetup) s.setup = Bytes(setup.begin(), setup.end());
  s.reportID = reportID;
  s.length = length;
  return s;
}

std::size_t hashSignature(const SignatureView& v) {
  Hasher h;
  h.addText(v.deviceKey);
  h.add(v.endpoint);
  h.add(static_cast<std::uint64_t>(v.direction));
  h.add(v.transferType ? 1 + static_cast<std::uint64_t>(*v.transferType) : 0);
  h.add(v.hasSetup ? 1 : 0);
  if (v.hasSetup) {
    std::uint64_t packed = 0;
    for (const std::uint8_t b : v.setup) packed = (packed << 8) | b;
    h.add(packed);
  }
  h.add(v.reportID ? 1 + static_cast<std::uint64_t>(*v.reportID) : 0);
  h.addSigned(v.length);
  return h.value();
}

bool sameSignature(const SignatureView& v, const MessageSignature& s) {
  if (v.length != s.length || v.endpoint != s.endpoint || v.direction != s.direction ||
      v.transferType != s.transferType || v.reportID != s.reportID || v.hasSetup != s.setup.has_value()) {
    return false;
  }
  if (v.hasSetup && (s.setup->size() != v.setup.size() || !std::equal(v.setup.begin(), v.setup.end(), s.setup->begin()))) {
    return false;
  }
  return v.deviceKey == s.deviceKey;
}

std::size_t SignatureTable::Hash::operator()(const MessageSignature& s) const {
  // Only signatures made from transfers are kept here: setup bytes are six
  // or none.
  SignatureView v;
  v.deviceKey = s.deviceKey;
  v.endpoint = s.endpoint;
  v.direction = s.direction;
  v.transferType = s.transferType;
  if (s.setup) {
    v.hasSetup = true;
    std::copy_n(s.setup->begin(), std::min(s.setup->size(), v.setup.size()), v.setup.begin());
  }
  v.reportID = s.reportID;
  v.length = s.length;
  return hashSignature(v);
}

std::uint32_t SignatureTable::intern(const TransferEvent& event) {
  const SignatureView view = SignatureView::of(event);
  if (const auto it = index_.find(view); it != index_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(signatures_.size());
  signatures_.push_back(view.signature());
  texts_.emplace_back();
  textNumbers_.emplace_back();
  index_.emplace(signatures_.back(), id);
  return id;
}

const std::string& SignatureTable::text(std::uint32_t id) {
  std::optional<std::string>& text = texts_[id];
  if (!text) text = signatures_[id].description();
  return *text;
}

std::uint32_t SignatureTable::textNumber(std::uint32_t id) {
  std::optional<std::uint32_t>& number = textNumbers_[id];
  if (!number) {
    const auto next = static_cast<std::uint32_t>(textIndex_.size());
    number = textIndex_.try_emplace(text(id), next).first->second;
  }
  return *number;
}

Combined::Combined(std::span<const TransferPointer> baseline, std::span<const TransferPointer> action,
                   StopCheck& stop) {
  events.reserve(baseline.size() + action.size());
  signatureIDs.reserve(baseline.size() + action.size());
  actionFlags.reserve(baseline.size() + action.size());
  for (const TransferPointer& e : baseline) {
    if (e) add(*e, false);
    stop.poll();
  }
  for (const TransferPointer& e : action) {
    if (e) add(*e, true);
    stop.poll();
  }
}

Combined::Combined(std::span<const SignalAnalyzer::TaggedTransfer> tagged, StopCheck& stop) {
  for (const SignalAnalyzer::TaggedTransfer& t : tagged) {
    if (t.event != nullptr) add(*t.event, t.isAction);
    stop.poll();
  }
}

void Combined::add(const TransferEvent& event, bool action) {
  events.push_back(&event);
  signatureIDs.push_back(table.intern(event));
  actionFlags.push_back(action);
}

std::optional<double> upperMedian(std::span<double> values) {
  if (values.empty()) return std::nullopt;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end(), timeBefore);
  return *middle;
}

}  // namespace pollwick::analysis_detail
