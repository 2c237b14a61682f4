// Reads arbitrary bytes as a profile file and generates every language
// sample for every platform and every SDK target from it. Nothing may crash,
// and no generated file may contain "*/" or "/*", nor "??" outside C# (a
// trigraph in C and its kin; C# has none and its fixed text uses the `??`
// operator): the fixed program text has none, so any would come from profile
// text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/codegen/sdk_generator.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace fuzz_codegen {

using namespace pollwick;

Date fixedDay() { return Date::fromUnixSeconds(1797379200.0); }

void check(const GeneratedCode& code) {
  for (const std::string_view bad : {"*/", "/*", "??"}) {
    if (bad == "??" && code.language == CodegenLanguage::csharp) continue;
    if (code.source.find(bad) != std::string::npos) std::abort();
    for (const ExcludedCommand& entry : code.excludedCommands) {
      if (entry.name.find(bad) != std::string::npos) std::abort();
    }
  }
  if (code.source.empty() || code.source.back() != '\n') std::abort();
}

}  // namespace fuzz_codegen

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  DeviceProfile profile;
  try {
    profile = DeviceProfile::decode(ByteSpan(data, size));
  } catch (const json::JSONFailure&) {
    return 0;
  } catch (const ProfileFailure&) {
    return 0;
  }
  const DateSource today = fuzz_codegen::fixedDay;
  for (const CodegenLanguage language : allCodegenLanguages()) {
    for (const CodegenPlatform platform : allCodegenPlatforms()) {
      fuzz_codegen::check(SDKGenerator::generate(profile, language, platform, "Pollwick */ ?? fuzz", today));
    }
  }
  std::vector<UUID> ids;
  for (const CommandDefinition& command : profile.commands) ids.push_back(command.id);
  for (const SDKTarget target : allSDKTargets()) {
    for (const std::optional<std::vector<UUID>>& chosen : {std::optional<std::vector<UUID>>{}, std::optional(ids)}) {
      try {
        fuzz_codegen::check(SDKGenerator::generate(profile, target, std::nullopt, chosen, "Pollwick", today));
      } catch (const CodegenFailure& failure) {
        if (failure.error.message().empty()) std::abort();
      }
    }
  }
  return 0;
}
