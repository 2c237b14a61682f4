#pragma once

// The report studio's exports of a built report: the texts of the Export
// section, the files each export writes and their names, the items it adds
// to a research project, and writing the report folder. Every file name
// starts from the base name, safeFileBaseName of the report's title, so
// "A/B: test" gives "A-B- test.pdf".
//
// Functions only, on the calling thread (the studio calls them on the main
// thread); the panels in front of them are the widgets'. A PDF is made by
// `makePDF` when one is given (tests give one that fails), else by
// ReportPDFRenderer::render.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/app_shell/generated_files.hpp"
#include "pollwick/app_shell/project_attach.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_folder.hpp"

namespace pollwick::ReportExports {

// The four exports that save one file through a save panel.
enum class SingleFile { pdf, html, markdown, json };
inline constexpr SingleFile allSingleFiles[] = {SingleFile::pdf, SingleFile::html, SingleFile::markdown,
                                                SingleFile::json};

inline constexpr std::string_view sectionTitle = "Export";
inline constexpr std::string_view chartPNGsButton = "Charts (PNG)\u2026";
inline constexpr std::string_view chartSVGsButton = "Charts (SVG)\u2026";
inline constexpr std::string_view noChartsNote = "This report has no charts, so there is no PNG or SVG.";
inline constexpr std::string_view exportAllButton = "Export All to Folder\u2026";
inline constexpr std::string_view addToProjectMenu = "Add to Project";
inline constexpr std::string_view existingProjectEntry = "Existing Project\u2026";
inline constexpr std::string_view newProjectEntry = "New Project\u2026";
inline constexpr std::string_view projectNote =
    "Adds the report's JSON (Test Results) and PDF (Attachments) to a research project package.";
inline constexpr std::string_view csvTablesLabel = "CSV tables";
inline constexpr std::string_view chartImagesLabel = "chart images";
inline constexpr std::string_view exportAllMessage =
    "Choose a folder. The report is written into a new folder inside it.";
// The size every chart image is drawn at: 640 × 320 points, scale 2.
inline constexpr int chartWidth = 640;
inline constexpr int chartHeight = 320;
inline constexpr int chartScale = 2;

// "PDF…", "HTML…", "Markdown…", "JSON…".
std::string_view buttonTitle(SingleFile file);
// "CSV (<n> tables)…".
std::string csvButtonTitle(std::size_t tables);
// "Choose a folder for the <label>.".
std::string folderMessage(std::string_view label);
// "Saved <n> files.".
std::string savedFilesLine(std::size_t files);

// safeFileBaseName of the report's title.
std::string baseName(const ReportDocument& report);
// "<base>.pdf", "<base>.html", "<base>.md", "<base>.json".
std::string singleFileName(std::string_view base, SingleFile file);

// What the section offers for a report: its base name, the number of CSV
// tables (the data sources table and every table of the sections, as
// ReportRenderer::csvTables names them) and of charts.
struct Offer {
  std::string base;
  std::size_t tables = 0;
  std::size_t charts = 0;
  bool operator==(const Offer&) const = default;
};
Offer offer(const ReportDocument& report);

// The content of a single-file export: the PDF at `pageSize`, the HTML or
// Markdown as UTF-8, the JSON; none when it can't be made (nothing is
// said: the export then ends without a panel). Without the report PDF
// module the PDF throws ReportPDFModuleFailure, as `chartPNGFiles` and
// `projectItems` do.
std::optional<Bytes> singleFileData(const ReportDocument& report, SingleFile file, ReportPageSize pageSize,
                                    const ReportRenderer::PDFMaker& makePDF = {});

// "<base>-<table file name>" and the table's CSV text, per table, in order.
std::vector<GeneratedFile> csvFiles(const ReportDocument& report, std::string_view base);
// "<base>-<chart id>.png" per chart whose PNG can be made (the others are
// left out), and "<base>-<chart id>.svg" per chart, in chart order.
std::vector<GeneratedFile> chartPNGFiles(const ReportDocument& report, std::string_view base);
std::vector<GeneratedFile> chartSVGFiles(const ReportDocument& report, std::string_view base);

// The items "Add to Project" hands over: the JSON ("<base>.report.json", a
// `results` item named with the title) when it can be made, then the PDF at
// `pageSize` ("<base>.pdf", an `attachments` item named "<title> (PDF)")
// when it can be made. Empty when neither can.
std::vector<ProjectAttach::Item> projectItems(const ReportDocument& report, ReportPageSize pageSize,
                                              const ReportRenderer::PDFMaker& makePDF = {});

// The folder Export All writes: <chosen>/<base>.
std::filesystem::path reportFolder(const ReportDocument& report, const std::filesystem::path& chosen);
// Writes the report folder inside `chosen` (ReportRenderer::writeFolder at
// `pageSize`; a folder that exists is reused and its files of the same
// names replaced): the number of files written, or the failure's text (the
// files written before it stay).
std::variant<std::size_t, std::string> writeReportFolder(const ReportDocument& report,
                                                         const std::filesystem::path& chosen, ReportPageSize pageSize,
                                                         const ReportRenderer::PDFMaker& makePDF = {});

// The console line of a group export's outcome: "Saved <n> files." at
// `info`, or the failure's text at `error`.
std::pair<ConsoleEntry::Level, std::string> outcomeLine(const std::variant<std::size_t, std::string>& outcome);

}  // namespace pollwick::ReportExports
