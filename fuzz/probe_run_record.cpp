// Reads arbitrary JSON text as a direct probe run record (in both date forms)
// and as its options and device identity: whatever reads must write, read
// back equal and hash alike, and options must clamp into their ranges. The
// same bytes go through the decoders of standard replies, which take any
// device's answer. Nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_round_trip.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/probe_records/probe_run_record.hpp"

namespace {

using namespace pollwick;

using fuzzing::roundTrip;

void decoders(ByteSpan bytes) {
  (void)DirectProbe::configurationSummary(bytes);
  (void)DirectProbe::languageListText(bytes);
  (void)DirectProbe::stringDescriptorIndexes(bytes);
  (void)DirectProbe::stringDescriptorLines(bytes);
  (void)DirectProbe::deviceStatusText(bytes);
  (void)DirectProbe::deviceQualifierLines(bytes);
  (void)DirectProbe::configurationValueLines(bytes);
  (void)DirectProbe::interfaceStatusLines(bytes);
  (void)DirectProbe::alternateSettingLines(bytes);
  (void)DirectProbe::endpointStatusLines(bytes);
  if (const auto text = DirectProbe::stringDescriptorText(bytes); text && !isValidUTF8(*text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decoders(ByteSpan(data, size));

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::JSONFailure&) {
    return 0;
  }

  for (const DateForm form : {DateForm::secondsSinceReferenceDate, DateForm::iso8601}) {
    roundTrip<DirectProbeRun>(
        value, [form](const json::In& in) { return DirectProbeRun::fromJSON(in, form); },
        [form](const DirectProbeRun& r) { return r.toJSON(form); });
  }
  roundTrip<ProbeDeviceIdentity>(
      value, [](const json::In& in) { return ProbeDeviceIdentity::fromJSON(in); },
      [](const ProbeDeviceIdentity& d) { return d.toJSON(); });
  roundTrip<DirectProbeOptions>(
      value, [](const json::In& in) { return DirectProbeOptions::fromJSON(in); },
      [](const DirectProbeOptions& o) { return o.toJSON(); });

  try {
    const DirectProbeOptions options = DirectProbeOptions::fromJSON(json::In(value)).clamped();
    if (options.readTimeoutMs < DirectProbeOptions::readTimeoutMinMs ||
        options.readTimeoutMs > DirectProbeOptions::readTimeoutMaxMs ||
        options.readAttempts < DirectProbeOptions::readAttemptsMin ||
        options.readAttempts > DirectProbeOptions::readAttemptsMax) {
      std::abort();
    }
  } catch (const json::JSONFailure&) {
  }
  return 0;
}
