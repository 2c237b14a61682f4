#include "pollwick/app_shell/event_console.hpp"

#include <syslog.h>

#include <mutex>
#include <utility>

#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"

namespace pollwick {

EventConsole::EventConsole(LogSink log, WallClock now) : log_(std::move(log)), now_(std::move(now)) {}

void EventConsole::changed() {
  ++revision_;
  changed_.emit();
}

void EventConsole::append(ConsoleEntry::Level level, std::string_view message) {
  entries_.push_back(ConsoleEntry{UUID::random(), now_(), level, validUTF8(message)});
  // Kept for the log, where it is one line: an observer may append lines of
  // its own meanwhile.
  const std::string logged = log_ ? visibleText(entries_.back().message) : std::string();
  changed();
  appended_.emit(entries_.back());
  if (entries_.size() > maxEntries) {
    const std::size_t excess = entries_.size() - maxEntries;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(excess));
    changed();
    trimmed_.emit(excess);
  }
  if (log_) log_(logged);
}

void EventConsole::clear() {
  entries_.clear();
  changed();
  cleared_.emit();
}

EventConsole::LogSink systemLogSink() {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("quillorypollwick", LOG_PID, LOG_USER); });
  return [](std::string_view message) {
    const std::string text(message);
    ::syslog(LOG_INFO, "%s", text.c_str());
  };
}

}  // namespace pollwick
