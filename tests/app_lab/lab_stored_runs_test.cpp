// Stored test runs: loading Results/ and the older Runs/ (which files count,
// which id wins, legacy runs, the order, the history as read or rebuilt) and
// deleting a run of each kind.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "scoped_environment.hpp"
#include "text_files.hpp"

namespace pollwick::lab_stored_runs_test {
namespace fs = std::filesystem;

TestRunResult result(std::int64_t startedAt, std::size_t logLines = 2) {
  TestRunResult r;
  r.id = UUID::random();
  r.sequenceID = UUID::random();
  r.sequenceName = "Blink";
  r.profileName = "Blinker";
  r.deviceLabel = "Widget (1209:0001)";
  r.startedAt = Date::fromUnixSeconds(startedAt);
  r.finishedAt = Date::fromUnixSeconds(startedAt + 5);
  for (std::size_t i = 0; i < logLines; ++i) {
    r.log.push_back(TestLogEntry{UUID::random(), static_cast<double>(i), std::nullopt, TestLogEntry::Level::info, "line"});
  }
  return r;
}

std::string bytesText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::string resultFileText(const TestRunResult& r, const std::string& generator = "Pollwick 0.1") {
  return bytesText(TestResultFile::make(generator,
                                        TestSequence::make(r.sequenceID, r.sequenceName, UUID::random(), {}, true, 0), r)
                       .encoded());
}

std::string bareText(const TestRunResult& r) {
  std::string out;
  json::TextWriter writer(out);
  r.write(writer, DateForm::iso8601);
  return out;
}

ReportDeviceInfo widgetInfo() {
  return ReportDeviceInfo{"Widget", 0x1209, 0x0001, "1.00", "SN-42", {{"Speed", "High Speed"}}};
}

std::string deviceText(const ReportDeviceInfo& d) {
  std::string out;
  json::TextWriter writer(out);
  d.write(writer);
  return out;
}

std::vector<UUID> ids(const std::vector<StoredTestRun>& runs) {
  std::vector<UUID> out;
  for (const auto& r : runs) out.push_back(r.result.id);
  return out;
}

// A workspace folder with every kind of file the loader meets: runs A and B
// in Results/ (B without its device file), files there that are no runs, a
// bare copy of A and two bare files of E in Runs/, and no history.
class StoredRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFileText(results() / ("result-" + a_.id.text() + ".json"), resultFileText(a_));
    testing::writeFileText(results() / ("device-" + a_.id.text() + ".json"), deviceText(widgetInfo()));
    testing::writeFileText(results() / ("result-" + b_.id.text() + ".json"), resultFileText(b_));
    testing::writeFileText(results() / "result-x.JSON", resultFileText(result(5000)));
    testing::writeFileText(results() / "run-x.json", resultFileText(result(6000)));
    testing::writeFileText(results() / ("device-" + UUID::random().text() + ".json"), deviceText(widgetInfo()));
    testing::writeFileText(results() / "result-broken.json", "{\"format\": ");
    TestRunResult bareA = a_;
    bareA.startedAt = Date::fromUnixSeconds(9000);
    testing::writeFileText(runs() / "a-again.json", bareText(bareA));
    testing::writeFileText(runs() / "e1.json", bareText(e_));
    testing::writeFileText(runs() / "e2.json", bareText(e_));
  }

  static fs::path results() { return xdg::applicationDataFolder() / "Results"; }
  static fs::path runs() { return xdg::applicationDataFolder() / "Runs"; }
  static fs::path trashed(const std::string& name) { return xdg::homeTrash() / "files" / name; }

  testing::TemporaryXDGFolders xdg_;
  TestRunResult a_ = result(1000);
  TestRunResult b_ = result(3000);
  TestRunResult e_ = result(2000);
};

TEST_F(StoredRunsTest, ResultsAndLegacyRunsLoadNewestFirstWithTheHistoryRebuilt) {
  const auto [loaded, history] = Lab::loadStoredRuns();
  ASSERT_EQ(ids(loaded), (std::vector<UUID>{b_.id, e_.id, e_.id, a_.id}));

  const StoredTestRun& b = loaded[0];
  EXPECT_FALSE(b.isLegacy());
  EXPECT_EQ(b.generator, "Pollwick 0.1");
  EXPECT_EQ(b.device, std::nullopt);
  EXPECT_EQ(b.fileName, "result-" + b_.id.text() + ".json");
  const StoredTestRun& a = loaded[3];
  EXPECT_EQ(a.result, a_);
  EXPECT_EQ(a.device, widgetInfo());
  EXPECT_EQ((std::set<std::string>{loaded[1].fileName, loaded[2].fileName}), (std::set<std::string>{"e1.json", "e2.json"}));
  for (const StoredTestRun* legacy : {&loaded[1], &loaded[2]}) {
    EXPECT_TRUE(legacy->isLegacy());
    EXPECT_EQ(legacy->device, std::nullopt);
    EXPECT_EQ(legacy->generator, generatorText());
  }
  EXPECT_TRUE(fs::exists(results() / "result-broken.json"));

  // No history.json: one entry per run, oldest first.
  std::vector<UUID> entries;
  for (const auto& e : history.entries) entries.push_back(e.id);
  EXPECT_EQ(entries, (std::vector<UUID>{a_.id, e_.id, e_.id, b_.id}));
  EXPECT_EQ(history.formatVersion, 1);
  EXPECT_FALSE(fs::exists(results() / "history.json"));
}

