// The change runner and what goes through it (renaming and removing items,
// retitling the project), and the operations on the whole open project:
// reading an item, saving a copy of it, duplicating, exporting, verifying
// again and moving a package to the trash.

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_research/item_names.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/app_ui_kit/save_texts.hpp"
#include "pollwick/core/errno_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/trash.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "research_work.hpp"

namespace pollwick {
namespace {

using Level = ConsoleEntry::Level;

// What a store call on the worker gave: its value or its error.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

// Runs `work` on the worker and hands its outcome to `then` on the main
// thread while the controller exists; work the worker refuses (the program
// is quitting) ends with that as its error.
template <class T>
void attempt(Executor& worker, const std::shared_ptr<Executor>& main, std::weak_ptr<ResearchProjects> controller,
             std::function<T()> work, std::function<void(ResearchProjects&, Outcome<T>&)> then) {
  research_work::run<Outcome<T>>(
      worker, main, std::move(controller),
      [work = std::move(work)](Outcome<T>& outcome) {
        try {
          outcome.value.emplace(work());
        } catch (...) {
          outcome.error = std::current_exception();
        }
      },
      std::move(then), [](Outcome<T>& outcome) { outcome.error = research_work::workerGone(); });
}

// The text of a failed edit: the store's own account of a lock another
// session took over (who, which process, since when), else the user text
// of the error.
std::string editFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ResearchProjectFailure& failure) {
    if (failure.error.as<ResearchProjectError::Locked>() != nullptr) return failure.error.message();
    return researchProjectErrorText(failure.error);
  } catch (...) {
    return researchProjectErrorText(std::current_exception());
  }
}

// Why a file operation failed, as Linux says it ("Permission denied
// (EACCES)"); any other error by its text.
std::string failureCause(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FileSystemFailure& failure) {
    return errnoCause(failure.error.code);
  } catch (...) {
    return researchProjectErrorText(std::current_exception());
  }
}

// `prefix` and `cause` as one sentence ending in a single full stop.
std::string sentence(std::string_view prefix, std::string_view cause) {
  while (!cause.empty() && cause.back() == '.') cause.remove_suffix(1);
  return fmt::format("{}{}.", prefix, cause);
}

using ExportError = ResearchProjects::ExportError;

// An export's Trash that refused the earlier export at `destination`: named
// by that place, where the user knows it, not by the staging folder's.
[[noreturn]] void failTrashRefused(const FileSystemFailure& failure, const std::filesystem::path& destination) {
  FileSystemError error = failure.error;
  error.path = destination.string();
  fail(ExportError{error.message(), destination, true, std::nullopt, false});
}

// Moves `item` to `trash` as failTrashRefused says a refusal.
void moveEarlierExportToTrash(const std::filesystem::path& item, const std::filesystem::path& trash, Date now,
                              const std::filesystem::path& recordedAs, const std::filesystem::path& destination) {
  try {
    (void)pollwick::moveToTrash(item, trash, now, recordedAs);
  } catch (const FileSystemFailure& failure) {
    failTrashRefused(failure, destination);
  }
}

// The ExportError of the failure `failed` of an export to `destination`.
ExportError exportErrorOf(const std::exception_ptr& failed, const std::filesystem::path& destination) {
  try {
    std::rethrow_exception(failed);
  } catch (const Failure<ExportError>& failure) {
    return failure.error;
  } catch (...) {
    return ExportError{researchProjectErrorText(std::current_exception()), destination, false, std::nullopt, false};
  }
}

}  // namespace

std::string ResearchProjects::ExportError::message() const {
  const std::string place = validUTF8(destination.string());
  if (keptEarlier) {
    return fmt::format(
        "{} {} The earlier export is kept at {}; the next start tries to move it to the Trash{}.", cause,
        newInPlace ? fmt::format("The new export is in place at {}.", place) : "The new export isn't in place.",
        validUTF8(keptEarlier->string()), trashRefused ? ", or you may remove it yourself" : "");
  }
  if (trashRefused) {
    return fmt::format("{} The earlier export is still at {}: choose another folder, or remove the earlier export "
                       "yourself.",
                       cause, place);
  }
  return cause;
}

Date ResearchProjects::now() const { return environment_.now ? environment_.now() : Date::now(); }

// ---- The change runner ----

