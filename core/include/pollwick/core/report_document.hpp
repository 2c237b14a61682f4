#pragma once

// The one neutral form of every report: builders assemble a ReportDocument,
// every renderer (Markdown, HTML, CSV, JSON, PDF, charts) reads nothing else.
// A document is made only through validation and read from JSON
// ("pollwick.report", version 1) only through validation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// The eight kinds of report; the case name is the raw value.
enum class ReportKind {
  deviceAnalysis,
  descriptor,
  communication,
  performance,
  diagnostic,
  commandVerification,
  experiment,
  testExecution,
};
std::string_view rawValue(ReportKind kind);
// "Device Analysis Report", ...; a document built without a title gets it.
std::string_view title(ReportKind kind);
// Only an exact raw value gives a kind.
std::optional<ReportKind> reportKindFromRaw(std::string_view raw);
std::vector<ReportKind> allReportKinds();

// One labelled fact.
struct ReportFact {
  std::string label;
  std::string value;
  friend bool operator==(const ReportFact&, const ReportFact&) = default;
};

// One input the report was built from.
struct ReportDataSource {
  std::string kind;  // not blank
  std::string name;  // not blank
  std::optional<std::string> sha256;
  std::string detail;
  friend bool operator==(const ReportDataSource&, const ReportDataSource&) = default;
};

// The device a report is about.
struct ReportDeviceInfo {
  std::string name;  // not blank
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::optional<std::string> revision;  // bcdDevice as text
  std::optional<std::string> serialNumber;
  std::vector<ReportFact> facts;

  // "0001:00FF"; nothing unless both IDs are known.
  std::optional<std::string> vidPidText() const;
  // The device block as renderers show it: "Device", "VID:PID" and
  // "Revision (bcdDevice)" (each "not observed" when unknown), "Serial
  // number" when there is one, then `facts`.
  std::vector<ReportFact> displayFacts() const;

  // The device object of a report (also a stored test run's device file):
  // "facts" (each "label" and "value") and "name", then "productID",
  // "revision", "serialNumber" and "vendorID" when known. `fromJSON` reads
  // it strictly (JSONFailure naming the key path).
  void write(json::Writer& writer) const;
  static ReportDeviceInfo fromJSON(const json::In& in);

  friend bool operator==(const ReportDeviceInfo&, const ReportDeviceInfo&) = default;
};

struct ReportTable {
  std::string id;  // 1 to 64 of A-Z a-z 0-9 - _; names the table's CSV file
  std::string title;
  std::vector<std::string> columns;            // at least one
  std::vector<std::vector<std::string>> rows;  // each as wide as `columns`
  std::string note;
  friend bool operator==(const ReportTable&, const ReportTable&) = default;
};

// Points (x[i], y[i]); both lists equally long, every value finite.
struct ReportSeries {
  std::string name;
  std::vector<double> x;
  std::vector<double> y;
  // Floats compare as numbers (NaN equals nothing).
  friend bool operator==(const ReportSeries&, const ReportSeries&) = default;
};

struct ReportChart {
  std::string id;  // the identifier rule of tables; names the SVG and PNG files
  std::string title;
  std::string xLabel;
  std::string yLabel;
  std::vector<ReportSeries> series;  // in legend order
  friend bool operator==(const ReportChart&, const ReportChart&) = default;
};

// One block of a section.
struct ReportBlock {
  struct Paragraph {
    std::string text;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
  };
  struct Bullets {
    std::vector<std::string> items;
    friend bool operator==(const Bullets&, const Bullets&) = default;
  };
  struct Facts {
    std::vector<ReportFact> facts;
    friend bool operator==(const Facts&, const Facts&) = default;
  };
  // Text whose spacing and line breaks matter, shown in a fixed-width face.
  struct Preformatted {
    std::string text;
    friend bool operator==(const Preformatted&, const Preformatted&) = default;
  };

  // The cases, in order: paragraph, bullets, facts, table, chart, preformatted.
  std::variant<Paragraph, Bullets, Facts, ReportTable, ReportChart, Preformatted> value;

  static ReportBlock paragraph(std::string text) { return {Paragraph{std::move(text)}}; }
  static ReportBlock bullets(std::vector<std::string> items) { return {Bullets{std::move(items)}}; }
  static ReportBlock facts(std::vector<ReportFact> facts) { return {Facts{std::move(facts)}}; }
  static ReportBlock table(ReportTable table) { return {std::move(table)}; }
  static ReportBlock chart(ReportChart chart) { return {std::move(chart)}; }
  static ReportBlock preformatted(std::string text) { return {Preformatted{std::move(text)}}; }

