// Matching captured transfers against a definition's messages, counting them
// and pairing requests with their responses.

#include "pollwick/vendor_protocols/vendor_protocol_engine.hpp"

#include <algorithm>
#include <utility>

#include "pollwick/core/hasher.hpp"

namespace pollwick {

namespace {

using Definition = VendorProtocolDefinition;

// How often a run looks at its stop token.
constexpr std::size_t stopCheckInterval = 4096;

const TransferEvent* eventOf(const TransferEvent& e) { return &e; }
const TransferEvent* eventOf(const std::shared_ptr<const TransferEvent>& e) { return e.get(); }

// The first message whose id is `id`.
std::optional<std::size_t> messageIndex(const Definition& d, std::string_view id) {
  for (std::size_t i = 0; i < d.messages.size(); ++i) {
    if (d.messages[i].id == id) return i;
  }
  return std::nullopt;
}

template <class T, class Narrow>
std::optional<T> narrowed(const std::optional<DefinitionNumber>& number, Narrow narrow) {
  if (!number) return std::nullopt;
  return narrow(number->value);
}

}  // namespace

// MARK: - Compiled matches

VendorProtocolEngine::CompiledMatch VendorProtocolEngine::CompiledMatch::compile(const Definition::Match& match) {
  const auto byte = [](std::int64_t v) { return static_cast<std::uint8_t>(v); };
  const auto word = [](std::int64_t v) { return static_cast<std::uint16_t>(v); };
  CompiledMatch c;
  c.endpoint = narrowed<std::uint8_t>(match.endpoint, byte);
  c.direction = match.direction;
  c.transferType = match.transferType;
  if (match.prefix) c.prefix = bytesFromHexText(*match.prefix).value_or(Bytes{});
  if (const auto mask = match.mask ? bytesFromHexText(*match.mask) : std::nullopt) {
    c.mask = *mask;
  } else {
    c.mask.assign(c.prefix.size(), 0xFF);
  }
  c.minLength = match.minLength;
  c.maxLength = match.maxLength;
  if (match.setup) {
    c.setup = Setup{narrowed<std::uint8_t>(match.setup->bmRequestType, byte),
                    narrowed<std::uint8_t>(match.setup->bRequest, byte),
                    narrowed<std::uint16_t>(match.setup->wValue, word),
                    narrowed<std::uint16_t>(match.setup->wIndex, word)};
  }
  return c;
}

bool VendorProtocolEngine::CompiledMatch::matches(const TransferEvent& event) const {
  if (direction && *direction != event.direction) return false;
  if (endpoint) {
    const std::uint8_t* seen = event.endpointAddress.get();
    if (seen == nullptr || *seen != *endpoint) return false;
  }
  if (transferType) {
    const TransferType* seen = event.transferType.get();
    if (seen == nullptr || *seen != *transferType) return false;
  }
  if (setup) {
    if (!event.setup) return false;
    const SetupPacket& p = *event.setup;
    if (setup->bmRequestType && *setup->bmRequestType != p.bmRequestType) return false;
    if (setup->bRequest && *setup->bRequest != p.bRequest) return false;
    if (setup->wValue && *setup->wValue != p.wValue) return false;
    if (setup->wIndex && *setup->wIndex != p.wIndex) return false;
  }
  if (prefix.empty() && !minLength && !maxLength) return true;

  const CapturedPayload* captured = event.payload.capturedPayload();
  if (captured == nullptr) return false;
  const Bytes& bytes = captured->bytes;
  const auto n = static_cast<std::int64_t>(bytes.size());
  if (minLength && n < *minLength) return false;
  if (maxLength && n > *maxLength) return false;
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // A mask shorter than its prefix (never after validation) compares the rest whole.
    const std::uint8_t m = i < mask.size() ? mask[i] : 0xFF;
    if (((bytes[i] ^ prefix[i]) & m) != 0) return false;
  }
  return true;
}

// MARK: - Engine

VendorProtocolEngine::VendorProtocolEngine(VendorProtocolDefinition definition) : definition_(std::move(definition)) {
  std::vector<VendorProtocolIssue> issues = definition_.validate();
  const bool hasError = std::any_of(issues.begin(), issues.end(), [](const VendorProtocolIssue& issue) {
    return issue.severity == VendorProtocolIssue::Severity::error;
  });
  if (hasError) fail(VendorProtocolError::invalid(std::move(issues)));

  matches_.reserve(definition_.messages.size());
  for (const auto& message : definition_.messages) matches_.push_back(CompiledMatch::compile(message.match));

  roles_.resize(definition_.messages.size());
  if (definition_.pairs) {
    windows_.resize(definition_.pairs->size(), 1.0);
    for (std::size_t p = 0; p < definition_.pairs->size(); ++p) {
      const Definition::Pairing& pairing = (*definition_.pairs)[p];
      const auto request = messageIndex(definition_, pairing.request);
      const auto response = messageIndex(definition_, pairing.response);
      if (!request || !response) continue;
      if (pairing.maxDelayMs) windows_[p] = static_cast<double>(*pairing.maxDelayMs) / 1000.0;
      roles_[*request].push_back({p, true});
      if (*response != *request) roles_[*response].push_back({p, false});
    }
  }
}

std::optional<std::size_t> VendorProtocolEngine::firstMatchingMessage(const TransferEvent& event) const {
  for (std::size_t i = 0; i < matches_.size(); ++i) {
    if (matches_[i].matches(event)) return i;
  }
  return std::nullopt;
}

