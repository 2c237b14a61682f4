// The CSV, block, Markdown and HTML forms of a discovery export document.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/markup_escaping.hpp"
#include "pollwick/discovery_sessions/discovery_export.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::DiscoveryExporter {

namespace {

constexpr std::string_view csvHeader =
    "candidate_id,endpoint,transfer_type,direction,length,payload,observed_count,first_seen_s,last_seen_s,"
    "related_event,events_matched,events_of_label,baseline_occurrences,outside_windows,median_offset_s,confidence,"
    "status,evidence";

constexpr std::size_t csvReferences = 10;
constexpr std::size_t detailCandidates = 40;
constexpr std::size_t detailReferences = 8;
constexpr std::size_t patternLines = 20;
constexpr std::size_t patternOffsets = 24;
constexpr std::size_t pairLines = 30;

std::string typeText(const std::optional<TransferType>& type, std::string_view absent) {
  return type ? std::string(title(*type)) : std::string(absent);
}

// Text from a spreadsheet's outside that could start a formula gets "'".
std::string formulaSafe(std::string text) {
  if (TransferCSV::startsLikeAFormula(text)) text.insert(text.begin(), '\'');
  return text;
}

void appendQuoted(std::string& out, std::string_view field) {
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string identity(std::string_view text) { return std::string(text); }

// Markdown table cells: a bar would end the cell and a line feed the row.
std::string markdownCell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// How the texts going into blocks are prepared: `outside` for texts from
// devices, files, users and peers, `cell` for the fixed texts of tables.
struct Preparation {
  std::function<std::string(std::string_view)> outside;
  std::function<std::string(std::string_view)> cell;
};

Block heading(std::string text) { return Block{Block::Kind::heading, std::move(text), {}, {}, {}}; }
Block paragraph(std::string text) { return Block{Block::Kind::paragraph, std::move(text), {}, {}, {}}; }
Block list(std::vector<std::string> items) { return Block{Block::Kind::list, {}, {}, {}, std::move(items)}; }
Block table(std::vector<std::string> header, std::vector<std::vector<std::string>> rows) {
  return Block{Block::Kind::table, {}, std::move(header), std::move(rows), {}};
}

std::vector<std::string> titles(std::initializer_list<std::string_view> texts, const Preparation& p) {
  std::vector<std::string> out;
  for (std::string_view t : texts) out.push_back(p.cell(t));
  return out;
}

std::string shape(const TransferKey& key, const Preparation& p) { return p.outside(key.shapeText()); }

void sessionBlocks(std::vector<Block>& out, const Document& d, const DiscoveryReportText& text, const Preparation& p) {
  const SessionSummary& s = d.session;
  out.push_back(heading(p.cell(text.device)));
  const auto row = [&](std::string_view label, std::string value) {
    return std::vector<std::string>{p.cell(label), std::move(value)};
  };
  out.push_back(table({"", ""}, {row("Name", p.outside(s.deviceName)), row("Manufacturer", p.outside(s.manufacturer)),
                                 row("VID:PID", p.outside(s.vidPid)), row("USB", p.outside(s.usbVersion)),
                                 row("Speed", p.outside(s.speed)), row("Purpose", p.outside(s.purpose)),
                                 row("Biometric device", p.cell(s.biometricDevice ? "Yes" : "No"))}));
  if (!s.interfaces.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const InterfaceDefinition& i : s.interfaces) {
      for (const EndpointDefinition& e : i.endpoints) {
        rows.push_back({fmt::format("{}.{}", i.number, i.alternateSetting),
                        fmt::format("{:02X}/{:02X}/{:02X}", i.interfaceClass, i.interfaceSubClass, i.interfaceProtocol),
                        fmt::format("0x{:02X}", e.address), std::string(title(e.type)),
                        (e.address & 0x80) != 0 ? "IN" : "OUT", fmt::format("{}", e.maxPacketSize)});
      }
    }
    out.push_back(table(titles({"Interface", "Class", "Endpoint", "Type", "Direction", "Max Packet"}, p),
                        std::move(rows)));
  }

  out.push_back(heading(p.cell(text.captures)));
  std::vector<std::vector<std::string>> captureRows;
  for (const SessionCapture& c : s.captures) {
    captureRows.push_back({p.outside(c.label), std::string(title(c.role)), std::string(title(c.provenance)),
                           p.outside(c.condition), p.outside(c.sourceFileName), p.outside(c.sourceFormat),
                           c.sourceSHA256 ? p.outside(c.sourceSHA256->substr(0, 16) + "…") : std::string("—"),
                           fmt::format("{}", c.transferCount), fmt::format("{:+.3f} s", c.eventTimeOffset)});
  }
  out.push_back(table(titles({"Label", "Role", "Origin", "Condition", "File", "Format", "SHA-256", "Transfers",
                              "Event offset"},
                             p),
                      std::move(captureRows)));

  out.push_back(heading(p.cell(text.observations)));
  if (s.observations.empty()) {
    out.push_back(paragraph(p.cell(text.none)));
    return;
  }
  std::vector<const ObservationEvent*> events;
  for (const ObservationEvent& e : s.observations) events.push_back(&e);
  std::stable_sort(events.begin(), events.end(),
                   [](const ObservationEvent* a, const ObservationEvent* b) { return a->timestamp < b->timestamp; });
  std::vector<std::vector<std::string>> eventRows;
  for (const ObservationEvent* e : events) {
    const auto capture = std::find_if(s.captures.begin(), s.captures.end(),
                                      [&](const SessionCapture& c) { return c.id == e->captureID; });
    const double offset = capture == s.captures.end() ? 0 : capture->eventTimeOffset;
    eventRows.push_back({capture == s.captures.end() ? std::string("?") : p.outside(capture->label),
                         p.outside(e->label), std::string(title(e->kind)), fmt::format("{:.3f} s", e->timestamp),
                         fmt::format("{:+.3f} s", offset + e->correction),
                         fmt::format("{:.3f} s", e->timestamp + e->correction + offset), p.outside(e->note)});
  }
  out.push_back(table(titles({"Capture", "Label", "Kind", "Marked", "Correction", "Effective", "Note"}, p),
                      std::move(eventRows)));
}

bool getsDetail(const CommandCandidate& c) {
  return c.confidence >= ConfidenceLevel::moderate || c.status == CandidateStatus::manuallyVerified ||
         c.status == CandidateStatus::rejected;
}

void candidateBlocks(std::vector<Block>& out, const Document& d, const DiscoveryReportText& text,
                     const Preparation& p) {
  const std::vector<CommandCandidate>& candidates = d.report.candidates;
  out.push_back(heading(p.cell(text.candidates)));
  if (candidates.empty()) {
    out.push_back(paragraph(p.cell(text.none)));
    return;
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(candidates.size());
  for (const CommandCandidate& c : candidates) {
    rows.push_back({p.outside(c.id), c.key.endpointText(), typeText(c.key.transferType, "?"),
                    std::string(label(c.key.direction)), p.cell(payloadText(c, text)),
                    fmt::format("{}", c.observedCount), p.outside(c.relatedEvent),
                    fmt::format("{}/{}", c.evidence.eventsMatched, c.evidence.eventsOfLabel),
                    p.cell(text.confidence(c.confidence)), p.cell(text.status(c.status))});
  }
  out.push_back(table(
      titles({"ID", "Endpoint", "Type", "Dir", "Payload", "Count", "Event", "Matched", "Confidence", "Status"}, p),
      std::move(rows)));
  const std::size_t detailed = std::min(candidates.size(), detailCandidates);
  for (std::size_t i = 0; i < detailed; ++i) {
    const CommandCandidate& c = candidates[i];
    if (!getsDetail(c)) continue;
    out.push_back(paragraph(p.outside(c.id) + " — " + shape(c.key, p)));
    std::vector<std::string> items;
    for (const EvidenceFact& f : c.evidence.facts) items.push_back(p.outside(text.fact(f)));
    const std::size_t refs = std::min(c.references.size(), detailReferences);
    for (std::size_t r = 0; r < refs; ++r) {
      const EvidenceReference& ref = c.references[r];
      items.push_back(p.outside(ref.captureLabel) + " (" + p.outside(ref.sourceFileName) + ") #" +
                      std::to_string(ref.transferID) + " @ " + fmt::format("{:.6f}", ref.timestamp) + " s — " +
                      p.outside(ref.note));
    }
    if (c.decision) {
      items.push_back(text.status(c.decision->status) + ": " +
                      std::string(c.decision->basis ? title(*c.decision->basis) : std::string_view()) + " " +
                      p.outside(c.decision->note) + " " + p.outside(c.decision->reference));
    }
    out.push_back(list(std::move(items)));
  }
}

void differenceBlocks(std::vector<Block>& out, const Document& d, const DiscoveryReportText& text,
                      const Preparation& p) {
  if (d.differences.empty()) return;
  out.push_back(heading(p.cell(text.differences)));
  std::vector<std::vector<std::string>> rows;
  for (const DifferenceSummary& s : d.differences) {
    rows.push_back({p.outside(s.a), p.outside(s.b), fmt::format("{}", s.onlyInA), fmt::format("{}", s.onlyInB),
                    fmt::format("{}", s.countChanged), fmt::format("{:.0f}%", s.sequenceSimilarity * 100)});
  }
  out.push_back(table(titles({"A", "B", "Only in A", "Only in B", "Count changed", "Sequence similarity"}, p),
                      std::move(rows)));
  for (const DifferenceSummary& s : d.differences) {
    if (s.payloadChanges.empty()) continue;
    std::vector<std::string> items;
    for (const std::string& change : s.payloadChanges) {
      items.push_back(p.outside(s.a) + " → " + p.outside(s.b) + ": " + p.outside(change));
    }
    out.push_back(list(std::move(items)));
  }
}

template <class T>
std::span<const T> firstOf(const std::vector<T>& v, std::size_t n) {
  return std::span<const T>(v.data(), std::min(v.size(), n));
}

void reportBlocks(std::vector<Block>& out, const Document& d, const DiscoveryReportText& text, const Preparation& p) {
  const DiscoveryReport& r = d.report;
  out.push_back(heading(p.cell(text.patterns)));
  std::vector<std::string> lines;
  for (const RepeatedFinding& f : firstOf(r.repeated, patternLines)) {
    std::vector<std::string> captures;
    for (const std::string& c : f.captures) captures.push_back(p.outside(c));
    lines.push_back(fmt::format("Repeated: {} ×{}, every {:.3f} s ({})", shape(f.key, p), f.count, f.period,
                                fmt::join(captures, ", ")));
  }
  for (const UniqueFinding& f : firstOf(r.unique, patternLines)) {
    lines.push_back(fmt::format("Only near \"{}\": {} ({}/{})", p.outside(f.label), shape(f.key, p), f.eventsMatched,
                                f.eventsOfLabel));
  }
  for (const ByteVariationFinding& f : firstOf(r.byteVariations, patternLines)) {
    const std::vector<std::int64_t> variable = f.variableOffsets();
    std::string line = fmt::format("Byte variation: {}, {}, varying offsets {}", p.outside(f.group), countedText(f.samples, "sample", "samples"),
                                   fmt::join(firstOf(variable, patternOffsets), ","));
    std::vector<std::int64_t> separating;
    for (const OffsetVariation& o : f.offsets) {
      if (o.separatesLabels) separating.push_back(o.offset);
    }
    if (!separating.empty()) line += fmt::format("; offsets separating observations: {}", fmt::join(separating, ","));
    lines.push_back(std::move(line));
  }
  out.push_back(lines.empty() ? paragraph(p.cell(text.none)) : list(std::move(lines)));

  out.push_back(heading(p.cell(text.pairs)));
  if (r.requestResponse.empty()) {
    out.push_back(paragraph(p.cell(text.none)));
  } else {
    std::vector<std::string> pairs;
    for (const RequestResponseFinding& f : firstOf(r.requestResponse, pairLines)) {
      pairs.push_back(fmt::format("{} → {}: {}/{}, median {:.1f} ms", shape(f.request, p), shape(f.response, p),
                                  f.count, f.requestCount, f.medianLatency * 1000));
    }
    out.push_back(list(std::move(pairs)));
  }

  out.push_back(heading(p.cell(text.openQuestions)));
  std::vector<std::string> questions;
  for (const std::string& q : r.openQuestions) questions.push_back(p.outside(q));
  out.push_back(list(std::move(questions)));
}

std::vector<Block> makeBlocks(const Document& d, const DiscoveryReportText& text, const Preparation& p) {
  std::vector<Block> out;
  out.push_back(heading(text.title));
  out.push_back(paragraph(text.generated + ": " + iso8601(d.generatedAt) + " · " + d.generator));
  out.push_back(paragraph(text.inferenceNotice));
  out.push_back(paragraph(text.payloadPolicy + ": " + text.policy(d.payloadPolicy)));
  sessionBlocks(out, d, text, p);
  candidateBlocks(out, d, text, p);
  differenceBlocks(out, d, text, p);
  reportBlocks(out, d, text, p);
  return out;
}

template <class Each>
std::string joined(std::size_t count, std::string_view separator, Each&& each) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += each(i);
  }
  return out;
}

