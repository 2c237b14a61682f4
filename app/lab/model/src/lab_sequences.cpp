// The test sequence library: Sequences/<ID>.json, one sequence per file,
// kept in folder-listing order with new ids last; saving, deleting and
// importing a sequence file the user picked.

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace {

std::string sequenceFileName(const UUID& id) { return id.text() + ".json"; }

}  // namespace

struct Lab::SequenceWrites {
  std::mutex mutex;
  std::unordered_map<UUID, TestSequence> pending;
};

void Lab::saveSequence(TestSequence sequence, SequenceWrite when) {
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
  // This copy is newer than a kept failed write of the file.
  (void)takeUnsavedWrites({storageFolder("Sequences") / sequenceFileName(id)});
  const bool held = heldSequences_.contains(id);
  {
    const std::lock_guard lock(sequenceWrites_->mutex);
    const bool queued = sequenceWrites_->pending.contains(id) && !held;
    sequenceWrites_->pending.insert_or_assign(id, std::move(sequence));
    if (queued) return;  // the queued write takes this copy
  }
  if (when == SequenceWrite::afterTyping) {
    // Held again: written a pause after the last key.
    const std::uint64_t hold = ++sequenceHolds_;
    heldSequences_.insert_or_assign(id, hold);
    const bool armed = environment_.main->postAfter(sequenceTypingPause, [weak = weak_from_this(), id, hold] {
      const auto lab = weak.lock();
      if (!lab) return;
      const auto found = lab->heldSequences_.find(id);
      if (found == lab->heldSequences_.end() || found->second != hold) return;
      lab->heldSequences_.erase(found);
      lab->queueSequenceWrite(id);
    });
    if (armed) return;
  }
  heldSequences_.erase(id);
  queueSequenceWrite(id);
}

void Lab::writeHeldSequences() {
  for (const auto& [id, hold] : std::exchange(heldSequences_, {})) queueSequenceWrite(id);
}

void Lab::queueSequenceWrite(const UUID& id) {
  const bool posted = queueFileWork([writes = sequenceWrites_, id, fault = environment_.fileFault,
                                     main = environment_.main, weak = weak_from_this()] {
    std::optional<TestSequence> newest;
    {
      const std::lock_guard lock(writes->mutex);
      const auto found = writes->pending.find(id);
      if (found == writes->pending.end()) return;  // deleted meanwhile
      newest = std::move(found->second);
      writes->pending.erase(found);
    }
    const std::filesystem::path file = storageFolder("Sequences") / sequenceFileName(id);
    const Bytes encoded = newest->encoded();
    const std::optional<std::string> failure =
        runUserWrite(fault, file, [&] { writeFileAtomically(file, encoded); });
    // The library in memory holds the sequence either way; a retry writes
    // this copy, unless a newer one is written first.
    (void)main->post([weak, file, failure, encoded, what = "test sequence " + visibleText(newest->name)] {
      if (const auto lab = weak.lock()) {
        lab->userWriteEnded(file, what, failure, [file, encoded] { writeFileAtomically(file, encoded); });
      }
    });
  });
  if (!posted) {
    // A stopped worker (the program quitting): the file stays as it was.
    const std::lock_guard lock(sequenceWrites_->mutex);
    sequenceWrites_->pending.erase(id);
  }
}

void Lab::deleteSequence(const UUID& requested) {
  const UUID id = requested;  // a copy: the list it may come from changes below
  const auto& list = sequences();
  const auto held = std::find_if(list.begin(), list.end(), [&](const TestSequence& s) { return s.id == id; });
  std::optional<TestSequence> removed = held != list.end() ? std::optional<TestSequence>(*held) : std::nullopt;
  const std::size_t place = static_cast<std::size_t>(held - list.begin());
  // Observers hear of it even when no entry had the id.
  sequences.modify([&](std::vector<TestSequence>& list) {
    std::erase_if(list, [&](const TestSequence& s) { return s.id == id; });
  });
  heldSequences_.erase(id);
  if (sequenceWrites_) {
    const std::lock_guard lock(sequenceWrites_->mutex);
    sequenceWrites_->pending.erase(id);
  }
  const std::string name = sequenceFileName(id);
  const std::filesystem::path file = storageFolder("Sequences") / name;
  // A kept failed write of it would bring it back: it waits for the move.
  auto taken = std::make_shared<std::map<std::filesystem::path, UnsavedWrite>>(takeUnsavedWrites({file}));
  queueFileWork([name, file, fault = environment_.fileFault, main = environment_.main, weak = weak_from_this(),
                 removed = std::move(removed), place, taken] {
    const std::optional<std::string> failure = trashFile("Sequences", name, fault);
    (void)main->post([weak, failure, removed, place, file, taken] {
      const auto lab = weak.lock();
      if (!lab) return;
      const std::string what = "test sequence " + (removed ? visibleText(removed->name) : std::string("?"));
      // The file stays: so does the sequence in the list, where it was.
      lab->userDeleteEnded({file}, what, failure, std::move(*taken), [&] {
        if (!removed) return;
        lab->sequences.update([&](std::vector<TestSequence>& list) {
          if (std::any_of(list.begin(), list.end(), [&](const TestSequence& s) { return s.id == removed->id; })) {
            return;
          }
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(place, list.size())), *removed);
        });
      });
    });
  });
}

std::optional<std::string> Lab::importSequenceFile(const std::filesystem::path& file) {
  TestSequence sequence;
  try {
    sequence = TestSequence::decode(readFileLimited(file, maxDocumentBytes));
  } catch (const std::exception& failure) {
    std::string said = fmt::format("Couldn't import {}: {}", validUTF8(file.filename().string()), failure.what());
    console(ConsoleEntry::Level::error, said);
    return said;
  }
  // An import never replaces a sequence of the library.
  const auto& list = sequences();
  if (std::any_of(list.begin(), list.end(), [&](const TestSequence& s) { return s.id == sequence.id; })) {
    sequence.id = UUID::random();
  }
  const std::string name = sequence.name;
  const std::size_t steps = sequence.steps.size();
  const UUID profileID = sequence.profileID;
  const UUID id = sequence.id;
  saveSequence(std::move(sequence));
  // Said once the file is written; a failure is said by the write.
  std::string imported = fmt::format("Imported test sequence {} ({}).", visibleText(name),
                                     countedText(static_cast<std::int64_t>(steps), "step", "steps"));
  std::optional<std::string> missingProfile;
  if (profile(profileID) == nullptr) {
    missingProfile = fmt::format("The profile of {} isn't in this {}'s library. Import the profile to run it.",
                                 visibleText(name), PlatformTexts::text(PlatformTexts::Key::remoteHostRole));
  }
  const std::filesystem::path sequenceFile = storageFolder("Sequences") / sequenceFileName(id);
  (void)environment_.worker->post([main = environment_.main, weak = weak_from_this(), file = sequenceFile, imported,
                                   missingProfile] {
    (void)main->post([weak, file, imported, missingProfile] {
      const auto lab = weak.lock();
      if (!lab || lab->unsavedWrites().contains(file)) return;
      lab->console(ConsoleEntry::Level::info, imported);
      if (missingProfile) lab->console(ConsoleEntry::Level::warning, *missingProfile);
    });
  });
  return std::nullopt;
}

}  // namespace pollwick