void ResearchProjects::startEdit(std::string label, std::function<void(ResearchProject&)> body,
                                 std::function<void(bool)> finished) {
  if (const std::optional<std::string> reason = editBlockedReason()) {
    console(Level::error, *reason);
    finished(false);
    return;
  }
  const std::shared_ptr<ResearchProject> project = current();
  busy.set(label);
  attempt<bool>(
      *environment_.worker, environment_.main, weak_from_this(),
      [project, body = std::move(body)] {
        body(*project);
        return true;
      },
      [label, finished = std::move(finished)](ResearchProjects& controller, Outcome<bool>& outcome) {
        controller.refreshFromCurrent();
        if (outcome.error) {
          controller.console(Level::error, label + " failed: " + editFailureText(outcome.error));
          controller.clearBusy();
          finished(false);
          return;
        }
        controller.reloadLibrary();
        controller.clearBusy();
        finished(true);
      });
}

void ResearchProjects::runEdit(std::string label, std::function<ResearchProjectItem(ResearchProject&)> body,
                               ItemEditDone done) {
  // Written on the worker, read on the main thread after the result was
  // posted there.
  auto made = std::make_shared<std::optional<ResearchProjectItem>>();
  startEdit(
      std::move(label), [body = std::move(body), made](ResearchProject& project) { *made = body(project); },
      [made, done = std::move(done)](bool succeeded) {
        if (done) done(succeeded ? std::move(*made) : std::nullopt);
      });
}

void ResearchProjects::runEditWithoutResult(std::string label, std::function<void(ResearchProject&)> body,
                                            EditDone done) {
  startEdit(std::move(label), std::move(body), [done = std::move(done)](bool succeeded) {
    if (done) done(succeeded);
  });
}

void ResearchProjects::runStoreWork(std::function<void()> work, std::function<void(bool)> then) {
  research_work::run<bool>(
      *environment_.worker, environment_.main, weak_from_this(),
      [work = std::move(work)](bool& ran) {
        work();
        ran = true;
      },
      [then = std::move(then)](ResearchProjects&, bool& ran) {
        if (then) then(ran);
      },
      [](bool& ran) { ran = false; });
}

// ---- Items ----

void ResearchProjects::readItemData(const UUID& id, DataDone done) {
  const std::shared_ptr<ResearchProject> project = current();
  if (!project) {
    if (done) done(std::nullopt);
    return;
  }
  attempt<Bytes>(
      *environment_.worker, environment_.main, weak_from_this(),
      [project, id] { return backgroundReadItem(id, *project); },
      [done = std::move(done)](ResearchProjects& controller, Outcome<Bytes>& outcome) {
        if (outcome.error) {
          controller.console(Level::error, "Couldn't read the item: " + researchProjectErrorText(outcome.error));
        }
        if (done) done(std::move(outcome.value));
      });
}

void ResearchProjects::renameItem(const UUID& id, std::string name, Done done) {
  runEdit(
      "Renaming the item", [id, name = std::move(name)](ResearchProject& project) { project.renameItem(id, name); },
      [this, done = std::move(done)](bool) { finish(done); });
}

void ResearchProjects::removeItem(const UUID& id, Done done) {
  const std::string name = displayName(id).value_or(id.text());
  runEdit(
      "Removing " + name, [id](ResearchProject& project) { project.removeItem(id); },
      [this, id, name, done = std::move(done)](bool removed) {
        if (removed) {
          auto sets = annotationSets();
          sets.erase(id);
          annotationSets.set(std::move(sets));
          auto problems = annotationProblems();
          problems.erase(id);
          annotationProblems.set(std::move(problems));
          auto captures = captureItems();
          std::erase_if(captures, [&](const auto& entry) { return entry.second == id; });
          captureItems.set(std::move(captures));
          auto drafts = noteDrafts();
          drafts.erase(id);
          noteDrafts.set(std::move(drafts));
          console(Level::info, "Removed " + name + " from the project.");
        }
        finish(done);
      });
}

void ResearchProjects::saveCopy(const ResearchProjectItem& item, Done done) {
  std::weak_ptr<ResearchProjects> weak = weak_from_this();
  readItemData(item.id, [weak, item, done](std::optional<Bytes> bytes) {
    const auto controller = weak.lock();
    if (!controller) return;
    if (!bytes || !controller->panels_) {
      controller->finish(done);
      return;
    }
    auto held = std::make_shared<Bytes>(std::move(*bytes));
    controller->panels_->chooseCopyDestination(
        item.originalFileName.value_or(item.displayName),
        [weak, item, held, done](std::optional<std::filesystem::path> target) {
          const auto alive = weak.lock();
          if (!alive) return;
          if (!target) {
            alive->finish(done);
            return;
          }
          alive->writeCopy(item, std::move(*held), *target, done);
        });
  });
}