constexpr std::string_view htmlHead =
    "<!doctype html>\n"
    "<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";

constexpr std::string_view htmlStyle =
    "</title>\n"
    "<style>\n"
    ":root { color-scheme: light dark; --fg:#1d1d1f; --bg:#fff; --mut:#6e6e73; --line:#d2d2d7; }\n"
    "@media (prefers-color-scheme: dark) { :root { --fg:#f5f5f7; --bg:#1d1d1f; --mut:#a1a1a6; --line:#424245; } }\n"
    "body { font: 13px/1.5 -apple-system, \"Hiragino Sans\", sans-serif; color: var(--fg); background: var(--bg); "
    "margin: 24px auto; max-width: 1100px; padding: 0 16px; }\n"
    "h1 { font-size: 22px; } h2 { font-size: 16px; margin-top: 28px; border-bottom: 1px solid var(--line); "
    "padding-bottom: 4px; }\n"
    "table { border-collapse: collapse; width: 100%; margin: 8px 0; font-variant-numeric: tabular-nums; }\n"
    "th, td { text-align: left; padding: 3px 8px; border-bottom: 1px solid var(--line); vertical-align: top; }\n"
    "th { color: var(--mut); font-weight: 600; }\n"
    "td { font-family: ui-monospace, \"SF Mono\", Menlo, monospace; font-size: 12px; word-break: break-all; }\n"
    "p { color: var(--fg); } ul { padding-left: 18px; }\n"
    "</style></head><body>\n";

}  // namespace

