// The message set: which case every frame type stands for on each side, the
// decoders' refusals in their order (type, flags, direction, payload), the
// request ID, permission and feature of every client case and action, a
// round trip of every case, and the encoders' failures.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/json.hpp"

#include "message_examples.hpp"
#include "payload_tables.hpp"
#include "pollwick/remote_wire/messages.hpp"

namespace pollwick::remote_wire_message_set_test {

using remote_wire_testing::bytesOf;
using remote_wire_testing::clientExamples;
using remote_wire_testing::exampleID;
using remote_wire_testing::serverExamples;

std::string clientName(ClientMessage::Kind kind) { return std::string(name(frameType(kind))); }
std::string serverName(ServerMessage::Kind kind) { return std::string(name(frameType(kind))); }

TEST(MessageSetTest, EveryFrameTypeMapsToItsCaseOnEachSide) {
  // (frame type, the client's case, the server's case); "" where that side
  // never sends the type.
  struct Row {
    FrameType type;
    std::string client;
    std::string server;
  };
  using FT = FrameType;
  const std::vector<Row> rows = {
      {FT::hello, "hello", "hello"},
      {FT::auth, "auth", "auth"},
      {FT::session, "", "session"},
      {FT::devices, "", "devices"},
      {FT::devicesDelta, "", "devicesDelta"},
      {FT::descriptors, "descriptors", "descriptors"},
      {FT::subscribe, "subscribe", ""},
      {FT::unsubscribe, "unsubscribe", ""},
      {FT::events, "", "events"},
      {FT::credit, "credit", ""},
      {FT::resync, "resync", ""},
      {FT::stats, "", "stats"},
      {FT::command, "command", ""},
      {FT::commandResult, "", "commandResult"},
      {FT::profile, "profile", "profile"},
      {FT::bye, "bye", "bye"},
      {FT::refusal, "", "refusal"},
      {FT::gap, "", "gap"},
      {FT::captureControl, "captureControl", ""},
      {FT::captureControlResult, "", "captureControlResult"},
      {FT::directAnalysis, "directAnalysis", ""},
      {FT::directAnalysisResult, "", "directAnalysisResult"},
      {FT::files, "files", "files"},
      {FT::transfer, "transfer", ""},
      {FT::transferStatus, "", "transferStatus"},
      {FT::chunk, "chunk", "chunk"},
      {FT::testRun, "testRun", ""},
      {FT::testRunResult, "", "testRunResult"},
  };
  ASSERT_EQ(rows.size(), allFrameTypes().size());
  int clientCases = 0;
  int serverCases = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(name(row.type)));
    const auto client = clientMessageKind(row.type);
    const auto server = serverMessageKind(row.type);
    EXPECT_EQ(client ? clientName(*client) : "", row.client);
    EXPECT_EQ(server ? serverName(*server) : "", row.server);
    if (client) {
      EXPECT_EQ(frameType(*client), row.type);
      ++clientCases;
    }
    if (server) {
      EXPECT_EQ(frameType(*server), row.type);
      ++serverCases;
    }
  }
  EXPECT_EQ(clientCases, 16);
  EXPECT_EQ(serverCases, 19);

  // The cases in their declared order, each example under its own case.
  const std::vector<std::string> clientOrder = {
      "hello",          "auth",    "descriptors", "subscribe",      "unsubscribe", "credit", "resync",  "command",
      "captureControl", "profile", "bye",         "directAnalysis", "files",       "transfer", "chunk", "testRun"};
  const std::vector<std::string> serverOrder = {
      "hello",   "auth",         "session",        "devices", "devicesDelta",         "descriptors", "events",
      "stats",   "commandResult", "captureControlResult", "profile", "refusal", "gap", "bye", "directAnalysisResult",
      "files",   "transferStatus", "chunk",          "testRunResult"};
  const auto client = clientExamples();
  const auto server = serverExamples();
  ASSERT_EQ(client.size(), clientOrder.size());
  ASSERT_EQ(server.size(), serverOrder.size());
  for (std::size_t i = 0; i < client.size(); ++i) {
    EXPECT_EQ(clientName(static_cast<ClientMessage::Kind>(i)), clientOrder[i]);
    EXPECT_EQ(static_cast<std::size_t>(client[i].second.kind()), i);
    EXPECT_EQ(std::string(name(client[i].second.frameType())), client[i].first);
  }
  for (std::size_t i = 0; i < server.size(); ++i) {
    EXPECT_EQ(serverName(static_cast<ServerMessage::Kind>(i)), serverOrder[i]);
    EXPECT_EQ(static_cast<std::size_t>(server[i].second.kind()), i);
    EXPECT_EQ(std::string(name(server[i].second.frameType())), server[i].first);
  }
}

