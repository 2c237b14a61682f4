#pragma once

#include <string>
#include <string_view>

namespace pollwick {

// `text` with every "&" doubled, so that a menu item or button shows a
// device's or file's name as written instead of taking "&x" as a mnemonic.
std::string doubledAmpersands(std::string_view text);

}  // namespace pollwick
