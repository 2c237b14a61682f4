// A build's document assembly runs on the studio state's task while the
// main thread goes on changing the Lab and the state: the task holds copies
// (and the Lab's shared capture), so nothing it reads changes under it.

#include <gtest/gtest.h>

#include "../../support/app_model_world.hpp"
#include "../../support/scoped_environment.hpp"
#include "../../support/transfer_builders.hpp"
#include "pollwick/app_reports/report_maker.hpp"

namespace pollwick {
namespace {

TEST(ReportBuildConcurrency, TheMainThreadChangesTheLabWhileADocumentIsAssembled) {
  testing::TemporaryXDGFolders folders;
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  std::vector<TransferEvent> events;
  for (int i = 0; i < 20000; ++i) {
    events.push_back(testing::transferAt(i * 0.001, i % 2 ? "a" : "b", i % 2 ? "Device A" : "Device B"));
  }
  const UUID id = testing::storeSavedCapture(lab, "Saved", events);
  lab.sessions().front()->save(Lab::storageFolder("Captures") / (id.text() + ".pollwickcapture"));
  lab.reports.apply(ReportSourceRequest::capture(id));
  ReportMaking making;
  making.generator = "Pollwick test";
  making.machine = "Test machine";

  int delivered = 0;
  std::optional<ReportMaker::BuildOutcome> last;
  const auto done = [&](ReportMaker::BuildOutcome outcome) {
    ++delivered;
    last = std::move(outcome);
  };
  ReportMaker::build(*world.model, lab.reports, making, done);
  // Meanwhile: the capture leaves the Lab (its file goes to the trash), the
  // live store fills, the author edits.
  lab.deleteCapture(id);
  lab.live().append(std::vector<TransferEvent>(events.begin(), events.begin() + 1000));
  lab.reports.extraConditions.set("Bench: 2");
  lab.reports.captureDevice.set("a");
  lab.waitForWrites();
  lab.reports.assembly.wait();
  world.world->runReady();
  ASSERT_EQ(delivered, 1);
  ASSERT_TRUE(std::holds_alternative<ReportDocument>(*last));
  const ReportDocument& document = std::get<ReportDocument>(*last);
  EXPECT_EQ(document.device.name, "2 devices in the capture (not separated)");  // the choice made later is not in it

  // A second build replaces one still running: only the second reports.
  lab.reports.captureSource.set(CaptureSource::live());
  delivered = 0;
  ReportMaker::build(*world.model, lab.reports, making, done);
  ReportMaker::build(*world.model, lab.reports, making, done);
  lab.reports.assembly.wait();
  world.world->runReady();
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(std::holds_alternative<ReportDocument>(*last));
}

}  // namespace
}  // namespace pollwick
