// The fuzz targets of the message decoders and of the payload records start
// from what the encoders write: every case of each side as its frame (behind
// the side byte, the type byte and the flags), and each record of the
// stream-control, command, capture-control, profile, refusal and bye
// messages as its payload (behind the byte that picks its reader). The test
// checks that the checked-in seeds are still what the encoders write;
// POLLWICK_WRITE_FUZZ_SEEDS=1 writes them again.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "message_examples.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "test_paths.hpp"

namespace pollwick::remote_wire_message_fuzz_seeds_test {

using remote_wire_testing::clientExamples;
using remote_wire_testing::serverExamples;

using Seeds = std::vector<std::pair<std::string, Bytes>>;

Bytes frameSeed(std::uint8_t side, const Frame& frame) {
  Bytes out{side, frame.rawType, frame.flags.rawValue};
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

Seeds messageSeeds() {
  Seeds seeds;
  for (const auto& [name, message] : clientExamples()) seeds.emplace_back("client_" + name, frameSeed(0, message.frame()));
  for (const auto& [name, message] : serverExamples()) seeds.emplace_back("server_" + name, frameSeed(1, message.frame()));
  return seeds;
}

template <class R>
std::pair<std::string, Bytes> payloadSeed(std::string name, std::uint8_t reader, const R& record) {
  Bytes out{reader};
  const Bytes payload = jsonPayload(record);
  out.insert(out.end(), payload.begin(), payload.end());
  return {std::move(name), out};
}

Seeds payloadSeeds() {
  Seeds seeds;
  for (const auto& [name, message] : clientExamples()) {
    const auto& p = message.payload;
    if (const auto* r = std::get_if<Subscribe>(&p)) seeds.push_back(payloadSeed("subscribe", 7, *r));
    if (const auto* r = std::get_if<Unsubscribe>(&p)) seeds.push_back(payloadSeed("unsubscribe", 8, *r));
    if (const auto* r = std::get_if<Credit>(&p)) seeds.push_back(payloadSeed("credit", 9, *r));
    if (const auto* r = std::get_if<ResyncRequest>(&p)) seeds.push_back(payloadSeed("resync", 10, *r));
    if (const auto* r = std::get_if<CommandRequest>(&p)) seeds.push_back(payloadSeed("command", 13, *r));
    if (const auto* r = std::get_if<CaptureControlRequest>(&p)) seeds.push_back(payloadSeed("capture_control", 15, *r));
    if (const auto* r = std::get_if<ProfileMessage>(&p)) seeds.push_back(payloadSeed("profile_upload", 17, *r));
    if (const auto* r = std::get_if<Bye>(&p)) seeds.push_back(payloadSeed("bye_client", 19, *r));
  }
  for (const auto& [name, message] : serverExamples()) {
    const auto& p = message.payload;
    if (const auto* r = std::get_if<GapNotice>(&p)) seeds.push_back(payloadSeed("gap", 11, *r));
    if (const auto* r = std::get_if<StatsSample>(&p)) seeds.push_back(payloadSeed("stats", 12, *r));
    if (const auto* r = std::get_if<CommandReply>(&p)) seeds.push_back(payloadSeed("command_reply", 14, *r));
    if (const auto* r = std::get_if<CaptureControlReply>(&p)) {
      seeds.push_back(payloadSeed("capture_control_reply", 16, *r));
    }
    if (const auto* r = std::get_if<ProfileMessage>(&p)) seeds.push_back(payloadSeed("profile_list_result", 17, *r));
    if (const auto* r = std::get_if<Refusal>(&p)) seeds.push_back(payloadSeed("refusal", 18, *r));
    if (const auto* r = std::get_if<Bye>(&p)) seeds.push_back(payloadSeed("bye_server", 19, *r));
  }
  return seeds;
}

void expectSeeds(const std::string& target, const Seeds& seeds) {
  const std::filesystem::path folder = testing::sourceDir() / "fuzz" / "corpus" / target;
  const char* write = std::getenv("POLLWICK_WRITE_FUZZ_SEEDS");
  const bool rewrite = write != nullptr && std::string(write) == "1";
  if (rewrite) std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    const std::filesystem::path file = folder / (name + ".bin");
    if (rewrite) writeFileAtomically(file, bytes);
    EXPECT_EQ(readFileLimited(file, 1 << 20), bytes) << file << " (POLLWICK_WRITE_FUZZ_SEEDS=1 writes it again)";
  }
}

TEST(RemoteMessageFuzzSeeds, AreWhatTheEncodersWrite) {
  const Seeds messages = messageSeeds();
  EXPECT_EQ(messages.size(), 35u);
  expectSeeds("remote_messages", messages);
  const Seeds payloads = payloadSeeds();
  EXPECT_EQ(payloads.size(), 15u);
  expectSeeds("remote_payloads", payloads);
}

}  // namespace pollwick::remote_wire_message_fuzz_seeds_test
