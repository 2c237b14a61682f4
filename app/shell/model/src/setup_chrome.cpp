#include "pollwick/app_shell/setup_chrome.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pollwick::setup {

ScaffoldGeometry scaffoldGeometry(double width) {
  ScaffoldGeometry g;
  g.compact = width < compactWidthLimit;
  g.margin = g.compact ? 24 : 56;
  g.bottomMargin = std::max(16.0, g.margin - 20);
  g.columnWidth = std::clamp(width - 2 * g.margin, 0.0, columnMaximumWidth);
  g.headlineFactor = g.compact ? 0.7 : 1.0;
  return g;
}

double textScale(double applicationFontPoints) {
  if (!(applicationFontPoints > 0)) return 1;
  return std::clamp(applicationFontPoints / defaultFontPoints, 1.0, 2.0);
}

double headlineSize(double scale, bool compact) { return headlineDesignSize * scale * (compact ? 0.7 : 1.0); }

double primaryButtonHeight(double scale) { return primaryDesignHeight * scale; }

BackdropLayout backdropLayout(double width, double height, bool reduceTransparency) {
  BackdropLayout b;
  if (reduceTransparency || !(width > 0) || !(height > 0)) return b;
  b.artwork = true;
  b.artworkWidth = width;
  b.artworkHeight = std::min(1.3 * height, std::max(height, width / artworkAspect));
  return b;
}

std::vector<HeadlineRun> headlineRuns(std::string_view markup) {
  std::vector<HeadlineRun> runs;
  auto append = [&](std::string_view text, bool emphasized) {
    if (text.empty()) return;
    if (!runs.empty() && runs.back().emphasized == emphasized) {
      runs.back().text += text;
    } else {
      runs.push_back({std::string(text), emphasized});
    }
  };
  std::size_t at = 0;
  while (at < markup.size()) {
    const auto open = markup.find('*', at);
    const auto close = open == std::string_view::npos ? open : markup.find('*', open + 1);
    if (close == std::string_view::npos) {
      append(markup.substr(at), false);
      break;
    }
    append(markup.substr(at, open - at), false);
    append(markup.substr(open + 1, close - open - 1), true);
    at = close + 1;
  }
  return runs;
}

std::string stepIndicatorText(std::string_view key, std::int64_t index, std::int64_t count) {
  std::string out(key);
  for (const std::int64_t value : {index + 1, count}) {
    const auto at = out.find("%lld");
    if (at == std::string::npos) break;
    out.replace(at, 4, std::to_string(value));
  }
  return out;
}

namespace spring {
constexpr double response = 0.45;
constexpr double dampingFraction = 0.7;
constexpr double tolerance = 0.001;

double naturalFrequency() { return 2 * std::numbers::pi / response; }
}  // namespace spring

double springPosition(double seconds) {
  if (seconds <= 0) return 0;
  const double w0 = spring::naturalFrequency();
  const double zeta = spring::dampingFraction;
  const double wd = w0 * std::sqrt(1 - zeta * zeta);
  const double decay = std::exp(-zeta * w0 * seconds);
  return 1 - decay * (std::cos(wd * seconds) + zeta * w0 / wd * std::sin(wd * seconds));
}

double springSettlingSeconds() {
  // The envelope of the distance from 1 is e^(-ζω₀t)·√(1 + (ζω₀/ω_d)²).
  const double w0 = spring::naturalFrequency();
  const double zeta = spring::dampingFraction;
  const double wd = w0 * std::sqrt(1 - zeta * zeta);
  const double amplitude = std::sqrt(1 + (zeta * w0 / wd) * (zeta * w0 / wd));
  return std::log(amplitude / spring::tolerance) / (zeta * w0);
}

double springEasing(double progress) {
  if (progress >= 1) return 1;
  return springPosition(progress * springSettlingSeconds());
}

}  // namespace pollwick::setup