std::string payloadText(const CommandCandidate& candidate, const DiscoveryReportText& text) {
  if (candidate.payload) return Hex::string(*candidate.payload, " ");
  if (candidate.key.payloadDigest == "?") return "—";
  return fmt::format("<{}: {} B>", text.redacted, candidate.key.length);
}

std::string csv(const Document& document, const DiscoveryReportText& text) {
  std::string out(csvHeader);
  out += '\n';
  for (const CommandCandidate& c : document.report.candidates) {
    const std::size_t refs = std::min(c.references.size(), csvReferences);
    std::string evidence;
    for (std::size_t i = 0; i < refs; ++i) {
      if (i > 0) evidence += ' ';
      evidence += c.references[i].captureLabel + "#" + std::to_string(c.references[i].transferID);
    }
    const std::string fields[] = {
        c.id,
        c.key.endpointText(),
        typeText(c.key.transferType, ""),
        std::string(label(c.key.direction)),
        std::to_string(c.key.length),
        payloadText(c, text),
        std::to_string(c.observedCount),
        fmt::format("{:.6f}", c.firstSeen),
        fmt::format("{:.6f}", c.lastSeen),
        formulaSafe(c.relatedEvent),
        std::to_string(c.evidence.eventsMatched),
        std::to_string(c.evidence.eventsOfLabel),
        std::to_string(c.evidence.baselineOccurrences),
        std::to_string(c.evidence.occurrencesOutsideWindows),
        c.evidence.medianOffset ? fmt::format("{:.4f}", *c.evidence.medianOffset) : std::string(),
        text.confidence(c.confidence),
        text.status(c.status),
        formulaSafe(std::move(evidence)),
    };
    bool first = true;
    for (const std::string& f : fields) {
      if (!first) out += ',';
      first = false;
      appendQuoted(out, f);
    }
    out += '\n';
  }
  return out;
}

