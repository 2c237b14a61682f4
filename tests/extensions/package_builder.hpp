#pragma once

// Small extension packages written into a temporary folder for the tests.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/extensions/extension_manifest.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::extensions_test {

namespace fs = std::filesystem;

inline void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A manifest of a declarative package listing nothing.
inline ExtensionManifest manifestFor(const std::string& identifier) {
  ExtensionManifest m;
  m.identifier = identifier;
  m.name = "Test " + identifier;
  m.version = "1.0";
  m.summary = "A package for tests.";
  m.publisher = {"Test Maker", "https://example.org/a", std::nullopt};
  m.kinds = {ExtensionKind::deviceProfile};
  m.api = {1, 1};
  m.permissions = {ExtensionPermission::readDevices};
  return m;
}

// A profile file with one command in each given status, the verified ones
// with `sourceReference`.
inline std::string profileText(const std::string& sourceReference = "datasheet p. 4") {
  DeviceProfile p = DeviceProfile::make(UUID::random(), "Blinker", "Maker", 0x1209, 0x0001, {}, {}, "", {}, {}, {},
                                        {}, {}, {}, "tests", Date{0});
  CommandDefinition command;
  command.id = UUID::random();
  command.name = "LED on";
  command.transport = CommandTransport::hidOutputReport(1);
  command.payload = {1, 2};
  command.verification = VerificationStatus::verified;
  command.sourceReference = sourceReference;
  p.commands.push_back(command);
  const Bytes bytes = p.encoded();
  return {bytes.begin(), bytes.end()};
}

inline std::string decodersText(int count) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    ResponseDecoder d;
    d.id = UUID::random();
    d.name = "decoder " + std::to_string(i);
    list.push_back(d.toJSON());
  }
  return list.dump();
}

// Writes the manifest (pretty) and the files into `folder`.
inline void writePackage(const fs::path& folder, const ExtensionManifest& manifest,
                         const std::map<std::string, std::string>& files = {}) {
  fs::create_directories(folder);
  put(folder / "extension.json", manifest.encoded());
  for (const auto& [path, text] : files) put(folder / path, text);
}

// Every entry below `folder` with its type and contents, to show that
// something was left untouched.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path relative = fs::relative(entry.path(), folder);
    if (entry.is_symlink()) {
      out[relative.string()] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[relative.string()] = "file:" + contents(entry.path());
    } else {
      out[relative.string()] = entry.is_directory() ? "folder" : "other";
    }
  }
  return out;
}

}  // namespace pollwick::extensions_test
