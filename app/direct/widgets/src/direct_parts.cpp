#include "pollwick/ui_direct/direct_parts.hpp"

#include <algorithm>

#include <QAbstractTableModel>
#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

using direct_pane::Tone;

QColor toneColour(Tone tone) {
  switch (tone) {
    case Tone::primary:
      return colour(Colour::label);
    case Tone::green:
      return colour(Colour::green);
    case Tone::orange:
      return colour(Colour::orange);
    case Tone::red:
      return colour(Colour::red);
    case Tone::secondary:
      break;
  }
  return colour(Colour::secondaryLabel);
}

namespace direct_parts_detail {

// A label drawn in a tone.
void setTone(QWidget* widget, Tone tone) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, toneColour(tone));
  palette.setColor(QPalette::Text, toneColour(tone));
  widget->setPalette(palette);
}

// Two lines, left-aligned, 1 point apart: the title on one line, the
// caption below in the secondary colour.
QWidget* twoLines(const std::string& title, const std::string& caption, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(1);
  auto* top = new PlainLabel(qstr(visibleText(title)), box);
  top->setObjectName(QStringLiteral("title"));
  top->setMinimumWidth(0);
  top->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* bottom = new PlainLabel(qstr(caption), box);
  bottom->setObjectName(QStringLiteral("caption"));
  bottom->setFont(ui::font(TextStyle::caption));
  bottom->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextColour(bottom, Colour::secondaryLabel);
  column->addWidget(top);
  column->addWidget(bottom);
  return box;
}

constexpr int sessionRole = Qt::UserRole + 1;

// A symbol beside a text, both in a tone; the text wraps.
QWidget* symbolLine(std::string_view symbol, Tone tone, const QString& text, TextStyle style, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* icon = new QLabel(row);
  icon->setObjectName(QStringLiteral("symbol"));
  icon->setPixmap(symbolPixmap(symbol, 14, toneColour(tone), row->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop);
  auto* label = new PlainLabel(text, row);
  label->setObjectName(QStringLiteral("text"));
  label->setFont(font(style));
  label->setWordWrap(true);
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  return row;
}

PlainLabel* caption(const QString& text, QWidget* parent, bool monospaced) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(monospaced ? monospacedFont(TextStyle::caption) : ui::font(TextStyle::caption));
  label->setWordWrap(true);
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

// One cell of the ladder: the tinted, outlined box with the symbol and the
// title cut to one line.
class LadderCellWidget final : public QWidget {
 public:
  LadderCellWidget(direct_pane::LadderCell cell, QWidget* parent) : QWidget(parent), cell_(std::move(cell)) {
    setObjectName(QStringLiteral("stageCell"));
    setFont(ui::font(TextStyle::caption));
    QFont f = font();
    f.setWeight(QFont::Medium);
    setFont(f);
    plainToolTip(this, qstr(visibleText(cell_.detail)));
    setAccessibleName(qstr(cell_.title));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {direct_pane::ladderColumnMinimumWidth, fontMetrics().height() + 10}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The title as drawn in the cell's width.
  QString shownTitle() const {
    return fontMetrics().elidedText(qstr(cell_.title), Qt::ElideRight, width() - 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = toneColour(cell_.tone);
    QColor fill = tint;
    fill.setAlphaF(0.10F);
    QColor border = tint;
    border.setAlphaF(0.35F);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const int side = 14;
    painter.drawPixmap(QRect(6, (height() - side) / 2, side, side),
                       symbolPixmap(cell_.symbol, side, tint, devicePixelRatioF()));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(26, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, shownTitle());
  }

 private:
  direct_pane::LadderCell cell_;
};

}  // namespace direct_parts_detail

namespace dp = direct_parts_detail;

// ---- Sidebar ----

DirectSidebar::DirectSidebar(direct_pane::DirectWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace), tree_(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("directSidebar"));
  tree_->setObjectName(QStringLiteral("directSidebarList"));
  tree_->setAccessibleName(tr("Devices and sessions"));
  tree_->setHeaderHidden(true);
  tree_->header()->setAccessibleName(tr("Columns"));
  tree_->setRootIsDecorated(false);
  tree_->setIndentation(8);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setFrameShape(QFrame::NoFrame);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(tree_);

  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (rebuilding_) return;
    const auto selected = tree_->selectedItems();
    std::optional<UUID> id;
    if (!selected.isEmpty()) {
      id = UUID::parse(selected.front()->data(0, dp::sessionRole).toString().toStdString());
    }
    workspace_.selectSession(id);
  });
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = tree_->itemAt(at);
    if (item == nullptr || item->parent() != sessions_) return;
    const auto id = UUID::parse(item->data(0, dp::sessionRole).toString().toStdString());
    if (!id) return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sessionContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(symbolIcon("trash"), qstr(direct_pane::trashItem), this, [this, id = *id] { askToTrash(id); });
    menu->popup(tree_->viewport()->mapToGlobal(at));
  });

  Lab& lab = workspace_.lab();
  watch(this, {&workspace_.model().devices, &lab.directSessions}, [this] { rebuild(); });
  watch(this, {&lab.currentDirectID}, [this] { showSelection(); });
  rebuild();
}

