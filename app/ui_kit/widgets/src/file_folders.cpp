#include "pollwick/ui_kit/file_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "pollwick/app_ui_kit/save_texts.hpp"
#include "pollwick/core/settings.hpp"

namespace pollwick::ui {

namespace file_folders_detail {

struct Binding {
  std::shared_ptr<Settings> settings;
  FileFolders::OwnFolder own;
};

Binding& binding() {
  static Binding shared;
  return shared;
}

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

bool isFolder(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

struct KindOfExtension {
  std::string_view extension;
  FileKind kind;
};
constexpr std::array<KindOfExtension, 13> kindsOfExtensions{{
    {"pcap", FileKind::captures},
    {"cap", FileKind::captures},
    {"pcapng", FileKind::captures},
    {"pollwickcapture", FileKind::captures},
    {"pollwick", FileKind::projects},
    {"pdf", FileKind::reports},
    {"md", FileKind::reports},
    {"markdown", FileKind::reports},
    {"html", FileKind::reports},
    {"txt", FileKind::reports},
    {"csv", FileKind::reports},
    {"pollwickdiscovery", FileKind::sessions},
    {"pollwickdirect", FileKind::sessions},
}};

}  // namespace file_folders_detail

FileKind fileKindForName(const QString& name) {
  const std::string extension = fileNameExtension(name.toLower().toStdString());
  for (const auto& entry : file_folders_detail::kindsOfExtensions) {
    if (entry.extension == extension) return entry.kind;
  }
  return FileKind::other;
}

void FileFolders::bind(std::shared_ptr<Settings> settings, OwnFolder own) {
  file_folders_detail::binding() = {std::move(settings), std::move(own)};
}

void FileFolders::unbind() { file_folders_detail::binding() = {}; }

std::string FileFolders::settingsKey(FileKind kind) {
  switch (kind) {
    case FileKind::captures: return "fileFolders.captures";
    case FileKind::projects: return "fileFolders.projects";
    case FileKind::reports: return "fileFolders.reports";
    case FileKind::sessions: return "fileFolders.sessions";
    case FileKind::other: break;
  }
  return "fileFolders.other";
}

std::filesystem::path FileFolders::start(FileKind kind) {
  namespace detail = file_folders_detail;
  const detail::Binding& bound = detail::binding();
  if (bound.settings) {
    if (const auto kept = bound.settings->text(settingsKey(kind)); kept && detail::isFolder(*kept)) return *kept;
  }
  if (bound.own) {
    if (const auto own = bound.own(kind); own && !own->empty()) {
      std::error_code error;
      std::filesystem::create_directories(*own, error);
      if (detail::isFolder(*own)) return *own;
    }
  }
  return detail::homeFolder();
}

void FileFolders::remember(FileKind kind, const std::filesystem::path& folder) {
  const auto& settings = file_folders_detail::binding().settings;
  if (settings && !folder.empty()) settings->setText(settingsKey(kind), folder.string());
}

}  // namespace pollwick::ui