enum class Side { server, client };  // the side that decodes

// The text of the error decoding `frame` on `side` throws, or "decoded".
std::string decodeError(Side side, const Frame& frame) {
  try {
    if (side == Side::server) {
      ClientMessage::decode(frame);
    } else {
      ServerMessage::decode(frame);
    }
    return "decoded";
  } catch (const MessageFailure& f) {
    return f.what();
  } catch (const WireFailure& f) {
    return std::string("wire: ") + f.what();
  }
}

TEST(MessageSetTest, DecodersCheckTypeThenFlagsThenDirectionThenPayload) {
  struct Case {
    Side side;
    std::uint8_t type;
    std::uint8_t flags;
    std::string payload;
    std::string error;
  };
  const std::string flags = "Malformed message: flags on a control message";
  std::vector<Case> cases;
  for (const Side side : {Side::server, Side::client}) {
    // The type byte comes first, whatever the flags.
    cases.push_back({side, 0, 0, "{}", "Unknown message type 0x00."});
    cases.push_back({side, 29, 0, "{}", "Unknown message type 0x1D."});
    cases.push_back({side, 200, 1, "{}", "Unknown message type 0xC8."});
    cases.push_back({side, 255, 0xFF, "", "Unknown message type 0xFF."});
    // Flags on a control frame, even one that travels both ways, and before
    // the direction.
    cases.push_back({side, 26, 1, std::string(28, '\0'), flags});
    cases.push_back({side, 16, 1, R"({"reason":"x"})", flags});
    // A readable payload under a type that travels both ways.
    cases.push_back({side, 16, 0, R"({"reason":"x"})", "decoded"});
    cases.push_back({side, 16, 0, R"({"reason":1})", "Malformed message: JSONError"});
    cases.push_back({side, 26, 0, std::string(27, '\0'), "Malformed message: chunk header"});
    cases.push_back({side, 26, 0, std::string(28, '\0'), "decoded"});
    cases.push_back({side, 26, 0, std::string(1'048'605, '\0'), "Malformed message: chunk too large"});
  }
  // Server: an event batch is never accepted; with flags the flags are named.
  cases.push_back({Side::server, 9, 0, "", "Message events isn't allowed in this direction."});
  cases.push_back({Side::server, 9, 1, "", flags});
  cases.push_back({Side::server, 10, 0, "{}", "Malformed message: JSONError"});
  cases.push_back({Side::server, 10, 0, R"({"batches":1})", "decoded"});
  // Client: an event batch keeps its flags and goes to the codec.
  cases.push_back({Side::client, 13, 0, "{}", "Message command isn't allowed in this direction."});
  cases.push_back({Side::client, 12, 1, "{}", flags});
  cases.push_back({Side::client, 9, 1, "not lzfse", "wire: Malformed message: bad compressed data."});
  cases.push_back({Side::client, 9, 0, "", "wire: Message ended early."});
  // Every type one side alone sends is unexpected at that side.
  for (const FrameType type : allFrameTypes()) {
    const std::string unexpected = "Message " + std::string(name(type)) + " isn't allowed in this direction.";
    if (!clientMessageKind(type)) cases.push_back({Side::server, rawValue(type), 0, "{}", unexpected});
    if (!serverMessageKind(type)) cases.push_back({Side::client, rawValue(type), 0, "{}", unexpected});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.side == Side::server ? "server" : "client") << " type "
                                    << int(c.type) << " flags " << int(c.flags));
    EXPECT_EQ(decodeError(c.side, Frame(c.type, FrameFlags(c.flags), bytesOf(c.payload))), c.error);
  }
}

