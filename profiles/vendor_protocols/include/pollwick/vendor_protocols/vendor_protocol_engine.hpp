#pragma once

// A validated vendor protocol definition made ready to label captured
// transfers: each transfer gets the first message whose match accepts it,
// messages are counted, requests are paired with their responses per device,
// and a matched transfer's payload decodes into the message's named fields.
// The engine is a value; applying and decoding never fail.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"

namespace pollwick {

// The result of applying an engine to transfers.
struct VendorProtocolApplication {
  // A request and the response that answered it.
  struct Pair {
    std::uint64_t requestEventID = 0;
    std::uint64_t responseEventID = 0;
    double delayMs = 0;             // from request to response, capture timestamps
    std::int64_t pairingIndex = 0;  // into the definition's pairs
    friend bool operator==(const Pair&, const Pair&) = default;
  };

  UUID definitionID;
  // Transfer id to the index of the message it matched; unmatched transfers
  // are absent.
  std::unordered_map<std::uint64_t, std::int64_t> matches;
  std::vector<std::int64_t> counts;  // per message, in message order
  std::int64_t unmatched = 0;        // transfers (after the device filter) no message took
  std::vector<Pair> pairs;           // in the order their responses were met
  std::int64_t unansweredRequests = 0;
  bool cancelled = false;  // the run stopped early; the counts are partial

  friend bool operator==(const VendorProtocolApplication&, const VendorProtocolApplication&) = default;
};

// One field of a decoded message.
struct VendorDecodedField {
  // Payload byte positions [lowerBound, upperBound).
  struct Range {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };

  static constexpr std::string_view missingValue = "Missing";

  std::string name;
  Range range;       // 0..<0 when the field is unreadable
  std::string raw;   // the bytes as "%02X" joined by spaces; empty when unreadable
  std::string value;  // the readable value; "Missing" when unreadable
  std::optional<std::string> problem;

  // The range's lower bound in decimal, ":", the name.
  std::string id() const;

  friend bool operator==(const VendorDecodedField&, const VendorDecodedField&) = default;
};

// A transfer read as one message of the definition.
struct VendorDecodedMessage {
  std::int64_t messageIndex = 0;
  std::string messageID;
  std::string name;
  std::vector<VendorDecodedField> fields;  // in the definition's field order

  friend bool operator==(const VendorDecodedMessage&, const VendorDecodedMessage&) = default;
};

class VendorProtocolEngine {
 public:
  // A message's match made ready for testing.
  struct CompiledMatch {
    struct Setup {
      std::optional<std::uint8_t> bmRequestType;
      std::optional<std::uint8_t> bRequest;
      std::optional<std::uint16_t> wValue;
      std::optional<std::uint16_t> wIndex;
      friend bool operator==(const Setup&, const Setup&) = default;
    };

    std::optional<std::uint8_t> endpoint;
    std::optional<TransferDirection> direction;
    std::optional<TransferType> transferType;
    Bytes prefix;  // empty when none
    Bytes mask;    // as long as the prefix; 0xFF each where the match gives no mask
    std::optional<std::int64_t> minLength;
    std::optional<std::int64_t> maxLength;
    std::optional<Setup> setup;

    // Built from a match that passed validation.
    static CompiledMatch compile(const VendorProtocolDefinition::Match& match);

    // True when the transfer meets every criterion. A criterion on the
    // payload (prefix, lengths) needs a captured payload.
    bool matches(const TransferEvent& event) const;

    friend bool operator==(const CompiledMatch&, const CompiledMatch&) = default;
  };

  // Device keys a run is limited to.
  using DeviceKeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  // Validates the definition and compiles its matches. Throws
  // VendorProtocolFailure (invalid, carrying every issue, warnings too) when
  // any issue is an error.
  explicit VendorProtocolEngine(VendorProtocolDefinition definition);

  const VendorProtocolDefinition& definition() const { return definition_; }
  // One per message, in message order.
  const std::vector<CompiledMatch>& matches() const { return matches_; }

  // Labels, counts and pairs the transfers in the order given. With a
  // device-key set, transfers of other devices are skipped and counted
  // nowhere. A stop request, looked at every 4096 transfers, ends the run
  // early with `cancelled` set and the counts so far. Null pointers are
  // skipped like filtered transfers.
  VendorProtocolApplication apply(std::span<const TransferEvent> transfers, std::stop_token stop = {}) const;
  VendorProtocolApplication apply(std::span<const TransferEvent> transfers, const DeviceKeySet& deviceKeys,
                                  std::stop_token stop = {}) const;
  VendorProtocolApplication apply(std::span<const std::shared_ptr<const TransferEvent>> transfers,
                                  std::stop_token stop = {}) const;
  VendorProtocolApplication apply(std::span<const std::shared_ptr<const TransferEvent>> transfers,
                                  const DeviceKeySet& deviceKeys, std::stop_token stop = {}) const;

  // The index of the first message whose match accepts the transfer.
  std::optional<std::size_t> firstMatchingMessage(const TransferEvent& event) const;

  // The transfer read as its first matching message; nothing when no message
  // matches.
  std::optional<VendorDecodedMessage> decode(const TransferEvent& event) const;
  // The transfer read as message `index` (one the matching gave; any other
  // index gives an empty message).
  VendorDecodedMessage decodeMessage(const TransferEvent& event, std::size_t index) const;
  // One field read from the payload bytes, or from nothing when the payload
  // was not recorded. Takes any field, validated or not.
  static VendorDecodedField decodeField(const VendorProtocolDefinition::Field& field,
                                        std::optional<ByteSpan> payload);
  // A uint or int field's value as shown: `decimal` (the number in decimal)
  // with the field's unit, and scaled ("%.6g", then " (raw <decimal>)") when
  // the field's scale is not exactly 1.
  static std::string displayNumber(std::string_view decimal, const VendorProtocolDefinition::Field& field,
                                   double number);

  friend bool operator==(const VendorProtocolEngine&, const VendorProtocolEngine&) = default;

 private:
  template <class Transfers>
  VendorProtocolApplication run(const Transfers& transfers, const DeviceKeySet* deviceKeys,
                                std::stop_token stop) const;

  VendorProtocolDefinition definition_;
  std::vector<CompiledMatch> matches_;
  // Per message: the pairing rules it takes part in, in pairing order (index
  // and whether it is the rule's request).
  struct Role {
    std::size_t pairing = 0;
    bool request = false;
    friend bool operator==(const Role&, const Role&) = default;
  };
  std::vector<std::vector<Role>> roles_;
  std::vector<double> windows_;  // per pairing rule, seconds
};

std::size_t hashValue(const VendorProtocolApplication::Pair& p);
std::size_t hashValue(const VendorProtocolApplication& a);
std::size_t hashValue(const VendorDecodedField& f);
std::size_t hashValue(const VendorDecodedMessage& m);
std::size_t hashValue(const VendorProtocolEngine::CompiledMatch& m);

}  // namespace pollwick

template <>
struct std::hash<pollwick::VendorProtocolApplication> {
  std::size_t operator()(const pollwick::VendorProtocolApplication& a) const { return pollwick::hashValue(a); }
};
template <>
struct std::hash<pollwick::VendorDecodedField> {
  std::size_t operator()(const pollwick::VendorDecodedField& f) const { return pollwick::hashValue(f); }
};
template <>
struct std::hash<pollwick::VendorDecodedMessage> {
  std::size_t operator()(const pollwick::VendorDecodedMessage& m) const { return pollwick::hashValue(m); }
};
