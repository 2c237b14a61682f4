#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "report_builder_support.hpp"

namespace pollwick {

namespace {

constexpr auto kSeverities = enumTable<ReportFinding::Severity>({
    {ReportFinding::Severity::info, "info", "info"},
    {ReportFinding::Severity::warning, "warning", "warning"},
    {ReportFinding::Severity::error, "error", "error"},
});

// Errors first, then warnings, then infos.
int sortRank(ReportFinding::Severity severity) {
  switch (severity) {
    case ReportFinding::Severity::error: return 0;
    case ReportFinding::Severity::warning: return 1;
    case ReportFinding::Severity::info: return 2;
  }
  return 2;
}

}  // namespace

std::string_view rawValue(ReportFinding::Severity severity) { return kSeverities.rawValue(severity); }
std::optional<ReportFinding::Severity> findingSeverityFromRaw(std::string_view raw) {
  return kSeverities.fromRaw(raw);
}

void ReportFinding::write(json::Writer& writer) const {
  writer.beginObject();
  writer.key("area");
  writer.string(area);
  writer.key("evidence");
  writer.string(evidence);
  writer.key("finding");
  writer.string(finding);
  writer.key("severity");
  writer.string(rawValue(severity));
  writer.endObject();
}

ReportFinding ReportFinding::fromJSON(const json::In& in) {
  ReportFinding f;
  f.severity = kSeverities.read(in["severity"]);
  f.area = in["area"].string();
  f.finding = in["finding"].string();
  f.evidence = in["evidence"].string();
  return f;
}

std::size_t hashValue(const ReportFinding& finding) {
  Hasher h;
  h.addText(rawValue(finding.severity));
  h.addText(finding.area);
  h.addText(finding.finding);
  h.addText(finding.evidence);
  return h.value();
}

namespace ReportBuilder {

using report_builder_detail::plainTable;

ReportDocument diagnosticReport(std::vector<ReportFinding> findings, ReportDeviceInfo device,
                                std::vector<ReportDataSource> sources, ReportFrame frame) {
  for (const auto& f : findings) {
    if (trimmedWhiteSpace(f.evidence).empty()) {
      fail(ReportValidationError::invalid("finding \"" + f.finding + "\" has no evidence"));
    }
  }
  std::stable_sort(findings.begin(), findings.end(), [](const ReportFinding& a, const ReportFinding& b) {
    return sortRank(a.severity) < sortRank(b.severity);
  });
  std::array<std::size_t, 3> counts{};  // by sort rank
  std::vector<std::vector<std::string>> rows;
  rows.reserve(findings.size());
  for (auto& f : findings) {
    ++counts[static_cast<std::size_t>(sortRank(f.severity))];
    rows.push_back({std::string(rawValue(f.severity)), std::move(f.area), std::move(f.finding), std::move(f.evidence)});
  }
  std::string summary = rows.empty() ? std::string("No findings.")
                                     : fmt::format("{} error, {} warning, {} info.", counts[0], counts[1], counts[2]);
  std::vector<ReportSection> sections;
  sections.push_back({"Findings", {ReportBlock::table(plainTable("findings", {"Severity", "Area", "Finding", "Evidence"},
                                                                  std::move(rows)))}});
  std::vector<std::string> limitations = std::move(frame.limitations);
  return report_builder_detail::makeDocument(ReportKind::diagnostic, std::nullopt, frame, std::move(sources),
                                             std::move(device), std::move(limitations), std::move(summary),
                                             std::move(sections));
}

ReportDocument commandVerificationReport(const DeviceProfile& profile,
                                         const std::optional<std::vector<UUID>>& commandIDs,
                                         ReportDeviceInfo device, ReportFrame frame) {
  std::vector<const CommandDefinition*> listed;
  for (const auto& command : profile.commands) {
    if (!commandIDs || std::find(commandIDs->begin(), commandIDs->end(), command.id) != commandIDs->end()) {
      listed.push_back(&command);
    }
  }
  std::vector<std::vector<std::string>> commandRows;
  std::vector<std::vector<std::string>> recordRows;
  std::size_t sendable = 0;
  for (const CommandDefinition* command : listed) {
    if (allowsSending(command->verification)) ++sendable;
    commandRows.push_back({command->name, std::string(sectionTitle(command->category)), command->transport.summary(),
                           hexPreview(command->payload, 16), std::string(title(command->safety)),
                           std::string(title(command->verification)),
                           command->sourceReference.empty() ? std::string("(none recorded)") : command->sourceReference,
                           command->lastVerified ? iso8601(*command->lastVerified) : std::string("never"),
                           fmt::format("{}", command->records.size())});
    for (const auto& record : command->records) {
      std::string evidence;
      for (const auto& item : record.evidence) {
        if (&item != &record.evidence.front()) evidence += "; ";
        evidence += item;
      }
      recordRows.push_back({command->name, iso8601(record.date), std::string(rawValue(record.method)),
                            std::string(title(record.outcome)), record.observedEffect, record.responseHex,
                            record.deviceRevision ? fmt::format("{:04X}", *record.deviceRevision)
                                                  : std::string("not recorded"),
                            std::move(evidence)});
    }
  }
  std::string summary = fmt::format("{}; {} Documented or Verified (sendable), {} not sendable.",
                                    countedText(listed.size(), "command", "commands"), sendable, listed.size() - sendable);
  ReportDataSource source{"Device profile", profile.name, std::nullopt,
                          fmt::format("revision {}, {}", profile.revision, countedText(profile.commands.size(), "command", "commands"))};

  std::vector<ReportSection> sections;
  sections.push_back({"Commands", {ReportBlock::table(plainTable("commands",
                                                                 {"Command", "Category", "Transport", "Payload",
                                                                  "Safety", "Status", "Source", "Last verified",
                                                                  "Records"},
                                                                 std::move(commandRows)))}});
  sections.push_back(
      {"Verification Records",
       {ReportBlock::table(plainTable("verification_records",
                                      {"Command", "Date", "Method", "Outcome", "Observed effect", "Response",
                                       "Device revision", "Evidence"},
                                      std::move(recordRows)))}});
  auto limitations = report_builder_detail::joinedLimitations(
      {"Verified means Pollwick recorded the evidence listed here; it doesn't prove the command is safe on other "
       "firmware revisions.",
       "Documented commands come from the cited source and may not have been sent to this device."},
      std::move(frame.limitations));
  return report_builder_detail::makeDocument(ReportKind::commandVerification, std::nullopt, frame, {std::move(source)},
                                             std::move(device), std::move(limitations), std::move(summary),
                                             std::move(sections));
}

ReportDocument experimentReport(Experiment experiment, ReportDeviceInfo device, std::vector<ReportDataSource> sources,
                                ReportFrame frame) {
  if (trimmedWhiteSpace(experiment.hypothesis).empty()) fail(ReportValidationError::missing("hypothesis"));
  if (experiment.procedure.empty()) fail(ReportValidationError::missing("procedure"));
  std::vector<ReportBlock> observations;
  observations.reserve(experiment.tables.size() + experiment.charts.size());
  for (auto& table : experiment.tables) observations.push_back(ReportBlock::table(std::move(table)));
  for (auto& chart : experiment.charts) observations.push_back(ReportBlock::chart(std::move(chart)));
  std::string conclusion =
      experiment.conclusion.empty() ? std::string("No conclusion recorded.") : std::move(experiment.conclusion);

  std::vector<ReportSection> sections;
  sections.push_back({"Hypothesis", {ReportBlock::paragraph(std::move(experiment.hypothesis))}});
  sections.push_back({"Procedure", {ReportBlock::bullets(std::move(experiment.procedure))}});
  sections.push_back({"Observations", std::move(observations)});
  sections.push_back({"Conclusion", {ReportBlock::paragraph(std::move(conclusion))}});
  std::vector<std::string> limitations = std::move(frame.limitations);
  return report_builder_detail::makeDocument(ReportKind::experiment, std::move(experiment.title), frame,
                                             std::move(sources), std::move(device), std::move(limitations), {},
                                             std::move(sections));
}

}  // namespace ReportBuilder
}  // namespace pollwick
