#include "pollwick/app_discovery/capture_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/core/bytes/hex.hpp"

namespace pollwick::discovery_pane {

namespace capture_comparison_detail {

constexpr std::string_view emDash = "\u2014";

// A plain decimal number: digits with at most one full stop and at least
// one digit. Anything else (signs, exponents, words, hex) reads as none, so
// a number read is always finite.
std::optional<double> plainDecimal(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  bool stop = false;
  bool digit = false;
  double whole = 0;
  double scale = 1;
  for (char ch : piece) {
    if (ch == '.') {
      if (stop) return std::nullopt;
      stop = true;
    } else if (ch >= '0' && ch <= '9') {
      digit = true;
      if (stop) {
        scale /= 10;
        whole += (ch - '0') * scale;
      } else {
        whole = whole * 10 + (ch - '0');
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digit || !std::isfinite(whole)) return std::nullopt;
  return whole;
}

std::string milliseconds(const std::optional<double>& seconds) {
  if (!seconds) return std::string(emDash);
  return fmt::format("{:.1f} ms", *seconds * 1000);
}

std::string sizes(const std::set<std::int64_t>& values) {
  std::string out;
  int n = 0;
  for (std::int64_t v : values) {
    if (n == 4) break;
    if (n++ > 0) out += ',';
    out += std::to_string(v);
  }
  return out;
}

}  // namespace capture_comparison_detail

namespace ccd = capture_comparison_detail;

long long percentOf(double fraction) {
  const double p = std::round(fraction * 100);  // half away from zero
  return std::isfinite(p) ? static_cast<long long>(p) : 0;
}

std::optional<DiffSide::TimeRange> parseRange(std::string_view text) {
  std::string dashed;
  dashed.reserve(text.size());
  constexpr std::string_view enDash = "\u2013";
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, enDash.size()) == enDash) {
      dashed += '-';
      i += enDash.size();
    } else {
      dashed += text[i++];
    }
  }
  std::vector<double> numbers;
  std::string_view rest(dashed);
  while (!rest.empty()) {
    const std::size_t cut = rest.find('-');
    const std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (piece.empty()) continue;
    if (const auto n = ccd::plainDecimal(discovery_texts::trimmedSpacesAndTabs(piece))) numbers.push_back(*n);
  }
  if (numbers.size() != 2 || numbers[1] < numbers[0]) return std::nullopt;
  return DiffSide::TimeRange{numbers[0], numbers[1]};
}

std::string captureItemText(const SessionCapture& capture) {
  if (capture.condition.empty()) return capture.label;
  return fmt::format("{} {} {}", capture.label, ccd::emDash, capture.condition);
}

ComparisonChoice prepareChoice(const DiscoverySession& session, ComparisonChoice current) {
  const auto& captures = session.captures;
  if (!current.a) {
    const auto baseline = std::find_if(captures.begin(), captures.end(),
                                       [](const SessionCapture& c) { return c.role == SessionCaptureRole::baseline; });
    if (baseline != captures.end()) {
      current.a = baseline->id;
    } else if (!captures.empty()) {
      current.a = captures.front().id;
    }
  }
  if (!current.b) {
    for (const SessionCapture& c : captures) {
      if (c.role == SessionCaptureRole::experiment && c.id != current.a) {
        current.b = c.id;
        break;
      }
    }
  }
  return current;
}

DiffSide comparisonSide(const SessionCapture& capture,
                        std::span<const std::shared_ptr<const CaptureDocument>> documents,
                        std::string_view rangeText) {
  const auto range = parseRange(rangeText);
  const auto document = std::find_if(documents.begin(), documents.end(),
                                     [&](const auto& d) { return d && d->id == capture.id; });
  if (document == documents.end()) return DiffSide(capture.label, {}, range);
  const std::vector<TransferPointer>& events = (*document)->events;
  if (capture.deviceKeys.empty()) return DiffSide(capture.label, events, range);
  const std::set<std::string_view> keys(capture.deviceKeys.begin(), capture.deviceKeys.end());
  DiffSide side;
  side.label = capture.label;
  side.events.reserve(events.size());
  for (const TransferPointer& e : events) {
    if (!e || !keys.contains(e->deviceKey.view())) continue;
    if (range && !(e->timestamp >= range->lower && e->timestamp <= range->upper)) continue;
    side.events.push_back(e);
  }
  return side;
}