void ResearchProjects::writeCopy(const ResearchProjectItem& item, Bytes bytes, const std::filesystem::path& target,
                                 Done done) {
  auto held = std::make_shared<const Bytes>(std::move(bytes));
  attempt<bool>(
      *environment_.worker, environment_.main, weak_from_this(),
      [held, target] {
        writeFileAtomically(target, ByteSpan(*held));
        return true;
      },
      [name = item.displayName, target, done](ResearchProjects& controller, Outcome<bool>& outcome) {
        const std::string file = locationName(target);
        if (outcome.error) {
          controller.console(Level::error, saveFailureText(file, failureCause(outcome.error)));
        } else {
          controller.console(Level::info, fmt::format("Saved a copy of {} to {}.", name, file));
        }
        controller.finish(done);
      });
}

// ---- The whole project ----

void ResearchProjects::renameProject(std::string title, std::optional<std::vector<std::string>> tags, Done done) {
  const std::shared_ptr<ResearchProject> project = current();
  const bool inLibrary = project && isInLibrary(project->url());
  const std::filesystem::path before = project ? project->url() : std::filesystem::path();
  runEdit(
      "Renaming the project",
      [title = std::move(title), tags = std::move(tags), inLibrary](ResearchProject& open) {
        open.renameProject(title, tags, inLibrary);
      },
      [this, project, before, done = std::move(done)](bool) {
        // Whatever came of it: the recent list follows the package.
        if (project && current() == project) {
          const std::filesystem::path after = project->url();
          if (after != before) {
            std::vector<RecentProject> list = recents();
            const std::string old = standardizedLocation(before).string();
            std::erase_if(list, [&](const RecentProject& r) { return r.path == old; });
            recents.set(std::move(list));
            // Views that show where the package is.
            current.setAlways(project);
          }
          rememberRecent(after, manifest() ? manifest()->title : project->manifest().title);
        }
        finish(done);
      });
}

void ResearchProjects::duplicateProject(std::string_view title, Done done) {
  std::string trimmed = trimmedWhiteSpace(title);
  if (!current() || trimmed.empty()) {
    finish(done);
    return;
  }
  // The copy opens in place of this project.
  whenDraftsMayGo(
      [this, trimmed = std::move(trimmed), done]() mutable { startDuplicate(std::move(trimmed), std::move(done)); },
      done);
}

void ResearchProjects::startDuplicate(std::string title, Done done) {
  const std::shared_ptr<ResearchProject> project = current();
  if (!project) {
    finish(done);
    return;
  }
  const std::filesystem::path target = uniqueProjectURL(title, libraryFolder());
  busy.set("Duplicating\u2026");
  attempt<bool>(
      *environment_.worker, environment_.main, weak_from_this(),
      [project, target, title] {
        backgroundDuplicate(*project, target, title);
        return true;
      },
      [target, done](ResearchProjects& controller, Outcome<bool>& outcome) {
        if (outcome.error) {
          controller.console(Level::error,
                             "Couldn't duplicate the project: " + researchProjectErrorText(outcome.error));
          controller.clearBusy();
          controller.finish(done);
          return;
        }
        controller.console(Level::info, fmt::format("Duplicated the project as {}.", locationName(target)));
        controller.reloadLibrary();
        // Asked already: the source's drafts go with it.
        std::weak_ptr<ResearchProjects> weak = controller.weak_from_this();
        controller.startOpen(target, false, false, [weak, done] {
          if (const auto alive = weak.lock()) {
            alive->clearBusy();
            alive->finish(done);
          }
        });
      });
}

void ResearchProjects::moveToTrash(const std::filesystem::path& url, Done done) {
  const std::filesystem::path location = standardizedLocation(url);
  const std::shared_ptr<ResearchProject> project = current();
  if (!project || standardizedLocation(project->url()) != location) {
    startTrashMove(location, std::move(done));
    return;
  }
  whenDraftsMayGo(
      [this, location, done] {
        // Its lock goes on the worker, before the move.
        const std::shared_ptr<ResearchProject> open = current();
        if (open && standardizedLocation(open->url()) == location) closeProject();
        startTrashMove(location, done);
      },
      done);
}

