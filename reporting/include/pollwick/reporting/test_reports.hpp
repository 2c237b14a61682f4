#pragma once

// The two reports of a finished test run: the plain text saved as
// "<sequence>-report.txt" and the testExecution report document. Pure
// functions of their inputs, except that each document gets a new id. Dates
// are written as iso8601 (UTC, whole seconds).

#include <cstddef>
#include <string>
#include <vector>

#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/profiles/command_sending.hpp"

namespace pollwick::TestReports {

// How long the run took, in seconds: the time of its last log line (taken on
// the monotonic clock, with its fraction) when the log has lines, else the
// finish date minus the start date; never below 0.
double runDuration(const TestRunResult& result);

// The code's title, " (step n)" when the reason names a step, then " — " and
// the detail when there is one.
std::string stopReasonText(const TestStopReason& reason);

// The header lines, an empty line, then one line per log entry:
// "%9.3f  " seconds, "step n  " or eight blanks, the upper-case level, two
// blanks and the message. Every line ends with a line feed.
std::string textReport(const TestRunResult& result);

// The eight cells of one command result (`index` counted from 0): number,
// command, date, status, "0x%llX" code, "%.2f" ms or "not measured",
// response check and the first 16 response bytes.
std::vector<std::string> commandResultRow(std::size_t index, const CommandResult& result);

// The testExecution document: sections Run, Steps, Command Results (with a
// duration chart once two results have a duration), Confirmations and Log.
// Created at the run's finish date. Throws ReportValidationFailure when the
// document breaks a rule (a blank sequence name, no measurement conditions).
ReportDocument reportDocument(const TestRunResult& result, const TestSequence& sequence, ReportDeviceInfo device,
                              std::vector<ReportFact> measurementConditions, std::string pollwickVersion,
                              std::vector<std::string> limitations);

}  // namespace pollwick::TestReports
