#pragma once

// The message layer between frames and payload records: `ClientMessage`
// (what a client sends, 16 cases) and `ServerMessage` (what the server
// sends, 19 cases). Each case carries one payload record and maps to one
// frame type of the same name; seven types travel both ways (hello, auth,
// descriptors, profile, bye, files, chunk), the others one way only.
//
// Payloads are the records' JSON (`jsonPayload`), but for event batches
// (`EventBatchCodec`, the only payload that may be compressed) and file
// chunks (`TransferChunk`'s 28-byte header and data).
//
// Decoding a received frame checks, in this order: the type byte names a
// frame type (else MessageError unknownType), no flags are set but on
// `events` (else malformed "flags on a control message"), the type is one the
// peer sends (else unexpected, naming it); then the payload is read: a JSON
// payload that does not read is malformed "JSONError", a chunk fails as
// `TransferChunk::decode` does, an event batch with the codec's WireError.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "pollwick/remote_wire/command_messages.hpp"
#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/event_batch.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/profile_messages.hpp"
#include "pollwick/remote_wire/stream_messages.hpp"
#include "pollwick/remote_wire/test_runs.hpp"
#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick {

// The flags of a control frame: every frame but `events` carries none.
inline constexpr std::string_view controlFlagsDetail = "flags on a control message";

struct ClientMessage {
  // The cases, in declaration order (the variant's alternatives, in order).
  enum class Kind {
    hello,
    auth,
    descriptors,
    subscribe,
    unsubscribe,
    credit,
    resync,
    command,
    captureControl,
    profile,
    bye,
    directAnalysis,
    files,
    transfer,
    chunk,
    testRun,
  };

  using Payload = std::variant<Hello, AuthProof, DescriptorsRequest, Subscribe, Unsubscribe, Credit, ResyncRequest,
                               CommandRequest, CaptureControlRequest, ProfileMessage, Bye, DirectAnalysisRequest,
                               FileListRequest, TransferRequest, TransferChunk, TestRunRequest>;

  Payload payload;

  // A message of the case its record names: ClientMessage(Credit{8}).
  template <class R>
    requires std::is_constructible_v<Payload, R&&> && (!std::is_same_v<std::remove_cvref_t<R>, ClientMessage>)
  ClientMessage(R&& record) : payload(std::forward<R>(record)) {}  // NOLINT(google-explicit-constructor)

  Kind kind() const { return static_cast<Kind>(payload.index()); }
  // The record of the case, or nothing for another case.
  template <class R>
  const R* get() const {
    return std::get_if<R>(&payload);
  }

  // The frame type of the case (the case's name).
  FrameType frameType() const;
  // The frame: the case's type, flags 0, the payload. Throws FrameFailure
  // (tooLarge) for a JSON payload over 4 MiB or chunk data over 1 MiB, and
  // the JSON writer's own failure for a value it cannot write (a number that
  // is not finite); no frame is made then.
  Frame frame() const;
  // The server's decoder. Throws MessageFailure.
  static ClientMessage decode(const Frame& frame);

  // The request number the message carries: 0 for hello, auth, credit, bye
  // and chunk, whatever their payloads hold; the record's `requestID` for
  // the others.
  std::uint32_t requestID() const;
  // The level a session must hold for the server to act on the message:
  // from the record's action (capture control, profile, Direct Analysis,
  // transfer, test run), from `readFromDevice` for descriptors, fixed for the
  // other cases (command verifiedCommandExecution, chunk captureControl,
  // viewOnly for the rest).
  PermissionLevel requiredPermission() const;
  // The optional server feature the message belongs to, if any.
  std::optional<RemoteFeature> feature() const;

  friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

struct ServerMessage {
  // The cases, in declaration order (the variant's alternatives, in order).
  enum class Kind {
    hello,
    auth,
    session,
    devices,
    devicesDelta,
    descriptors,
    events,
    stats,
    commandResult,
    captureControlResult,
    profile,
    refusal,
    gap,
    bye,
    directAnalysisResult,
    files,
    transferStatus,
    chunk,
    testRunResult,
  };

  using Payload =
      std::variant<Hello, AuthProof, SessionInfo, DeviceList, DeviceDelta, DescriptorsReply, EventBatch, StatsSample,
                   CommandReply, CaptureControlReply, ProfileMessage, Refusal, GapNotice, Bye, DirectAnalysisReply,
                   FileListReply, TransferStatus, TransferChunk, TestRunUpdate>;

  Payload payload;

  // A message of the case its record names: ServerMessage(Bye{...}).
  template <class R>
    requires std::is_constructible_v<Payload, R&&> && (!std::is_same_v<std::remove_cvref_t<R>, ServerMessage>)
  ServerMessage(R&& record) : payload(std::forward<R>(record)) {}  // NOLINT(google-explicit-constructor)

  Kind kind() const { return static_cast<Kind>(payload.index()); }
  template <class R>
  const R* get() const {
    return std::get_if<R>(&payload);
  }

  FrameType frameType() const;
  // The frame. `events` goes through EventBatchCodec::frame with `compress`
  // (its WireFailure and FrameFailure pass on); every other case has flags 0
  // whatever `compress` says, and throws as ClientMessage::frame does.
  Frame frame(bool compress = false) const;
  // The client's decoder. Throws MessageFailure, or WireFailure for an
  // `events` payload the codec refuses.
  static ServerMessage decode(const Frame& frame);

  // True for the replies of the optional features: directAnalysisResult,
  // files, transferStatus, chunk and testRunResult.
  bool isExtension() const;

  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

// The case a frame type stands for on each side; nothing for a type that
// side does not receive.
std::optional<ClientMessage::Kind> clientMessageKind(FrameType type);
std::optional<ServerMessage::Kind> serverMessageKind(FrameType type);
// The frame type of each case.
FrameType frameType(ClientMessage::Kind kind);
FrameType frameType(ServerMessage::Kind kind);

std::size_t hashValue(const ClientMessage& message);
std::size_t hashValue(const ServerMessage& message);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ClientMessage> {
  std::size_t operator()(const pollwick::ClientMessage& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ServerMessage> {
  std::size_t operator()(const pollwick::ServerMessage& v) const { return pollwick::hashValue(v); }
};
