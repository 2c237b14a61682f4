#include "pollwick/app_lab/app_version.hpp"

#include "pollwick_app_version.hpp"

namespace pollwick {

std::string_view appVersionText() { return pollwickAppVersion; }

std::string generatorText() { return "Pollwick " + std::string(appVersionText()); }

}  // namespace pollwick
