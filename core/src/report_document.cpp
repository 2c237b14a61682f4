#include "pollwick/core/report_document.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

constexpr auto reportKinds = enumTable<ReportKind>({
    {ReportKind::deviceAnalysis, "deviceAnalysis", "Device Analysis Report"},
    {ReportKind::descriptor, "descriptor", "Descriptor Report"},
    {ReportKind::communication, "communication", "Communication Report"},
    {ReportKind::performance, "performance", "Performance Report"},
    {ReportKind::diagnostic, "diagnostic", "Diagnostic Report"},
    {ReportKind::commandVerification, "commandVerification", "Command Verification Report"},
    {ReportKind::experiment, "experiment", "Experiment Report"},
    {ReportKind::testExecution, "testExecution", "Test Execution Report"},
});

constexpr std::string_view reportNotObserved = "not observed";

// 1 to 64 ASCII letters, digits, "-" and "_".
bool isReportIdentifier(std::string_view id) {
  if (id.empty() || id.size() > ReportDocument::maxIdentifierLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<ReportValidationError> tableProblem(const ReportTable& table) {
  if (table.columns.empty()) return ReportValidationError::invalid(fmt::format("table {} has no columns", table.id));
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    if (table.rows[i].size() != table.columns.size()) {
      return ReportValidationError::invalid(fmt::format("table {} row {} has {} for {}", table.id, i + 1,
                                                        countedText(table.rows[i].size(), "cell", "cells"),
                                                        countedText(table.columns.size(), "column", "columns")));
    }
  }
  if (!isReportIdentifier(table.id)) {
    return ReportValidationError::invalid(fmt::format("table id {} may only use letters, digits, - and _", table.id));
  }
  return std::nullopt;
}

std::optional<ReportValidationError> chartProblem(const ReportChart& chart) {
  if (!isReportIdentifier(chart.id)) {
    return ReportValidationError::invalid(fmt::format("chart id {} may only use letters, digits, - and _", chart.id));
  }
  const auto finite = [](double v) { return std::isfinite(v); };
  for (const ReportSeries& series : chart.series) {
    if (series.x.size() != series.y.size()) {
      return ReportValidationError::invalid(fmt::format("chart {} series {} has {} and {}", chart.id, series.name,
                                                        countedText(series.x.size(), "x value", "x values"),
                                                        countedText(series.y.size(), "y value", "y values")));
    }
    if (!std::all_of(series.x.begin(), series.x.end(), finite) ||
        !std::all_of(series.y.begin(), series.y.end(), finite)) {
      return ReportValidationError::invalid(
          fmt::format("chart {} series {} contains a value that isn't a finite number", chart.id, series.name));
    }
  }
  return std::nullopt;
}

// MARK: Hashing

void reportHashFact(Hasher& h, const ReportFact& f) {
  h.addText(f.label);
  h.addText(f.value);
}

void reportHashFacts(Hasher& h, const std::vector<ReportFact>& facts) {
  h.add(facts.size());
  for (const auto& f : facts) reportHashFact(h, f);
}

void reportHashTexts(Hasher& h, const std::vector<std::string>& texts) {
  h.add(texts.size());
  for (const auto& t : texts) h.addText(t);
}

void reportHashOptionalText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text ? 1 : 0);
  if (text) h.addText(*text);
}

void reportHashBlock(Hasher& h, const ReportBlock& block) {
  h.add(block.value.index());
  std::visit(
      [&h](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, ReportBlock::Paragraph> || std::is_same_v<T, ReportBlock::Preformatted>) {
          h.addText(data.text);
        } else if constexpr (std::is_same_v<T, ReportBlock::Bullets>) {
          reportHashTexts(h, data.items);
        } else if constexpr (std::is_same_v<T, ReportBlock::Facts>) {
          reportHashFacts(h, data.facts);
        } else if constexpr (std::is_same_v<T, ReportTable>) {
          h.addText(data.id);
          h.addText(data.title);
          reportHashTexts(h, data.columns);
          h.add(data.rows.size());
          for (const auto& row : data.rows) reportHashTexts(h, row);
          h.addText(data.note);
        } else {
          h.addText(data.id);
          h.addText(data.title);
          h.addText(data.xLabel);
          h.addText(data.yLabel);
          h.add(data.series.size());
          for (const ReportSeries& s : data.series) {
            h.addText(s.name);
            h.add(s.x.size());
            for (double v : s.x) h.addDouble(v);
            h.add(s.y.size());
            for (double v : s.y) h.addDouble(v);
          }
        }
      },
      block.value);
}

}  // namespace

std::string_view rawValue(ReportKind kind) { return reportKinds.rawValue(kind); }
std::string_view title(ReportKind kind) { return reportKinds.title(kind); }
std::optional<ReportKind> reportKindFromRaw(std::string_view raw) { return reportKinds.fromRaw(raw); }
std::vector<ReportKind> allReportKinds() {
  const auto cases = reportKinds.cases();
  return {cases.begin(), cases.end()};
}

std::optional<std::string> ReportDeviceInfo::vidPidText() const {
  if (!vendorID || !productID) return std::nullopt;
  return fmt::format("{:04X}:{:04X}", *vendorID, *productID);
}

