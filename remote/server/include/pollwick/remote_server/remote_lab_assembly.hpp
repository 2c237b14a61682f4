#pragma once

// The whole Remote Lab server from its parts: the session engine on the
// socket loop, the request dispatcher over the host's data source, and the
// file exchange, joined so that the server's session ends, statistics ticks
// and stop reach the transfers.

#include <filesystem>
#include <memory>
#include <optional>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_server/request_dispatch.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_server/session_engine.hpp"

namespace pollwick {

struct AssembledRemoteLabServer {
  std::shared_ptr<RemoteLabServer> server;
  std::shared_ptr<SessionEngine> engine;
  std::shared_ptr<RequestDispatcher> dispatcher;
  std::shared_ptr<ServerTransfers> transfers;
};

struct RemoteLabHostParts {
  std::shared_ptr<SocketLoop> loop;  // serves the accepted sockets
  std::shared_ptr<RemoteLabDataSource> dataSource;
  // Where the host's requests run (never the server's queue in the
  // application).
  std::shared_ptr<Executor> tasks;
  // Where uploads are staged without a configured transfer directory;
  // nothing: $XDG_RUNTIME_DIR, else the temporary folder.
  std::optional<std::filesystem::path> stagingBase;
};

// Builds the engine, the dispatcher (the engine's request handler) and the
// transfers (the dispatcher's transfer hooks, over the server's port, epoch
// and queue); the engine parks, sweeps and discards through the transfers.
// `parts.engine` is replaced by the session engine. Throws what
// RemoteLabServer::create throws. Starts nothing.
AssembledRemoteLabServer assembleRemoteLabServer(RemoteLabServerConfiguration configuration,
                                                 RemoteLabServer::Parts parts, RemoteLabHostParts host);

}  // namespace pollwick