TEST(MessageSetTest, APayloadUnderAnotherTypeIsRefused) {
  struct Case {
    Side side;
    FrameType type;
    Bytes payload;
    std::string error;
  };
  const std::string json = "Malformed message: JSONError";
  const Bytes chunk = TransferChunk{exampleID(7), 1, 2, {'{', '}'}}.encoded();
  const std::vector<Case> cases = {
      {Side::server, FrameType::resync, jsonPayload(Credit{1}), json},
      {Side::server, FrameType::command, jsonPayload(Bye{"x", true}), json},
      {Side::server, FrameType::subscribe, chunk, json},
      {Side::server, FrameType::captureControl, jsonPayload(DirectAnalysisRequest{1, DirectAnalysisAction::start(1)}),
       json},
      {Side::server, FrameType::chunk, jsonPayload(Credit{1}), "Malformed message: chunk header"},
      {Side::client, FrameType::stats, jsonPayload(GapNotice{1, 1, 2, "x"}), json},
      {Side::client, FrameType::gap, jsonPayload(StatsSample{}), json},
      {Side::client, FrameType::commandResult, jsonPayload(CaptureControlReply{1, true, "", std::nullopt}), json},
      {Side::client, FrameType::events, jsonPayload(Bye{"x", std::nullopt}), "wire: Malformed message: unknown batch version."},
      {Side::client, FrameType::profile, jsonPayload(Refusal{}), json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.type)));
    EXPECT_EQ(decodeError(c.side, Frame(c.type, FrameFlags(), c.payload)), c.error);
  }
}