void ResearchProjects::startTrashMove(const std::filesystem::path& location, Done done) {
  attempt<bool>(
      *environment_.worker, environment_.main, weak_from_this(),
      [location, trash = xdg::homeTrash(), date = now()] {
        (void)pollwick::moveToTrash(location, trash, date);
        return true;
      },
      [location, done](ResearchProjects& controller, Outcome<bool>& outcome) {
        const std::string name = locationName(location);
        if (outcome.error) {
          controller.console(Level::error,
                             sentence(fmt::format("Couldn't move {} to the Trash: ", name), failureCause(outcome.error)));
        } else {
          controller.console(Level::info, fmt::format("Moved {} to the Trash.", name));
        }
        controller.reloadLibrary();
        controller.finish(done);
      });
}

void ResearchProjects::exportProject(bool asZIP, Done done) {
  if (!current() || !manifest() || !panels_) {
    finish(done);
    return;
  }
  std::string proposed = sanitizedItemName(manifest()->title) + "." + std::string(ResearchProject::packageExtension);
  if (asZIP) proposed += ".zip";
  std::weak_ptr<ResearchProjects> weak = weak_from_this();
  panels_->chooseExportDestination(asZIP, proposed, [weak, asZIP, done](std::optional<std::filesystem::path> chosen) {
    const auto controller = weak.lock();
    if (!controller) return;
    const std::shared_ptr<ResearchProject> project = controller->current();
    if (!chosen || !project) {
      controller->finish(done);
      return;
    }
    std::error_code ignored;
    const std::filesystem::path destination = standardizedLocation(std::filesystem::absolute(*chosen, ignored));
    controller->busy.set("Preparing the export\u2026");
    attempt<std::filesystem::path>(
        *controller->environment_.worker, controller->environment_.main, weak,
        [project, destination, asZIP, trash = xdg::homeTrash(), date = controller->now(),
         staging = controller->environment_.projects.newID()] {
          return backgroundExport(*project, destination, asZIP, trash, date, staging);
        },
        [destination, done](ResearchProjects& alive, Outcome<std::filesystem::path>& outcome) {
          if (outcome.error) {
            alive.console(Level::error, "Couldn't export the project: " + researchProjectErrorText(outcome.error));
          } else {
            alive.console(Level::info, fmt::format("Exported {} (verified, without lock or recovery files).",
                                                   locationName(destination)));
          }
          alive.clearBusy();
          alive.finish(done);
        });
  });
}

void ResearchProjects::verifyAgain(Done done) {
  const std::shared_ptr<ResearchProject> project = current();
  if (!project) {
    finish(done);
    return;
  }
  busy.set("Verifying\u2026");
  attempt<ProjectVerification>(
      *environment_.worker, environment_.main, weak_from_this(),
      [project] { return backgroundVerifyAgain(*project); },
      [project, done](ResearchProjects& controller, Outcome<ProjectVerification>& outcome) {
        if (outcome.error) {
          controller.console(Level::error, "Couldn't verify the project: " + researchProjectErrorText(outcome.error));
        } else {
          const ProjectVerification& result = *outcome.value;
          const auto untracked = std::count_if(result.issues.begin(), result.issues.end(),
                                               [](const ProjectIntegrityIssue& i) { return i.isUntrackedFile(); });
          const auto problems = static_cast<std::ptrdiff_t>(result.issues.size()) - untracked;
          controller.console(result.isHealthy() ? Level::info : Level::warning,
                             fmt::format("Verified {}: {}, {}.", countedText(static_cast<std::int64_t>(result.checkedItems), "item", "items"),
                                         countedText(problems, "problem", "problems"),
                                         countedText(untracked, "untracked file", "untracked files")));
          // Another project opened meanwhile keeps its own findings.
          if (controller.current() == project) controller.verification.set(result);
        }
        controller.clearBusy();
        controller.finish(done);
      });
}

// ---- The steps on the worker ----

Bytes ResearchProjects::backgroundReadItem(const UUID& id, const ResearchProject& project) {
  return project.readItem(id);
}

std::vector<ProjectIntegrityIssue> ResearchProjects::backgroundVerifyItem(const UUID& id,
                                                                         const ResearchProject& project) {
  return project.verifyItem(id);
}

CaptureDocument ResearchProjects::backgroundReadCapture(const UUID& id, const ResearchProject& project) {
  return project.readCapture(id);
}

ProjectVerification ResearchProjects::backgroundVerifyAgain(ResearchProject& project) {
  return project.refreshVerification();
}

void ResearchProjects::backgroundDuplicate(ResearchProject& project, const std::filesystem::path& destination,
                                           std::string title) {
  (void)project.duplicate(destination, std::move(title));
}

