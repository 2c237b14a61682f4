// Test runs on real threads: an answer racing its question's timer on the
// scheduler's thread, and the workspace model going while the runner waits
// for the main thread.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../lab_devices.hpp"
#include "scoped_environment.hpp"

namespace pollwick::test_runs_concurrency_test {
using namespace std::chrono_literals;

class TestRunsConcurrencyTest : public ::testing::Test {
 protected:
  // The model with its timers on a thread of their own (real time).
  void SetUp() override {
    w_.emplace([](AppModelEnvironment& environment) { environment.commandScheduler = SerialExecutor::create(); });
    widget_ = testing::connect(*w_, testing::widgetBuilder().build());
    DeviceProfile p = testing::sendingProfile(0x0001);
    lab().saveProfile(p, "");
    profileID_ = p.id;
  }
  Lab& lab() { return w_->model->lab(); }
  TestSequence asking(std::int64_t timeoutMs) const {
    TestStep confirm = TestStep::make(TestStep::Confirm{"Lit?"});
    confirm.timeoutMs = timeoutMs;
    return TestSequence::make(UUID::random(), "Ask", profileID_, {TestStep::make(TestStep::AssertConnected{}), confirm},
                              true, 600);
  }

  testing::TemporaryXDGFolders xdg_;
  std::optional<testing::AppModelWorld> w_;
  USBDevice widget_;
  UUID profileID_;
};

TEST_F(TestRunsConcurrencyTest, AnAnswerRacingTheTimerResumesTheStepOnce) {
  for (int i = 0; i < 20; ++i) {
    std::optional<std::optional<StoredTestRun>> out;
    lab().runSequence(asking(1), widget_, {}, [&](std::optional<StoredTestRun> r) { out = std::move(r); });
    bool answered = false;
    testing::awaitOnMain(*w_, [&] {
      if (!answered && lab().pendingConfirmation()) {
        lab().pendingConfirmation()->answer(true);
        answered = true;
      }
      return out.has_value();
    });
    ASSERT_TRUE(*out);
    const TestRunResult& result = (*out)->result;
    const bool yes = result.outcome == TestRunResult::Outcome::passed;
    EXPECT_TRUE(yes || result.outcome == TestRunResult::Outcome::failed);
    EXPECT_EQ(result.confirmations, (std::map<std::string, bool>{{"2: Lit?", yes}}));
    EXPECT_FALSE(lab().pendingConfirmation().has_value());
  }
}

TEST_F(TestRunsConcurrencyTest, TheModelGoesWhileTheRunWaitsForTheMainThread) {
  lab().runSequence(asking(60000), widget_, {}, {});
  // The runner's first line waits for the main thread, which is not turned.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(lab().runner().isRunning());
  w_.reset();
}

}  // namespace pollwick::test_runs_concurrency_test
