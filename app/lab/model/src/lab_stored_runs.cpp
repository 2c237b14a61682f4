// Stored test runs and the execution history: Results/ holds a result file
// per run (result-<ID>.json) with the device it ran on beside it
// (device-<ID>.json) and history.json; Runs/ holds bare results of the older
// layout, loaded as legacy runs unless Results/ has their id. Loading skips
// what it cannot read; deleting moves every removed entry's files to the
// trash.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/missing_file.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {
namespace {

std::string_view storedRunText(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The run's device, or none when its file is missing or unreadable.
std::optional<ReportDeviceInfo> readStoredRunDevice(const std::filesystem::path& file) {
  try {
    const Bytes bytes = readFileLimited(file, Lab::maxDocumentBytes);
    const json::Tree tree = json::parseTree(storedRunText(bytes));
    return ReportDeviceInfo::fromJSON(json::In(tree));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::pair<std::vector<StoredTestRun>, TestExecutionHistory> Lab::loadStoredRuns(StoredRunsDamage* damage) {
  StoredRunsDamage found;
  std::vector<StoredTestRun> runs;
  for (const std::filesystem::path& file : savedFilePaths("Results", "json")) {
    std::string name = file.filename().string();
    if (!name.starts_with("result-")) continue;
    try {
      TestResultFile document = TestResultFile::decode(readFileLimited(file, maxResultBytes));
      std::optional<ReportDeviceInfo> device =
          readStoredRunDevice(file.parent_path() / storedRunDeviceFileName(document.result.id));
      runs.push_back(StoredTestRun{std::move(document.result), std::move(document.sequence),
                                   std::move(document.generator), std::move(device), std::move(name)});
    } catch (const std::exception&) {
      ++found.results;  // left out and left on disk
    }
  }

  // A run in Results/ wins over a bare result with its id; bare results that
  // share an id with each other all load.
  std::set<UUID> current;
  for (const StoredTestRun& run : runs) current.insert(run.result.id);
  for (const std::filesystem::path& file : savedFilePaths("Runs", "json")) {
    try {
      const Bytes bytes = readFileLimited(file, maxResultBytes);
      const json::Tree tree = json::parseTree(storedRunText(bytes));
      TestRunResult result = TestRunResult::fromJSON(json::In(tree), DateForm::iso8601);
      if (current.contains(result.id)) continue;
      runs.push_back(StoredTestRun{std::move(result), std::nullopt, generatorText(), std::nullopt,
                                   file.filename().string()});
    } catch (const std::exception&) {
      ++found.runs;  // left out and left on disk
    }
  }
  std::stable_sort(runs.begin(), runs.end(), [](const StoredTestRun& a, const StoredTestRun& b) {
    return a.result.startedAt > b.result.startedAt;
  });

  TestExecutionHistory history;
  bool rebuild = false;
  try {
    const auto bytes = readFileLimitedIfPresent(storageFolder("Results") / TestExecutionHistory::fileName,
                                                TestExecutionHistory::maxFileBytes);
    if (bytes) {
      history = TestExecutionHistory::decode(*bytes);
    } else {
      rebuild = true;
    }
  } catch (const std::exception& failure) {
    // A file that is there but can't be used is moved aside before the
    // next run's write (a missing one is simply made).
    const auto* read = dynamic_cast<const FileSystemFailure*>(&failure);
    found.history = read == nullptr || !isMissingFile(read->error);
    rebuild = true;
  }
  if (rebuild) {
    // Rebuilt from the runs, oldest first (the newest 1000 kept); written
    // at the end of the next run.
    history = TestExecutionHistory{};
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) history.append(run->result);
  }
  if (damage != nullptr) *damage = found;
  return {std::move(runs), std::move(history)};
}

void Lab::deleteRun(const UUID& id) {
  const auto& list = runs();
  if (std::none_of(list.begin(), list.end(), [&](const StoredTestRun& r) { return r.result.id == id; })) return;
  std::vector<StoredTestRun> removed;
  runs.modify([&](std::vector<StoredTestRun>& all) {
    const auto kept = std::stable_partition(all.begin(), all.end(), [&](const StoredTestRun& r) { return r.result.id != id; });
    removed.assign(std::make_move_iterator(kept), std::make_move_iterator(all.end()));
    all.erase(kept, all.end());
  });
  // Every removed entry's files: two files with one id both loaded, so both
  // go, or the run would come back at the next start. Moved on the worker,
  // after the files of a run that has just ended are written.
  std::vector<std::pair<std::string, std::string>> files;
  bool deviceFile = false;
  for (const StoredTestRun& run : removed) {
    if (run.isLegacy()) {
      files.emplace_back("Runs", run.fileName);
      continue;
    }
    files.emplace_back("Results", run.fileName);
    if (!deviceFile) files.emplace_back("Results", storedRunDeviceFileName(id));
    deviceFile = true;
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& [folder, name] : files) paths.push_back(storageFolder(folder) / name);
  // A kept failed write of them would bring the run back: it waits for the
  // move.
  auto taken = std::make_shared<std::map<std::filesystem::path, UnsavedWrite>>(takeUnsavedWrites(paths));
  queueFileWork([files, paths, fault = environment_.fileFault, main = environment_.main, weak = weak_from_this(),
                 removed = std::move(removed), taken] {
    std::optional<std::string> failure;
    for (const auto& [folder, name] : files) {
      if (auto failed = trashFile(folder, name, fault); failed && !failure) failure = std::move(failed);
    }
    (void)main->post([weak, failure, removed, paths, taken] {
      const auto lab = weak.lock();
      if (!lab) return;
      const std::string name = removed.front().sequence ? visibleText(removed.front().sequence->name) : "";
      // A file stays: so does the run in the list, newest first.
      lab->userDeleteEnded(paths, fmt::format("the test run{}{}", name.empty() ? "" : " of ", name), failure,
                           std::move(*taken), [&] {
                             lab->runs.modify([&](std::vector<StoredTestRun>& all) {
                               for (const StoredTestRun& run : removed) {
                                 const auto same = [&](const StoredTestRun& r) { return r.result.id == run.result.id; };
                                 if (std::none_of(all.begin(), all.end(), same)) all.push_back(run);
                               }
                               std::stable_sort(all.begin(), all.end(),
                                                [](const StoredTestRun& a, const StoredTestRun& b) {
                                                  return a.result.startedAt > b.result.startedAt;
                                                });
                             });
                           });
    });
  });
}

}  // namespace pollwick
