// The test sequence library: Sequences/<ID>.json, one sequence per file,
// kept in folder-listing order with new ids last; saving, deleting and
// importing a sequence file the user picked.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace {

std::string sequenceFileName(const UUID& id) { return id.text() + ".json"; }

}  // namespace

struct Lab::SequenceWrites {
  std::mutex mutex;
  std::unordered_map<UUID, TestSequence> pending;
};

void Lab::saveSequence(TestSequence sequence) {
  sequences.update([&](std::vector<TestSequence>& list) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const TestSequence& s) { return s.id == sequence.id; });
    if (found != list.end()) {
      *found = sequence;
    } else {
      list.push_back(sequence);
    }
  });
  if (!sequenceWrites_) sequenceWrites_ = std::make_shared<SequenceWrites>();
  const UUID id = sequence.id;
  {
    const std::lock_guard lock(sequenceWrites_->mutex);
    const bool queued = sequenceWrites_->pending.contains(id);
    sequenceWrites_->pending.insert_or_assign(id, std::move(sequence));
    if (queued) return;  // the queued write takes this copy
  }
  const bool posted = environment_.worker->post([writes = sequenceWrites_, id] {
    std::optional<TestSequence> newest;
    {
      const std::lock_guard lock(writes->mutex);
      const auto found = writes->pending.find(id);
      if (found == writes->pending.end()) return;  // deleted meanwhile
      newest = std::move(found->second);
      writes->pending.erase(found);
    }
    try {
      writeFileAtomically(storageFolder("Sequences") / sequenceFileName(id), newest->encoded());
    } catch (const std::exception&) {
      // Quiet: the library in memory holds the sequence until the next start.
    }
  });
  if (!posted) {
    // A stopped worker (the program quitting): the file stays as it was.
    const std::lock_guard lock(sequenceWrites_->mutex);
    sequenceWrites_->pending.erase(id);
  }
}

void Lab::deleteSequence(const UUID& id) {
  // Observers hear of it even when no entry had the id.
  sequences.modify([&](std::vector<TestSequence>& list) {
    std::erase_if(list, [&](const TestSequence& s) { return s.id == id; });
  });
  if (sequenceWrites_) {
    const std::lock_guard lock(sequenceWrites_->mutex);
    sequenceWrites_->pending.erase(id);
  }
  queueFileWork([name = sequenceFileName(id)] { trashFile("Sequences", name); });
}

void Lab::importSequenceFile(const std::filesystem::path& file) {
  TestSequence sequence;
  try {
    sequence = TestSequence::decode(readFileLimited(file, maxDocumentBytes));
  } catch (const std::exception& failure) {
    console(ConsoleEntry::Level::error,
            fmt::format("Couldn't import {}: {}", validUTF8(file.filename().string()), failure.what()));
    return;
  }
  // An import never replaces a sequence of the library.
  const auto& list = sequences();
  if (std::any_of(list.begin(), list.end(), [&](const TestSequence& s) { return s.id == sequence.id; })) {
    sequence.id = UUID::random();
  }
  const std::string name = sequence.name;
  const std::size_t steps = sequence.steps.size();
  const UUID profileID = sequence.profileID;
  saveSequence(std::move(sequence));
  console(ConsoleEntry::Level::info, fmt::format("Imported test sequence {} ({}).", name, countedText(static_cast<std::int64_t>(steps), "step", "steps")));
  if (profile(profileID) == nullptr) {
    console(ConsoleEntry::Level::warning,
            fmt::format("The profile of {} isn't in this {}'s library. Import the profile to run it.", name,
                        PlatformTexts::text(PlatformTexts::Key::remoteHostRole)));
  }
}

}  // namespace pollwick
