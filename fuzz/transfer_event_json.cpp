// Reads arbitrary text as a transfer record. Whatever reads must write, read
// back equal and hash alike; nothing may crash.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"

namespace {

bool holdsNaN(const pollwick::TransferEvent& e) {
  if (std::isnan(e.timestamp)) return true;
  if (e.wallClock && std::isnan(e.wallClock->sinceReferenceDate)) return true;
  const double* d = e.duration.get();
  return d != nullptr && std::isnan(*d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::JSONFailure&) {
    return 0;
  }

  // A record may carry its date in either form; each form reads and writes
  // its own.
  for (const DateForm form : {DateForm::iso8601, DateForm::secondsSinceReferenceDate}) {
    TransferEvent event;
    try {
      event = TransferEvent::fromJSON(json::In(value), form);
    } catch (const json::JSONFailure&) {
      continue;
    }

    // Derived values must never fail on a record that reads.
    (void)event.endpointText();
    (void)event.streamEndpoint();
    (void)event.byteCount();
    (void)event.isFromDirectAnalysis();
    (void)event.payload.isTruncated();
    if (event.setup) (void)event.setup->summary();
    const TransferEvent normalized = event.normalizedLengths();
    if (const auto* n = normalized.requestedLength.get(); n != nullptr && (*n < 0 || *n > 0xFFFFFFFFll)) std::abort();
    if (const auto* n = normalized.actualLength.get(); n != nullptr && (*n < 0 || *n > 0xFFFFFFFFll)) std::abort();
    if (const auto* c = normalized.payload.capturedPayload();
        c != nullptr && c->originalLength < static_cast<std::int64_t>(c->bytes.size())) {
      std::abort();
    }

    // A record read from JSON writes (an exception here is a finding), and
    // reads back as the same record.
    const std::string written = json::write(event.toJSON(form), {.pretty = false});
    const json::Value rewritten = json::parse(written);
    const TransferEvent again = TransferEvent::fromJSON(json::In(rewritten), form);
    if (!holdsNaN(event)) {
      if (!(again == event)) std::abort();
      if (hashValue(again) != hashValue(event)) std::abort();
    }
  }
  return 0;
}
