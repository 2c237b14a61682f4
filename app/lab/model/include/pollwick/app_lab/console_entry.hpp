#pragma once

// One line of the event console and its levels. The console itself is the
// application model's (app_shell/event_console.hpp); the workspace model
// writes to it through its owner (lab_owner.hpp).

#include <string>

#include "pollwick/core/date.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// One line of the console.
struct ConsoleEntry {
  // The kind of message: device connections use `connect`, removals
  // `disconnect`, requests the application sends to a device `request`.
  enum class Level { info, connect, disconnect, request, warning, error };

  UUID id;        // fresh for every entry
  Date date;      // wall clock, when it was appended
  Level level = Level::info;
  std::string message;  // the text as shown

  bool operator==(const ConsoleEntry&) const = default;
};

// Raw values equal the case names; titles are the same words.
inline constexpr auto consoleLevels = enumTable<ConsoleEntry::Level>({
    {ConsoleEntry::Level::info, "info", "info"},
    {ConsoleEntry::Level::connect, "connect", "connect"},
    {ConsoleEntry::Level::disconnect, "disconnect", "disconnect"},
    {ConsoleEntry::Level::request, "request", "request"},
    {ConsoleEntry::Level::warning, "warning", "warning"},
    {ConsoleEntry::Level::error, "error", "error"},
});

}  // namespace pollwick
