// The application model builds the research controller: packages that
// reached the router before it existed are handed to it while the model is
// built (the first opens, without a pane switch or a warning), its console
// lines reach the event console once the model is complete, and the
// router's termination hook closes the project.

#include <filesystem>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "scoped_environment.hpp"

namespace pollwick::app_model_research_test {
namespace fs = std::filesystem;
using Kind = WorkspaceSelection::Kind;

// A model on the simulated bus whose research worker is the main executor.
std::shared_ptr<AppModel> makeModel(const std::shared_ptr<ManualExecutor>& world,
                                    const std::shared_ptr<SimulatedUSBBus>& bus, ProjectOpenRouter* router) {
  AppModelEnvironment environment;
  environment.main = world;
  environment.settings = std::make_shared<Settings>(xdg::settingsFile(), world);
  environment.makeBackend = [world, bus](std::shared_ptr<CapturePipeline> pipeline, const USBBackendPlatform&) {
    return std::make_shared<PlatformUSBBackend>(USBBackendPlatform::of(bus), pipeline, world);
  };
  environment.log = [](std::string_view) {};
  environment.nativeCaptureFacts = [] { return NativeCaptureProbe::Facts{}; };
  environment.router = router;
  environment.research.worker = world;
  return AppModel::create(std::move(environment));
}

TEST(AppModelResearch, PackagesWaitingAtStartOpenTheFirstAndQuittingClosesIt) {
  testing::TemporaryXDGFolders xdg;
  testing::TemporaryFolder outside("pollwick-start-");
  const fs::path a = outside.path() / "A.pollwick";
  const fs::path b = outside.path() / "B.pollwick";
  for (const auto& url : {a, b}) ResearchProject::create(url, url.stem().string(), {}, "test")->close();

  auto world = std::make_shared<ManualExecutor>();
  auto bus = std::make_shared<SimulatedUSBBus>(world);
  ProjectOpenRouter router;
  router.route({a.string() + "/", b, outside.path() / "notes.txt"});
  EXPECT_EQ(router.pending(), (std::vector<fs::path>{a, b}));

  auto model = makeModel(world, bus, &router);
  EXPECT_TRUE(router.pending().empty());
  EXPECT_EQ(model->research().busy(), "Opening and verifying A.pollwick\u2026");
  world->runReady();
  ResearchProjects& research = model->research();
  ASSERT_TRUE(research.current());
  EXPECT_EQ(research.current()->url(), a);
  EXPECT_TRUE(fs::exists(a / ResearchProject::lockFileName));
  EXPECT_FALSE(fs::exists(b / ResearchProject::lockFileName));
  EXPECT_EQ(model->selection(), WorkspaceSelection::of(Kind::devices));
  ASSERT_EQ(model->console.entries().size(), 1u);
  EXPECT_EQ(model->console.entries().front().message, "Opened A: 0 items checked, no damage.");

  // Handed over later: the pane switches.
  router.route({b});
  world->runReady();
  EXPECT_EQ(model->selection(), WorkspaceSelection::of(Kind::projects));
  EXPECT_EQ(research.current()->url(), b);

  router.terminate();
  EXPECT_FALSE(research.current());
  world->runReady();
  EXPECT_FALSE(fs::exists(b / ResearchProject::lockFileName));
  model.reset();
  world->stop();
}

// The descriptor buffers the model holds are the controller's to name: by
// the connected device, or as a disconnected one's.
TEST(AppModelResearch, DescriptorBuffersAreNamedByTheDeviceThatHoldsThem) {
  testing::TemporaryXDGFolders xdg;
  auto world = std::make_shared<ManualExecutor>();
  auto bus = std::make_shared<SimulatedUSBBus>(world);
  auto model = makeModel(world, bus, nullptr);
  EXPECT_TRUE(model->research().descriptorBufferOwners().empty());

  USBDevice board;
  board.id = 7;
  board.vendorID = Observed<std::uint16_t>(0x1209);
  board.productID = Observed<std::uint16_t>(0x0001);
  board.product = Observed<std::string>("LED Board");
  model->upsertDevice(board);
  DescriptorBlob own, gone;
  own.bytes = {0x12, 0x01};
  gone.bytes = {0x09, 0x02};
  model->setDescriptors({{7, DeviceDescriptors{{own}, {}, true, false}}, {3, DeviceDescriptors{{gone}, {}, true, false}}});
  EXPECT_EQ(model->research().descriptorBufferOwners(),
            (std::map<std::string, std::string>{{Integrity::sha256Hex(own.bytes), "LED Board (1209:0001)"},
                                                {Integrity::sha256Hex(gone.bytes), "a disconnected device"}}));
  model.reset();
  world->stop();
}

}  // namespace pollwick::app_model_research_test
