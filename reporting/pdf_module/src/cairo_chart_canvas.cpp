#include "pollwick/report_pdf_module/cairo_chart_canvas.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <string>
#include <vector>

#include "pango_text.hpp"

namespace pollwick {

using pango_text::FontDescriptionFree;
using pango_text::GObjectUnref;

struct CairoChartCanvas::State {
  cairo_t* context = nullptr;
  // cairo has one source colour; the stroke and fill grays are kept here, in
  // a stack that follows the context's saves and restores.
  struct Grays {
    double stroke = 0;
    double fill = 0;
  };
  std::vector<Grays> grays{Grays{}};
  std::unique_ptr<PangoLayout, GObjectUnref> layout;
  // Regular and bold descriptions; the size is set before each use.
  std::array<std::unique_ptr<PangoFontDescription, FontDescriptionFree>, 2> fonts;

  // The layout holding `text` in `font` on one line.
  PangoLayout* laidOut(std::string_view text, const ChartFont& font) {
    if (!layout) {
      layout.reset(pango_cairo_create_layout(context));
      // A point is one unit, as the chart's sizes mean; unhinted metrics
      // make measuring and drawing agree.
      pango_text::configureContext(pango_layout_get_context(layout.get()));
      pango_layout_context_changed(layout.get());
      // Line breaks in the text are shown as glyphs, not as new lines.
      pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
      for (std::size_t i = 0; i < fonts.size(); ++i) {
        fonts[i].reset(pango_font_description_new());
        pango_font_description_set_family_static(fonts[i].get(), "sans-serif");
        pango_font_description_set_weight(fonts[i].get(), i == 1 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
      }
    }
    PangoFontDescription* description = fonts[font.bold ? 1 : 0].get();
    pango_font_description_set_size(description, static_cast<gint>(font.size * PANGO_SCALE + 0.5));
    pango_layout_set_font_description(layout.get(), description);
    pango_text::setText(layout.get(), text.data(), text.size());
    return layout.get();
  }

  void useGray(double gray) { cairo_set_source_rgb(context, gray, gray, gray); }
};

CairoChartCanvas::CairoChartCanvas(_cairo* context, double height) : state_(std::make_unique<State>()) {
  state_->context = context;
  cairo_save(context);
  // The canvas's y axis grows upwards from the area's bottom.
  cairo_translate(context, 0, height);
  cairo_scale(context, 1, -1);
  cairo_set_line_width(context, 1);
}

CairoChartCanvas::~CairoChartCanvas() {
  // The layout refers to the context; it goes first.
  state_->layout.reset();
  cairo_restore(state_->context);
}

void CairoChartCanvas::saveState() {
  cairo_save(state_->context);
  state_->grays.push_back(state_->grays.back());
}

void CairoChartCanvas::restoreState() {
  // An unmatched restore is ignored, as cairo would flag it as an error.
  if (state_->grays.size() <= 1) return;
  cairo_restore(state_->context);
  state_->grays.pop_back();
}

void CairoChartCanvas::translate(double dx, double dy) { cairo_translate(state_->context, dx, dy); }

void CairoChartCanvas::rotate(double radians) { cairo_rotate(state_->context, radians); }

void CairoChartCanvas::setStrokeGray(double gray) { state_->grays.back().stroke = gray; }

void CairoChartCanvas::setFillGray(double gray) { state_->grays.back().fill = gray; }

void CairoChartCanvas::setLineWidth(double width) { cairo_set_line_width(state_->context, width); }

void CairoChartCanvas::setLineDash(std::span<const double> lengths) {
  cairo_set_dash(state_->context, lengths.data(), static_cast<int>(lengths.size()), 0);
}

void CairoChartCanvas::fillRect(const ChartRect& rect) {
  cairo_new_path(state_->context);
  cairo_rectangle(state_->context, rect.x, rect.y, rect.width, rect.height);
  state_->useGray(state_->grays.back().fill);
  cairo_fill(state_->context);
}

void CairoChartCanvas::strokeRect(const ChartRect& rect) {
  cairo_new_path(state_->context);
  cairo_rectangle(state_->context, rect.x, rect.y, rect.width, rect.height);
  state_->useGray(state_->grays.back().stroke);
  cairo_stroke(state_->context);
}

void CairoChartCanvas::strokePolyline(std::span<const ChartPoint> points) {
  cairo_new_path(state_->context);
  if (points.empty()) return;
  cairo_move_to(state_->context, points.front().x, points.front().y);
  for (const ChartPoint& p : points.subspan(1)) cairo_line_to(state_->context, p.x, p.y);
  state_->useGray(state_->grays.back().stroke);
  cairo_stroke(state_->context);
}

void CairoChartCanvas::fillEllipse(const ChartRect& rect) {
  cairo_t* cr = state_->context;
  cairo_new_path(cr);
  if (rect.width <= 0 || rect.height <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, rect.midX(), rect.midY());
  cairo_scale(cr, rect.width / 2, rect.height / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
  cairo_restore(cr);
  state_->useGray(state_->grays.back().fill);
  cairo_fill(cr);
}

double CairoChartCanvas::textWidth(std::string_view text, const ChartFont& font) {
  cairo_t* cr = state_->context;
  PangoLayout* layout = state_->laidOut(text, font);
  // Measured in the upright orientation drawText lays it out in.
  cairo_save(cr);
  cairo_scale(cr, 1, -1);
  pango_cairo_update_layout(cr, layout);
  cairo_restore(cr);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

void CairoChartCanvas::drawText(std::string_view text, const ChartFont& font, double x, double baselineY) {
  cairo_t* cr = state_->context;
  PangoLayout* layout = state_->laidOut(text, font);
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  cairo_save(cr);
  // Text is laid out y-down: flip back at the baseline so it reads upright.
  cairo_translate(cr, x, baselineY);
  cairo_scale(cr, 1, -1);
  cairo_move_to(cr, 0, -baseline);
  cairo_set_source_rgb(cr, 0, 0, 0);
  pango_cairo_update_layout(cr, layout);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

}  // namespace pollwick
