// The build: the frame every kind shares, then the chosen kind's step. Each
// step resolves its source and finishes on the main thread every input its
// document builder takes; the builders of four kinds then run on the studio
// state's task, holding copies only.

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "pollwick/app_reports/report_documents.hpp"
#include "pollwick/app_reports/report_maker.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/reporting/test_reports.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ReportMaker {
namespace {

using Key = PlatformTexts::Key;

std::string platformText(Key key) { return std::string(PlatformTexts::text(key)); }

std::string orUnknown(const std::string& text) { return text.empty() ? "unknown" : text; }

[[noreturn]] void noSource() { fail(ReportValidationError::missing("data sources")); }

// What a kind's step hands on: the document's assembly, and whether it runs
// on the studio state's task.
struct Step {
  std::function<ReportDocument()> assemble;
  bool inBackground = false;
};

// The frame a step receives: the making facts with the author's conditions,
// and the author's limitations.
struct Frame {
  std::vector<ReportFact> conditions;
  std::vector<std::string> limitations;
};

template <class T>
void append(std::vector<T>& list, std::vector<T> more) {
  list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

Step deviceAnalysisStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making, Frame frame) {
  const auto source = resolveDeviceSource(model, state);
  if (!source) noSource();
  USBDevice device;
  ReportDataSource dataSource;
  if (const auto* connected = source->connectedDevice()) {
    auto found = model.deviceWithRegistryID(connected->registryID);
    if (!found) noSource();
    device = std::move(*found);
    dataSource.kind = platformText(Key::dataSourceIORegistryTitle);
    dataSource.name = device.registryClass.empty() ? device.displayName() : device.registryClass;
    dataSource.detail = PlatformTexts::fill(Key::reportRegistryDetail,
                                            {{"generator", making.generator}, {"time", iso8601(making.now())}}) +
                        "; " + device.registryPath;
    frame.conditions.push_back({"Device connection", platformText(Key::reportConnectedCondition)});
    frame.conditions.push_back({"Requests sent to the device for this report", platformText(Key::reportRegistryRequests)});
  } else {
    const auto& snapshots = state.snapshots();
    const auto snapshot = std::find_if(snapshots.begin(), snapshots.end(),
                                       [&](const MacDeviceSnapshot& s) { return s.id == source->snapshotDevice()->id; });
    if (snapshot == snapshots.end()) noSource();
    device = snapshot->device;
    dataSource = {"Device export", snapshot->fileName, snapshot->sha256,
                  fmt::format("made by {} on {} at {}; values from {}", orUnknown(snapshot->generator),
                              orUnknown(snapshot->operatingSystem), iso8601(snapshot->generatedAt),
                              orUnknown(snapshot->source))};
    frame.conditions.push_back({"Device connection", "None. The report is made from a device export file."});
    frame.conditions.push_back({"Device data recorded on", orUnknown(snapshot->operatingSystem)});
    frame.conditions.push_back({"Device data recorded at", iso8601(snapshot->generatedAt)});
    frame.conditions.push_back({"Device data recorded by", orUnknown(snapshot->generator)});
    frame.limitations.insert(frame.limitations.begin(), platformText(Key::reportSnapshotLimitation));
  }
  return {[device = std::move(device), dataSource = std::move(dataSource), frame = std::move(frame),
           version = making.documentVersion(), now = making.now]() mutable {
            return ReportBuilder::deviceAnalysisReport(
                device, std::move(dataSource), {std::move(frame.conditions), version, std::move(frame.limitations), now()});
          },
          true};
}

// The device block of bytes read from no device: their device descriptor's
// IDs and release, when they hold one.
ReportDeviceInfo bytesDeviceInfo(const DescriptorAnalysis& analysis) {
  ReportDeviceInfo info;
  if (const auto ids = deviceDescriptorIDs(analysis)) {
    info.vendorID = ids->vendorID;
    info.productID = ids->productID;
    if (ids->bcdDevice) info.revision = USBCodes::bcdVersion(*ids->bcdDevice);
  }
  info.name = info.vendorID && info.productID
                  ? fmt::format("Device {:04X}:{:04X} (from its device descriptor)", *info.vendorID, *info.productID)
                  : "Unknown (the bytes contain no device descriptor)";
  return info;
}

Step descriptorStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making, Frame frame) {
  auto resolved = resolveDescriptor(model, state);
  if (!resolved) noSource();
  const DescriptorBlob& blob = resolved->blob;
  DescriptorAnalysis analysis = parseBlob(blob, resolved->device ? &*resolved->device : nullptr);
  ReportDeviceInfo device = resolved->device ? ReportBuilder::deviceInfo(*resolved->device) : bytesDeviceInfo(analysis);

  const std::string sourceTitle(title(blob.source));
  ReportDataSource dataSource{resolved->device ? "Device descriptors (" + sourceTitle + ")" : "Descriptor bytes",
                              blob.title, Integrity::sha256Hex(blob.bytes),
                              fmt::format("{} bytes", blob.bytes.size())};
  if (!blob.note.empty()) dataSource.detail += "; " + blob.note;
  frame.conditions.push_back({"Parse mode", std::string(title(blob.kind))});
  frame.conditions.push_back({"Input length", fmt::format("{} bytes", blob.bytes.size())});
  frame.conditions.push_back({"Bytes recorded at", iso8601(blob.capturedAt)});
  frame.limitations.insert(
      frame.limitations.begin(),
      resolved->device ? "The bytes are those Pollwick had for the device (" + sourceTitle +
                             "); they weren't read again for this report."
                       : "The bytes were parsed as given (a file or pasted bytes); they weren't read from a device "
                         "for this report.");
  return {[analysis = std::move(analysis), device = std::move(device), dataSource = std::move(dataSource),
           frame = std::move(frame), version = making.documentVersion(), now = making.now]() mutable {
            return ReportBuilder::descriptorReport(analysis, std::move(device), std::move(dataSource),
                                                   {std::move(frame.conditions), version,
                                                    std::move(frame.limitations), now()});
          },
          true};
}

