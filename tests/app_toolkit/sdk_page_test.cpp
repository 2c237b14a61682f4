// The SDK Generator page's rules: the platform a choice is generated for,
// the refusals shown as reasons, the notices, and the profile list over a
// real Lab (deduplicated by id, a stale pick falling back).

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/app_toolkit/sdk_page.hpp"
#include "scoped_environment.hpp"

namespace pollwick::sdk_page_test {
using toolkit::SDKChoice;
using toolkit::SDKPageState;

CommandDefinition command(std::string name, VerificationStatus status, SafetyClass safety = SafetyClass::indicator) {
  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.transport = CommandTransport::hidOutputReport(1);
  c.payload = {1, 2};
  c.verification = status;
  c.safety = safety;
  if (status == VerificationStatus::documented) c.sourceReference = "datasheet p. 4";
  return c;
}

DeviceProfile profileWith(std::vector<CommandDefinition> commands) {
  return DeviceProfile::make(UUID::random(), "Blinker", "Maker", 0x1209, 0x0001, {}, {}, "", {}, std::move(commands),
                             {}, {}, {}, {}, "tests", Date{0});
}

const DateSource fixedDay = [] { return Date::fromUnixSeconds(1'797'460'000); };

TEST(SDKPage, ChoiceTitlesUseEmDashes) {
  EXPECT_EQ(toolkit::allTargetChoices()[2].title(), "C — libusb");
  EXPECT_EQ(toolkit::allTargetChoices()[6].title(), "C# — Windows WinUSB (template)");
  EXPECT_EQ(SDKChoice::classic(CodegenLanguage::python).title(), "Python — classic sample");
  EXPECT_EQ(SDKChoice::classic(CodegenLanguage::objectiveC).title(), "Objective-C — macOS (IOKit / IOUSBHost)");
  EXPECT_EQ(toolkit::allClassicChoices().size(), 7u);
}

TEST(SDKPage, EffectivePlatformFollowsTheChoiceAndResetsWithIt) {
  SDKPageState state;
  // The page opens on a target for this computer's system.
  EXPECT_EQ(state.choice, SDKChoice::of(SDKTarget::cLibusb));
  EXPECT_EQ(state.effectivePlatform(), CodegenPlatform::linux);
  state.chooseTarget(SDKChoice::of(SDKTarget::cLibusb));
  EXPECT_EQ(state.effectivePlatform(), CodegenPlatform::linux);
  state.chooseTarget(SDKChoice::of(SDKTarget::pythonPyUSB));
  state.choosePlatform(CodegenPlatform::windows);
  EXPECT_EQ(state.effectivePlatform(), CodegenPlatform::windows);
  state.chooseTarget(SDKChoice::of(SDKTarget::cLibusb));
  EXPECT_EQ(state.effectivePlatform(), CodegenPlatform::linux);
  state.chooseTarget(SDKChoice::of(SDKTarget::swiftIPadOSDriverKit));
  EXPECT_EQ(state.effectivePlatform(), std::nullopt);
  state.chooseTarget(SDKChoice::classic(CodegenLanguage::c));
  EXPECT_EQ(state.effectivePlatform(), CodegenPlatform::linux);
  state.chooseTarget(SDKChoice::classic(CodegenLanguage::objectiveC));
  EXPECT_EQ(state.effectivePlatform(), CodegenPlatform::macOS);
  EXPECT_EQ(toolkit::allowedPlatforms(SDKChoice::of(SDKTarget::csharpWinUSB)),
            std::vector<CodegenPlatform>{CodegenPlatform::windows});
}

TEST(SDKPage, RefusalsAreReasons) {
  const auto documented = command("LED on", VerificationStatus::documented);
  const auto candidateA = command("Beep", VerificationStatus::candidate);
  const auto candidateB = command("Flash", VerificationStatus::candidate);
  const DeviceProfile profile = profileWith({documented, candidateA, candidateB});

  SDKPageState state;
  state.chooseTarget(SDKChoice::of(SDKTarget::cLibusb));
  state.allGeneratable = false;
  auto outcome = toolkit::generateOutcome(profile, state, "Pollwick 1.0", fixedDay);
  EXPECT_EQ(outcome.reasons, std::vector<std::string>{"Choose at least one command."});

  // A classic sample with two Candidate commands ticked (in the other order):
  // two reasons, in profile order, no code.
  state.chooseTarget(SDKChoice::classic(CodegenLanguage::c));
  state.setCommandChosen(candidateB.id, true);
  state.setCommandChosen(candidateA.id, true);
  outcome = toolkit::generateOutcome(profile, state, "Pollwick 1.0", fixedDay);
  EXPECT_FALSE(outcome.success());
  EXPECT_EQ(outcome.reasons,
            (std::vector<std::string>{
                "Beep: only Documented or Verified commands of the classes allowed in operation tests are generated.",
                "Flash: only Documented or Verified commands of the classes allowed in operation tests are generated."}));

  // The classic Swift sample refuses Linux with the check's message.
  state.chooseTarget(SDKChoice::classic(CodegenLanguage::swift));
  state.choosePlatform(CodegenPlatform::linux);
  outcome = toolkit::generateOutcome(profile, state, "Pollwick 1.0", fixedDay);
  ASSERT_EQ(outcome.reasons.size(), 1u);
  EXPECT_EQ(outcome.reasons[0], *SDKGenerator::availability(CodegenLanguage::swift, CodegenPlatform::linux));

  // A target meets the candidates itself: its own reasons.
  state.chooseTarget(SDKChoice::of(SDKTarget::pythonPyUSB));
  outcome = toolkit::generateOutcome(profile, state, "Pollwick 1.0", fixedDay);
  EXPECT_FALSE(outcome.success());
  EXPECT_FALSE(outcome.reasons.empty());
}

TEST(SDKPage, SuccessNamesDocumentedCommandsInItsNotice) {
  const auto documented = command("LED on", VerificationStatus::documented);
  const auto verified = command("LED off", VerificationStatus::verified);
  const DeviceProfile profile = profileWith({documented, verified});
  SDKPageState state;
  state.chooseTarget(SDKChoice::of(SDKTarget::cLibusb));
  const auto outcome = toolkit::generateOutcome(profile, state, "Pollwick 1.0", fixedDay);
  ASSERT_TRUE(outcome.success());
  EXPECT_EQ(outcome.code->platform, CodegenPlatform::linux);
  EXPECT_EQ(toolkit::includedCommandsTitle(*outcome.code), "Included Commands (2)");
  const auto notices = toolkit::statusNotices(state, &profile, outcome);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].text, "Documented, not verified on hardware: LED on. Their effect comes from the cited source.");
  EXPECT_EQ(notices[1].tint, toolkit::SDKNotice::Tint::orange);

  // The iPadOS template puts its notice first.
  state.chooseTarget(SDKChoice::of(SDKTarget::swiftIPadOSDriverKit));
  const auto templateNotices = toolkit::statusNotices(state, &profile, toolkit::SDKOutcome{});
  ASSERT_EQ(templateNotices.size(), 2u);
  EXPECT_EQ(templateNotices[0].symbol, "doc.badge.ellipsis");
}

TEST(SDKPage, ProfileListDeduplicatesAndAStalePickFallsBack) {
  testing::TemporaryXDGFolders folders;
  testing::AppModelWorld world;
  Lab& lab = world.model->lab();
  const auto builtIn = lab.builtInProfiles();
  ASSERT_FALSE(builtIn.empty());
  DeviceProfile mine = builtIn.front();
  mine.name = "My copy";
  lab.saveProfile(mine, "Edited");

  const auto listed = toolkit::sdkProfiles(lab);
  EXPECT_EQ(listed.size(), builtIn.size());
  EXPECT_EQ(listed.front().name, "My copy");

  SDKPageState state;
  const UUID gone = UUID::random();
  state.chooseProfile(gone);
  const UUID kept = UUID::random();
  state.setCommandChosen(kept, true);
  const DeviceProfile* current = toolkit::currentProfile(listed, state);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->id, listed.front().id);
  EXPECT_EQ(state.profileID, gone);
  EXPECT_TRUE(state.selected.contains(kept));
  EXPECT_EQ(toolkit::currentProfile({}, state), nullptr);
}

}  // namespace pollwick::sdk_page_test
