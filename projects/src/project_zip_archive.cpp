#include "project_zip_archive.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "pollwick/core/program_modules.hpp"
#include "pollwick/projects/research_project.hpp"
#include "pollwick/projects/zip_writer_module.hpp"

namespace pollwick::project_detail {
namespace {

// The module's table; ResearchProjectFailure exportUnavailable, with the
// loader's reason, without it.
const ZipWriterModule& zipModule() {
#ifdef POLLWICK_BUILD_FOR_TESTS
  static const auto loaded = programModuleTable<ZipWriterModule>(programModuleFile("pollwick-zip-writer.so", true),
                                                                  "pollwick_zip_writer_module");
#else
  static const auto loaded = programModuleTable<ZipWriterModule>(programModuleFile("pollwick-zip-writer.so", false),
                                                                  "pollwick_zip_writer_module");
#endif
  if (loaded.table == nullptr) {
    fail(ResearchProjectError::exportUnavailable("the ZIP writer could not be loaded: " + loaded.problem));
  }
  return *loaded.table;
}

// Where the archive's bytes go, and the first failure of the sink, kept
// until the archive call that met it returns (no exception may cross
// libarchive's frames).
struct ZipOutput {
  const ChunkSink* sink = nullptr;
  std::exception_ptr failure;
};

bool writeToSink(void* context, const std::uint8_t* bytes, std::size_t length) {
  auto* output = static_cast<ZipOutput*>(context);
  if (output->failure) return false;
  try {
    (*output->sink)(ByteSpan(bytes, length));
    return true;
  } catch (...) {
    output->failure = std::current_exception();
    return false;
  }
}

class ZipWriter {
 public:
  ZipWriter(const ChunkSink& sink, Date date) {
    output_.sink = &sink;
    const double seconds = std::floor(date.unixSeconds());
    const std::int64_t time = std::isfinite(seconds) && seconds > 0 && seconds < 4e9 ? static_cast<std::int64_t>(seconds) : 0;
    std::string problem;
    archive_ = zipModule().newWriter(writeToSink, &output_, time, ProjectFolder::pieceBytes, problem);
    if (!archive_) failed(problem);
  }

  void folder(const std::string& name) { check(archive_->folder(name + "/", 0755)); }

  void file(const std::string& name, std::uint64_t size) { check(archive_->file(name, 0644, size)); }

  void data(ByteSpan bytes) { check(archive_->data(bytes.data(), bytes.size())); }

  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void finish() { check(archive_->finish()); }

 private:
  void check(bool done) {
    if (!done) failed(archive_->problem());
  }

  [[noreturn]] void failed(const std::string& problem) {
    if (output_.failure) std::rethrow_exception(output_.failure);
    fail(ResearchProjectError::exportUnavailable(problem));
  }

  // Written to by the archive, which goes first.
  ZipOutput output_;
  std::unique_ptr<ZipArchiveWriter> archive_;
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