Step captureStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making, Frame frame) {
  const CaptureSource source = state.captureSource();
  std::shared_ptr<const CaptureDocument> capture = resolveCapture(source, model, making.generator);
  if (!capture) noSource();
  const bool communication = state.choice() == ReportChoice::communication;
  const auto identities = captureDeviceIdentities(*capture);

  std::vector<std::string> sources;
  for (const CaptureSourceKind kind : capture->sources) sources.emplace_back(rawValue(kind));
  frame.conditions.push_back({"Capture", source.isLive()
                                             ? "Live capture (ring buffer at " + iso8601(making.now()) + ")"
                                             : capture->name});
  frame.conditions.push_back({"Recorded by", orUnknown(capture->generator)});
  frame.conditions.push_back({"Capture sources", sources.empty() ? "unknown" : fmt::format("{}", fmt::join(sources, ", "))});
  frame.conditions.push_back({"Capture created", iso8601(capture->createdAt)});

  // The device chosen, or what the capture's devices say.
  std::optional<std::string> onlyKey;
  std::optional<ReportFact> included;
  ReportDeviceInfo device;
  std::optional<std::string> manyDevices;
  const auto chosen = state.captureDevice();
  const auto match = chosen ? std::find_if(identities.begin(), identities.end(),
                                           [&](const CaptureDeviceIdentity& i) { return i.deviceKey == *chosen; })
                            : identities.end();
  if (match != identities.end()) {
    onlyKey = match->deviceKey;
    included = ReportFact{"Transfers included", fmt::format("device {} only: {} of {}", match->label,
                                                            match->transferCount, capture->events.size())};
    device = captureDeviceInfo(*match, model);
  } else if (identities.empty()) {
    device.name = "Unknown (no device in the capture)";
  } else if (identities.size() == 1) {
    device = captureDeviceInfo(identities.front(), model);
  } else {
    device.name = fmt::format("{} in the capture (not separated)", countedText(identities.size(), "device", "devices"));
    manyDevices = fmt::format("The capture contains {}; the tables cover all of them.", countedText(identities.size(), "device", "devices"));
  }
  const bool synthetic = std::any_of(capture->notes.begin(), capture->notes.end(), [](const std::string& note) {
    return containsIgnoringCase(note, "synthetic", "");
  });
  if (synthetic) {
    frame.limitations.insert(frame.limitations.begin(),
                             "The capture is marked as synthetic test data. It isn't a recording of a device.");
  }
  // The saved copy's digest is read on the task: a large file must not hold
  // the main thread.
  std::optional<std::filesystem::path> file;
  if (source.sessionID) {
    file = Lab::storageFolder("Captures") /
           fmt::format("{}.{}", source.sessionID->text(), CaptureDocument::fileExtension);
  }
  return {[capture = std::move(capture), communication, file = std::move(file), onlyKey = std::move(onlyKey),
           included = std::move(included), device = std::move(device), manyDevices = std::move(manyDevices),
           frame = std::move(frame), version = making.documentVersion(), now = making.now,
           digests = state.savedCaptureDigests]() mutable {
            std::optional<std::string> sha256;
            if (file) {
              try {
                sha256 = digests->digest(*file);
                frame.conditions.push_back(
                    {"Capture file", file->filename().string() + " (Pollwick's saved copy)"});
              } catch (const std::exception&) {
                // Not readable: no digest, and the note below says so.
              }
            }
            if (included) frame.conditions.push_back(std::move(*included));
            if (!file) {
              frame.limitations.emplace_back(
                  "The live capture isn't a file, so no SHA-256 is recorded. Save it in Live Signal Monitor to keep "
                  "it.");
            } else if (!sha256) {
              frame.limitations.emplace_back("The saved capture file wasn't found, so its SHA-256 isn't recorded.");
            }
            if (manyDevices) frame.limitations.push_back(std::move(*manyDevices));
            const CaptureDocument* document = capture.get();
            CaptureDocument narrowed;
            if (onlyKey) {
              std::vector<TransferPointer> kept;
              for (const TransferPointer& event : capture->events) {
                if (event->deviceKey.view() == *onlyKey) kept.push_back(event);
              }
              narrowed = CaptureDocument::make(capture->id, capture->name, capture->role, capture->createdAt,
                                               capture->generator, capture->sources, capture->devices, std::move(kept),
                                               capture->markers, capture->droppedCount, capture->notes);
              document = &narrowed;
            }
            ReportFrame reportFrame{std::move(frame.conditions), version, std::move(frame.limitations), now()};
            if (communication) {
              return ReportBuilder::communicationReport(*document, std::move(sha256), std::move(device),
                                                        ReportBuilder::studioTransferLimit, std::move(reportFrame));
            }
            return ReportBuilder::performanceReport(*document, std::move(sha256), std::move(device),
                                                    std::move(reportFrame));
          },
          true};
}

