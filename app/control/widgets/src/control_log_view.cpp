#include "pollwick/ui_control/control_log_view.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/app_control/control_texts.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {
namespace {

constexpr int kEntryRole = Qt::UserRole + 1;
constexpr int kInsetX = 8;
constexpr int kInsetY = 6;
constexpr int kLineGap = 3;
constexpr int kButtonGap = 4;

using Answer = ControlLogView::Answer;
constexpr std::array<Answer, 3> kAnswers{Answer::yes, Answer::noEffect, Answer::different};

QString answerTitle(Answer answer) {
  switch (answer) {
    case Answer::yes: return qstr(control_texts::yes);
    case Answer::noEffect: return qstr(control_texts::noEffect);
    case Answer::different: return qstr(control_texts::different);
  }
  return {};
}

VerificationRecord::Outcome outcomeOf(Answer answer) {
  switch (answer) {
    case Answer::yes: return VerificationRecord::Outcome::confirmed;
    case Answer::noEffect: return VerificationRecord::Outcome::noVisibleEffect;
    case Answer::different: return VerificationRecord::Outcome::differentEffect;
  }
  return VerificationRecord::Outcome::confirmed;
}

QFont nameFont() {
  QFont f = font(TextStyle::callout);
  f.setWeight(QFont::Medium);
  return f;
}

// One drawn line under the first: its text, font and colour.
struct Line {
  QString text;
  QFont font;
  Colour colour;
  bool wraps = false;  // a message wraps; the other lines are short
  int height = 0;
};

// What one row draws, and where.
struct RowShape {
  control_texts::LogRow row;
  QString time;
  std::vector<Line> lines;
  int height = 0;
  int questionTop = 0;  // the question line's top, when the row asks
  int buttonsTop = 0;   // the buttons' top: beside the question, or under it where they don't fit
  int buttonsLeft = 0;  // from the row's left edge
  int buttonHeight = 0;
};

RowShape shapeOf(const ControlLogEntry& entry, bool editable, int width) {
  RowShape s;
  s.row = control_texts::logRow(entry, editable);
  const auto ms = static_cast<qint64>(entry.result.date.unixSeconds() * 1000.0);
  s.time = QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat);
  const QFont mono = monospacedFont(TextStyle::caption);
  const QFont caption = font(TextStyle::caption);
  if (!s.row.duration.empty()) s.lines.push_back({qstr(s.row.duration), mono, Colour::secondaryLabel});
  if (!s.row.response.empty()) s.lines.push_back({qstr(s.row.response), mono, Colour::label});
  if (!s.row.message.empty()) s.lines.push_back({qstr(s.row.message), caption, Colour::secondaryLabel, true});
  if (!s.row.observed.empty()) s.lines.push_back({qstr(s.row.observed), caption, Colour::secondaryLabel});
  int y = kInsetY + QFontMetrics(nameFont()).height();
  const int room = std::max(40, width - 2 * kInsetX);
  for (Line& line : s.lines) {
    const QFontMetrics fm(line.font);
    line.height = line.wraps ? fm.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, line.text).height()
                             : fm.height();
    y += kLineGap + line.height;
  }
  if (s.row.asks) {
    const QFontMetrics fm(caption);
    s.buttonHeight = fm.height() + 6;
    s.questionTop = y + kLineGap;
    const int question = fm.horizontalAdvance(qstr(control_texts::question)) + kButtonGap * 2;
    int buttons = 0;
    for (Answer answer : kAnswers) buttons += fm.horizontalAdvance(answerTitle(answer)) + 16 + kButtonGap;
    if (question + buttons <= room) {
      s.buttonsTop = s.questionTop;
      s.buttonsLeft = kInsetX + question;
    } else {
      s.buttonsTop = s.questionTop + s.buttonHeight + kLineGap;
      s.buttonsLeft = kInsetX;
    }
    y = s.buttonsTop + s.buttonHeight;
  }
  s.height = y + kInsetY;
  return s;
}

// The answer buttons of a row drawn in `rect`.
std::array<QRect, 3> buttonRects(const RowShape& s, const QRect& rect) {
  const QFontMetrics fm(font(TextStyle::caption));
  int x = rect.left() + s.buttonsLeft;
  std::array<QRect, 3> out;
  for (std::size_t i = 0; i < kAnswers.size(); ++i) {
    const int w = fm.horizontalAdvance(answerTitle(kAnswers[i])) + 16;
    out[i] = QRect(x, rect.top() + s.buttonsTop, w, s.buttonHeight);
    x += w + kButtonGap;
  }
  return out;
}

