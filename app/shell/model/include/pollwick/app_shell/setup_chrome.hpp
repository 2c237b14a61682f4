#pragma once

// The welcome pages' chrome, without Qt: where the column sits and how big
// its margins and headline are at a window width, how tall the backdrop's
// artwork is drawn, how a headline's markup splits into plain and
// emphasized runs, the page indicator's spoken text, and the spring the
// Input Monitoring row's changes follow. All lengths are logical pixels.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pollwick::setup {

// ---- Scaffold ----

// Below this width the scaffold is compact: smaller margins and headlines.
inline constexpr double compactWidthLimit = 640;
inline constexpr double columnMaximumWidth = 560;

struct ScaffoldGeometry {
  bool compact = false;
  double margin = 56;        // left, right and above the column
  double bottomMargin = 36;  // below it: max(16, margin - 20)
  double columnWidth = 560;  // at most 560, at least 0
  double headlineFactor = 1; // 0.7 when compact
  bool operator==(const ScaffoldGeometry&) const = default;
};

ScaffoldGeometry scaffoldGeometry(double width);

// The column's vertical spacing: page, 28, indicator, 20, primary button, 6,
// the Back and Skip row (at least 44 high, at least 16 between its buttons).
inline constexpr double indicatorSpacing = 28;
inline constexpr double primarySpacing = 20;
inline constexpr double secondaryRowSpacing = 6;
inline constexpr double secondaryRowHeight = 44;
inline constexpr double secondaryRowGap = 16;

// ---- Text sizes ----

// The headline (50) and the primary button's height (58) follow the
// application font, Linux's stand-in for a system text size: up to the
// common 10-point default they are as designed, and they grow with a larger
// font, up to 2 times.
inline constexpr double defaultFontPoints = 10;
double textScale(double applicationFontPoints);
inline constexpr double headlineDesignSize = 50;
inline constexpr double primaryDesignHeight = 58;
double headlineSize(double scale, bool compact);
double primaryButtonHeight(double scale);

// ---- Backdrop ----

// The artwork's width over its height: 736:1017.
inline constexpr double artworkAspect = 736.0 / 1017.0;

struct BackdropLayout {
  bool artwork = false;  // false: only the plain dark colour
  double artworkWidth = 0;
  double artworkHeight = 0;  // min(1.3 H, max(H, W / aspect)), bottom-aligned
  bool operator==(const BackdropLayout&) const = default;
};

BackdropLayout backdropLayout(double width, double height, bool reduceTransparency);

// The blur over the artwork.
inline constexpr double artworkBlurRadius = 16;

// ---- Headline ----

// A headline is written with "\n" for its line break and "*…*" around the
// part shown upright in the accent colour.
struct HeadlineRun {
  std::string text;
  bool emphasized = false;
  bool operator==(const HeadlineRun&) const = default;
};

// The runs of `markup` in order. A "*" without a closing one is text.
std::vector<HeadlineRun> headlineRuns(std::string_view markup);

// ---- Page indicator ----

inline constexpr std::string_view stepIndicatorKey = "Step %lld of %lld";
// `key` (a localized "Step %lld of %lld") with `index` + 1 and `count`.
std::string stepIndicatorText(std::string_view key, std::int64_t index, std::int64_t count);

// ---- Motion ----

// A page change: 0.35 s ease-in-out, the new page entering from 28 to the
// right (forward) or left (back); the indicator's own change 0.3 s.
inline constexpr double pageTransitionSeconds = 0.35;
inline constexpr double pageEntryOffset = 28;
inline constexpr double indicatorSeconds = 0.3;

// A spring of 0.45 s response and 0.7 damping fraction (mass 1, starting at
// rest): its position from 0 towards 1 `seconds` after it started.
double springPosition(double seconds);
// When it stays within 0.001 of 1.
double springSettlingSeconds();
// The spring as an easing curve over its settling time: `progress` 0 gives
// 0, 1 gives exactly 1.
double springEasing(double progress);

}  // namespace pollwick::setup