void DirectSidebar::askToTrash(const UUID& id) { workspace_.askToTrash(id); }

QTreeWidgetItem* DirectSidebar::sessionItem(const UUID& id) const {
  for (int i = 0; sessions_ != nullptr && i < sessions_->childCount(); ++i) {
    QTreeWidgetItem* item = sessions_->child(i);
    if (item->data(0, dp::sessionRole).toString() == qstr(id.text())) return item;
  }
  return nullptr;
}

QToolButton* DirectSidebar::newSessionButton(std::uint64_t deviceID) const {
  return tree_->findChild<QToolButton*>(QStringLiteral("newSession-%1").arg(deviceID));
}

void DirectSidebar::rebuild() {
  rebuilding_ = true;
  tree_->clear();
  const auto section = [this](std::string_view title) {
    auto* item = new QTreeWidgetItem(tree_, QStringList{qstr(title)});
    item->setFlags(Qt::ItemIsEnabled);
    QFont f = ui::font(TextStyle::captionSemibold);
    item->setFont(0, f);
    item->setForeground(0, colour(Colour::secondaryLabel));
    item->setExpanded(true);
    return item;
  };
  devices_ = section(direct_pane::devicesSection);
  Lab& lab = workspace_.lab();
  const auto devices =
      direct_pane::sidebarDevices(workspace_.model().devices(), [&lab](const USBDevice& d) { return lab.isBiometric(d); });
  if (devices.empty()) {
    auto* none = new QTreeWidgetItem(devices_, QStringList{qstr(direct_pane::noDeviceText)});
    none->setFlags(Qt::ItemIsEnabled);
    none->setForeground(0, colour(Colour::secondaryLabel));
  }
  for (const auto& row : devices) {
    auto* item = new QTreeWidgetItem(devices_);
    item->setFlags(Qt::ItemIsEnabled);
    auto* box = new QWidget(tree_);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->addWidget(dp::twoLines(row.title, row.subtitle, box), 1);
    auto* plus = new QToolButton(box);
    plus->setObjectName(QStringLiteral("newSession-%1").arg(row.device.id));
    plus->setAutoRaise(true);
    plus->setIcon(symbolIcon("plus.circle"));
    plus->setToolTip(qstr(direct_pane::newSessionHelp));
    plus->setAccessibleName(qstr(direct_pane::newSessionHelp));
    const USBDevice device = row.device;
    connect(plus, &QToolButton::clicked, this, [this, device] { workspace_.createSession(device); });
    layout->addWidget(plus);
    item->setSizeHint(0, box->sizeHint());
    tree_->setItemWidget(item, 0, box);
  }
  sessions_ = section(direct_pane::sessionsSection);
  for (const auto& row : direct_pane::sidebarSessions(lab.directSessions())) {
    auto* item = new QTreeWidgetItem(sessions_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(0, dp::sessionRole, qstr(row.id.text()));
    item->setData(0, Qt::AccessibleTextRole, qstr(visibleText(row.title)));
    QWidget* lines = dp::twoLines(row.title, row.subtitle, tree_);
    item->setSizeHint(0, lines->sizeHint());
    tree_->setItemWidget(item, 0, lines);
  }
  tree_->expandAll();
  rebuilding_ = false;
  showSelection();
}

void DirectSidebar::showSelection() {
  rebuilding_ = true;
  const auto current = workspace_.lab().currentDirectID();
  QTreeWidgetItem* item = current ? sessionItem(*current) : nullptr;
  if (item != nullptr) {
    tree_->setCurrentItem(item);
  } else {
    tree_->clearSelection();
  }
  rebuilding_ = false;
}

// ---- Header ----

DirectHeader::DirectHeader(QWidget* parent)
    : QWidget(parent),
      symbol_(new QLabel(this)),
      title_(new PlainLabel(this)),
      subtitle_(new PlainLabel(this)),
      badge_(new PlainLabel(qstr(direct_pane::biometricBadge), this)),
      lastRun_(new PlainLabel(this)) {
  setObjectName(QStringLiteral("directHeader"));
  symbol_->setObjectName(QStringLiteral("connectionSymbol"));
  title_->setObjectName(QStringLiteral("deviceName"));
  title_->setFont(ui::font(TextStyle::headline));
  subtitle_->setObjectName(QStringLiteral("connectionText"));
  subtitle_->setFont(ui::font(TextStyle::caption));
  setTextColour(subtitle_, Colour::secondaryLabel);
  badge_->setObjectName(QStringLiteral("biometricBadge"));
  QFont small = ui::font(TextStyle::captionSemibold);
  badge_->setFont(small);
  badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 4px; padding: 0 4px; }")
                            .arg(colour(Colour::orange).name()));
  lastRun_->setObjectName(QStringLiteral("lastRun"));
  lastRun_->setFont(ui::font(TextStyle::caption));
  setTextColour(lastRun_, Colour::secondaryLabel);

  auto* names = new QVBoxLayout;
  names->setSpacing(1);
  names->addWidget(title_);
  names->addWidget(subtitle_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(symbol_, 0, Qt::AlignVCenter);
  row->addLayout(names);
  row->addWidget(badge_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(lastRun_, 0, Qt::AlignVCenter);
}

void DirectHeader::setState(const direct_pane::HeaderState& state) {
  state_ = state;
  symbol_->setPixmap(symbolPixmap(state.symbol, 20, toneColour(state.symbolTone), devicePixelRatioF()));
  title_->setText(qstr(visibleText(state.title)));
  subtitle_->setText(qstr(state.subtitle));
  badge_->setVisible(state.biometric);
  lastRun_->setVisible(state.lastRun.has_value());
  if (state.lastRun) {
    const QString date = abbreviatedDateTimeText(*state.lastRun, QLocale(), TimeStyle::standard);
    lastRun_->setText(qstr(direct_pane::lastRunText(date.toStdString())));
  }
}

// ---- Ladder ----

StageLadder::StageLadder(QWidget* parent)
    : QWidget(parent), flow_(new FlowLayout(this, direct_pane::ladderSpacing, direct_pane::ladderSpacing)) {
  setObjectName(QStringLiteral("stageLadder"));
  flow_->setContentsMargins(10, 8, 10, 8);
}

void StageLadder::setCells(const std::vector<direct_pane::LadderCell>& cells) {
  if (cells == cells_ && widgets_.size() == cells.size()) return;
  cells_ = cells;
  for (QWidget* w : widgets_) delete w;
  widgets_.clear();
  for (const auto& cell : cells_) {
    auto* w = new dp::LadderCellWidget(cell, this);
    flow_->addWidget(w);
    widgets_.push_back(w);
  }
  fitColumns();
}

void StageLadder::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitColumns();
}