Step commandVerificationStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making,
                             Frame frame) {
  auto profile = resolveProfile(model, state);
  if (!profile) noSource();
  const Lab& lab = model.lab();
  ReportDeviceInfo device;
  device.name = profile->name;
  device.vendorID = profile->vendorID;
  device.productID = profile->productID;
  device.facts = {{"Manufacturer", profile->manufacturer.empty() ? "not recorded" : profile->manufacturer}};
  const auto& builtIn = lab.builtInProfiles();
  const std::string origin =
      lab.isUserProfile(*profile) ? platformText(Key::reportProfileSavedHere)
      : std::any_of(builtIn.begin(), builtIn.end(), [&](const DeviceProfile& p) { return p.id == profile->id; })
          ? "Built-in reference"
          : "Extension";
  frame.conditions.push_back({"Profile", fmt::format("{}, revision {}", profile->name, profile->revision)});
  frame.conditions.push_back({"Profile source", origin});
  frame.limitations.insert(frame.limitations.begin(),
                           "The report lists the records stored in the profile. No command was sent to make it.");
  return {[profile = std::move(*profile), device = std::move(device), frame = std::move(frame),
           version = making.documentVersion(), now = making.now]() mutable {
            return ReportBuilder::commandVerificationReport(
                profile, std::nullopt, std::move(device),
                {std::move(frame.conditions), version, std::move(frame.limitations), now()});
          },
          false};
}

