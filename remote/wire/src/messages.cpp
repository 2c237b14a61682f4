#include "pollwick/remote_wire/messages.hpp"

#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "pollwick/core/hasher.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick {

namespace {

using FT = FrameType;

// The frame type of each case, in the order of the cases.
constexpr std::array<FrameType, 16> clientTypes{
    FT::hello,   FT::auth,           FT::descriptors, FT::subscribe, FT::unsubscribe,    FT::credit,
    FT::resync,  FT::command,        FT::captureControl, FT::profile, FT::bye,           FT::directAnalysis,
    FT::files,   FT::transfer,       FT::chunk,       FT::testRun,
};
constexpr std::array<FrameType, 19> serverTypes{
    FT::hello,         FT::auth,    FT::session,        FT::devices,       FT::devicesDelta,
    FT::descriptors,   FT::events,  FT::stats,          FT::commandResult, FT::captureControlResult,
    FT::profile,       FT::refusal, FT::gap,            FT::bye,           FT::directAnalysisResult,
    FT::files,         FT::transferStatus, FT::chunk,   FT::testRunResult,
};
static_assert(clientTypes.size() == std::variant_size_v<ClientMessage::Payload>);
static_assert(serverTypes.size() == std::variant_size_v<ServerMessage::Payload>);

constexpr std::size_t frameTypeCount = 28;
constexpr int noCase = -1;

// For each frame type (by its position, raw value - 1), the case that
// stands for it, or noCase; each type at most once.
template <std::size_t N>
constexpr std::array<int, frameTypeCount> casesByType(const std::array<FrameType, N>& types) {
  std::array<int, frameTypeCount> out{};
  out.fill(noCase);
  for (std::size_t i = 0; i < N; ++i) {
    const auto position = static_cast<std::size_t>(types[i]);
    if (out[position] != noCase) throw "a frame type stands for two cases";
    out[position] = static_cast<int>(i);
  }
  return out;
}
constexpr auto clientCaseByType = casesByType(clientTypes);
constexpr auto serverCaseByType = casesByType(serverTypes);

// A payload in its wire form: a chunk's bytes, every other record's JSON.
template <class R>
Bytes encodePayload(const R& record) {
  if constexpr (std::is_same_v<R, TransferChunk>) {
    return record.encoded();
  } else {
    return jsonPayload(record);
  }
}

// The payload of case I read from a frame whose type and flags were checked.
template <class Payload, std::size_t I>
Payload readCase(const Frame& frame) {
  using R = std::variant_alternative_t<I, Payload>;
  if constexpr (std::is_same_v<R, EventBatch>) {
    return Payload(std::in_place_index<I>, EventBatchCodec::decode(frame));
  } else if constexpr (std::is_same_v<R, TransferChunk>) {
    return Payload(std::in_place_index<I>, TransferChunk::decode(frame.payload));
  } else {
    return Payload(std::in_place_index<I>, fromJSONPayload<R>(frame.payload));
  }
}

template <class Payload, std::size_t... I>
constexpr auto readers(std::index_sequence<I...>) {
  return std::array<Payload (*)(const Frame&), sizeof...(I)>{&readCase<Payload, I>...};
}
template <class Payload>
constexpr auto readersOf = readers<Payload>(std::make_index_sequence<std::variant_size_v<Payload>>{});

// The type of a received frame: unknownType for a byte no type has.
FrameType receivedType(const Frame& frame) {
  const auto type = frame.type();
  if (!type) fail(MessageError::unknownType(frame.rawType));
  return *type;
}

[[noreturn]] void failControlFlags() { fail(MessageError::malformed(std::string(controlFlagsDetail))); }

template <class Payload>
std::size_t hashPayload(const Payload& payload) {
  Hasher h;
  h.add(payload.index());
  h.add(std::visit([](const auto& record) { return hashValue(record); }, payload));
  return h.value();
}

}  // namespace

std::optional<ClientMessage::Kind> clientMessageKind(FrameType type) {
  const int c = clientCaseByType[static_cast<std::size_t>(type)];
  if (c == noCase) return std::nullopt;
  return static_cast<ClientMessage::Kind>(c);
}

std::optional<ServerMessage::Kind> serverMessageKind(FrameType type) {
  const int c = serverCaseByType[static_cast<std::size_t>(type)];
  if (c == noCase) return std::nullopt;
  return static_cast<ServerMessage::Kind>(c);
}

FrameType frameType(ClientMessage::Kind kind) { return clientTypes[static_cast<std::size_t>(kind)]; }
FrameType frameType(ServerMessage::Kind kind) { return serverTypes[static_cast<std::size_t>(kind)]; }

