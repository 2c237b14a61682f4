// The ZIP writer module, pollwick-zip-writer.so: libarchive's ZIP writer
// behind zip_writer_module.hpp. Its one export is the table.

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <string>

#include "pollwick/projects/zip_writer_module.hpp"

namespace pollwick::zip_writer_module {

struct Output {
  ZipBytesOut out = nullptr;
  void* context = nullptr;
  // Set when the archive is given up: what it still writes goes nowhere.
  bool abandoned = false;
};

la_ssize_t writeOut(struct archive* archive, void* context, const void* buffer, std::size_t length) {
  auto* output = static_cast<Output*>(context);
  if (output->abandoned) return -1;
  if (!output->out(output->context, static_cast<const std::uint8_t*>(buffer), length)) {
    archive_set_error(archive, EIO, "the archive could not be written");
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

struct ArchiveFree {
  void operator()(struct archive* archive) const { archive_write_free(archive); }
};
struct EntryFree {
  void operator()(struct archive_entry* entry) const { archive_entry_free(entry); }
};

class Writer final : public ZipArchiveWriter {
 public:
  Writer(ZipBytesOut out, void* context, std::int64_t unixSeconds)
      : output_(std::make_unique<Output>(Output{out, context, false})), archive_(archive_write_new()),
        time_(unixSeconds) {}

  // Sets the format and opens the archive; false with `problem` when it
  // cannot.
  bool open(std::size_t pieceBytes) {
    if (!archive_) return false;
    return archive_write_set_format_zip(archive_.get()) == ARCHIVE_OK &&
           // Names are UTF-8 whatever the process locale, flagged as such.
           archive_write_set_options(archive_.get(), "zip:hdrcharset=UTF-8") == ARCHIVE_OK &&
           archive_write_set_bytes_per_block(archive_.get(), static_cast<int>(pieceBytes)) == ARCHIVE_OK &&
           archive_write_set_bytes_in_last_block(archive_.get(), 1) == ARCHIVE_OK &&
           archive_write_open2(archive_.get(), output_.get(), nullptr, writeOut, nullptr, nullptr) == ARCHIVE_OK;
  }

  // An archive not finished is given up: freeing it closes it (which is
  // what releases all it holds), and what that close writes is dropped.
  ~Writer() override { output_->abandoned = true; }

  bool folder(const std::string& name, unsigned int permissions) override {
    return header(name, AE_IFDIR, permissions, 0);
  }
  bool file(const std::string& name, unsigned int permissions, std::uint64_t size) override {
    return header(name, AE_IFREG, permissions, size);
  }
  bool data(const std::uint8_t* bytes, std::size_t size) override {
    return size == 0 || archive_write_data(archive_.get(), bytes, size) >= 0;
  }
  bool finish() override { return archive_write_close(archive_.get()) == ARCHIVE_OK; }
  std::string problem() const override {
    if (!archive_) return "the archive could not be started";
    const char* text = archive_error_string(archive_.get());
    return text != nullptr ? text : "the archive could not be written";
  }

 private:
  bool header(const std::string& name, unsigned int type, unsigned int permissions, std::uint64_t size) {
    const std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
    if (!entry) return false;
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), permissions);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(time_), 0);
    return archive_write_header(archive_.get(), entry.get()) == ARCHIVE_OK;
  }

  // Where libarchive writes: its address stays put.
  std::unique_ptr<Output> output_;
  std::unique_ptr<struct archive, ArchiveFree> archive_;
  std::int64_t time_ = 0;
};

std::unique_ptr<ZipArchiveWriter> newWriter(ZipBytesOut out, void* context, std::int64_t unixSeconds,
                                            std::size_t pieceBytes, std::string& problem) {
  auto writer = std::make_unique<Writer>(out, context, unixSeconds);
  if (!writer->open(pieceBytes)) {
    problem = writer->problem();
    return nullptr;
  }
  return writer;
}

constexpr ZipWriterModule table{ZipWriterModule::currentVersion, newWriter};

}  // namespace pollwick::zip_writer_module

extern "C" __attribute__((visibility("default"))) const pollwick::ZipWriterModule* pollwick_zip_writer_module() {
  return &pollwick::zip_writer_module::table;
}