// As many columns as fit at 200 points or more; the cells share the width.
void StageLadder::fitColumns() {
  const QMargins m = flow_->contentsMargins();
  const int room = std::max(0, width() - m.left() - m.right());
  const int minimum = direct_pane::ladderColumnMinimumWidth;
  const int spacing = direct_pane::ladderSpacing;
  const int columns = std::max(1, (room + spacing) / (minimum + spacing));
  const int cellWidth = std::max(minimum, (room - (columns - 1) * spacing) / columns);
  for (QWidget* w : widgets_) w->setFixedWidth(cellWidth);
  updateGeometry();
}

// ---- Results ----

class ResultsView::StepModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void setRows(std::vector<direct_pane::StepRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const std::vector<direct_pane::StepRow>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(std::size(direct_pane::stepColumns));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return qstr(direct_pane::stepColumns[section].title);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
      case Qt::DisplayRole:
        switch (column) {
          case 0:
            return qstr(visibleText(row.step));
          case 1:
            return qstr(row.method);
          case 2:
            return qstr(row.result);
          case 3:
            return qstr(row.bytes);
          default:
            return row.status.empty() ? QStringLiteral("\u2014") : qstr(visibleText(row.status));
        }
      case Qt::ToolTipRole:
        if (column == 0) return plainToolTipText(qstr(visibleText(row.step)));
        if (column == 1) return plainToolTipText(qstr(row.method));
        if (column == 4 && !row.status.empty()) return plainToolTipText(qstr(visibleText(row.status)));
        return {};
      case Qt::ForegroundRole:
        if (column == 2) return toneColour(row.resultTone);
        if (column == 1 || column == 4) return colour(Colour::secondaryLabel);
        return {};
      case Qt::FontRole:
        if (column == 3) return monospacedFont(TextStyle::small);
        return {};
      default:
        return {};
    }
  }

 private:
  std::vector<direct_pane::StepRow> rows_;
};

