#include "pollwick/remote_client/client_transfers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../remote_exchange/exchange_support.hpp"
#include "external_tools.hpp"
#include "fake_client_link.hpp"
#include "pollwick/remote_client/client_requests.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"

namespace pollwick::client_transfers_test {

using client_testing::FakeClientLink;
using client_testing::Recorded;
using client_testing::serverHelloOf;
using exchange_testing::bytesOf;
using exchange_testing::fileText;
using exchange_testing::manifestOf;
using exchange_testing::transferErrorOf;
using exchange_testing::writeFileText;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t chunkSize = ClientTransfers::uploadChunkSize;

TransferAction creditOf(const UUID& id, std::uint32_t chunks) { return {TransferAction::Credit{id, chunks}}; }
TransferAction doneOf(const UUID& id, bool verified) { return {TransferAction::Done{id, verified}}; }

// `count` bytes of a repeating pattern that differs with `seed`.
std::string patternText(std::size_t count, char seed = 'a') {
  std::string text(count, ' ');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>(seed + i % 23);
  return text;
}

class ClientTransfersTest : public ::testing::Test {
 public:
  void status(TransferPhase phase, const UUID& transfer) {
    transfers.handleTransferStatus(TransferStatus{7, transfer, std::move(phase)});
  }
  void status(TransferPhase phase) { status(std::move(phase), id); }
  void manifestPhase(const TransferManifest& manifest) { status(TransferPhase{TransferPhase::Manifest{manifest}}); }
  void chunk(std::uint32_t file, std::uint64_t offset, const std::string& data) {
    transfers.handleIncomingChunk(TransferChunk{id, file, offset, bytesOf(data)});
  }
  Recorded<DownloadedFile> startDownload(const UUID& transfer) {
    Recorded<DownloadedFile> download;
    transfers.download("capture-1", into, transfer, download.completion());
    link.manual.runReady();
    return download;
  }
  Recorded<DownloadedFile> startDownload() { return startDownload(id); }
  fs::path downloadFolder() const { return into / id.text(); }

  // Local files of the given contents, as an upload names them.
  std::vector<OutgoingTransfer::LocalFile> localFiles(const std::vector<std::string>& contents) {
    std::vector<OutgoingTransfer::LocalFile> files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path url = folder.path() / "local" / ("file" + std::to_string(i));
      writeFileText(url, contents[i]);
      files.push_back({"notes/file" + std::to_string(i), url});
    }
    return files;
  }
  Recorded<TransferPhase> startUpload(const std::vector<std::string>& contents, const UUID& transfer) {
    Recorded<TransferPhase> upload;
    transfers.upload(RemoteFileKind::annotations, "Notes", "from the bench", localFiles(contents), transfer,
                     upload.completion());
    link.manual.runReady();
    return upload;
  }
  Recorded<TransferPhase> startUpload(const std::vector<std::string>& contents) { return startUpload(contents, id); }

  // Every item under the temporary folder, as paths relative to it.
  std::vector<std::string> itemsOnDisk() const {
    std::vector<std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      items.push_back(fs::relative(entry.path(), folder.path()).string());
    }
    std::sort(items.begin(), items.end());
    return items;
  }

  testing::TemporaryFolder folder;
  fs::path into = folder.path() / "downloads";
  FakeClientLink link;
  ClientRequests requests{link, 30s};
  ClientTransfers transfers{link, requests};
  UUID id = UUID::random();
};

// --- Downloads ---

