#include "pollwick/remote_server/session_engine.hpp"

#include <unistd.h>

#include <utility>

namespace pollwick {

SessionRequestHandler::~SessionRequestHandler() = default;

SessionEngine::SessionEngine(std::shared_ptr<SocketLoop> loop, std::shared_ptr<SessionRequestHandler> handler)
    : loop_(std::move(loop)), handler_(std::move(handler)) {}

void SessionEngine::attach(const std::shared_ptr<RemoteLabServer>& server) { server_ = server; }

std::shared_ptr<ServerSessionPort> SessionEngine::accept(int fd, std::shared_ptr<const TLSOptions>) {
  ::close(fd);
  return nullptr;
}

std::vector<PSKEntry> SessionEngine::preSharedKeys() { return {}; }

void SessionEngine::pumpBatches(ServerSessionPort&) {}

std::shared_ptr<ServerSession> SessionEngine::admit(std::shared_ptr<SessionTransport>, const std::string&, bool) {
  return nullptr;
}

void SessionEngine::sessionReady(ServerSession&) {}
void SessionEngine::handleFrame(ServerSession&, const Frame&) {}
void SessionEngine::connectionClosed(ServerSession&, std::optional<std::string>) {}
void SessionEngine::handshakeTimedOut(ServerSession&) {}
void SessionEngine::handleHello(ServerSession&, Hello) {}
void SessionEngine::handleAuth(ServerSession&, const AuthProof&) {}
void SessionEngine::rejectHandshake(ServerSession&, const std::string&) {}
Hello SessionEngine::serverHello() const { return {}; }
void SessionEngine::refuseConnection(const std::string&, std::string_view) {}
void SessionEngine::startSession(ServerSession&) {}

}  // namespace pollwick
