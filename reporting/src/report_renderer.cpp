#include "pollwick/reporting/report_renderer.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "pollwick/core/date.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ReportRenderer {

namespace {

// Separates the cells of a row, the parts of a chart's series text.
template <class Each>
std::string joined(std::size_t count, std::string_view separator, Each&& each) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.append(separator);
    out.append(each(i));
  }
  return out;
}

// "| a | b |" and a line feed.
std::string markdownRow(const std::vector<std::string>& cells) {
  return "| " + joined(cells.size(), " | ", [&](std::size_t i) { return escapeMarkdown(cells[i]); }) + " |\n";
}

std::string markdownTable(const ReportTable& table) {
  std::string out;
  if (!table.title.empty()) out += "**" + escapeMarkdown(table.title) + "**\n\n";
  out += markdownRow(table.columns);
  out += "|";
  for (std::size_t i = 0; i < table.columns.size(); ++i) out += "---|";
  out += "\n";
  for (const auto& row : table.rows) out += markdownRow(row);
  if (table.rows.empty()) {
    out += "| (no rows) |";
    for (std::size_t i = 1; i < table.columns.size(); ++i) out += "  |";
    out += "\n";
  }
  if (!table.note.empty()) out += "\n_" + escapeMarkdown(table.note) + "_\n";
  return out;
}

std::string markdownChart(const ReportChart& chart) {
  std::string series = chart.series.empty() ? "no data" : joined(chart.series.size(), "; ", [&](std::size_t i) {
    return escapeMarkdown(chart.series[i].name) + ": " + countedText(static_cast<std::int64_t>(chart.series[i].x.size()), "point", "points");
  });
  return "**" + escapeMarkdown(chart.title) + "** — chart file `" + chart.id + ".svg` (" +
         escapeMarkdown(chart.xLabel) + " vs " + escapeMarkdown(chart.yLabel) + "; " + series + ")\n";
}

std::string htmlTable(const ReportTable& table) {
  std::string out = "<table>\n";
  if (!table.title.empty()) out += "<caption>" + escapeHTML(table.title) + "</caption>\n";
  out += "<thead><tr>";
  for (const auto& column : table.columns) out += "<th scope=\"col\">" + escapeHTML(column) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : table.rows) {
    out += "<tr>";
    for (const auto& cell : row) out += "<td>" + escapeHTML(cell) + "</td>";
    out += "</tr>\n";
  }
  if (table.rows.empty()) {
    out += "<tr><td colspan=\"" + std::to_string(table.columns.size()) + "\">(no rows)</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  if (!table.note.empty()) out += "<p class=\"note\">" + escapeHTML(table.note) + "</p>\n";
  return out;
}

// The page's style sheet: thirteen lines, no line feed after the last.
constexpr std::string_view styleSheet =
    "body { font-family: -apple-system, \"Helvetica Neue\", Arial, sans-serif; font-size: 10.5pt; color: #000; "
    "background: #fff; max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.4; }\n"
    "h1 { font-size: 16pt; margin: 0 0 0.2em; }\n"
    "h2 { font-size: 12.5pt; margin: 1.6em 0 0.4em; border-bottom: 1px solid #000; }\n"
    ".meta { color: #333; margin: 0 0 1em; }\n"
    "table { border-collapse: collapse; width: 100%; margin: 0.4em 0 0.8em; }\n"
    "th, td { border: 1px solid #777; padding: 2px 5px; text-align: left; vertical-align: top; font-size: 9.5pt; "
    "word-break: break-word; }\n"
    "th { background: #eee; }\n"
    "caption { text-align: left; font-weight: bold; padding: 2px 0; }\n"
    ".note { font-size: 9pt; color: #333; }\n"
    "pre { font-family: Menlo, Consolas, monospace; font-size: 8.5pt; white-space: pre-wrap; border: 1px solid "
    "#999; padding: 4px; }\n"
    "figure { margin: 0.4em 0 0.8em; }\n"
    "@media print { body { margin: 0; max-width: none; } h2 { break-after: avoid; } tr, figure { break-inside: "
    "avoid; } }\n"
    "@page { margin: 18mm 15mm; }";

}  // namespace

std::vector<ReportSection> informationSections(const ReportDocument& document) {
  ReportTable sources{"data_sources", "Data sources", {"Kind", "Name", "SHA-256", "Detail"}, {}, ""};
  for (const ReportDataSource& source : document.dataSources) {
    sources.rows.push_back({source.kind, source.name, source.sha256 ? *source.sha256 : "—",
                            source.detail.empty() ? "—" : source.detail});
  }
  return {
      {"Report Information",
       {ReportBlock::facts({{"Report type", std::string(title(document.kind))},
                            {"Created", iso8601(document.createdAt)},
                            {"Pollwick version", document.pollwickVersion},
                            {"Report ID", document.id.text()}})}},
      {"Device", {ReportBlock::facts(document.device.displayFacts())}},
      {"Data Sources", {ReportBlock::table(std::move(sources))}},
      {"Measurement Conditions", {ReportBlock::facts(document.measurementConditions)}},
      {"Analysis Limitations", {ReportBlock::bullets(document.limitations)}},
  };
}

