// Message sequences on an active session of a server with the request
// dispatcher and a data source that records its calls and may hold its
// answers: decoded frames of arbitrary bytes and messages of every kind
// built from the input, interleaved with captured events, request tasks
// run, held answers released, permission changes, pumps and reconnections.
// After every step no session has more than 8 requests running (nor fewer
// than 0), and every refusal a session was sent has its refused audit entry.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dispatch_world.hpp"

namespace {

using namespace pollwick;
using dispatch_world::World;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool flag() { return (byte() & 1) != 0; }
  std::uint64_t number(int bytes) {
    std::uint64_t n = 0;
    for (int i = 0; i < bytes; ++i) n = n << 8 | byte();
    return n;
  }
  Bytes bytes(std::size_t most) {
    const std::size_t n = std::min<std::size_t>(byte() % (most + 1), size_ - std::min(at_, size_));
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

const UUID fixedID = *UUID::parse("6F1C2A90-1111-4222-8333-444455556666");

std::uint64_t deviceOf(Input& in) { return in.flag() ? dispatch_world::connectedDevice : in.number(1); }

TransferManifest manifestOf(Input& in) {
  TransferManifest m;
  m.transferID = fixedID;
  m.kind = allRemoteFileKinds()[in.byte() % allRemoteFileKinds().size()];
  m.name = "n";
  m.files = {{"a", static_cast<std::int64_t>(in.number(2)), std::string(64, 'a')}};
  return m;
}

ClientMessage messageOf(Input& in, const World& world) {
  const auto rid = static_cast<std::uint32_t>(in.number(1));
  switch (in.byte() % 15) {
    case 0: return DescriptorsRequest{rid, deviceOf(in), in.flag()};
    case 1: {
      Subscribe s{rid, {}, in.flag(), std::nullopt, std::nullopt};
      for (int i = in.byte() % 4; i > 0; --i) s.deviceKeys.push_back(in.flag() ? "0001:0002" : "x");
      if (in.flag()) s.resumeFromEventID = in.number(1);
      if (in.flag()) s.resumeEpoch = in.flag() ? world.server->epoch() : fixedID;
      return s;
    }
    case 2: return Unsubscribe{rid};
    case 3: return Credit{static_cast<std::uint32_t>(in.number(2))};
    case 4: return ResyncRequest{rid, in.number(1), in.number(3)};
    case 5: return CommandRequest{rid, deviceOf(in), fixedID, fixedID};
    case 6: {
      const std::uint64_t d = deviceOf(in);
      const CaptureControlAction actions[] = {
          CaptureControlAction::addMarker("m"),      CaptureControlAction::startHIDListener(d),
          CaptureControlAction::stopHIDListener(d),  CaptureControlAction::startInterfaceReader(d),
          CaptureControlAction::stopInterfaceReader(d, 1), CaptureControlAction::status(d)};
      return CaptureControlRequest{rid, actions[in.byte() % 6]};
    }
    case 7: {
      ProfileMessage p{rid, static_cast<ProfileMessage::Action>(in.byte() % 4), std::nullopt, {}, ""};
      p.profiles.resize(in.byte() % 40);
      return p;
    }
    case 8: return Bye{"bye", std::nullopt};
    case 9: {
      const std::uint64_t d = deviceOf(in);
      const DirectAnalysisAction actions[] = {
          DirectAnalysisAction::status(d), DirectAnalysisAction::start(d), DirectAnalysisAction::cancel(d),
          DirectAnalysisAction::addObservation(d, LEDState::on, ObservationCause::unknown, ""),
          DirectAnalysisAction::sendToDiscovery(d)};
      return DirectAnalysisRequest{rid, actions[in.byte() % 5]};
    }
    case 10: {
      FileListRequest f{rid, {}};
      for (int i = in.byte() % 4; i > 0; --i) f.kinds.push_back(allRemoteFileKinds()[in.byte() % 9]);
      return f;
    }
    case 11: {
      const TransferAction actions[] = {{TransferAction::Download{fixedID, "f"}},
                                        {TransferAction::Upload{manifestOf(in)}},
                                        {TransferAction::ResumeUpload{fixedID}},
                                        {TransferAction::Status{fixedID}}};
      return TransferRequest{rid, actions[in.byte() % 4]};
    }
    case 12: return TransferChunk{fixedID, 0, in.number(2), in.bytes(16)};
    case 13: {
      const TestRunAction actions[] = {TestRunAction::list(deviceOf(in)), TestRunAction::start(fixedID, deviceOf(in)),
                                       TestRunAction::stop("s")};
      return TestRunRequest{rid, actions[in.byte() % 3]};
    }
    default: return in.flag() ? ClientMessage(Hello{}) : ClientMessage(AuthProof{});
  }
}

PermissionLevel levelOf(Input& in) { return allPermissionLevels()[in.byte() % 5]; }

// How many refusals an entry stands for: the count its fold wrote at the end
// of its detail, else one.
std::size_t foldedCount(std::string_view detail) {
  constexpr std::string_view tail = " times within a minute.";
  constexpr std::string_view head = "Refused ";
  if (!detail.ends_with(tail)) return 1;
  detail.remove_suffix(tail.size());
  const std::size_t at = detail.rfind(head);
  if (at == std::string_view::npos) return 1;
  std::size_t n = 0;
  const std::string_view digits = detail.substr(at + head.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return error == std::errc() && end == digits.data() + digits.size() ? n : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  RemoteLabServerConfiguration config;
  config.historyCapacity = 64;  // small, so that it wraps, and quick to make
  config.maxBacklog = 40;
  World world(config);
  world.source->setHolding(in.flag());
  std::vector<World::Client> gone;
  World::Client client = world.connect(levelOf(in), in.byte() % 2);
  const auto refusalsSent = [&] {
    std::size_t n = 0;
    for (const auto* c : {&client}) n += c->transport->of<Refusal>().size();
    for (const auto& c : gone) n += c.transport->of<Refusal>().size();
    return n;
  };
  for (int step = 0; step < 400 && !in.empty(); ++step) {
    switch (in.byte() % 9) {
      case 0: world.capture(in.byte() % 8 + 1, in.flag() ? "0001:0002" : "x"); break;
      case 1: world.tasks->runReady(); break;
      case 2: world.queue->runReady(); break;
      case 3: world.source->releaseOne(); break;
      case 4: client.session->permission = levelOf(in); break;
      case 5: world.dispatcher->pumpBatches(*client.session); break;
      case 6: {
        Frame frame(in.byte(), FrameFlags(), in.bytes(64));
        try {
          world.send(client, ClientMessage::decode(frame));
        } catch (const std::exception&) {
          // Not a message: the session would end with a protocol error.
        }
        break;
      }
      default: world.send(client, messageOf(in, world)); break;
    }
    if (client.session->inFlight < 0 || client.session->inFlight > RequestDispatcher::maxRequestsInFlight) {
      std::abort();
    }
    if (client.transport->closed || in.byte() % 32 == 0) {
      world.server->removeSession(client.session->id());
      gone.push_back(client);
      client = world.connect(levelOf(in), in.byte() % 2);
    }
  }
  while (world.source->releaseAll() > 0) world.settle();
  world.settle();
  // Each refusal is in the log once: an entry of its own, or counted in the
  // detail of the entry it folds into ("… Refused 3 times within a minute.").
  std::size_t refusedEntries = 0;
  for (const auto& e : world.audit()) {
    if (e.result != AuditResult::refused) continue;
    refusedEntries += foldedCount(e.detail);
  }
  if (refusedEntries != refusalsSent()) std::abort();
  return 0;
}
