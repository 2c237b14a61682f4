// Transfer requests and status reports: every action and phase in its exact
// JSON, both ways, the single-key rule, and the three small operations.

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick::remote_wire_transfer_messages_test {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const UUID id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const std::string idText = "\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"";
const std::string hashA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TransferManifest profileManifest() {
  TransferManifest m;
  m.transferID = id;
  m.kind = RemoteFileKind::profile;
  m.name = "Pad";
  m.note = "";
  m.files = {TransferFile{"pad.json", 12, hashA}};
  return m;
}
const std::string manifestText = R"({"files":[{"byteCount":12,"path":"pad.json","sha256":")" + hashA +
                                 R"("}],"kind":"profile","name":"Pad","note":"","transferID":)" + idText + "}";

template <class R>
R read(std::string_view text) {
  const json::Value value = json::parse(text);
  return R::readJSON(json::In(value));
}

template <class R>
std::string written(const R& record) {
  return textOf(jsonPayload(record));
}

TEST(TransferActionTest, EveryCaseInItsExactForm) {
  struct Case {
    TransferAction action;
    std::string text;
    PermissionLevel permission;
  };
  TransferManifest capture = profileManifest();
  capture.kind = RemoteFileKind::capture;
  const std::vector<Case> cases = {
      {{TransferAction::Download{id, "capture:17"}},
       R"({"download":{"fileID":"capture:17","transferID":)" + idText + "}}", PermissionLevel::viewOnly},
      {{TransferAction::Resume{id, 2, 9'007'199'254'740'993}},
       R"({"resume":{"fileIndex":2,"offset":9007199254740993,"transferID":)" + idText + "}}",
       PermissionLevel::viewOnly},
      {{TransferAction::Upload{profileManifest()}}, R"({"upload":{"_0":)" + manifestText + "}}",
       PermissionLevel::testAutomation},
      {{TransferAction::ResumeUpload{id}}, R"({"resumeUpload":{"transferID":)" + idText + "}}",
       PermissionLevel::captureControl},
      {{TransferAction::Credit{id, 4'294'967'295u}},
       R"({"credit":{"chunks":4294967295,"transferID":)" + idText + "}}", PermissionLevel::viewOnly},
      {{TransferAction::Done{id, false}}, R"({"done":{"transferID":)" + idText + R"(,"verified":false}})",
       PermissionLevel::viewOnly},
      {{TransferAction::Cancel{id, "Stopped on the iPad."}},
       R"({"cancel":{"reason":"Stopped on the iPad.","transferID":)" + idText + "}}", PermissionLevel::viewOnly},
      {{TransferAction::Status{id}}, R"({"status":{"transferID":)" + idText + "}}", PermissionLevel::viewOnly},
  };
  ASSERT_EQ(cases.size(), 8u);
  std::unordered_set<TransferAction> all;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.action.kind()), i);
    EXPECT_EQ(written(c.action), c.text);
    EXPECT_EQ(read<TransferAction>(c.text), c.action) << c.text;
    EXPECT_EQ(c.action.transferID(), id);
    EXPECT_EQ(c.action.requiredPermission(), c.permission) << c.text;
    EXPECT_EQ(c.text.find(std::string("\"") + std::string(c.action.caseName()) + "\""), 1u);
    all.insert(c.action);
  }
  EXPECT_EQ(all.size(), cases.size());
  EXPECT_EQ(TransferAction{TransferAction::Upload{capture}}.requiredPermission(), PermissionLevel::captureControl);
  // An upload names its transfer by the manifest.
  TransferManifest other = profileManifest();
  other.transferID = UUID{};
  EXPECT_EQ(TransferAction{TransferAction::Upload{other}}.transferID(), UUID{});
}

TEST(TransferPhaseTest, EveryCaseInItsExactForm) {
  struct Case {
    TransferPhase phase;
    std::string text;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {{TransferPhase::Manifest{profileManifest()}}, R"({"manifest":{"_0":)" + manifestText + "}}", false},
      {{TransferPhase::SendFrom{1, 262144}}, R"({"sendFrom":{"fileIndex":1,"offset":262144}})", false},
      {{TransferPhase::Credit{8}}, R"({"credit":{"_0":8}})", false},
      {{TransferPhase::Received{}}, R"({"received":{}})", false},
      {{TransferPhase::AwaitingAcceptance{"Waiting for the Mac."}},
       R"({"awaitingAcceptance":{"_0":"Waiting for the Mac."}})", false},
      {{TransferPhase::Accepted{"Added."}}, R"({"accepted":{"_0":"Added."}})", true},
      {{TransferPhase::Declined{"No."}}, R"({"declined":{"_0":"No."}})", true},
      {{TransferPhase::Failed{"Disk full."}}, R"({"failed":{"_0":"Disk full."}})", true},
      {{TransferPhase::Cancelled{""}}, R"({"cancelled":{"_0":""}})", true},
  };
  ASSERT_EQ(cases.size(), 9u);
  std::unordered_set<TransferPhase> all;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.phase.kind()), i);
    EXPECT_EQ(written(c.phase), c.text);
    EXPECT_EQ(read<TransferPhase>(c.text), c.phase) << c.text;
    EXPECT_EQ(c.phase.isTerminal(), c.terminal) << c.text;
    all.insert(c.phase);
  }
  EXPECT_EQ(all.size(), cases.size());
  // Five cases carry a text each; the same text in two of them differs.
  EXPECT_NE(TransferPhase{TransferPhase::Accepted{"x"}}, TransferPhase{TransferPhase::Declined{"x"}});
  EXPECT_NE(hashValue(TransferPhase{TransferPhase::Accepted{"x"}}), hashValue(TransferPhase{TransferPhase::Declined{"x"}}));
}

