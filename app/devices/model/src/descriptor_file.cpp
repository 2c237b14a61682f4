#include "pollwick/app_devices/descriptor_file.hpp"

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/errno_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick::descriptor_file {

Bytes bytesOfFile(ByteSpan contents) {
  const std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  if (isValidUTF8(text)) {
    if (auto parsed = Hex::parse(text); parsed && !parsed->empty()) return std::move(*parsed);
  }
  return Bytes(contents.begin(), contents.end());
}

DescriptorBlob blobOfFile(std::string fileName, ByteSpan contents, DescriptorBufferKind kind, Date now) {
  DescriptorBlob blob;
  blob.note = fmt::format("{} \u00B7 SHA-256 {}\u2026", fileName, Integrity::sha256Hex(contents).substr(0, 16));
  blob.title = std::move(fileName);
  blob.kind = kind;
  blob.source = DataSource::importedFile;
  blob.bytes = bytesOfFile(contents);
  blob.capturedAt = now;
  return blob;
}

std::optional<DescriptorBlob> blobOfPastedHex(std::string_view text, DescriptorBufferKind kind, Date now) {
  auto parsed = Hex::parse(text);
  if (!parsed || parsed->empty()) return std::nullopt;
  DescriptorBlob blob;
  blob.title = std::string(pastedTitle);
  blob.kind = kind;
  blob.source = DataSource::importedFile;
  blob.note = fmt::format("Pasted \u00B7 {} bytes", parsed->size());
  blob.bytes = std::move(*parsed);
  blob.capturedAt = now;
  return blob;
}

std::variant<DescriptorBlob, std::string> openFile(const std::filesystem::path& path, DescriptorBufferKind kind,
                                                   Date now) {
  Bytes contents;
  try {
    contents = readFileLimited(path, maxFileBytes);
  } catch (const FileSystemFailure& failure) {
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    return readFailureText(failure.error, ignored ? std::nullopt : std::optional<std::uint64_t>(size));
  }
  return blobOfFile(path.filename().string(), contents, kind, now);
}

std::string readFailureText(const FileSystemError& error, std::optional<std::uint64_t> size) {
  std::string_view because = readFailure;
  because.remove_suffix(1);  // the full stop
  if (error.sizeLimit) {
    const std::string limit = *error.sizeLimit == maxFileBytes
                                  ? fmt::format("1 MiB ({} bytes)", *error.sizeLimit)
                                  : fmt::format("{} bytes", *error.sizeLimit);
    if (size) return fmt::format("{}: it is {} bytes; the analyzer reads at most {}.", because, *size, limit);
    return fmt::format("{}: it is larger than the {} the analyzer reads.", because, limit);
  }
  if (error.notRegularFile) return fmt::format("{}: it isn't a regular file.", because);
  return fmt::format("{}: {}.", because, errnoCause(error.code));
}

std::string openedLine(const DescriptorBlob& blob) {
  return fmt::format("Opened {} ({} bytes).", blob.title, blob.bytes.size());
}

DescriptorBlob shownBlob(DescriptorBlob stored, DescriptorBufferKind kind) {
  stored.kind = kind;
  stored.source = DataSource::importedFile;
  return stored;
}

}  // namespace pollwick::descriptor_file
