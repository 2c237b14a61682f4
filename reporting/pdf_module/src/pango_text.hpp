#pragma once

// The pango settings every drawn report text shares, so that what a layout
// measures is what a cairo surface draws.

#include <pango/pangocairo.h>

#include <string>

namespace pollwick::pango_text {

// Sets the layout's text. The program gives valid UTF-8 without NUL
// characters (canvasText); whatever else reaches here still goes to pango
// as it takes text: each ill-formed byte and each NUL becomes U+FFFD.
inline void setText(PangoLayout* layout, const char* text, std::size_t length) {
  const auto size = static_cast<gssize>(length);
  // Given a length, g_utf8_validate takes a NUL for ill-formed too.
  if (g_utf8_validate(text, size, nullptr)) {
    pango_layout_set_text(layout, text, static_cast<int>(length));
    return;
  }
  std::string shown;
  for (std::size_t at = 0; at < length;) {
    const char* end = nullptr;
    g_utf8_validate(text + at, static_cast<gssize>(length - at), &end);
    shown.append(text + at, static_cast<std::size_t>(end - (text + at)));
    at = static_cast<std::size_t>(end - text);
    if (at < length) {
      shown += "\xEF\xBF\xBD";
      ++at;
    }
  }
  pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
}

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
