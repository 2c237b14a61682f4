#pragma once

// The event console strip: a header with "Event Console" and a clear button,
// then every console line, oldest at the top, in rows 16 pixels high (time,
// level word in its colour, message). It follows the newest line as lines
// arrive once it has been shown, but never scrolls by itself on first show or
// on clear.

#include <functional>
#include <optional>

#include <QAbstractListModel>
#include <QColor>
#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/core/signal.hpp"

class QAbstractItemView;
class QListView;
class QToolButton;

namespace pollwick {
class EventConsole;
}

namespace pollwick::ui {

// "INFO", "CONNECT", ...: the level's raw value in upper case.
QString consoleLevelWord(ConsoleEntry::Level level);
QColor consoleLevelColour(ConsoleEntry::Level level, const QPalette& palette);
// The entry's time as the locale writes hours, minutes and seconds, with
// three digits of fractional seconds.
QString consoleTimeText(const Date& date, const QLocale& locale);

// Sets up `list` as a log's list: no frame, several lines selectable,
// scrolled by pixel, no horizontal scroll bar, and "Copy" (Ctrl+C and the
// row menu) putting the selected rows' `lineText` on the clipboard, one a
// line.
void setUpLogList(QAbstractItemView* list, std::function<QString(int row)> lineText);

// The console's lines as a list: rows are inserted, trimmed and reset as
// the console says, never rebuilt on each line.
class ConsoleListModel final : public QAbstractListModel {
 public:
  explicit ConsoleListModel(const EventConsole& console, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const ConsoleEntry& entry(int row) const;

 private:
  const EventConsole& console_;
  int rows_ = 0;
  Connections connections_;
};

class ConsoleView : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(ConsoleView)
 public:
  static constexpr int rowHeight = 16;

  // `console` (the application model's) must outlive the view; the clear
  // button empties it.
  explicit ConsoleView(EventConsole& console, QWidget* parent = nullptr);

  QListView* list() const { return list_; }
  ConsoleListModel* model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow();
  std::optional<UUID> lastId() const;

  EventConsole& console_;
  ConsoleListModel* model_;
  QListView* list_;
  QToolButton* clear_;
  bool appeared_ = false;
  std::optional<UUID> lastSeen_;
};

}  // namespace pollwick::ui