std::filesystem::path ResearchProjects::backgroundExport(ResearchProject& project,
                                                         const std::filesystem::path& destination, bool asZIP,
                                                         const std::filesystem::path& trash, Date now,
                                                         const UUID& stagingID) {
  // Beside the destination, on its file system, private to this user; the
  // store stages its own copy inside it too.
  const std::string name = std::string(exportStagingPrefix) + stagingID.text();
  const std::filesystem::path staging = destination.parent_path() / name;
  std::optional<ProjectFolder> parent;
  try {
    parent.emplace(ProjectFolder::open(destination.parent_path(), project.environment().files()));
  } catch (const FileSystemFailure& failure) {
    fail(FileSystemError{"create", staging.string(), failure.error.code, {}, std::nullopt});
  }
  const std::string leaf = destination.filename().string();
  // An earlier export is replaced only where a Trash can take it: asked
  // before anything is written.
  if (parent->status(leaf)) {
    try {
      (void)trashFolderFor(destination, trash);
    } catch (const FileSystemFailure& failure) {
      failTrashRefused(failure, destination);
    }
  }
  std::optional<HeldStaging> held;
  try {
    held.emplace(*parent, name, project.environment(), 0700);
  } catch (const FileSystemFailure& failure) {
    fail(FileSystemError{"create", staging.string(), failure.error.code, {}, std::nullopt});
  }
  const std::string staged = name + "/" + leaf;
  try {
    (void)project.exportProject(
        staging / leaf, asZIP ? ResearchProject::ExportFormat::zip : ResearchProject::ExportFormat::packageDirectory);
    if (parent->status(leaf)) {
      replaceEarlierExport(*parent, staged, destination, trash, now);
    } else {
      parent->move(staged, leaf, false);
    }
  } catch (const Failure<ExportError>& failure) {
    // An earlier export that couldn't be put back stays in the staging
    // folder, with the folder's note and its entry in the staging notes,
    // for the next start's sweep to move to the Trash.
    if (!failure.error.keptEarlier) removeItemQuietly(staging);
    throw;
  } catch (...) {
    removeItemQuietly(staging);
    throw;
  }
  // Removed while still held, then given back with its note.
  removeItemQuietly(staging);
  return destination;
}

void ResearchProjects::replaceEarlierExport(const ProjectFolder& parent, const std::string& staged,
                                            const std::filesystem::path& destination,
                                            const std::filesystem::path& trash, Date now) {
  const std::string leaf = destination.filename().string();
  // Noted in the staging folder first: should this process be killed while
  // the earlier export is in there, the next sweep takes it to the Trash.
  const std::optional<ProjectFolder::Status> earlier = parent.status(leaf);
  if (earlier) {
    const std::string folder = staged.substr(0, staged.find('/'));
    parent.folder(folder).writeNew(ResearchProject::earlierExportNoteName,
                                   ResearchProject::earlierExportNote(*earlier, destination));
  }
  try {
    parent.exchange(staged, parent, leaf);
  } catch (const FileSystemFailure& failure) {
    if (failure.error.code != EINVAL && failure.error.code != ENOSYS) throw;
    // A file system that cannot swap two names: the earlier export goes
    // first, and a kill before the move leaves the destination empty.
    moveEarlierExportToTrash(destination, trash, now, {}, destination);
    parent.move(staged, leaf, false);
    return;
  }
  // The new export is in place, and lasting, before the earlier one leaves.
  try {
    parent.flushFolder();
    moveEarlierExportToTrash(parent.locationOf(staged), trash, now, destination, destination);
  } catch (...) {
    // A sync or a Trash move that failed: the earlier export back at its
    // name, and the new one goes with the staging folder.
    const std::exception_ptr failed = std::current_exception();
    try {
      parent.exchange(staged, parent, leaf);
    } catch (const FileSystemFailure&) {
      // Neither moves again: the earlier export stays in the staging
      // folder, whose note the next start's sweep follows.
      ExportError kept = exportErrorOf(failed, destination);
      kept.keptEarlier = parent.locationOf(staged);
      std::optional<ProjectFolder::Status> there;
      try {
        there = parent.status(leaf);
      } catch (const FileSystemFailure&) {
        // Not known to be in place.
      }
      kept.newInPlace = there && earlier && (there->device != earlier->device || there->inode != earlier->inode);
      fail(std::move(kept));
    }
    throw;
  }
}

void ResearchProjects::removeItemQuietly(const std::filesystem::path& location) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(location, ignored);
}

}  // namespace pollwick
