// Reads arbitrary text as each record a device profile holds (commands with
// their transports and verification records, response decoders, features,
// interfaces, the safety policy, documentation links, SDK research). Whatever
// reads must write, read back equal and hash alike; decoding, matching and
// status changes must never crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/profile_parts.hpp"
#include "pollwick/profiles/response_decoder.hpp"

namespace {

using namespace pollwick;

template <class T>
bool readsAndRoundTrips(const json::Value& value, T& out) {
  try {
    out = T::fromJSON(json::In(value));
  } catch (const json::JSONFailure&) {
    return false;
  }
  // What reads writes (an exception here is a finding) and reads back equal.
  const json::Value rewritten = json::parse(json::write(out.toJSON(), {.pretty = false}));
  const T again = T::fromJSON(json::In(rewritten));
  if (!(again == out)) std::abort();
  if (hashValue(again) != hashValue(out)) std::abort();
  return true;
}

void exercise(const ResponseDecoder& decoder, const Bytes& payload) {
  (void)decoder.decode(payload);
  TransferEvent event;
  event.direction = decoder.direction;
  event.endpointAddress = decoder.endpointAddress.value_or(0x81);
  event.reportID = decoder.reportID;
  event.payload = PayloadState::captured(payload, static_cast<std::int64_t>(payload.size()));
  (void)decoder.matches(event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::JSONFailure&) {
    return 0;
  }

  // The input's bytes double as payloads to decode and replies to match.
  const Bytes payload(data, data + std::min<std::size_t>(size, 64));

  CommandDefinition command;
  if (readsAndRoundTrips(value, command)) {
    (void)command.payloadHex();
    (void)command.transport.summary();
    (void)command.transport.direction();
    if (command.expectedResponse) (void)command.expectedResponse->matches(payload);
    for (VerificationStatus target : allVerificationStatuses()) {
      CommandDefinition changed = command;
      try {
        changed.changeStatus(target, "fuzz", Date{0});
      } catch (const Failure<CommandDefinition::StatusChangeError>&) {
        if (!(changed == command)) std::abort();  // a refused change changes nothing
      }
    }
    const std::vector<VerificationRecord> records = command.records;
    for (const VerificationRecord& r : records) command.addRecord(r);
  }

  ResponseDecoder decoder;
  if (readsAndRoundTrips(value, decoder)) {
    exercise(decoder, payload);
    Bytes prefixed = decoder.prefix;
    prefixed.insert(prefixed.end(), payload.begin(), payload.end());
    exercise(decoder, prefixed);
  }

  CommandTransport transport;
  if (readsAndRoundTrips(value, transport)) (void)transport.summary();
  ResponseExpectation expectation;
  if (readsAndRoundTrips(value, expectation)) (void)expectation.matches(payload);
  ProfileFeature feature;
  (void)readsAndRoundTrips(value, feature);
  InterfaceDefinition interface;
  if (readsAndRoundTrips(value, interface)) (void)interface.id();
  SafetyPolicy policy;
  (void)readsAndRoundTrips(value, policy);
  DocumentationLink link;
  (void)readsAndRoundTrips(value, link);
  SDKResearch sdk;
  (void)readsAndRoundTrips(value, sdk);
  return 0;
}