std::vector<Block> blocks(const Document& document, const DiscoveryReportText& text) {
  return makeBlocks(document, text, Preparation{identity, identity});
}

std::string markdown(const Document& document, const DiscoveryReportText& text) {
  const std::vector<Block> all = makeBlocks(document, text, Preparation{Markup::escapeMarkdown, markdownCell});
  std::string out;
  bool firstHeading = true;
  for (std::size_t b = 0; b < all.size(); ++b) {
    const Block& block = all[b];
    if (b > 0) out += "\n\n";
    switch (block.kind) {
      case Block::Kind::heading:
        out += (firstHeading ? "# " : "## ") + block.text;
        firstHeading = false;
        break;
      case Block::Kind::paragraph:
        out += block.text;
        break;
      case Block::Kind::list:
        out += joined(block.items.size(), "\n", [&](std::size_t i) { return "- " + block.items[i]; });
        break;
      case Block::Kind::table: {
        const bool untitled = std::all_of(block.header.begin(), block.header.end(),
                                          [](const std::string& h) { return h.empty(); });
        const auto line = [](const std::vector<std::string>& cells, bool blank) {
          return "| " + joined(cells.size(), " | ", [&](std::size_t i) { return blank ? std::string(" ") : cells[i]; }) +
                 " |";
        };
        out += line(block.header, untitled);
        out += "\n|" + joined(block.header.size(), "|", [](std::size_t) { return std::string(" --- "); }) + "|\n";
        out += joined(block.rows.size(), "\n", [&](std::size_t i) { return line(block.rows[i], false); });
        break;
      }
    }
  }
  out += '\n';
  return out;
}

