// Capture file imports and the captures the workspace stores: one import at
// a time reads a pcap or pcapng file (or a saved capture) on a thread of its
// own, taking its fingerprint beside it; the capture joins the saved captures
// on the main executor and its file is written on the worker, without large
// device-to-host payloads unless the user keeps them.

#include <cctype>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lab_internal.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace {

using lab_internal::fileCommentPrefix;

constexpr std::string_view nativeExtension = ".pollwickcapture";

// A saved capture from the file, as a new capture: it never replaces the
// one it was saved from. A document the JSON reader refuses is a damaged
// file.
CaptureDocument readNativeCapture(const std::filesystem::path& file) {
  try {
    CaptureDocument document = CaptureDocument::load(file);
    document.id = UUID::random();
    return document;
  } catch (const json::JSONFailure& failure) {
    const json::JSONError& e = failure.error;
    std::string detail = e.detail;
    if (e.kind != json::JSONError::Kind::syntax) {
      // "The value at “x” has the wrong type: …." as a clause.
      detail = e.message();
      detail.pop_back();
      detail[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(detail[0])));
    }
    fail(CaptureFileError::malformed(std::move(detail)));
  }
}

// The capture a pcap or pcapng import makes: named after the file, its
// transfers, devices, drops and notes (the reader's, a summary line and one
// line per file comment).
CaptureDocument importedCapture(const std::filesystem::path& file, CaptureFileImport import, Date now) {
  // A later label replaces an earlier one; runs of one device's transfers
  // are looked up once.
  std::map<std::string, std::string> devices;
  std::string_view key, label;
  for (const TransferPointer& event : import.events) {
    if (event->deviceKey.view() == key && event->deviceLabel.view() == label) continue;
    key = event->deviceKey.view();
    label = event->deviceLabel.view();
    devices.insert_or_assign(std::string(key), std::string(label));
  }
  std::vector<std::string> notes = import.notes;
  notes.push_back(fmt::format("{}, {}, {} skipped, link types {}.", import.format, countedText(import.packetCount, "packet", "packets"),
                              import.skippedPackets, fmt::join(import.linkTypes, ", ")));
  for (const std::string& comment : import.comments) notes.push_back(std::string(fileCommentPrefix) + comment);
  return CaptureDocument::make(UUID::random(), file.stem().string(), CaptureDocument::Role::imported, now,
                               generatorText(), {CaptureSourceKind::captureFile}, std::move(devices),
                               std::move(import.events), {}, import.droppedByCapture, std::move(notes));
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const std::string& withheldReason() {
  static const std::string reason =
      fmt::format("device-to-host payload over {} bytes not stored", Lab::largeInboundPayloadLimit);
  return reason;
}

}  // namespace

