#pragma once

// The research controller with a workspace model beside it: the world of
// research_world.hpp whose owner holds a real Lab on the same main executor
// and settings, over the same temporary folders. Captures and transfers are
// built in code; the capture file items come from the shared recordings.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/capture/capture_clock.hpp"
#include "research_world.hpp"
#include "transfer_builders.hpp"

namespace pollwick::research_test {

class ResearchLabWorld : public ResearchWorld {
 public:
  ResearchLabWorld(ProjectEnvironment projects = {}) : ResearchWorld(std::move(projects)) {
    pipeline = std::make_shared<CapturePipeline>(
        CaptureClock(0, std::make_shared<ClockUptimeSource>(main->clock())), 0.05, 200000, main);
    owner->labModel = Lab::create(pipeline, LabEnvironment{main, settings, [this] { return now; },
                                                           [] { return NativeCaptureProbe::Facts{{}, {"lo"}}; }});
  }
  ~ResearchLabWorld() {
    lab().waitForWrites();
    research.reset();
    owner->labModel.reset();
  }
  ResearchLabWorld(const ResearchLabWorld&) = delete;
  ResearchLabWorld& operator=(const ResearchLabWorld&) = delete;

  Lab& lab() { return *owner->labModel; }

  // Lets the Lab's writes end too.
  void settleAll() {
    settle();
    lab().waitForWrites();
    settle();
  }

  // Opens a new package titled `title` for editing.
  std::filesystem::path openNew(const std::string& title = "Bench") {
    const auto url = package(title + ".pollwick", title);
    open(url);
    return url;
  }

  std::shared_ptr<CapturePipeline> pipeline;
};

// A transfer numbered `id` at `t` with a captured payload, on an endpoint of
// its direction.
inline TransferPointer payloadTransfer(std::uint64_t id, double t, TransferDirection direction, Bytes payload) {
  return testing::labTransfer(id, t, "05AC:12A8", static_cast<std::uint8_t>(direction == TransferDirection::deviceToHost ? 0x81 : 0x02),
                              direction, std::move(payload));
}

// A saved capture named `name` holding the transfers.
inline std::shared_ptr<const CaptureDocument> savedCapture(std::string name, std::vector<TransferPointer> events) {
  std::map<std::string, std::string> devices;
  for (const TransferPointer& e : events) devices[e->deviceKey.str()] = e->deviceLabel.str();
  return std::make_shared<const CaptureDocument>(CaptureDocument::make(
      UUID::random(), std::move(name), CaptureDocument::Role::live, Date::fromUnixSeconds(1'797'400'000),
      "Pollwick test", {CaptureSourceKind::interfaceMonitor}, std::move(devices), std::move(events), {}, 0, {}));
}

}  // namespace pollwick::research_test
