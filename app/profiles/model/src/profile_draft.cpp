#include "pollwick/app_profiles/profile_draft.hpp"

#include <exception>
#include <utility>

namespace pollwick {

ProfileDraft::ProfileDraft(DeviceProfile original, bool editable)
    : original_(std::move(original)), editable_(editable), originalBytes_(encode(original_)), draft_(original_),
      draftBytes_(originalBytes_) {}

std::optional<Bytes> ProfileDraft::encode(const DeviceProfile& profile) {
  try {
    return profile.encoded();
  } catch (const std::exception&) {
    // A profile that can't be written counts as differing from one that can.
    return std::nullopt;
  }
}

bool ProfileDraft::isDirty() const { return originalBytes_ != draftBytes_; }

void ProfileDraft::change(const std::function<void(DeviceProfile&)>& edit) {
  edit(draft_);
  draftBytes_ = encode(draft_);
}

void ProfileDraft::revert() {
  draft_ = original_;
  draftBytes_ = originalBytes_;
}

}  // namespace pollwick