std::optional<std::uint64_t> Lab::importCaptureFile(const std::filesystem::path& file,
                                                    const std::optional<UUID>& sessionID, SessionCaptureRole role) {
  if (importing_) {
    console(ConsoleEntry::Level::warning, "Another import is running. Cancel it or wait until it finishes.");
    return std::nullopt;
  }
  const std::uint64_t number = ++imports_;
  const std::string fileName = file.filename().string();
  importFailure.set(std::nullopt);
  importName.set(fileName);
  importProgress.set(0);
  // The user's choice when the import starts holds for all of it.
  const bool keep = storeLargeInboundPayloads_();
  importing_ = true;
  importStopped_ = false;
  const std::weak_ptr<Lab> weak = weak_from_this();
  try {
    import_.start(
        environment_.main,
        [file, now = environment_.now(), read = environment_.readCaptureFile, limits = environment_.importLimits](
            std::stop_token stop, const BackgroundTask<ImportOutcome>::ReportProgress& report) {
          ImportOutcome outcome;
          try {
            // The fingerprint is taken beside the read, on a thread of its
            // own (hashing after it would add a fifth to an import's time);
            // it stops with the import or when the read fails.
            std::optional<std::string> digest;
            std::jthread fingerprint(
                [&digest, &file](std::stop_token own) { digest = CaptureImportService::fileDigest(file, own); });
            const std::stop_callback stopFingerprint(stop, [&fingerprint] { fingerprint.request_stop(); });
            // The native extension exactly: any other spelling goes to the reader.
            if (file.extension() == nativeExtension) {
              outcome.document = std::make_shared<const CaptureDocument>(readNativeCapture(file));
              outcome.sourceFormat = "Pollwick";
            } else {
              CaptureFileImport imported = read(file, limits, [&report](double fraction) { report(fraction); }, stop);
              outcome.sourceFormat = upperCase(imported.format);
              outcome.readerNotes = imported.notes;
              outcome.comments = imported.comments;
              outcome.document = std::make_shared<const CaptureDocument>(importedCapture(file, std::move(imported), now));
            }
            fingerprint.join();
            outcome.digest = std::move(digest);
          } catch (...) {
            outcome.failure = std::current_exception();
          }
          return outcome;
        },
        [weak, fileName, sessionID, role, keep](ImportOutcome outcome) {
          if (const auto lab = weak.lock()) lab->finishImport(fileName, sessionID, role, keep, std::move(outcome));
        },
        [weak](double fraction) {
          if (const auto lab = weak.lock()) lab->importProgress.set(fraction);
        });
  } catch (const std::system_error&) {
    ImportOutcome refused;
    refused.failure = std::current_exception();
    finishImport(fileName, sessionID, role, keep, std::move(refused));
  }
  return number;
}

void Lab::finishImport(const std::string& fileName, const std::optional<UUID>& sessionID, SessionCaptureRole role,
                       bool keepLargeInboundPayloads, ImportOutcome outcome) {
  if (outcome.failure) {
    try {
      std::rethrow_exception(outcome.failure);
    } catch (const CancellationFailure&) {
      console(ConsoleEntry::Level::warning, fmt::format("Import of {} was cancelled.", fileName));
    } catch (...) {
      std::string failure =
          fmt::format("Couldn't import {}: {}", fileName, lab_internal::failureText(std::current_exception()));
      console(ConsoleEntry::Level::error, failure);
      importFailure.set(ImportFailure{imports_, std::move(failure)});
    }
    endImport();
    return;
  }
  // Stopped after the file was read: nothing is stored and nothing said.
  if (importStopped_) {
    endImport();
    return;
  }
  const SavedCapture& document = outcome.document;
  for (const std::string& note : outcome.readerNotes) console(ConsoleEntry::Level::warning, note);
  if (!outcome.comments.empty()) {
    console(ConsoleEntry::Level::info,
            std::string(fileCommentPrefix) + fmt::format("{}", fmt::join(outcome.comments, " / ")));
  }
  // "Imported …" once the copy is written; a failure is said by the write.
  storeImportedCapture(document, keepLargeInboundPayloads,
                       [weak = weak_from_this(), number = imports_, line = fmt::format("Imported {}: {}.", fileName,
                                                                     countedText(static_cast<std::int64_t>(
                                                                                     document->events.size()),
                                                                                 "transfer", "transfers"))](
                           const std::optional<std::string>& failure) {
                         const auto lab = weak.lock();
                         if (!lab) return;
                         if (!failure) lab->console(ConsoleEntry::Level::info, line);
                         if (failure) lab->importFailure.set(ImportFailure{number, *failure});
                         // The import ends once its copy is stored (or said not to be).
                         lab->endImport();
                       });
  inspectorCaptureID.set(document->id);
  if (sessionID) {
    // A session deleted meanwhile is left alone; the capture stays saved.
    if (const DiscoverySession* found = lab_internal::findDiscoverySession(discoverySessions(), *sessionID)) {
      DiscoverySession session = *found;
      SessionCapture entry;
      entry.id = document->id;
      entry.label = session.nextCaptureLabel();
      entry.role = role;
      entry.provenance = provenanceFromComments(outcome.comments, "");
      entry.sourceFileName = fileName;
      entry.sourceSHA256 = outcome.digest;
      entry.sourceFormat = outcome.sourceFormat;
      entry.importedAt = environment_.now();
      entry.transferCount = static_cast<std::int64_t>(document->events.size());
      entry.deviceKeys = discoveryDeviceKeys(*document, session);
      session.captures.push_back(std::move(entry));
      saveDiscoverySession(std::move(session));
    }
  }
}

