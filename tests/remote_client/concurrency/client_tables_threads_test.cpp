// The request and transfer tables on a real serial executor, driven from
// several threads at once while a loopback "server" answers on the
// executor: every completion runs once, with its own answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/remote_client/client_link.hpp"
#include "pollwick/remote_client/client_requests.hpp"
#include "pollwick/remote_client/client_transfers.hpp"
#include "text_files.hpp"

namespace pollwick::client_tables_threads_test {

using namespace std::chrono_literals;

// Answers every command at once and walks every upload through its phases.
class LoopbackLink final : public ClientLink {
 public:
  Executor& executor() override { return *serial; }
  bool sessionActive() const override { return true; }
  const Hello* serverHello() const override { return &hello; }
  std::size_t outstandingBytes() const override { return 0; }
  void publishTransferProgress(const TransferProgress&) override {}
  void publishTransferUpdate(const TransferStatus&) override {}

  bool send(const ClientMessage& message) override {
    if (const auto* command = message.get<CommandRequest>()) {
      CommandReply reply;
      reply.requestID = command->requestID;
      reply.reasons = {std::to_string(command->deviceID)};
      answer([this, reply] { requests->handleReply(ServerMessage(reply)); });
    } else if (const auto* request = message.get<TransferRequest>()) {
      if (const auto* upload = std::get_if<TransferAction::Upload>(&request->action.value)) {
        const UUID id = upload->manifest.transferID;
        remaining[id] = upload->manifest.totalBytes();
        status(id, TransferPhase{TransferPhase::SendFrom{0, 0}});
        status(id, TransferPhase{TransferPhase::Credit{1024}});
      }
    } else if (const auto* chunk = message.get<TransferChunk>()) {
      remaining[chunk->transferID] -= static_cast<std::int64_t>(chunk->data.size());
      if (remaining[chunk->transferID] == 0) {
        status(chunk->transferID, TransferPhase{TransferPhase::AwaitingAcceptance{"Waiting."}});
      }
    }
    return true;
  }

  std::shared_ptr<SerialExecutor> serial = SerialExecutor::create();
  Hello hello = [] {
    Hello h;
    h.protocolMinor = 1;
    return h;
  }();
  ClientRequests* requests = nullptr;
  ClientTransfers* transfers = nullptr;
  std::map<UUID, std::int64_t> remaining;  // on the executor

 private:
  void answer(std::function<void()> task) { EXPECT_TRUE(serial->post(std::move(task))); }
  void status(const UUID& id, TransferPhase phase) {
    answer([this, id, phase] { transfers->handleTransferStatus(TransferStatus{1, id, phase}); });
  }
};

TEST(ClientTablesThreadsTest, RequestsAndUploadsFromManyThreadsEachEndOnceWithTheirOwnAnswer) {
  testing::TemporaryFolder folder;
  LoopbackLink link;
  ClientRequests requests(link, 30s);
  ClientTransfers transfers(link, requests);
  link.requests = &requests;
  link.transfers = &transfers;

  constexpr int threads = 4;
  constexpr int commandsPerThread = 200;
  constexpr int uploadsPerThread = 3;
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  std::atomic<int> wrong{0};
  auto finishOne = [&](bool right) {
    if (!right) ++wrong;
    std::lock_guard lock(mutex);
    ++finished;
    changed.notify_all();
  };

  std::vector<std::jthread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < uploadsPerThread; ++i) {
        const auto file = folder.path() / ("t" + std::to_string(t) + "-" + std::to_string(i));
        testing::writeFileText(file, std::string(300'000 + static_cast<std::size_t>(i), 'x'));
        transfers.upload(RemoteFileKind::annotations, "Notes", "", {{"notes", file}}, UUID::random(),
                         [&finishOne](ClientOutcome<TransferPhase> outcome) {
                           finishOne(std::holds_alternative<TransferPhase>(outcome) &&
                                     std::get<TransferPhase>(outcome).kind() ==
                                         TransferPhase::Kind::awaitingAcceptance);
                         });
      }
      for (int i = 0; i < commandsPerThread; ++i) {
        const std::uint64_t device = static_cast<std::uint64_t>(t * 1000 + i);
        requests.runCommand(device, UUID::random(), UUID::random(),
                            [&finishOne, device](ClientOutcome<CommandReply> outcome) {
                              const auto* reply = std::get_if<CommandReply>(&outcome);
                              finishOne(reply != nullptr && reply->reasons.size() == 1 &&
                                        reply->reasons[0] == std::to_string(device));
                            });
      }
    });
  }
  callers.clear();  // joined

  const int expected = threads * (commandsPerThread + uploadsPerThread);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return finished >= expected; }));
  // A task posted now runs after everything already queued: a completion
  // run twice would show by then.
  bool drained = false;
  EXPECT_TRUE(link.serial->post([&] {
    std::lock_guard inner(mutex);
    drained = true;
    changed.notify_all();
  }));
  EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return drained; }));
  lock.unlock();
  link.serial->stop();
  std::lock_guard check(mutex);
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace pollwick::client_tables_threads_test
