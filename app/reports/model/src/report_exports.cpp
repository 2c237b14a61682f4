#include "pollwick/app_reports/report_exports.hpp"

#include <exception>

#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/reporting/report_pdf.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ReportExports {

namespace {

Bytes utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string prefixed(std::string_view base, std::string_view name) {
  std::string out(base);
  out += '-';
  out += name;
  return out;
}

std::optional<Bytes> pdfData(const ReportDocument& report, ReportPageSize pageSize,
                             const ReportRenderer::PDFMaker& makePDF) {
  try {
    return makePDF ? makePDF(report, pageSize) : ReportPDFRenderer::render(report, pageSize);
  } catch (const ReportPDFModuleFailure&) {
    // Not this report's fault: the caller tells the user.
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Bytes> jsonData(const ReportDocument& report) {
  try {
    return utf8(ReportRenderer::json(report));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string_view buttonTitle(SingleFile file) {
  switch (file) {
    case SingleFile::pdf: return "PDF\u2026";
    case SingleFile::html: return "HTML\u2026";
    case SingleFile::markdown: return "Markdown\u2026";
    case SingleFile::json: return "JSON\u2026";
  }
  return {};
}

std::string csvButtonTitle(std::size_t tables) {
  return "CSV (" + countedText(static_cast<std::int64_t>(tables), "table", "tables") + ")\u2026";
}

std::string folderMessage(std::string_view label) { return "Choose a folder for the " + std::string(label) + "."; }

std::string savedFilesLine(std::size_t files) {
  return "Saved " + countedText(static_cast<std::int64_t>(files), "file", "files") + ".";
}

std::string baseName(const ReportDocument& report) { return safeFileBaseName(report.title); }

std::string singleFileName(std::string_view base, SingleFile file) {
  std::string name(base);
  switch (file) {
    case SingleFile::pdf: return name + ".pdf";
    case SingleFile::html: return name + ".html";
    case SingleFile::markdown: return name + ".md";
    case SingleFile::json: return name + ".json";
  }
  return name;
}

Offer offer(const ReportDocument& report) {
  Offer o;
  o.base = baseName(report);
  for (const ReportSection& section : ReportRenderer::reportSections(report)) {
    for (const ReportBlock& block : section.blocks) {
      if (block.tableValue() != nullptr) ++o.tables;
    }
  }
  o.charts = report.charts().size();
  return o;
}

std::optional<Bytes> singleFileData(const ReportDocument& report, SingleFile file, ReportPageSize pageSize,
                                    const ReportRenderer::PDFMaker& makePDF) {
  switch (file) {
    case SingleFile::pdf: return pdfData(report, pageSize, makePDF);
    case SingleFile::html: return utf8(ReportRenderer::html(report));
    case SingleFile::markdown: return utf8(ReportRenderer::markdown(report));
    case SingleFile::json: return jsonData(report);
  }
  return std::nullopt;
}

std::vector<GeneratedFile> csvFiles(const ReportDocument& report, std::string_view base) {
  std::vector<GeneratedFile> files;
  for (const auto& [name, text] : ReportRenderer::csvTables(report)) files.push_back({prefixed(base, name), utf8(text)});
  return files;
}

std::vector<GeneratedFile> chartPNGFiles(const ReportDocument& report, std::string_view base) {
  std::vector<GeneratedFile> files;
  for (const ReportChart& chart : report.charts()) {
    auto png = ReportChartRenderer::pngData(chart, chartWidth, chartHeight, chartScale);
    if (png) files.push_back({prefixed(base, chart.id + ".png"), std::move(*png)});
  }
  return files;
}

std::vector<GeneratedFile> chartSVGFiles(const ReportDocument& report, std::string_view base) {
  std::vector<GeneratedFile> files;
  for (const ReportChart& chart : report.charts()) {
    files.push_back({prefixed(base, chart.id + ".svg"), utf8(ReportChartRenderer::svg(chart, chartWidth, chartHeight))});
  }
  return files;
}

std::vector<ProjectAttach::Item> projectItems(const ReportDocument& report, ReportPageSize pageSize,
                                              const ReportRenderer::PDFMaker& makePDF) {
  const std::string base = baseName(report);
  std::vector<ProjectAttach::Item> items;
  if (auto json = jsonData(report)) {
    items.push_back({std::move(*json), ResearchItemKind::results, base + ".report.json", report.title});
  }
  if (auto pdf = pdfData(report, pageSize, makePDF)) {
    items.push_back({std::move(*pdf), ResearchItemKind::attachments, base + ".pdf", report.title + " (PDF)"});
  }
  return items;
}

std::filesystem::path reportFolder(const ReportDocument& report, const std::filesystem::path& chosen) {
  return chosen / baseName(report);
}

std::variant<std::size_t, std::string> writeReportFolder(const ReportDocument& report,
                                                         const std::filesystem::path& chosen, ReportPageSize pageSize,
                                                         const ReportRenderer::PDFMaker& makePDF) {
  try {
    return ReportRenderer::writeFolder(report, reportFolder(report, chosen), pageSize, makePDF).size();
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

std::pair<ConsoleEntry::Level, std::string> outcomeLine(const std::variant<std::size_t, std::string>& outcome) {
  if (const auto* count = std::get_if<std::size_t>(&outcome)) return {ConsoleEntry::Level::info, savedFilesLine(*count)};
  return {ConsoleEntry::Level::error, std::get<std::string>(outcome)};
}

}  // namespace pollwick::ReportExports
