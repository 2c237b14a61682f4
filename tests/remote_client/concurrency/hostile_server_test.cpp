// The client against a hostile raw server on 127.0.0.1: downloads whose
// manifests would leave their folder, chunks that ignore credit, repeat or
// overrun, and a Bye in the middle of a download. Each download ends with a
// reason and leaves nothing on disk; the session stays up until the Bye.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/core/bytes/file_hashing.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "scripted_server.hpp"

namespace pollwick::hostile_server_test {

using scripted_server::NetworkClient;
using scripted_server::ScriptedServer;
using Kind = RemoteLabClient::Status::Kind;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TransferManifest manifestOf(const UUID& id, const std::string& path, const std::string& content) {
  TransferManifest manifest;
  manifest.transferID = id;
  manifest.name = "capture";
  manifest.files.push_back(TransferFile{path, static_cast<std::int64_t>(content.size()),
                                        FileHashing::sha256(ByteSpan(bytesOf(content)))});
  return manifest;
}

// What the server does with each download it is asked for, by file ID.
void answerDownload(ScriptedServer& s, ScriptedServer::Peer& peer, std::uint32_t requestID,
                    const TransferAction::Download& asked) {
  const std::string content = "0123456789";
  const auto chunk = [&](std::uint64_t offset, const std::string& data) {
    s.send(peer, TransferChunk{asked.transferID, 0, offset, bytesOf(data)});
  };
  const auto manifest = [&](const std::string& path) {
    s.send(peer, TransferStatus{requestID, asked.transferID,
                                TransferPhase{TransferPhase::Manifest{manifestOf(asked.transferID, path, content)}}});
  };
  if (asked.fileID == "escape") {
    manifest("../../escape");
    chunk(0, content);  // without waiting for credit
  } else if (asked.fileID == "repeat") {
    manifest("a");
    chunk(0, "0123");
    chunk(0, "0123");
    chunk(4, "456789");
  } else if (asked.fileID == "overrun") {
    manifest("a");
    chunk(0, content + "and more");
  } else if (asked.fileID == "bye") {
    manifest("a");
    chunk(0, "01234");
    s.send(peer, Bye{"Going away.", false});
  }
}

class HostileServerTest : public ::testing::Test {
 public:
  HostileServerTest() {
    server.script = [](ScriptedServer& s, ScriptedServer::Peer& peer, const ClientMessage& message) {
      const auto* request = message.get<TransferRequest>();
      if (request == nullptr) return;
      if (const auto* asked = std::get_if<TransferAction::Download>(&request->action.value)) {
        answerDownload(s, peer, request->requestID, *asked);
      }
    };
    server.start();
  }

  // Starts a download of `fileID` and waits (bounded) for its outcome.
  ClientOutcome<DownloadedFile> download(const std::string& fileID, const UUID& id) {
    auto result = std::make_shared<std::promise<ClientOutcome<DownloadedFile>>>();
    auto future = result->get_future();
    client.client->transfers().download(
        fileID, into, id, [result](ClientOutcome<DownloadedFile> outcome) { result->set_value(std::move(outcome)); });
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the download of " << fileID << " never ended";
      return RemoteLabClientError::timeout();
    }
    return future.get();
  }

  std::vector<std::string> itemsOnDisk() const {
    std::vector<std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      items.push_back(fs::relative(entry.path(), folder.path()).string());
    }
    return items;
  }

  testing::TemporaryFolder folder;
  fs::path into = folder.path() / "inner" / "downloads";
  std::shared_ptr<SocketLoop> loop = std::make_shared<SocketLoop>();
  ScriptedServer server{loop, "424242"};
  NetworkClient client{loop, 4, 30.0};  // no reconnect within the test
};

TEST_F(HostileServerTest, HostileDownloadsEndWithTheirReasonAndTheSessionStays) {
  ASSERT_TRUE(std::holds_alternative<PinnedPeer>(client.pair(server.port, "424242")));
  ASSERT_TRUE(client.waitForStatus([](const auto& s) { return s.kind == Kind::connected; }));
  const std::map<std::string, std::string> reasons = {
      {"escape", TransferError::unsafePath("../../escape").message()},
      {"repeat", TransferError::outOfOrder(0, 4, 0, 0).message()},
      {"overrun", TransferError::sizeMismatch("a").message()},
  };
  for (const auto& [fileID, reason] : reasons) {
    SCOPED_TRACE(fileID);
    const UUID id = UUID::random();
    const auto outcome = download(fileID, id);
    ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(outcome));
    EXPECT_EQ(std::get<RemoteLabClientError>(outcome), RemoteLabClientError::transferFailed(reason));
    EXPECT_TRUE(server.waitForMessage<TransferRequest>([&id](const TransferRequest& r) {
      return r.action == TransferAction{TransferAction::Done{id, false}};
    }));
    EXPECT_FALSE(fs::exists(into / id.text()));
  }
  EXPECT_FALSE(fs::exists(folder.path() / "escape"));
  EXPECT_FALSE(fs::exists(folder.path() / "inner" / "escape"));
  for (const std::string& item : itemsOnDisk()) EXPECT_TRUE(item == "inner" || item == "inner/downloads") << item;
  // Chunks that arrive after a download ended go nowhere; the session is
  // still the first one.
  for (const auto& s : client.seen) EXPECT_NE(s.kind, Kind::waitingToReconnect);
  EXPECT_EQ(server.accepted(), 1);

  // A Bye that forbids reconnecting, in the middle of a download: it ends
  // with the Mac's reason and its folder goes.
  const UUID id = UUID::random();
  const auto outcome = download("bye", id);
  ASSERT_TRUE(std::holds_alternative<RemoteLabClientError>(outcome));
  EXPECT_EQ(std::get<RemoteLabClientError>(outcome).message(), "Disconnected: Going away. The transfer stopped.");
  EXPECT_FALSE(fs::exists(into / id.text()));
  ASSERT_TRUE(client.waitForStatus([](const auto& s) { return s.kind == Kind::disconnected; }));
}

}  // namespace pollwick::hostile_server_test
