#pragma once

// The report as a paged PDF document. Two phases: `layout` flows the title,
// the date line and the sections onto pages as lists of draw operations,
// measuring text with pango but drawing nothing; `render` draws those pages,
// each under its page frame (running head, rule, footer), on a cairo PDF
// surface writing into memory. Both use the same layout, so `pageCount`
// always equals the pages `render` draws. Pure functions, callable from any
// thread; the layout never fails.
//
// The measuring and the drawing are the report PDF module's
// (report_pdf_module.hpp), loaded with the first layout: without it,
// `TextMeasurer`, `layout`, `pageCount` and `render` throw
// ReportPDFModuleFailure with the loader's reason.
//
// Coordinates of operations are PDF page coordinates (points, origin at the
// bottom-left corner, y growing upwards); the cursor's `y` is measured
// downwards from the top edge.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/failure.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/chart_canvas.hpp"

namespace pollwick {

enum class ReportPageSize { a4, usLetter };

struct ReportPageDimensions {
  double width = 0;
  double height = 0;
  friend bool operator==(const ReportPageDimensions&, const ReportPageDimensions&) = default;
};

namespace ReportPageSizes {
// [a4, usLetter], the order of a page-size picker.
inline constexpr ReportPageSize all[] = {ReportPageSize::a4, ReportPageSize::usLetter};
std::string_view rawValue(ReportPageSize size);  // "a4", "usLetter"
std::string_view title(ReportPageSize size);     // "A4", "US Letter"
// 595.2756 × 841.8898 and 612 × 792.
ReportPageDimensions size(ReportPageSize size);
std::optional<ReportPageSize> fromRawValue(std::string_view raw);
}  // namespace ReportPageSizes

// "The PDF context couldn't be created."
struct ReportPDFError {
  std::string message() const;
  bool operator==(const ReportPDFError&) const = default;
};
using ReportPDFFailure = Failure<ReportPDFError>;

// "The PDF writer could not be loaded: <the loader's reason>"
struct ReportPDFModuleError {
  std::string reason;
  std::string message() const;
  bool operator==(const ReportPDFModuleError&) const = default;
};
using ReportPDFModuleFailure = Failure<ReportPDFModuleError>;

namespace ReportPDFRenderer {

// Text with its font and colour. Text that pango cannot take (invalid UTF-8,
// NUL characters) is replaced by U+FFFD when made through `styled`.
struct StyledText {
  enum class Face { regular, bold, fixedPitch };
  std::string text;
  Face face = Face::regular;
  double size = 9.5;
  double gray = 0;  // 0 is black
};
using SharedText = std::shared_ptr<const StyledText>;
SharedText styled(std::string_view text, StyledText::Face face, double size, double gray = 0);

// Draw operations. Text ranges are byte offsets into the text, always on
// character boundaries.
struct TextOp {
  SharedText text;
  std::size_t location = 0;
  std::size_t length = 0;
  ChartRect rect;
};
struct LineOp {
  ChartPoint from;
  ChartPoint to;
  double width = 0;
  double gray = 0;
};
struct FillOp {
  ChartRect rect;
  double gray = 0;
};
// Outlined with line width 0.5.
struct StrokeOp {
  ChartRect rect;
  double gray = 0;
};
struct ChartOp {
  std::shared_ptr<const ReportChart> chart;
  ChartRect rect;
};
using Op = std::variant<TextOp, LineOp, FillOp, StrokeOp, ChartOp>;

struct Page {
  std::vector<Op> ops;
};

// Page geometry.
inline constexpr double margin = 50;
inline constexpr double bodyTop = 62;     // below the top edge
inline constexpr double bodyBottom = 48;  // above the bottom edge
inline constexpr double chartHeight = 220;
inline constexpr double chartAdvance = 228;
// Table cells keep this many user-perceived characters, then " …".
inline constexpr std::size_t maxCellCharacters = 1500;
// Column widths read the header, this many rows and, of the rows after them,
// each column's longest cell; of each cell this many characters.
inline constexpr std::size_t measuredRows = 199;
inline constexpr std::size_t measuredCharacters = 120;

// How much of a text fits a box.
struct Fit {
  double height = 0;       // the height the fitting lines need
  std::size_t length = 0;  // bytes from the start index that fit
};

// Measures text with the same pango settings `render` draws with (72 dots an
// inch, unhinted metrics), through the module. One per layout run; not
// shared between threads.
class TextMeasurer {
 public:
  TextMeasurer();
  ~TextMeasurer();
  TextMeasurer(const TextMeasurer&) = delete;
  TextMeasurer& operator=(const TextMeasurer&) = delete;
  // The lines of `text` from byte `start`, broken to `width`, that fit in
  // `maxHeight` (no limit when absent).
  Fit fit(const StyledText& text, std::size_t start, double width, std::optional<double> maxHeight);
  // The single-line typographic width.
  double lineWidth(std::string_view text, StyledText::Face face, double size);
  // What `fit` gives for the whole of `text` when it is printable ASCII that
  // plainly fits one line of `width` (its width reckoned from each
  // character's advance, with room to spare for kerning); nothing otherwise,
  // and then only `fit` can tell. Table cells are mostly such texts: this
  // spares laying each of them out twice.
  std::optional<double> oneLineHeight(const StyledText& text, double width);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct Cursor {
  ReportPageDimensions size;
  std::vector<Page> pages{Page{}};
  double y = bodyTop;
  std::int64_t shortened = 0;

  void add(Op op) { pages.back().ops.push_back(std::move(op)); }
  void newPage() {
    pages.emplace_back();
    y = bodyTop;
  }
  double roomLeft() const { return size.height - bodyBottom - y; }
};

struct Layout {
  std::vector<Page> pages;
  std::int64_t shortened = 0;
};

// Layout steps on a cursor, appending to its last page.
void addText(Cursor& cursor, TextMeasurer& measurer, const SharedText& text, const SharedText& marker, double indent,
             double spacingAfter);
void addHeading(Cursor& cursor, TextMeasurer& measurer, std::string_view text, double fontSize, double room);
// Nothing when there is neither a header nor a row, or no column.
void addTable(Cursor& cursor, TextMeasurer& measurer, const std::vector<std::string>* header,
              std::span<const std::vector<std::string>> rows, bool facts, double fontSize);
void addChart(Cursor& cursor, const ReportChart& chart);
std::vector<double> columnWidths(TextMeasurer& measurer, std::span<const std::string> header,
                                 std::span<const std::vector<std::string>> rows, double availableWidth,
                                 double fontSize);

// "<kind title> · <createdAt> · Pollwick <version>".
std::string dateLine(const ReportDocument& document);

// Validates the document first (ReportValidationFailure).
Layout layout(const ReportDocument& document, ReportPageSize pageSize);
int pageCount(const ReportDocument& document, ReportPageSize pageSize);
// The PDF with Title (the document's title) and Creator ("Pollwick
// <version>") in its document information. Throws ReportPDFFailure when the
// PDF surface cannot be made, ReportValidationFailure for a broken document.
std::vector<std::uint8_t> render(const ReportDocument& document, ReportPageSize pageSize);
// The same PDF with the number of pages its layout made (pageCount's), so a
// caller that shows both lays the document out once.
struct CountedPDF {
  std::vector<std::uint8_t> bytes;
  int pages = 0;
};
CountedPDF renderCounted(const ReportDocument& document, ReportPageSize pageSize);

// The module's file: pollwick-report-pdf.so beside the program (a build with
// tests or benchmarks reads $POLLWICK_MODULE_DIR: core/program_modules.hpp).
std::string moduleFile();
// Why the module could not be loaded from `file`; nothing when it was. Each
// file is tried once.
std::optional<std::string> moduleProblem(const std::string& file);

}  // namespace ReportPDFRenderer
}  // namespace pollwick
