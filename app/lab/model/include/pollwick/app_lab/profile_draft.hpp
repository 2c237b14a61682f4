#pragma once

// The profile editor's working copy: the stored profile as the editor was
// made with it, the draft every tab edits, the change note typed for the
// next save, and whether the draft would write another file (its encoded
// bytes differ). The stored profile is encoded once per draft, the draft
// once per change. The Lab keeps the draft of the profile the library shows
// (Lab::profileDraftFor), so that it outlives the editor.
//
// The file is the profile's members written in a fixed order, so it is
// compared in parts: the profile without its commands, and each command on
// its own. A draft command equal to the stored one at its place is written
// as that one was, so a change costs the commands it changed, not all of
// them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/signal.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {

class ProfileDraft {
 public:
  ProfileDraft(DeviceProfile original, bool editable);

  const DeviceProfile& original() const { return original_; }
  const DeviceProfile& draft() const { return draft_; }
  bool editable() const { return editable_; }

  // Dirty when the two encodings differ; both failing counts as clean,
  // one failing as dirty.
  bool isDirty() const;

  // Applies `edit` to the draft and encodes it again.
  void change(const std::function<void(DeviceProfile&)>& edit);
  // The draft is the stored profile again; the change note stays.
  void revert();

  // The note typed for the next save, as typed.
  const std::string& changeNote() const { return changeNote_; }
  void setChangeNote(std::string note) { changeNote_ = std::move(note); }
  // The note a save records: the change note as it stands, or "Edited"
  // when it is empty.
  std::string saveNote() const;

  // A profile is saved only under a name that is not blank (only white
  // space); every save of the draft asks refuseNameless first. A refused
  // save is remembered until the draft has a name again or is reverted, so
  // that an editor made after it (a quit's Save refused while the pane was
  // away) still says `nameRequired` beside the name field.
  static constexpr std::string_view nameRequired = "A profile needs a name.";
  // True, with the refusal remembered and `refused` emitted, when the
  // draft's name is blank; false, and nothing else, when it has one.
  bool refuseNameless();
  // Whether a save was refused for want of the name the draft still lacks.
  bool nameRefused() const;
  const Signal<>& refused() const { return refused_; }

 private:
  // The profile file in parts; nothing when it can't be written.
  struct Encoding {
    Bytes rest;                   // the file with no commands
    std::vector<Bytes> commands;  // each command as written alone

    bool operator==(const Encoding&) const = default;
  };
  // Commands equal to `reference`'s at the same place are taken from its
  // encoding. The profile's commands are set aside while the rest is
  // written and put back after.
  static std::optional<Encoding> encode(DeviceProfile& profile, const DeviceProfile* reference = nullptr,
                                        const Encoding* referenceEncoding = nullptr);

  DeviceProfile original_;
  bool editable_;
  std::optional<Encoding> originalEncoding_;
  DeviceProfile draft_;
  std::optional<Encoding> draftEncoding_;
  std::string changeNote_;
  bool nameRefused_ = false;
  Signal<> refused_;
};

}  // namespace pollwick
