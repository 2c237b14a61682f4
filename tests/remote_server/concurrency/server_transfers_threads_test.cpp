// The file exchange on a serial queue with a host that answers from its own
// threads: downloads prepared off the queue and posted back, a hand-over
// answered from another thread, the Mac user's decisions and late deliveries
// posted from several threads at once, and a host answer that arrives after
// the transfers were dropped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../transfer_world.hpp"

namespace pollwick::server_transfers_threads_test {

using transfer_world::FakePort;
using transfer_world::RecordingTransport;

constexpr auto deadline = std::chrono::seconds(20);

// Answers exports and hand-overs from threads of its own, after a pause.
class ThreadedSource final : public transfer_fakes::QuietDataSource {
 public:
  ExportedFile exported;
  std::atomic<int> ended{0};

  ~ThreadedSource() override { join(); }
  void join() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    for (auto& thread : all) thread.join();
  }

  void exportFile(const std::string&, const RemoteRequester&,
                  RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done) override {
    spawn([done, answer = exported] { done(answer); });
  }
  void receiveUpload(const ReceivedUpload&, const RemoteRequester&,
                     RemoteLabCompletion<RemoteLabAnswer<std::string>> done) override {
    spawn([done] { done(std::string("Imported.")); });
  }
  void sessionEnded(const RemoteRequester&, std::function<void()> done) override {
    ++ended;
    done();
  }

 private:
  void spawn(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([work = std::move(work)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      work();
    });
  }
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Runs `work` on the queue and waits for it, within the deadline.
template <class F>
auto onQueue(Executor& queue, F work) {
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
  auto result = task->get_future();
  EXPECT_TRUE(queue.post([task] { (*task)(); }));
  EXPECT_EQ(result.wait_for(deadline), std::future_status::ready);
  return result.get();
}

// Polls `done` on the queue until it holds or the deadline passes.
template <class F>
bool eventually(Executor& queue, F done) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (onQueue(queue, done)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(ServerTransfersThreads, HostAnswersAndDecisionsFromOtherThreadsLandOnTheQueue) {
  testing::TemporaryFolder folder{"pollwick-transfer-threads-"};
  auto queue = SerialExecutor::create();
  auto port = std::make_shared<FakePort>();
  port->config.transferLimits.chunkSize = 4;
  auto source = std::make_shared<ThreadedSource>();
  transfer_world::writeFile(folder.path() / "host/a.bin", transfer_world::pattern(40));
  source->exported = ExportedFile{RemoteFileKind::capture, "Run", "", {{"a.bin", folder.path() / "host/a.bin"}}, {}};
  auto transfers = std::make_shared<ServerTransfers>(
      ServerTransfers::Parts{queue, source, port, UUID::random(), folder.path() / "staging"});

  auto session = onQueue(*queue, [&] {
    auto made = std::make_shared<ServerSession>(UUID::random(), std::make_shared<RecordingTransport>(), "10.0.0.2",
                                                port->current, false);
    made->setPhase(SessionPhase::active);
    made->minor = 1;
    made->permission = PermissionLevel::captureControl;
    PinnedPeer peer;
    peer.fingerprint = "FP-A";
    made->peer = peer;
    port->table.push_back(made);
    return made;
  });
  auto& wire = static_cast<RecordingTransport&>(*session->transport);

  // Three downloads prepared on the host's threads (the upload is the fourth).
  std::vector<UUID> downloads(3);
  for (auto& id : downloads) {
    id = UUID::random();
    onQueue(*queue, [&] {
      transfers->handleTransfer(*session, TransferRequest{1, {TransferAction::Download{id, "a"}}});
      return 0;
    });
  }
  ASSERT_TRUE(eventually(*queue, [&] { return transfers->transfers().size() == 3 && session->inFlight == 0; }));

  // An upload whose hand-over is answered on another thread, then decided
  // from several threads at once: the first decision taken stands.
  const UUID upload = UUID::random();
  transfer_world::writeFile(folder.path() / "client/n.txt", "twelve bytes");
  auto sender = OutgoingTransfer::prepare(upload, RemoteFileKind::researchNote, "Note", "",
                                          {{"n.txt", folder.path() / "client/n.txt"}}, 4);
  onQueue(*queue, [&] {
    transfers->handleTransfer(*session, TransferRequest{2, {TransferAction::Upload{sender.manifest()}}});
    sender.grant(OutgoingTransfer::maxCredit);
    while (auto chunk = sender.nextChunk()) transfers->handleChunk(*session, *chunk);
    return 0;
  });
  ASSERT_TRUE(eventually(*queue, [&] {
    const auto& phase = transfers->transfers().at(upload)->phase;
    return phase && phase->kind() == TransferPhase::Kind::awaitingAcceptance;
  }));
  std::vector<std::thread> deciders;
  for (int t = 0; t < 4; ++t) {
    deciders.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        transfers->resolveUpload(upload, t % 2 == 0, "Decided.");
        transfers->deliverLater(ServerMessage(TransferStatus{0, upload, {TransferPhase::Received{}}}), session->id());
      }
    });
  }
  for (auto& thread : deciders) thread.join();
  ASSERT_TRUE(eventually(*queue, [&] { return transfers->transfers().at(upload)->endedAt.has_value(); }));
  const std::size_t decisions = onQueue(*queue, [&] {
    std::size_t count = 0;
    for (const auto& status : wire.statuses()) {
      const auto kind = status.phase.kind();
      if (status.transferID == upload && (kind == TransferPhase::Kind::accepted || kind == TransferPhase::Kind::declined)) {
        ++count;
      }
    }
    return count;
  });
  EXPECT_EQ(decisions, 1u);

  // An export answered after the transfers are gone is dropped.
  onQueue(*queue, [&] {
    transfers->handleTransfer(*session, TransferRequest{3, {TransferAction::Download{UUID::random(), "a"}}});
    transfers->discardAllTransfers();
    transfers.reset();
    return 0;
  });
  source->join();
  EXPECT_TRUE(onQueue(*queue, [] { return true; }));
  queue->stop();
}

}  // namespace pollwick::server_transfers_threads_test
