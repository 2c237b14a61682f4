#pragma once

// The machine-readable forms of a report (its JSON, a CSV file per table)
// and the report folder, which holds the report in every format at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_pdf.hpp"

namespace pollwick {

enum class ReportFormat { markdown, html, json, csv, pdf };

namespace ReportFormats {
inline constexpr ReportFormat all[] = {ReportFormat::markdown, ReportFormat::html, ReportFormat::json,
                                       ReportFormat::csv, ReportFormat::pdf};
std::string_view rawValue(ReportFormat format);       // "markdown", "html", "json", "csv", "pdf"
std::string_view fileExtension(ReportFormat format);  // "md", "html", "json", "csv", "pdf"
std::optional<ReportFormat> fromRawValue(std::string_view raw);
}  // namespace ReportFormats

namespace ReportRenderer {

// report.json (ReportDocument::encoded) and its reader.
std::string json(const ReportDocument& document);
ReportDocument decodeJSON(std::string_view text);

// One CSV field: a value that begins like a spreadsheet formula gets a
// leading "'" unless the whole value reads as a number (strtod in the C
// locale: "-5", "+3", "1e9", "inf"); a field holding a comma, a double quote,
// a line feed or a carriage return is quoted, quotes doubled.
std::string csvField(std::string_view value);
// The header line and one line per row, each ending with CR LF.
std::string csvTable(const ReportTable& table);
// Every table of the report's sections in order, named "<id>.csv"; a
// repeated id gets "_2", "_3", ... (the smallest number not used yet).
std::vector<std::pair<std::string, std::string>> csvTables(const ReportDocument& document);

// Makes the PDF bytes; `ReportPDFRenderer::render` unless a caller gives
// another.
using PDFMaker = std::function<std::vector<std::uint8_t>(const ReportDocument&, ReportPageSize)>;

// Creates `folder` (and its parents) and writes, each atomically and in this
// order: report.md, report.html, report.json, report.pdf, the CSV files,
// then for each chart "<id>.svg" and "<id>.png" (640 × 320 at scale 2).
// Returns the paths written in that order. A chart whose PNG cannot be made
// loses that file only; any other failure is thrown at once, the files
// written before it kept (FileSystemFailure, ReportValidationFailure,
// ReportPDFFailure).
std::vector<std::filesystem::path> writeFolder(const ReportDocument& document, const std::filesystem::path& folder,
                                               ReportPageSize pageSize, const PDFMaker& makePDF = {});

}  // namespace ReportRenderer
}  // namespace pollwick
