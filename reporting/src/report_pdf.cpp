#include "pollwick/reporting/report_pdf.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <unordered_map>

#include "pango_text.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/reporting/cairo_chart_canvas.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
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

namespace ReportPDFRenderer {

namespace report_pdf_detail {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

// Regular, bold and fixed-pitch descriptions; the size is set before use.
class Fonts {
 public:
  Fonts() {
    for (std::size_t i = 0; i < descriptions_.size(); ++i) {
      descriptions_[i].reset(pango_font_description_new());
      pango_font_description_set_family_static(descriptions_[i].get(), i == 2 ? "monospace" : "sans-serif");
      pango_font_description_set_weight(descriptions_[i].get(), i == 1 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    }
  }
  const PangoFontDescription* get(StyledText::Face face, double size) {
    PangoFontDescription* description = descriptions_[static_cast<std::size_t>(face)].get();
    pango_font_description_set_size(description, static_cast<gint>(size * PANGO_SCALE + 0.5));
    return description;
  }

 private:
  std::array<std::unique_ptr<PangoFontDescription, FontDescriptionFree>, 3> descriptions_;
};

// Sets `layout` to the bytes [start, start + length) of `text`, broken to
// `width` (no breaking when negative).
void setUp(PangoLayout* layout, Fonts& fonts, const StyledText& text, std::size_t start, std::size_t length,
           double width) {
  pango_layout_set_font_description(layout, fonts.get(text.face, text.size));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, width < 0 ? -1 : static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_text(layout, text.text.data() + start, static_cast<int>(length));
}

// The start of the character at or before `at`.
std::size_t characterStart(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace report_pdf_detail

using report_pdf_detail::Fonts;
using report_pdf_detail::GObjectUnref;

SharedText styled(std::string_view text, StyledText::Face face, double size, double gray) {
  std::string shown = validUTF8(text);
  for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at)) {
    shown.replace(at, 1, "\xEF\xBF\xBD");
  }
  return std::make_shared<const StyledText>(StyledText{std::move(shown), face, size, gray});
}

struct TextMeasurer::State {
  std::unique_ptr<PangoContext, GObjectUnref> context;
  std::unique_ptr<PangoLayout, GObjectUnref> layout;
  Fonts fonts;
  // Per face and size: each printable ASCII character's advance and the
  // height of one line.
  struct Metrics {
    std::array<double, 95> advances{};
    double lineHeight = 0;
  };
  std::map<std::pair<StyledText::Face, double>, Metrics> metrics;
};

TextMeasurer::TextMeasurer() : state_(std::make_unique<State>()) {
  state_->context.reset(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  pango_text::configureContext(state_->context.get());
  state_->layout.reset(pango_layout_new(state_->context.get()));
}

TextMeasurer::~TextMeasurer() = default;

Fit TextMeasurer::fit(const StyledText& text, std::size_t start, double width, std::optional<double> maxHeight) {
  PangoLayout* layout = state_->layout.get();
  pango_layout_set_single_paragraph_mode(layout, FALSE);
  const std::size_t remaining = text.text.size() - std::min(start, text.text.size());
  // A page holds far less than a window: only when the whole window fits is
  // a larger one laid out, so a long text costs about a page per chunk.
  // The first window holds what the box could show in narrow glyphs (a
  // quarter of the font size wide, four bytes each), lines a font size high.
  std::size_t window = remaining;
  if (maxHeight) {
    const double lines = std::max(1.0, *maxHeight / text.size + 2);
    const double perLine = std::max(1.0, width / (0.25 * text.size) + 2);
    window = std::min(remaining, static_cast<std::size_t>(std::min(1e9, lines * perLine * 4)));
  }
  for (;;) {
    if (window < remaining) window = std::max<std::size_t>(1, report_pdf_detail::characterStart(text.text, start + window) - start);
    report_pdf_detail::setUp(layout, state_->fonts, text, start, window, width);
    Fit result;
    bool allFit = true;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
      int top = 0;
      int bottom = 0;
      pango_layout_iter_get_line_yrange(iter, &top, &bottom);
      const double lineBottom = static_cast<double>(bottom) / PANGO_SCALE;
      if (maxHeight && lineBottom > *maxHeight + 1e-9) {
        result.length = static_cast<std::size_t>(pango_layout_iter_get_index(iter));
        allFit = false;
        break;
      }
      result.height = lineBottom;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    if (allFit) result.length = window;
    if (!allFit || window >= remaining) return result;
    window = std::min(remaining, window * 2);
  }
}

double TextMeasurer::lineWidth(std::string_view text, StyledText::Face face, double size) {
  PangoLayout* layout = state_->layout.get();
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  const SharedText shown = styled(text, face, size);
  report_pdf_detail::setUp(layout, state_->fonts, *shown, 0, shown->text.size(), -1);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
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

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

class PageDrawer {
 public:
  PageDrawer(cairo_t* context, double pageHeight) : context_(context), pageHeight_(pageHeight) {
    layout_.reset(pango_cairo_create_layout(context));
    pango_text::configureContext(pango_layout_get_context(layout_.get()));
    pango_layout_context_changed(layout_.get());
  }

  // `length` bytes from `start`, broken to `width`, the first line's top at
  // `top` (measured from the top edge). Tables repeat their short cell texts
  // (an endpoint, a type, a status) on row after row: those keep their laid
  // out form and are drawn again without being shaped again.
  void text(const StyledText& text, std::size_t start, std::size_t length, double x, double top, double width) {
    PangoLayout* layout = layout_.get();
    if (length <= keptTextBytes) {
      key_.assign(text.text, start, length);
      key_.append(reinterpret_cast<const char*>(&text.face), sizeof text.face);
      key_.append(reinterpret_cast<const char*>(&text.size), sizeof text.size);
      key_.append(reinterpret_cast<const char*>(&width), sizeof width);
      auto found = kept_.find(key_);
      if (found == kept_.end()) {
        if (kept_.size() >= keptLayouts) kept_.clear();
        std::unique_ptr<PangoLayout, GObjectUnref> made(pango_layout_new(pango_layout_get_context(layout)));
        pango_layout_set_single_paragraph_mode(made.get(), FALSE);
        setUp(made.get(), fonts_, text, start, length, width);
        found = kept_.emplace(key_, std::move(made)).first;
      }
      layout = found->second.get();
    } else {
      pango_layout_set_single_paragraph_mode(layout, FALSE);
      setUp(layout, fonts_, text, start, length, width);
    }
    gray(text.gray);
    cairo_move_to(context_, x, top);
    pango_cairo_show_layout(context_, layout);
  }

  // One line whose baseline starts at `x`, `baseline` above the bottom edge
  // (PDF coordinates); returns its width.
  double measureLine(const StyledText& text) {
    pango_layout_set_single_paragraph_mode(layout_.get(), TRUE);
    setUp(layout_.get(), fonts_, text, 0, text.text.size(), -1);
    PangoRectangle logical{};
    pango_layout_get_extents(layout_.get(), nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }
  void line(const StyledText& text, double x, double baseline) {
    measureLine(text);
    const double ascent = static_cast<double>(pango_layout_get_baseline(layout_.get())) / PANGO_SCALE;
    gray(text.gray);
    cairo_move_to(context_, x, pageHeight_ - baseline - ascent);
    pango_cairo_show_layout(context_, layout_.get());
  }

  void gray(double level) { cairo_set_source_rgb(context_, level, level, level); }

 private:
  // Texts up to this long are kept, at most this many at once.
  static constexpr std::size_t keptTextBytes = 48;
  static constexpr std::size_t keptLayouts = 2048;

  cairo_t* context_;
  double pageHeight_;
  std::unique_ptr<PangoLayout, GObjectUnref> layout_;
  Fonts fonts_;
  std::string key_;
  std::unordered_map<std::string, std::unique_ptr<PangoLayout, GObjectUnref>> kept_;
};

void drawPageFrame(PageDrawer& drawer, cairo_t* context, const ReportDocument& document, int page, int pages,
                   double width, double height) {
  using Face = StyledText::Face;
  drawer.line(*styled(firstGraphemes(document.title, 80), Face::bold, 8), margin, height - 30);
  const SharedText right =
      styled(iso8601(document.createdAt) + " \xC2\xB7 Pollwick " + document.pollwickVersion, Face::regular, 8, 0.2);
  drawer.line(*right, width - margin - drawer.measureLine(*right), height - 30);
  cairo_set_line_width(context, 0.5);
  drawer.gray(0);
  cairo_move_to(context, margin, 36);
  cairo_line_to(context, width - margin, 36);
  cairo_stroke(context);
  const SharedText number =
      styled("Page " + std::to_string(page) + " of " + std::to_string(pages), Face::regular, 8, 0.2);
  drawer.line(*number, width / 2 - drawer.measureLine(*number) / 2, 24);
  drawer.line(*styled(title(document.kind), Face::regular, 8, 0.2), margin, 24);
}

}  // namespace report_pdf_detail

std::vector<std::uint8_t> render(const ReportDocument& document, ReportPageSize pageSize) {
  return renderCounted(document, pageSize).bytes;
}

CountedPDF renderCounted(const ReportDocument& document, ReportPageSize pageSize) {
  using namespace report_pdf_detail;
  const Layout laidOut = layout(document, pageSize);
  const ReportPageDimensions size = ReportPageSizes::size(pageSize);
  const double w = size.width;
  const double h = size.height;
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_pdf_surface_create_for_stream(appendBytes, &bytes, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw ReportPDFFailure(ReportPDFError{});
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, validUTF8(document.title).c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR,
                                 validUTF8("Pollwick " + document.pollwickVersion).c_str());
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) throw ReportPDFFailure(ReportPDFError{});
  cairo_t* cr = context.get();
  {
    PageDrawer drawer(cr, h);
    const int pages = static_cast<int>(laidOut.pages.size());
    for (int i = 0; i < pages; ++i) {
      drawPageFrame(drawer, cr, document, i + 1, pages, w, h);
      for (const Op& op : laidOut.pages[static_cast<std::size_t>(i)].ops) {
        std::visit(
            [&](const auto& value) {
              using T = std::decay_t<decltype(value)>;
              if constexpr (std::is_same_v<T, TextOp>) {
                drawer.text(*value.text, value.location, value.length, value.rect.x,
                            h - value.rect.y - value.rect.height, value.rect.width);
              } else if constexpr (std::is_same_v<T, LineOp>) {
                drawer.gray(value.gray);
                cairo_set_line_width(cr, value.width);
                cairo_move_to(cr, value.from.x, h - value.from.y);
                cairo_line_to(cr, value.to.x, h - value.to.y);
                cairo_stroke(cr);
              } else if constexpr (std::is_same_v<T, FillOp>) {
                drawer.gray(value.gray);
                cairo_rectangle(cr, value.rect.x, h - value.rect.y - value.rect.height, value.rect.width,
                                value.rect.height);
                cairo_fill(cr);
              } else if constexpr (std::is_same_v<T, StrokeOp>) {
                drawer.gray(value.gray);
                cairo_set_line_width(cr, 0.5);
                cairo_rectangle(cr, value.rect.x, h - value.rect.y - value.rect.height, value.rect.width,
                                value.rect.height);
                cairo_stroke(cr);
              } else {
                CairoChartCanvas canvas(cr, h);
                ReportChartRenderer::draw(*value.chart, canvas, value.rect);
              }
            },
            op);
      }
      cairo_show_page(cr);
    }
  }
  context.reset();
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw ReportPDFFailure(ReportPDFError{});
  return {std::move(bytes), static_cast<int>(laidOut.pages.size())};
}

}  // namespace ReportPDFRenderer
}  // namespace pollwick
