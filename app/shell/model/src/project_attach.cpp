#include "pollwick/app_shell/project_attach.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "pollwick/app_research/item_names.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_shell/generated_files.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick::ProjectAttach {

namespace {

// The store's own description of a failure (a lock with its process and
// date), else the error's text.
std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ResearchProjectFailure& failure) {
    return failure.error.message();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

Outcome couldNotAdd(const std::filesystem::path& url, const std::exception_ptr& error) {
  return {false, "Couldn't add to " + locationName(url) + ": " + failureText(error)};
}

Outcome readOnly(const std::filesystem::path& url, const std::optional<std::string>& reason) {
  return {false, locationName(url) + " is read-only: " + reason.value_or("")};
}

Outcome added(const std::vector<Item>& items, const std::string& title) {
  std::string names;
  for (const Item& item : items) {
    if (!names.empty()) names += ", ";
    names += item.fileName;
  }
  return {true, "Added " + names + " to the project " + title + "."};
}

void addEach(ResearchProject& project, const std::vector<Item>& items) {
  for (const Item& item : items) project.addItem(ByteSpan(item.data), item.kind, item.fileName, item.displayName);
}

}  // namespace

Outcome addToPackage(const std::vector<Item>& items, const std::filesystem::path& url,
                     const std::optional<std::string>& newTitle, const std::string& generator,
                     const ProjectEnvironment& environment) {
  std::shared_ptr<ResearchProject> project;
  try {
    project = newTitle ? ResearchProject::create(url, *newTitle, {}, generator, environment)
                       : ResearchProject::open(url, ResearchProject::OpenMode::readWrite, false, generator,
                                               ResearchProject::registeredMigrations(), environment);
  } catch (...) {
    return couldNotAdd(url, std::current_exception());
  }
  if (project->isReadOnly()) {
    const auto reason = project->readOnlyReason();
    project->close();
    return readOnly(url, reason);
  }
  Outcome outcome;
  try {
    addEach(*project, items);
    outcome = added(items, project->manifest().title);
  } catch (...) {
    outcome = couldNotAdd(url, std::current_exception());
  }
  project->close();
  return outcome;
}

void add(ResearchProjects& controller, std::vector<Item> items, std::filesystem::path url,
         std::optional<std::string> newTitle, Done done) {
  const std::shared_ptr<ResearchProject> open = controller.current();
  if (!newTitle && open && standardizedLocation(open->url()) == standardizedLocation(url)) {
    if (controller.isReadOnly()) {
      done(readOnly(url, controller.readOnlyReason()));
      return;
    }
    // The controller holds the lock: its runner adds, refreshes the views
    // and reports a failure in the console too.
    auto failure = std::make_shared<std::exception_ptr>();
    auto shared = std::make_shared<const std::vector<Item>>(std::move(items));
    controller.runEdit(
        "Adding to the project",
        [shared, failure](ResearchProject& project) {
          try {
            addEach(project, *shared);
          } catch (...) {
            *failure = std::current_exception();
          }
          if (*failure) std::rethrow_exception(*failure);
        },
        [&controller, shared, failure, url, done = std::move(done)](bool succeeded) {
          if (succeeded) {
            const auto& manifest = controller.manifest();
            done(added(*shared, manifest ? manifest->title : locationName(url)));
          } else if (*failure) {
            done(couldNotAdd(url, *failure));
          } else {
            done(readOnly(url, controller.editBlockedReason()));
          }
        });
    return;
  }
  auto outcome = std::make_shared<Outcome>();
  std::weak_ptr<ResearchProjects> weak = controller.shared_from_this();
  controller.runStoreWork(
      [outcome, items = std::move(items), url, newTitle = std::move(newTitle), generator = controller.generator(),
       environment = controller.projectEnvironment()] {
        *outcome = addToPackage(items, url, newTitle, generator, environment);
      },
      [weak, outcome, url, made = newTitle.has_value(), done = std::move(done)](bool ran) {
        if (!ran) {
          done({false, "Couldn't add to " + locationName(url) + ": Pollwick is quitting."});
          return;
        }
        if (auto controller = weak.lock(); controller && outcome->success) {
          // A library project lists its new item count; a project made
          // here opens, as a project made by New Project… does.
          controller->reloadLibrary();
          if (made) controller->open(url, false, false);
        }
        done(*outcome);
      });
}

std::optional<Outcome> refusedPackage(const std::filesystem::path& chosen) {
  if (standardizedLocation(chosen).extension() == "." + std::string(ResearchProject::packageExtension)) {
    return std::nullopt;
  }
  return Outcome{false, locationName(chosen) + " isn't a Pollwick research project (.pollwick folder)."};
}

std::string proposedPackageName(std::string_view title) {
  return safeFileBaseName(title) + "." + std::string(ResearchProject::packageExtension);
}

std::filesystem::path newPackageLocation(const std::filesystem::path& chosen) {
  const std::filesystem::path location = standardizedLocation(chosen);
  if (location.extension() == "." + std::string(ResearchProject::packageExtension)) return location;
  return location.string() + "." + std::string(ResearchProject::packageExtension);
}

std::string newPackageTitle(const std::filesystem::path& location) {
  return validUTF8(standardizedLocation(location).stem().string());
}

}  // namespace pollwick::ProjectAttach
