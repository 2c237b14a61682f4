#include "project_zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "pollwick/projects/research_project.hpp"

namespace pollwick::project_detail {
namespace {

// Where the archive's bytes go, and the first failure of the sink, kept
// until the archive call that met it returns (no exception may cross
// libarchive's frames).
struct ZipOutput {
  const ChunkSink* sink = nullptr;
  std::exception_ptr failure;
  // Set when the archive is given up: what it still writes goes nowhere.
  bool abandoned = false;
};

la_ssize_t writeToSink(struct archive* archive, void* context, const void* buffer, std::size_t length) {
  auto* output = static_cast<ZipOutput*>(context);
  if (output->failure || output->abandoned) return -1;
  try {
    (*output->sink)(ByteSpan(static_cast<const std::uint8_t*>(buffer), length));
    return static_cast<la_ssize_t>(length);
  } catch (...) {
    output->failure = std::current_exception();
    archive_set_error(archive, EIO, "the archive could not be written");
    return -1;
  }
}

struct ArchiveDeleter {
  void operator()(struct archive* archive) const { archive_write_free(archive); }
};
using ArchivePointer = std::unique_ptr<struct archive, ArchiveDeleter>;

struct EntryDeleter {
  void operator()(struct archive_entry* entry) const { archive_entry_free(entry); }
};
using EntryPointer = std::unique_ptr<struct archive_entry, EntryDeleter>;

class ZipWriter {
 public:
  ZipWriter(const ChunkSink& sink, Date date) : archive_(archive_write_new()) {
    output_.sink = &sink;
    const double seconds = std::floor(date.unixSeconds());
    time_ = std::isfinite(seconds) && seconds > 0 && seconds < 4e9 ? static_cast<std::int64_t>(seconds) : 0;
    if (!archive_) fail(ResearchProjectError::exportUnavailable("the archive could not be started"));
    check(archive_write_set_format_zip(archive_.get()));
    // Names are UTF-8 whatever the process locale, flagged as such.
    check(archive_write_set_options(archive_.get(), "zip:hdrcharset=UTF-8"));
    check(archive_write_set_bytes_per_block(archive_.get(), static_cast<int>(ProjectFolder::pieceBytes)));
    check(archive_write_set_bytes_in_last_block(archive_.get(), 1));
    check(archive_write_open2(archive_.get(), &output_, nullptr, writeToSink, nullptr, nullptr));
  }

  void folder(const std::string& name) { header(name + "/", AE_IFDIR, 0755, 0); }

  void file(const std::string& name, std::uint64_t size) { header(name, AE_IFREG, 0644, size); }

  void data(ByteSpan bytes) {
    if (bytes.empty()) return;
    if (archive_write_data(archive_.get(), bytes.data(), bytes.size()) < 0) failed();
  }

  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // An archive not finished is given up: freeing it closes it (which is
  // what releases all it holds), and what that close writes is dropped.
  ~ZipWriter() { output_.abandoned = true; }

  void finish() { check(archive_write_close(archive_.get())); }

 private:
  void header(const std::string& name, unsigned int type, unsigned int permissions, std::uint64_t size) {
    const EntryPointer entry(archive_entry_new());
    if (!entry) fail(ResearchProjectError::exportUnavailable("the archive could not be written"));
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), permissions);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(time_), 0);
    check(archive_write_header(archive_.get(), entry.get()));
  }

  void check(int status) {
    if (status != ARCHIVE_OK) failed();
  }

  [[noreturn]] void failed() {
    if (output_.failure) std::rethrow_exception(output_.failure);
    const char* text = archive_error_string(archive_.get());
    fail(ResearchProjectError::exportUnavailable(text != nullptr ? text : "the archive could not be written"));
  }

  ZipOutput output_;
  ArchivePointer archive_;
  std::int64_t time_ = 0;
};

}  // namespace

void writeProjectZip(const ProjectFolder& copy, std::string_view topName, const ResearchProjectManifest& manifest,
                     Date date, const ChunkSink& sink) {
  const std::string top(topName);
  ZipWriter zip(sink, date);
  zip.folder(top);

  const Bytes manifestBytes = copy.read(ResearchProject::manifestFileName, ResearchProject::maxManifestBytes);
  zip.file(top + "/" + std::string(ResearchProject::manifestFileName), manifestBytes.size());
  zip.data(manifestBytes);

  std::set<std::string, std::less<>> folders;
  for (const ResearchItemKind kind : allResearchItemKinds()) {
    folders.emplace(rawValue(kind));
    zip.folder(top + "/" + std::string(rawValue(kind)));
  }

  for (const ResearchProjectItem& item : manifest.items) {
    // Folders of an item's own below its kind folder come before it, once.
    for (std::size_t slash = item.path.find('/'); slash != std::string::npos;
         slash = item.path.find('/', slash + 1)) {
      if (folders.emplace(item.path.substr(0, slash)).second) zip.folder(top + "/" + item.path.substr(0, slash));
    }
    // The copy was made from these paths, so each passed the item path
    // rule; a file of another size would leave the entry's header wrong.
    const auto expected = static_cast<std::uint64_t>(item.byteCount < 0 ? 0 : item.byteCount);
    zip.file(top + "/" + item.path, expected);
    std::uint64_t written = 0;
    (void)copy.readPieces(item.path, [&](ByteSpan piece) {
      if (piece.size() > expected - written) {
        fail(ResearchProjectError::exportUnavailable(item.path + " changed while it was archived"));
      }
      zip.data(piece);
      written += piece.size();
    });
    if (written != expected) {
      fail(ResearchProjectError::exportUnavailable(item.path + " changed while it was archived"));
    }
  }
  zip.finish();
}

}  // namespace pollwick::project_detail