Step testExecutionStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making, Frame frame) {
  auto run = resolveTestRun(model, state);
  if (!run) noSource();
  const TestRunResult& result = run->result;
  std::optional<TestSequence> sequence = run->sequence;
  if (!sequence) {
    const auto& saved = model.lab().sequences();
    const auto it = std::find_if(saved.begin(), saved.end(), [&](const TestSequence& s) { return s.id == result.sequenceID; });
    if (it != saved.end()) {
      sequence = *it;
      frame.limitations.insert(frame.limitations.begin(),
                               "This run was saved before result files existed. The steps listed are the sequence as "
                               "it is saved now; it may have changed since the run.");
    } else {
      sequence = TestSequence::make(result.sequenceID, result.sequenceName, UUID::random(), {}, true, 600);
      frame.limitations.insert(frame.limitations.begin(),
                               "This run was saved before result files existed and its sequence is no longer saved, so "
                               "its steps aren't known.");
    }
  }
  ReportDeviceInfo device;
  if (run->device) {
    device = *run->device;
  } else {
    device.name = result.deviceLabel.empty() ? "Unknown" : result.deviceLabel;
    frame.limitations.push_back(platformText(Key::reportRunDeviceFactsMissing));
  }
  frame.conditions.push_back({"Run made by", run->generator});
  frame.conditions.push_back({"Run started", iso8601(result.startedAt)});
  frame.conditions.push_back(
      {"Run made on", PlatformTexts::fill(Key::reportRunMadeOn, making.hardwareModel.value_or("unknown model"))});
  frame.conditions.push_back(
      {"Command path", platformText(run->isLegacy() ? Key::reportLegacyCommandPath : Key::reportGatedCommandPath)});
  return {[run = std::move(*run), sequence = std::move(*sequence), device = std::move(device),
           frame = std::move(frame), version = making.documentVersion()]() mutable {
            return TestReports::reportDocument(run.result, sequence, std::move(device), std::move(frame.conditions),
                                               version, std::move(frame.limitations));
          },
          false};
}

// The diagnostic and experiment documents are assembled here, on the main
// thread: they read the Lab at this instant.
Step ready(ReportDocument document) {
  return {[document = std::move(document)] { return document; }, false};
}

Step diagnosticStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making, Frame frame) {
  const auto device = resolveDiagnosticDevice(model, state);
  if (!device) noSource();
  return ready(diagnosticReport(
      *device, model, {std::move(frame.conditions), making.documentVersion(), std::move(frame.limitations), making.now()}));
}

Step experimentStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making, Frame frame) {
  const auto session = resolveDiscoverySession(model, state);
  if (!session) noSource();
  std::string hypothesis = trimmedWhiteSpace(state.hypothesis());
  if (hypothesis.empty()) hypothesis = session->purpose;
  const auto& analyses = model.lab().discoveryReports();
  const auto analysis = analyses.find(session->id);
  return ready(experimentReport(
      *session, analysis == analyses.end() ? nullptr : &analysis->second, std::move(hypothesis), state.conclusion(),
      {std::move(frame.conditions), making.documentVersion(), std::move(frame.limitations), making.now()}));
}

Step kindStep(const AppModel& model, const ReportStudioState& state, const ReportMaking& making, Frame frame) {
  switch (state.choice()) {
    case ReportChoice::deviceAnalysis:
      return deviceAnalysisStep(model, state, making, std::move(frame));
    case ReportChoice::descriptor:
      return descriptorStep(model, state, making, std::move(frame));
    case ReportChoice::communication:
    case ReportChoice::performance:
      return captureStep(model, state, making, std::move(frame));
    case ReportChoice::commandVerification:
      return commandVerificationStep(model, state, making, std::move(frame));
    case ReportChoice::testExecution:
      return testExecutionStep(model, state, making, std::move(frame));
    case ReportChoice::diagnostic:
      return diagnosticStep(model, state, making, std::move(frame));
    case ReportChoice::experiment:
      return experimentStep(model, state, making, std::move(frame));
  }
  noSource();
}

}  // namespace

void build(AppModel& model, ReportStudioState& state, const ReportMaking& making, BuildDone done) {
  Step step;
  std::optional<ReportDocument> document;
  try {
    Frame frame{madeFacts(making), extraLimitations(state)};
    append(frame.conditions, extraConditions(state));
    step = kindStep(model, state, making, std::move(frame));
    if (!step.inBackground) document = step.assemble();
  } catch (...) {
    done(std::current_exception());
    return;
  }
  if (document) {
    done(std::move(*document));
    return;
  }
  try {
    state.assembly.start(
        model.mainExecutor(),
        [assemble = std::move(step.assemble)](std::stop_token, const BackgroundTask<ReportAssembly>::ReportProgress&) {
          ReportAssembly out;
          try {
            out.document = assemble();
          } catch (...) {
            out.failure = std::current_exception();
          }
          return out;
        },
        [done](ReportAssembly assembly) {
          if (assembly.document) {
            done(std::move(*assembly.document));
          } else {
            done(assembly.failure);
          }
        });
  } catch (...) {
    done(std::current_exception());
  }
}

}  // namespace pollwick::ReportMaker
