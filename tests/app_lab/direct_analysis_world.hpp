#pragma once

// The workspace of the direct-analysis tests: the Lab world, whose probe
// runs can be held after their first activity entry, and the session files.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "lab_world.hpp"

namespace pollwick::testing {

// A probe run that stops after its first activity entry until released.
struct ProbeGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;

  void hold() {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  void awaitReached() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class DirectAnalysisWorld : public LabWorldTest {
 protected:
  static std::filesystem::path sessionFile(const UUID& id) {
    return folder("Direct") / (id.text() + ".pollwickdirect");
  }

  // The world, with each run held after its first entry by a new gate.
  void startHeld() {
    start([this](LabEnvironment& environment) {
      environment.probe = [this](const DirectProbeContext& context, DirectProbeTransport& transport,
                                 const DirectProbeOptions& options, std::uint64_t first,
                                 const DirectProbe::ActivityCallback& activity,
                                 const DirectProbe::CancellationCheck& cancelled) {
        std::shared_ptr<ProbeGate> gate = gate_;
        bool held = false;
        return DirectProbe::run(context, transport, options, first,
                                [&](const ActivityEntry& entry) {
                                  activity(entry);
                                  if (!held) {
                                    held = true;
                                    gate->hold();
                                  }
                                },
                                cancelled);
      };
    });
  }
  // Starts a held run and waits until it holds.
  std::shared_ptr<ProbeGate> startHeldRun(const std::optional<UUID>& session) {
    gate_ = std::make_shared<ProbeGate>();
    EXPECT_TRUE(lab().startDirectAnalysis(session));
    gate_->awaitReached();
    return gate_;
  }
  // Releases the run and brings what it reports to the main thread.
  void finish(const std::shared_ptr<ProbeGate>& gate) {
    gate->release();
    lab().waitForProbe();
    world().world->runReady();
  }
  void disconnect(const USBDevice& device) {
    world().model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{device.id, device.displayName()}});
  }
  std::size_t linesStartingWith(std::string_view start) {
    std::size_t n = 0;
    for (const auto& line : consoleLines()) n += line.second.starts_with(start) ? 1 : 0;
    return n;
  }

  std::shared_ptr<ProbeGate> gate_;
};

}  // namespace pollwick::testing
