#pragma once

// What the report PDF module gives the program: pollwick-report-pdf.so
// (reporting/pdf_module), which lies beside the program and is loaded with
// the first report laid out, PDF made or chart image drawn, not at start. It
// holds the cairo and pango code alone, none of our libraries: the layout,
// the page frame and the charts' geometry stay the program's (report_pdf.hpp,
// chart_renderer.hpp), and what crosses is plain values, text the program
// has made valid UTF-8 without NUL characters, and objects behind the
// interfaces below. Nothing is thrown across but std::bad_alloc.
//
// The module's one exported function, pollwick_report_pdf_module, returns
// its table. Both sides are built together from these headers; version 1 is
// the first, and a change to the table or the interfaces raises it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/reporting/chart_canvas.hpp"
#include "pollwick/reporting/report_pdf.hpp"

namespace pollwick {

// Text measured as the pages draw it (72 dots an inch, unhinted metrics).
// One per layout run; not shared between threads.
class ReportTextMeasure {
 public:
  virtual ~ReportTextMeasure() = default;
  // As ReportPDFRenderer::TextMeasurer::fit.
  virtual ReportPDFRenderer::Fit fit(const ReportPDFRenderer::StyledText& text, std::size_t start, double width,
                                     std::optional<double> maxHeight) = 0;
  // The single-line typographic width of the whole text.
  virtual double lineWidth(const ReportPDFRenderer::StyledText& text) = 0;
};

// A PDF being drawn page after page, in PDF page coordinates (points, origin
// at the bottom-left corner, y growing upwards).
class ReportPDFPages {
 public:
  virtual ~ReportPDFPages() = default;
  // The `length` bytes of `text` from `start`, broken to the box's width,
  // the first line at the box's top.
  virtual void text(const ReportPDFRenderer::StyledText& text, std::size_t start, std::size_t length,
                    const ChartRect& box) = 0;
  // The whole text on one line, its baseline starting at `x`, `baseline`.
  virtual void line(const ReportPDFRenderer::StyledText& text, double x, double baseline) = 0;
  // What `line` would take of the width.
  virtual double lineWidth(const ReportPDFRenderer::StyledText& text) = 0;
  virtual void strokeLine(const ChartPoint& from, const ChartPoint& to, double width, double gray) = 0;
  virtual void fillRect(const ChartRect& rect, double gray) = 0;
  virtual void strokeRect(const ChartRect& rect, double width, double gray) = 0;
  // A canvas over the page, in the same coordinates; it must go before the
  // next call on the pages.
  virtual std::unique_ptr<ChartCanvas> chartCanvas() = 0;
  virtual void showPage() = 0;
  // Ends the document: its bytes, nothing when cairo could not make them.
  virtual std::optional<std::vector<std::uint8_t>> finish() = 0;
};

// An image a chart is drawn on, transparent where nothing is drawn.
class ReportChartImage {
 public:
  virtual ~ReportChartImage() = default;
  // A canvas over the image, `height` points tall at the image's scale; it
  // must go before `png` is asked for.
  virtual std::unique_ptr<ChartCanvas> canvas(double height) = 0;
  // The image as PNG bytes; nothing when drawing or encoding failed.
  virtual std::optional<std::vector<std::uint8_t>> png() = 0;
};

struct ReportPDFModule {
  static constexpr int currentVersion = 1;
  int version;  // currentVersion of the module's build
  std::unique_ptr<ReportTextMeasure> (*newTextMeasure)();
  // A document of pages of `size` with Title and Creator in its document
  // information; nothing when cairo cannot make it.
  std::unique_ptr<ReportPDFPages> (*newPDF)(const ReportPageDimensions& size, const std::string& title,
                                           const std::string& creator);
  // An ARGB image of `pixelWidth` × `pixelHeight` drawn at `scale` pixels a
  // point; nothing when cairo cannot make it.
  std::unique_ptr<ReportChartImage> (*newChartImage)(int pixelWidth, int pixelHeight, double scale);
};

// The module's entry: the table of its build.
using ReportPDFModuleEntry = const ReportPDFModule* (*)();

namespace ReportPDFModules {
// The table of the module beside the program (`ReportPDFRenderer::moduleFile`);
// throws ReportPDFModuleFailure, with the loader's reason, when it cannot be
// loaded. Loaded once, kept to the end.
const ReportPDFModule& get();
}  // namespace ReportPDFModules

}  // namespace pollwick