std::string html(const Document& document, const DiscoveryReportText& text) {
  using Markup::escapeHTML;
  const std::vector<Block> all = blocks(document, text);
  std::string out(htmlHead);
  out += escapeHTML(text.title) + " — " + escapeHTML(document.session.name);
  out += htmlStyle;
  bool firstHeading = true;
  for (const Block& block : all) {
    switch (block.kind) {
      case Block::Kind::heading:
        out += (firstHeading ? "<h1>" : "<h2>") + escapeHTML(block.text) + (firstHeading ? "</h1>\n" : "</h2>\n");
        firstHeading = false;
        break;
      case Block::Kind::paragraph:
        out += "<p>" + escapeHTML(block.text) + "</p>\n";
        break;
      case Block::Kind::list:
        out += "<ul>";
        for (const std::string& item : block.items) out += "<li>" + escapeHTML(item) + "</li>";
        out += "</ul>\n";
        break;
      case Block::Kind::table: {
        out += "<table>";
        if (std::any_of(block.header.begin(), block.header.end(), [](const std::string& h) { return !h.empty(); })) {
          out += "<thead><tr>";
          for (const std::string& h : block.header) out += "<th>" + escapeHTML(h) + "</th>";
          out += "</tr></thead>";
        }
        out += "<tbody>";
        for (const auto& row : block.rows) {
          out += "<tr>";
          for (const std::string& cell : row) out += "<td>" + escapeHTML(cell) + "</td>";
          out += "</tr>";
        }
        out += "</tbody></table>\n";
        break;
      }
    }
  }
  out += "</body></html>";
  return out;
}

}  // namespace pollwick::DiscoveryExporter