bool startComparison(Lab& lab, const DiscoverySession& session, const ComparisonRequest& request,
                     std::function<void(const CaptureDiff&)> onResult) {
  if (!request.a || !request.b) return false;
  const auto captureA = session.capture(*request.a);
  const auto captureB = session.capture(*request.b);
  if (!captureA || !captureB) return false;
  // The main thread takes the two documents (shared, never copied) and
  // what it read of the session; the run's thread builds both sides.
  const auto& loaded = lab.sessions();
  const auto documentOf = [&](const UUID& id) -> std::vector<Lab::SavedCapture> {
    const auto found = std::find_if(loaded.begin(), loaded.end(), [&](const auto& d) { return d && d->id == id; });
    if (found == loaded.end()) return {};
    return {*found};
  };
  Lab::ComparisonSides sides = [captureA = *captureA, captureB = *captureB, documentA = documentOf(captureA->id),
                                documentB = documentOf(captureB->id), rangeA = request.rangeA,
                                rangeB = request.rangeB] {
    return std::pair{comparisonSide(captureA, documentA, rangeA), comparisonSide(captureB, documentB, rangeB)};
  };
  const std::weak_ptr<Lab> weak = lab.weak_from_this();
  lab.compareCaptures(std::move(sides), [weak, onResult = std::move(onResult)](CaptureDiff diff) {
    if (const auto lab = weak.lock()) {
      lab->discoveryLog.update([&](std::vector<AnalysisLogLine>& lines) {
        lines.push_back(AnalysisLogLine::make(AnalysisLogLine::Level::done, summaryMessage(diff)));
      });
    }
    if (onResult) onResult(diff);
  });
  return true;
}

std::vector<const DiffRow*> visibleRows(const CaptureDiff& diff, bool showSame) {
  std::vector<const DiffRow*> rows;
  rows.reserve(diff.rows.size());
  for (const DiffRow& row : diff.rows) {
    if (showSame || row.change != DiffChange::same) rows.push_back(&row);
  }
  return rows;
}

std::string countsLine(const CaptureDiff& diff) {
  std::size_t appeared = 0, disappeared = 0, counts = 0;
  for (const DiffRow& row : diff.rows) {
    appeared += row.change == DiffChange::appeared;
    disappeared += row.change == DiffChange::disappeared;
    counts += row.change == DiffChange::countChanged;
  }
  return fmt::format("{} only in {} \u00B7 {} only in {} \u00B7 {} count changes", disappeared, diff.labelA, appeared,
                     diff.labelB, counts);
}

std::string similarityLine(const CaptureDiff& diff) {
  return fmt::format("Sequence similarity {} % ({} common of {})", percentOf(diff.sequenceSimilarity),
                     diff.commonSequenceLength, std::max(diff.sequenceLengthA, diff.sequenceLengthB));
}

std::string changeText(DiffChange change, std::string_view labelA, std::string_view labelB) {
  switch (change) {
    case DiffChange::appeared: return fmt::format("Only in {}", labelB);
    case DiffChange::disappeared: return fmt::format("Only in {}", labelA);
    case DiffChange::countChanged: return "Count changed";
    case DiffChange::same: return "Same";
  }
  return {};
}

ChangeColour changeColour(DiffChange change) {
  switch (change) {
    case DiffChange::appeared: return ChangeColour::green;
    case DiffChange::disappeared: return ChangeColour::red;
    default: return ChangeColour::secondary;
  }
}

std::string payloadPreview(const std::optional<Bytes>& payload) {
  if (!payload) return std::string(ccd::emDash);
  const std::size_t shown = std::min<std::size_t>(payload->size(), 16);
  std::string text = Hex::string(ByteSpan(payload->data(), shown), " ");
  if (payload->size() > 16) text += " \u2026";
  return text;
}

std::string intervalText(const DiffRow& row) {
  return ccd::milliseconds(row.meanIntervalA) + " / " + ccd::milliseconds(row.meanIntervalB);
}

std::string summaryMessage(const CaptureDiff& diff) {
  return fmt::format(fmt::runtime(comparison_texts::summaryPattern), diff.labelA, diff.labelB,
                     diff.disappearedRows().size(), diff.appearedRows().size(), diff.payloadDiffs.size());
}

std::string changedOffsetsLine(const PayloadDiff& diff) {
  std::string text = "Changed offsets: ";
  const std::size_t shown = std::min<std::size_t>(diff.changedOffsets.size(), 24);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(diff.changedOffsets[i]);
  }
  return text;
}

std::string endpointLine(const EndpointDiff& e) {
  const std::string address = e.endpoint > 255 ? std::string("?") : fmt::format("0x{:02X}", e.endpoint);
  return fmt::format("EP {} {} {}: {} \u2192 {} \u00B7 {} \u2192 {} B \u00B7 sizes {} \u2192 {}", address,
                     e.transferType ? title(*e.transferType) : std::string_view("?"), label(e.direction),
                     e.countA, e.countB, e.bytesA, e.bytesB, ccd::sizes(e.sizesA), ccd::sizes(e.sizesB));
}

std::string sideHeader(std::string_view label, std::int64_t distinct) {
  return fmt::format("{} ({})", label, distinct);
}

const PayloadDiff* shownPayloadDiff(const CaptureDiff& diff, const std::optional<std::string>& selectedPayload) {
  if (diff.payloadDiffs.empty()) return nullptr;
  if (selectedPayload) {
    for (const PayloadDiff& p : diff.payloadDiffs) {
      if (p.shape == *selectedPayload) return &p;
    }
  }
  return &diff.payloadDiffs.front();
}

}  // namespace pollwick::discovery_pane
