#pragma once

// The first-run welcome flow, without Qt: its five steps, the one presenter
// per process that remembers the step (never stored, so a new launch starts
// at the welcome page), the navigation between steps, what each page says,
// the settings the flow reads and writes, and the watch over HID input
// access behind the Input Monitoring row. Main-thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/core/signal.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick::setup {

// ---- Steps ----

enum class Step : std::int64_t { welcome = 0, features = 1, permissions = 2, privacy = 3, ready = 4 };

// Every step in page order; a step's raw value is its page index.
std::span<const Step> allSteps();
inline constexpr std::int64_t pageCount = 5;
std::int64_t rawValue(Step step);
// Nothing for a value outside 0-4.
std::optional<Step> stepFromRaw(std::int64_t raw);

// The scaffold's inputs on `step`.
std::string_view primaryTitle(Step step);  // "Open Pollwick" on ready, else "Continue"
bool offersBack(Step step);                // everywhere but welcome
bool offersSkip(Step step);                // features, permissions, privacy

// ---- Presenter ----

// Which step the flow shows. One per process; observers hear only real
// changes.
class SetupPresenter final {
 public:
  static SetupPresenter& shared();
  SetupPresenter() = default;
  SetupPresenter(const SetupPresenter&) = delete;
  SetupPresenter& operator=(const SetupPresenter&) = delete;

  Property<Step> step{Step::welcome};
  bool snapshotVisible = false;
};

// The flow's moves, as one shown flow makes them: `forward` tells the page
// transition its direction and starts true each time the flow is shown.
class SetupNavigation final {
 public:
  SetupNavigation(SetupPresenter& presenter, std::function<void()> finish);

  Step step() const { return presenter_.step(); }
  bool forward() const { return forward_; }
  // On ready: finish (the step stays); otherwise the next step.
  void advance();
  void goBack();
  void skipToReady();
  // `forward` becomes whether `target` lies after the current step; the
  // presenter's step becomes `target` when it differs.
  void go(Step target);

 private:
  SetupPresenter& presenter_;
  std::function<void()> finish_;
  bool forward_ = true;
};

// ---- Settings ----

// Whether the flow was finished (the main window shows it until then). The
// stored key keeps its name, so settings files already written still count.
inline constexpr std::string_view setupCompletedSetting = "macSetupCompleted";
// Linux desktops tell Qt neither of these accessibility wishes: the
// settings stand in.
inline constexpr std::string_view reduceMotionSetting = "reduceMotion";
inline constexpr std::string_view reduceTransparencySetting = "reduceTransparency";

// A Boolean setting; false when absent or not a Boolean.
bool isOn(const Settings& settings, std::string_view key);

// Help › Show Welcome Screen: the presenter back on welcome, the flow not
// completed. The caller then brings up the main window.
void showWelcomeScreen(SetupPresenter& presenter, Settings& settings);

// ---- Pages ----

struct SetupRowContent {
  std::string_view symbol;
  std::string_view title;   // empty: a row without a title
  std::string_view detail;
  bool listenAccess = false;  // the Input Monitoring row, whose texts follow the access
};

struct SetupPageContent {
  std::string_view eyebrow;  // empty on welcome, which has its own layout
  std::string_view headline;
  std::string_view subline;
  std::vector<SetupRowContent> rows;
  bool rowsInStack = true;  // false: one row directly in the panel (ready)
};

SetupPageContent pageContent(Step step);

// The welcome page's product word and its icon's spoken name.
inline constexpr std::string_view productWord = "Pollwick";
inline constexpr std::string_view appIconName = "Pollwick app icon";

// The Input Monitoring row's texts for `access`.
struct ListenAccessTexts {
  std::string_view title;
  std::string_view detail;
  std::string_view button;  // shown until access is granted
  std::string_view badge;   // shown, and announced, once it is
};
ListenAccessTexts listenAccessTexts(HIDListenAccess access);
inline constexpr std::string_view listenAccessSymbol = "keyboard";
inline constexpr std::string_view listenAccessBadgeSymbol = "checkmark.circle.fill";

// What the row's button shows when asking cannot grant access: the udev
// rule for hidraw nodes, for no device in particular.
struct ListenAccessHelp {
  std::string title;
  std::string message;  // names the rules file and the IDs to replace
  std::string rule;     // the line to copy
};
ListenAccessHelp listenAccessHelp();

// ---- HID input access ----

// Whether Pollwick may listen to HID input (every hidraw node), read now,
// then once a second while the watch runs; observers hear each change, with
// whether access has just become granted.
class ListenAccessWatch final : public std::enable_shared_from_this<ListenAccessWatch> {
 public:
  static constexpr std::chrono::seconds interval{1};

  // Reads the access once, now.
  static std::shared_ptr<ListenAccessWatch> create(std::shared_ptr<HIDAccess> hid,
                                                   std::shared_ptr<Executor> executor);
  ~ListenAccessWatch();
  ListenAccessWatch(const ListenAccessWatch&) = delete;
  ListenAccessWatch& operator=(const ListenAccessWatch&) = delete;

  HIDListenAccess access() const { return access_; }
  // Reads the access; a change is stored and told.
  void refresh();
  // Refreshes now, then every second until stopped. Acts once.
  void start();
  void stop();
  bool running() const { return running_; }
  // Asks for access. When it is granted refreshes and gives true; otherwise
  // false (Linux has no prompt: the caller shows how to allow it).
  bool request();

  // The new access, and whether it has just become granted.
  const Signal<HIDListenAccess, bool>& changed() const { return changed_; }

 private:
  ListenAccessWatch(std::shared_ptr<HIDAccess> hid, std::shared_ptr<Executor> executor);
  void schedule();

  std::shared_ptr<HIDAccess> hid_;
  std::shared_ptr<Executor> executor_;
  HIDListenAccess access_ = HIDListenAccess::unknown;
  bool running_ = false;
  std::uint64_t generation_ = 0;  // a stop ends the loop of the generation before it
  Signal<HIDListenAccess, bool> changed_;
};

}  // namespace pollwick::setup