ResultsView::ResultsView(direct_pane::DirectWorkspace& workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      stack_(new QStackedWidget(this)),
      empty_(new EmptyState(direct_pane::noResultsSymbol, qstr(direct_pane::noResultsTitle),
                            qstr(direct_pane::noResultsMessage), this)),
      table_(new QTableView(this)),
      steps_(new StepModel(this)),
      text_(new QWidget(this)),
      textColumn_(new QVBoxLayout(text_)) {
  setObjectName(QStringLiteral("resultsView"));
  empty_->setObjectName(QStringLiteral("noResults"));
  table_->setObjectName(QStringLiteral("stepTable"));
  table_->setAccessibleName(tr("Probe steps"));
  table_->setModel(steps_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setAccessibleName(tr("Rows"));
  table_->horizontalHeader()->setAccessibleName(tr("Columns"));
  table_->setCornerButtonEnabled(false);
  // The table's own corner button, for assistive tools.
  for (auto* corner : table_->findChildren<QAbstractButton*>()) corner->setAccessibleName(tr("Corner"));
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setMinimumHeight(160);
  for (int c = 0; c < static_cast<int>(std::size(direct_pane::stepColumns)); ++c) {
    table_->setColumnWidth(c, direct_pane::stepColumns[c].idealWidth);
  }
  table_->horizontalHeader()->setMinimumSectionSize(direct_pane::stepColumns[3].minimumWidth);

  text_->setObjectName(QStringLiteral("resultsText"));
  textColumn_->setContentsMargins(10, 10, 10, 10);
  textColumn_->setSpacing(12);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("resultsTextScroll"));
  scroll->setWidget(text_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAccessibleName(tr("Findings"));
  scroll->setMinimumHeight(120);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->setObjectName(QStringLiteral("resultsSplit"));
  split->setChildrenCollapsible(false);
  split->addWidget(table_);
  split->addWidget(scroll);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setSizes({300, 200});
  stack_->addWidget(empty_);
  stack_->addWidget(split);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(stack_);

  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (selecting_) return;
    const auto rows = table_->selectionModel()->selectedRows();
    workspace_.selectStep(rows.isEmpty() ? std::nullopt
                                         : std::optional<UUID>(steps_->rows()[static_cast<std::size_t>(
                                                                   rows.front().row())].id));
  });
  watch(this, {&workspace_.lab().directSelectedStep}, [this] { showSelection(); });
}

ResultsView::~ResultsView() = default;

void ResultsView::setSession(const DirectAnalysisSession* session) {
  const DirectProbeRun* run = session != nullptr ? session->lastRun() : nullptr;
  if (run == nullptr) {
    shownRun_.reset();
    selecting_ = true;
    steps_->setRows({});
    selecting_ = false;
    stack_->setCurrentIndex(0);
    return;
  }
  stack_->setCurrentIndex(1);
  if (shownRun_ == run->id) return;
  shownRun_ = run->id;
  selecting_ = true;
  steps_->setRows(direct_pane::stepRows(*run));
  selecting_ = false;
  buildText(*run);
  showSelection();
}

