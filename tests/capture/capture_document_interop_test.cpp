// Other programs read what Pollwick writes: Python's json and csv modules and
// jq read back a capture document and a transfer CSV.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/files.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

bool haveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The command's standard output; fails the test when it does not exit with 0.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "could not run " << command;
    return out;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class CaptureDocumentInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"python3", "jq"}) {
      if (!haveTool(tool)) {
        POLLWICK_SKIP_FOR_WANT(tool << " is not installed");
      }
    }
    folder_ = makePrivateTemporaryFolder("pollwick-interop-");
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
};

std::vector<TransferEvent> sampleTransfers() {
  std::vector<TransferEvent> events;
  const char* labels[] = {"Pad, left", "5\" \"Pad\"", "line\nbreak", "crlf\r\nend", "=1+2", "Ünïcødé 😀 a/b \t\x7f"};
  std::uint64_t id = 1;
  for (const char* label : labels) {
    TransferEvent e;
    e.id = id++;
    e.timestamp = 0.125 * static_cast<double>(id);
    e.deviceKey = std::string("usb:") + label;
    e.deviceLabel = label;
    e.interfaceNumber = std::int64_t{1};
    e.endpointAddress = std::uint8_t{0x81};
    e.direction = TransferDirection::deviceToHost;
    e.transferType = TransferType::bulk;
    e.requestedLength = std::int64_t{512};
    e.actualLength = std::int64_t{3};
    e.payload = PayloadState::captured({0xDE, 0xAD, 0x01}, 512);
    e.status = CompletionStatus::success;
    e.duration = 0.0015;
    e.source = CaptureSourceKind::captureFile;
    e.origin = "usbmon";
    e.wallClock = Date::fromUnixSeconds(1767225600);
    events.push_back(std::move(e));
  }
  events[0].setup = SetupPacket{0x80, 6, 0x0100, 0, 18};
  events[1].payload = PayloadState::withheld("biometric");
  events[2].statusCode = -32;
  events[3].duration = Observed<double>::notSupported();
  return events;
}

TEST_F(CaptureDocumentInteropTest, PythonAndJqReadTheDocumentAsWritten) {
  std::vector<TransferPointer> events;
  std::map<std::string, std::string> devices;
  for (auto& e : sampleTransfers()) {
    devices[e.deviceKey.str()] = e.deviceLabel.str();
    events.push_back(std::make_shared<const TransferEvent>(std::move(e)));
  }
  const auto doc = CaptureDocument::make(UUID::random(), "Interop / test", CaptureDocument::Role::imported,
                                         Date::fromUnixSeconds(1767225600), "Pollwick 1.0",
                                         {CaptureSourceKind::captureFile}, devices, events,
                                         {CaptureMarker{UUID::random(), 0.5, "mark", "note \"quoted\""}}, 2, {"n1"});
  const auto path = folder_ / "capture.pollwickcapture";
  writeFileAtomically(path, doc.encoded());

  // Python reads it, and writing it again compactly with sorted keys gives
  // the same bytes: no blank, no line break, keys in order at every level.
  const std::string script =
      "import json,sys\n"
      "text=open(sys.argv[1],encoding='utf-8').read()\n"
      "obj=json.loads(text)\n"
      "again=json.dumps(obj,sort_keys=True,separators=(',',':'),ensure_ascii=False)\n"
      "print('same' if again==text else 'differs:\\n'+again+'\\n'+text)\n"
      "print(obj['events'][5]['deviceLabel']==" + std::string("'\\u00dcn\\u00efc\\u00f8d\\u00e9 \\U0001F600 a/b \\t\\x7f'") + ")\n";
  writeFileAtomically(folder_ / "check.py", script);
  EXPECT_EQ(run("python3 " + quoted(folder_ / "check.py") + " " + quoted(path)), "same\nTrue\n");

  EXPECT_EQ(run("jq -r 'keys_unsorted | join(\",\")' " + quoted(path)),
            "createdAt,devices,droppedCount,events,format,formatVersion,generator,id,markers,name,notes,role,sources\n");
  EXPECT_EQ(run("jq '[.. | objects | (keys_unsorted == keys)] | all' " + quoted(path)), "true\n");
  EXPECT_EQ(run("jq -r '.events[1].deviceLabel, .events[0].setup.wValue, .markers[0].note' " + quoted(path)),
            "5\" \"Pad\"\n256\nnote \"quoted\"\n");
  EXPECT_EQ(run("wc -l < " + quoted(path)), "0\n");
}

TEST_F(CaptureDocumentInteropTest, PythonsCSVReaderGetsEveryField) {
  const auto events = sampleTransfers();
  const auto path = folder_ / "pollwick-transfers.csv";
  writeFileAtomically(path, TransferCSV::make(events));
  const std::string script =
      "import csv,json,sys\n"
      "with open(sys.argv[1],newline='',encoding='utf-8') as f: rows=list(csv.reader(f))\n"
      "print(json.dumps(rows))\n";
  writeFileAtomically(folder_ / "read_csv.py", script);
  const json::Value rows = json::parse(run("python3 " + quoted(folder_ / "read_csv.py") + " " + quoted(path)));
  ASSERT_EQ(rows.size(), events.size() + 1);
  EXPECT_EQ(rows[0].get<std::vector<std::string>>(),
            (std::vector<std::string>{"event_id", "timestamp_s", "device", "interface", "endpoint", "direction", "type",
                                      "setup", "requested_length", "actual_length", "status", "status_code",
                                      "duration_ms", "source", "payload"}));
  EXPECT_EQ(rows[1].get<std::vector<std::string>>(),
            (std::vector<std::string>{"1", "0.250000", "Pad, left", "1", "0x81", "IN", "bulk", "8006000100001200", "512",
                                      "3", "success", "", "1.500", "captureFile", "DEAD01…(512 bytes)"}));
  const std::string labels[] = {"Pad, left", "5\" \"Pad\"", "line\nbreak", "crlf\r\nend", "'=1+2",
                                "Ünïcødé 😀 a/b \t\x7f"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(rows[i + 1].size(), 15u);
    EXPECT_EQ(rows[i + 1][2].get<std::string>(), labels[i]);
  }
  EXPECT_EQ(rows[2][14].get<std::string>(), "withheld");
  EXPECT_EQ(rows[3][11].get<std::string>(), "-32");
  EXPECT_EQ(rows[4][12].get<std::string>(), "not_supported");
}

}  // namespace
}  // namespace pollwick
