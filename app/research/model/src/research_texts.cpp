#include "pollwick/app_research/research_texts.hpp"

#include <fmt/format.h>

#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/research_project.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

std::string_view symbolName(ResearchItemKind kind) {
  switch (kind) {
    case ResearchItemKind::captures: return "waveform";
    case ResearchItemKind::snapshots: return "cable.connector";
    case ResearchItemKind::discovery: return "magnifyingglass.circle";
    case ResearchItemKind::notes: return "note.text";
    case ResearchItemKind::annotations: return "pencil.tip.crop.circle";
    case ResearchItemKind::results: return "checklist";
    case ResearchItemKind::attachments: return "paperclip";
  }
  return {};
}

std::string readOnlyReasonText(std::string_view reason) {
  if (reason == ResearchProject::openedForViewingReason || reason == ResearchProject::closedReason) {
    return std::string(reason);
  }
  if (reason.starts_with("an interrupted save was found")) {
    return std::string(ResearchProject::interruptedSaveReason);
  }
  if (reason.starts_with("it was saved by a newer version")) {
    return "it was saved by a newer version of Pollwick; saving here could drop what that version added";
  }
  return std::string(reason);
}

std::string integrityIssueMessage(const ProjectIntegrityIssue& issue) {
  if (issue.as<ProjectIntegrityIssue::HashMismatch>() != nullptr) {
    return issue.path + ": the SHA-256 doesn't match the manifest. The file was changed or damaged.";
  }
  return issue.description();
}

std::string researchProjectErrorText(const ResearchProjectError& error) {
  using E = ResearchProjectError;
  if (const auto* c = error.as<E::ReadOnly>()) {
    return "The project is open read-only: " + readOnlyReasonText(c->reason) + ".";
  }
  if (const auto* c = error.as<E::Locked>()) {
    return fmt::format("The project is open in another session ({} on {}).", c->holder.generator,
                       c->holder.hostName);
  }
  if (error.as<E::ItemNotFound>() != nullptr) return "The item isn't in the project.";
  if (const auto* c = error.as<E::Integrity>()) {
    std::string text = "Integrity check failed: ";
    for (std::size_t i = 0; i < c->issues.size(); ++i) {
      if (i > 0) text += ' ';
      text += integrityIssueMessage(c->issues[i]);
    }
    return text;
  }
  return error.message();
}

std::string researchProjectErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ResearchProjectFailure& failure) {
    return researchProjectErrorText(failure.error);
  } catch (const AnnotationFileFailure& failure) {
    return failure.error.message();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

std::optional<std::string> recoveryMessage(const ProjectRecovery& recovery) {
  if (const auto* c = recovery.as<ProjectRecovery::CompletedInterruptedSave>()) {
    return fmt::format(
        "A save was interrupted after its manifest was written (generation {}). Pollwick finished it; nothing was "
        "lost.",
        c->generation);
  }
  if (const auto* c = recovery.as<ProjectRecovery::RolledBackInterruptedSave>()) {
    if (c->journalSetAside) {
      return fmt::format(
          "The package held a save journal that belongs to neither of its manifests. It was kept as {} in the "
          "package, and the project stays at generation {}, as its manifest stands.",
          *c->journalSetAside, c->restoredGeneration);
    }
    return fmt::format(
        "A save was interrupted before it finished. The project was rolled back to generation {}; {} that "
        "save had written {} moved to .recovered/ in the package (kept, not deleted).",
        c->restoredGeneration, countedText(c->movedFiles.size(), "file", "files"),
        c->movedFiles.size() == 1 ? "was" : "were");
  }
  if (recovery.as<ProjectRecovery::InterruptedSaveFound>() != nullptr) {
    return "An interrupted save was found. Nothing was changed because the project is open read-only; open it for "
           "editing to recover it.";
  }
  return std::nullopt;
}

std::string migrationText(std::int64_t version, bool readOnly) {
  if (readOnly) {
    return fmt::format(
        "The project uses the older format version {}. It was read as the current format; open it for editing to "
        "migrate it.",
        version);
  }
  return fmt::format(
      "The project was migrated from format version {0}. The old manifest was kept as manifest.v{0}.json in the "
      "package.",
      version);
}

}  // namespace pollwick
