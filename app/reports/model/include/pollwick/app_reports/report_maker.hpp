#pragma once

// The report studio's operations: resolving what the studio state chose
// against what the application holds now, the build's frame (who made the
// report, where and when, and what the author added) and the document of
// every kind. Functions only; they never write the application model, and
// the build writes the studio state only through the task it starts.
//
// Main-thread only, but for the document assembly of the device analysis,
// descriptor, communication and performance kinds: `build` finishes every
// input on the main thread and hands copies to the studio state's
// `assembly` task, which reads the clock, (for a saved capture) hashes the
// capture's file and calls the document builder off the main thread; the
// result comes back through the model's main executor.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pollwick/app_lab/stored_test_run.hpp"
#include "pollwick/app_report_state/report_studio_state.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {

// What a build reads besides the model and the state: the generator text
// ("Pollwick <version>", the page's), the clock, and the machine.
struct ReportMaking {
  std::string generator;
  // Read for "Report made at", for every date a kind writes, and for each
  // document's creation date when its builder is called (on the task's
  // thread for the kinds assembled there: it must be callable from any
  // thread).
  std::function<Date()> now = &Date::now;
  // "Report made on": the machine's model and operating system.
  std::string machine;
  // The machine's model for a test run's "Run made on"; none: unknown.
  std::optional<std::string> hardwareModel;

  // The generator text with this machine's description and model.
  static ReportMaking forThisMachine(std::string generator);
  // What a document carries as its program version: the generator text
  // without the program's name before the version ("Pollwick 1.4.0" gives
  // "1.4.0"), since every renderer writes "Pollwick " before it. A generator
  // of another form is carried whole.
  std::string documentVersion() const;
};

namespace ReportMaker {

// ---- Source resolution ----

// The user's saved profiles, then the enabled extensions', then the
// built-in ones, each id once (the first wins).
std::vector<DeviceProfile> reportProfiles(const AppModel& model);

// The chosen device or snapshot while it exists, else the sidebar's
// device, the first connected device, the first snapshot, or nothing.
std::optional<DeviceAnalysisSource> resolveDeviceSource(const AppModel& model, const ReportStudioState& state);
// The chosen blob of a connected device (none when the device, its
// descriptors or a blob of that id is gone), or the analyzer's bytes with
// no device.
struct ResolvedDescriptor {
  DescriptorBlob blob;
  std::optional<USBDevice> device;
};
std::optional<ResolvedDescriptor> resolveDescriptor(const AppModel& model, const ReportStudioState& state);
// A saved capture by id (none when it is gone), or the live capture when it
// has taken in or lost anything, as a document with the notes on withheld
// payloads of the connected devices. The saved capture is the Lab's own
// document, shared.
std::shared_ptr<const CaptureDocument> resolveCapture(const CaptureSource& source, const AppModel& model,
                                                      std::string_view generator);
// The chosen device while connected, else the sidebar's, else the first.
std::optional<USBDevice> resolveDiagnosticDevice(const AppModel& model, const ReportStudioState& state);
// A chosen record while it exists (no fallback past a gone one); with no
// choice, the current session or the newest, the first profile, the newest
// run.
std::optional<DiscoverySession> resolveDiscoverySession(const AppModel& model, const ReportStudioState& state);
std::optional<DeviceProfile> resolveProfile(const AppModel& model, const ReportStudioState& state);
std::optional<StoredTestRun> resolveTestRun(const AppModel& model, const ReportStudioState& state);
// Whether the chosen kind's resolver gives a record.
bool hasSource(const AppModel& model, const ReportStudioState& state, std::string_view generator);

// ---- The frame ----

// "Report made with", "Report made on", "Report made at".
std::vector<ReportFact> madeFacts(const ReportMaking& making);
// One fact per line of `extraConditions` that parses.
std::vector<ReportFact> extraConditions(const ReportStudioState& state);
// "<label>: <value>" (leading colons skipped, further colons kept, spaces
// and tabs trimmed): the fact with " (entered by the author)" after the
// value; nothing when either piece is empty.
std::optional<ReportFact> parseCondition(std::string_view line);
// The non-blank lines of `extraLimitations`, trimmed of spaces and tabs.
std::vector<std::string> extraLimitations(const ReportStudioState& state);
// The device block of a device a capture shows: the connected device with
// its capture key when there is one, else what the capture holds.
ReportDeviceInfo captureDeviceInfo(const CaptureDeviceIdentity& identity, const AppModel& model);

// ---- The build ----

// A document, or what stopped it (ReportValidationFailure, or another
// failure of a document builder).
using BuildOutcome = std::variant<ReportDocument, std::exception_ptr>;
using BuildDone = std::function<void(BuildOutcome)>;

// Builds the chosen kind's document. `done` gets the outcome: at once for a
// kind assembled on the main thread and for a source that doesn't resolve
// (missing "data sources"), else from the model's main executor once the
// studio state's task has assembled it. The diagnostic and experiment
// documents (report_documents.hpp) are assembled on the main thread.
void build(AppModel& model, ReportStudioState& state, const ReportMaking& making, BuildDone done);

}  // namespace ReportMaker
}  // namespace pollwick
