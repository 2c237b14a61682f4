#include "pollwick/reporting/report_pdf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <unordered_map>

#include "pollwick/core/date.hpp"
#include "pollwick/core/program_modules.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/reporting/report_pdf_module.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace ReportPageSizes {

std::string_view rawValue(ReportPageSize size) { return size == ReportPageSize::a4 ? "a4" : "usLetter"; }

std::string_view title(ReportPageSize size) { return size == ReportPageSize::a4 ? "A4" : "US Letter"; }

ReportPageDimensions size(ReportPageSize size) {
  return size == ReportPageSize::a4 ? ReportPageDimensions{595.2756, 841.8898} : ReportPageDimensions{612, 792};
}

std::optional<ReportPageSize> fromRawValue(std::string_view raw) {
  for (ReportPageSize size : all) {
    if (rawValue(size) == raw) return size;
  }
  return std::nullopt;
}

}  // namespace ReportPageSizes

std::string ReportPDFError::message() const { return "The PDF context couldn't be created."; }

std::string ReportPDFModuleError::message() const { return "The PDF writer could not be loaded: " + reason; }

namespace ReportPDFRenderer {

SharedText styled(std::string_view text, StyledText::Face face, double size, double gray) {
  return std::make_shared<const StyledText>(StyledText{canvasText(text), face, size, gray});
}

struct TextMeasurer::State {
  std::unique_ptr<ReportTextMeasure> measure;
  // Per face and size: each printable ASCII character's advance and the
  // height of one line.
  struct Metrics {
    std::array<double, 95> advances{};
    double lineHeight = 0;
  };
  std::map<std::pair<StyledText::Face, double>, Metrics> metrics;
};

TextMeasurer::TextMeasurer() : state_(std::make_unique<State>()) {
  state_->measure = ReportPDFModules::get().newTextMeasure();
}

TextMeasurer::~TextMeasurer() = default;

Fit TextMeasurer::fit(const StyledText& text, std::size_t start, double width, std::optional<double> maxHeight) {
  return state_->measure->fit(text, start, width, maxHeight);
}

double TextMeasurer::lineWidth(std::string_view text, StyledText::Face face, double size) {
  return state_->measure->lineWidth(*styled(text, face, size));
}

std::optional<double> TextMeasurer::oneLineHeight(const StyledText& text, double width) {
  // The share of the width an estimate may take: kerning moves a line of
  // table text by far less than this.
  constexpr double sureShare = 0.9;
  if (width <= 0 || text.text.empty()) return std::nullopt;
  for (const char c : text.text) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  auto [at, added] = state_->metrics.try_emplace({text.face, text.size});
  State::Metrics& m = at->second;
  if (added) {
    for (std::size_t i = 0; i < m.advances.size(); ++i) {
      m.advances[i] = lineWidth(std::string(1, static_cast<char>(0x20 + i)), text.face, text.size);
    }
    const SharedText sample = styled("X", text.face, text.size);
    m.lineHeight = fit(*sample, 0, -1, std::nullopt).height;
  }
  double estimate = 0;
  for (const char c : text.text) estimate += m.advances[static_cast<std::size_t>(c - 0x20)];
  if (estimate > sureShare * width) return std::nullopt;
  return m.lineHeight;
}

void addText(Cursor& cursor, TextMeasurer& measurer, const SharedText& text, const SharedText& marker, double indent,
             double spacingAfter) {
  const double pageHeight = cursor.size.height;
  const double x = margin + indent;
  const double width = cursor.size.width - 2 * margin - indent;
  const std::size_t size = text->text.size();
  bool first = true;
  for (std::size_t s = 0; s < size;) {
    if (cursor.roomLeft() < 12) cursor.newPage();
    Fit fit = measurer.fit(*text, s, width, cursor.roomLeft());
    if (fit.length == 0) {
      if (cursor.y > bodyTop + 0.5) {
        cursor.newPage();
        fit = measurer.fit(*text, s, width, cursor.roomLeft());
      }
      // Nothing of the rest fits even an empty page: it is left out.
      if (fit.length == 0) break;
    }
    const double h = std::ceil(fit.height) + 1;
    const double y = pageHeight - cursor.y - h;
    cursor.add(TextOp{text, s, fit.length, ChartRect{x, y, width, h}});
    if (first && marker) cursor.add(TextOp{marker, 0, marker->text.size(), ChartRect{margin, y, indent, h}});
    first = false;
    cursor.y += h;
    s += fit.length;
    if (s < size) cursor.newPage();
  }
  cursor.y += spacingAfter;
}

void addHeading(Cursor& cursor, TextMeasurer& measurer, std::string_view text, double fontSize, double room) {
  if (cursor.y > bodyTop + 0.5) {
    if (2 * fontSize + 12 + room > cursor.roomLeft()) {
      cursor.newPage();
    } else {
      cursor.y += 6;
    }
  }
  addText(cursor, measurer, styled(text, StyledText::Face::bold, fontSize), nullptr, 0, 2);
  const double y = cursor.size.height - cursor.y;
  cursor.add(LineOp{ChartPoint{margin, y}, ChartPoint{cursor.size.width - margin, y}, 0.5, 0});
  cursor.y += 5;
}

std::vector<double> columnWidths(TextMeasurer& measurer, std::span<const std::string> header,
                                 std::span<const std::vector<std::string>> rows, double availableWidth,
                                 double fontSize) {
  const std::size_t n = header.size();
  if (n == 0) return {};
  std::vector<double> natural(n, 0);
  auto measureCell = [&](std::size_t j, std::string_view cell, StyledText::Face face) {
    const double width = measurer.lineWidth(firstGraphemes(cell, measuredCharacters), face, fontSize) + 6 + 2;
    natural[j] = std::max(natural[j], width);
  };
  for (std::size_t j = 0; j < n; ++j) measureCell(j, header[j], StyledText::Face::bold);
  for (std::size_t i = 0; i < rows.size() && i < measuredRows; ++i) {
    for (std::size_t j = 0; j < n && j < rows[i].size(); ++j) measureCell(j, rows[i][j], StyledText::Face::regular);
  }
  // Past those rows, each column's longest cell: a later, longer number (a
  // time from 10 s on after the first rows' single digit) is measured too.
  std::vector<const std::string*> longest(n, nullptr);
  for (std::size_t i = measuredRows; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < n && j < rows[i].size(); ++j) {
      if (longest[j] == nullptr || rows[i][j].size() > longest[j]->size()) longest[j] = &rows[i][j];
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (longest[j] != nullptr) measureCell(j, *longest[j], StyledText::Face::regular);
  }
  const double fair = availableWidth / static_cast<double>(n);
  const double least = std::min(fair, 36.0);
  std::vector<double> desired(n);
  for (std::size_t j = 0; j < n; ++j) desired[j] = std::min(0.55 * availableWidth, std::max(natural[j], least));
  const double sum = std::accumulate(desired.begin(), desired.end(), 0.0);
  std::vector<double> widths(n);
  if (sum <= availableWidth) {
    for (std::size_t j = 0; j < n; ++j) widths[j] = desired[j] * availableWidth / sum;
    return widths;
  }
  // The room is shared out from the narrowest column up: a column that
  // wants no more than an even share of what is left keeps its width, so
  // short cells (numbers, times) stay on one line, and the wider columns
  // split the rest evenly, never below `least`.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return desired[a] < desired[b]; });
  double left = availableWidth;
  std::size_t count = n;
  for (const std::size_t j : order) {
    const double share = left / static_cast<double>(count);
    widths[j] = desired[j] <= share ? desired[j] : std::max(least, share);
    left -= widths[j];
    --count;
  }
  return widths;
}

namespace report_pdf_detail {

struct Cell {
  SharedText text;
  double height = 0;  // the text's height plus 1, unlimited
};

struct PreparedRow {
  std::vector<Cell> cells;
  double height = 0;
};

PreparedRow prepareRow(Cursor& cursor, TextMeasurer& measurer, std::span<const std::string> texts,
                       std::span<const double> widths, StyledText::Face firstFace, StyledText::Face face,
                       double fontSize) {
  PreparedRow row;
  row.cells.reserve(widths.size());
  double tallest = 0;
  for (std::size_t j = 0; j < widths.size(); ++j) {
    std::string_view text = j < texts.size() ? std::string_view(texts[j]) : std::string_view();
    SharedText shown;
    const std::string_view kept = firstGraphemes(text, maxCellCharacters);
    if (kept.size() < text.size()) {
      ++cursor.shortened;
      shown = styled(std::string(kept) + " \xE2\x80\xA6", j == 0 ? firstFace : face, fontSize);
    } else {
      shown = styled(text, j == 0 ? firstFace : face, fontSize);
    }
    const std::optional<double> oneLine = measurer.oneLineHeight(*shown, widths[j] - 6);
    const double height = std::ceil(oneLine ? *oneLine : measurer.fit(*shown, 0, widths[j] - 6, std::nullopt).height) + 1;
    tallest = std::max(tallest, height);
    row.cells.push_back(Cell{std::move(shown), height});
  }
  row.height = tallest + 6;
  return row;
}

// One row drawn `drawn` high at the cursor; cells taller than their box show
// the text that fits it.
void drawRow(Cursor& cursor, TextMeasurer& measurer, const PreparedRow& row, std::span<const double> widths,
             double drawn, bool filled) {
  const double top = cursor.size.height - cursor.y;
  if (filled) cursor.add(FillOp{ChartRect{margin, top - drawn, cursor.size.width - 2 * margin, drawn}, 0.92});
  double x = margin;
  for (std::size_t j = 0; j < widths.size(); ++j) {
    const Cell& cell = row.cells[j];
    cursor.add(StrokeOp{ChartRect{x, top - drawn, widths[j], drawn}, 0.45});
    const double boxHeight = drawn - 6;
    const std::size_t length =
        cell.height <= boxHeight ? cell.text->text.size()
                                 : measurer.fit(*cell.text, 0, widths[j] - 6, std::max(0.0, boxHeight)).length;
    cursor.add(TextOp{cell.text, 0, length, ChartRect{x + 3, top - 3 - boxHeight, widths[j] - 6, boxHeight}});
    x += widths[j];
  }
  cursor.y += drawn;
}

}  // namespace report_pdf_detail

void addTable(Cursor& cursor, TextMeasurer& measurer, const std::vector<std::string>* header,
              std::span<const std::vector<std::string>> rows, bool facts, double fontSize) {
  using report_pdf_detail::drawRow;
  using report_pdf_detail::prepareRow;
  using Face = StyledText::Face;
  const std::size_t n = header ? header->size() : (rows.empty() ? 0 : rows.front().size());
  if (n == 0) return;
  const double textWidth = cursor.size.width - 2 * margin;
  const std::vector<double> widths =
      facts ? std::vector<double>{0.34 * textWidth, 0.66 * textWidth}
            : columnWidths(measurer, header ? std::span<const std::string>(*header) : std::span<const std::string>(),
                           rows, textWidth, fontSize);
  if (widths.size() != n) return;
  const double body = cursor.size.height - bodyTop - bodyBottom;
  std::optional<report_pdf_detail::PreparedRow> headerRow;
  double headerHeight = 0;
  auto drawHeader = [&] {
    const double drawn = std::min(headerHeight, body - headerHeight);
    if (headerHeight > body - headerHeight) ++cursor.shortened;
    drawRow(cursor, measurer, *headerRow, widths, drawn, true);
  };
  if (header) {
    headerRow = prepareRow(cursor, measurer, *header, widths, Face::bold, Face::bold, fontSize);
    headerHeight = headerRow->height;
    if (20 + headerHeight > cursor.roomLeft()) cursor.newPage();
    drawHeader();
  }
  const double limit = header ? body - headerHeight : body;
  for (const std::vector<std::string>& texts : rows) {
    const auto row = prepareRow(cursor, measurer, texts, widths, facts ? Face::bold : Face::regular, Face::regular,
                                fontSize);
    if (cursor.roomLeft() < std::min(limit, row.height)) {
      cursor.newPage();
      if (header) drawHeader();
    }
    if (row.height > limit) ++cursor.shortened;
    drawRow(cursor, measurer, row, widths, std::min(limit, row.height), false);
  }
  cursor.y += 6;
}

void addChart(Cursor& cursor, const ReportChart& chart) {
  if (cursor.roomLeft() < chartHeight) cursor.newPage();
  cursor.add(ChartOp{std::make_shared<const ReportChart>(chart),
                     ChartRect{margin, cursor.size.height - cursor.y - chartHeight, cursor.size.width - 2 * margin,
                               chartHeight}});
  cursor.y += chartAdvance;
}

std::string dateLine(const ReportDocument& document) {
  std::string line(title(document.kind));
  line += " \xC2\xB7 ";
  line += iso8601(document.createdAt);
  line += " \xC2\xB7 Pollwick ";
  line += document.pollwickVersion;
  return line;
}

namespace report_pdf_detail {

void addBlock(Cursor& cursor, TextMeasurer& measurer, const ReportBlock& block) {
  using Face = StyledText::Face;
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, ReportBlock::Paragraph>) {
          addText(cursor, measurer, styled(value.text, Face::regular, 9.5), nullptr, 0, 4);
        } else if constexpr (std::is_same_v<T, ReportBlock::Bullets>) {
          const SharedText marker = styled("\xE2\x80\xA2", Face::regular, 9.5);
          for (const std::string& item : value.items) {
            addText(cursor, measurer, styled(item, Face::regular, 9.5), marker, 12, 2);
          }
          if (!value.items.empty()) cursor.y += 3;
        } else if constexpr (std::is_same_v<T, ReportBlock::Facts>) {
          std::vector<std::vector<std::string>> rows;
          rows.reserve(value.facts.size());
          for (const ReportFact& fact : value.facts) rows.push_back({fact.label, fact.value});
          addTable(cursor, measurer, nullptr, rows, true, 8.5);
        } else if constexpr (std::is_same_v<T, ReportTable>) {
          if (!value.title.empty()) addText(cursor, measurer, styled(value.title, Face::bold, 9), nullptr, 0, 2);
          if (value.rows.empty()) {
            std::vector<std::vector<std::string>> placeholder{std::vector<std::string>(value.columns.size())};
            if (!placeholder.front().empty()) placeholder.front().front() = "(no rows)";
            addTable(cursor, measurer, &value.columns, placeholder, false, 7.5);
          } else {
            addTable(cursor, measurer, &value.columns, value.rows, false, 7.5);
          }
          if (!value.note.empty()) addText(cursor, measurer, styled(value.note, Face::regular, 8, 0.25), nullptr, 0, 4);
        } else if constexpr (std::is_same_v<T, ReportChart>) {
          addChart(cursor, value);
        } else {
          addText(cursor, measurer, styled(value.text, Face::fixedPitch, 7.5), nullptr, 0, 4);
        }
      },
      block.value);
}

