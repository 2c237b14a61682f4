// A Direct Analysis asked for by a real client over the loopback: the
// start waits for the user's consent, the client hears "Running on the
// computer." while the probe runs, then the final count. The probe is held
// on its thread until the test lets it end. The test's thread is the main
// thread: it runs what is posted to it while it waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "loopback_host.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"

namespace pollwick::remote_direct_analysis_loopback_test {

using namespace std::chrono_literals;
using loopback_host::LoopbackServers;
using loopback_host::pumpUntil;
using loopback_host::startAndPair;
using remote_host_world::World;

TEST(RemoteLabHostLoopback, ADirectAnalysisAllowedOnTheComputerReportsProgressThenItsCount) {
  // Without the sessions of an earlier run of this program.
  std::error_code ignored;
  std::filesystem::remove_all(Lab::storageFolder("Direct"), ignored);
  auto released = std::make_shared<std::atomic<bool>>(false);
  World w({.servers = std::make_shared<LoopbackServers>(), .adjustLab = [released](LabEnvironment& environment) {
             environment.probe = [released](const DirectProbeContext&, DirectProbeTransport&,
                                            const DirectProbeOptions&, std::uint64_t,
                                            const DirectProbe::ActivityCallback& activity,
                                            const DirectProbe::CancellationCheck& cancelled) {
               ActivityEntry entry;
               entry.id = UUID::random();
               entry.title = "Reading";
               activity(entry);
               while (!released->load() && !cancelled()) std::this_thread::sleep_for(1ms);
               DirectProbeRun run;
               run.id = UUID::random();
               run.steps.resize(4);
               run.transfers.resize(3);
               return run;
             };
           }});
  const USBDevice lamp = w.app.attach(SimulatedDeviceBuilder(0x1209, 0x0002).strings("Quillory", "Lamp").build());
  const auto pump = [&](const std::function<bool()>& ready) { return pumpUntil(w, ready); };
  end_to_end_lab::Client client(23);
  ASSERT_NO_FATAL_FAILURE(startAndPair(w, client));
  w.host->setPermission(PermissionLevel::deviceDiagnostics, w.host->clients()[0].fingerprint);
  ASSERT_TRUE(pump([&] { return w.host->clients()[0].permission == PermissionLevel::deviceDiagnostics; }));

  std::mutex mutex;
  std::vector<DirectAnalysisReply> progress;
  std::optional<ClientOutcome<DirectAnalysisReply>> final;
  client.client->requests().directAnalysis(
      DirectAnalysisAction::start(lamp.id),
      [&](const DirectAnalysisReply& r) {
        std::lock_guard lock(mutex);
        progress.push_back(r);
      },
      [&](ClientOutcome<DirectAnalysisReply> o) {
        std::lock_guard lock(mutex);
        final = std::move(o);
      });
  const auto progressCount = [&] {
    std::lock_guard lock(mutex);
    return progress.size();
  };
  const auto answered = [&] {
    std::lock_guard lock(mutex);
    return final.has_value();
  };

  // Asked on the computer, allowed there.
  ASSERT_TRUE(pump([&] { return !w.host->approvals().empty(); }));
  EXPECT_EQ(w.host->approvals().front().title, "Allow Pad to run Direct Analysis?");
  w.host->answerApproval(w.host->approvals().front().id, true);
  ASSERT_TRUE(pump([&] { return progressCount() >= 2; }));
  EXPECT_FALSE(answered());

  released->store(true);
  ASSERT_TRUE(pump(answered));
  std::lock_guard lock(mutex);
  for (const DirectAnalysisReply& r : progress) {
    EXPECT_FALSE(r.final);
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.message, "Running on the computer.");
  }
  EXPECT_TRUE(progress.front().snapshot->running);
  ASSERT_TRUE(std::holds_alternative<DirectAnalysisReply>(*final));
  const auto& reply = std::get<DirectAnalysisReply>(*final);
  EXPECT_TRUE(reply.final);
  EXPECT_TRUE(reply.succeeded);
  EXPECT_EQ(reply.message, "Finished: 4 steps, 3 transfers by Pollwick.");
  ASSERT_TRUE(reply.snapshot.has_value());
  EXPECT_EQ(reply.snapshot->steps.size(), 4u);
  EXPECT_EQ(reply.snapshot->runCount, 1);
  w.host->stop();
}

}  // namespace pollwick::remote_direct_analysis_loopback_test
