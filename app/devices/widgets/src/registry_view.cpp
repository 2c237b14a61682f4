#include "pollwick/ui_devices/registry_view.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pollwick/app_devices/registry_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/device_exports.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

namespace registry_view {

using registry_texts::RegistryColumn;

void addRows(QTreeWidgetItem* parent, QTreeWidget* tree, const RegistryProperty& property, const QFont& mono,
             const QColor& secondary) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  for (int c = 0; c < 3; ++c) {
    const auto column = static_cast<RegistryColumn>(c);
    item->setText(c, qstr(registry_texts::registryCell(property, column)));
    if (registry_texts::registryColumns()[static_cast<std::size_t>(c)].monospaced) item->setFont(c, mono);
  }
  item->setForeground(1, secondary);
  item->setToolTip(2, plainToolTipText(item->text(2)));
  if (const auto children = property.value.children()) {
    for (const RegistryProperty& child : *children) addRows(item, tree, child, mono, secondary);
  }
}

}  // namespace registry_view

using namespace registry_view;

RegistryView::RegistryView(AppModel& model, Dialogs& dialogs, USBDevice device, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), device_(std::move(device)), fetch_(model.mainExecutor()),
      filter_(new QLineEdit(this)), captured_(new QLabel(this)),
      refresh_(new QPushButton(symbolIcon("arrow.clockwise"), qstr(registry_texts::refreshTitle), this)),
      export_(new QPushButton(symbolIcon("square.and.arrow.up"), qstr(registry_texts::exportTitle), this)),
      tree_(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("registryView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(10, 6, 10, 6);
  filter_->setObjectName(QStringLiteral("registryFilter"));
  filter_->setPlaceholderText(qstr(registry_texts::filterPlaceholder));
  filter_->setAccessibleName(qstr(registry_texts::filterPlaceholder));
  filter_->setMaximumWidth(240);
  captured_->setObjectName(QStringLiteral("registryCaptured"));
  captured_->setFont(ui::font(TextStyle::caption));
  QPalette palette = captured_->palette();
  palette.setColor(QPalette::WindowText, colour(Colour::secondaryLabel));
  captured_->setPalette(palette);
  refresh_->setObjectName(QStringLiteral("registryRefresh"));
  export_->setObjectName(QStringLiteral("registryExport"));
  for (QWidget* w : {static_cast<QWidget*>(filter_), static_cast<QWidget*>(refresh_), static_cast<QWidget*>(export_)}) {
    w->setFont(ui::font(TextStyle::small));
  }
  bar->addWidget(filter_, 1);
  bar->addStretch(1);
  bar->addWidget(captured_);
  bar->addWidget(refresh_);
  bar->addWidget(export_);
  layout->addLayout(bar);
  layout->addWidget(horizontalDivider(this));
  layout->addWidget(tree_, 1);

  tree_->setObjectName(QStringLiteral("registryTree"));
  tree_->setAccessibleName(QStringLiteral("Registry Properties"));
  tree_->setColumnCount(3);
  QStringList titles;
  for (const auto& column : registry_texts::registryColumns()) titles << qstr(column.title);
  tree_->setHeaderLabels(titles);
  tree_->setAlternatingRowColors(true);
  tree_->setSelectionMode(QAbstractItemView::NoSelection);
  tree_->setUniformRowHeights(true);
  tree_->header()->setStretchLastSection(true);
  tree_->header()->setSectionsMovable(false);
  tree_->header()->setAccessibleName(QStringLiteral("Columns"));
  for (int c = 0; c < 2; ++c) {
    const auto& column = registry_texts::registryColumns()[static_cast<std::size_t>(c)];
    resizeSectionToFit(tree_->header(), c, column.idealWidth);
  }
  tree_->header()->setMinimumSectionSize(60);

  connect(filter_, &QLineEdit::textChanged, this, [this] { fillRows(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
  connect(export_, &QPushButton::clicked, this, [this] { exportJSON(); });
  showSnapshot(std::nullopt);
  refresh();
}

void RegistryView::setDevice(USBDevice device) {
  const bool other = device.id != device_.id;
  device_ = std::move(device);
  if (other) refresh();
}

void RegistryView::refresh() {
  auto backend = model_.backend();
  const std::uint64_t id = device_.id;
  QPointer<RegistryView> self(this);
  fetch_.request([backend, id] { return backend->registrySnapshot(id); },
                 [self](std::optional<RegistryEntrySnapshot> snapshot) {
                   if (self) self->showSnapshot(std::move(snapshot));
                 });
}

void RegistryView::showSnapshot(std::optional<RegistryEntrySnapshot> snapshot) {
  snapshot_ = std::move(snapshot);
  export_->setEnabled(snapshot_.has_value());
  captured_->setVisible(snapshot_.has_value());
  if (snapshot_) {
    const auto ms = static_cast<qint64>(snapshot_->capturedAt.unixSeconds() * 1000.0);
    const QString time = QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat);
    captured_->setText(qstr(registry_texts::capturedText(time.toStdString())));
  }
  fillRows();
}

void RegistryView::fillRows() {
  tree_->clear();
  const QFont mono = monospacedFont(TextStyle::body);
  const QColor secondary = colour(Colour::secondaryLabel);
  const std::string filter = filter_->text().toStdString();
  for (const RegistryProperty* p : registry_texts::shownProperties(snapshot_, filter)) {
    addRows(nullptr, tree_, *p, mono, secondary);
  }
}

void RegistryView::exportJSON() {
  if (!snapshot_) return;
  std::string text;
  try {
    text = registry_texts::snapshotJSON(*snapshot_);
  } catch (const json::JSONFailure&) {
    return;
  }
  const QString name = qstr(device_exports::registryFileName(device_));
  saveDataWithPanel(dialogs_, window(), Bytes(text.begin(), text.end()), name, contentTypeForName(name));
}

}  // namespace pollwick::ui