TEST_F(ClientTransfersTest, ADownloadLandsInItsOwnFolderPacedByCredit) {
  const std::string a = "hello world";
  const std::string c = patternText(600);
  const TransferManifest manifest = manifestOf(id, {a, "", c}, {"sub/a.txt", "b.empty", "c.bin"});
  auto download = startDownload();
  ASSERT_EQ(link.transferRequests().size(), 1u);
  EXPECT_EQ(link.transferRequests()[0], (TransferRequest{1, {TransferAction::Download{id, "capture-1"}}}));
  EXPECT_EQ(transfers.boundRequestCount(), 1u);
  ASSERT_EQ(link.progress.size(), 1u);
  EXPECT_EQ(link.progress[0], (TransferProgress{id, TransferProgress::Direction::download, std::nullopt, "capture-1",
                                                0, 0, false}));
  EXPECT_FALSE(fs::exists(downloadFolder()));  // made when the manifest arrives

  manifestPhase(manifest);
  EXPECT_EQ(fs::status(downloadFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(link.progress.size(), 2u);
  EXPECT_EQ(link.progress[1].total, 611);
  EXPECT_EQ(link.progress[1].kind, manifest.kind);
  EXPECT_EQ(link.progress[1].name, "test");
  chunk(0, 0, a);
  chunk(2, 0, c.substr(0, 300));
  EXPECT_FALSE(download.finished());
  chunk(2, 300, c.substr(300));
  EXPECT_EQ(link.actions(), (std::vector<TransferAction>{link.actions()[0], creditOf(id, 8), creditOf(id, 1),
                                                          creditOf(id, 1), doneOf(id, true)}));
  const DownloadedFile file = download.value();
  EXPECT_EQ(file.manifest, manifest);
  EXPECT_EQ(file.directory, downloadFolder());
  EXPECT_EQ(fileText(file.url("sub/a.txt")), a);
  EXPECT_EQ(fileText(file.url("c.bin")), c);
  EXPECT_TRUE(fs::is_regular_file(file.url("b.empty")));
  EXPECT_EQ(file.url("sub/a.txt"), downloadFolder() / "sub" / "a.txt");
  EXPECT_EQ(transferErrorOf([&] { file.url("../a.txt"); }).kind, TransferError::Kind::unsafePath);
  EXPECT_EQ(transfers.downloadCount(), 0u);
  EXPECT_EQ(link.progress.back().bytes, 611);
  EXPECT_EQ(download.calls(), 1);
}

// A download that needs no chunk finishes right after its manifest: done,
// and no credit.
TEST_F(ClientTransfersTest, ADownloadWithNothingLeftToReceiveFinishesAtItsManifest) {
  struct Case {
    std::string name;
    std::vector<std::string> contents;
    bool filesAlreadyThere;
  };
  for (const Case& c : std::vector<Case>{{"empty files only", {"", ""}, false},
                                         {"folder already complete", {"abc", "defg"}, true}}) {
    SCOPED_TRACE(c.name);
    id = UUID::random();
    link.clearSent();
    const TransferManifest manifest = manifestOf(id, c.contents);
    if (c.filesAlreadyThere) {
      for (std::size_t i = 0; i < c.contents.size(); ++i) {
        writeFileText(downloadFolder() / manifest.files[i].path, c.contents[i]);
      }
    }
    auto download = startDownload();
    manifestPhase(manifest);
    EXPECT_EQ(link.actions().size(), 2u);
    EXPECT_EQ(link.actions().back(), doneOf(id, true));
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
      EXPECT_EQ(fileText(download.value().url(manifest.files[i].path)), c.contents[i]);
    }
  }
}

TEST_F(ClientTransfersTest, ADroppedDownloadResumesFromWhatIsOnDisk) {
  const std::string first = "0123456789";
  const std::string second = patternText(700);
  const TransferManifest manifest = manifestOf(id, {first, second});
  auto download = startDownload();
  manifestPhase(manifest);
  chunk(0, 0, first);
  chunk(1, 0, second.substr(0, 300));
  link.progress.clear();
  transfers.suspendTransfers();
  transfers.connectionEnded();
  ASSERT_EQ(link.progress.size(), 1u);
  EXPECT_TRUE(link.progress[0].suspended);
  EXPECT_EQ(link.progress[0].bytes, 310);

  link.clearSent();
  transfers.resumeTransfers();
  ASSERT_EQ(link.actions().size(), 1u);
  EXPECT_EQ(link.actions()[0], (TransferAction{TransferAction::Resume{id, 1, 300}}));
  EXPECT_EQ(transfers.boundRequestCount(), 1u);
  manifestPhase(manifest);  // the server's repeated manifest, equal to the first
  EXPECT_EQ(link.actions().back(), creditOf(id, 8));
  chunk(1, 300, second.substr(300));
  EXPECT_EQ(link.actions().back(), doneOf(id, true));
  EXPECT_EQ(fileText(download.value().url("f1")), second);
}

// Each failure of a download tells the server when it must, gives the
// caller the text and leaves no folder behind.
TEST_F(ClientTransfersTest, AFailedDownloadRemovesItsFolder) {
  struct Case {
    std::string name;
    std::function<void(ClientTransfersTest&, const TransferManifest&)> act;
    std::string text;
    bool doneFalseSent;
  };
  const std::string content = patternText(40);
  const std::vector<Case> cases = {
      {"changed manifest after a resume",
       [](ClientTransfersTest& t, const TransferManifest& m) {
         t.transfers.suspendTransfers();
         t.transfers.resumeTransfers();
         TransferManifest changed = m;
         changed.files[0].sha256 = std::string(64, '0');
         t.manifestPhase(changed);
       },
       "The file changed on the computer during the transfer. Download it again.", true},
      {"damaged bytes",
       [](ClientTransfersTest& t, const TransferManifest&) { t.chunk(0, 10, patternText(30, 'b')); },
       "f0 doesn't match its SHA-256. The file was changed or damaged on the way.", true},
      {"chunk out of order",
       [](ClientTransfersTest& t, const TransferManifest&) { t.chunk(0, 5, "x"); },
       "A chunk arrived out of order (expected file 0 at 10, got file 0 at 5).", true},
      {"declined",
       [](ClientTransfersTest& t, const TransferManifest&) {
         t.status(TransferPhase{TransferPhase::Declined{"No room."}});
       },
       "No room.", false},
      {"failed",
       [](ClientTransfersTest& t, const TransferManifest&) {
         t.status(TransferPhase{TransferPhase::Failed{"The Mac couldn't read it."}});
       },
       "The Mac couldn't read it.", false},
      {"cancelled by the app",
       [](ClientTransfersTest& t, const TransferManifest&) {
         t.transfers.cancelTransfer(t.id, "Stopped by you.");
         t.link.manual.runReady();
       },
       "Stopped by you.", false},
  };
  // An upload in the table beside them is looked up after each download's
  // record has gone, and stays.
  auto upload = startUpload({"abc"}, UUID::random());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id = UUID::random();
    link.clearSent();
    auto download = startDownload();
    const TransferManifest manifest = manifestOf(id, {content});
    manifestPhase(manifest);
    chunk(0, 0, content.substr(0, 10));
    c.act(*this, manifest);
    EXPECT_EQ(download.error(), RemoteLabClientError::transferFailed(c.text));
    EXPECT_EQ(download.calls(), 1);
    EXPECT_FALSE(fs::exists(downloadFolder()));
    const auto actions = link.actions();
    const bool sentDoneFalse = std::find(actions.begin(), actions.end(), doneOf(id, false)) != actions.end();
    EXPECT_EQ(sentDoneFalse, c.doneFalseSent);
    EXPECT_EQ(transfers.downloadCount(), 0u);
  }
  EXPECT_EQ(transfers.uploadCount(), 1u);
  EXPECT_FALSE(upload.finished());
  EXPECT_EQ(itemsOnDisk(), (std::vector<std::string>{"downloads", "local", "local/file0"}));
}