void Lab::endImport() {
  importing_ = false;
  importStopped_ = false;
  importName.set(std::nullopt);
}

void Lab::cancelImport() {
  if (!importing_) return;
  importStopped_ = true;
  import_.requestStop();
}

void Lab::waitForImport() const { import_.wait(); }

void Lab::storeImportedCapture(SavedCapture document, bool keepLargeInboundPayloads, Written done,
                               std::string what) {
  // The list holds the whole document at once; the worker writes the copy.
  storeCapture(document, false);
  if (keepLargeInboundPayloads) wholeOnDisk_.insert(document->id);
  if (what.empty()) what = "capture " + visibleText(document->name);
  std::filesystem::path file = storageFolder("Captures") / lab_internal::captureFileName(document->id);
  // This copy is newer than a kept failed write of the file.
  (void)takeUnsavedWrites({file});
  queueFileWork([document = std::move(document), keep = keepLargeInboundPayloads, file = std::move(file),
                 main = environment_.main, weak = weak_from_this(), digests = reports.savedCaptureDigests,
                 fault = environment_.fileFault, what = std::move(what), done = std::move(done)]() mutable {
    SavedCapture written = document;
    std::int64_t withheld = 0;
    if (!keep) {
      std::vector<TransferPointer> events;
      events.reserve(document->events.size());
      for (const TransferPointer& event : document->events) {
        events.push_back(withholdLargeInboundPayload(event, withheld));
      }
      if (withheld > 0) {
        std::vector<std::string> notes = document->notes;
        notes.push_back(fmt::format(
            "{} device-to-host payloads over {} bytes were not stored on disk (they may contain images or biometric "
            "data). Lengths and timing are kept.",
            withheld, largeInboundPayloadLimit));
        written = std::make_shared<const CaptureDocument>(CaptureDocument::make(
            document->id, document->name, document->role, document->createdAt, document->generator, document->sources,
            document->devices, std::move(events), document->markers, document->droppedCount, std::move(notes)));
      }
    }
    const std::optional<std::string> failure = runUserWrite(fault, file, [&] { written->save(file); });
    if (!failure) lab_internal::rememberDigest(*digests, file);
    (void)main->post([weak, file, what = std::move(what), written, failure, done = std::move(done)]() mutable {
      if (const auto lab = weak.lock()) {
        lab->captureWriteEnded(file, std::move(what), std::move(written), failure, done);
      } else if (done) {
        done(failure);
      }
    });
    if (withheld > 0 && !failure) {
      (void)main->post([weak, withheld] {
        if (const auto lab = weak.lock()) {
          lab->console(ConsoleEntry::Level::info,
                       fmt::format("{} large device-to-host payloads are kept only until you quit; they aren't saved "
                                   "to disk.",
                                   withheld));
        }
      });
    }
  });
}

TransferPointer Lab::withholdLargeInboundPayload(const TransferPointer& event, std::int64_t& withheld) {
  if (event->direction != TransferDirection::deviceToHost) return event;
  const CapturedPayload* captured = event->payload.capturedPayload();
  if (captured == nullptr || static_cast<std::int64_t>(captured->bytes.size()) <= largeInboundPayloadLimit) {
    return event;
  }
  auto copy = std::make_shared<TransferEvent>(*event);
  copy->payload = PayloadState::withheld(withheldReason());
  ++withheld;
  return copy;
}

std::string Lab::captureName(const std::optional<UUID>& captureID) const {
  if (!captureID) return "Live Capture";
  const SavedCapture* capture = lab_internal::findCapture(sessions(), *captureID);
  return capture != nullptr ? (*capture)->name : "Missing Capture";
}

}  // namespace pollwick