void ResultsView::buildText(const DirectProbeRun& run) {
  while (QLayoutItem* item = textColumn_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto* interfaces = new DetailSection(qstr(direct_pane::interfacesTitle), text_);
  interfaces->setObjectName(QStringLiteral("interfacesSection"));
  const auto blocks = direct_pane::interfaceBlocks(run);
  if (blocks.empty()) {
    interfaces->addWidget(dp::caption(qstr(direct_pane::noInterfacesText), interfaces));
  }
  for (const auto& block : blocks) {
    auto* box = new QWidget(interfaces);
    box->setObjectName(QStringLiteral("interfaceBlock"));
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(dp::symbolLine(block.opened ? "lock.open" : "hand.raised", block.opened ? Tone::green : Tone::orange,
                                    qstr(block.title), TextStyle::body, box));
    lines->addWidget(dp::caption(qstr(visibleText(block.reason)), box));
    if (block.owners) lines->addWidget(dp::caption(qstr(visibleText(*block.owners)), box));
    if (block.pipes) lines->addWidget(dp::caption(qstr(*block.pipes), box, true));
    interfaces->addWidget(box);
  }
  textColumn_->addWidget(interfaces);

  const auto sentences = [this](std::string_view title, const char* name, std::string_view symbol,
                                const std::vector<std::string>& lines) {
    auto* section = new DetailSection(qstr(title), text_);
    section->setObjectName(QString::fromLatin1(name));
    for (const auto& line : lines) {
      section->addWidget(dp::symbolLine(symbol, Tone::secondary, qstr(line), TextStyle::callout, section));
    }
    textColumn_->addWidget(section);
  };
  sentences(direct_pane::unknownTitle, "unknownSection", "questionmark.circle", direct_pane::unknownSentences(run));
  sentences(direct_pane::checkNextTitle(), "checkNextSection", "arrow.forward.circle",
            direct_pane::checkNextSentences(run));
  textColumn_->addStretch(1);
}

void ResultsView::showSelection() {
  const auto selected = workspace_.lab().directSelectedStep();
  const auto& rows = steps_->rows();
  const auto found = selected ? std::find_if(rows.begin(), rows.end(),
                                             [&](const direct_pane::StepRow& r) { return r.id == *selected; })
                              : rows.end();
  selecting_ = true;
  if (found == rows.end()) {
    table_->clearSelection();
  } else {
    table_->selectRow(static_cast<int>(found - rows.begin()));
  }
  selecting_ = false;
}

// ---- Probe options ----

ProbeOptionsForm::ProbeOptionsForm(direct_pane::DirectWorkspace& workspace, QWidget* parent)
    : QFrame(parent, Qt::Popup), workspace_(workspace) {
  namespace f = direct_pane::options_form;
  setObjectName(QStringLiteral("probeOptionsForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(f::popoverWidth);

  standard_ = new QCheckBox(qstr(f::standardRequests), this);
  standard_->setObjectName(QStringLiteral("standardRequests"));
  pipes_ = new QCheckBox(qstr(f::readInPipes), this);
  pipes_->setObjectName(QStringLiteral("readInPipes"));
  const auto stepperRow = [this](Stepper* stepper, QLabel*& label, const char* name) {
    stepper->setObjectName(QString::fromLatin1(name));
    stepper->setShowsValue(false);
    label = new PlainLabel(this);
    label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    auto* row = new QHBoxLayout;
    row->addWidget(label, 1);
    row->addWidget(stepper);
    return row;
  };
  timeout_ = new Stepper(tr("Read timeout"), DirectProbeOptions::readTimeoutMinMs, DirectProbeOptions::readTimeoutMaxMs,
                         f::timeoutStep, this);
  attempts_ = new Stepper(tr("Reads per IN pipe"), DirectProbeOptions::readAttemptsMin,
                          DirectProbeOptions::readAttemptsMax, f::attemptsStep, this);
  keep_ = new QCheckBox(qstr(f::keepLargePayloads), this);
  keep_->setObjectName(QStringLiteral("keepLargePayloads"));
  auto* note = new PlainLabel(qstr(f::note), this);
  note->setObjectName(QStringLiteral("optionsNote"));
  note->setFont(ui::font(TextStyle::caption));
  note->setWordWrap(true);
  setTextColour(note, Colour::secondaryLabel);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  column->addWidget(standard_);
  column->addWidget(pipes_);
  column->addLayout(stepperRow(timeout_, timeoutLabel_, "readTimeout"));
  column->addLayout(stepperRow(attempts_, attemptsLabel_, "readAttempts"));
  column->addWidget(keep_);
  column->addWidget(note);

  connect(standard_, &QCheckBox::clicked, this, [this](bool on) { workspace_.setStandardRequests(on); });
  connect(pipes_, &QCheckBox::clicked, this, [this](bool on) { workspace_.setReadInPipes(on); });
  connect(keep_, &QCheckBox::clicked, this, [this](bool on) { workspace_.setKeepLargeInboundPayloads(on); });
  connect(timeout_, &Stepper::valueChanged, this, [this](qint64 v) { workspace_.setReadTimeoutMs(v); });
  connect(attempts_, &Stepper::valueChanged, this, [this](qint64 v) { workspace_.setReadAttempts(v); });
  watch(this, {&workspace_.lab().directOptions}, [this] { refresh(); });
  refresh();
}

void ProbeOptionsForm::refresh() {
  namespace f = direct_pane::options_form;
  const DirectProbeOptions& o = workspace_.lab().directOptions();
  standard_->setChecked(o.standardRequests);
  pipes_->setChecked(o.readInPipes);
  keep_->setChecked(o.keepLargeInboundPayloads);
  timeout_->setValue(o.readTimeoutMs);
  attempts_->setValue(o.readAttempts);
  timeoutLabel_->setText(qstr(f::timeoutLabel(o.readTimeoutMs)));
  attemptsLabel_->setText(qstr(f::attemptsLabel(o.readAttempts)));
}

}  // namespace pollwick::ui
