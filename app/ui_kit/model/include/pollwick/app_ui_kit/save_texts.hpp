#pragma once

// The Qt-free half of the save helpers: what a save came to, the extension
// that picks the offered file type, and the alert a failed write shows.

#include <string>
#include <string_view>

namespace pollwick {

enum class SaveOutcome { saved, cancelled, failed };

// The part of the name's last path component after its last dot; empty when
// there is none ("a.b/report" has none; "x.tar.gz" gives "gz").
std::string fileNameExtension(std::string_view name);

// "Couldn't save <file name>: <reason>." (the reason without a full stop of
// its own).
std::string saveFailureText(std::string_view fileName, std::string_view reason);

}  // namespace pollwick
