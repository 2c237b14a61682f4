#pragma once

// The user's folders as the XDG Base Directory rules name them: where the
// application keeps its data, its settings and its small private scratch.
// Each is read from the environment at every call (tests point them at
// temporary folders); a variable that is unset, empty or not an absolute
// path is ignored, as the rules say, and the default is used.

#include <filesystem>
#include <optional>

namespace pollwick::xdg {

// $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path configHome();
// $XDG_RUNTIME_DIR; nothing when it is not set to an absolute path (the rules
// give it no default).
std::optional<std::filesystem::path> runtimeDir();

// <data home>/Pollwick: the workspace folders, the connection history.
std::filesystem::path applicationDataFolder();
// <config home>/Pollwick: the settings file.
std::filesystem::path applicationConfigFolder();
// <config home>/Pollwick/settings.json.
std::filesystem::path settingsFile();
// <data home>/Trash: the user's freedesktop.org home trash.
std::filesystem::path homeTrash();

}  // namespace pollwick::xdg
