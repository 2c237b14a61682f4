#pragma once

// A finished test run as the workspace keeps it: the result, the sequence as
// it was run, the program that wrote it and the device it ran on. Runs of the
// current layout live in Results/ (result-<ID>.json with device-<ID>.json
// beside it); runs of the older layout are bare results in Runs/, shown as
// legacy.

#include <optional>
#include <string>

#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/report_document.hpp"

namespace pollwick {

struct StoredTestRun {
  TestRunResult result;  // identified by result.id
  // None for a run read from Runs/.
  std::optional<TestSequence> sequence;
  // "Pollwick <version>", or what the result file recorded.
  std::string generator;
  // Taken when the run started; none for a legacy run, and when the device
  // file is missing or unreadable.
  std::optional<ReportDeviceInfo> device;
  // The file's name in its folder: result-<ID>.json in Results/, or the
  // file's own name in Runs/.
  std::string fileName;

  bool isLegacy() const { return !sequence.has_value(); }

  friend bool operator==(const StoredTestRun&, const StoredTestRun&) = default;
};

// "device-<ID>.json": the device file beside the result of that id.
inline std::string storedRunDeviceFileName(const UUID& resultID) { return "device-" + resultID.text() + ".json"; }

}  // namespace pollwick
