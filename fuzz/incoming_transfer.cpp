// Feeds a receiver of a small fixed transfer with a sequence of chunks and
// resumes chosen by the input: chunks at the expected place with the right
// or wrong bytes, at any file and offset, of any length, and parks, resumes
// and new receivers over the same folder. The folder holds links to a file
// and a folder outside it, and a hard link to a file outside it, at
// manifest paths.
//
// Nothing crashes; only TransferError is thrown; after every step
// `receivedBytes` is the verified files before `fileIndex` plus `offset`;
// nothing outside the folder changes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_exchange/incoming_transfer.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"

namespace {

using namespace pollwick;
namespace fs = std::filesystem;

const std::string outsideBytes = "outside bytes, never to change";
const std::string headBytes = "01234";  // the start of file 0

struct World {
  fs::path root = makePrivateTemporaryFolder("pollwick-fuzz-incoming-");
  fs::path outside = root / "outside";
  fs::path dir = root / "transfer";
  UUID id = UUID::random();
  std::vector<std::string> contents = {"0123456789abcdef", "", outsideBytes, "xyz"};
  TransferManifest manifest;

  World() {
    fs::create_directories(outside);
    std::ofstream(outside / "secret", std::ios::binary) << outsideBytes;
    std::ofstream(outside / "head", std::ios::binary) << headBytes;
    manifest.transferID = id;
    manifest.name = "fuzz";
    const char* paths[] = {"a/data", "a/empty", "secret", "linked/inner"};
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents[i].data());
      manifest.files.push_back(TransferFile{paths[i], static_cast<std::int64_t>(contents[i].size()),
                                            FileHashing::sha256(ByteSpan(bytes, contents[i].size()))});
    }
  }

  ~World() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void reset() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink(outside, dir / "linked");
    fs::create_symlink(outside / "secret", dir / "secret");
    fs::create_directories(dir / "a");
    fs::create_hard_link(outside / "head", dir / "a/data");
  }

  void checkOutside() const {
    std::ifstream in(outside / "secret", std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream headIn(outside / "head", std::ios::binary);
    const std::string head((std::istreambuf_iterator<char>(headIn)), std::istreambuf_iterator<char>());
    if (now != outsideBytes || head != headBytes) std::abort();
    if (std::distance(fs::directory_iterator(outside), fs::directory_iterator()) != 2) std::abort();
  }

  void checkCount(const IncomingTransfer& in) const {
    std::int64_t verified = 0;
    for (std::int64_t i = 0; i < in.fileIndex(); ++i) verified += manifest.files[static_cast<std::size_t>(i)].byteCount;
    if (in.receivedBytes() != verified + in.offset()) std::abort();
  }
};

World& world() {
  static World w;
  return w;
}

template <class Step>
void guarded(Step&& step) {
  try {
    step();
  } catch (const TransferFailure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  w.reset();
  std::unique_ptr<IncomingTransfer> in;
  const auto make = [&] { in = std::make_unique<IncomingTransfer>(w.manifest, w.dir, 1 << 20, TransferLimits::standard); };
  guarded(make);
  std::size_t at = 0;
  const auto take = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  while (at < size && in) {
    const std::uint8_t op = take();
    const std::uint8_t a = take();
    const std::uint8_t b = take();
    switch (op % 6) {
      case 0:
      case 1: {  // the expected chunk, right bytes (op 0) or one changed (op 1)
        const auto file = static_cast<std::size_t>(in->fileIndex());
        if (file >= w.contents.size()) break;
        const std::string& whole = w.contents[file];
        const auto offset = static_cast<std::size_t>(in->offset());
        std::string piece = whole.substr(offset, 1 + a % 8);
        if (op % 6 == 1 && !piece.empty()) piece[b % piece.size()] ^= 1;
        guarded([&] { in->accept(TransferChunk{w.id, static_cast<std::uint32_t>(file), offset, Bytes(piece.begin(), piece.end())}); });
        break;
      }
      case 2: {  // anywhere, any length
        TransferChunk chunk{op & 0x80 ? UUID::random() : w.id, static_cast<std::uint32_t>(a % 6),
                            b & 0x80 ? (std::uint64_t{b} << 56) : b % 20, Bytes(take() % 24, 'z')};
        guarded([&] { in->accept(chunk); });
        break;
      }
      case 3:
        guarded([&] { in->resumePoint(); });
        break;
      case 4:
        in->suspend();
        break;
      default:
        in.reset();
        guarded(make);
        break;
    }
    if (in) w.checkCount(*in);
    w.checkOutside();
  }
  w.checkOutside();
  return 0;
}
