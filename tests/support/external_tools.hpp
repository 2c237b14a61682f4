#pragma once

// Running the outside programs some tests compare with (tshark, capinfos,
// python3, jq): finding them on PATH, quoting their arguments for the shell,
// running them, and a private folder for their files.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pollwick::testing {

// The program's path when an executable of that name is on PATH.
std::optional<std::filesystem::path> findProgram(const std::string& name);

// `text` as one single-quoted shell word.
std::string shellQuoted(const std::string& text);

// Runs a shell command; gives its standard output and exit status (-1 when
// it could not run or did not exit normally).
std::pair<std::string, int> runCommand(const std::string& command);

// A tool's output cut at every `separator`; a separator at the very end
// gives a last empty part.
std::vector<std::string> splitText(const std::string& text, char separator);

// A private folder (mode 0700, under $TMPDIR or /tmp) removed with
// everything in it at the end. `path()` is empty when it could not be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix = "pollwick-test-");
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pollwick::testing
