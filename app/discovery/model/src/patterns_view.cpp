#include "pollwick/app_discovery/patterns_view.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/app_discovery/capture_comparison.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::discovery_pane {

namespace patterns_view_detail {

std::string hexValues(const Bytes& values, std::size_t limit) {
  std::string out;
  const std::size_t shown = std::min(values.size(), limit);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("{:02X}", values[i]);
  }
  return out;
}

}  // namespace patterns_view_detail

std::vector<PatternSectionSpec> patternSections(const DiscoveryReport& r) {
  const auto capped = [](std::size_t n) { return std::min(n, maxFindingRows); };
  const auto none = [](std::size_t n) -> std::optional<std::string_view> {
    return n == 0 ? std::optional<std::string_view>(patterns_texts::none) : std::nullopt;
  };
  return {
      {PatternSection::repeated, fmt::format("Repeated Patterns ({})", r.repeated.size()), r.repeated.size(),
       none(r.repeated.size())},
      {PatternSection::unique, fmt::format("Unique to One Event ({})", r.unique.size()), r.unique.size(),
       none(r.unique.size())},
      {PatternSection::byteVariation, fmt::format("Byte Variation ({})", r.byteVariations.size()),
       r.byteVariations.size(), none(r.byteVariations.size())},
      {PatternSection::sequences, fmt::format("Sequences Around Events ({})", r.sequences.size()), r.sequences.size(),
       r.sequences.empty() ? std::optional<std::string_view>(patterns_texts::sequenceHint) : std::nullopt},
      {PatternSection::timing, fmt::format("Timing Correlation ({})", r.timing.size()), capped(r.timing.size()),
       std::nullopt},
      {PatternSection::requestResponse,
       fmt::format("Request/Response Candidates (Estimated) ({})", r.requestResponse.size()),
       capped(r.requestResponse.size()), std::nullopt},
      {PatternSection::unconfirmed, "Unconfirmed Items", r.openQuestions.size(), std::nullopt},
  };
}

std::string repeatedDetail(const RepeatedFinding& f) {
  std::string text =
      fmt::format("\u00D7{}, every {:.1f} ms, jitter {} %", f.count, f.period * 1000, percentOf(f.jitter));
  if (f.inBaseline) text += " \u00B7 also in baseline";
  return text;
}

std::string uniqueDetail(const UniqueFinding& f) {
  return fmt::format("only near \"{}\" \u00B7 {}/{}", f.label, f.eventsMatched, countedText(f.eventsOfLabel, "event", "events"));
}

std::string sequenceHeadline(const SequenceFinding& f) {
  return fmt::format("{} \u00B7 {}", f.label, f.occurrences);
}

std::string sequenceOrderLine(const SequenceFinding& f) {
  std::string list;
  for (std::size_t i = 0; i < f.similarity.size(); ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("{} %", percentOf(f.similarity[i]));
  }
  return fmt::format("Common order: {} \u00B7 similarity {}", countedText(f.commonSequence.size(), "transfer", "transfers"), list);
}

std::string sequenceStepLine(std::size_t position, const TransferKey& key) {
  return fmt::format("{}. {}", position, key.displayLabel());
}

std::string timingDetail(const TimingFinding& f) {
  return fmt::format("\"{}\": median {:+.3f} s ({:+.3f} \u2026 {:+.3f})", f.label, f.median, f.minimum, f.maximum);
}

std::string requestResponseTitle(const RequestResponseFinding& f) {
  return fmt::format("{}  \u2192  {}", f.request.displayLabel(), f.response.displayLabel());
}

std::string requestResponseDetail(const RequestResponseFinding& f) {
  return fmt::format("{} of {} \u00B7 median {:.2f} ms \u00B7 estimated from timing", f.count,
                     countedText(f.requestCount, "request", "requests"), f.medianLatency * 1000);
}

std::string byteVariationSummary(const ByteVariationFinding& f) {
  return fmt::format("{}, {} distinct. Constant prefix {} bytes.", countedText(f.samples, "sample", "samples"), f.distinctPayloads,
                     f.constantPrefix.size());
}

std::optional<std::string> separationNote(const ByteVariationFinding& f) {
  std::string offsets;
  for (const OffsetVariation& v : f.offsets) {
    if (!v.separatesLabels) continue;
    if (!offsets.empty()) offsets += ", ";
    offsets += std::to_string(v.offset);
  }
  if (offsets.empty()) return std::nullopt;
  return fmt::format(
      "Orange offsets take different values near different events: {}. This is a correlation, not a decoded field.",
      offsets);
}

std::string cellText(const OffsetVariation& v) {
  switch (v.behavior) {
    case OffsetBehavior::constant:
      return v.distinctValues.empty() ? std::string("00") : fmt::format("{:02X}", v.distinctValues.front());
    case OffsetBehavior::counter: return "++";
    case OffsetBehavior::varying: return "\u00B7\u00B7";
  }
  return {};
}

CellFill cellFill(const OffsetVariation& v) {
  if (v.separatesLabels) return CellFill::orange;
  if (v.behavior != OffsetBehavior::constant) return CellFill::accent;
  return CellFill::none;
}

std::string offsetHelp(const OffsetVariation& v) {
  // `valuesByLabel` is a std::map of std::string: its order is the labels'
  // byte order, whatever the locale.
  std::string text =
      fmt::format("offset {}: {}", v.offset, patterns_view_detail::hexValues(v.distinctValues, maxTooltipValues));
  for (const auto& [label, values] : v.valuesByLabel) {
    text += fmt::format("\n{}: {}", label, patterns_view_detail::hexValues(values, values.size()));
  }
  return text;
}

}  // namespace pollwick::discovery_pane