TEST(MessageSetTest, RequestIDPermissionAndFeatureOfEveryCaseAndAction) {
  using P = PermissionLevel;
  using F = RemoteFeature;
  using CCA = CaptureControlAction;
  using DAA = DirectAnalysisAction;
  using TA = TransferAction;
  using PA = ProfileMessage::Action;
  TransferManifest profiles;
  profiles.kind = RemoteFileKind::profile;
  TransferManifest capture;
  capture.kind = RemoteFileKind::capture;
  struct Row {
    std::string name;
    ClientMessage message;
    std::uint32_t requestID;
    P permission;
    std::optional<F> feature;
  };
  const auto none = std::nullopt;
  const std::vector<Row> rows = {
      {"hello", Hello{}, 0, P::viewOnly, none},
      {"auth", AuthProof{}, 0, P::viewOnly, none},
      {"cached descriptors", DescriptorsRequest{3, 1, false}, 3, P::viewOnly, none},
      {"descriptors read from the device", DescriptorsRequest{4, 1, true}, 4, P::deviceDiagnostics, none},
      {"subscribe", Subscribe{5, {}, false, {}, {}}, 5, P::viewOnly, none},
      {"unsubscribe", Unsubscribe{6}, 6, P::viewOnly, none},
      {"credit", Credit{4294967295u}, 0, P::viewOnly, none},
      {"resync", ResyncRequest{7, 1, 2}, 7, P::viewOnly, none},
      {"command", CommandRequest{8, 1, {}, {}}, 8, P::verifiedCommandExecution, none},
      {"marker", CaptureControlRequest{9, CCA::addMarker("m")}, 9, P::captureControl, none},
      {"start HID", CaptureControlRequest{9, CCA::startHIDListener(1)}, 9, P::captureControl, none},
      {"stop HID", CaptureControlRequest{9, CCA::stopHIDListener(1)}, 9, P::captureControl, none},
      {"start reader", CaptureControlRequest{9, CCA::startInterfaceReader(1)}, 9, P::captureControl,
       F::interfaceReader},
      {"stop reader", CaptureControlRequest{9, CCA::stopInterfaceReader(1, 0)}, 9, P::captureControl,
       F::interfaceReader},
      {"capture status", CaptureControlRequest{9, CCA::status(1)}, 9, P::viewOnly, F::interfaceReader},
      {"list profiles", ProfileMessage{10, PA::list, {}, {}, ""}, 10, P::viewOnly, none},
      {"list result", ProfileMessage{10, PA::listResult, {}, {}, ""}, 10, P::viewOnly, none},
      {"upload profiles", ProfileMessage{10, PA::upload, {}, {}, ""}, 10, P::testAutomation, none},
      {"upload result", ProfileMessage{10, PA::uploadResult, {}, {}, ""}, 10, P::viewOnly, none},
      {"bye", Bye{"x", false}, 0, P::viewOnly, none},
      {"analysis status", DirectAnalysisRequest{11, DAA::status(1)}, 11, P::viewOnly, F::directAnalysis},
      {"analysis start", DirectAnalysisRequest{11, DAA::start(1)}, 11, P::deviceDiagnostics, F::directAnalysis},
      {"analysis cancel", DirectAnalysisRequest{11, DAA::cancel(1)}, 11, P::deviceDiagnostics, F::directAnalysis},
      {"analysis observation",
       DirectAnalysisRequest{11, DAA::addObservation(1, LEDState::noChange, ObservationCause::unknown, "")}, 11,
       P::captureControl, F::directAnalysis},
      {"analysis to discovery", DirectAnalysisRequest{11, DAA::sendToDiscovery(1)}, 11, P::captureControl,
       F::directAnalysis},
      {"files", FileListRequest{12, {}}, 12, P::viewOnly, F::fileExchange},
      {"download", TransferRequest{13, TA{TA::Download{}}}, 13, P::viewOnly, F::fileExchange},
      {"resume", TransferRequest{13, TA{TA::Resume{}}}, 13, P::viewOnly, F::fileExchange},
      {"upload of profiles", TransferRequest{13, TA{TA::Upload{profiles}}}, 13, P::testAutomation, F::fileExchange},
      {"upload of a capture", TransferRequest{13, TA{TA::Upload{capture}}}, 13, P::captureControl, F::fileExchange},
      {"resume upload", TransferRequest{13, TA{TA::ResumeUpload{}}}, 13, P::captureControl, F::fileExchange},
      {"transfer credit", TransferRequest{13, TA{TA::Credit{}}}, 13, P::viewOnly, F::fileExchange},
      {"done", TransferRequest{13, TA{TA::Done{}}}, 13, P::viewOnly, F::fileExchange},
      {"cancel", TransferRequest{13, TA{TA::Cancel{}}}, 13, P::viewOnly, F::fileExchange},
      {"transfer status", TransferRequest{13, TA{TA::Status{}}}, 13, P::viewOnly, F::fileExchange},
      {"chunk", TransferChunk{exampleID(1), 7, 9, {1}}, 0, P::captureControl, F::fileExchange},
      {"list tests", TestRunRequest{14, TestRunAction::list()}, 14, P::viewOnly, F::remoteTests},
      {"start test", TestRunRequest{14, TestRunAction::start({}, 1)}, 14, P::testAutomation, F::remoteTests},
      {"stop test", TestRunRequest{14, TestRunAction::stop("x")}, 14, P::viewOnly, F::remoteTests},
  };
  std::unordered_set<int> casesSeen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.message.requestID(), row.requestID);
    EXPECT_EQ(row.message.requiredPermission(), row.permission);
    EXPECT_EQ(row.message.feature(), row.feature);
    casesSeen.insert(static_cast<int>(row.message.kind()));
  }
  EXPECT_EQ(casesSeen.size(), 16u);
}

