#pragma once

// The descriptor analyzer's rules, Qt-free: how a file's contents or pasted
// hex become the buffer it analyses, the note and console line that name
// it, the two failure texts, and the buffer the workspace is given for the
// "Interpret as" choice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick::descriptor_file {

inline constexpr std::string_view openTitle = "Open File\u2026";
inline constexpr std::string_view interpretTitle = "Interpret as";
inline constexpr std::string_view analyzeTitle = "Analyze Hex";
inline constexpr std::string_view emptyTitle = "Analyze descriptor bytes from a file, or paste them as hex.";
inline constexpr std::string_view emptyHelp =
    "Binary files are read as they are. Text files are read as hex (for example \"12 01 00 02 \u2026\"). The file "
    "isn't changed.";
inline constexpr std::string_view readFailure = "The file couldn't be read.";
inline constexpr std::string_view hexFailure = "That isn't valid hex.";
inline constexpr std::string_view pastedTitle = "Pasted bytes";

// Descriptor files larger than this are refused before they are read.
inline constexpr std::uint64_t maxFileBytes = 1024 * 1024;

// The bytes a file stands for: its text parsed as hex when the contents are
// UTF-8 and parse to at least one byte, else the contents as they are.
Bytes bytesOfFile(ByteSpan contents);

// The buffer of a file named `fileName` with these contents, noted
// "<file name> · SHA-256 <16 digits of the contents' digest>…".
DescriptorBlob blobOfFile(std::string fileName, ByteSpan contents, DescriptorBufferKind kind, Date now);
// The buffer of pasted hex, noted "Pasted · <N> bytes"; nothing when the text
// is not hex or holds no byte.
std::optional<DescriptorBlob> blobOfPastedHex(std::string_view text, DescriptorBufferKind kind, Date now);

// Reads at most `maxFileBytes` of the file and makes its buffer; the
// failure text when it cannot be read, saying why (`readFailureText`).
std::variant<DescriptorBlob, std::string> openFile(const std::filesystem::path& path, DescriptorBufferKind kind,
                                                   Date now);

// "The file couldn't be read: " and why: a file larger than the limit
// names its size and the limit ("it is 2097152 bytes; the analyzer reads
// at most 1 MiB (1048576 bytes)."), anything but a regular file says so,
// and a failed call names Linux's cause ("Permission denied (EACCES).").
// `size` is the file's size where it is known.
std::string readFailureText(const FileSystemError& error, std::optional<std::uint64_t> size);

// "Opened <file name> (<N> bytes)." with the buffer's byte count.
std::string openedLine(const DescriptorBlob& blob);

// The stored buffer as the workspace shows it: decoded as `kind`, from an
// imported file; title, bytes, time and note unchanged.
DescriptorBlob shownBlob(DescriptorBlob stored, DescriptorBufferKind kind);

}  // namespace pollwick::descriptor_file
