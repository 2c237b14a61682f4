#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "screens.hpp"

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
}  // namespace ui_kit_screens

void addUiKitScreens(std::vector<Screen>& screens) {
  screens.push_back({"ui-kit", QSize(640, 360), ui_kit_screens::kit, {}});
}

}  // namespace pollwick::screens