// ClientMessage.

FrameType ClientMessage::frameType() const { return pollwick::frameType(kind()); }

Frame ClientMessage::frame() const {
  Bytes bytes = std::visit([](const auto& record) { return encodePayload(record); }, payload);
  return Frame(frameType(), FrameFlags(), std::move(bytes));
}

ClientMessage ClientMessage::decode(const Frame& frame) {
  const FrameType type = receivedType(frame);
  if (!frame.flags.isEmpty()) failControlFlags();
  const auto kind = clientMessageKind(type);
  if (!kind) fail(MessageError::unexpected(type));
  return ClientMessage(readersOf<Payload>[static_cast<std::size_t>(*kind)](frame));
}

std::uint32_t ClientMessage::requestID() const {
  return std::visit(
      [](const auto& record) -> std::uint32_t {
        using R = std::remove_cvref_t<decltype(record)>;
        if constexpr (std::is_same_v<R, Hello> || std::is_same_v<R, AuthProof> || std::is_same_v<R, Credit> ||
                      std::is_same_v<R, Bye> || std::is_same_v<R, TransferChunk>) {
          return 0;
        } else {
          return record.requestID;
        }
      },
      payload);
}

PermissionLevel ClientMessage::requiredPermission() const {
  switch (kind()) {
    case Kind::descriptors:
      return get<DescriptorsRequest>()->readFromDevice ? PermissionLevel::deviceDiagnostics
                                                       : PermissionLevel::viewOnly;
    case Kind::command: return PermissionLevel::verifiedCommandExecution;
    case Kind::captureControl: return get<CaptureControlRequest>()->action.requiredPermission();
    case Kind::profile: return get<ProfileMessage>()->requiredPermission();
    case Kind::directAnalysis: return get<DirectAnalysisRequest>()->action.requiredPermission();
    case Kind::transfer: return get<TransferRequest>()->action.requiredPermission();
    case Kind::chunk: return PermissionLevel::captureControl;
    case Kind::testRun: return get<TestRunRequest>()->action.requiredPermission();
    case Kind::hello:
    case Kind::auth:
    case Kind::subscribe:
    case Kind::unsubscribe:
    case Kind::credit:
    case Kind::resync:
    case Kind::bye:
    case Kind::files: return PermissionLevel::viewOnly;
  }
  return PermissionLevel::viewOnly;
}

std::optional<RemoteFeature> ClientMessage::feature() const {
  switch (kind()) {
    case Kind::captureControl: return get<CaptureControlRequest>()->action.feature();
    case Kind::directAnalysis: return RemoteFeature::directAnalysis;
    case Kind::files:
    case Kind::transfer:
    case Kind::chunk: return RemoteFeature::fileExchange;
    case Kind::testRun: return RemoteFeature::remoteTests;
    case Kind::hello:
    case Kind::auth:
    case Kind::descriptors:
    case Kind::subscribe:
    case Kind::unsubscribe:
    case Kind::credit:
    case Kind::resync:
    case Kind::command:
    case Kind::profile:
    case Kind::bye: return std::nullopt;
  }
  return std::nullopt;
}

// ServerMessage.

FrameType ServerMessage::frameType() const { return pollwick::frameType(kind()); }

Frame ServerMessage::frame(bool compress) const {
  if (const auto* batch = get<EventBatch>()) return EventBatchCodec::frame(*batch, compress);
  Bytes bytes = std::visit(
      [](const auto& record) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, EventBatch>) {
          return Bytes();  // framed above
        } else {
          return encodePayload(record);
        }
      },
      payload);
  return Frame(frameType(), FrameFlags(), std::move(bytes));
}

ServerMessage ServerMessage::decode(const Frame& frame) {
  const FrameType type = receivedType(frame);
  // An event batch goes on with its flags: the codec reads the compression
  // bit, and the frame decoder has refused undefined ones.
  if (type != FrameType::events && !frame.flags.isEmpty()) failControlFlags();
  const auto kind = serverMessageKind(type);
  if (!kind) fail(MessageError::unexpected(type));
  return ServerMessage(readersOf<Payload>[static_cast<std::size_t>(*kind)](frame));
}

bool ServerMessage::isExtension() const {
  switch (kind()) {
    case Kind::directAnalysisResult:
    case Kind::files:
    case Kind::transferStatus:
    case Kind::chunk:
    case Kind::testRunResult: return true;
    default: return false;
  }
}

std::size_t hashValue(const ClientMessage& message) { return hashPayload(message.payload); }
std::size_t hashValue(const ServerMessage& message) { return hashPayload(message.payload); }

}  // namespace pollwick
