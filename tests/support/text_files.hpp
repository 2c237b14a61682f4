#pragma once

// Whole small files as text, for tests that write a fixture and read back
// what the code wrote.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pollwick::testing {

// The file's bytes; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` as the whole file, making its folders.
inline void writeFileText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace pollwick::testing
