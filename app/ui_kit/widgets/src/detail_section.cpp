#include "pollwick/ui_kit/detail_section.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVBoxLayout>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace {

// The locale's long date without the weekday and with the short month name.
QString abbreviatedDateFormat(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::LongFormat);
  // The weekday with the separator that joins it to the rest, before or after.
  static const QRegularExpression weekday(QStringLiteral("dddd[,\\x{060C}\\s]*|[,\\x{060C}\\s]*dddd"));
  format.remove(weekday);
  format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
  return format.trimmed();
}

QString timeOfDayFormat(const QLocale& locale, TimeStyle style) {
  if (style == TimeStyle::standard) {
    // The long time without its zone, with seconds.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    format = format.trimmed();
    if (!format.contains(QLatin1String("ss"))) format += QLatin1String(":ss");
    return format;
  }
  // Some locales' short time (the C locale's among them) keeps the seconds:
  // drop them with the separator before them and any fraction after them.
  QString format = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[:.\\x{2236}]?s{1,2}(?:[.,]z{1,3})?"));
  format.remove(seconds);
  return format.trimmed();
}

QString joinedDateAndTime(const QString& date, const QString& time) { return date + QLatin1Char(' ') + time; }

}  // namespace

QString timeOfDayText(const Date& date, const QLocale& locale) {
  const auto ms = static_cast<qint64>(date.unixSeconds() * 1000.0);
  return locale.toString(QDateTime::fromMSecsSinceEpoch(ms).time(), timeOfDayFormat(locale, TimeStyle::standard));
}

QString dateTimeText(const Date& date, const QLocale& locale) {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0));
  return joinedDateAndTime(locale.toString(when.date(), QLocale::ShortFormat),
                           locale.toString(when.time(), timeOfDayFormat(locale, TimeStyle::shortened)));
}

QString abbreviatedDateText(const Date& date, const QLocale& locale) {
  const auto ms = static_cast<qint64>(date.unixSeconds() * 1000.0);
  return locale.toString(QDateTime::fromMSecsSinceEpoch(ms).date(), abbreviatedDateFormat(locale));
}

QString abbreviatedDateTimeText(const Date& date, const QLocale& locale, TimeStyle time) {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0));
  return joinedDateAndTime(locale.toString(when.date(), abbreviatedDateFormat(locale)),
                           locale.toString(when.time(), timeOfDayFormat(locale, time)));
}

std::function<std::string(Date)> listDateWords() {
  struct Words {
    QLocale locale;
    QString dateFormat = abbreviatedDateFormat(locale);
    QString timeFormat = timeOfDayFormat(locale, TimeStyle::shortened);
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::map<std::int64_t, std::string> said;
  };
  auto words = std::make_shared<Words>();
  return [words](Date date) {
    const auto second = static_cast<std::int64_t>(std::floor(date.unixSeconds()));
    auto [at, added] = words->said.try_emplace(second);
    if (added) {
      const QDateTime when =
          QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0), words->zone);
      at->second = joinedDateAndTime(words->locale.toString(when.date(), words->dateFormat),
                                     words->locale.toString(when.time(), words->timeFormat))
                       .toStdString();
    }
    return at->second;
  };
}

bool isMonospacedValue(const QString& value) {
  if (value.startsWith(QLatin1String("0x"))) return true;
  if (value.isEmpty()) return false;
  const char32_t first = value.at(0).isHighSurrogate() && value.size() > 1
                             ? QChar::surrogateToUcs4(value.at(0), value.at(1))
                             : value.at(0).unicode();
  return QChar::isNumber(first);
}