class ControlLogDelegate final : public QStyledItemDelegate {
 public:
  ControlLogDelegate(ControlStudio& studio, QObject* parent) : QStyledItemDelegate(parent), studio_(studio) {}

  // The width rows are laid out for: the list's viewport.
  static int widthOf(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
    return option.rect.width();
  }

  const ControlLogEntry* entryAt(const QModelIndex& index) const {
    const auto row = static_cast<std::size_t>(index.data(kEntryRole).toInt());
    return row < studio_.log().size() ? &studio_.log()[row] : nullptr;
  }

  // A list of any length is laid out again on every insertion: the heights
  // are kept per entry, for the width, the question and the answer they were
  // worked out for.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ControlLogEntry* entry = entryAt(index);
    if (entry == nullptr) return {};
    const int width = widthOf(option);
    const bool editable = studio_.logEditable();
    Height& kept = heights_[entry->id];
    if (kept.height == 0 || kept.width != width || kept.editable != editable || kept.checked != entry->checked) {
      kept = {width, editable, entry->checked, shapeOf(*entry, editable, width).height};
    }
    return {option.rect.width(), kept.height};
  }
  void forgetHeights() { heights_.clear(); }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ControlLogEntry* entry = entryAt(index);
    if (entry == nullptr) return;
    const RowShape s = shapeOf(*entry, studio_.logEditable(), option.rect.width());
    const QPalette& palette = option.palette;
    painter->save();
    const QRect r = option.rect;
    const int width = r.width() - 2 * kInsetX;
    int y = r.top() + kInsetY;

    // Name, status, time of day.
    QFontMetrics nameMetrics(nameFont());
    const QString time = s.time;
    const QFontMetrics calloutMetrics(font(TextStyle::callout));
    const int timeWidth = calloutMetrics.horizontalAdvance(time);
    const QString status = qstr(s.row.status);
    const int statusWidth = calloutMetrics.horizontalAdvance(status);
    const int nameRoom = std::max(0, width - timeWidth - statusWidth - 16);
    const QString name = nameMetrics.elidedText(qstr(s.row.name), Qt::ElideRight, nameRoom);
    painter->setFont(nameFont());
    painter->setPen(colour(Colour::label, palette));
    painter->drawText(QRect(r.left() + kInsetX, y, nameRoom, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    const int statusX = r.left() + kInsetX + nameMetrics.horizontalAdvance(name) + 6;
    painter->setFont(ui::font(TextStyle::callout));
    painter->setPen(colour(s.row.passed ? Colour::green : Colour::red, palette));
    painter->drawText(QRect(statusX, y, statusWidth + 2, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, status);
    painter->setPen(colour(Colour::secondaryLabel, palette));
    painter->drawText(QRect(r.right() - kInsetX - timeWidth, y, timeWidth + 1, nameMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter, time);
    y += nameMetrics.height();

    for (const Line& line : s.lines) {
      y += kLineGap;
      const QFontMetrics fm(line.font);
      painter->setFont(line.font);
      painter->setPen(colour(line.colour, palette));
      if (line.wraps) {
        painter->drawText(QRect(r.left() + kInsetX, y, width, line.height), Qt::AlignLeft | Qt::TextWordWrap, line.text);
      } else {
        painter->drawText(QRect(r.left() + kInsetX, y, width, line.height), Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(line.text, Qt::ElideRight, width));
      }
      y += line.height;
    }

    if (s.row.asks) {
      painter->setFont(ui::font(TextStyle::caption));
      painter->setPen(colour(Colour::label, palette));
      painter->drawText(QRect(r.left() + kInsetX, r.top() + s.questionTop, width, s.buttonHeight),
                        Qt::AlignLeft | Qt::AlignVCenter, qstr(control_texts::question));
      const auto rects = buttonRects(s, r);
      QStyle* style = option.widget ? option.widget->style() : QApplication::style();
      for (std::size_t i = 0; i < kAnswers.size(); ++i) {
        QStyleOptionButton button;
        button.rect = rects[i];
        button.text = answerTitle(kAnswers[i]);
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        button.palette = palette;
        button.fontMetrics = QFontMetrics(font(TextStyle::caption));
        style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
      }
    }
    painter->setPen(colour(Colour::separator, palette));
    painter->drawLine(r.left() + kInsetX, r.bottom(), r.right() - kInsetX, r.bottom());
    painter->restore();
  }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const ControlLogEntry* entry = entryAt(index);
    if (entry == nullptr) return false;
    const RowShape s = shapeOf(*entry, studio_.logEditable(), option.rect.width());
    if (!s.row.asks) return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const auto rects = buttonRects(s, option.rect);
    for (std::size_t i = 0; i < kAnswers.size(); ++i) {
      if (rects[i].contains(at)) {
        const UUID id = entry->id;
        studio_.answer(id, outcomeOf(kAnswers[i]));
        return true;
      }
    }
    return false;
  }

 private:
  struct Height {
    int width = 0;
    bool editable = false;
    std::optional<VerificationRecord::Outcome> checked;
    int height = 0;
  };
  ControlStudio& studio_;
  mutable std::unordered_map<UUID, Height> heights_;
};

}  // namespace

