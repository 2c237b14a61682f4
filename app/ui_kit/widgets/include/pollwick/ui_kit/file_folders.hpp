#pragma once

// Where file panels start. Each kind of file (captures, projects, reports,
// sessions, anything else) has the folder last used for it, kept in the
// settings under "fileFolders.<kind>" so that it holds across starts; a
// kind with none (or whose folder has gone) starts in Pollwick's own folder
// for it, as the program names them (the projects library for projects),
// else in the home folder. Main-thread only, like the settings.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

namespace pollwick {
class Settings;
}

namespace pollwick::ui {

enum class FileKind { other, captures, projects, reports, sessions };

// The kind of a file by its name's extension (in any case): pcap, pcapng
// and saved captures; research projects; PDF, Markdown, HTML, plain-text
// and CSV reports; discovery and direct-analysis sessions; else other.
FileKind fileKindForName(const QString& name);

class FileFolders {
 public:
  // Pollwick's own folder for a kind, or none.
  using OwnFolder = std::function<std::optional<std::filesystem::path>(FileKind)>;

  // The program's settings and own folders. Without them nothing is kept
  // and every panel starts in the home folder.
  static void bind(std::shared_ptr<Settings> settings, OwnFolder own);
  static void unbind();

  // The folder a panel for `kind` starts in: the one kept while it is still
  // a folder, else Pollwick's (made when missing), else the home folder.
  static std::filesystem::path start(FileKind kind);
  // Keeps `folder` as the one last used for `kind`.
  static void remember(FileKind kind, const std::filesystem::path& folder);

  // "fileFolders.captures" and the like.
  static std::string settingsKey(FileKind kind);
};

}  // namespace pollwick::ui
