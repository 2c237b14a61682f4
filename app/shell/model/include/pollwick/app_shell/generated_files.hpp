#pragma once

// Small helpers for the files other windows generate (reports, test
// results, sample code): a file-name stem made from a title, the machine's
// description for a report's metadata, and writing several files into one
// folder. They keep no state and may run on any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// A file-name stem from a title: every Unicode scalar that is neither a
// letter, mark or number (categories L, M, N) nor a space, "-" or "_"
// becomes one "-" ("." and "/" included); spaces are trimmed from both
// ends; nothing left gives "report", else the first 80 user-perceived
// characters. Ill-formed UTF-8 is first made valid.
std::string safeFileBaseName(std::string_view title);
inline constexpr std::size_t safeFileBaseNameLength = 80;

// The machine's model: /sys/class/dmi/id/product_name, else
// /proc/device-tree/model (both beneath `root`), up to its first zero byte,
// made valid UTF-8, white space trimmed; none when neither holds a name.
std::optional<std::string> hardwareModel(const std::filesystem::path& root = "/");
// "<model>, <operating system>", the model "unknown model" when there is
// none.
std::string machineDescription(const std::optional<std::string>& model, std::string_view operatingSystem);
// The same for this machine and Exporters::operatingSystem().
std::string machineDescription();

// One file to write into a chosen folder.
struct GeneratedFile {
  std::string fileName;
  Bytes data;
};

// Why a file name may not be written into a folder: empty, "." or "..", or
// holding a "/" or a zero byte (names come from profile and sequence names, which may be
// imported); none when it may.
std::optional<std::string> refusedFileName(std::string_view name);
// Writes each file, in order, atomically into `folder` under its own name,
// replacing a file of that name. Every name is checked first (nothing is
// written when one is refused); the first write that fails stops the rest
// (the files before it stay). Gives the number of files written, or the
// first error's text.
std::variant<std::size_t, std::string> writeFilesToFolder(const std::filesystem::path& folder,
                                                          const std::vector<GeneratedFile>& files);

}  // namespace pollwick
