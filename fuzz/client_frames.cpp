// The Remote Lab client's frame handling in every handshake phase and in an
// active session, on a fake connection in virtual time, and the browser's
// reading of a TXT record; the first byte chooses. The first byte's low
// bits also choose the phase the frames arrive in and whether the client
// pairs or reconnects to a pinned server. The rest is cut into frames (a
// type byte, a two-byte length, the payload). Nothing may crash, the
// client's missing and lost ranges and its device list stay within their
// bounds, the client must end in a known state, and a pair call's
// completion must run exactly once once the client is closed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_client/remote_lab_client.hpp"
#include "pollwick/remote_mdns/service_browser.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace {

using namespace pollwick;
namespace hc = HandshakeCrypto;

class Connection final : public ClientConnection {
 public:
  bool closed = false;
  std::optional<Hello> hello;  // the client's
  void start() override {}
  void send(const Frame& frame) override {
    if (closed) return;
    const ClientMessage message = ClientMessage::decode(frame);  // what the client sends always reads
    if (const Hello* h = message.get<Hello>()) hello = *h;
  }
  void sendThenClose(const Frame& frame) override {
    send(frame);
    close(std::nullopt);
  }
  void close(std::optional<std::string> reason) override {
    if (closed) return;
    closed = true;
    auto handler = std::move(onClose);
    onClose = nullptr;
    onFrame = nullptr;
    onReady = nullptr;
    if (handler) handler(std::move(reason));
  }
  bool isClosed() const override { return closed; }
  std::optional<Bytes> channelBinding() const override { return Bytes(32, 0x5a); }
  void setMaxPayload(std::int64_t) override {}
  std::size_t outstandingBytes() const override { return 0; }
};

class Connector final : public ClientConnector {
 public:
  std::shared_ptr<Connection> last;
  std::shared_ptr<ClientConnection> open(const RemoteEndpoint&, std::shared_ptr<const TLSOptions>) override {
    last = std::make_shared<Connection>();
    return last;
  }
};

const LocalIdentity& serverIdentity() {
  static const LocalIdentity identity = LocalIdentity::software(SecretBytes(Bytes(32, 0x31)));
  return identity;
}

Hello serverHello() {
  Hello h;
  h.protocolMinor = 1;
  h.name = "Mac";
  h.platform = "macOS";
  h.appVersion = "3.1";
  h.nonce = Bytes(32, 7);
  h.publicKey = serverIdentity().publicKeyData();
  return h;
}

void deliver(Connector& connector, const ServerMessage& message) {
  if (connector.last && connector.last->onFrame) connector.last->onFrame(message.frame());
}

void fuzzClient(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t choice = data[0];
  const int phase = choice % 5;  // tls, awaiting hello, awaiting auth, awaiting session, active
  const bool pairMode = (choice & 0x08) != 0;
  auto executor = std::make_shared<ManualExecutor>();
  auto connector = std::make_shared<Connector>();
  auto store = std::make_shared<InMemoryIdentityStore>(SecretBytes(Bytes(32, 0x11)));
  auto client = RemoteLabClient::create(RemoteLabClient::Configuration("Tablet", "1", "Linux", 2, 1, 4, 5), store,
                                        executor, connector);
  int completions = 0;
  const std::string code = "123456";
  if (pairMode) {
    client->pair(HostAndPort{"127.0.0.1", 1}, code, std::nullopt, [&](ClientOutcome<PinnedPeer>) { ++completions; });
  } else {
    client->connect(HostAndPort{"127.0.0.1", 1},
                    PinnedPeer::make(serverIdentity().publicKeyData(), "Mac", PinnedPeer::Role::server,
                                     PermissionLevel::viewOnly, Date{}));
  }
  client->subscribe({}, (choice & 0x10) != 0);
  executor->runReady();
  if (phase >= 1 && connector->last && connector->last->onReady) connector->last->onReady();
  const Hello server = serverHello();
  if (phase >= 2) deliver(*connector, server);
  if (phase >= 3 && connector->last && connector->last->hello) {
    const Hello& mine = *connector->last->hello;
    const HelloMode mode = pairMode ? HelloMode::pair : HelloMode::session;
    const Bytes transcript = hc::transcript(mode, mine, server, Bytes(32, 0x5a));
    const SecretBytes key = hc::confirmationKey(mode, pairMode ? std::optional<std::string>(code) : std::nullopt,
                                                serverIdentity(), mine.publicKey, transcript);
    deliver(*connector, AuthProof{hc::mac(hc::Role::server, key, transcript)});
  }
  if (phase >= 4) {
    SessionInfo info;
    info.serverName = "Mac";
    info.streamEpoch = UUID{};
    deliver(*connector, info);
  }
  executor->runReady();

  // The frames.
  std::size_t at = 1;
  while (at + 3 <= size) {
    const std::uint8_t type = data[at];
    const std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    const std::size_t take = std::min(length, size - at);
    Frame frame(type, FrameFlags(), Bytes(data + at, data + at + take));
    at += take;
    if (connector->last && connector->last->onFrame) connector->last->onFrame(frame);
    executor->runReady();
    if (client->batches()->bufferedCount() > 0 && (type & 1)) (void)client->batches()->take();
    // Whatever the server sends, the client's stream bookkeeping and device
    // list stay bounded.
    const GapTracker& tracker = client->tracker();
    if (tracker.missing().size() > GapTracker::maxMissingRanges) std::abort();
    if (tracker.lost().size() > GapTracker::maxLostRanges) std::abort();
    if (const auto devices = client->deviceLists()->pop(); devices && devices->size() > RemoteLabClient::maxDevices) {
      std::abort();
    }
  }
  executor->advance(std::chrono::seconds(11));  // the handshake timer, a reconnect
  executor->runReady();
  client->close();
  executor->runReady();
  executor->advance(std::chrono::seconds(60));
  if (client->phase().has_value()) std::abort();  // closed by the app: no attempt is left
  if (pairMode && completions != 1) std::abort();
  if (!pairMode && completions != 0) std::abort();
  client.reset();
  executor->stop();
}

void fuzzTXT(const std::uint8_t* data, std::size_t size) {
  // Entries separated by 0x00, key and value by the first '='.
  TXTEntries entries;
  std::string item;
  const auto flush = [&] {
    const auto equals = item.find('=');
    entries.emplace_back(item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1));
    item.clear();
  };
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      flush();
    } else {
      item += static_cast<char>(data[i]);
    }
  }
  flush();
  const BrowseResult result{ServiceEndpoint{std::string(reinterpret_cast<const char*>(data), size), "t", "d", 1},
                            entries};
  const DiscoveredLab lab = discoveredLab(result);
  if (lab.protocolVersion && !txtValue(entries, "V")) std::abort();
  const auto labs = discoveredLabs({result, BrowseResult{ServiceEndpoint{"A", "t", "d", 1}, std::nullopt}});
  if (labs.size() != 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0xff) {
    fuzzTXT(data, size);
  } else {
    fuzzClient(data, size);
  }
  return 0;
}
