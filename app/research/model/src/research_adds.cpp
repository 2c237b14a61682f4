// Adding items to the open project: a capture of this computer (reduced
// unless the Lab keeps large device-to-host payloads), a note, copies of
// chosen files, a device snapshot, a discovery session and a test result.
// Each prepares its bytes and names here and goes through runEdit.

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/item_names.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/reporting/device_export.hpp"

namespace pollwick {
namespace {

using Level = ConsoleEntry::Level;

std::string replacingColons(std::string text) {
  std::replace(text.begin(), text.end(), ':', '-');
  return text;
}

ByteSpan textBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What a failure says of itself.
std::string failureText(const std::exception_ptr& error) { return researchProjectErrorText(error); }

}  // namespace

// ---- Names ----

std::string ResearchProjects::snapshotFileName(const USBDevice& device) {
  return replacingColons(device.vidPidText()) + "-snapshot.json";
}

std::string ResearchProjects::snapshotDisplayName(const USBDevice& device) {
  return device.displayName() + " (" + device.vidPidText() + ")";
}

std::string ResearchProjects::discoveryFileName(const DiscoverySession& session) {
  return sanitizedItemName(session.name) + "." + std::string(DiscoverySession::fileExtension);
}

std::string ResearchProjects::testResultFileName(const TestRunResult& result) {
  return sanitizedItemName(result.sequenceName) + "-" + replacingColons(iso8601(result.startedAt)) + ".json";
}

std::string ResearchProjects::testResultDisplayName(const TestRunResult& result) {
  return result.sequenceName + " · " + std::string(title(result.outcome));
}

std::string ResearchProjects::addFilesMessage(ResearchItemKind kind) {
  return "Choose files to copy into " + std::string(title(kind)) + ". The originals aren't changed.";
}

// ---- Captures and notes ----

void ResearchProjects::addCapture(CaptureDocument document, ItemEditDone done) {
  const std::shared_ptr<ResearchOwner> owner = app();
  const bool keep = owner ? owner->lab().storeLargeInboundPayloads()() : false;
  ReducedCapture reduced = withoutLargeInboundPayloads(std::move(document), keep);
  const std::string name = reduced.document.name;
  const UUID captureID = reduced.document.id;
  const std::int64_t cut = reduced.cut;
  auto copy = std::make_shared<const CaptureDocument>(std::move(reduced.document));
  runEdit(
      "Adding " + name, [copy](ResearchProject& project) { return project.addCapture(*copy); },
      [this, name, captureID, cut, done = std::move(done)](std::optional<ResearchProjectItem> item) {
        if (item) {
          selectedItemID.set(item->id);
          auto map = captureItems();
          map.insert_or_assign(captureID, item->id);
          captureItems.set(std::move(map));
          console(Level::info, "Added capture " + name + " to the project.");
          if (cut > 0) {
            console(Level::info, fmt::format("{} large device-to-host payloads were left out of the project copy "
                                             "(they may contain images or biometric data).",
                                             cut));
          }
        }
        if (done) done(std::move(item));
      });
}

void ResearchProjects::addNote(std::string_view title, std::string markdown, ItemEditDone done) {
  const std::string trimmed = trimmedWhiteSpace(title);
  if (trimmed.empty()) {
    if (done) done(std::nullopt);
    return;
  }
  runEdit(
      "Adding note " + trimmed,
      [trimmed, markdown = std::move(markdown)](ResearchProject& project) {
        return project.addNote(trimmed, markdown);
      },
      [this, done = std::move(done)](std::optional<ResearchProjectItem> item) {
        if (item) selectedItemID.set(item->id);
        if (done) done(std::move(item));
      });
}

// ---- Files ----

void ResearchProjects::addFiles(ResearchItemKind kind, Done done) {
  if (!panels_) {
    finish(done);
    return;
  }
  std::weak_ptr<ResearchProjects> weak = weak_from_this();
  panels_->chooseFiles(addFilesMessage(kind), [weak, kind, done](std::vector<std::filesystem::path> files) {
    const auto controller = weak.lock();
    if (!controller) return;
    if (files.empty()) {
      controller->finish(done);
      return;
    }
    controller->addChosenFiles(kind, std::move(files), done);
  });
}

void ResearchProjects::addChosenFiles(ResearchItemKind kind, std::vector<std::filesystem::path> files, Done done) {
  addOneFile(kind, std::move(files), 0, std::move(done));
}

void ResearchProjects::addOneFile(ResearchItemKind kind, std::vector<std::filesystem::path> files, std::size_t index,
                                  Done done) {
  if (index >= files.size()) {
    // The sets or the map follow what was added, and what failed.
    if (kind == ResearchItemKind::annotations) {
      reloadAnnotationSets(std::move(done));
    } else if (kind == ResearchItemKind::captures) {
      refreshCaptureItems(std::move(done));
    } else {
      finish(done);
    }
    return;
  }
  const std::filesystem::path file = files[index];
  runEdit(
      "Adding " + validUTF8(file.filename().string()),
      [file, kind](ResearchProject& project) { return project.addFile(file, kind); },
      [this, kind, files = std::move(files), index, done = std::move(done)](
          std::optional<ResearchProjectItem> item) mutable {
        if (item) {
          console(Level::info, "Added " + item->displayName + " to the project (" + std::string(title(kind)) + ").");
          selectedItemID.set(item->id);
        }
        addOneFile(kind, std::move(files), index + 1, std::move(done));
      });
}

// ---- Encoded documents ----

void ResearchProjects::addEncoded(ResearchItemKind kind, Bytes bytes, std::string fileName, std::string displayName,
                                  Done done) {
  runEdit(
      "Adding " + fileName,
      [kind, bytes = std::move(bytes), fileName, displayName = std::move(displayName)](ResearchProject& project) {
        return project.addItem(bytes, kind, fileName, displayName);
      },
      [this, kind, done = std::move(done)](std::optional<ResearchProjectItem> item) {
        if (item) {
          console(Level::info, "Added " + item->displayName + " to the project (" + std::string(title(kind)) + ").");
          selectedItemID.set(item->id);
        }
        finish(done);
      });
}

void ResearchProjects::addDeviceSnapshot(const USBDevice& device, Done done) {
  std::string json;
  try {
    json = Exporters::deviceSnapshotJSON(generator(), device);
  } catch (...) {
    console(Level::error, "Couldn't encode the device snapshot: " + failureText(std::current_exception()));
    finish(done);
    return;
  }
  const ByteSpan span = textBytes(json);
  addEncoded(ResearchItemKind::snapshots, Bytes(span.begin(), span.end()), snapshotFileName(device),
             snapshotDisplayName(device), std::move(done));
}

void ResearchProjects::addDiscoverySession(const DiscoverySession& session, Done done) {
  std::string text;
  try {
    text = session.encoded();
  } catch (...) {
    console(Level::error, "Couldn't encode the session: " + failureText(std::current_exception()));
    finish(done);
    return;
  }
  const ByteSpan span = textBytes(text);
  addEncoded(ResearchItemKind::discovery, Bytes(span.begin(), span.end()), discoveryFileName(session), session.name,
             std::move(done));
}

void ResearchProjects::addTestResult(const TestRunResult& result, Done done) {
  // The sequence as Test Sequences holds it now, not as it ran.
  const std::shared_ptr<ResearchOwner> owner = app();
  std::optional<TestSequence> sequence;
  if (owner) {
    for (const TestSequence& candidate : owner->lab().sequences()) {
      if (candidate.id == result.sequenceID) {
        sequence = candidate;
        break;
      }
    }
  }
  if (!sequence) {
    console(Level::error, "The sequence " + result.sequenceName +
                              " is no longer in Test Sequences. A result file needs the sequence it ran, so this "
                              "run can't be added.");
    finish(done);
    return;
  }
  Bytes bytes;
  try {
    bytes = TestResultFile::make(generator(), std::move(*sequence), result).encoded();
  } catch (...) {
    console(Level::error, "Couldn't encode the result: " + failureText(std::current_exception()));
    finish(done);
    return;
  }
  addEncoded(ResearchItemKind::results, std::move(bytes), testResultFileName(result), testResultDisplayName(result),
             std::move(done));
}

}  // namespace pollwick
