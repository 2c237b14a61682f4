// The report PDF module, pollwick-report-pdf.so: what the program's report
// layout measures and draws with (report_pdf_module.hpp), over pango and
// cairo. Its one export is the table.

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>

#include "cairo_streams.hpp"
#include "pango_text.hpp"
#include "pollwick/report_pdf_module/cairo_chart_canvas.hpp"
#include "pollwick/reporting/report_pdf_module.hpp"

namespace pollwick::report_pdf_drawing {

using ReportPDFRenderer::Fit;
using ReportPDFRenderer::StyledText;
using pango_text::FontDescriptionFree;
using pango_text::GObjectUnref;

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
  pango_text::setText(layout, text.text.data() + start, length);
}

// The start of the character at or before `at`.
std::size_t characterStart(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

class TextMeasure final : public ReportTextMeasure {
 public:
  TextMeasure() {
    context_.reset(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    pango_text::configureContext(context_.get());
    layout_.reset(pango_layout_new(context_.get()));
  }

  Fit fit(const StyledText& text, std::size_t start, double width, std::optional<double> maxHeight) override {
    PangoLayout* layout = layout_.get();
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
      if (window < remaining) window = std::max<std::size_t>(1, characterStart(text.text, start + window) - start);
      setUp(layout, fonts_, text, start, window, width);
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

  double lineWidth(const StyledText& text) override {
    PangoLayout* layout = layout_.get();
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    setUp(layout, fonts_, text, 0, text.text.size(), -1);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }

 private:
  std::unique_ptr<PangoContext, GObjectUnref> context_;
  std::unique_ptr<PangoLayout, GObjectUnref> layout_;
  Fonts fonts_;
};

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

// cairo draws y-down from the top edge: every PDF page coordinate is turned.
class PDFPages final : public ReportPDFPages {
 public:
  PDFPages(std::unique_ptr<std::vector<std::uint8_t>> bytes, std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface,
           std::unique_ptr<cairo_t, ContextDestroy> context, double height)
      : bytes_(std::move(bytes)),
        surface_(std::move(surface)),
        context_(std::move(context)),
        height_(height),
        drawer_(std::make_unique<PageDrawer>(context_.get(), height)) {}

  void text(const StyledText& text, std::size_t start, std::size_t length, const ChartRect& box) override {
    drawer_->text(text, start, length, box.x, height_ - box.y - box.height, box.width);
  }
  void line(const StyledText& text, double x, double baseline) override { drawer_->line(text, x, baseline); }
  double lineWidth(const StyledText& text) override { return drawer_->measureLine(text); }
  void strokeLine(const ChartPoint& from, const ChartPoint& to, double width, double gray) override {
    cairo_t* cr = context_.get();
    drawer_->gray(gray);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, from.x, height_ - from.y);
    cairo_line_to(cr, to.x, height_ - to.y);
    cairo_stroke(cr);
  }
  void fillRect(const ChartRect& rect, double gray) override {
    drawer_->gray(gray);
    cairo_rectangle(context_.get(), rect.x, height_ - rect.y - rect.height, rect.width, rect.height);
    cairo_fill(context_.get());
  }
  void strokeRect(const ChartRect& rect, double width, double gray) override {
    drawer_->gray(gray);
    cairo_set_line_width(context_.get(), width);
    cairo_rectangle(context_.get(), rect.x, height_ - rect.y - rect.height, rect.width, rect.height);
    cairo_stroke(context_.get());
  }
  std::unique_ptr<ChartCanvas> chartCanvas() override {
    return std::make_unique<CairoChartCanvas>(context_.get(), height_);
  }
  void showPage() override { cairo_show_page(context_.get()); }
  std::optional<std::vector<std::uint8_t>> finish() override {
    // The layouts refer to the context; they go first.
    drawer_.reset();
    context_.reset();
    cairo_surface_finish(surface_.get());
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return std::move(*bytes_);
  }

 private:
  // Written by the surface, which holds its address: it stays put.
  std::unique_ptr<std::vector<std::uint8_t>> bytes_;
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface_;
  std::unique_ptr<cairo_t, ContextDestroy> context_;
  double height_;
  std::unique_ptr<PageDrawer> drawer_;
};

std::unique_ptr<ReportPDFPages> newPDF(const ReportPageDimensions& size, const std::string& title,
                                      const std::string& creator) {
  auto bytes = std::make_unique<std::vector<std::uint8_t>>();
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_pdf_surface_create_for_stream(cairo_streams::appendBytes, bytes.get(), size.width, size.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, creator.c_str());
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return std::make_unique<PDFPages>(std::move(bytes), std::move(surface), std::move(context), size.height);
}

class ChartImage final : public ReportChartImage {
 public:
  ChartImage(std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface, std::unique_ptr<cairo_t, ContextDestroy> context)
      : surface_(std::move(surface)), context_(std::move(context)) {}

  std::unique_ptr<ChartCanvas> canvas(double height) override {
    return std::make_unique<CairoChartCanvas>(context_.get(), height);
  }
  std::optional<std::vector<std::uint8_t>> png() override {
    const bool drawn = cairo_status(context_.get()) == CAIRO_STATUS_SUCCESS;
    context_.reset();
    if (!drawn) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (cairo_surface_write_to_png_stream(surface_.get(), cairo_streams::appendBytes, &bytes) != CAIRO_STATUS_SUCCESS) {
      return std::nullopt;
    }
    return bytes;
  }

 private:
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface_;
  std::unique_ptr<cairo_t, ContextDestroy> context_;
};

std::unique_ptr<ReportChartImage> newChartImage(int pixelWidth, int pixelHeight, double scale) {
  // Premultiplied 8-bit ARGB in native order, rows as cairo pads them.
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_scale(context.get(), scale, scale);
  return std::make_unique<ChartImage>(std::move(surface), std::move(context));
}

std::unique_ptr<ReportTextMeasure> newTextMeasure() { return std::make_unique<TextMeasure>(); }

constexpr ReportPDFModule table{ReportPDFModule::currentVersion, newTextMeasure, newPDF, newChartImage};

}  // namespace pollwick::report_pdf_drawing

extern "C" __attribute__((visibility("default"))) const pollwick::ReportPDFModule* pollwick_report_pdf_module() {
  return &pollwick::report_pdf_drawing::table;
}
