#include "pollwick/ui_devices/topology_view.hpp"


#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pollwick/app_devices/topology_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_kit/pane_toolbar.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace topology_view {

using topology_texts::TopologyColumn;
constexpr int idRole = Qt::UserRole + 1;

void addNode(QTreeWidgetItem* parent, QTreeWidget* tree, const TopologyNode& node, const QFont& mono,
             const QColor& secondary) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  for (int c = 0; c < 5; ++c) {
    item->setText(c, qstr(topology_texts::topologyCell(node, static_cast<TopologyColumn>(c))));
  }
  item->setData(0, idRole, QVariant::fromValue<qulonglong>(node.id));
  item->setIcon(0, QIcon(symbolPixmap(topology_texts::symbolName(node.kind), 16, secondary, tree->devicePixelRatioF())));
  item->setToolTip(0, plainToolTipText(item->text(0)));
  item->setToolTip(4, plainToolTipText(item->text(4)));
  item->setForeground(1, secondary);
  item->setForeground(4, secondary);
  item->setFont(3, mono);
  for (const TopologyNode& child : node.children) addNode(item, tree, child, mono, secondary);
}

}  // namespace topology_view

using namespace topology_view;

TopologyView::TopologyView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), deviceIDs_(topology_texts::deviceIDs(model.devices())),
      fetch_(model.mainExecutor()),
      refresh_(new QPushButton(symbolIcon("arrow.clockwise"), QStringLiteral("Refresh"), this)),
      export_(new QToolButton(this)), exportMenu_(new QMenu(export_)), tree_(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("topologyView"));
  auto* layout = paneWithToolbar(this, [this](QHBoxLayout* bar) {
    auto* caption = new PlainLabel(qstr(topology_texts::caption()), this);
    caption->setObjectName(QStringLiteral("topologyCaption"));
    caption->setFont(ui::font(TextStyle::caption));
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, colour(Colour::secondaryLabel));
    caption->setPalette(palette);
    refresh_->setObjectName(QStringLiteral("topologyRefresh"));
    export_->setObjectName(QStringLiteral("topologyExport"));
    export_->setText(QStringLiteral("Export"));
    export_->setIcon(symbolIcon("square.and.arrow.up"));
    export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    export_->setPopupMode(QToolButton::InstantPopup);
    exportMenu_->setObjectName(QStringLiteral("topologyExportMenu"));
    exportMenu_->addAction(QStringLiteral("Text\u2026"), this, [this] { exportText(); });
    exportMenu_->addAction(QStringLiteral("JSON\u2026"), this, [this] { exportJSON(); });
    export_->setMenu(exportMenu_);
    for (QWidget* w : {static_cast<QWidget*>(refresh_), static_cast<QWidget*>(export_)}) {
      w->setFont(ui::font(TextStyle::small));
    }
    bar->addWidget(caption, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    bar->addWidget(refresh_, 0, Qt::AlignVCenter);
    bar->addWidget(export_, 0, Qt::AlignVCenter);
  });
  layout->addWidget(tree_, 1);

  tree_->setObjectName(QStringLiteral("topologyTree"));
  tree_->setAccessibleName(QStringLiteral("Bus Topology"));
  tree_->setColumnCount(5);
  QStringList titles;
  for (const auto& column : topology_texts::topologyColumns()) titles << qstr(column.title);
  tree_->setHeaderLabels(titles);
  tree_->setAlternatingRowColors(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setUniformRowHeights(true);
  tree_->setIconSize(QSize(16, 16));
  tree_->header()->setAccessibleName(QStringLiteral("Columns"));
  tree_->header()->setStretchLastSection(true);
  for (std::size_t c = 0; c + 1 < topology_texts::topologyColumns().size(); ++c) {
    resizeSectionToFit(tree_->header(), static_cast<int>(c), topology_texts::topologyColumns()[c].idealWidth);
  }
  tree_->installEventFilter(this);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { activate(item); });
  connect(refresh_, &QPushButton::clicked, this, [this] { reload(); });
  watch(this, {&model_.devices}, [this] {
    auto ids = topology_texts::deviceIDs(model_.devices());
    if (ids == deviceIDs_) return;
    deviceIDs_ = std::move(ids);
    if (shown_) reload();
  });
}

void TopologyView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  reload();
}

void TopologyView::reload() {
  auto backend = model_.backend();
  QPointer<TopologyView> self(this);
  fetch_.request([backend] { return backend->topology(); },
                 [self](std::vector<TopologyNode> nodes) {
                   if (self) self->showNodes(std::move(nodes));
                 });
}

void TopologyView::showNodes(std::vector<TopologyNode> nodes) {
  const auto selected = selectedID();
  nodes_ = std::move(nodes);
  tree_->clear();
  const QFont mono = monospacedFont(TextStyle::body);
  const QColor secondary = colour(Colour::secondaryLabel);
  for (const TopologyNode& node : nodes_) addNode(nullptr, tree_, node, mono, secondary);
  tree_->expandAll();
  // A cell wider than its column's ideal width widens the column.
  for (int c = 1; c <= 3; ++c) {
    const int ideal = topology_texts::topologyColumns()[static_cast<std::size_t>(c)].idealWidth;
    tree_->resizeColumnToContents(c);
    if (tree_->columnWidth(c) < ideal) tree_->setColumnWidth(c, ideal);
  }
  if (selected) {
    if (QTreeWidgetItem* item = itemOf(*selected)) tree_->setCurrentItem(item);
  }
}

std::optional<std::uint64_t> TopologyView::selectedID() const {
  const auto items = tree_->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  return items.first()->data(0, idRole).toULongLong();
}

QTreeWidgetItem* TopologyView::itemOf(std::uint64_t id) const {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    if ((*it)->data(0, idRole).toULongLong() == id) return *it;
  }
  return nullptr;
}

bool TopologyView::activate(const QTreeWidgetItem* item) {
  if (!item) return false;
  return topology_texts::openDevice(model_, item->data(0, idRole).toULongLong());
}

void TopologyView::exportText() {
  saveTextWithPanel(dialogs_, window(), topology_texts::topologyText(nodes_), qstr(topology_texts::textFileName));
}

void TopologyView::exportJSON() {
  std::string text;
  try {
    text = topology_texts::topologyJSON(nodes_);
  } catch (const json::JSONFailure&) {
    return;
  }
  const QString name = qstr(topology_texts::jsonFileName);
  saveDataWithPanel(dialogs_, window(), Bytes(text.begin(), text.end()), name, contentTypeForName(name));
}

bool TopologyView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && tree_->currentItem()) {
      activate(tree_->currentItem());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pollwick::ui
