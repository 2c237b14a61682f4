#include "pollwick/app_shell/setup_flow.hpp"

#include <array>

#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"

namespace pollwick::setup {

using Text = PlatformTexts::Key;

namespace setup_steps {
constexpr std::array<Step, 5> steps{Step::welcome, Step::features, Step::permissions, Step::privacy, Step::ready};
}  // namespace setup_steps

std::span<const Step> allSteps() { return setup_steps::steps; }

std::int64_t rawValue(Step step) { return static_cast<std::int64_t>(step); }

std::optional<Step> stepFromRaw(std::int64_t raw) {
  if (raw < 0 || raw >= pageCount) return std::nullopt;
  return setup_steps::steps[static_cast<std::size_t>(raw)];
}

std::string_view primaryTitle(Step step) { return step == Step::ready ? "Open Pollwick" : "Continue"; }

bool offersBack(Step step) { return step != Step::welcome; }

bool offersSkip(Step step) {
  return step == Step::features || step == Step::permissions || step == Step::privacy;
}

// ---- Presenter and navigation ----

SetupPresenter& SetupPresenter::shared() {
  static SetupPresenter presenter;
  return presenter;
}

SetupNavigation::SetupNavigation(SetupPresenter& presenter, std::function<void()> finish)
    : presenter_(presenter), finish_(std::move(finish)) {}

void SetupNavigation::advance() {
  if (step() == Step::ready) {
    if (finish_) finish_();
    return;
  }
  go(*stepFromRaw(rawValue(step()) + 1));
}

void SetupNavigation::goBack() {
  if (const auto previous = stepFromRaw(rawValue(step()) - 1)) go(*previous);
}

void SetupNavigation::skipToReady() { go(Step::ready); }

void SetupNavigation::go(Step target) {
  forward_ = rawValue(target) > rawValue(step());
  presenter_.step.set(target);
}

// ---- Settings ----

bool isOn(const Settings& settings, std::string_view key) { return settings.boolean(key).value_or(false); }

void showWelcomeScreen(SetupPresenter& presenter, Settings& settings) {
  presenter.step.set(Step::welcome);
  settings.setBoolean(setupCompletedSetting, false);
}

// ---- Pages ----

SetupPageContent pageContent(Step step) {
  switch (step) {
    case Step::welcome:
      return {{}, "Precision at\n*every connection.*", "Professional USB analysis, wherever research takes you.", {}};
    case Step::features:
      return {"What Pollwick Does",
              "Everything USB,\n*in one place.*",
              "A research workbench for the USB devices on your desk.",
              {
                  {"cable.connector", "Device Explorer",
                   "Every connected device with its descriptors, interfaces and bus topology."},
                  {"waveform.path.ecg", "Capture & Analysis",
                   "Record transfers and HID input, then decode them in Signal Analyzer and Protocol Inspector."},
                  {"magnifyingglass.circle", "Command Discovery",
                   "Match transfers to what you observed, such as an LED turning on, to find candidate commands."},
                  {"ipad.and.arrow.forward", "Remote Lab with iPad", PlatformTexts::text(Text::setupRemoteLabDetail)},
              }};
    case Step::permissions:
      return {"Permissions",
              "You stay\n*in control.*",
              "Pollwick asks only for what a feature needs, when you use it.",
              {
                  {"cable.connector", "USB device access", PlatformTexts::text(Text::setupUSBAccessDetail)},
                  {listenAccessSymbol, {}, {}, true},
                  {"network", "Local network", "Remote Lab uses your local network. It stays off until you turn it on."},
              }};
    case Step::privacy:
      return {"Privacy",
              PlatformTexts::text(Text::setupPrivacyHeadline),
              "No account and no cloud service.",
              {
                  {"internaldrive", {}, PlatformTexts::text(Text::setupPrivacyStorageDetail)},
                  {"network.slash", {}, "Nothing is sent to an external server. There is no telemetry."},
                  {"hand.raised", {},
                   "Biometric device payloads aren't kept by default, and biometric images or templates are never "
                   "collected."},
              }};
    case Step::ready:
      return {"Ready",
              "You're\n*all set.*",
              "Start in Device Explorer, or open a capture or a research project.",
              {{"questionmark.circle", {}, "To see this again, choose Help › Show Welcome Screen."}},
              false};
  }
  return {};
}

ListenAccessTexts listenAccessTexts(HIDListenAccess access) {
  return {PlatformTexts::text(Text::setupListenAccessTitle),
          PlatformTexts::text(access == HIDListenAccess::granted ? Text::setupListenAccessGrantedDetail
                                                                 : Text::setupListenAccessDeniedDetail),
          PlatformTexts::text(Text::setupListenAccessButton), PlatformTexts::text(Text::setupListenAccessOn)};
}

ListenAccessHelp listenAccessHelp() {
  return {"Allow HID Input Access",
          // The file on a line of its own: a wrapped path is easy to mistype.
          fmt::format("To let Pollwick listen to a keyboard's HID input, add this line as root to\n{}\nwith the "
                      "device's vendor and product IDs, as lsusb shows them, in place of xxxx and yyyy. Then "
                      "reconnect the device.",
                      CaptureDiagnostics::kUdevRuleFile),
          CaptureDiagnostics::udevRule(USBDevice{}, CaptureDiagnostics::UdevTarget::hidraw)};
}

// ---- HID input access ----

ListenAccessWatch::ListenAccessWatch(std::shared_ptr<HIDAccess> hid, std::shared_ptr<Executor> executor)
    : hid_(std::move(hid)), executor_(std::move(executor)) {}

ListenAccessWatch::~ListenAccessWatch() = default;

std::shared_ptr<ListenAccessWatch> ListenAccessWatch::create(std::shared_ptr<HIDAccess> hid,
                                                             std::shared_ptr<Executor> executor) {
  std::shared_ptr<ListenAccessWatch> watch(new ListenAccessWatch(std::move(hid), std::move(executor)));
  if (watch->hid_) watch->access_ = watch->hid_->checkListenAccess(HIDMatching{});
  return watch;
}

void ListenAccessWatch::refresh() {
  if (!hid_) return;
  // An empty matching takes every hidraw node there is.
  const HIDListenAccess now = hid_->checkListenAccess(HIDMatching{});
  if (now == access_) return;
  access_ = now;
  changed_.emit(now, now == HIDListenAccess::granted);
}

void ListenAccessWatch::start() {
  if (running_) return;
  running_ = true;
  ++generation_;
  refresh();
  schedule();
}

void ListenAccessWatch::stop() {
  running_ = false;
  ++generation_;
}

void ListenAccessWatch::schedule() {
  if (!running_ || !executor_) return;
  const bool taken = executor_->postAfter(interval, [weak = weak_from_this(), generation = generation_] {
    const auto watch = weak.lock();
    if (!watch || !watch->running_ || watch->generation_ != generation) return;
    watch->refresh();
    watch->schedule();
  });
  // An executor that runs nothing more (the application quitting) ends it.
  if (!taken) running_ = false;
}

bool ListenAccessWatch::request() {
  if (!hid_ || !hid_->requestListenAccess(HIDMatching{})) return false;
  refresh();
  return true;
}

}  // namespace pollwick::setup
