#pragma once

// Open projects for the lifecycle, save and recovery tests: a calendar that
// stands still unless moved, numbered identities, and packages with items
// saved through the journaled save.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/clock.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_test_support.hpp"

namespace pollwick::project_test {

inline std::chrono::nanoseconds unixTime(Date date) {
  return std::chrono::nanoseconds{static_cast<std::int64_t>(date.unixSeconds()) * 1000000000};
}

// The n-th identity handed out: 00000000-0000-4000-8000-0000000000NN.
inline UUID numberedID(std::uint32_t n) {
  UUID id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  for (int i = 0; i < 4; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

// A file system that flushes nothing: the tests make hundreds of saves, and
// on a disk each flush costs milliseconds. The faults tests plan on it
// still see every flush in its place.
inline std::unique_ptr<FaultInjectingFileSystem> unflushedFileSystem() {
  auto fileSystem = std::make_unique<FaultInjectingFileSystem>();
  fileSystem->skipSyncs();
  return fileSystem;
}

// The surroundings of a test's projects: the calendar at `wholeSecond`,
// identities numbered from 1, process 4242 on "bench-host", and the
// unflushed file system unless a test names its own.
class TestEnvironment {
 public:
  TestEnvironment() : clock_(std::make_shared<SettableClock>(unixTime(wholeSecond))) {}

  ProjectEnvironment environment(ProjectFileSystem* fileSystem = nullptr) const {
    ProjectEnvironment environment;
    environment.fileSystem = fileSystem != nullptr ? fileSystem : fileSystem_.get();
    environment.calendar = clock_;
    environment.makeID = [counter = counter_] { return numberedID(++*counter); };
    environment.processID = 4242;
    environment.hostName = "bench-host";
    return environment;
  }

  // The same, with identities whose first 8 characters differ too
  // (0000000N-0000-4000-8000-00000000000N), as random ones do: new item
  // files named alike then get paths of their own.
  ProjectEnvironment environmentWithDistinctPrefixes(ProjectFileSystem* fileSystem = nullptr) const {
    ProjectEnvironment environment = this->environment(fileSystem);
    environment.makeID = [counter = counter_] {
      const std::uint32_t n = ++*counter;
      UUID id = numberedID(n);
      for (int i = 0; i < 4; ++i) id.bytes[3 - i] = static_cast<std::uint8_t>(n >> (8 * i));
      return id;
    };
    return environment;
  }

  SettableClock& clock() const { return *clock_; }
  // The calendar's date now.
  Date now() const { return Date::fromUnixSeconds(static_cast<double>(clock_->now().count()) / 1e9); }
  void advanceSeconds(int seconds) const { clock_->advance(std::chrono::seconds(seconds)); }

 private:
  std::shared_ptr<SettableClock> clock_;
  std::shared_ptr<FaultInjectingFileSystem> fileSystem_ = unflushedFileSystem();
  std::shared_ptr<std::atomic<std::uint32_t>> counter_ = std::make_shared<std::atomic<std::uint32_t>>(0);
};

// One item with the bytes of its file.
struct ItemFile {
  ResearchProjectItem item;
  std::string content;
};

inline ItemFile itemFile(ResearchItemKind kind, std::string path, std::string content, std::uint8_t id) {
  ResearchProjectItem item = itemOf(kind, std::move(path), content, id);
  return ItemFile{std::move(item), std::move(content)};
}

// Saves a manifest listing the project's items and `files`, writing their
// files; `removals` are dropped from the manifest and deleted.
inline void saveItems(ResearchProject& project, const std::vector<ItemFile>& files,
                      const std::vector<std::string>& removals = {}, std::string operation = "add") {
  const ResearchProject::ChangeLock held = project.lockForChange();
  ResearchProjectManifest next = project.manifest();
  std::erase_if(next.items, [&](const ResearchProjectItem& item) {
    return std::find(removals.begin(), removals.end(), item.path) != removals.end();
  });
  std::vector<ResearchProject::FileWrite> writes;
  for (const ItemFile& file : files) {
    next.items.push_back(file.item);
    writes.push_back({file.item.path, Bytes(file.content.begin(), file.content.end())});
  }
  project.commit(held, std::move(next), std::move(operation), writes, removals);
}

// Every file below `folder` (relative paths, sorted), folders left out.
inline std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every file below `folder` with its bytes.
inline std::map<std::string, std::string> snapshotOf(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& file : filesBelow(folder)) files[file] = readFile(folder / file);
  return files;
}

}  // namespace pollwick::project_test
