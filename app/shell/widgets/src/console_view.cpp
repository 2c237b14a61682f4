#include "pollwick/ui_shell/console_view.hpp"

#include <cmath>

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_shell/event_console.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

QString consoleLevelWord(ConsoleEntry::Level level) { return qstr(consoleLevels.rawValue(level)).toUpper(); }

QColor consoleLevelColour(ConsoleEntry::Level level, const QPalette& palette) {
  switch (level) {
    case ConsoleEntry::Level::info: return colour(Colour::secondaryLabel, palette);
    case ConsoleEntry::Level::connect: return colour(Colour::green, palette);
    case ConsoleEntry::Level::disconnect: return colour(Colour::orange, palette);
    case ConsoleEntry::Level::request: return colour(Colour::accent, palette);
    case ConsoleEntry::Level::warning: return colour(Colour::orange, palette);
    case ConsoleEntry::Level::error: return colour(Colour::red, palette);
  }
  return colour(Colour::label, palette);
}

QString consoleTimeText(const Date& date, const QLocale& locale) {
  // The locale's time with seconds, without its time zone, and milliseconds
  // after the seconds.
  QString format = locale.timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  format = format.trimmed();
  if (format.contains(QLatin1String("ss"))) {
    format.replace(QLatin1String("ss"), QLatin1String("ss.zzz"));
  } else {
    format += QLatin1String(":ss.zzz");
  }
  const auto ms = static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0));
  return locale.toString(QDateTime::fromMSecsSinceEpoch(ms).time(), format);
}

ConsoleListModel::ConsoleListModel(const EventConsole& console, QObject* parent)
    : QAbstractListModel(parent), console_(console), rows_(static_cast<int>(console.size())) {
  connections_ += console.appended().connect([this](const ConsoleEntry&) {
    beginInsertRows({}, rows_, rows_);
    ++rows_;
    endInsertRows();
  });
  connections_ += console.trimmed().connect([this](std::size_t count) {
    const int n = std::min(static_cast<int>(count), rows_);
    if (n <= 0) return;
    beginRemoveRows({}, 0, n - 1);
    rows_ -= n;
    endRemoveRows();
  });
  connections_ += console.cleared().connect([this] {
    beginResetModel();
    rows_ = 0;
    endResetModel();
  });
}

int ConsoleListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

const ConsoleEntry& ConsoleListModel::entry(int row) const { return console_[static_cast<std::size_t>(row)]; }

QVariant ConsoleListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.row() >= static_cast<int>(console_.size())) return {};
  const ConsoleEntry& e = entry(index.row());
  switch (role) {
    case Qt::DisplayRole: return qstr(e.message);
    case Qt::AccessibleTextRole:
      return consoleLevelWord(e.level) + QLatin1Char(' ') + qstr(e.message);
    default: return {};
  }
}

namespace console_view_detail {
// Draws a row: time, level word in its column, message.
class RowDelegate final : public QStyledItemDelegate {
 public:
  RowDelegate(const ConsoleListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {
    font_ = monospacedFont(TextStyle::caption);
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {200, ConsoleView::rowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.row() >= static_cast<int>(model_.rowCount())) return;
    const ConsoleEntry& e = model_.entry(index.row());
    const QPalette& pal = option.palette;
    painter->save();
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, pal.color(QPalette::Highlight));
    painter->setFont(font_);
    const QFontMetrics metrics(font_);
    const QRect r = option.rect.adjusted(8, 0, -8, 0);
    const QString time = consoleTimeText(e.date, option.locale);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : colour(Colour::label, pal);
    // The baseline of the first text line, shared by every item of the row.
    const int baseline = r.top() + (r.height() + metrics.ascent() - metrics.descent()) / 2;
    int x = r.left();
    painter->setPen(selected ? text : colour(Colour::secondaryLabel, pal));
    painter->drawText(QPoint(x, baseline), time);
    x += metrics.horizontalAdvance(time) + 8;
    painter->setPen(selected ? text : consoleLevelColour(e.level, pal));
    painter->drawText(QPoint(x, baseline), consoleLevelWord(e.level));
    x += 78 + 8;
    painter->setPen(text);
    const QString message = metrics.elidedText(qstr(e.message), Qt::ElideRight, std::max(0, r.right() - x));
    painter->drawText(QPoint(x, baseline), message);
    painter->restore();
  }

 private:
  const ConsoleListModel& model_;
  QFont font_;
};
}  // namespace console_view_detail

void setUpLogList(QAbstractItemView* list, std::function<QString(int row)> lineText) {
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* copy = new QAction(ConsoleView::tr("Copy"), list);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  list->addAction(copy);
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  QObject::connect(copy, &QAction::triggered, list, [list, lineText = std::move(lineText)] {
    QModelIndexList rows = list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (const QModelIndex& row : rows) lines << lineText(row.row());
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  });
}

ConsoleView::ConsoleView(EventConsole& console, QWidget* parent)
    : QWidget(parent), console_(console), model_(new ConsoleListModel(console, this)), list_(new QListView(this)) {
  setObjectName(QStringLiteral("consoleView"));
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(10, 3, 10, 3);
  auto* title = new QLabel(tr("Event Console"), header);
  title->setFont(ui::font(TextStyle::captionSemibold));
  QPalette titlePalette = title->palette();
  titlePalette.setColor(QPalette::WindowText, colour(Colour::secondaryLabel, titlePalette));
  title->setPalette(titlePalette);
  clear_ = new QToolButton(header);
  clear_->setObjectName(QStringLiteral("clearConsole"));
  clear_->setAutoRaise(true);
  clear_->setIcon(symbolIcon("trash"));
  clear_->setIconSize(QSize(12, 12));
  clear_->setToolTip(tr("Clear"));
  clear_->setAccessibleName(tr("Clear Console"));
  headerRow->addWidget(title);
  headerRow->addStretch(1);
  headerRow->addWidget(clear_);

  QFrame* divider = horizontalDivider(this);

  list_->setObjectName(QStringLiteral("consoleList"));
  list_->setAccessibleName(tr("Event Console"));
  list_->setModel(model_);
  list_->setItemDelegate(new console_view_detail::RowDelegate(*model_, list_));
  list_->setUniformItemSizes(true);
  // The selected lines' messages as plain text (each kept to its line).
  setUpLogList(list_, [this](int row) { return qstr(visibleText(model_->entry(row).message)); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  column->addWidget(divider);
  column->addWidget(list_, 1);

  connect(clear_, &QToolButton::clicked, this, [this] { console_.clear(); });
  watch(this, {&console_}, [this] { follow(); });
}

std::optional<UUID> ConsoleView::lastId() const {
  if (console_.empty()) return std::nullopt;
  return console_.entries().back().id;
}

void ConsoleView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!appeared_) {
    // The value the view first sees is not followed: it starts at the top.
    appeared_ = true;
    lastSeen_ = lastId();
  }
}

void ConsoleView::follow() {
  const auto last = lastId();
  if (!appeared_ || last == lastSeen_) return;
  lastSeen_ = last;
  if (!last || model_->rowCount() == 0) return;
  list_->scrollTo(model_->index(model_->rowCount() - 1), QAbstractItemView::PositionAtBottom);
}

}  // namespace pollwick::ui
