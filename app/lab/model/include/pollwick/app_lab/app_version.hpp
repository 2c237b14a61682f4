#pragma once

#include <string>
#include <string_view>

namespace pollwick {

// The application's version ("0.1.0"), the build's project version: the
// text reports, exports and saved captures name it by.
std::string_view appVersionText();
// "Pollwick <version>": the generator written into saved documents.
std::string generatorText();

}  // namespace pollwick
