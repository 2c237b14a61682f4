#pragma once

// The work of the research controller's operations: a store call on the
// worker whose result comes back on the main thread.

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "pollwick/app_research/research_projects.hpp"

namespace pollwick {

namespace research_work {

// What a store call gave: a project it opened (closed unless the controller
// takes it, so that a result dropped on the way gives back its lock), or
// its error.
struct Opened {
  std::shared_ptr<ResearchProject> project;
  std::exception_ptr error;

  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (project) project->close();
  }
  std::shared_ptr<ResearchProject> take() { return std::exchange(project, nullptr); }
};

struct Reads {
  bool ran = false;  // false when the worker refused the work
  std::map<UUID, AnnotationSet> sets;
  std::map<UUID, std::string> problems;
};

// Runs `work` on the worker, then `then` with its result on the main
// executor while the controller exists. A result that never reaches `then`
// is destroyed wherever it is dropped. When the worker refuses the work,
// `refused` makes the result at once (on this thread).
template <class Result>
void run(Executor& worker, const std::shared_ptr<Executor>& main, std::weak_ptr<ResearchProjects> controller,
         std::function<void(Result&)> work, std::function<void(ResearchProjects&, Result&)> then,
         std::function<void(Result&)> refused) {
  auto deliver = [controller, then](const std::shared_ptr<Result>& result) {
    if (auto alive = controller.lock()) then(*alive, *result);
  };
  const bool taken = worker.post([main, work, deliver] {
    auto result = std::make_shared<Result>();
    work(*result);
    (void)main->post([deliver, result] { deliver(result); });
  });
  if (!taken) {
    auto result = std::make_shared<Result>();
    refused(*result);
    deliver(result);
  }
}

inline std::exception_ptr workerGone() {
  return std::make_exception_ptr(std::runtime_error("Pollwick is quitting; the project was left as it was."));
}

inline bool hasPackageExtension(const std::filesystem::path& location) {
  std::string extension = location.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == "." + std::string(ResearchProject::packageExtension);
}

}  // namespace research_work

}  // namespace pollwick
