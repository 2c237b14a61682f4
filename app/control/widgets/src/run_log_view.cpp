#include "pollwick/ui_control/run_log_view.hpp"

#include <algorithm>

#include <QAbstractTableModel>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "pollwick/app_control/test_sequences.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

// The log's lines as four columns: time, step, level and message.
class RunLogModel final : public QAbstractTableModel {
 public:
  enum Column { time, step, level, message, columns };

  explicit RunLogModel(QObject* parent) : QAbstractTableModel(parent) {
    mono_ = monospacedFont(TextStyle::caption);
    levelFont_ = ui::font(TextStyle::captionSemibold);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TestLogEntry& e = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole: {
        const sequences::RunLogRow row = sequences::runLogRow(e);
        switch (index.column()) {
          case time: return qstr(row.time);
          case step: return qstr(row.step);
          case level: return qstr(row.level);
          default: return qstr(row.message);
        }
      }
      case Qt::FontRole:
        return index.column() == level ? levelFont_ : mono_;
      case Qt::ForegroundRole:
        if (index.column() == time || index.column() == step) return colour(Colour::secondaryLabel);
        if (index.column() == level) return colour(levelColour(e.level));
        return {};
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
      default:
        return {};
    }
  }

  static Colour levelColour(TestLogEntry::Level level) {
    switch (level) {
      case TestLogEntry::Level::info: return Colour::secondaryLabel;
      case TestLogEntry::Level::pass: return Colour::green;
      case TestLogEntry::Level::fail:
      case TestLogEntry::Level::error: return Colour::red;
      case TestLogEntry::Level::stop: return Colour::orange;
    }
    return Colour::secondaryLabel;
  }

  // True when the number of lines changed.
  bool setEntries(const std::vector<TestLogEntry>& entries) {
    const std::size_t shown = entries_.size();
    if (shown == entries.size() && (shown == 0 || (entries.front().id == entries_.front().id &&
                                                   entries.back().id == entries_.back().id))) {
      return false;
    }
    const bool extends = shown > 0 && entries.size() > shown && entries.front().id == entries_.front().id &&
                         entries[shown - 1].id == entries_.back().id;
    if (extends) {
      beginInsertRows({}, static_cast<int>(shown), static_cast<int>(entries.size() - 1));
      entries_.insert(entries_.end(), entries.begin() + static_cast<std::ptrdiff_t>(shown), entries.end());
      endInsertRows();
    } else {
      beginResetModel();
      entries_ = entries;
      endResetModel();
    }
    return entries.size() != shown;
  }

  void append(const TestLogEntry& entry) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    entries_.push_back(entry);
    endInsertRows();
  }

  const std::vector<TestLogEntry>& entries() const { return entries_; }

 private:
  std::vector<TestLogEntry> entries_;
  QFont mono_;
  QFont levelFont_;
};

RunLogView::RunLogView(std::vector<TestLogEntry> entries, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("runLog"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = new QLabel(qstr(sequences::runLogTitle), this);
  QFont titleFont = ui::font(TextStyle::callout);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(title);
  layout->addWidget(horizontalDivider(this));

  model_ = new RunLogModel(this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("runLogTable"));
  table_->setAccessibleName(qstr(sequences::runLogTitle));
  table_->setModel(model_);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setAccessibleName(QStringLiteral("Columns"));
  table_->verticalHeader()->setAccessibleName(QStringLiteral("Rows"));
  table_->setCornerButtonEnabled(false);
  for (auto* corner : table_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    corner->setAccessibleName(QStringLiteral("Select All"));
  }
  const QFontMetrics mono(monospacedFont(TextStyle::caption));
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(mono.height() + 4);
  auto* header = table_->horizontalHeader();
  header->setMinimumSectionSize(0);
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->resizeSection(RunLogModel::time, mono.horizontalAdvance(QStringLiteral("12345.679")) + 6);
  header->resizeSection(RunLogModel::step, 30 + 6);
  header->resizeSection(RunLogModel::level, 40 + 6);
  header->setStretchLastSection(true);
  // Copying takes the selected lines' messages in the log's order, one per
  // line, each with its control characters made visible.
  auto* copy = new QAction(table_);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  table_->addAction(copy);
  connect(copy, &QAction::triggered, this, [this] {
    QStringList lines;
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex& index : rows) {
      lines << qstr(visibleText(model_->entries()[static_cast<std::size_t>(index.row())].message));
    }
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  });
  layout->addWidget(table_, 1);
  model_->setEntries(entries);
}

RunLogView::~RunLogView() = default;

QAbstractItemModel* RunLogView::model() const { return model_; }

void RunLogView::setEntries(const std::vector<TestLogEntry>& entries) {
  if (model_->setEntries(entries)) followEnd();
}

void RunLogView::append(const TestLogEntry& entry) {
  model_->append(entry);
  followEnd();
}

void RunLogView::followEnd() {
  if (model_->rowCount() > 0) table_->scrollToBottom();
}

}  // namespace pollwick::ui