std::vector<ReportFact> ReportDeviceInfo::displayFacts() const {
  std::vector<ReportFact> out;
  out.push_back({"Device", name});
  out.push_back({"VID:PID", vidPidText().value_or(std::string(reportNotObserved))});
  out.push_back({"Revision (bcdDevice)", revision.value_or(std::string(reportNotObserved))});
  if (serialNumber) out.push_back({"Serial number", *serialNumber});
  out.insert(out.end(), facts.begin(), facts.end());
  return out;
}

std::string ReportValidationError::message() const {
  if (const auto* m = std::get_if<Missing>(&value)) {
    return fmt::format("The report is missing a required field: {}.", m->name);
  }
  if (const auto* i = std::get_if<Invalid>(&value)) return fmt::format("The report is invalid: {}.", i->message);
  const auto& u = std::get<UnsupportedFormat>(value);
  return fmt::format("Not a Pollwick report this version can read (format {}, version {}).", u.format, u.version);
}

ReportDocument ReportDocument::make(UUID id, ReportKind kind, std::optional<std::string> title, Date createdAt,
                                    std::string pollwickVersion, std::vector<ReportDataSource> dataSources,
                                    std::vector<ReportFact> measurementConditions, ReportDeviceInfo device,
                                    std::vector<std::string> limitations, std::string summary,
                                    std::vector<ReportSection> sections) {
  ReportDocument d;
  d.id = id;
  d.kind = kind;
  d.title = title ? std::move(*title) : std::string(pollwick::title(kind));
  d.createdAt = createdAt;
  d.pollwickVersion = std::move(pollwickVersion);
  d.dataSources = std::move(dataSources);
  d.measurementConditions = std::move(measurementConditions);
  d.device = std::move(device);
  d.limitations = std::move(limitations);
  d.summary = std::move(summary);
  d.sections = std::move(sections);
  d.validate();
  return d;
}

std::optional<ReportValidationError> ReportDocument::firstBrokenRule() const {
  using E = ReportValidationError;
  if (isBlankText(title)) return E::missing("title");
  if (isBlankText(pollwickVersion)) return E::missing("Pollwick version");
  if (dataSources.empty()) return E::missing("data sources");
  for (const ReportDataSource& source : dataSources) {
    if (isBlankText(source.name) || isBlankText(source.kind)) return E::missing("data source name or kind");
  }
  if (measurementConditions.empty()) return E::missing("measurement conditions");
  for (const ReportFact& condition : measurementConditions) {
    if (isBlankText(condition.label) || isBlankText(condition.value)) {
      return E::missing("measurement condition label or value");
    }
  }
  if (isBlankText(device.name)) return E::missing("device information");
  const auto stated = std::count_if(limitations.begin(), limitations.end(),
                                    [](const std::string& l) { return !isBlankText(l); });
  if (stated == 0) return E::missing("analysis limitations");
  if (static_cast<std::size_t>(stated) < limitations.size()) return E::invalid("a limitation is empty");
  for (const ReportSection& section : sections) {
    for (const ReportBlock& block : section.blocks) {
      std::optional<E> problem;
      if (const auto* table = block.tableValue()) problem = tableProblem(*table);
      if (const auto* chart = block.chartValue()) problem = chartProblem(*chart);
      if (problem) return problem;
    }
  }
  return std::nullopt;
}

void ReportDocument::validate() const {
  if (auto problem = firstBrokenRule()) fail(std::move(*problem));
}

std::vector<ReportChart> ReportDocument::charts() const {
  std::vector<ReportChart> out;
  for (const auto& section : sections) {
    for (const auto& block : section.blocks) {
      if (const auto* chart = block.chartValue()) out.push_back(*chart);
    }
  }
  return out;
}

std::vector<ReportTable> ReportDocument::tables() const {
  std::vector<ReportTable> out;
  for (const auto& section : sections) {
    for (const auto& block : section.blocks) {
      if (const auto* table = block.tableValue()) out.push_back(*table);
    }
  }
  return out;
}

std::size_t hashValue(const ReportDocument& d) {
  Hasher h;
  h.addText(d.format);
  h.addSigned(d.formatVersion);
  h.add(std::hash<UUID>{}(d.id));
  h.addText(rawValue(d.kind));
  h.addText(d.title);
  h.addDouble(d.createdAt.sinceReferenceDate);
  h.addText(d.pollwickVersion);
  h.add(d.dataSources.size());
  for (const auto& s : d.dataSources) {
    h.addText(s.kind);
    h.addText(s.name);
    reportHashOptionalText(h, s.sha256);
    h.addText(s.detail);
  }
  reportHashFacts(h, d.measurementConditions);
  h.addText(d.device.name);
  h.add(d.device.vendorID ? 0x10000u + *d.device.vendorID : 0);
  h.add(d.device.productID ? 0x10000u + *d.device.productID : 0);
  reportHashOptionalText(h, d.device.revision);
  reportHashOptionalText(h, d.device.serialNumber);
  reportHashFacts(h, d.device.facts);
  reportHashTexts(h, d.limitations);
  h.addText(d.summary);
  h.add(d.sections.size());
  for (const auto& section : d.sections) {
    h.addText(section.title);
    h.add(section.blocks.size());
    for (const auto& block : section.blocks) reportHashBlock(h, block);
  }
  return h.value();
}

}  // namespace pollwick
