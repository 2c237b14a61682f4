#include "pollwick/app_shell/generated_files.hpp"

#include <cstdint>
#include <exception>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/reporting/device_export.hpp"

namespace pollwick {

namespace generated_files {

bool keptInBaseName(UChar32 c) {
  if (c == U' ' || c == U'-' || c == U'_') return true;
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// The first readable name in `file`, or none.
std::optional<std::string> modelIn(const std::filesystem::path& file) {
  Bytes bytes;
  try {
    bytes = readFileLimited(file, 4096);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string text(bytes.begin(), bytes.end());
  if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  std::string name = trimmedWhiteSpace(validUTF8(text));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace generated_files

std::string safeFileBaseName(std::string_view title) {
  const std::string valid = validUTF8(title);
  std::string replaced;
  replaced.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
  const auto length = static_cast<std::int32_t>(valid.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (generated_files::keptInBaseName(c)) {
      replaced.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    } else {
      replaced += '-';
    }
  }
  const auto first = replaced.find_first_not_of(' ');
  if (first == std::string::npos) return "report";
  const auto last = replaced.find_last_not_of(' ');
  const std::string trimmed = replaced.substr(first, last - first + 1);
  return std::string(firstGraphemes(trimmed, safeFileBaseNameLength));
}

std::optional<std::string> hardwareModel(const std::filesystem::path& root) {
  for (const char* file : {"sys/class/dmi/id/product_name", "proc/device-tree/model"}) {
    if (auto model = generated_files::modelIn(root / file)) return model;
  }
  return std::nullopt;
}

std::string machineDescription(const std::optional<std::string>& model, std::string_view operatingSystem) {
  return fmt::format("{}, {}", model.value_or("unknown model"), operatingSystem);
}

std::string machineDescription() { return machineDescription(hardwareModel(), Exporters::operatingSystem()); }

std::optional<std::string> refusedFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fmt::format("\"{}\" can't be the name of a file in the folder.", validUTF8(name));
  }
  return std::nullopt;
}

std::variant<std::size_t, std::string> writeFilesToFolder(const std::filesystem::path& folder,
                                                          const std::vector<GeneratedFile>& files) {
  for (const GeneratedFile& file : files) {
    if (auto refused = refusedFileName(file.fileName)) return *refused;
  }
  std::size_t written = 0;
  for (const GeneratedFile& file : files) {
    try {
      writeFileAtomically(folder / file.fileName, ByteSpan(file.data));
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    ++written;
  }
  return written;
}

}  // namespace pollwick
