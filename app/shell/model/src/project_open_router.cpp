#include "pollwick/app_shell/project_open_router.hpp"

#include <algorithm>
#include <cctype>

namespace pollwick {

ProjectOpenRouter& ProjectOpenRouter::shared() {
  static ProjectOpenRouter router;
  return router;
}

namespace project_open_router {
// "P.pollwick/" (a folder as shell completion writes it) is P.pollwick.
std::filesystem::path withoutTrailingSlash(const std::filesystem::path& path) {
  return !path.has_filename() && path.has_relative_path() ? path.parent_path() : path;
}
}  // namespace project_open_router

bool ProjectOpenRouter::isProjectPackage(const std::filesystem::path& path) {
  std::string extension = project_open_router::withoutTrailingSlash(path).extension().string();
  if (extension.size() != packageExtension.size() + 1) return false;
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::string_view(extension).substr(1) == packageExtension;
}

void ProjectOpenRouter::setHandler(Handler handler) {
  handler_ = std::move(handler);
  if (handler_ && !pending_.empty()) deliverPending();
}

void ProjectOpenRouter::route(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    if (isProjectPackage(path)) pending_.push_back(project_open_router::withoutTrailingSlash(path));
  }
  deliverPending();
}

void ProjectOpenRouter::deliverPending() {
  if (!handler_ || pending_.empty()) return;
  std::vector<std::filesystem::path> taken = std::move(pending_);
  pending_.clear();
  if (showMainWindow_) showMainWindow_();
  // A copy: the handler may replace itself.
  Handler handler = handler_;
  handler(std::move(taken));
}

void ProjectOpenRouter::terminate() {
  if (willTerminate_) willTerminate_();
}

}  // namespace pollwick