TEST_F(StoredRunsTest, AHistoryFileIsReadAsItIsUnlessItIsUnusable) {
  TestExecutionHistory kept;
  kept.append(result(7000));
  const std::string keptText = bytesText(kept.encoded());
  std::string newer = keptText;
  newer.replace(newer.find("\"formatVersion\": 1"), 18, "\"formatVersion\": 2");
  struct Case {
    std::string contents;
    std::size_t entries;
    bool damaged;  // there but unusable: kept aside before the next write
  };
  for (const Case& c : {Case{keptText, 1, false}, Case{newer, 4, true}, Case{"[]", 4, true}}) {
    testing::writeFileText(results() / "history.json", c.contents);
    Lab::StoredRunsDamage damage;
    const auto [loaded, history] = Lab::loadStoredRuns(&damage);
    EXPECT_EQ(history.entries.size(), c.entries) << c.contents.substr(0, 40);
    EXPECT_EQ(damage.history, c.damaged) << c.contents.substr(0, 40);
    // result-broken.json; Runs/ has none.
    EXPECT_EQ(damage.results, 1u);
    EXPECT_EQ(damage.runs, 0u);
    if (c.entries == 1) {
      EXPECT_EQ(history, kept);
    }
  }

  // Nothing at all: no runs, an empty history, and the Runs folder made.
  fs::remove_all(xdg::applicationDataFolder());
  Lab::StoredRunsDamage damage{1, 1, true};
  const auto [none, empty] = Lab::loadStoredRuns(&damage);
  EXPECT_EQ(damage.results + damage.runs, 0u);
  EXPECT_FALSE(damage.history);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(empty, TestExecutionHistory{});
  EXPECT_TRUE(fs::is_directory(runs()));
}

TEST_F(StoredRunsTest, DeletingARunMovesEveryFileOfItsEntriesToTheTrash) {
  {
    testing::AppModelWorld w;
    Lab& lab = w.model->lab();
    const TestExecutionHistory history = lab.testHistory();
    lab.deleteRun(UUID::random());
    EXPECT_EQ(lab.runs().size(), 4u);

    // Two legacy files with one id: both entries and both files go.
    lab.deleteRun(e_.id);
    EXPECT_EQ(ids(lab.runs()), (std::vector<UUID>{b_.id, a_.id}));
    lab.waitForWrites();
    EXPECT_TRUE(fs::exists(trashed("e1.json")));
    EXPECT_TRUE(fs::exists(trashed("e2.json")));
    EXPECT_TRUE(fs::exists(runs() / "a-again.json"));

    lab.deleteRun(a_.id);
    EXPECT_EQ(ids(lab.runs()), (std::vector<UUID>{b_.id}));
    lab.waitForWrites();
    EXPECT_TRUE(fs::exists(trashed("result-" + a_.id.text() + ".json")));
    EXPECT_TRUE(fs::exists(trashed("device-" + a_.id.text() + ".json")));
    EXPECT_EQ(lab.testHistory(), history);
  }
  // The next start: the deleted runs stay gone, and the bare copy of A now
  // loads as a legacy run.
  const auto [loaded, history] = Lab::loadStoredRuns();
  EXPECT_EQ(ids(loaded), (std::vector<UUID>{a_.id, b_.id}));
  EXPECT_TRUE(loaded[0].isLegacy());
}

TEST_F(StoredRunsTest, AResultLargerThanADocumentStillLoads) {
  TestRunResult longRun = result(8000, 1);
  longRun.log[0].message.assign(Lab::maxDocumentBytes + 1, 'a');
  testing::writeFileText(results() / ("result-" + longRun.id.text() + ".json"), resultFileText(longRun));
  const auto [loaded, history] = Lab::loadStoredRuns();
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded[0].result.id, longRun.id);
}

}  // namespace pollwick::lab_stored_runs_test
