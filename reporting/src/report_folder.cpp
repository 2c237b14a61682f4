#include "pollwick/reporting/report_folder.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <set>
#include <system_error>

#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/reporting/report_renderer.hpp"

namespace pollwick {

namespace ReportFormats {

std::string_view rawValue(ReportFormat format) {
  switch (format) {
    case ReportFormat::markdown: return "markdown";
    case ReportFormat::html: return "html";
    case ReportFormat::json: return "json";
    case ReportFormat::csv: return "csv";
    case ReportFormat::pdf: return "pdf";
  }
  return "markdown";
}

std::string_view fileExtension(ReportFormat format) {
  return format == ReportFormat::markdown ? "md" : rawValue(format);
}

std::optional<ReportFormat> fromRawValue(std::string_view raw) {
  for (ReportFormat format : all) {
    if (rawValue(format) == raw) return format;
  }
  return std::nullopt;
}

}  // namespace ReportFormats

namespace ReportRenderer {

std::string json(const ReportDocument& document) { return document.encoded(); }

ReportDocument decodeJSON(std::string_view text) { return ReportDocument::decode(text); }

namespace report_folder_detail {

// Whether all of `value` reads as a number by strtod in the C locale, with no
// leading white space.
bool readsAsNumber(std::string_view value) {
  if (value.empty() || value.front() == '\t' || value.front() == '\r') return false;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (cLocale == nullptr) return false;
  const std::string copy(value);  // NUL-terminated; an inner NUL stops strtod short
  char* end = nullptr;
  strtod_l(copy.c_str(), &end, cLocale);
  return end != copy.c_str() && end == copy.c_str() + copy.size();
}

}  // namespace report_folder_detail

std::string csvField(std::string_view value) {
  std::string field;
  if (TransferCSV::startsLikeAFormula(value) && !report_folder_detail::readsAsNumber(value)) field += '\'';
  field += value;
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csvTable(const ReportTable& table) {
  std::string out;
  auto line = [&out](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += ',';
      out += csvField(cells[i]);
    }
    out += "\r\n";
  };
  line(table.columns);
  for (const auto& row : table.rows) line(row);
  return out;
}

std::vector<std::pair<std::string, std::string>> csvTables(const ReportDocument& document) {
  std::vector<std::pair<std::string, std::string>> files;
  std::set<std::string> used;
  for (const ReportSection& section : reportSections(document)) {
    for (const ReportBlock& block : section.blocks) {
      const ReportTable* table = block.tableValue();
      if (table == nullptr) continue;
      std::string name = table->id;
      for (int number = 2; used.contains(name); ++number) name = table->id + "_" + std::to_string(number);
      used.insert(name);
      files.emplace_back(name + ".csv", csvTable(*table));
    }
  }
  return files;
}

std::vector<std::filesystem::path> writeFolder(const ReportDocument& document, const std::filesystem::path& folder,
                                               ReportPageSize pageSize, const PDFMaker& makePDF) {
  document.validate();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    throw FileSystemFailure(
        FileSystemError{"create the folder", folder.string(), error ? error.value() : ENOTDIR, "", std::nullopt, false});
  }
  std::vector<std::filesystem::path> written;
  auto write = [&](const std::string& name, std::string_view text) {
    const std::filesystem::path path = folder / name;
    writeFileAtomically(path, text);
    written.push_back(path);
  };
  write("report.md", markdown(document));
  write("report.html", html(document));
  write("report.json", json(document));
  const std::vector<std::uint8_t> pdf =
      makePDF ? makePDF(document, pageSize) : ReportPDFRenderer::render(document, pageSize);
  write("report.pdf", std::string_view(reinterpret_cast<const char*>(pdf.data()), pdf.size()));
  for (const auto& [name, text] : csvTables(document)) write(name, text);
  for (const ReportChart& chart : document.charts()) {
    write(chart.id + ".svg", ReportChartRenderer::svg(chart, 640, 320));
    // A PNG that cannot be made is left out; the others go on.
    const auto png = ReportChartRenderer::pngData(chart, 640, 320, 2);
    if (png) write(chart.id + ".png", std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  }
  return written;
}

}  // namespace ReportRenderer
}  // namespace pollwick