TEST(TransferRequestTest, RoundTripsAndGoldenText) {
  const TransferRequest request{7, {TransferAction::Credit{id, 8}}};
  const std::string text = R"({"action":{"credit":{"chunks":8,"transferID":)" + idText + R"(}},"requestID":7})";
  EXPECT_EQ(written(request), text);
  EXPECT_EQ(fromJSONPayload<TransferRequest>(bytesOf(text)), request);
  EXPECT_EQ(hashValue(fromJSONPayload<TransferRequest>(bytesOf(text))), hashValue(request));
}

TEST(TransferStatusTest, RoundTripsAndGoldenText) {
  const TransferStatus status{3, id, {TransferPhase::AwaitingAcceptance{"Waiting for the Mac's user."}}};
  const std::string text = R"({"phase":{"awaitingAcceptance":{"_0":"Waiting for the Mac's user."}},"requestID":3,)"
                           R"("transferID":)" + idText + "}";
  EXPECT_EQ(written(status), text);
  EXPECT_EQ(fromJSONPayload<TransferStatus>(bytesOf(text)), status);
  // A report of the server's own accord carries 0.
  const TransferStatus pushed{0, id, {TransferPhase::Accepted{"Added to the library."}}};
  EXPECT_EQ(fromJSONPayload<TransferStatus>(jsonPayload(pushed)), pushed);
  EXPECT_NE(written(pushed).find(R"("requestID":0)"), std::string::npos);
}

TEST(TransferEnumJSONTest, OddButReadable) {
  // Members that name no case, and extra members inside a case, are ignored.
  EXPECT_EQ(read<TransferPhase>(R"({"received":{"extra":1}})"), TransferPhase{TransferPhase::Received{}});
  EXPECT_EQ(read<TransferPhase>(R"({"note":"x","credit":{"_0":8,"more":[]}})"), TransferPhase{TransferPhase::Credit{8}});
  EXPECT_EQ(read<TransferAction>(R"({"status":{"transferID":)" + idText + R"(},"unlisted":{}})"),
            TransferAction{TransferAction::Status{id}});
  // A lower-case UUID reads as the same transfer.
  EXPECT_EQ(read<TransferAction>(R"({"status":{"transferID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}})"),
            TransferAction{TransferAction::Status{id}});
  EXPECT_EQ(read<TransferAction>(R"({"done":{"transferID":)" + idText + R"(,"verified":false}})"),
            (TransferAction{TransferAction::Done{id, false}}));
}

