// The optional features and when a peer's Hello offers them, the failure
// value, the nine file kinds with their directions and permissions, and how
// a file-list request is answered.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/remote_file_kind.hpp"
#include "pollwick/remote_wire/remote_lab_failure.hpp"

namespace pollwick::remote_wire_features_test {

TEST(RemoteFeatureTest, TableOfFeatures) {
  struct Row {
    RemoteFeature feature;
    const char* raw;
    const char* title;
    const char* updateMac;
  };
  const Row rows[] = {
      {RemoteFeature::directAnalysis, "directAnalysis", "Direct Analysis through the computer",
       "Direct Analysis through the computer needs a newer Pollwick on the computer (Remote Lab 1.1). Update Pollwick on the "
       "computer."},
      {RemoteFeature::interfaceReader, "interfaceReader", "Interface reader control",
       "Interface reader control needs a newer Pollwick on the computer (Remote Lab 1.1). Update Pollwick on the computer."},
      {RemoteFeature::fileExchange, "fileExchange", "File exchange",
       "File exchange needs a newer Pollwick on the computer (Remote Lab 1.1). Update Pollwick on the computer."},
      {RemoteFeature::remoteTests, "remoteTests", "Remote test runs",
       "Remote test runs needs a newer Pollwick on the computer (Remote Lab 1.1). Update Pollwick on the computer."},
  };
  ASSERT_EQ(allRemoteFeatures().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(allRemoteFeatures()[i], r.feature);
    EXPECT_EQ(rawValue(r.feature), r.raw);
    EXPECT_EQ(remoteFeatureFromRaw(r.raw), r.feature);
    EXPECT_EQ(title(r.feature), r.title);
    EXPECT_EQ(minimumMinor(r.feature), 1);
    EXPECT_EQ(updateMacMessage(r.feature), r.updateMac);
  }
  EXPECT_EQ(remoteFeatureFromRaw("FileExchange"), std::nullopt);
  EXPECT_EQ(remoteFeatureFromRaw("fileExchange-v1"), std::nullopt);
  EXPECT_EQ(remoteFeatureFromRaw(""), std::nullopt);
}

// A peer offers a feature when its version is 1 and its minor version at
// least 1; the capability tokens do not count.
TEST(RemoteFeatureTest, HelloSupports) {
  struct Case {
    std::int64_t version;
    std::optional<std::int64_t> minor;
    std::int64_t expectedMinor;
    bool supported;
  };
  const Case cases[] = {
      {1, std::nullopt, 0, false}, {1, 0, 0, false}, {1, 1, 1, true},
      {1, 2, 2, true},             {2, 5, 5, false}, {0, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << "." << c.minor.value_or(-1));
    Hello hello;
    hello.protocolVersion = c.version;
    hello.protocolMinor = c.minor;
    hello.capabilities = c.supported ? std::vector<std::string>{} : RemoteLab::capabilities();
    EXPECT_EQ(hello.minor(), c.expectedMinor);
    for (const RemoteFeature f : allRemoteFeatures()) EXPECT_EQ(hello.supports(f), c.supported) << rawValue(f);
  }
}

TEST(RemoteLabFailureTest, TextUnchanged) {
  const RemoteLabError error("The file is gone.");
  EXPECT_EQ(error.message(), "The file is gone.");
  EXPECT_EQ(RemoteLabError("").message(), "");
  EXPECT_EQ(error, RemoteLabError("The file is gone."));
  EXPECT_NE(error, RemoteLabError("The file is gone"));
  EXPECT_EQ(hashValue(error), hashValue(RemoteLabError("The file is gone.")));
  try {
    fail(error);
  } catch (const RemoteLabFailure& f) {
    EXPECT_STREQ(f.what(), "The file is gone.");
    EXPECT_EQ(f.error, error);
  }
}

TEST(RemoteFileKindTest, TableOfKinds) {
  using P = PermissionLevel;
  struct Row {
    RemoteFileKind kind;
    const char* raw;
    const char* title;
    bool macOffers;
    bool iPadMaySend;
    PermissionLevel upload;
  };
  const Row rows[] = {
      {RemoteFileKind::capture, "capture", "Capture", true, false, P::captureControl},
      {RemoteFileKind::profile, "profile", "Device Profile", true, true, P::testAutomation},
      {RemoteFileKind::discoverySession, "discoverySession", "Discovery Session", true, true, P::captureControl},
      {RemoteFileKind::directSession, "directSession", "Direct Analysis Session", true, false, P::captureControl},
      {RemoteFileKind::project, "project", "Research Project", true, false, P::captureControl},
      {RemoteFileKind::captureStatus, "captureStatus", "Capture Status Diagnostics", true, false, P::captureControl},
      {RemoteFileKind::testResult, "testResult", "Test Result", true, false, P::captureControl},
      {RemoteFileKind::researchNote, "researchNote", "Research Note", false, true, P::captureControl},
      {RemoteFileKind::annotations, "annotations", "Annotations", false, true, P::captureControl},
  };
  ASSERT_EQ(allRemoteFileKinds().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(allRemoteFileKinds()[i], r.kind);
    EXPECT_EQ(rawValue(r.kind), r.raw);
    EXPECT_EQ(remoteFileKindFromRaw(r.raw), r.kind);
    EXPECT_EQ(title(r.kind), r.title);
    EXPECT_EQ(macOffers(r.kind), r.macOffers);
    EXPECT_EQ(iPadMaySend(r.kind), r.iPadMaySend);
    EXPECT_EQ(uploadPermission(r.kind), r.upload);
  }
  for (const char* other : {"DirectSession", "directsession", "direct", "directSessio", "directSession ", ""}) {
    EXPECT_EQ(remoteFileKindFromRaw(other), std::nullopt) << other;
  }
}

RemoteFileEntry entry(int n, RemoteFileKind kind) {
  return RemoteFileEntry{"f" + std::to_string(n), kind, "File " + std::to_string(n), "", {}, {}, {}, {}};
}

TEST(FileListTest, WantedKinds) {
  using K = RemoteFileKind;
  const std::vector<K> offered = {K::capture,     K::profile,      K::discoverySession, K::directSession,
                                  K::project,     K::captureStatus, K::testResult};
  EXPECT_EQ((FileListRequest{1, {}}.wantedKinds()), offered);
  EXPECT_EQ((FileListRequest{1, {K::researchNote, K::annotations}}.wantedKinds()), std::vector<K>{});
  EXPECT_EQ((FileListRequest{1, {K::annotations}}.wantedKinds()), std::vector<K>{});
  EXPECT_EQ((FileListRequest{1, {K::annotations, K::capture}}.wantedKinds()), std::vector<K>{K::capture});
  EXPECT_EQ((FileListRequest{1, {K::testResult, K::capture, K::capture}}.wantedKinds()),
            (std::vector<K>{K::capture, K::testResult}));
}

TEST(FileListTest, AnsweringKeepsWantedKindsInOrderUpTo2000) {
  using K = RemoteFileKind;
  const auto offered = [](std::size_t count) {
    std::vector<RemoteFileEntry> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(entry(static_cast<int>(i), K::capture));
    return out;
  };
  const FileListRequest all{77, {}};
  FileListReply reply = FileListReply::answering(all, offered(2000));
  EXPECT_EQ(reply.entries.size(), 2000u);
  EXPECT_FALSE(reply.truncated);
  EXPECT_EQ(reply.requestID, 77u);

  reply = FileListReply::answering(all, offered(2001));
  ASSERT_EQ(reply.entries.size(), 2000u);
  EXPECT_TRUE(reply.truncated);
  EXPECT_EQ(reply.entries.front().id, "f0");
  EXPECT_EQ(reply.entries.back().id, "f1999");

  // Kinds not wanted, and kinds the Mac never lists, are dropped before the
  // count: 2000 captures among other kinds are not truncated.
  std::vector<RemoteFileEntry> mixed = offered(2000);
  mixed.insert(mixed.begin() + 5, entry(9001, K::annotations));
  mixed.insert(mixed.begin() + 7, entry(9002, K::profile));
  mixed.push_back(entry(9003, K::researchNote));
  reply = FileListReply::answering(FileListRequest{3, {K::capture, K::annotations}}, mixed);
  EXPECT_EQ(reply.entries.size(), 2000u);
  EXPECT_FALSE(reply.truncated);
  for (const auto& e : reply.entries) EXPECT_EQ(e.kind, K::capture);
  EXPECT_EQ(reply.entries[5].id, "f5");

  reply = FileListReply::answering(all, {entry(1, K::annotations), entry(2, K::testResult), entry(3, K::project)});
  ASSERT_EQ(reply.entries.size(), 2u);
  EXPECT_EQ(reply.entries[0].id, "f2");
  EXPECT_EQ(reply.entries[1].id, "f3");

  reply = FileListReply::answering(FileListRequest{12, {K::annotations}}, offered(3));
  EXPECT_EQ(reply, (FileListReply{12, {}, false}));
}

}  // namespace pollwick::remote_wire_features_test