template <class Transfers>
VendorProtocolApplication VendorProtocolEngine::run(const Transfers& transfers, const DeviceKeySet* deviceKeys,
                                                    std::stop_token stop) const {
  VendorProtocolApplication result;
  result.definitionID = definition_.id;
  result.counts.assign(definition_.messages.size(), 0);
  result.matches.reserve(transfers.size());

  // Pending requests, one slot per pairing rule for each device met.
  struct Pending {
    bool waiting = false;
    std::uint64_t id = 0;
    double timestamp = 0;
  };
  const std::size_t rules = windows_.size();
  std::unordered_map<std::string_view, std::size_t> deviceSlots;
  std::vector<Pending> pending;
  std::string_view lastDevice;
  std::size_t lastSlot = 0;
  bool haveLast = false;
  std::int64_t unanswered = 0;

  for (std::size_t k = 0; k < transfers.size(); ++k) {
    if (k % stopCheckInterval == 0 && stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    const TransferEvent* event = eventOf(transfers[k]);
    if (event == nullptr) continue;
    if (deviceKeys != nullptr && !deviceKeys->contains(event->deviceKey)) continue;

    const auto index = firstMatchingMessage(*event);
    if (!index) {
      ++result.unmatched;
      continue;
    }
    result.matches.insert_or_assign(event->id, static_cast<std::int64_t>(*index));
    ++result.counts[*index];

    const std::vector<Role>& roles = roles_[*index];
    if (roles.empty()) continue;
    // The transfers outlive the run, so their keys may be viewed.
    const std::string_view device = event->deviceKey;
    if (!haveLast || device != lastDevice) {
      const auto [it, added] = deviceSlots.try_emplace(device, deviceSlots.size());
      if (added) pending.resize(pending.size() + rules);
      lastDevice = device;
      lastSlot = it->second;
      haveLast = true;
    }
    Pending* slots = pending.data() + lastSlot * rules;
    for (const Role& role : roles) {
      Pending& p = slots[role.pairing];
      if (role.request) {
        if (p.waiting) ++unanswered;
        p = {true, event->id, event->timestamp};
      } else if (p.waiting) {
        const double delay = event->timestamp - p.timestamp;
        if (delay >= 0 && delay <= windows_[role.pairing]) {
          result.pairs.push_back({p.id, event->id, delay * 1000.0, static_cast<std::int64_t>(role.pairing)});
        } else {
          ++unanswered;
        }
        p.waiting = false;
      }
    }
  }

  for (const Pending& p : pending) {
    if (p.waiting) ++unanswered;
  }
  result.unansweredRequests = unanswered;
  return result;
}

VendorProtocolApplication VendorProtocolEngine::apply(std::span<const TransferEvent> transfers,
                                                      std::stop_token stop) const {
  return run(transfers, nullptr, std::move(stop));
}

VendorProtocolApplication VendorProtocolEngine::apply(std::span<const TransferEvent> transfers,
                                                      const DeviceKeySet& deviceKeys, std::stop_token stop) const {
  return run(transfers, &deviceKeys, std::move(stop));
}

VendorProtocolApplication VendorProtocolEngine::apply(std::span<const std::shared_ptr<const TransferEvent>> transfers,
                                                      std::stop_token stop) const {
  return run(transfers, nullptr, std::move(stop));
}

VendorProtocolApplication VendorProtocolEngine::apply(std::span<const std::shared_ptr<const TransferEvent>> transfers,
                                                      const DeviceKeySet& deviceKeys, std::stop_token stop) const {
  return run(transfers, &deviceKeys, std::move(stop));
}

// MARK: - Hashing

std::size_t hashValue(const VendorProtocolApplication::Pair& p) {
  Hasher h;
  h.add(p.requestEventID);
  h.add(p.responseEventID);
  h.addDouble(p.delayMs);
  h.addSigned(p.pairingIndex);
  return h.value();
}

std::size_t hashValue(const VendorProtocolApplication& a) {
  Hasher h;
  h.add(hashValue(a.definitionID));
  // The dictionary has no order: its entries are summed.
  std::uint64_t entries = 0;
  for (const auto& [id, index] : a.matches) {
    Hasher e;
    e.add(id);
    e.addSigned(index);
    entries += e.value();
  }
  h.add(a.matches.size());
  h.add(entries);
  h.add(a.counts.size());
  for (const std::int64_t c : a.counts) h.addSigned(c);
  h.addSigned(a.unmatched);
  h.add(a.pairs.size());
  for (const auto& p : a.pairs) h.add(hashValue(p));
  h.addSigned(a.unansweredRequests);
  h.add(a.cancelled);
  return h.value();
}

std::size_t hashValue(const VendorProtocolEngine::CompiledMatch& m) {
  Hasher h;
  const auto addOptional = [&h](const auto& value) {
    h.add(value.has_value());
    if (value) h.add(static_cast<std::uint64_t>(*value));
  };
  addOptional(m.endpoint);
  addOptional(m.direction);
  addOptional(m.transferType);
  h.add(m.prefix.size());
  for (const std::uint8_t b : m.prefix) h.add(b);
  h.add(m.mask.size());
  for (const std::uint8_t b : m.mask) h.add(b);
  addOptional(m.minLength);
  addOptional(m.maxLength);
  h.add(m.setup.has_value());
  if (m.setup) {
    addOptional(m.setup->bmRequestType);
    addOptional(m.setup->bRequest);
    addOptional(m.setup->wValue);
    addOptional(m.setup->wIndex);
  }
  return h.value();
}

}  // namespace pollwick
