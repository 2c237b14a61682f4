#include "pollwick/app_research/research_projects.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/annotation_checks.hpp"
#include "pollwick/app_research/item_names.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "research_work.hpp"

namespace pollwick {


std::shared_ptr<ResearchProjects> ResearchProjects::create(ResearchEnvironment environment) {
  std::shared_ptr<ResearchProjects> controller(new ResearchProjects(std::move(environment)));
  controller->loadRecents();
  // At start, beside the recent projects as well as in the library.
  std::vector<std::filesystem::path> folders;
  try {
    folders.push_back(controller->libraryFolder());
  } catch (...) {
  }
  for (const RecentProject& recent : controller->recents()) {
    const std::filesystem::path parent = std::filesystem::path(recent.path).parent_path();
    if (!parent.empty() && std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
  }
  // One sweep of them all and of the folders elsewhere that staging notes
  // name, then the library as swept.
  controller->sweepStaging(folders, true);
  controller->listLibraryFolder(false);
  return controller;
}

ResearchProjects::ResearchProjects(ResearchEnvironment environment)
    : environment_(std::move(environment)), checkCache_(std::make_unique<AnnotationCheckCache>()) {
  if (environment_.projects.stagingNotes.empty()) {
    try {
      environment_.projects.stagingNotes = libraryFolder() / stagingNotesFolderName;
    } catch (...) {
      // Without a library nothing is noted; what stages elsewhere is swept
      // when a project there is among the recent ones.
    }
  }
  if (!environment_.worker) {
    ownWorker_ = SerialExecutor::create();
    environment_.worker = ownWorker_;
  }
}

ResearchProjects::~ResearchProjects() {
  if (ownWorker_) {
    finishWork();
    ownWorker_->stop();
  }
}

void ResearchProjects::finishWork() {
  if (!ownWorker_) return;
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> waited = finished->get_future();
  if (ownWorker_->post([finished] { finished->set_value(); })) waited.wait();
}

std::string ResearchProjects::generator() const {
  const auto owner = app();
  return "Pollwick " + std::string(owner ? owner->applicationVersion() : appVersionText());
}

std::filesystem::path ResearchProjects::libraryFolder() const {
  return environment_.libraryFolder ? environment_.libraryFolder() : Lab::storageFolder("Projects");
}

bool ResearchProjects::isInLibrary(const std::filesystem::path& url) const {
  return pollwick::isInLibrary(url, libraryFolder());
}

bool ResearchProjects::listingNewerFirst(const ProjectListing& a, const ProjectListing& b) {
  if (!a.modifiedAt) return false;
  if (!b.modifiedAt) return true;
  return a.modifiedAt->sinceReferenceDate > b.modifiedAt->sinceReferenceDate;
}

void ResearchProjects::console(ConsoleEntry::Level level, std::string_view message) const {
  if (const auto owner = app()) owner->appendConsole(level, message);
}

void ResearchProjects::setApp(std::weak_ptr<ResearchOwner> app) {
  app_ = std::move(app);
  if (!app_.lock()) return;
  for (const auto& [level, line] : std::exchange(pendingLines_, {})) console(level, line);
}

// ---- Start-up ----

void ResearchProjects::loadRecents() {
  if (!environment_.settings) return;
  const auto stored = environment_.settings->value(RecentProject::settingsKey);
  if (!stored) return;
  try {
    std::vector<RecentProject> list = RecentProject::decodeList(*stored);
    if (list.size() > RecentProject::maxCount) list.resize(RecentProject::maxCount);
    recents.set(std::move(list));
  } catch (const std::exception&) {
    // Left in the settings as it is; the list starts empty.
  }
}

void ResearchProjects::handleOpenedURLs(std::vector<std::filesystem::path> urls) {
  if (urls.empty()) return;
  if (const auto owner = app()) {
    owner->showProjects();
    if (urls.size() > 1) {
      owner->appendConsole(ConsoleEntry::Level::warning,
                           fmt::format("Pollwick opens one project at a time. Opened {}; the others weren't opened.",
                                       locationName(urls.front())));
    }
  }
  // Nothing at the path (the store would call it no project): said as it
  // is, in the console and the Projects pane's alert.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(urls.front(), error);
  if (status.type() == std::filesystem::file_type::not_found) {
    console(ConsoleEntry::Level::error, missingProjectText(urls.front()));
    openProblem.setAlways(ProjectOpenProblem{ProjectOpenProblem::Missing{urls.front()}});
    return;
  }
  open(urls.front(), false, false);
}

// ---- Recent projects ----

void ResearchProjects::saveRecents() {
  if (!environment_.settings) return;
  try {
    environment_.settings->setValue(RecentProject::settingsKey, RecentProject::encodeList(recents()));
  } catch (const std::exception&) {
    environment_.settings->remove(RecentProject::settingsKey);
  }
}

void ResearchProjects::rememberRecent(const std::filesystem::path& url, const std::string& title) {
  const std::filesystem::path location = standardizedLocation(url);
  if (isInLibrary(location)) return;
  const RecentProject::Bookmark bookmark = RecentProject::makeBookmark(location);
  if (!bookmark.bytes) {
    console(ConsoleEntry::Level::warning,
            fmt::format("Pollwick can't remember {} for next time ({}). Open it with Open Project… again.",
                        locationName(location), bookmark.failure));
    return;
  }
  std::vector<RecentProject> list = recents();
  const std::string path = location.string();
  std::erase_if(list, [&](const RecentProject& r) { return r.path == path; });
  list.insert(list.begin(), RecentProject{path, title, *bookmark.bytes, environment_.now ? environment_.now() : Date::now()});
  if (list.size() > RecentProject::maxCount) list.resize(RecentProject::maxCount);
  recents.set(std::move(list));
  saveRecents();
}

void ResearchProjects::removeRecent(const RecentProject& recent) {
  std::vector<RecentProject> list = recents();
  std::erase_if(list, [&](const RecentProject& r) { return r.path == recent.path; });
  recents.set(std::move(list));
  saveRecents();
}

void ResearchProjects::openRecent(const RecentProject& recent, bool readOnly, Done done) {
  const RecentProject::Resolved resolved = RecentProject::resolveBookmark(recent.bookmark);
  if (!resolved.location) {
    console(ConsoleEntry::Level::error,
            fmt::format("Couldn't find {} ({}): {}. It may have been moved or deleted; open it with Open Project….",
                        recent.title, recent.path, resolved.failure));
    finish(done);
    return;
  }
  open(*resolved.location, readOnly, false, std::move(done));
}

// ---- Drafts ----

void ResearchProjects::whenDraftsMayGo(std::function<void()> proceed, Done cancelled) {
  askAboutDrafts(false, std::move(proceed), std::move(cancelled));
}

void ResearchProjects::whenQuittingMayProceed(std::function<void()> proceed, Done cancelled) {
  askAboutDrafts(true, std::move(proceed), std::move(cancelled));
}

void ResearchProjects::askAboutDrafts(bool offerSave, std::function<void()> proceed, Done cancelled) {
  const std::shared_ptr<ResearchProject> project = current();
  const std::size_t count = noteDrafts().size();
  if (!project || count == 0) {
    proceed();
    return;
  }
  if (!panels_) {
    finish(cancelled);
    return;
  }
  const std::string title = manifest() ? manifest()->title : locationName(project->url());
  using Answer = ProjectPanels::DraftsAnswer;
  auto answered = [weak = weak_from_this(), proceed = std::move(proceed), cancelled](Answer answer) {
    const auto controller = weak.lock();
    if (!controller) return;
    switch (answer) {
      case Answer::discard: proceed(); return;
      case Answer::cancel: controller->finish(cancelled); return;
      case Answer::save:
        controller->saveNoteDrafts([proceed, cancelled](bool saved) {
          if (saved) {
            proceed();
          } else if (cancelled) {
            cancelled();
          }
        });
        return;
    }
  };
  if (offerSave) {
    panels_->askAboutDraftsBeforeQuitting(count, title, std::move(answered));
  } else {
    panels_->confirmDiscardingDrafts(count, title, [answered = std::move(answered)](bool discard) {
      answered(discard ? Answer::discard : Answer::cancel);
    });
  }
}

void ResearchProjects::requestClose(Done done) {
  whenDraftsMayGo(
      [this, done] {
        closeProject();
        finish(done);
      },
      done);
}

// ---- Opening ----

std::shared_ptr<ResearchProject> ResearchProjects::backgroundOpen(const std::filesystem::path& url, bool readOnly,
                                                                  bool overrideLock, std::string generator,
                                                                  const ProjectEnvironment& environment) {
  return ResearchProject::open(url, readOnly ? ResearchProject::OpenMode::readOnly : ResearchProject::OpenMode::readWrite,
                               overrideLock, std::move(generator), ResearchProject::registeredMigrations(),
                               environment);
}

std::shared_ptr<ResearchProject> ResearchProjects::backgroundCreate(const std::filesystem::path& url,
                                                                    std::string_view title,
                                                                    std::vector<std::string> tags,
                                                                    std::string generator,
                                                                    const ProjectEnvironment& environment) {
  return ResearchProject::create(url, title, std::move(tags), std::move(generator), environment);
}

bool ResearchProjects::backgroundRestorePreviousManifest(const std::filesystem::path& url,
                                                         const ProjectEnvironment& environment) {
  return ResearchProject::restorePreviousManifest(url, environment);
}

void ResearchProjects::open(const std::filesystem::path& url, bool readOnly, bool overrideLock, Done done) {
  const std::filesystem::path location = standardizedLocation(url);
  const std::shared_ptr<ResearchProject> project = current();
  const bool same = project && standardizedLocation(project->url()) == location;
  if (same && isReadOnly() == readOnly) {
    finish(done);
    return;
  }
  whenDraftsMayGo(
      [this, same, location, readOnly, overrideLock, done] {
        // The same package in the other mode: its lock goes first.
        if (same) closeProject();
        startOpen(location, readOnly, overrideLock, done);
      },
      done);
}

void ResearchProjects::chooseAndOpenProject(bool readOnly, Done done) {
  if (!panels_) {
    finish(done);
    return;
  }
  std::weak_ptr<ResearchProjects> weak = weak_from_this();
  panels_->chooseProject(readOnly, [weak, readOnly, done](std::optional<std::filesystem::path> chosen) {
    const auto controller = weak.lock();
    if (!controller) return;
    if (!chosen) {
      controller->finish(done);
      return;
    }
    controller->open(*chosen, readOnly, false, done);
  });
}

void ResearchProjects::startOpen(const std::filesystem::path& location, bool readOnly, bool overrideLock, Done done) {
  const std::string name = locationName(location);
  busy.set("Opening and verifying " + name + "…");
  auto failed = [name, location, done](ResearchProjects& controller, const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const ResearchProjectFailure& failure) {
      if (const auto* locked = failure.error.as<ResearchProjectError::Locked>()) {
        controller.openProblem.setAlways(ProjectOpenProblem{ProjectOpenProblem::Locked{location, locked->holder}});
      } else {
        if (const auto* damaged = failure.error.as<ResearchProjectError::ManifestDamaged>()) {
          controller.openProblem.setAlways(ProjectOpenProblem{
              ProjectOpenProblem::DamagedManifest{location, damaged->reason, damaged->previousAvailable}});
        }
        controller.console(ConsoleEntry::Level::error,
                           fmt::format("Couldn't open {}: {}", name, researchProjectErrorText(failure.error)));
      }
    } catch (...) {
      controller.console(ConsoleEntry::Level::error,
                         fmt::format("Couldn't open {}: {}", name, researchProjectErrorText(error)));
    }
    controller.clearBusy();
    controller.finish(done);
  };
  // The store opens any folder; a project is a folder named "….pollwick".
  if (!research_work::hasPackageExtension(location)) {
    failed(*this, std::make_exception_ptr(ResearchProjectFailure(ResearchProjectError::notAProjectPackage(name))));
    return;
  }
  using research_work::Opened;
  research_work::run<Opened>(
      *environment_.worker, environment_.main, weak_from_this(),
      [location, readOnly, overrideLock, generator = generator(), projects = environment_.projects](Opened& result) {
        try {
          result.project = backgroundOpen(location, readOnly, overrideLock, generator, projects);
        } catch (...) {
          result.error = std::current_exception();
        }
      },
      [failed, overrideLock, done](ResearchProjects& controller, Opened& result) {
        if (result.error) {
          failed(controller, result.error);
          return;
        }
        const std::shared_ptr<ResearchProject> opened = result.take();
        controller.closeProject();
        controller.adoptProject(opened);
        const ResearchProjectManifest& manifest = *controller.manifest();
        controller.rememberRecent(opened->url(), manifest.title);
        const ProjectVerification& verification = *controller.verification();
        if (verification.isHealthy()) {
          controller.console(ConsoleEntry::Level::info,
                             fmt::format("Opened {}: {} checked, no damage.", manifest.title,
                                         countedText(static_cast<std::int64_t>(verification.checkedItems), "item", "items")));
        } else {
          const auto problems = std::count_if(verification.issues.begin(), verification.issues.end(),
                                              [](const ProjectIntegrityIssue& i) { return !i.isUntrackedFile(); });
          controller.console(ConsoleEntry::Level::warning,
                             fmt::format("Opened {}: {} integrity problems. Damaged items can't be read.",
                                         manifest.title, problems));
        }
        if (const auto notice = recoveryMessage(controller.recovery())) {
          controller.console(ConsoleEntry::Level::warning, *notice);
        }
        if (const auto version = controller.migratedFrom()) {
          controller.console(ConsoleEntry::Level::info, migrationText(*version, controller.isReadOnly()));
        }
        if (overrideLock) {
          controller.console(ConsoleEntry::Level::warning,
                             fmt::format("Overrode the lock of {} after you confirmed it.", manifest.title));
        }
        controller.clearBusy();
        controller.finish(done);
      },
      [](Opened& result) { result.error = research_work::workerGone(); });
}

void ResearchProjects::restorePreviousManifest(const std::filesystem::path& url, Done done) {
  const std::filesystem::path location = standardizedLocation(url);
  using research_work::Opened;
  auto restored = std::make_shared<bool>(true);
  research_work::run<Opened>(
      *environment_.worker, environment_.main, weak_from_this(),
      [location, projects = environment_.projects, restored](Opened& result) {
        try {
          *restored = backgroundRestorePreviousManifest(location, projects);
        } catch (...) {
          result.error = std::current_exception();
        }
      },
      [location, done, restored](ResearchProjects& controller, Opened& result) {
        if (result.error) {
          controller.console(ConsoleEntry::Level::error, "Couldn't restore the previous manifest: " +
                                                             researchProjectErrorText(result.error));
          controller.reloadLibrary();
          controller.finish(done);
          return;
        }
        if (*restored) {
          controller.console(ConsoleEntry::Level::warning,
                             fmt::format("Restored the previous manifest of {}. The damaged manifest was kept in the "
                                         "package. Items added by the lost save show as untracked files.",
                                         locationName(location)));
        } else {
          controller.console(ConsoleEntry::Level::info,
                             fmt::format("Kept the manifest of {}: it reads as it is, so the previous manifest was "
                                         "not restored.",
                                         locationName(location)));
        }
        std::weak_ptr<ResearchProjects> weak = controller.weak_from_this();
        controller.open(location, false, false, [weak, done] {
          if (const auto alive = weak.lock()) {
            alive->reloadLibrary();
            alive->finish(done);
          }
        });
      },
      [](Opened& result) { result.error = research_work::workerGone(); });
}

// ---- Creating ----

void ResearchProjects::createProject(std::string_view title, std::vector<std::string> tags,
                                     std::optional<std::filesystem::path> folder, Done done) {
  std::string trimmed = trimmedWhiteSpace(title);
  if (trimmed.empty()) {
    finish(done);
    return;
  }
  whenDraftsMayGo(
      [this, trimmed = std::move(trimmed), tags = std::move(tags), folder = std::move(folder), done]() mutable {
        startCreate(std::move(trimmed), std::move(tags), std::move(folder), std::move(done));
      },
      done);
}

void ResearchProjects::startCreate(std::string title, std::vector<std::string> tags,
                                   std::optional<std::filesystem::path> folder, Done done) {
  const std::filesystem::path url = uniqueProjectURL(title, folder ? *folder : libraryFolder());
  busy.set("Creating the project…");
  using research_work::Opened;
  research_work::run<Opened>(
      *environment_.worker, environment_.main, weak_from_this(),
      [url, title, tags = std::move(tags), generator = generator(), projects = environment_.projects](Opened& result) {
        try {
          result.project = backgroundCreate(url, title, tags, generator, projects);
        } catch (...) {
          result.error = std::current_exception();
        }
      },
      [url, title, done](ResearchProjects& controller, Opened& result) {
        if (result.error) {
          controller.console(ConsoleEntry::Level::error,
                             "Couldn't create the project: " + researchProjectErrorText(result.error));
        } else {
          controller.closeProject();
          controller.adoptProject(result.take());
          controller.rememberRecent(url, title);
          controller.console(ConsoleEntry::Level::info, fmt::format("Created research project {}.", title));
        }
        controller.reloadLibrary();
        controller.clearBusy();
        controller.finish(done);
      },
      [](Opened& result) { result.error = research_work::workerGone(); });
}

// ---- Closing ----

void ResearchProjects::closeProject() {
  if (std::shared_ptr<ResearchProject> project = current()) {
    // The store's close waits for a save under way: off the main thread,
    // ahead of anything posted later. With no worker left, here.
    if (!environment_.worker->post([project] { project->close(); })) project->close();
  }
  current.setAlways(nullptr);
  scopedURL.set(std::nullopt);
  recovery.set(ProjectRecovery{});
  migratedFrom.set(std::nullopt);
  noteDrafts.set({});
  refreshFromCurrent();
}

std::optional<std::string> ResearchProjects::editBlockedReason() const {
  if (!current()) return "No project is open. Open or create a project in Projects first.";
  if (!isReadOnly()) return std::nullopt;
  return "The project is open read-only: " +
         readOnlyReasonText(readOnlyReason().value_or(std::string(ResearchProject::openedForViewingReason))) + ".";
}

// ---- Adopting and deriving ----

void ResearchProjects::adoptProject(std::shared_ptr<ResearchProject> project) {
  current.setAlways(project);
  recovery.set(project->recovery());
  migratedFrom.set(project->migratedFrom());
  verification.set(project->verification());
  selectedItemID.set(std::nullopt);
  selectedAnnotationID.set(std::nullopt);
  notesSelection.set(std::nullopt);
  noteDrafts.set({});
  refreshFromCurrent();
  std::weak_ptr<ResearchProjects> weak = weak_from_this();
  (void)environment_.main->post([weak] {
    if (auto controller = weak.lock()) controller->reloadAnnotationSets();
  });
}

void ResearchProjects::refreshFromCurrent() {
  const std::shared_ptr<ResearchProject> project = current();
  if (!project) {
    refreshedFrom_.reset();
    manifest.set(std::nullopt);
    items.set({});
    verification.set(std::nullopt);
    isReadOnly.set(true);
    readOnlyReason.set(std::nullopt);
    annotationSets.set({});
    annotationProblems.set({});
    captureItems.set({});
    return;
  }
  // One copy of the manifest, its items moved out of it: a project of
  // 10,000 items takes milliseconds per copy or comparison. A project
  // object changes its manifest only by a save, which counts up the
  // generation: the items last taken from this same object at this
  // generation are still its items.
  ResearchProjectManifest snapshot = project->manifest();
  std::vector<ResearchProjectItem> list = std::move(snapshot.items);
  snapshot.items.clear();
  const bool sameItems = refreshedFrom_.lock() == project && manifest() &&
                         manifest()->saveGeneration == snapshot.saveGeneration;
  manifest.set(std::move(snapshot));
  if (!sameItems) items.set(std::move(list));
  refreshedFrom_ = project;
  // A save verifies the package again: its findings are shown, not those
  // of before.
  verification.set(project->verification());
  isReadOnly.set(project->isReadOnly());
  readOnlyReason.set(project->readOnlyReason());
  if (const auto selected = selectedItemID()) {
    const auto& all = items();
    if (std::none_of(all.begin(), all.end(), [&](const ResearchProjectItem& i) { return i.id == *selected; })) {
      selectedItemID.set(std::nullopt);
    }
  }
}

// ---- Annotation sets and the capture map ----

void ResearchProjects::reloadAnnotationSets(Done done) {
  const std::shared_ptr<ResearchProject> project = current();
  if (!project) {
    finish(done);
    return;
  }
  std::vector<UUID> ids;
  for (const ResearchProjectItem& item : itemsOfKind(ResearchItemKind::annotations)) ids.push_back(item.id);
  using research_work::Reads;
  research_work::run<Reads>(
      *environment_.worker, environment_.main, weak_from_this(),
      [project, ids](Reads& reads) {
        reads.ran = true;
        for (const UUID& id : ids) {
          try {
            reads.sets.insert_or_assign(id, project->readAnnotations(id));
          } catch (...) {
            reads.problems.insert_or_assign(id, researchProjectErrorText(std::current_exception()));
          }
        }
      },
      [project, done, landed = annotationWritesLanded_](ResearchProjects& controller, Reads& reads) {
        if (!reads.ran || controller.current() != project) {
          controller.finish(done);
          return;
        }
        // An annotation write landed meanwhile: what was read may be older
        // than the set it wrote.
        if (controller.annotationWritesLanded_ != landed) {
          controller.reloadAnnotationSets(done);
          return;
        }
        controller.annotationSets.set(std::move(reads.sets));
        controller.annotationProblems.set(std::move(reads.problems));
        controller.refreshCaptureItems(done);
      },
      [](Reads&) {});
}

void ResearchProjects::refreshCaptureItems(Done done) {
  const std::shared_ptr<ResearchProject> project = current();
  if (!project) {
    finish(done);
    return;
  }
  struct Map {
    bool ran = false;  // false when the worker refused the work
    std::map<UUID, UUID> captures;
  };
  research_work::run<Map>(
      *environment_.worker, environment_.main, weak_from_this(),
      [project, captures = itemsOfKind(ResearchItemKind::captures)](Map& map) {
        map.ran = true;
        map.captures = captureItemMap(captures, *project);
      },
      [project, done](ResearchProjects& controller, Map& map) {
        if (map.ran && controller.current() == project) controller.captureItems.set(std::move(map.captures));
        controller.finish(done);
      },
      [](Map&) {});
}

std::map<UUID, UUID> ResearchProjects::captureItemMap(const std::vector<ResearchProjectItem>& captures,
                                                      const ResearchProject& project) {
  std::map<UUID, UUID> out;
  for (const ResearchProjectItem& item : captures) {
    if (item.contentFormat != CaptureDocument::formatTag) {
      out.insert_or_assign(item.id, item.id);
      continue;
    }
    try {
      const Bytes bytes = project.readItem(item.id);
      const json::Tree tree =
          json::parseTree(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      out.insert_or_assign(json::readUUID(json::In(tree)["id"]), item.id);
    } catch (const std::exception&) {
      // Left out: a lookup of its capture finds no item.
    }
  }
  return out;
}

}  // namespace pollwick
