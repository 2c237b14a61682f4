#pragma once

// Running this program again under a umockdev tool (umockdev-run over a
// recording, or umockdev-wrapper for programs that build their own mocked
// sysfs), the few calls of umockdev's test bed library that build one, and
// waiting for a device event. Shared by the tests and the benchmarks;
// nothing here needs GoogleTest.

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "external_tools.hpp"
#include "pollwick/usb_access/usb_device_events.hpp"

namespace pollwick::testing {

// $ASAN_OPTIONS with `added` after what the caller's environment sets, for
// a program run under umockdev: its mock library is preloaded before the
// sanitizer's runtime (verify_asan_link_order=0 belongs in `added`).
inline std::string sanitizerOptionsWith(const std::string& added) {
  if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options != '\0') {
    return std::string(options) + ":" + added;
  }
  return added;
}

// Runs this binary as `<wrapper> env <environment> <this binary> <arguments>`
// (arguments already quoted for the shell); gives the output, standard error
// included, and the exit status.
inline std::pair<std::string, int> runSelfUnder(const std::string& wrapper, const std::string& environment,
                                                const std::string& arguments) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string asan = sanitizerOptionsWith("verify_asan_link_order=0");
  const std::string command = fmt::format("{} env ASAN_OPTIONS={} {} {} {} 2>&1", wrapper, shellQuoted(asan),
                                          environment, shellQuoted(self.string()), arguments);
  return runCommand(command);
}

// Whether every tool is on PATH; else names the first missing one.
inline bool toolsPresent(std::initializer_list<const char*> tools, std::string& missing) {
  for (const char* tool : tools) {
    if (!findProgram(tool)) {
      missing = tool;
      return false;
    }
  }
  return true;
}

// In a test: skips it when a tool is not on PATH, or fails it where CI runs
// (CI installs every tool the tests use). Needs test_paths.hpp.
#define POLLWICK_REQUIRE_TOOLS(...)                                                  \
  do {                                                                              \
    std::string missingTool;                                                        \
    if (!::pollwick::testing::toolsPresent({__VA_ARGS__}, missingTool)) {           \
      POLLWICK_SKIP_FOR_WANT(missingTool << " is not installed"); \
    }                                                                               \
  } while (false)

// The few calls of umockdev's test bed library, looked up at run time (the
// library comes with the umockdev package). Used under umockdev-wrapper.
class UmockdevTestbed {
 public:
  UmockdevTestbed() {
    library_ = dlopen("libumockdev.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (library_ == nullptr) return;
    make_ = reinterpret_cast<void* (*)()>(dlsym(library_, "umockdev_testbed_new"));
    addFromString_ = reinterpret_cast<int (*)(void*, const char*, void**)>(dlsym(library_, "umockdev_testbed_add_from_string"));
    uevent_ = reinterpret_cast<void (*)(void*, const char*, const char*)>(dlsym(library_, "umockdev_testbed_uevent"));
    remove_ = reinterpret_cast<void (*)(void*, const char*)>(dlsym(library_, "umockdev_testbed_remove_device"));
    setAttribute_ = reinterpret_cast<void (*)(void*, const char*, const char*, const char*)>(
        dlsym(library_, "umockdev_testbed_set_attribute"));
    unref_ = reinterpret_cast<void (*)(void*)>(dlsym(library_, "g_object_unref"));
    if (make_ && addFromString_ && uevent_ && remove_ && setAttribute_ && unref_) testbed_ = make_();
  }
  ~UmockdevTestbed() {
    if (testbed_ != nullptr) unref_(testbed_);
  }
  UmockdevTestbed(const UmockdevTestbed&) = delete;
  UmockdevTestbed& operator=(const UmockdevTestbed&) = delete;

  bool ready() const { return testbed_ != nullptr; }
  bool add(const std::string& text) { return addFromString_(testbed_, text.c_str(), nullptr) != 0; }
  void uevent(const std::string& syspath, const char* action) { uevent_(testbed_, syspath.c_str(), action); }
  void remove(const std::string& syspath) { remove_(testbed_, syspath.c_str()); }
  // Writes an attribute file of the device at `syspath`; no event is sent.
  void setAttribute(const std::string& syspath, const char* name, const std::string& value) {
    setAttribute_(testbed_, syspath.c_str(), name, value.c_str());
  }

 private:
  void* library_ = nullptr;
  void* testbed_ = nullptr;
  void* (*make_)() = nullptr;
  int (*addFromString_)(void*, const char*, void**) = nullptr;
  void (*uevent_)(void*, const char*, const char*) = nullptr;
  void (*remove_)(void*, const char*) = nullptr;
  void (*setAttribute_)(void*, const char*, const char*, const char*) = nullptr;
  void (*unref_)(void*) = nullptr;
};

// The stream's next event that isn't a re-read, waiting up to ten seconds.
inline std::optional<USBDeviceEvent> nextChange(USBDeviceEventStream& stream) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto event = stream.next(100ms);
    if (event && !std::holds_alternative<USBDeviceEvent::Updated>(event->event)) return event;
  }
  return std::nullopt;
}

}  // namespace pollwick::testing
