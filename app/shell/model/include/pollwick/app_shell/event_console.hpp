#pragma once

// The event console: the application's running log of what it did and saw
// (devices coming and going, requests sent, warnings, errors), oldest first,
// at most 5000 lines. Main-thread only; every part of the application writes
// to it through AppModel::appendConsole.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/signal.hpp"

namespace pollwick {

// The console's lines and the notifications a view follows. Observers of
// `connectChange` hear each change: an append, then (past the limit) the
// trimming of the oldest lines as a second change, and every clear, even of
// an empty console. The finer signals say what changed, so a table can insert
// and remove rows instead of starting over.
class EventConsole final : public ChangeSource {
 public:
  static constexpr std::size_t maxEntries = 5000;

  // Receives a copy of every message, without its level, as one line (its
  // control and bidirectional-override characters shown as U+FFFD; the
  // application passes the system log; tests a recorder or nothing).
  using LogSink = std::function<void(std::string_view message)>;
  using WallClock = std::function<Date()>;

  explicit EventConsole(LogSink log = {}, WallClock now = &Date::now);
  EventConsole(const EventConsole&) = delete;
  EventConsole& operator=(const EventConsole&) = delete;

  // Appends a line with a new id and the current date; then, past
  // maxEntries, removes the oldest lines so the newest maxEntries remain; then
  // logs the message. Never refuses a message; text that is not UTF-8 is
  // made so.
  void append(ConsoleEntry::Level level, std::string_view message);
  // Removes every line, notifying even when there was none.
  void clear();

  const std::deque<ConsoleEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ConsoleEntry& operator[](std::size_t index) const { return entries_[index]; }
  // Raised by every change.
  std::uint64_t revision() const { return revision_; }

  // The line just appended (it is already the last entry).
  const Signal<ConsoleEntry>& appended() const { return appended_; }
  // How many of the oldest lines were just removed from the front.
  const Signal<std::size_t>& trimmed() const { return trimmed_; }
  // Every line was just removed.
  const Signal<>& cleared() const { return cleared_; }
  [[nodiscard]] Connection connectChange(std::function<void()> observer) const override {
    return changed_.connect(std::move(observer));
  }

 private:
  void changed();

  LogSink log_;
  WallClock now_;
  std::deque<ConsoleEntry> entries_;
  std::uint64_t revision_ = 0;
  Signal<ConsoleEntry> appended_;
  Signal<std::size_t> trimmed_;
  Signal<> cleared_;
  Signal<> changed_;
};

// A log sink that writes each message to syslog(3) at LOG_INFO under the
// identifier "quillorypollwick" (skipped by syslog when the info level is
// masked).
EventConsole::LogSink systemLogSink();

}  // namespace pollwick
