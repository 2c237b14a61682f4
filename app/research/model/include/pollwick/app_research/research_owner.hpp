#pragma once

// What the research controller asks of the application model that owns it:
// the event console, the main window's pane, the version it writes into
// lock records and the workspace model. The application model implements
// it and hands the controller a weak reference once it is built; until then
// (and once it is gone) console lines and pane switches are skipped.

#include <string_view>

#include "pollwick/app_lab/console_entry.hpp"

namespace pollwick {

class Lab;

class ResearchOwner {
 public:
  virtual void appendConsole(ConsoleEntry::Level level, std::string_view message) = 0;
  // Shows the Projects pane (no change when it shows already).
  virtual void showProjects() = 0;
  // The application's version text ("0.1.0").
  virtual std::string_view applicationVersion() const = 0;
  virtual Lab& lab() const = 0;

 protected:
  ~ResearchOwner() = default;
};

}  // namespace pollwick