TEST(TransferEnumJSONTest, RefusedWithClearErrors) {
  struct Case {
    std::string name;
    std::function<void()> read;
    std::string error;
  };
  const auto action = [](std::string text) { return [text] { read<TransferAction>(text); }; };
  const auto phase = [](std::string text) { return [text] { read<TransferPhase>(text); }; };
  const std::string keys = "has the wrong type: Invalid number of keys found, expected one.";
  const std::vector<Case> cases = {
      {"a phase's credit as an action", action(R"({"credit":{"_0":8}})"),
       "The value at “credit” is missing the key “transferID”."},
      {"an action's credit as a phase", phase(R"({"credit":{"chunks":8,"transferID":)" + idText + "}}"),
       "The value at “credit” is missing the key “_0”."},
      {"two case keys", action(R"({"status":{"transferID":)" + idText + R"(},"cancel":{}})"), "The data " + keys},
      {"no case key", action(R"({"unlisted":{}})"), "The data " + keys},
      {"empty object", phase("{}"), "The data " + keys},
      {"not an object", phase(R"("received")"), "The data has the wrong type: expected an object, found a string."},
      {"case value not an object", phase(R"({"received":[]})"),
       "The value at “received” has the wrong type: expected an object, found an array."},
      {"case value null", phase(R"({"received":null})"),
       "The value at “received” has the wrong type: expected an object, found null."},
      {"resume without fileIndex", action(R"({"resume":{"offset":0,"transferID":)" + idText + "}}"),
       "The value at “resume” is missing the key “fileIndex”."},
      {"status with its deviceID missing", action(R"({"status":{}})"),
       "The value at “status” is missing the key “transferID”."},
      {"credit over 32 bits", action(R"({"credit":{"chunks":4294967296,"transferID":)" + idText + "}}"),
       "The value at “credit.chunks” has the wrong type"},
      {"negative credit phase", phase(R"({"credit":{"_0":-1}})"), "The value at “credit._0” has the wrong type"},
      {"verified as a number", action(R"({"done":{"transferID":)" + idText + R"(,"verified":1}})"),
       "The value at “done.verified” has the wrong type"},
      {"offset as a fraction", phase(R"({"sendFrom":{"fileIndex":0,"offset":1.5}})"),
       "The value at “sendFrom.offset” has the wrong type"},
      {"failure text as a number", phase(R"({"failed":{"_0":5}})"), "The value at “failed._0” has the wrong type"},
      {"bad UUID", action(R"({"status":{"transferID":"nope"}})"), "The value at “status.transferID” is damaged"},
      {"upload manifest missing", action(R"({"upload":{}})"), "The value at “upload” is missing the key “_0”."},
      {"upload manifest without kind",
       action(R"({"upload":{"_0":{"files":[],"name":"","note":"","transferID":)" + idText + "}}}"),
       "The value at “upload._0” is missing the key “kind”."},
      {"request without requestID", [] { read<TransferRequest>(R"({"action":{"status":{}}})"); },
       "The data is missing the key “requestID”."},
      {"request ID over 32 bits",
       [] { read<TransferRequest>(R"({"action":{"status":{"transferID":)" + idText + R"(}},"requestID":-1})"); },
       "The value at “requestID” has the wrong type"},
      {"status without transferID", [] { read<TransferStatus>(R"({"phase":{"received":{}},"requestID":1})"); },
       "The data is missing the key “transferID”."},
      {"status without phase", [] { read<TransferStatus>(R"({"requestID":1,"transferID":)" + idText + "}"); },
       "The data is missing the key “phase”."},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.name;
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.message().rfind(c.error, 0), 0u) << c.name << ": " << f.error.message();
    }
  }
  // Through the payload layer, every one is the same malformed message.
  try {
    fromJSONPayload<TransferRequest>(bytesOf(R"({"action":{"credit":{"_0":8}},"requestID":1})"));
    ADD_FAILURE();
  } catch (const MessageFailure& f) {
    EXPECT_EQ(f.error.message(), "Malformed message: JSONError");
  }
}

}  // namespace pollwick::remote_wire_transfer_messages_test
