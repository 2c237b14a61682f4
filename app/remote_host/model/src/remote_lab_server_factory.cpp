#include "pollwick/app_remote_host/remote_lab_server_factory.hpp"

#include <utility>

#include "pollwick/remote_mdns/service_advertiser.hpp"
#include "pollwick/remote_server/data_source_feeds.hpp"
#include "pollwick/remote_server/remote_lab_assembly.hpp"
#include "pollwick/remote_server/server_listener.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"

namespace pollwick {

namespace {

// The executors and the socket loop of one assembled server. Let go of on
// the server's queue: the task executor and the socket loop stop (waiting
// for their threads), the server and its parts go, then the queue stops
// after the task that let go of it.
struct AssembledParts {
  std::shared_ptr<SerialExecutor> queue;
  std::shared_ptr<SerialExecutor> tasks;
  std::shared_ptr<SocketLoop> loop;
  AssembledRemoteLabServer assembled;

  AssembledParts() = default;
  AssembledParts(const AssembledParts&) = delete;
  AssembledParts& operator=(const AssembledParts&) = delete;
  ~AssembledParts() {
    if (tasks) tasks->stop();
    assembled = {};
    if (loop) loop->stop();
    if (queue) queue->stop();
  }
};

class AssembledServerFactory final : public RemoteLabServerFactory {
 public:
  RemoteLabServerRig make(RemoteLabServerConfiguration configuration, std::shared_ptr<IdentityStore> store,
                          std::shared_ptr<RemoteLabDataSource> source) override {
    auto parts = std::make_shared<AssembledParts>();
    parts->queue = SerialExecutor::create();
    parts->tasks = SerialExecutor::create();
    parts->loop = std::make_shared<SocketLoop>();
    RemoteLabServer::Parts server;
    server.queue = parts->queue;
    server.store = std::move(store);
    server.feeds = std::make_shared<DataSourceFeeds>(source, parts->queue);
    server.listeners = std::make_shared<TCPListenerFactory>(parts->queue, parts->loop);
    server.advertiser = std::make_unique<AvahiServiceAdvertiser>(parts->queue);
    parts->assembled = assembleRemoteLabServer(std::move(configuration), std::move(server),
                                               {parts->loop, std::move(source), parts->tasks, std::nullopt});
    RemoteLabServerRig rig;
    rig.server = parts->assembled.server;
    rig.transfers = parts->assembled.transfers;
    rig.keep = std::move(parts);
    return rig;
  }
};

}  // namespace

std::shared_ptr<RemoteLabServerFactory> assembledServerFactory() {
  return std::make_shared<AssembledServerFactory>();
}

}  // namespace pollwick