FactGrid::FactGrid(const std::vector<device_texts::Fact>& facts, QWidget* parent, Style style)
    : QWidget(parent), style_(style) {
  const bool compact = style == Style::compact;
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(compact ? 8 : 16);
  grid->setVerticalSpacing(compact ? 3 : 5);
  if (compact) {
    setFont(ui::font(TextStyle::small));
    grid->setColumnMinimumWidth(0, compactLabelWidth);
  }
  int row = 0;
  for (const auto& fact : facts) {
    auto* label = new PlainLabel(qstr(fact.label), this);
    setTextColour(label, Colour::secondaryLabel);
    if (compact) label->setFixedWidth(compactLabelWidth);
    labels_.push_back(label);
    grid->addWidget(label, row, 0, (compact ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
    auto* value = new PlainLabel(this);
    value->setObjectName(QStringLiteral("factValue"));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAccessibleName(qstr(fact.label));
    if (compact) value->setFont(monospacedFont(TextStyle::small));
    showValue(value, fact);
    hasNotes_ = hasNotes_ || !fact.note.empty();
    values_.push_back(value);
    if (compact && fact.note.empty()) {
      // Wrapped values take the cell's width, and the height that gives.
      grid->addWidget(value, row, 1);
      ++row;
      continue;
    }
    auto* stack = new QVBoxLayout;
    stack->setSpacing(1);
    stack->addWidget(value);
    if (!fact.note.empty()) {
      auto* note = new PlainLabel(qstr(fact.note), this);
      note->setFont(ui::font(TextStyle::caption));
      setTextColour(note, Colour::tertiaryLabel);
      stack->addWidget(note);
    }
    grid->addLayout(stack, row, 1, Qt::AlignLeft | Qt::AlignTop);
    ++row;
  }
  if (compact) {
    grid->setColumnStretch(1, 1);
  } else {
    grid->setColumnStretch(2, 1);
  }
}

void FactGrid::showValue(PlainLabel* value, const device_texts::Fact& fact) {
  const QString text = qstr(fact.value);
  value->setText(text);
  if (style_ == Style::compact) {
    // Only a value wider than the narrowest column's room wraps (a wrapping
    // label costs a text layout per height asked).
    value->setWordWrap(QFontMetrics(value->font()).horizontalAdvance(text) > compactWrapWidth);
  } else if (isMonospacedValue(text)) {
    value->setFont(monospacedFont(TextStyle::body));
  }
  setTextColour(value, device_texts::isMissingText(fact.value) ? Colour::secondaryLabel : Colour::label);
}

bool FactGrid::setFacts(const std::vector<device_texts::Fact>& facts) {
  if (hasNotes_ || facts.size() != labels_.size()) return false;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (!facts[i].note.empty() || labels_[i]->text() != qstr(facts[i].label)) return false;
  }
  for (std::size_t i = 0; i < facts.size(); ++i) showValue(values_[i], facts[i]);
  return true;
}

int FactGrid::labelWidth() const {
  int width = 0;
  for (auto* label : labels_) width = std::max(width, label->sizeHint().width());
  return width;
}

void FactGrid::setLabelWidth(int width) { static_cast<QGridLayout*>(layout())->setColumnMinimumWidth(0, width); }

QLabel* sectionTitle(const QString& title, QWidget* parent) {
  auto* label = new PlainLabel(title, parent);
  QFont f = ui::font(TextStyle::body);
  f.setWeight(QFont::DemiBold);
  label->setFont(f);
  label->setContentsMargins(0, 10, 0, 0);
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

DetailSection::DetailSection(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  title_ = new PlainLabel(title.toUpper(), this);
  title_->setObjectName(QStringLiteral("detailSectionTitle"));
  title_->setFont(ui::font(TextStyle::captionSemibold));
  setTextColour(title_, Colour::secondaryLabel);
  column->addWidget(title_);
  content_ = new QVBoxLayout;
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(3);
  column->addLayout(content_);
  column->addSpacing(2);
  column->addWidget(horizontalDivider(this));
}

FactGrid* DetailSection::addFacts(const std::vector<device_texts::Fact>& facts) {
  auto* grid = new FactGrid(facts, this, FactGrid::Style::compact);
  content_->addWidget(grid);
  return grid;
}

void DetailSection::addWidget(QWidget* widget) { content_->addWidget(widget); }

}  // namespace pollwick::ui
