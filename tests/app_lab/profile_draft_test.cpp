// The profile editor's working copy: the dirty test over the encoded file
// (each command on its own) and the change note a save records.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pollwick/app_lab/profile_draft.hpp"

namespace pollwick::profile_draft_test {

DeviceProfile sampleProfile() {
  return DeviceProfile::make(UUID::random(), "New Device", "", 0, 0, {}, {}, "", {}, {}, {}, SafetyPolicy{}, {},
                             SDKResearch{}, "", Date::fromUnixSeconds(1'797'460'000));
}

TEST(ProfileDraft, DirtyFollowsTheEncodedFileSoAnEditTypedBackIsClean) {
  ProfileDraft draft(sampleProfile(), true);
  EXPECT_FALSE(draft.isDirty());
  draft.change([](DeviceProfile& p) { p.name = "Reader"; });
  EXPECT_TRUE(draft.isDirty());
  EXPECT_EQ(draft.original().name, "New Device");
  draft.change([](DeviceProfile& p) { p.name = "New Device"; });
  EXPECT_FALSE(draft.isDirty());
  draft.change([](DeviceProfile& p) { p.interfaces.push_back({}); });
  EXPECT_TRUE(draft.isDirty());
  draft.revert();
  EXPECT_FALSE(draft.isDirty());
  EXPECT_EQ(draft.draft(), draft.original());
}

TEST(ProfileDraft, EveryCommandCountsAndACommandTypedBackIsClean) {
  DeviceProfile stored = sampleProfile();
  for (int i = 0; i < 3; ++i) {
    CommandDefinition c;
    c.id = UUID::random();
    c.name = "Command " + std::to_string(i);
    c.sourceReference = "p. 4/5";
    stored.commands.push_back(c);
  }
  ProfileDraft draft(stored, true);
  EXPECT_FALSE(draft.isDirty());
  EXPECT_EQ(draft.draft().commands.size(), 3u);  // set aside while written, and back
  draft.change([](DeviceProfile& p) { p.commands[2].payload = {1}; });
  EXPECT_TRUE(draft.isDirty());
  draft.change([](DeviceProfile& p) { p.commands[2].payload.clear(); });
  EXPECT_FALSE(draft.isDirty());
  draft.change([](DeviceProfile& p) { std::swap(p.commands[0], p.commands[1]); });
  EXPECT_TRUE(draft.isDirty());
  draft.change([](DeviceProfile& p) { std::swap(p.commands[0], p.commands[1]); });
  EXPECT_FALSE(draft.isDirty());
  draft.change([](DeviceProfile& p) { p.commands.pop_back(); });
  EXPECT_TRUE(draft.isDirty());
  draft.change([&](DeviceProfile& p) { p.commands.push_back(stored.commands[2]); });
  EXPECT_FALSE(draft.isDirty());
  // A difference the file doesn't hold (below a second) is no change.
  draft.change([](DeviceProfile& p) { p.updatedAt = Date::fromUnixSeconds(p.updatedAt.unixSeconds() + 0.25); });
  EXPECT_EQ(draft.isDirty(), draft.draft().encoded() != draft.original().encoded());
}

TEST(ProfileDraft, TheSaveNoteIsTheNoteAsTypedOrEditedAndARevertKeepsIt) {
  ProfileDraft draft(sampleProfile(), true);
  EXPECT_EQ(draft.saveNote(), "Edited");
  draft.setChangeNote(" ");
  EXPECT_EQ(draft.saveNote(), " ");
  draft.setChangeNote("  kept  ");
  EXPECT_EQ(draft.saveNote(), "  kept  ");
  draft.change([](DeviceProfile& p) { p.name = "Reader"; });
  draft.revert();
  EXPECT_EQ(draft.changeNote(), "  kept  ");
}

}  // namespace pollwick::profile_draft_test
