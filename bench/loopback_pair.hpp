#pragma once

// Two connected TCP sockets on 127.0.0.1, both non-blocking and set up as
// the Remote Lab's connections are, for benchmarks that run a connection's
// both ends in one process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "pollwick/remote_wire/local_network.hpp"

namespace pollwick::bench {

// {client, server}, or {-1, -1} when the system refused.
inline std::pair<int, int> loopbackPair() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return {-1, -1};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int server = -1;
  if (client >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  }
  ::close(listener);
  if (server < 0) {
    if (client >= 0) ::close(client);
    return {-1, -1};
  }
  fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
  LocalNetwork::applyConnectionOptions(client);
  LocalNetwork::applyConnectionOptions(server);
  return {client, server};
}

}  // namespace pollwick::bench
