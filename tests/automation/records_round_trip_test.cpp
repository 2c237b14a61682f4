// Every record whose JSON comes from a field list, each member set, written
// and read back: a member its list leaves out comes back at its default.

#include <gtest/gtest.h>

#include "record_members.hpp"

#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"

namespace pollwick {

// A document is read only with its own format tag and version.
template <>
struct testing::RecordSample<TestExecutionHistory> : testing::DocumentSample<TestExecutionHistory, 2> {};
namespace {

POLLWICK_EVERY_MEMBER_SURVIVES(AutomationRecordsRoundTrip, TestExecutionHistory, TestLogEntry, TestRunResult, TestSequence, TestStep, TestStopReason);

}  // namespace
}  // namespace pollwick