double headingRoom(const ReportSection& section) {
  if (section.blocks.empty()) return 40;
  const ReportBlock& first = section.blocks.front();
  if (first.chartValue()) return 228;
  if (const ReportTable* table = first.tableValue(); table && !table->title.empty()) return 56;
  return 40;
}

}  // namespace report_pdf_detail

Layout layout(const ReportDocument& document, ReportPageSize pageSize) {
  using Face = StyledText::Face;
  document.validate();
  TextMeasurer measurer;
  Cursor cursor;
  cursor.size = ReportPageSizes::size(pageSize);
  addText(cursor, measurer, styled(document.title, Face::bold, 15), nullptr, 0, 2);
  addText(cursor, measurer, styled(dateLine(document), Face::regular, 8.5, 0.2), nullptr, 0, 8);
  for (const ReportSection& section : ReportRenderer::reportSections(document)) {
    addHeading(cursor, measurer, section.title, 11.5, report_pdf_detail::headingRoom(section));
    for (const ReportBlock& block : section.blocks) report_pdf_detail::addBlock(cursor, measurer, block);
  }
  if (cursor.shortened > 0) {
    const bool one = cursor.shortened == 1;
    const std::string note = countedText(static_cast<std::int64_t>(cursor.shortened), "table cell", "table cells") +
                             (one ? " was too long for the page and is" : " were too long for the page and are") +
                             " shortened in this PDF. The CSV and JSON outputs contain the full text.";
    addText(cursor, measurer, styled(note, Face::regular, 8, 0.25), nullptr, 0, 4);
  }
  return Layout{std::move(cursor.pages), cursor.shortened};
}