TEST(MessageSetTest, EveryCaseRoundTripsThroughItsFrame) {
  for (const auto& [caseName, message] : clientExamples()) {
    SCOPED_TRACE("client " + caseName);
    const Frame frame = message.frame();
    EXPECT_EQ(frame.rawType, rawValue(message.frameType()));
    EXPECT_TRUE(frame.flags.isEmpty());
    const ClientMessage back = ClientMessage::decode(frame);
    EXPECT_EQ(back, message);
    EXPECT_EQ(hashValue(back), hashValue(message));
    // The server cannot take what the client sends unless the type travels
    // both ways.
    if (!serverMessageKind(message.frameType())) {
      EXPECT_EQ(decodeError(Side::client, frame), "Message " + caseName + " isn't allowed in this direction.");
    }
  }
  for (const auto& [caseName, message] : serverExamples()) {
    SCOPED_TRACE("server " + caseName);
    for (const bool compress : {false, true}) {
      const Frame frame = message.frame(compress);
      EXPECT_EQ(frame.rawType, rawValue(message.frameType()));
      // Only an event batch may carry a flag (this side's codec sends them
      // uncompressed).
      EXPECT_TRUE(frame.flags.isEmpty());
      const ServerMessage back = ServerMessage::decode(frame);
      EXPECT_EQ(back, message);
      EXPECT_EQ(hashValue(back), hashValue(message));
    }
    EXPECT_EQ(message.isExtension(), caseName == "directAnalysisResult" || caseName == "files" ||
                                         caseName == "transferStatus" || caseName == "chunk" ||
                                         caseName == "testRunResult");
  }
  // A chunk framed straight from its bytes is the encoder's frame.
  const TransferChunk chunk{exampleID(7), 1, 4096, {1, 2, 3}};
  EXPECT_EQ(ClientMessage(chunk).frame(), Frame(FrameType::chunk, FrameFlags(), chunk.encoded()));
  EXPECT_EQ(ServerMessage(chunk).frame(true), Frame(26, FrameFlags(), chunk.encoded()));
}

TEST(MessageSetTest, MessagesAreEqualByCaseAndPayload) {
  std::unordered_set<ClientMessage> client;
  for (const auto& example : clientExamples()) client.insert(example.second);
  EXPECT_EQ(client.size(), 16u);
  std::unordered_set<ServerMessage> server;
  for (const auto& example : serverExamples()) server.insert(example.second);
  EXPECT_EQ(server.size(), 19u);
  EXPECT_EQ(ClientMessage(Credit{1}), ClientMessage(Credit{1}));
  EXPECT_NE(ClientMessage(Credit{1}), ClientMessage(Credit{2}));
  EXPECT_NE(ClientMessage(Unsubscribe{1}), ClientMessage(Credit{1}));
  EXPECT_EQ(ClientMessage(Credit{1}).get<Credit>()->batches, 1u);
  EXPECT_EQ(ClientMessage(Credit{1}).get<Bye>(), nullptr);
}

TEST(MessageSetTest, EncodingFailsOnSizeAndUnwritableNumbersWithoutAFrame) {
  ProfileMessage tooLong{1, ProfileMessage::Action::uploadResult, std::nullopt, {}, std::string(4'194'304, 'a')};
  try {
    ServerMessage(tooLong).frame();
    ADD_FAILURE() << "framed";
  } catch (const FrameFailure& f) {
    // The length of the whole text.
    const std::string around = R"({"action":"uploadResult","message":"","profiles":[],"requestID":1})";
    EXPECT_EQ(f.error, FrameError::tooLarge(static_cast<std::int64_t>(around.size() + tooLong.message.size())));
  }
  try {
    ClientMessage(TransferChunk{exampleID(1), 0, 0, Bytes(1'048'577, 0)}).frame();
    ADD_FAILURE() << "framed";
  } catch (const FrameFailure& f) {
    EXPECT_EQ(f.error, FrameError::tooLarge(1'048'577));
  }
  StatsSample stats;
  stats.interval = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(ServerMessage(stats).frame(), json::JSONFailure);
  EventBatch batch;
  batch.events.resize(4097);
  EXPECT_THROW(ServerMessage(batch).frame(), WireFailure);
}

}  // namespace pollwick::remote_wire_message_set_test
