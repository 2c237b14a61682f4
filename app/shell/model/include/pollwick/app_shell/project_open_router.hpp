#pragma once

// Hands research project packages opened from outside (program arguments, or
// a second launch passing its own) to whoever opens projects, once it
// exists. Packages that arrive before then wait in `pending` and are
// delivered together, in arrival order, when the handler is installed.
// Main-thread only.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace pollwick {

class ProjectOpenRouter {
 public:
  using Handler = std::function<void(std::vector<std::filesystem::path>)>;
  using Hook = std::function<void()>;

  // The project package extension, compared without regard to case.
  static constexpr std::string_view packageExtension = "pollwick";

  // The application's one router.
  static ProjectOpenRouter& shared();

  // Replaces the handler; a new handler receives what is pending at once.
  void setHandler(Handler handler);
  // Brings the main window up before a delivery.
  void setShowMainWindow(Hook hook) { showMainWindow_ = std::move(hook); }
  // Closes the open project before the program ends.
  void setWillTerminate(Hook hook) { willTerminate_ = std::move(hook); }
  bool hasHandler() const { return static_cast<bool>(handler_); }
  bool hasShowMainWindow() const { return static_cast<bool>(showMainWindow_); }

  const std::vector<std::filesystem::path>& pending() const { return pending_; }

  // Keeps the paths whose extension is the package extension (in any case;
  // a trailing "/" is dropped), appends them to `pending` and delivers;
  // others are ignored silently.
  void route(const std::vector<std::filesystem::path>& paths);
  // Delivers when a handler is set and something is pending: takes the
  // whole list, shows the main window (when that hook is set), then calls
  // the handler once with the list.
  void deliverPending();
  // Calls the termination hook, when set.
  void terminate();

  static bool isProjectPackage(const std::filesystem::path& path);

 private:
  Handler handler_;
  Hook showMainWindow_;
  Hook willTerminate_;
  std::vector<std::filesystem::path> pending_;
};

}  // namespace pollwick
