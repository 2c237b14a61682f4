#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "external_tools.hpp"
#include "pollwick/core/settings.hpp"
#include "screens.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace ui_kit_screens {
QWidget* kit() {
  auto* panel = new QWidget;
  auto* column = new QVBoxLayout(panel);
  auto* row = new QHBoxLayout;
  row->addWidget(new ui::SegmentedControl(QStringLiteral("Search"), {QStringLiteral("Hex"), QStringLiteral("Text")}));
  auto* stepper = new ui::Stepper(QStringLiteral("Interval"), 0, 100, 10);
  stepper->setSuffix(QStringLiteral(" ms"));
  stepper->setValue(250);  // outside its range, shown as stored
  row->addWidget(stepper);
  row->addWidget(new ui::Badge(QStringLiteral("HID"), ui::colour(ui::Colour::green)));
  row->addWidget(new ui::Badge(QStringLiteral("Withheld"), ui::colour(ui::Colour::orange)));
  row->addStretch(1);
  column->addLayout(row);
  auto* symbols = new ui::FlowLayout(nullptr, 10, 6);
  for (const auto name : ui::symbolNames()) {
    auto* label = new QLabel;
    label->setPixmap(ui::symbolPixmap(name, 20, ui::colour(ui::Colour::label)));
    label->setToolTip(ui::plainToolTipText(ui::qstr(name)));
    symbols->addWidget(label);
  }
  column->addLayout(symbols);
  column->addWidget(new ui::PlainLabel(QStringLiteral("Device text stays plain: <b>Keys & Co</b>")));
  column->addWidget(new ui::EmptyState("exclamationmark.triangle", QStringLiteral("No Device Selected"),
                                       QStringLiteral("Choose a device in the sidebar to see its descriptors.")),
                    1);
  return panel;
}
// The descriptors of the first recorded device of the shared fixtures: its
// device descriptor and every configuration set. Without the fixtures, a
// made-up configuration set of the same shape.
std::shared_ptr<const Bytes> recordedDescriptors() {
  for (const auto& file : testing::umockdevRecordings()) {
    for (const auto& device : testing::readUmockdevRecording(file)) {
      if (device.descriptors.size() > 18) return std::make_shared<const Bytes>(device.descriptors);
    }
  }
  return std::make_shared<const Bytes>(Bytes{
      0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01,
      0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x32, 0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x00,
      0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00, 0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A});
}

QWidget* hexCanvas() {
  auto* view = new ui::HexView;
  const auto bytes = recordedDescriptors();
  // The configuration descriptor selected, its interface a secondary range,
  // a search match on the endpoint descriptor's type, and the bytes that
  // differ from a copy with two changed bytes.
  std::vector<HexRange> matches;
  for (std::size_t i = 0; i + 1 < bytes->size(); ++i) {
    if ((*bytes)[i] == 0x07 && (*bytes)[i + 1] == 0x05) matches.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i) + 2});
  }
  view->setInput({bytes, HexRange{18, 27}, HexRange{27, 36}, matches, {20, 21}});
  return view;
}

QWidget* hexCanvasEnd() {
  auto* view = new ui::HexView;
  auto bytes = std::make_shared<Bytes>(std::size_t{16} << 20);
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7);
  view->setInput({bytes, HexRange{static_cast<std::int64_t>(bytes->size()) - 5, static_cast<std::int64_t>(bytes->size())}});
  return view;
}

// Settings of the screenshots' inspectors, in a private folder; the last
// reading chosen is UInt16, big-endian.
Settings& screenSettings() {
  static testing::TemporaryFolder folder("pollwick-screens-settings-");
  static Settings settings(folder.path() / "settings.json", std::make_shared<ManualExecutor>());
  settings.setText(ui::HexInspector::interpretationKey, "uint16");
  settings.setText(ui::HexInspector::byteOrderKey, "big");
  return settings;
}

void search(QWidget* widget, const QString& text, int steps) {
  auto* inspector = static_cast<ui::HexInspector*>(widget);
  auto* query = inspector->findChild<QLineEdit*>(QStringLiteral("query"));
  query->setText(text);
  Q_EMIT query->textEdited(text);
  for (int i = 0; i < steps; ++i) inspector->stepMatch(+1);
}

QWidget* hexInspector() {
  auto* inspector = new ui::HexInspector(screenSettings());
  const auto bytes = recordedDescriptors();
  auto other = std::make_shared<Bytes>(*bytes);
  (*other)[20] ^= 0x10;
  (*other)[21] ^= 0x01;
  other->resize(other->size() - 4);
  inspector->setPayload({bytes, other, QStringLiteral("the previous read"), [](HexRange) {}});
  return inspector;
}

QWidget* hexInspectorEnd() {
  auto* inspector = new ui::HexInspector(screenSettings());
  auto bytes = std::make_shared<Bytes>(std::size_t{16} << 20);
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7);
  inspector->setPayload({bytes});
  return inspector;
}

void scrollToEnd(QWidget* widget) {
  auto* view = static_cast<ui::HexView*>(widget);
  view->scrollToOffset(view->byteCount() - 1);
}
}  // namespace ui_kit_screens

void addUiKitScreens(std::vector<Screen>& screens) {
  screens.push_back({"ui-kit", QSize(640, 360), ui_kit_screens::kit, {}});
  screens.push_back({"hex-canvas-configuration", QSize(720, 300), ui_kit_screens::hexCanvas, {}});
  screens.push_back({"hex-canvas-16mib-end", QSize(720, 300), ui_kit_screens::hexCanvasEnd, ui_kit_screens::scrollToEnd});
  screens.push_back({"hex-inspector-configuration", QSize(720, 320), ui_kit_screens::hexInspector,
                     [](QWidget* w) { ui_kit_screens::search(w, QStringLiteral("09 04 ?? 00"), 1); }});
  screens.push_back({"hex-inspector-invalid-pattern", QSize(720, 200), ui_kit_screens::hexInspector,
                     [](QWidget* w) { ui_kit_screens::search(w, QStringLiteral("09 0"), 0); }});
  screens.push_back({"hex-inspector-16mib-end", QSize(720, 320), ui_kit_screens::hexInspectorEnd,
                     [](QWidget* w) {
                       // Everything selected, seen at the end.
                       auto* inspector = static_cast<ui::HexInspector*>(w);
                       ui_kit_screens::search(w, QStringLiteral("F9 00 07"), 0);
                       inspector->view()->selectAll();
                       inspector->view()->scrollToOffset(inspector->view()->byteCount() - 1);
                     }});
}

}  // namespace pollwick::screens
