#pragma once

// The profile editor's working copy: the stored profile as the editor was
// made with it, the draft every tab edits, and whether the draft would
// write another file (its encoded bytes differ). The stored profile is
// encoded once per editor, the draft once per change.

#include <functional>
#include <optional>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"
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
  // The draft is the stored profile again.
  void revert();

 private:
  static std::optional<Bytes> encode(const DeviceProfile& profile);

  DeviceProfile original_;
  bool editable_;
  std::optional<Bytes> originalBytes_;
  DeviceProfile draft_;
  std::optional<Bytes> draftBytes_;
};

}  // namespace pollwick
