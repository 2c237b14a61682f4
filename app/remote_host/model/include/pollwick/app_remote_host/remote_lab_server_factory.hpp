#pragma once

// How the Remote Lab host makes a server at each start. The application's
// factory assembles the whole server on a serial queue of its own, with the
// key files as its identity store, TCP listeners, Avahi advertising, a
// socket loop and a serial task executor for the host's requests; tests
// give servers on fakes.

#include <memory>

#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_wire/pinned_peers.hpp"

namespace pollwick {

// One server and what it runs on. `server` works on its queue; `keep` holds
// the rest of its parts (executors, socket loop, engine), which go with it.
// Dropped on the server's queue, after its stop.
struct RemoteLabServerRig {
  std::shared_ptr<RemoteLabServer> server;
  std::shared_ptr<void> keep;
  // The server's uploads, told the user's decision on a received one (from
  // any thread); none for servers without transfers.
  std::shared_ptr<ServerTransfers> transfers;
};

class RemoteLabServerFactory {
 public:
  virtual ~RemoteLabServerFactory() = default;
  // A server over `store` and `source`, not started; throws what the store
  // throws when the identity can't be read or made.
  virtual RemoteLabServerRig make(RemoteLabServerConfiguration configuration, std::shared_ptr<IdentityStore> store,
                                  std::shared_ptr<RemoteLabDataSource> source) = 0;
};

// The application's servers (assembleRemoteLabServer over real parts).
std::shared_ptr<RemoteLabServerFactory> assembledServerFactory();

}  // namespace pollwick
