#pragma once

// The pango settings every drawn report text shares, so that what a layout
// measures is what a cairo surface draws.

#include <pango/pangocairo.h>

namespace pollwick::pango_text {

// Owns one pango object (a GObject) or font description.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

// 72 dots an inch (a point is one unit), unhinted metrics and unrounded glyph
// positions: a text measures the same at every scale and position.
inline void configureContext(PangoContext* context) {
  pango_cairo_context_set_resolution(context, 72);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
}

}  // namespace pollwick::pango_text
