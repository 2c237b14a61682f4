#pragma once

// Real temporary package folders and items for the project store tests.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_samples.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick::project_test {

// The annotation tests' sample identities and date serve here too.
using annotation_samples::uuid;
using annotation_samples::wholeSecond;

inline ByteSpan bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A private folder made with mkdtemp, removed with everything in it at the
// end of the test (links are removed, never followed).
class TemporaryFolder {
 public:
  TemporaryFolder() : path_(makePrivateTemporaryFolder("pollwick-projects-test-")) {}
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    // Give back any permission a test took away, so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// An item whose manifest entry matches `content`.
inline ResearchProjectItem itemOf(ResearchItemKind kind, std::string path, std::string_view content,
                                  std::uint8_t id = 1) {
  ResearchProjectItem item;
  item.id = uuid(id);
  item.kind = kind;
  item.path = std::move(path);
  item.displayName = "Item " + std::to_string(id);
  item.sha256 = Integrity::sha256Hex(bytesOf(content));
  item.byteCount = static_cast<std::int64_t>(content.size());
  item.addedAt = wholeSecond;
  item.modifiedAt = wholeSecond;
  return item;
}

inline ResearchProjectManifest manifestOf(std::vector<ResearchProjectItem> items) {
  ResearchProjectManifest manifest =
      ResearchProjectManifest::make(uuid(0xAB), "Bench study", {"usb", "led"}, wholeSecond, "Pollwick 1.0");
  manifest.items = std::move(items);
  return manifest;
}

// The error a call throws as ResearchProjectFailure.
template <class F>
std::optional<ResearchProjectError> projectErrorOf(F&& call) {
  try {
    call();
  } catch (const ResearchProjectFailure& failure) {
    return failure.error;
  }
  return std::nullopt;
}

// The errno of the FileSystemFailure a call throws; 0 when it throws none.
template <class F>
int fileSystemErrorOf(F&& call) {
  try {
    call();
  } catch (const FileSystemFailure& failure) {
    return failure.error.code;
  }
  return 0;
}

inline bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace pollwick::project_test
