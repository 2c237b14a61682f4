#include "pollwick/ui_kit/symbols.hpp"

#include <array>
#include <map>
#include <optional>
#include <utility>

#include <QApplication>
#include <QIconEngine>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace pollwick::ui {

namespace symbol_table {
struct Entry {
  std::string_view name;  // the design's symbol name
  const char* file;       // our drawing in the resources
};

// Design name → our own drawing.
constexpr std::array<Entry, 139> entries{{
    {"antenna.radiowaves.left.and.right", ":/symbols/antenna-radiowaves.svg"},
    {"arrow.clockwise", ":/symbols/arrow-clockwise.svg"},
    {"arrow.down.circle", ":/symbols/arrow-down-circle.svg"},
    {"arrow.forward.circle", ":/symbols/arrow-right-circle.svg"},
    {"arrow.left.and.right", ":/symbols/arrow-left-and-right.svg"},
    {"arrow.left.arrow.right", ":/symbols/arrow-left-arrow-right.svg"},
    {"arrow.right.circle", ":/symbols/arrow-right-circle.svg"},
    {"arrow.right.to.line", ":/symbols/arrow-right-to-line.svg"},
    {"arrow.turn.down.right", ":/symbols/arrow-turn-down-right.svg"},
    {"arrow.up.circle", ":/symbols/arrow-up-circle.svg"},
    {"arrow.up.forward.square", ":/symbols/arrow-up-forward-square.svg"},
    {"arrow.uturn.backward.circle", ":/symbols/arrow-uturn-backward-circle.svg"},
    {"bolt", ":/symbols/bolt.svg"},
    {"books.vertical", ":/symbols/books-vertical.svg"},
    {"cable.connector", ":/symbols/cable-connector.svg"},
    {"cable.connector.horizontal", ":/symbols/cable-connector-horizontal.svg"},
    {"cable.connector.slash", ":/symbols/cable-connector-slash.svg"},
    {"chart.xyaxis.line", ":/symbols/chart-xyaxis-line.svg"},
    {"checklist", ":/symbols/checklist.svg"},
    {"checkmark", ":/symbols/checkmark.svg"},
    {"checkmark.circle", ":/symbols/checkmark-circle.svg"},
    {"checkmark.circle.fill", ":/symbols/checkmark-circle-fill.svg"},
    {"checkmark.seal", ":/symbols/checkmark-seal.svg"},
    {"checkmark.shield", ":/symbols/checkmark-shield.svg"},
    {"chevron.down", ":/symbols/chevron-down.svg"},
    {"chevron.left", ":/symbols/chevron-left.svg"},
    {"chevron.left.forwardslash.chevron.right", ":/symbols/chevron-slash-chevron.svg"},
    {"chevron.right", ":/symbols/chevron-right.svg"},
    {"chevron.up", ":/symbols/chevron-up.svg"},
    {"circle.dashed", ":/symbols/circle-dashed.svg"},
    {"circle.dotted", ":/symbols/circle-dotted.svg"},
    {"circle.fill", ":/symbols/circle-fill.svg"},
    {"clock.badge.exclamationmark", ":/symbols/clock-badge-exclamationmark.svg"},
    {"cpu", ":/symbols/cpu.svg"},
    {"creditcard", ":/symbols/creditcard.svg"},
    {"cursorarrow.click", ":/symbols/cursorarrow-click.svg"},
    {"desktopcomputer", ":/symbols/desktopcomputer.svg"},
    {"doc", ":/symbols/doc.svg"},
    {"doc.badge.arrow.up", ":/symbols/doc-badge-arrow-up.svg"},
    {"doc.badge.gearshape", ":/symbols/doc-badge-gearshape.svg"},
    {"doc.richtext", ":/symbols/doc-richtext.svg"},
    {"doc.text", ":/symbols/doc-text.svg"},
    {"doc.text.magnifyingglass", ":/symbols/doc-text-magnifyingglass.svg"},
    {"dot.radiowaves.left.and.right", ":/symbols/dot-radiowaves.svg"},
    {"ellipsis.circle", ":/symbols/ellipsis-circle.svg"},
    {"equal.circle", ":/symbols/equal-circle.svg"},
    {"exclamationmark.circle.fill", ":/symbols/exclamationmark-circle-fill.svg"},
    {"exclamationmark.octagon", ":/symbols/exclamationmark-octagon.svg"},
    {"exclamationmark.triangle", ":/symbols/warning-triangle.svg"},
    {"exclamationmark.triangle.fill", ":/symbols/exclamationmark-triangle-fill.svg"},
    {"externaldrive", ":/symbols/externaldrive.svg"},
    {"eye.slash", ":/symbols/eye-slash.svg"},
    {"eye.trianglebadge.exclamationmark", ":/symbols/eye-trianglebadge-exclamationmark.svg"},
    {"flag", ":/symbols/flag.svg"},
    {"flag.badge.ellipsis", ":/symbols/flag-badge-ellipsis.svg"},
    {"folder", ":/symbols/folder.svg"},
    {"forward", ":/symbols/forward.svg"},
    {"hand.point.up.left", ":/symbols/hand-point-up-left.svg"},
    {"hand.raised", ":/symbols/hand-raised.svg"},
    {"hand.raised.fill", ":/symbols/hand-raised-fill.svg"},
    {"info.circle", ":/symbols/info-circle.svg"},
    {"internaldrive", ":/symbols/internaldrive.svg"},
    {"ipad.and.arrow.forward", ":/symbols/ipad-arrow.svg"},
    {"keyboard", ":/symbols/keyboard.svg"},
    {"light.beacon.max", ":/symbols/light-beacon-max.svg"},
    {"lightbulb.fill", ":/symbols/lightbulb-fill.svg"},
    {"lightbulb.max", ":/symbols/lightbulb-max.svg"},
    {"lightbulb.slash", ":/symbols/lightbulb-slash.svg"},
    {"line.diagonal", ":/symbols/line-diagonal.svg"},
    {"list.bullet", ":/symbols/list-bullet.svg"},
    {"list.bullet.below.rectangle", ":/symbols/list-bullet-below-rectangle.svg"},
    {"list.bullet.rectangle", ":/symbols/list-bullet-rectangle.svg"},
    {"list.bullet.rectangle.portrait", ":/symbols/list-bullet-rectangle-portrait.svg"},
    {"list.number", ":/symbols/list-number.svg"},
    {"lock", ":/symbols/lock.svg"},
    {"lock.open", ":/symbols/lock-open.svg"},
    {"magnifyingglass", ":/symbols/magnifyingglass.svg"},
    {"magnifyingglass.circle", ":/symbols/magnifyingglass-circle.svg"},
    {"memorychip", ":/symbols/memorychip.svg"},
    {"minus", ":/symbols/minus.svg"},
    {"minus.circle", ":/symbols/minus-circle.svg"},
    {"minus.rectangle", ":/symbols/minus-rectangle.svg"},
    {"moon.zzz", ":/symbols/moon-zzz.svg"},
    {"network", ":/symbols/network.svg"},
    {"network.slash", ":/symbols/network-slash.svg"},
    {"note.text", ":/symbols/note-text.svg"},
    {"number", ":/symbols/number.svg"},
    {"paperclip", ":/symbols/paperclip.svg"},
    {"pause.fill", ":/symbols/pause-fill.svg"},
    {"pencil.tip.crop.circle", ":/symbols/pencil-tip-crop-circle.svg"},
    {"play.circle", ":/symbols/play-circle.svg"},
    {"play.fill", ":/symbols/play-fill.svg"},
    {"plus", ":/symbols/plus.svg"},
    {"plus.circle", ":/symbols/plus-circle.svg"},
    {"plus.magnifyingglass", ":/symbols/plus-magnifyingglass.svg"},
    {"plus.rectangle.on.rectangle", ":/symbols/plus-rectangle-on-rectangle.svg"},
    {"point.3.connected.trianglepath.dotted", ":/symbols/topology.svg"},
    {"power", ":/symbols/power.svg"},
    {"printer", ":/symbols/printer.svg"},
    {"puzzlepiece", ":/symbols/puzzlepiece.svg"},
    {"puzzlepiece.extension", ":/symbols/puzzlepiece.svg"},
    {"questionmark.circle", ":/symbols/questionmark-circle.svg"},
    {"questionmark.circle.fill", ":/symbols/questionmark-circle-fill.svg"},
    {"questionmark.diamond", ":/symbols/questionmark-diamond.svg"},
    {"questionmark.square", ":/symbols/questionmark-square.svg"},
    {"record.circle", ":/symbols/record-circle.svg"},
    {"rectangle.bottomthird.inset.filled", ":/symbols/rectangle-bottomthird-inset-filled.svg"},
    {"rectangle.connected.to.line.below", ":/symbols/rectangle-connected-to-line-below.svg"},
    {"rectangle.split.2x1", ":/symbols/rectangle-split-2x1.svg"},
    {"scribble.variable", ":/symbols/scribble-variable.svg"},
    {"shippingbox", ":/symbols/shippingbox.svg"},
    {"sidebar.right", ":/symbols/sidebar-right.svg"},
    {"slider.horizontal.3", ":/symbols/slider-horizontal-3.svg"},
    {"speaker.wave.2", ":/symbols/speaker-wave-2.svg"},
    {"square.and.arrow.down", ":/symbols/square-and-arrow-down.svg"},
    {"square.and.arrow.down.on.square", ":/symbols/square-and-arrow-down-on-square.svg"},
    {"square.and.arrow.up", ":/symbols/square-and-arrow-up.svg"},
    {"square.split.2x1", ":/symbols/square-split-2x1.svg"},
    {"square.split.bottomrightquarter", ":/symbols/square-split-quarter.svg"},
    {"square.stack.3d.up", ":/symbols/square-stack-3d-up.svg"},
    {"star", ":/symbols/star.svg"},
    {"star.fill", ":/symbols/star-fill.svg"},
    {"stethoscope", ":/symbols/stethoscope.svg"},
    {"stop.circle", ":/symbols/stop-circle.svg"},
    {"stop.fill", ":/symbols/stop-fill.svg"},
    {"tablecells", ":/symbols/tablecells.svg"},
    {"text.bubble", ":/symbols/text-bubble.svg"},
    {"textformat", ":/symbols/textformat.svg"},
    {"trash", ":/symbols/trash.svg"},
    {"tray", ":/symbols/tray.svg"},
    {"tray.and.arrow.down", ":/symbols/tray-and-arrow-down.svg"},
    {"waveform", ":/symbols/waveform.svg"},
    {"waveform.path", ":/symbols/waveform-path.svg"},
    {"waveform.path.ecg", ":/symbols/waveform-ecg.svg"},
    {"waveform.path.ecg.rectangle", ":/symbols/waveform-ecg-rectangle.svg"},
    {"web.camera", ":/symbols/web-camera.svg"},
    {"xmark.circle", ":/symbols/xmark-circle.svg"},
    {"xmark.octagon", ":/symbols/xmark-octagon.svg"},
    {"xmark.octagon.fill", ":/symbols/xmark-octagon-fill.svg"},
}};

const Entry* find(std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The symbol's drawing, black on transparent, `pixels` square: read and
// drawn once for each size, whatever colours it is then tinted in.
const QImage& shape(const Entry& entry, int pixels) {
  static std::map<std::pair<const Entry*, int>, QImage> shapes;
  auto [at, added] = shapes.try_emplace({&entry, pixels});
  if (added) {
    QSvgRenderer renderer{QString::fromLatin1(entry.file)};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    at->second = image;
  }
  return at->second;
}

// Draws a symbol in the palette's colours for each mode at any size.
class SymbolEngine final : public QIconEngine {
 public:
  SymbolEngine(std::string_view name, std::optional<QColor> colour) : name_(name), colour_(std::move(colour)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPixmap pm = pixmapFor(rect.size(), mode, painter->device()->devicePixelRatioF());
    painter->drawPixmap(rect, pm);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override { return pixmapFor(size, mode, 1.0); }
  QIconEngine* clone() const override { return new SymbolEngine(*this); }

 private:
  QPixmap pixmapFor(const QSize& size, QIcon::Mode mode, qreal ratio) const {
    const QPalette palette = QApplication::palette();
    QColor c = colour_.value_or(palette.color(QPalette::WindowText));
    if (mode == QIcon::Disabled) c = palette.color(QPalette::Disabled, QPalette::WindowText);
    QPixmap pm = symbolPixmap(name_, std::min(size.width(), size.height()), c, ratio);
    return pm;
  }
  std::string_view name_;
  std::optional<QColor> colour_;
};
}  // namespace symbol_table

bool hasSymbol(std::string_view name) { return symbol_table::find(name) != nullptr; }

std::vector<std::string_view> symbolNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : symbol_table::entries) names.push_back(entry.name);
  return names;
}

QPixmap symbolPixmap(std::string_view name, int size, const QColor& colour, qreal devicePixelRatio) {
  const auto* entry = symbol_table::find(name);
  if (!entry || size <= 0) return {};
  const int pixels = qRound(size * devicePixelRatio);
  // Drawing an SVG costs far more than a lookup: rows that show the same
  // symbol share one drawing.
  QString key = QStringLiteral("pollwick-symbol:");
  key += QLatin1StringView(entry->file);
  key += u':';
  key += QString::number(pixels);
  key += u':';
  key += QString::number(colour.rgba());
  key += u':';
  key += QString::number(devicePixelRatio, 'g', QLocale::FloatingPointShortest);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QImage image = symbol_table::shape(*entry, pixels);
  {
    // The drawings are black on transparent: keep their shape, take the colour.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon symbolIcon(std::string_view name) {
  if (!hasSymbol(name)) return {};
  return QIcon(new symbol_table::SymbolEngine(name, std::nullopt));
}

QIcon symbolIcon(std::string_view name, const QColor& colour) {
  if (!hasSymbol(name)) return {};
  return QIcon(new symbol_table::SymbolEngine(name, colour));
}

}  // namespace pollwick::ui
