// The protocol's constants, the permission levels with their texts, and the
// handshake records in JSON.

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::remote_wire_handshake_test {

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Hello clientHello() {
  Hello h;
  h.protocolMinor = RemoteLab::protocolMinorVersion;
  h.appVersion = "2.4";
  h.name = "Lab iPad";
  h.platform = "iPadOS";
  h.capabilities = RemoteLab::capabilities();
  h.mode = HelloMode::pair;
  for (int i = 0; i < 32; ++i) h.nonce.push_back(static_cast<std::uint8_t>(255 - i));
  h.publicKey.assign(65, 0x04);
  return h;
}

TEST(RemoteLabTest, Constants) {
  EXPECT_EQ(RemoteLab::protocolVersion, 1);
  EXPECT_EQ(RemoteLab::protocolMinorVersion, 1);
  EXPECT_EQ(RemoteLab::bonjourType, "_pollwick-lab._tcp");
  EXPECT_EQ(RemoteLab::bonjourDomain, "local.");
  EXPECT_EQ(RemoteLab::capabilities(),
            (std::vector<std::string>{"events-v1", "lzfse", "directAnalysis-v1", "interfaceReader-v1",
                                      "fileExchange-v1", "remoteTests-v1"}));
  EXPECT_EQ(remoteFeatureFromRaw("fileExchange"), RemoteFeature::fileExchange);
  EXPECT_EQ(remoteFeatureFromRaw("FileExchange"), std::nullopt);
}

TEST(PermissionLevelTest, TableOfLevels) {
  struct Row {
    PermissionLevel level;
    std::int64_t raw;
    const char* title;
    const char* summary;
  };
  const Row rows[] = {
      {PermissionLevel::viewOnly, 0, "View Only",
       "Device list, cached descriptors, the live transfer stream, statistics and downloads of the computer's files. "
       "Nothing is sent to a device."},
      {PermissionLevel::captureControl, 1, "Capture Control",
       "Also: timeline markers, the HID listener and the interface reader on the computer, LED observations, and "
       "sending notes, annotations and discovery sessions to the computer."},
      {PermissionLevel::deviceDiagnostics, 2, "Device Diagnostics",
       "Also: read descriptors from the device and run the computer's read-only Direct Device Analysis."},
      {PermissionLevel::verifiedCommandExecution, 3, "Verified Command Execution",
       "Also: send documented or verified commands from the computer's profiles. Every send still passes the computer's "
       "command safety checks."},
      {PermissionLevel::testAutomation, 4, "Test Automation",
       "Also: run the computer's test sequences and add device profiles to the computer's library. Imported commands lose "
       "their verified status until checked on the computer."},
  };
  ASSERT_EQ(allPermissionLevels().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(allPermissionLevels()[i], r.level);
    EXPECT_EQ(rawValue(r.level), r.raw);
    EXPECT_EQ(permissionLevelFromRaw(r.raw), r.level);
    EXPECT_EQ(title(r.level), r.title);
    EXPECT_EQ(summary(r.level), r.summary);
  }
  EXPECT_EQ(permissionLevelFromRaw(5), std::nullopt);
  EXPECT_EQ(permissionLevelFromRaw(-1), std::nullopt);
  EXPECT_LT(PermissionLevel::viewOnly, PermissionLevel::captureControl);
  EXPECT_LT(PermissionLevel::captureControl, PermissionLevel::deviceDiagnostics);
  EXPECT_GE(PermissionLevel::testAutomation, PermissionLevel::verifiedCommandExecution);
}

TEST(HelloModeTest, RawValues) {
  EXPECT_EQ(rawValue(HelloMode::pair), "pair");
  EXPECT_EQ(rawValue(HelloMode::session), "session");
  EXPECT_EQ(helloModeFromRaw("session"), HelloMode::session);
  EXPECT_EQ(helloModeFromRaw("Session"), std::nullopt);
  EXPECT_EQ(helloModeFromRaw(""), std::nullopt);
}

TEST(HelloTest, RoundTripsWithBytesAsBase64) {
  const Hello hello = clientHello();
  const std::string text = textOf(jsonPayload(hello));
  EXPECT_NE(text.find(R"("nonce":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("mode":"pair")"), std::string::npos);
  EXPECT_NE(text.find(R"("protocolMinor":1)"), std::string::npos);
  const Hello back = fromJSONPayload<Hello>(jsonPayload(hello));
  EXPECT_EQ(back, hello);
  EXPECT_EQ(hashValue(back), hashValue(hello));
  EXPECT_TRUE(back.hasCapability("lzfse"));
  EXPECT_FALSE(back.hasCapability("lzfse-v1"));
}

TEST(HelloTest, EmptyOptionalsAreLeftOut) {
  Hello hello = clientHello();
  hello.protocolMinor.reset();
  hello.mode.reset();
  const std::string text = textOf(jsonPayload(hello));
  EXPECT_EQ(text.find("protocolMinor"), std::string::npos);
  EXPECT_EQ(text.find("mode"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_EQ(fromJSONPayload<Hello>(jsonPayload(hello)), hello);
}

TEST(HelloTest, EveryFieldCountsForEqualityAndHash) {
  const Hello base = clientHello();
  std::vector<Hello> variants(9, base);
  variants[0].protocolVersion = 2;
  variants[1].protocolMinor.reset();
  variants[2].appVersion = "2.5";
  variants[3].name = "Other";
  variants[4].platform = "macOS";
  variants[5].capabilities.pop_back();
  variants[6].mode = HelloMode::session;
  variants[7].nonce.back() ^= 1;
  variants[8].publicKey.pop_back();
  std::unordered_set<Hello> set{base};
  for (const auto& v : variants) {
    EXPECT_NE(v, base);
    set.insert(v);
  }
  EXPECT_EQ(set.size(), 10u);
}

TEST(AuthProofTest, RoundTrips) {
  AuthProof proof;
  proof.mac.assign(32, 0xA5);
  EXPECT_EQ(textOf(jsonPayload(proof)), R"({"mac":"paWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaU="})");
  EXPECT_EQ(fromJSONPayload<AuthProof>(jsonPayload(proof)), proof);
}

TEST(SessionInfoTest, RoundTripsWithPermissionAsNumber) {
  SessionInfo info;
  info.sessionID = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  info.permission = PermissionLevel::verifiedCommandExecution;
  info.serverName = "Studio Mac";
  info.serverFingerprint = "0123456789abcdef0123456789abcdef";
  info.streamEpoch = UUID::random();
  info.payloadsShared = true;
  const std::string text = textOf(jsonPayload(info));
  EXPECT_EQ(text.rfind(R"({"payloadsShared":true,"permission":3,"serverFingerprint":"0123456789abcdef0123456789abcdef",)"
                       R"("serverName":"Studio Mac","sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","streamEpoch":")",
                       0),
            0u)
      << text;
  EXPECT_EQ(fromJSONPayload<SessionInfo>(jsonPayload(info)), info);
  for (const PermissionLevel level : allPermissionLevels()) {
    info.permission = level;
    EXPECT_EQ(fromJSONPayload<SessionInfo>(jsonPayload(info)).permission, level);
  }
}

}  // namespace pollwick::remote_wire_handshake_test