  const ReportTable* tableValue() const { return std::get_if<ReportTable>(&value); }
  const ReportChart* chartValue() const { return std::get_if<ReportChart>(&value); }

  // {"<case>": {"_0": data}}.
  void write(json::Writer& writer) const;
  // Exactly one of the six case keys counts (other keys are ignored), else
  // typeMismatch "Invalid number of keys found, expected one".
  static ReportBlock fromJSON(const json::In& in);

  friend bool operator==(const ReportBlock&, const ReportBlock&) = default;
};

struct ReportSection {
  std::string title;
  std::vector<ReportBlock> blocks;
  friend bool operator==(const ReportSection&, const ReportSection&) = default;
};

// A broken rule of a report document.
struct ReportValidationError {
  struct Missing {
    std::string name;  // "title", "data sources", ...
    bool operator==(const Missing&) const = default;
  };
  struct Invalid {
    std::string message;  // "a limitation is empty", ...
    bool operator==(const Invalid&) const = default;
  };
  struct UnsupportedFormat {
    std::string format;
    std::int64_t version = 0;
    bool operator==(const UnsupportedFormat&) const = default;
  };

  std::variant<Missing, Invalid, UnsupportedFormat> value;

  static ReportValidationError missing(std::string name) { return {Missing{std::move(name)}}; }
  static ReportValidationError invalid(std::string message) { return {Invalid{std::move(message)}}; }
  static ReportValidationError unsupportedFormat(std::string format, std::int64_t version) {
    return {UnsupportedFormat{std::move(format), version}};
  }

  // "The report is missing a required field: title.", "The report is
  // invalid: a limitation is empty.", "Not a Pollwick report this version can
  // read (format x, version 2)."
  std::string message() const;
  bool operator==(const ReportValidationError&) const = default;
};

using ReportValidationFailure = Failure<ReportValidationError>;

struct ReportDocument {
  static constexpr std::string_view formatTag = "pollwick.report";
  static constexpr std::int64_t currentFormatVersion = 1;
  // The longest table or chart id.
  static constexpr std::size_t maxIdentifierLength = 64;

  std::string format = std::string(formatTag);
  std::int64_t formatVersion = currentFormatVersion;
  UUID id;
  ReportKind kind = ReportKind::deviceAnalysis;
  std::string title;
  Date createdAt;
  std::string pollwickVersion;
  std::vector<ReportDataSource> dataSources;  // at least one
  std::vector<ReportFact> measurementConditions;  // at least one
  ReportDeviceInfo device;
  std::vector<std::string> limitations;  // at least one, none blank
  std::string summary;
  std::vector<ReportSection> sections;

  // A validated document with this format's tag and version; an absent title
  // becomes the kind's title (a blank one stays and fails). Throws
  // ReportValidationFailure with the first broken rule.
  static ReportDocument make(UUID id, ReportKind kind, std::optional<std::string> title, Date createdAt,
                             std::string pollwickVersion, std::vector<ReportDataSource> dataSources,
                             std::vector<ReportFact> measurementConditions, ReportDeviceInfo device,
                             std::vector<std::string> limitations, std::string summary,
                             std::vector<ReportSection> sections);

  // The first broken rule, in the rules' order: title, version text, data
  // sources, measurement conditions, device name, limitations, then each
  // table and chart in reading order. Changes nothing.
  std::optional<ReportValidationError> firstBrokenRule() const;
  // Throws ReportValidationFailure with the first broken rule.
  void validate() const;

  // Every chart, and every table, in reading order.
  std::vector<ReportChart> charts() const;
  std::vector<ReportTable> tables() const;

  // Writes the document object with all thirteen keys, after validating it
  // (ReportValidationFailure), so nothing is written that reading refuses.
  // A number without a JSON form fails with JSONFailure.
  void write(json::Writer& writer) const;
  // The text of report.json: pretty-printed, keys sorted, "/" written as
  // "\/"; validated first.
  std::string encoded() const;

  // Reads "format" and "formatVersion" (JSON errors when missing or
  // mistyped), refuses another tag or a newer version with
  // unsupportedFormat before reading anything else, reads the rest
  // (JSONFailure for a wrong shape) and validates (ReportValidationFailure).
  static ReportDocument fromJSON(const json::In& in);
  static ReportDocument decode(std::string_view text);

  friend bool operator==(const ReportDocument&, const ReportDocument&) = default;
};

// Hashes consistent with equality (0.0 and -0.0 alike); in-memory use only.
std::size_t hashValue(const ReportDocument& document);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ReportDocument> {
  std::size_t operator()(const pollwick::ReportDocument& d) const { return pollwick::hashValue(d); }
};
