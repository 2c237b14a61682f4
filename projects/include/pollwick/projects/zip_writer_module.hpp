#pragma once

// What the ZIP writer module gives the program: pollwick-zip-writer.so
// (projects/zip_module), which lies beside the program and is loaded with
// the first project exported as ZIP, not at start. It holds libarchive's
// code alone, none of our libraries: what goes in the archive and where its
// bytes go stay the program's (project_zip_archive.cpp). Nothing is thrown
// across but std::bad_alloc.
//
// The module's one exported function, pollwick_zip_writer_module, returns
// its table. Both sides are built together from this header; version 1 is
// the first, and a change to the table or the interface raises it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pollwick {

// Takes each piece of the archive as it is made; false when it could not,
// which fails the call on the writer that made the piece.
using ZipBytesOut = bool (*)(void* context, const std::uint8_t* bytes, std::size_t size);

// A ZIP archive being written, entry after entry, with UTF-8 names. Each
// call is false when it failed, and then `problem` says why.
class ZipArchiveWriter {
 public:
  virtual ~ZipArchiveWriter() = default;
  virtual bool folder(const std::string& name, unsigned int permissions) = 0;
  virtual bool file(const std::string& name, unsigned int permissions, std::uint64_t size) = 0;
  // The bytes of the file last begun.
  virtual bool data(const std::uint8_t* bytes, std::size_t size) = 0;
  // Writes the central directory; the writer is done with.
  virtual bool finish() = 0;
  virtual std::string problem() const = 0;
};

struct ZipWriterModule {
  static constexpr int currentVersion = 1;
  int version;  // currentVersion of the module's build
  // A writer giving its bytes to `out` in pieces of `pieceBytes` (the last
  // one shorter), every entry dated `unixSeconds`; nothing when libarchive
  // cannot start one, `problem` saying why.
  std::unique_ptr<ZipArchiveWriter> (*newWriter)(ZipBytesOut out, void* context, std::int64_t unixSeconds,
                                                 std::size_t pieceBytes, std::string& problem);
};

using ZipWriterModuleEntry = const ZipWriterModule* (*)();

}  // namespace pollwick
