#include "pollwick/ui_kit/label_height_memo.hpp"

#include <array>
#include <cstddef>
#include <memory>

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

namespace pollwick::ui {

namespace label_height_memo {

constexpr std::size_t keptWidths = 8;  // the widths of one label's first layout fit

bool keepable(const QLabel& label, LabelHeightMemo::Kept which) {
  const Qt::TextFormat format = label.textFormat();
  const bool ownMarkup = which == LabelHeightMemo::Kept::plainTextOrOwnMarkup && format == Qt::RichText;
  if (format != Qt::PlainText && !ownMarkup) return false;
  const QString text = label.text();
  return !text.isEmpty() && !text.contains(QLatin1Char('&'));
}

}  // namespace label_height_memo

struct LabelHeightMemo::Answers {
  // What the heights were measured with.
  QString text;
  QFont font;
  Qt::Alignment alignment;
  bool wordWrap = false;
  int indent = 0;
  int margin = 0;
  QMargins contents;
  int frameWidth = 0;
  QSize minimum;
  QSize maximum;
  Qt::TextFormat format = Qt::PlainText;
  Qt::TextInteractionFlags interaction;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  const QStyle* style = nullptr;

  struct Answer {
    int width = 0;
    int height = 0;
  };
  std::array<Answer, label_height_memo::keptWidths> answers{};
  std::size_t count = 0;  // answers held
  std::size_t next = 0;   // the one replaced when all are held

  bool describes(const QLabel& label) const {
    return label.text() == text && label.font() == font && label.alignment() == alignment &&
           label.wordWrap() == wordWrap && label.indent() == indent && label.margin() == margin &&
           label.contentsMargins() == contents && label.frameWidth() == frameWidth &&
           label.minimumSize() == minimum && label.maximumSize() == maximum && label.textFormat() == format &&
           label.textInteractionFlags() == interaction && label.layoutDirection() == direction &&
           label.style() == style;
  }

  void describe(const QLabel& label) {
    text = label.text();
    font = label.font();
    alignment = label.alignment();
    wordWrap = label.wordWrap();
    indent = label.indent();
    margin = label.margin();
    contents = label.contentsMargins();
    frameWidth = label.frameWidth();
    minimum = label.minimumSize();
    maximum = label.maximumSize();
    format = label.textFormat();
    interaction = label.textInteractionFlags();
    direction = label.layoutDirection();
    style = label.style();
    forget();
  }

  void forget() {
    count = 0;
    next = 0;
  }

  const Answer* find(int width) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (answers[i].width == width) return &answers[i];
    }
    return nullptr;
  }

  void add(int width, int height) {
    answers[next] = {width, height};
    next = (next + 1) % answers.size();
    if (count < answers.size()) ++count;
  }
};

LabelHeightMemo::LabelHeightMemo(Kept kept) : kept_(kept) {}
LabelHeightMemo::~LabelHeightMemo() = default;

int LabelHeightMemo::heightForWidth(const QLabel& label, int width) {
  if (!label_height_memo::keepable(label, kept_)) return label.QLabel::heightForWidth(width);
  if (!answers_) answers_ = std::make_unique<Answers>();
  if (!answers_->describes(label)) answers_->describe(label);
  if (const Answers::Answer* known = answers_->find(width)) return known->height;
  const int height = label.QLabel::heightForWidth(width);
  answers_->add(width, height);
  return height;
}

void LabelHeightMemo::noteEvent(const QEvent& event) {
  if (!answers_) return;
  switch (event.type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ScreenChangeInternal:
    case QEvent::Polish:  // a request to polish does nothing once this has come
      answers_->forget();
      break;
    default: break;
  }
}

}  // namespace pollwick::ui