std::vector<ReportSection> reportSections(const ReportDocument& document) {
  std::vector<ReportSection> sections;
  if (!document.summary.empty()) sections.push_back({"Summary", {ReportBlock::paragraph(document.summary)}});
  for (ReportSection& section : informationSections(document)) sections.push_back(std::move(section));
  sections.insert(sections.end(), document.sections.begin(), document.sections.end());
  return sections;
}

std::string markdownBlock(const ReportBlock& block) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, ReportBlock::Paragraph>) {
          // Every line feed starts a line, empty lines included.
          std::string out;
          std::size_t start = 0;
          for (std::size_t end = value.text.find('\n'); end != std::string::npos;
               start = end + 1, end = value.text.find('\n', start)) {
            out += escapeMarkdown(std::string_view(value.text).substr(start, end - start)) + "  \n";
          }
          return out + escapeMarkdown(std::string_view(value.text).substr(start)) + "\n";
        } else if constexpr (std::is_same_v<T, ReportBlock::Bullets>) {
          return joined(value.items.size(), "\n", [&](std::size_t i) { return "- " + escapeMarkdown(value.items[i]); }) +
                 "\n";
        } else if constexpr (std::is_same_v<T, ReportBlock::Facts>) {
          return "| Item | Value |\n|---|---|\n" + joined(value.facts.size(), "\n", [&](std::size_t i) {
                   return "| " + escapeMarkdown(value.facts[i].label) + " | " + escapeMarkdown(value.facts[i].value) +
                          " |";
                 }) +
                 "\n";
        } else if constexpr (std::is_same_v<T, ReportTable>) {
          return markdownTable(value);
        } else if constexpr (std::is_same_v<T, ReportChart>) {
          return markdownChart(value);
        } else {
          static_assert(std::is_same_v<T, ReportBlock::Preformatted>);
          return Markup::fencedBlock(value.text);
        }
      },
      block.value);
}

std::string markdown(const ReportDocument& document) {
  std::string out = "# " + escapeMarkdown(document.title) + "\n\n";
  for (const ReportSection& section : reportSections(document)) {
    out += "## " + escapeMarkdown(section.title) + "\n\n";
    for (const ReportBlock& block : section.blocks) out += markdownBlock(block) + "\n";
  }
  return out;
}

std::string htmlBlock(const ReportBlock& block) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, ReportBlock::Paragraph>) {
          std::string out = "<p>";
          for (const char c : escapeHTML(value.text)) {
            if (c == '\n') {
              out += "<br>";
            } else {
              out += c;
            }
          }
          return out + "</p>\n";
        } else if constexpr (std::is_same_v<T, ReportBlock::Bullets>) {
          std::string out = "<ul>\n";
          for (const auto& item : value.items) out += "<li>" + escapeHTML(item) + "</li>\n";
          return out + "</ul>\n";
        } else if constexpr (std::is_same_v<T, ReportBlock::Facts>) {
          std::string out = "<table>\n";
          for (const auto& fact : value.facts) {
            out += "<tr><th scope=\"row\">" + escapeHTML(fact.label) + "</th><td>" + escapeHTML(fact.value) +
                   "</td></tr>\n";
          }
          return out + "</table>\n";
        } else if constexpr (std::is_same_v<T, ReportTable>) {
          return htmlTable(value);
        } else if constexpr (std::is_same_v<T, ReportChart>) {
          return "<figure>\n" + ReportChartRenderer::svg(value, 640, 320) + "\n<figcaption class=\"note\">" +
                 escapeHTML(value.title) + "</figcaption>\n</figure>\n";
        } else {
          static_assert(std::is_same_v<T, ReportBlock::Preformatted>);
          return "<pre>" + escapeHTML(value.text) + "</pre>\n";
        }
      },
      block.value);
}

std::string html(const ReportDocument& document) {
  const std::string version = escapeHTML(document.pollwickVersion);
  const std::string heading = escapeHTML(document.title);
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"generator\" content=\"Pollwick " + version + "\">\n";
  out += "<title>" + heading + "</title>\n<style>\n";
  out += styleSheet;
  out += "\n</style>\n</head>\n<body>\n";
  out += "<h1>" + heading + "</h1>\n";
  out += "<p class=\"meta\">" + escapeHTML(title(document.kind)) + " · " + escapeHTML(iso8601(document.createdAt)) +
         " · Pollwick " + version + "</p>\n";
  for (const ReportSection& section : reportSections(document)) {
    out += "<section>\n<h2>" + escapeHTML(section.title) + "</h2>\n";
    for (const ReportBlock& block : section.blocks) out += htmlBlock(block);
    out += "</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace pollwick::ReportRenderer
