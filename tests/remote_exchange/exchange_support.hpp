#pragma once

// Files and manifests for the file-exchange tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"
#include "text_files.hpp"

namespace pollwick::exchange_testing {

using testing::fileText;
using testing::writeFileText;

inline ByteSpan spanOf(const std::string& text) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A manifest of files with the given contents, named f0, f1, ... unless
// paths are given.
inline TransferManifest manifestOf(const UUID& id, const std::vector<std::string>& contents,
                                   std::vector<std::string> paths = {}) {
  TransferManifest manifest;
  manifest.transferID = id;
  manifest.name = "test";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string path = i < paths.size() ? paths[i] : "f" + std::to_string(i);
    manifest.files.push_back(
        TransferFile{path, static_cast<std::int64_t>(contents[i].size()), FileHashing::sha256(spanOf(contents[i]))});
  }
  return manifest;
}

// The TransferError a call throws; fails the test when it throws none.
template <class Call>
TransferError transferErrorOf(Call&& call) {
  try {
    call();
  } catch (const TransferFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no TransferError thrown";
  return {};
}

}  // namespace pollwick::exchange_testing
