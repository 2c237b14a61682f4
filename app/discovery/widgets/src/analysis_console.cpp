#include "pollwick/ui_discovery/analysis_console.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QHeaderView>
#include <QPainter>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_discovery/analysis_console_rows.hpp"
#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/console_view.hpp"

namespace pollwick::ui {

namespace texts = discovery_texts;

QColor analysisLevelColour(AnalysisLogLine::Level level, const QPalette& palette) {
  switch (discovery_pane::levelColour(level)) {
    case discovery_pane::LevelColour::secondary: return colour(Colour::secondaryLabel, palette);
    case discovery_pane::LevelColour::orange: return colour(Colour::orange, palette);
    case discovery_pane::LevelColour::red: return colour(Colour::red, palette);
    case discovery_pane::LevelColour::green: return colour(Colour::green, palette);
  }
  return colour(Colour::label, palette);
}

AnalysisLogModel::AnalysisLogModel(const Lab& lab, QObject* parent) : QAbstractListModel(parent), lab_(lab) {
  const auto& lines = lab_.discoveryLog();
  rows_ = lines.size();
  if (!lines.empty()) lastID_ = lines.back().id;
  connections_ += lab_.discoveryLog.connectChange([this] { follow(); });
}

void AnalysisLogModel::follow() {
  const auto& lines = lab_.discoveryLog();
  const discovery_pane::LogChange change = discovery_pane::logChange(rows_, lastID_, lines);
  switch (change.kind) {
    case discovery_pane::LogChange::Kind::none: return;
    case discovery_pane::LogChange::Kind::append:
      beginInsertRows({}, static_cast<int>(change.first), static_cast<int>(change.first + change.count - 1));
      rows_ = lines.size();
      lastID_ = lines.back().id;
      endInsertRows();
      return;
    case discovery_pane::LogChange::Kind::reset:
      beginResetModel();
      rows_ = lines.size();
      lastID_ = lines.empty() ? std::nullopt : std::optional<UUID>(lines.back().id);
      endResetModel();
      return;
  }
}

int AnalysisLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_);
}

const AnalysisLogLine& AnalysisLogModel::line(int row) const {
  return lab_.discoveryLog()[static_cast<std::size_t>(row)];
}

QVariant AnalysisLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() ||
      static_cast<std::size_t>(index.row()) >= lab_.discoveryLog().size()) {
    return {};
  }
  const AnalysisLogLine& l = line(index.row());
  switch (role) {
    case Qt::DisplayRole: return qstr(l.message);
    case Qt::AccessibleTextRole: return qstr(discovery_pane::levelTag(l.level)) + QLatin1Char(' ') + qstr(l.message);
    default: return {};
  }
}

namespace analysis_console_detail {
// Draws a row: the level's tag in its 64-point column, then the message.
class RowDelegate final : public QStyledItemDelegate {
 public:
  RowDelegate(const AnalysisLogModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {
    font_ = monospacedFont(texts::consoleFontSize);
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {200, AnalysisConsole::rowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.row() >= model_.rowCount()) return;
    const AnalysisLogLine& l = model_.line(index.row());
    const QPalette& pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    if (selected) painter->fillRect(option.rect, pal.color(QPalette::Highlight));
    painter->setFont(font_);
    const QFontMetrics metrics(font_);
    const QRect r = option.rect.adjusted(10, 0, -10, 0);
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : colour(Colour::label, pal);
    const int baseline = r.top() + (r.height() + metrics.ascent() - metrics.descent()) / 2;
    int x = r.left();
    painter->setPen(selected ? text : analysisLevelColour(l.level, pal));
    painter->drawText(QPoint(x, baseline), qstr(discovery_pane::levelTag(l.level)));
    x += texts::consoleTagWidth + 8;
    painter->setPen(text);
    // The message as written, kept to its row.
    const QString message =
        metrics.elidedText(qstr(visibleText(l.message)), Qt::ElideRight, std::max(0, r.right() - x));
    painter->drawText(QPoint(x, baseline), message);
    painter->restore();
  }

 private:
  const AnalysisLogModel& model_;
  QFont font_;
};
}  // namespace analysis_console_detail

AnalysisConsole::AnalysisConsole(Lab& lab, QWidget* parent)
    : QWidget(parent), lab_(lab), model_(new AnalysisLogModel(lab, this)), list_(new QTableView(this)) {
  setObjectName(QStringLiteral("analysisConsole"));
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(10, 4, 10, 4);
  auto* title = new QLabel(tr("Analysis Console"), header);
  title->setObjectName(QStringLiteral("analysisConsoleTitle"));
  QFont titleFont = ui::font(TextStyle::callout);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  progress_ = new QProgressBar(header);
  progress_->setObjectName(QStringLiteral("analysisConsoleProgress"));
  progress_->setAccessibleName(qstr(texts::analysisProgressName));
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(texts::consoleProgressWidth);
  progress_->setMaximumHeight(10);
  clear_ = new QToolButton(header);
  clear_->setObjectName(QStringLiteral("clearAnalysisLog"));
  clear_->setAutoRaise(true);
  clear_->setIcon(symbolIcon("trash"));
  clear_->setIconSize(QSize(12, 12));
  clear_->setToolTip(tr("Clear"));
  clear_->setAccessibleName(tr("Clear"));
  headerRow->addWidget(title);
  headerRow->addWidget(progress_);
  headerRow->addStretch(1);
  headerRow->addWidget(clear_);

  list_->setObjectName(QStringLiteral("analysisLogList"));
  list_->setAccessibleName(tr("Analysis Console"));
  list_->setModel(model_);
  list_->setItemDelegate(new analysis_console_detail::RowDelegate(*model_, list_));
  list_->horizontalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setMinimumSectionSize(rowHeight);
  list_->verticalHeader()->setDefaultSectionSize(rowHeight);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setCornerButtonEnabled(false);
  // The headers and the corner button (hidden or off) still count among
  // the table's controls.
  list_->horizontalHeader()->setAccessibleName(tr("Columns"));
  list_->verticalHeader()->setAccessibleName(tr("Rows"));
  for (auto* button : list_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    button->setAccessibleName(tr("Select All"));
  }
  // The selected lines' messages, each kept to its line.
  setUpLogList(list_, [this](int row) { return qstr(visibleText(model_->line(row).message)); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  column->addWidget(horizontalDivider(this));
  column->addWidget(list_, 1);

  connect(clear_, &QToolButton::clicked, this, [this] { lab_.discoveryLog.set({}); });
  // A grown log brings its last line into view, wherever the list was.
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
    const int rows = model_->rowCount();
    // The last row is the bottom: scrollToBottom lays the new rows out
    // first, where scrollTo would measure the list as it was.
    if (rows > 0) list_->scrollToBottom();
  });
  watch(this, {&lab_.analysisRunning, &lab_.analysisProgress}, [this] { refresh(); });
  refresh();
}

void AnalysisConsole::refresh() {
  progress_->setVisible(lab_.analysisRunning());
  progress_->setValue(static_cast<int>(std::clamp(lab_.analysisProgress(), 0.0, 1.0) * 1000));
}

}  // namespace pollwick::ui
