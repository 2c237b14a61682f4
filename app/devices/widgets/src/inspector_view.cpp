#include "pollwick/ui_devices/inspector_view.hpp"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/device_exports_menu.hpp"

namespace pollwick::ui {

namespace inspector_view {

// Wrapped text in `font` and `role`'s colour.
PlainLabel* hint(const QString& value, QFont font, Colour role, QWidget* parent) {
  auto* label = new PlainLabel(value, parent);
  label->setFont(font);
  label->setWordWrap(true);
  setTextColour(label, role);
  return label;
}

// The same, selectable: a fact to copy.
PlainLabel* text(const QString& value, QFont font, Colour role, QWidget* parent) {
  auto* label = hint(value, std::move(font), role, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace inspector_view

using namespace inspector_view;

InspectorView::InspectorView(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  setObjectName(QStringLiteral("inspectorView"));
  setAccessibleName(QStringLiteral("Inspector"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  watch(this,
        {&model_.selection, &model_.tableDevice, &model_.inspectedField, &model_.inspectedDescriptor, &model_.devices,
         &model_.favorites},
        [this] { refresh(); });
  refresh();
}

void InspectorView::refresh() {
  ++refreshes_;
  favorite_ = nullptr;
  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("inspectorBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  const auto& selection = model_.selection();
  std::optional<USBDevice> device;
  const bool deviceSelected = selection && selection->kind == WorkspaceSelection::Kind::device;
  const bool rowChosen = selection && selection->kind == WorkspaceSelection::Kind::devices && model_.tableDevice();
  if (deviceSelected) device = model_.deviceWithRegistryID(selection->registryID);
  if (rowChosen) device = model_.deviceWithRegistryID(*model_.tableDevice());
  content_ = inspector_column::choose({
      .deviceSelected = deviceSelected || rowChosen,
      .analyzerSelected = selection && selection->kind == WorkspaceSelection::Kind::descriptorFile,
      .fieldInspected = model_.inspectedField().has_value(),
      .deviceConnected = device.has_value(),
  });
  switch (content_) {
    case inspector_column::Content::field: {
      const auto& descriptor = model_.inspectedDescriptor();
      showField(*model_.inspectedField(), descriptor ? &*descriptor : nullptr, column);
      break;
    }
    case inspector_column::Content::device: showDevice(*device, column); break;
    case inspector_column::Content::placeholder: {
      // Not selectable, which is also far cheaper to measure while the
      // window is first laid out.
      auto* placeholder = hint(qstr(inspector_column::placeholderText), ui::font(TextStyle::callout),
                               Colour::secondaryLabel, body);
      placeholder->setObjectName(QStringLiteral("inspectorPlaceholder"));
      column->addWidget(placeholder);
      break;
    }
  }
  column->addStretch(1);
  // The old content goes with the widget it replaces.
  setWidget(body);
}

void InspectorView::showField(const DescriptorField& field, const ParsedDescriptor* descriptor, QVBoxLayout* column) {
  QWidget* body = column->parentWidget();
  auto* name = text(qstr(field.name.view()), monospacedFont(TextStyle::headline), Colour::label, body);
  name->setObjectName(QStringLiteral("fieldName"));
  column->addWidget(name);
  if (descriptor) {
    column->addWidget(text(qstr(descriptor->name.view()), ui::font(TextStyle::caption), Colour::secondaryLabel, body));
  }
  column->addWidget(new FactGrid(inspector_column::fieldFacts(field), body));
  if (!field.meaning.empty()) {
    column->addWidget(text(qstr(field.meaning.view()), ui::font(TextStyle::callout), Colour::label, body));
  }
  if (!field.bits.empty()) {
    column->addWidget(sectionTitle(QStringLiteral("Bits"), body));
    for (const BitField& bits : field.bits) {
      auto* row = new QWidget(body);
      row->setObjectName(QStringLiteral("bitRow"));
      auto* stack = new QVBoxLayout(row);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(1);
      auto* line = new QHBoxLayout;
      line->setSpacing(6);
      line->addWidget(text(qstr(inspector_column::bitLabel(bits)), monospacedFont(TextStyle::caption),
                           Colour::secondaryLabel, row));
      QFont medium = ui::font(TextStyle::caption);
      medium.setWeight(QFont::Medium);
      auto* bitName = text(qstr(bits.name.view()), medium, Colour::label, row);
      bitName->setWordWrap(false);
      line->addWidget(bitName);
      line->addStretch(1);
      line->addWidget(
          text(qstr(inspector_column::bitValue(bits)), monospacedFont(TextStyle::caption), Colour::label, row));
      stack->addLayout(line);
      stack->addWidget(text(qstr(bits.meaning.view()), ui::font(TextStyle::caption), Colour::secondaryLabel, row));
      if (bits.violation) {
        auto* violation = text(qstr(*bits.violation), ui::font(TextStyle::caption), Colour::orange, row);
        violation->setObjectName(QStringLiteral("bitViolation"));
        stack->addWidget(violation);
      }
      column->addWidget(row);
    }
  }
  if (descriptor) {
    column->addWidget(sectionTitle(QStringLiteral("Specification"), body));
    column->addWidget(text(qstr(descriptor->reference.view()), ui::font(TextStyle::caption), Colour::secondaryLabel, body));
  }
}

void InspectorView::showDevice(const USBDevice& device, QVBoxLayout* column) {
  QWidget* body = column->parentWidget();
  auto* name = text(qstr(device.displayName()), ui::font(TextStyle::headline), Colour::label, body);
  name->setObjectName(QStringLiteral("deviceName"));
  column->addWidget(name);
  column->addWidget(text(qstr(device.vidPidText()), monospacedFont(TextStyle::caption), Colour::secondaryLabel, body));
  column->addWidget(new FactGrid(inspector_column::deviceFacts(device), body));
  column->addWidget(sectionTitle(qstr(inspector_column::dataSourcesTitle), body));
  column->addWidget(
      text(qstr(inspector_column::dataSourcesText()), ui::font(TextStyle::caption), Colour::secondaryLabel, body));
  auto* buttons = new QHBoxLayout;
  favorite_ = new QPushButton(qstr(inspector_column::favoriteTitle(model_.isFavorite(device))), body);
  favorite_->setObjectName(QStringLiteral("favoriteButton"));
  favorite_->setFont(ui::font(TextStyle::small));
  const std::uint64_t id = device.id;
  connect(favorite_, &QPushButton::clicked, this, [this, id] {
    if (const auto now = model_.deviceWithRegistryID(id)) model_.toggleFavorite(*now);
  });
  buttons->addWidget(favorite_);
  auto* copy = new QPushButton(tr("Copy Details"), body);
  copy->setObjectName(QStringLiteral("copyDetailsButton"));
  copy->setFont(ui::font(TextStyle::small));
  connect(copy, &QPushButton::clicked, this, [this, id] {
    if (const auto now = model_.deviceWithRegistryID(id)) copyDeviceDetails(*now);
  });
  buttons->addWidget(copy);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

QStringList InspectorView::shownTexts() const {
  QStringList out;
  if (!widget()) return out;
  for (const QLabel* label : widget()->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) out << label->text();
  }
  return out;
}

}  // namespace pollwick::ui
