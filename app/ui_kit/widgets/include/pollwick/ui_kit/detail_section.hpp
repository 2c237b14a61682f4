#pragma once

// The pieces of detail pages: label-and-value rows (`FactGrid`), section
// headings, titled sections of rows (`DetailSection`), and the date texts of
// detail rows in the user's locale.

#include <functional>
#include <string>
#include <vector>

#include <QLocale>
#include <QString>
#include <QWidget>

#include "pollwick/app_ui_kit/fact.hpp"
#include "pollwick/core/date.hpp"

class QLabel;
class QVBoxLayout;

namespace pollwick::ui {

class PlainLabel;

// The time of day of `date` in `locale`: hours, minutes and seconds, no
// date and no time zone.
QString timeOfDayText(const Date& date, const QLocale& locale);
// `date` in the locale's default date-and-time form: its short (numeric)
// date and its time in hours and minutes ("12/17/26 3:04 PM").
QString dateTimeText(const Date& date, const QLocale& locale);
// The date of `date` in the locale's abbreviated style, without a time: its
// long date without the weekday and with the short month name ("Dec 17,
// 2026", "17 Dec 2026", "17. Dez. 2026").
QString abbreviatedDateText(const Date& date, const QLocale& locale);
// The time of day beside an abbreviated date: shortened (hours and minutes,
// as lists show dates) or standard (with seconds, as inspectors and dialogs
// show them).
enum class TimeStyle { shortened, standard };
// `date` in the locale's abbreviated date style and its time in `time`
// style, without the time zone ("Dec 17, 2026 3:04 PM", "17. Dez. 2026
// 15:04", "17 déc. 2026 15:04:05").
QString abbreviatedDateTimeText(const Date& date, const QLocale& locale, TimeStyle time = TimeStyle::shortened);
// The words of many dates in one list, as `abbreviatedDateTimeText` words
// them in the user's locale with the shortened time: the locale, its formats
// and the time zone looked up once (local time asks the system each time),
// each second worded once.
std::function<std::string(Date)> listDateWords();
// A fact value's font rule: monospaced when it begins with "0x" or with a
// number of any script.
bool isMonospacedValue(const QString& value);

// Label-and-value rows, values as selectable plain text with an optional
// note below in the tertiary colour.
//  - page: labels trailing in the secondary colour, values monospaced and
//    secondary by the value rules (the device pages);
//  - compact: the system font at 11 points, labels 120 points wide at the
//    leading edge in the secondary colour, every value monospaced (the
//    transfer detail's rows).
class FactGrid final : public QWidget {
 public:
  enum class Style { page, compact };
  static constexpr int compactLabelWidth = 120;
  // The room a value has in the narrowest detail column.
  static constexpr int compactWrapWidth = 140;

  explicit FactGrid(const std::vector<device_texts::Fact>& facts, QWidget* parent = nullptr, Style style = Style::page);
  // Shows other values under the same labels (a grid without notes): true
  // when it did, false when the labels differ and a new grid is needed.
  bool setFacts(const std::vector<device_texts::Fact>& facts);
  // The value labels, in fact order.
  const std::vector<PlainLabel*>& values() const { return values_; }
  // The label column's width; grids of one page share the widest so their
  // values line up.
  int labelWidth() const;
  void setLabelWidth(int width);

 private:
  void showValue(PlainLabel* value, const device_texts::Fact& fact);

  Style style_;
  bool hasNotes_ = false;
  std::vector<PlainLabel*> labels_;
  std::vector<PlainLabel*> values_;
};

// A section heading: semibold, secondary colour, space above.
QLabel* sectionTitle(const QString& title, QWidget* parent);

// A titled section of a detail column: the title in capitals (caption,
// semibold, secondary), the content rows, then a divider with 2 points of
// space above it. It keeps no state and cannot be collapsed.
class DetailSection final : public QWidget {
 public:
  DetailSection(const QString& title, QWidget* parent = nullptr);
  // Compact rows of facts.
  FactGrid* addFacts(const std::vector<device_texts::Fact>& facts);
  // Content spanning the section's width.
  void addWidget(QWidget* widget);
  QVBoxLayout* content() const { return content_; }
  QLabel* titleLabel() const { return title_; }

 private:
  QLabel* title_;
  QVBoxLayout* content_;
};

}  // namespace pollwick::ui
