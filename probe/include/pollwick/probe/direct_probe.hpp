#pragma once

// One read-only analysis of one attached device (`DirectProbe::run`) and the
// pieces that judge and describe it: the outcome and reason of an IOReturn,
// the request step, the decoders of standard replies and the stage verdicts.
//
// The run looks at the device in a fixed order: registry facts, the
// configuration the system cached (no bus traffic), standard GET requests on
// endpoint 0, and a bounded number of reads of every bulk and interrupt IN
// pipe of each interface it may claim. It never sends a vendor or class
// request, an OUT transfer, SET_FEATURE, CLEAR_FEATURE, SET_CONFIGURATION or
// a reset, and never detaches a kernel driver: an interface a driver holds is
// tried, refused by the system, and recorded as refused. Every failure of the
// device or the system becomes data in the record; the run always returns a
// complete record.
//
// Threads: the run is synchronous; it calls the activity callback (once per
// entry, right after appending it) and the cancellation check on its own
// thread, and asks the check before every request, read and interface and
// once at the end.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/probe/direct_transport.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/probe_records/probe_run_record.hpp"

namespace pollwick {

// The outcome of an operation's IOReturn and byte count. An overrun that
// delivered no byte is an error, not data.
ProbeStepOutcome probeOutcome(std::int32_t ioReturn, std::int64_t received);
// Why a step or an open failed, in a sentence.
std::string probeFailureReason(std::int32_t ioReturn, const std::vector<std::string>& owners,
                               std::string_view fallback);

namespace DirectProbe {

using ActivityCallback = std::function<void(const ActivityEntry&)>;
using CancellationCheck = std::function<bool()>;
using Decoder = std::function<std::vector<std::string>(ByteSpan)>;

inline constexpr std::uint32_t controlTimeoutMs = 1000;
inline constexpr std::string_view originPrefix = TransferEvent::directAnalysisOrigin;
inline constexpr std::string_view readTimeoutText =
    "Nothing arrived within the timeout. Many vendor devices only answer after a command; this isn't proof the pipe "
    "is unused.";
// The three limitations every run that found its device names.
std::vector<std::string> standardLimitations();

// The run. Never throws for a failure of the device or the system.
DirectProbeRun run(const DirectProbeContext& context, DirectProbeTransport& transport,
                   const DirectProbeOptions& options, std::uint64_t firstTransferID,
                   const ActivityCallback& activity, const CancellationCheck& cancelled);

// What one request step needs of its run.
struct RequestStepState {
  DirectProbeTransport& transport;
  std::uint64_t& transferCounter;
  DirectProbeRun& record;
  const ActivityCallback& activity;
  const CancellationCheck& cancelled;
};

// One standard request: asks the cancellation check first (a cancelled step
// records nothing and uses no transfer ID), sends the request, appends its
// transfer, step and activity entry. Gives the received bytes when the
// request succeeded (possibly none), nothing when it was skipped or failed.
std::optional<Bytes> standardRequestStep(std::string_view name, const SetupPacket& setup, const Decoder& decoder,
                                         RequestStepState& state);

// Decoders of standard replies.
std::vector<std::string> configurationSummary(ByteSpan bytes);
std::string languageListText(ByteSpan bytes);
std::vector<std::pair<std::uint8_t, std::string>> stringDescriptorIndexes(ByteSpan configuration);
std::optional<std::string> stringDescriptorText(ByteSpan bytes);
std::vector<std::string> stringDescriptorLines(ByteSpan bytes);
std::vector<std::string> deviceStatusText(ByteSpan bytes);
std::vector<std::string> deviceQualifierLines(ByteSpan bytes);
std::vector<std::string> configurationValueLines(ByteSpan bytes);
std::vector<std::string> interfaceStatusLines(ByteSpan bytes);
std::vector<std::string> alternateSettingLines(ByteSpan bytes);
std::vector<std::string> endpointStatusLines(ByteSpan bytes);

// The seven verdicts of a finished run, in ladder order.
std::vector<StageResult> stageResults(const DirectProbeRun& run, bool devicePresent);

}  // namespace DirectProbe

}  // namespace pollwick