int pageCount(const ReportDocument& document, ReportPageSize pageSize) {
  return static_cast<int>(layout(document, pageSize).pages.size());
}

namespace report_pdf_detail {

void drawPageFrame(ReportPDFPages& drawn, const ReportDocument& document, int page, int pages, double width,
                   double height) {
  using Face = StyledText::Face;
  drawn.line(*styled(firstGraphemes(document.title, 80), Face::bold, 8), margin, height - 30);
  const SharedText right =
      styled(iso8601(document.createdAt) + " \xC2\xB7 Pollwick " + document.pollwickVersion, Face::regular, 8, 0.2);
  drawn.line(*right, width - margin - drawn.lineWidth(*right), height - 30);
  drawn.strokeLine({margin, height - 36}, {width - margin, height - 36}, 0.5, 0);
  const SharedText number =
      styled("Page " + std::to_string(page) + " of " + std::to_string(pages), Face::regular, 8, 0.2);
  drawn.line(*number, width / 2 - drawn.lineWidth(*number) / 2, 24);
  drawn.line(*styled(title(document.kind), Face::regular, 8, 0.2), margin, 24);
}

ProgramModuleTable<ReportPDFModule> load(const std::string& file) {
  return programModuleTable<ReportPDFModule>(file, "pollwick_report_pdf_module");
}

}  // namespace report_pdf_detail