ControlLogModel::ControlLogModel(ControlStudio& studio, QObject* parent) : QAbstractListModel(parent), studio_(studio) {
  // Rows are inserted at the top, one at a time, without a reset.
  connections_ += studio_.entryAboutToBeInserted().connect([this] { beginInsertRows({}, 0, 0); });
  connections_ += studio_.entryInserted().connect([this] { endInsertRows(); });
  connections_ += studio_.entryChanged().connect([this](std::size_t row) {
    const QModelIndex at = index(static_cast<int>(row));
    Q_EMIT dataChanged(at, at);
  });
  connections_ += studio_.logAboutToBeCleared().connect([this] { beginResetModel(); });
  connections_ += studio_.logCleared().connect([this] { endResetModel(); });
}

int ControlLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(studio_.log().size());
}

QVariant ControlLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == kEntryRole) return index.row();
  const ControlLogEntry& entry = studio_.log()[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    const auto row = control_texts::logRow(entry, false);
    return qstr(row.name + " " + row.status);
  }
  return {};
}

ControlLogView::ControlLogView(ControlStudio& studio, QWidget* parent)
    : QWidget(parent), studio_(studio), model_(new ControlLogModel(studio, this)) {
  setObjectName(QStringLiteral("controlLog"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 8, 8, 8);
  auto* title = new QLabel(qstr(control_texts::resultsTitle), this);
  title->setFont(ui::font(TextStyle::headline));
  header->addWidget(title);
  header->addStretch(1);
  auto* clear = new QPushButton(qstr(control_texts::clear), this);
  clear->setObjectName(QStringLiteral("clearLog"));
  connect(clear, &QPushButton::clicked, this, [this] { studio_.clearLog(); });
  header->addWidget(clear);
  layout->addLayout(header);
  layout->addWidget(horizontalDivider(this));

  stack_ = new QStackedWidget(this);
  empty_ = new EmptyState("list.bullet.rectangle", qstr(control_texts::noCommandsTitle),
                          qstr(control_texts::noCommandsMessage), stack_);
  empty_->setObjectName(QStringLiteral("noCommands"));
  list_ = new QListView(stack_);
  list_->setObjectName(QStringLiteral("controlLogList"));
  list_->setAccessibleName(qstr(control_texts::resultsTitle));
  list_->setModel(model_);
  auto* delegate = new ControlLogDelegate(studio_, list_);
  list_->setItemDelegate(delegate);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setUniformItemSizes(false);
  list_->setResizeMode(QListView::Adjust);
  list_->setWordWrap(true);
  list_->setFrameShape(QFrame::NoFrame);
  stack_->addWidget(empty_);
  stack_->addWidget(list_);
  layout->addWidget(stack_, 1);

  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { showEmptyOrList(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this, delegate] {
    delegate->forgetHeights();
    showEmptyOrList();
  });
  showEmptyOrList();
}

void ControlLogView::showEmptyOrList() {
  stack_->setCurrentWidget(studio_.log().empty() ? static_cast<QWidget*>(empty_) : list_);
}

void ControlLogView::refresh() {
  list_->doItemsLayout();
  list_->viewport()->update();
}

QRect ControlLogView::answerRect(int row, Answer answer) const {
  if (row < 0 || static_cast<std::size_t>(row) >= studio_.log().size()) return {};
  const QRect rect = list_->visualRect(model_->index(row));
  const RowShape s = shapeOf(studio_.log()[static_cast<std::size_t>(row)], studio_.logEditable(), rect.width());
  if (!s.row.asks) return {};
  const auto rects = buttonRects(s, rect);
  for (std::size_t i = 0; i < kAnswers.size(); ++i) {
    if (kAnswers[i] == answer) return rects[i];
  }
  return {};
}

}  // namespace pollwick::ui
