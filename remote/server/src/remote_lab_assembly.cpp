#include "pollwick/remote_server/remote_lab_assembly.hpp"

#include <utility>

namespace pollwick {

namespace {

// The session engine whose session ends, sweeps and stop go to the file
// exchange. The transfers are set once, after the server that their port
// reaches exists.
class TransferringSessionEngine final : public SessionEngine {
 public:
  using SessionEngine::SessionEngine;

  void setTransfers(std::shared_ptr<ServerTransfers> transfers) { transfers_ = std::move(transfers); }

  void parkTransfers(ServerSessionPort& session) override {
    // Every session this engine made is a ServerSession.
    if (auto* own = dynamic_cast<ServerSession*>(&session); own && transfers_) transfers_->parkTransfers(*own);
  }
  void discardAllTransfers() override {
    if (transfers_) transfers_->discardAllTransfers();
  }
  void sweepTransfers(Date now) override {
    if (transfers_) transfers_->sweepTransfers(now);
  }

 private:
  std::shared_ptr<ServerTransfers> transfers_;
};

}  // namespace

AssembledRemoteLabServer assembleRemoteLabServer(RemoteLabServerConfiguration configuration,
                                                 RemoteLabServer::Parts parts, RemoteLabHostParts host) {
  AssembledRemoteLabServer assembled;
  auto engine = std::make_shared<TransferringSessionEngine>(std::move(host.loop));
  assembled.engine = engine;
  assembled.dispatcher = std::make_shared<RequestDispatcher>(
      assembled.engine, RequestDispatcher::Parts{host.dataSource, std::move(host.tasks), nullptr});
  engine->setRequestHandler(assembled.dispatcher);
  parts.engine = engine;
  const std::shared_ptr<Executor> queue = parts.queue;
  assembled.server = RemoteLabServer::create(std::move(configuration), std::move(parts));
  assembled.transfers = std::make_shared<ServerTransfers>(
      ServerTransfers::Parts{queue, std::move(host.dataSource),
                             std::make_shared<RemoteLabServerTransferPort>(assembled.server),
                             assembled.server->epoch(), std::move(host.stagingBase)});
  assembled.dispatcher->setTransferHooks(assembled.transfers);
  engine->setTransfers(assembled.transfers);
  return assembled;
}

}  // namespace pollwick