std::vector<std::uint8_t> render(const ReportDocument& document, ReportPageSize pageSize) {
  return renderCounted(document, pageSize).bytes;
}

CountedPDF renderCounted(const ReportDocument& document, ReportPageSize pageSize) {
  const Layout laidOut = layout(document, pageSize);
  const ReportPageDimensions size = ReportPageSizes::size(pageSize);
  const auto drawn = ReportPDFModules::get().newPDF(size, validUTF8(document.title),
                                                    validUTF8("Pollwick " + document.pollwickVersion));
  if (!drawn) throw ReportPDFFailure(ReportPDFError{});
  const int pages = static_cast<int>(laidOut.pages.size());
  for (int i = 0; i < pages; ++i) {
    report_pdf_detail::drawPageFrame(*drawn, document, i + 1, pages, size.width, size.height);
    for (const Op& op : laidOut.pages[static_cast<std::size_t>(i)].ops) {
      std::visit(
          [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TextOp>) {
              drawn->text(*value.text, value.location, value.length, value.rect);
            } else if constexpr (std::is_same_v<T, LineOp>) {
              drawn->strokeLine(value.from, value.to, value.width, value.gray);
            } else if constexpr (std::is_same_v<T, FillOp>) {
              drawn->fillRect(value.rect, value.gray);
            } else if constexpr (std::is_same_v<T, StrokeOp>) {
              drawn->strokeRect(value.rect, 0.5, value.gray);
            } else {
              const auto canvas = drawn->chartCanvas();
              ReportChartRenderer::draw(*value.chart, *canvas, value.rect);
            }
          },
          op);
    }
    drawn->showPage();
  }
  auto bytes = drawn->finish();
  if (!bytes) throw ReportPDFFailure(ReportPDFError{});
  return {std::move(*bytes), pages};
}

std::string moduleFile() {
#ifdef POLLWICK_BUILD_FOR_TESTS
  return programModuleFile("pollwick-report-pdf.so", true);
#else
  return programModuleFile("pollwick-report-pdf.so", false);
#endif
}

std::optional<std::string> moduleProblem(const std::string& file) {
  const auto loaded = report_pdf_detail::load(file);
  if (loaded.table != nullptr) return std::nullopt;
  return loaded.problem;
}

}  // namespace ReportPDFRenderer

namespace ReportPDFModules {

const ReportPDFModule& get() {
  static const auto loaded = ReportPDFRenderer::report_pdf_detail::load(ReportPDFRenderer::moduleFile());
  if (loaded.table == nullptr) fail(ReportPDFModuleError{loaded.problem});
  return *loaded.table;
}

}  // namespace ReportPDFModules
}  // namespace pollwick