TEST_F(ClientTransfersTest, AManifestOverTheDownloadLimitEndsTheDownloadBeforeAnythingIsMade) {
  auto download = startDownload();
  TransferManifest manifest = manifestOf(id, {"a", "b", "c"});
  manifest.files[0].byteCount = 536'870'912;
  manifest.files[1].byteCount = 536'870'912;
  manifest.files[2].byteCount = 1;  // 1 GiB and one byte
  manifestPhase(manifest);
  EXPECT_EQ(download.error(), RemoteLabClientError::transferFailed(TransferError::tooLarge(1'073'741'825).message()));
  EXPECT_EQ(link.actions().back(), doneOf(id, false));
  EXPECT_FALSE(fs::exists(downloadFolder()));
}

// What a hostile or broken Mac may send for a download: manifests whose
// paths would leave the folder or clash, sizes that lie, chunks out of place.
// Each ends the download with the reason, tells the Mac, and leaves nothing
// behind: no folder of the download and nothing beside it.
TEST_F(ClientTransfersTest, HostileDownloadsEndWithTheirReasonAndLeaveNothing) {
  using Tweak = std::function<void(TransferManifest&)>;
  using Feed = std::function<void(ClientTransfersTest&)>;
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    std::string text;
    Tweak tweak = {};
    Feed feed = {};
  };
  const auto unsafe = [](const std::string& path) { return TransferError::unsafePath(path).message(); };
  const std::string five = "12345";
  const std::vector<Case> cases = {
      {"parent", {"../escape"}, {five}, unsafe("../escape")},
      {"parent inside", {"a/../../escape"}, {five}, unsafe("a/../../escape")},
      {"absolute", {"/tmp/escape"}, {five}, unsafe("/tmp/escape")},
      {"empty path", {""}, {five}, unsafe("")},
      {"empty component", {"a//b"}, {five}, unsafe("a//b")},
      {"trailing slash", {"a/"}, {five}, unsafe("a/")},
      {"dot", {"./a"}, {five}, unsafe("./a")},
      {"backslash", {"..\\escape"}, {five}, unsafe("..\\escape")},
      {"NUL", {std::string("a\0b", 3)}, {five}, unsafe(std::string("a\0b", 3))},
      {"control character", {"a\nb"}, {five}, unsafe("a\nb")},
      {"ill-formed UTF-8", {"a\xff"}, {five}, unsafe("a\xff")},
      {"long component", {std::string(256, 'x')}, {five}, unsafe(std::string(256, 'x'))},
      {"same path twice", {"a", "a"}, {five, five}, TransferError::invalid("a is listed twice.").message()},
      {"same path but for case", {"Notes/A.txt", "notes/a.TXT"}, {five, five},
       TransferError::invalid("notes/a.TXT is listed twice.").message()},
      {"size near 2^63", {"a"}, {five}, TransferError::tooLarge(INT64_MAX).message(),
       [](TransferManifest& m) { m.files[0].byteCount = INT64_MAX; }},
      {"negative size", {"a"}, {five}, TransferError::tooLarge(-1).message(),
       [](TransferManifest& m) { m.files[0].byteCount = -1; }},
      {"file then a folder of the same name", {"a", "a/b"}, {five, five},
       TransferError::io("Can't create a folder for b.").message(), {},
       [&five](ClientTransfersTest& t) {
         t.chunk(0, 0, five);
         t.chunk(1, 0, five);
       }},
      {"folder then a file of the same name", {"a/b", "a"}, {five, five},
       TransferError::io("Can't write a.").message(), {},
       [&five](ClientTransfersTest& t) {
         t.chunk(0, 0, five);
         t.chunk(1, 0, five);
       }},
      {"folder then an empty file of the same name", {"a/b", "a"}, {five, ""},
       TransferError::io("Can't write a.").message(), {},
       [&five](ClientTransfersTest& t) { t.chunk(0, 0, five); }},
      {"more bytes than declared", {"a"}, {five}, TransferError::sizeMismatch("a").message(), {},
       [&five](ClientTransfersTest& t) { t.chunk(0, 0, five + "6"); }},
      {"chunk at 2^63", {"a"}, {five}, TransferError::outOfOrder(0, 0, 0, INT64_MAX).message(), {},
       [](ClientTransfersTest& t) { t.chunk(0, std::uint64_t{1} << 63, "1"); }},
      {"chunk repeated", {"a"}, {five}, TransferError::outOfOrder(0, 2, 0, 0).message(), {},
       [](ClientTransfersTest& t) {
         t.chunk(0, 0, "12");
         t.chunk(0, 0, "12");
       }},
      {"chunk of a file past the last", {"a"}, {five}, TransferError::outOfOrder(0, 0, UINT32_MAX, 0).message(), {},
       [](ClientTransfersTest& t) { t.chunk(UINT32_MAX, 0, "1"); }},
      {"empty chunk", {"a"}, {five}, TransferError::invalid("empty chunk").message(), {},
       [](ClientTransfersTest& t) { t.chunk(0, 0, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id = UUID::random();
    link.clearSent();
    auto download = startDownload();
    TransferManifest manifest = manifestOf(id, c.contents, c.paths);
    if (c.tweak) c.tweak(manifest);
    manifestPhase(manifest);
    if (c.feed) c.feed(*this);
    ASSERT_TRUE(download.finished());
    EXPECT_EQ(download.error().message(), c.text);
    EXPECT_EQ(download.error(), RemoteLabClientError::transferFailed(c.text));
    EXPECT_EQ(download.calls(), 1);
    EXPECT_EQ(link.actions().back(), doneOf(id, false));
    EXPECT_EQ(transfers.downloadCount(), 0u);
    const auto items = itemsOnDisk();
    EXPECT_TRUE(items.empty() || items == std::vector<std::string>{"downloads"}) << ::testing::PrintToString(items);
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "escape"));
    EXPECT_FALSE(fs::exists("/tmp/escape"));
  }
}

// Names that only look alike are different files on this file system and
// land side by side, each verified; the download's own folder holds them.
TEST_F(ClientTransfersTest, NamesThatOnlyLookAlikeLandSideBySide) {
  const std::vector<std::string> paths = {"caf\xc3\xa9.txt", "cafe\xcc\x81.txt", "...", "a b/ c ",
                                          "\xe2\x80\xae" "txt.exe"};
  const std::vector<std::string> contents = {"composed", "decomposed", "dots", "spaces", "override"};
  auto download = startDownload();
  const TransferManifest manifest = manifestOf(id, contents, paths);
  manifestPhase(manifest);
  for (std::uint32_t i = 0; i < contents.size(); ++i) chunk(i, 0, contents[i]);
  const DownloadedFile file = download.value();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(fileText(file.url(paths[i])), contents[i]);
    EXPECT_TRUE(TransferPath::isBeneath(file.url(paths[i]), downloadFolder()));
  }
}

TEST_F(ClientTransfersTest, AChunkBeforeTheManifestIsDropped) {
  auto download = startDownload();
  link.clearSent();
  chunk(0, 0, "early");
  transfers.handleIncomingChunk(TransferChunk{UUID::random(), 0, 0, bytesOf("stray")});
  EXPECT_TRUE(link.sent.empty());
  EXPECT_FALSE(download.finished());
  EXPECT_FALSE(fs::exists(downloadFolder()));
}

TEST_F(ClientTransfersTest, ADownloadNeedsFileExchangeASessionAndAFreeTransferID) {
  link.hello = serverHelloOf(1, 0);
  auto old = startDownload();
  EXPECT_EQ(old.error(), RemoteLabClientError::featureUnavailable(RemoteFeature::fileExchange));
  link.hello = serverHelloOf(1, 1);
  link.active = false;
  auto offline = startDownload();
  EXPECT_EQ(offline.error(), RemoteLabClientError::disconnected("Not connected."));
  EXPECT_TRUE(link.sent.empty());

  link.active = true;
  auto first = startDownload();
  auto twice = startDownload();
  auto upload = startUpload({"abc"});
  EXPECT_EQ(twice.error(), RemoteLabClientError::transferFailed("That transfer ID is in use."));
  EXPECT_EQ(upload.error(), RemoteLabClientError::transferFailed("That transfer ID is in use."));
  EXPECT_EQ(link.transferRequests().size(), 1u);
  EXPECT_FALSE(first.finished());
  EXPECT_EQ(transfers.downloadCount(), 1u);
}

// --- Uploads ---

TEST_F(ClientTransfersTest, AnUploadSendsAsCreditArrivesAndReturnsWhenTheMacMustDecide) {
  const std::string content = patternText(3 * chunkSize + 10);
  auto upload = startUpload({content});
  ASSERT_EQ(link.transferRequests().size(), 1u);
  const TransferRequest request = link.transferRequests()[0];
  const auto* announced = std::get_if<TransferAction::Upload>(&request.action.value);
  ASSERT_NE(announced, nullptr);
  EXPECT_EQ(announced->manifest.transferID, id);
  EXPECT_EQ(announced->manifest.kind, RemoteFileKind::annotations);
  EXPECT_EQ(announced->manifest.files[0].sha256, FileHashing::sha256(exchange_testing::spanOf(content)));
  EXPECT_EQ(transfers.boundRequestCount(), 1u);
  ASSERT_EQ(link.progress.size(), 1u);
  EXPECT_EQ(link.progress[0], (TransferProgress{id, TransferProgress::Direction::upload, RemoteFileKind::annotations,
                                                "Notes", 0, 3 * chunkSize + 10, false}));

  status(TransferPhase{TransferPhase::SendFrom{0, 0}});
  EXPECT_TRUE(link.chunks().empty());
  status(TransferPhase{TransferPhase::Credit{3}});
  ASSERT_EQ(link.chunks().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(link.chunks()[i].offset, i * chunkSize);
  status(TransferPhase{TransferPhase::Credit{5}});
  ASSERT_EQ(link.chunks().size(), 4u);
  EXPECT_EQ(link.chunks()[3].data.size(), 10u);
  std::string sent;
  for (const TransferChunk& c : link.chunks()) sent.append(c.data.begin(), c.data.end());
  EXPECT_EQ(sent, content);

  status(TransferPhase{TransferPhase::Received{}});
  status(TransferPhase{TransferPhase::AwaitingAcceptance{"Waiting for the Mac."}});
  EXPECT_EQ(upload.value(), (TransferPhase{TransferPhase::AwaitingAcceptance{"Waiting for the Mac."}}));
  EXPECT_TRUE(link.updates.empty());
  status(TransferPhase{TransferPhase::Accepted{"Imported."}});
  ASSERT_EQ(link.updates.size(), 1u);
  EXPECT_EQ(link.updates[0], (TransferStatus{0, id, TransferPhase{TransferPhase::Accepted{"Imported."}}}));
  EXPECT_EQ(transfers.uploadCount(), 0u);
  EXPECT_EQ(upload.calls(), 1);
}

// What a hostile Mac may answer an upload with: positions outside the
// files end it with the sender's reason and send nothing more; endless
// credit sends the files once; a repeated position sends from there again
// and no further than the files; the phases of a download change nothing.
TEST_F(ClientTransfersTest, HostileAnswersToAnUploadSendNoMoreThanItsFiles) {
  const std::string content = patternText(2 * chunkSize + 10);
  struct Case {
    std::string name;
    std::int64_t file;
    std::int64_t offset;
    std::string detail;
  };
  for (const Case& c : {Case{"file past the last", 2, 0, "resume file index"},
                        Case{"negative file", -1, 0, "resume file index"},
                        Case{"offset past the end", 0, 2 * chunkSize + 11, "resume offset"},
                        Case{"negative offset", 0, -1, "resume offset"},
                        Case{"offset near 2^63", 0, INT64_MAX, "resume offset"}}) {
    SCOPED_TRACE(c.name);
    id = UUID::random();
    link.clearSent();
    auto upload = startUpload({content});
    status(TransferPhase{TransferPhase::SendFrom{c.file, c.offset}});
    status(TransferPhase{TransferPhase::Credit{UINT32_MAX}});
    EXPECT_EQ(upload.error(), RemoteLabClientError::transferFailed(TransferError::invalid(c.detail).message()));
    EXPECT_TRUE(link.chunks().empty());
    EXPECT_EQ(transfers.uploadCount(), 0u);
  }

  id = UUID::random();
  link.clearSent();
  auto upload = startUpload({content});
  status(TransferPhase{TransferPhase::Manifest{manifestOf(id, {"x"})}});
  status(TransferPhase{TransferPhase::SendFrom{0, 0}});
  status(TransferPhase{TransferPhase::Credit{UINT32_MAX}});
  status(TransferPhase{TransferPhase::Credit{UINT32_MAX}});
  ASSERT_EQ(link.chunks().size(), 3u);
  status(TransferPhase{TransferPhase::SendFrom{0, chunkSize}});  // again, from the second chunk
  status(TransferPhase{TransferPhase::Credit{UINT32_MAX}});
  ASSERT_EQ(link.chunks().size(), 5u);
  EXPECT_EQ(link.chunks()[3].offset, static_cast<std::uint64_t>(chunkSize));
  EXPECT_EQ(link.chunks()[4].data.size(), 10u);
  EXPECT_FALSE(upload.finished());
}

TEST_F(ClientTransfersTest, AFullConnectionHoldsTheCreditUntilTheNextCreditPhase) {
  auto upload = startUpload({patternText(5 * chunkSize)});
  status(TransferPhase{TransferPhase::SendFrom{0, 0}});
  link.outstanding = 8'388'608;
  status(TransferPhase{TransferPhase::Credit{2}});
  EXPECT_TRUE(link.chunks().empty());
  link.outstanding = 8'388'607;
  status(TransferPhase{TransferPhase::Credit{1}});
  EXPECT_EQ(link.chunks().size(), 3u);
  EXPECT_FALSE(upload.finished());
}

TEST_F(ClientTransfersTest, ReceivedPausesTheUploadUntilTheNextSendFrom) {
  auto upload = startUpload({patternText(3 * chunkSize)});
  status(TransferPhase{TransferPhase::SendFrom{0, 0}});
  status(TransferPhase{TransferPhase::Credit{1}});
  status(TransferPhase{TransferPhase::Received{}});
  status(TransferPhase{TransferPhase::Credit{2}});
  EXPECT_EQ(link.chunks().size(), 1u);
  status(TransferPhase{TransferPhase::SendFrom{0, 2 * chunkSize}});
  status(TransferPhase{TransferPhase::Credit{1}});
  ASSERT_EQ(link.chunks().size(), 2u);
  EXPECT_EQ(link.chunks()[1].offset, static_cast<std::uint64_t>(2 * chunkSize));
}

TEST_F(ClientTransfersTest, AfterAReconnectionTheUploadContinuesWhereTheServerSays) {
  auto upload = startUpload({patternText(300'000), patternText(300'000, 'k')});
  status(TransferPhase{TransferPhase::SendFrom{0, 0}});
  link.outstanding = 9'000'000;
  status(TransferPhase{TransferPhase::Credit{4}});  // held, never used
  link.progress.clear();
  transfers.suspendTransfers();
  transfers.connectionEnded();
  ASSERT_EQ(link.progress.size(), 1u);
  EXPECT_TRUE(link.progress[0].suspended);
  link.outstanding = 0;
  link.clearSent();
  transfers.resumeTransfers();
  EXPECT_EQ(link.actions(), std::vector<TransferAction>{TransferAction{TransferAction::ResumeUpload{id}}});
  status(TransferPhase{TransferPhase::SendFrom{1, 262'144}});
  EXPECT_TRUE(link.chunks().empty());
  status(TransferPhase{TransferPhase::Credit{1}});
  ASSERT_EQ(link.chunks().size(), 1u);
  EXPECT_EQ(link.chunks()[0].fileIndex, 1u);
  EXPECT_EQ(link.chunks()[0].offset, 262'144u);
  EXPECT_EQ(link.chunks()[0].data.size(), 300'000u - 262'144u);
  EXPECT_FALSE(upload.finished());
}

// How a waiting upload call ends for each phase that ends it.
TEST_F(ClientTransfersTest, TheEndingPhasesOfAnUploadReachItsWaitingCaller) {
  const std::vector<std::pair<TransferPhase, ClientOutcome<TransferPhase>>> cases = {
      {TransferPhase{TransferPhase::Declined{"Not now."}}, TransferPhase{TransferPhase::Declined{"Not now."}}},
      {TransferPhase{TransferPhase::Accepted{"Imported."}}, TransferPhase{TransferPhase::Accepted{"Imported."}}},
      {TransferPhase{TransferPhase::Failed{"Disk full."}}, RemoteLabClientError::transferFailed("Disk full.")},
      {TransferPhase{TransferPhase::Cancelled{"The Mac stopped."}},
       RemoteLabClientError::transferFailed("The Mac stopped.")},
  };
  for (const auto& [phase, expected] : cases) {
    id = UUID::random();
    auto upload = startUpload({"abc"});
    status(phase);
    if (std::holds_alternative<TransferPhase>(expected)) {
      EXPECT_EQ(upload.value(), std::get<TransferPhase>(expected));
    } else {
      EXPECT_EQ(upload.error(), std::get<RemoteLabClientError>(expected));
    }
    EXPECT_EQ(upload.calls(), 1);
  }
  EXPECT_TRUE(link.updates.empty());
  EXPECT_EQ(transfers.uploadCount(), 0u);
}

TEST_F(ClientTransfersTest, AFileThatCannotBeReadCancelsTheUpload) {
  auto upload = startUpload({patternText(2 * chunkSize)});
  status(TransferPhase{TransferPhase::SendFrom{0, 0}});
  fs::resize_file(folder.path() / "local" / "file0", chunkSize);
  status(TransferPhase{TransferPhase::Credit{4}});
  EXPECT_EQ(link.chunks().size(), 1u);
  EXPECT_EQ(link.actions().back(), (TransferAction{TransferAction::Cancel{id, "The iPad couldn't read the file."}}));
  EXPECT_EQ(upload.error(),
            RemoteLabClientError::transferFailed("File error: notes/file0 is shorter than when the transfer started."));
  EXPECT_EQ(transfers.uploadCount(), 0u);
}

TEST_F(ClientTransfersTest, AnUploadIsCheckedBeforeAnythingIsSent) {
  // Sparse files: 64 MiB and one byte together.
  const fs::path big = folder.path() / "big";
  const fs::path small = folder.path() / "small";
  writeFileText(big, "");
  writeFileText(small, "x");
  fs::resize_file(big, 67'108'864);
  Recorded<TransferPhase> upload;
  const std::vector<OutgoingTransfer::LocalFile> tooLarge = {{"big", big}, {"small", small}};
  EXPECT_EQ(transferErrorOf([&] {
              transfers.upload(RemoteFileKind::annotations, "Big", "", tooLarge, id, upload.completion());
            }),
            TransferError::tooLarge(67'108'865));
  const std::vector<OutgoingTransfer::LocalFile> unsafe = {{"small", small}, {"../escape", small}};
  EXPECT_EQ(transferErrorOf([&] {
              transfers.upload(RemoteFileKind::annotations, "Bad", "", unsafe, id, upload.completion());
            }),
            TransferError::unsafePath("../escape"));
  link.manual.runReady();
  EXPECT_TRUE(link.sent.empty());
  EXPECT_FALSE(upload.finished());
}

// --- The table ---

TEST_F(ClientTransfersTest, ProgressAfterChunksIsPublishedAtMostEveryQuarterSecond) {
  const std::string content = patternText(50);
  auto download = startDownload();
  manifestPhase(manifestOf(id, {content}));
  const std::size_t afterManifest = link.progress.size();
  link.manual.advance(100ms);
  chunk(0, 0, content.substr(0, 10));  // 0.1 s after the forced one: not published
  EXPECT_EQ(link.progress.size(), afterManifest);
  link.manual.advance(150ms);
  chunk(0, 10, content.substr(10, 10));  // exactly 0.25 s: still not
  EXPECT_EQ(link.progress.size(), afterManifest);
  link.manual.advance(1ms);
  chunk(0, 20, content.substr(20, 10));
  ASSERT_EQ(link.progress.size(), afterManifest + 1);
  EXPECT_EQ(link.progress.back().bytes, 30);
  chunk(0, 30, content.substr(30));  // the end is always published
  ASSERT_EQ(link.progress.size(), afterManifest + 2);
  EXPECT_EQ(link.progress.back().bytes, 50);
  EXPECT_TRUE(download.succeeded());
}

TEST_F(ClientTransfersTest, CancellingAnUploadWhoseCallerReturnedPublishesItsFailure) {
  auto upload = startUpload({"abc"});
  status(TransferPhase{TransferPhase::AwaitingAcceptance{"Waiting."}});
  link.progress.clear();
  transfers.suspendTransfers();
  EXPECT_TRUE(link.progress.empty());  // its sender is released: nothing to show
  transfers.cancelTransfer(id, "Stopped by you.");
  link.manual.runReady();
  EXPECT_EQ(link.actions().back(), (TransferAction{TransferAction::Cancel{id, "Stopped by you."}}));
  ASSERT_EQ(link.updates.size(), 1u);
  EXPECT_EQ(link.updates[0], (TransferStatus{0, id, TransferPhase{TransferPhase::Failed{"Stopped by you."}}}));
  EXPECT_EQ(upload.calls(), 1);
}

TEST_F(ClientTransfersTest, CancellingWithoutASessionSendsNothing) {
  auto download = startDownload();
  link.active = false;
  link.clearSent();
  transfers.cancelTransfer(id, "Gone.");
  transfers.askUploadStatus(id);
  link.manual.runReady();
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(download.error(), RemoteLabClientError::transferFailed("Gone."));
}

TEST_F(ClientTransfersTest, StatusesOfUnknownTransfersGoToTheUpdatesUnchanged) {
  const TransferStatus unknown{12, UUID::random(), TransferPhase{TransferPhase::Accepted{"Imported."}}};
  transfers.handleTransferStatus(unknown);
  EXPECT_EQ(link.updates, std::vector<TransferStatus>{unknown});
  transfers.askUploadStatus(unknown.transferID);
  link.manual.runReady();
  EXPECT_EQ(link.actions(), std::vector<TransferAction>{TransferAction{TransferAction::Status{unknown.transferID}}});
  EXPECT_EQ(transfers.boundRequestCount(), 0u);
  link.hello = serverHelloOf(1, 0);
  transfers.askUploadStatus(unknown.transferID);
  link.manual.runReady();
  EXPECT_EQ(link.actions().size(), 1u);
}

TEST_F(ClientTransfersTest, ANewSessionResumesEachTransferItsOwnWay) {
  const UUID waitingForManifest = UUID::random();
  const UUID deciding = UUID::random();
  auto early = startDownload(waitingForManifest);
  auto receiving = startDownload();
  manifestPhase(manifestOf(id, {"0123456789", "abc"}));
  chunk(0, 0, "0123");
  auto sending = startUpload({"abc"}, UUID::random());
  auto awaiting = startUpload({"def"}, deciding);
  status(TransferPhase{TransferPhase::AwaitingAcceptance{"Waiting."}}, deciding);
  transfers.suspendTransfers();
  transfers.connectionEnded();
  link.clearSent();
  transfers.resumeTransfers();
  EXPECT_EQ(early.error(), RemoteLabClientError::transferFailed(
                               "The connection dropped before the download started. Download it again."));
  const auto actions = link.actions();
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], (TransferAction{TransferAction::Resume{id, 0, 4}}));
  EXPECT_EQ(std::count(actions.begin(), actions.end(), TransferAction{TransferAction::Status{deciding}}), 1);
  EXPECT_EQ(std::count_if(actions.begin(), actions.end(),
                          [](const TransferAction& a) { return a.kind() == TransferAction::Kind::resumeUpload; }),
            1);
  EXPECT_EQ(transfers.boundRequestCount(), 3u);
  EXPECT_FALSE(receiving.finished());
  EXPECT_FALSE(sending.finished());
}

TEST_F(ClientTransfersTest, ANewSessionWithoutFileExchangeEndsEveryTransfer) {
  auto download = startDownload();
  manifestPhase(manifestOf(id, {"0123456789"}));
  chunk(0, 0, "0123");
  auto upload = startUpload({"abc"}, UUID::random());
  transfers.suspendTransfers();
  link.hello = serverHelloOf(1, 0);
  link.clearSent();
  transfers.resumeTransfers();
  const std::string text =
      "File exchange needs a newer Pollwick on the computer (Remote Lab 1.1). Update Pollwick on the computer.";
  EXPECT_EQ(download.error(), RemoteLabClientError::transferFailed(text));
  EXPECT_EQ(upload.error(), RemoteLabClientError::transferFailed(text));
  EXPECT_TRUE(link.sent.empty());
  EXPECT_FALSE(fs::exists(downloadFolder()));
}

TEST_F(ClientTransfersTest, ARefusedTransferRequestEndsItsTransfer) {
  auto download = startDownload();
  const UUID uploadID = UUID::random();
  auto upload = startUpload({"abc"}, uploadID);
  status(TransferPhase{TransferPhase::AwaitingAcceptance{"Waiting."}}, uploadID);
  transfers.suspendTransfers();
  transfers.connectionEnded();
  EXPECT_EQ(transfers.boundRequestCount(), 0u);
  manifestPhase(manifestOf(id, {"abc"}));  // a download may still hold its folder
  link.clearSent();
  transfers.resumeTransfers();
  ASSERT_EQ(link.transferRequests().size(), 2u);
  const Refusal downloadRefusal =
      Refusal::because(link.transferRequests()[0].requestID, FrameType::transfer, PermissionLevel::viewOnly, "No.");
  const Refusal uploadRefusal = Refusal::permission(link.transferRequests()[1].requestID, FrameType::transfer,
                                                    PermissionLevel::captureControl, PermissionLevel::viewOnly);
  requests.handleRefusal(downloadRefusal);
  requests.handleRefusal(uploadRefusal);
  EXPECT_EQ(download.error(), RemoteLabClientError::refused(downloadRefusal));
  EXPECT_FALSE(fs::exists(downloadFolder()));
  ASSERT_EQ(link.updates.size(), 1u);
  EXPECT_EQ(link.updates[0], (TransferStatus{0, uploadID, TransferPhase{TransferPhase::Failed{uploadRefusal.reason}}}));
  EXPECT_EQ(transfers.boundRequestCount(), 0u);
  EXPECT_EQ(upload.calls(), 1);
}

TEST_F(ClientTransfersTest, TransfersStillRunningWhenTheTableGoesEndOnce) {
  Recorded<DownloadedFile> download;
  Recorded<TransferPhase> upload;
  {
    ClientRequests shortRequests(link, 30s);
    ClientTransfers shortTransfers(link, shortRequests);
    shortTransfers.download("capture-1", into, id, download.completion());
    link.manual.runReady();
    shortTransfers.handleTransferStatus(TransferStatus{1, id, TransferPhase{TransferPhase::Manifest{
                                                                  manifestOf(id, {"abc"})}}});
    shortTransfers.upload(RemoteFileKind::annotations, "Notes", "", localFiles({"x"}), UUID::random(),
                          upload.completion());
  }
  EXPECT_EQ(download.error(), RemoteLabClientError::transferFailed("Disconnected on the iPad; the transfer stopped."));
  EXPECT_FALSE(fs::exists(downloadFolder()));
  link.manual.runReady();
  EXPECT_EQ(upload.error(), RemoteLabClientError::disconnected("Closed."));
  EXPECT_EQ(download.calls() + upload.calls(), 2);
}

}  // namespace pollwick::client_transfers_test
