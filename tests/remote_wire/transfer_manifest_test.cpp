// Transfer manifests: their JSON both ways, the total of their sizes, and
// the check every end runs before acting on one, in its order.

#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick::remote_wire_transfer_manifest_test {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string hashA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const UUID transferID = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

TransferManifest manifest(std::vector<TransferFile> files) {
  TransferManifest m;
  m.transferID = transferID;
  m.kind = RemoteFileKind::discoverySession;
  m.name = "Keyboard session";
  m.note = "";
  m.files = std::move(files);
  return m;
}

TransferFile file(std::string path, std::int64_t bytes = 10, std::string sha = hashA) {
  return TransferFile{std::move(path), bytes, std::move(sha)};
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(TransferLimitsTest, StandardValues) {
  const TransferLimits& s = TransferLimits::standard;
  EXPECT_EQ(s.maxFiles, 4096);
  EXPECT_EQ(s.maxFileBytes, 536'870'912);
  EXPECT_EQ(s.maxDownloadBytes, 1'073'741'824);
  EXPECT_EQ(s.maxUploadBytes, 67'108'864);
  EXPECT_EQ(s.chunkSize, 262'144);
  EXPECT_EQ(s.window, 8u);
  EXPECT_EQ(s.maxActive, 4);
  EXPECT_EQ(s.parkedLifetime, 900.0);
  EXPECT_EQ(TransferLimits::maxChunk, 1'048'576);
  TransferLimits other = s;
  other.parkedLifetime = 60;
  EXPECT_NE(other, s);
  EXPECT_NE(hashValue(other), hashValue(s));
}

TEST(TransferManifestJSONTest, GoldenTextAndRoundTrip) {
  TransferManifest m = manifest({file("logs/a.txt", 3), file("b.bin", 0)});
  m.note = "From the bench";
  const std::string golden =
      R"({"files":[{"byteCount":3,"path":"logs\/a.txt","sha256":")" + hashA +
      R"("},{"byteCount":0,"path":"b.bin","sha256":")" + hashA +
      R"("}],"kind":"discoverySession","name":"Keyboard session","note":"From the bench",)"
      R"("transferID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})";
  const std::string written = textOf(jsonPayload(m));
  // The solidus may be written either way; compare the parsed values.
  EXPECT_EQ(json::parse(written), json::parse(golden)) << written;
  EXPECT_EQ(fromJSONPayload<TransferManifest>(bytesOf(golden)), m);
  EXPECT_EQ(fromJSONPayload<TransferManifest>(jsonPayload(m)), m);
  // A lower-case UUID reads the same; unknown keys are ignored.
  std::string lower = golden;
  lower.replace(lower.find("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), 36, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  lower.insert(1, R"("extra":[1,2],)");
  EXPECT_EQ(fromJSONPayload<TransferManifest>(bytesOf(lower)), m);
}

TEST(TransferManifestJSONTest, EmptyFileListReads) {
  const auto m = fromJSONPayload<TransferManifest>(bytesOf(
      R"({"files":[],"kind":"capture","name":"","note":"","transferID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"));
  EXPECT_TRUE(m.files.empty());
  // A negative size, a bad hash and an unsafe path read too: reading checks
  // nothing but the form.
  const auto odd = fromJSONPayload<TransferManifest>(bytesOf(
      R"({"files":[{"byteCount":-7,"path":"../x","sha256":"G"}],"kind":"capture","name":"","note":"",)"
      R"("transferID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"));
  EXPECT_EQ(odd.files.at(0), file("../x", -7, "G"));
}

// What fails to read, with the error the reader gives (the payload layer
// turns each into "Malformed message: JSONError").
TEST(TransferManifestJSONTest, MissingAndWrongTypedKeys) {
  const std::string id = R"("transferID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F")";
  const std::string fileText = R"({"byteCount":1,"path":"a","sha256":"x"})";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"capture","name":"","note":"",)" + id + "}", "The data is missing the key “files”."},
      {R"({"files":[],"name":"","note":"",)" + id + "}", "The data is missing the key “kind”."},
      {R"({"files":[],"kind":"capture","note":"",)" + id + "}", "The data is missing the key “name”."},
      {R"({"files":[],"kind":"capture","name":""})" , "The data is missing the key “transferID”."},
      {R"({"files":[],"kind":"capture","name":"",)" + id + "}", "The data is missing the key “note”."},
      {R"({"files":[],"kind":"capture","name":"","note":null,)" + id + "}",
       "The value at “note” is null: a value is required."},
      {R"({"files":{},"kind":"capture","name":"","note":"",)" + id + "}",
       "The value at “files” has the wrong type: expected an array, found an object."},
      {R"({"files":[],"kind":"Capture","name":"","note":"",)" + id + "}", "The value at “kind” is damaged"},
      {R"({"files":[],"kind":"capture","name":1,"note":"",)" + id + "}", "The value at “name” has the wrong type"},
      {R"({"files":[],"kind":"capture","name":"","note":"","transferID":"E621E1F8"})",
       "The value at “transferID” is damaged"},
      {R"({"files":[{"path":"a","sha256":"x"}],"kind":"capture","name":"","note":"",)" + id + "}",
       "The value at “files[0]” is missing the key “byteCount”."},
      {R"({"files":[)" + fileText + R"(,{"byteCount":1.5,"path":"a","sha256":"x"}],"kind":"capture","name":"","note":"",)" + id + "}",
       "The value at “files[1].byteCount” has the wrong type"},
      {R"({"files":[{"byteCount":9223372036854775808,"path":"a","sha256":"x"}],"kind":"capture","name":"","note":"",)" + id + "}",
       "The value at “files[0].byteCount” has the wrong type"},
      {R"({"files":[{"byteCount":1,"path":"a"}],"kind":"capture","name":"","note":"",)" + id + "}",
       "The value at “files[0]” is missing the key “sha256”."},
      {R"({"files":[7],"kind":"capture","name":"","note":"",)" + id + "}",
       "The value at “files[0]” has the wrong type: expected an object, found an integer."},
      {"[]", "The data has the wrong type: expected an object, found an array."},
  };
  for (const Case& c : cases) {
    try {
      const json::Value value = json::parse(c.text);
      TransferManifest::readJSON(json::In(value));
      ADD_FAILURE() << c.text;
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.message().rfind(c.error, 0), 0u) << c.text << "\n" << f.error.message();
    }
    EXPECT_THROW(fromJSONPayload<TransferManifest>(bytesOf(c.text)), MessageFailure) << c.text;
  }
}

TEST(TransferManifestTest, TotalBytesSkipsNegativesAndSaturates) {
  EXPECT_EQ(manifest({file("a", 10), file("b", -5), file("c", 20)}).totalBytes(), 30);
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(manifest({file("a", max), file("b", max)}).totalBytes(), max);
  EXPECT_EQ(manifest({file("a", max), file("b", std::numeric_limits<std::int64_t>::min())}).totalBytes(), max);
  EXPECT_EQ(manifest({}).totalBytes(), 0);
}

// The check, case by case: nothing (passes) or the error it throws.
TEST(TransferManifestTest, ValidateInItsOrder) {
  const TransferLimits& standard = TransferLimits::standard;
  const std::int64_t upload = standard.maxUploadBytes;
  const auto many = [](std::size_t n) {
    std::vector<TransferFile> files;
    for (std::size_t i = 0; i < n; ++i) files.push_back(file("f" + std::to_string(i), 1));
    return files;
  };
  const auto named = [](TransferManifest m, std::string name, std::string note = "") {
    m.name = std::move(name);
    m.note = std::move(note);
    return m;
  };
  struct Case {
    std::string name;
    TransferManifest manifest;
    std::int64_t maxTotal;
    std::optional<TransferError> error;
  };
  const std::string long300 = repeated("n", 300);
  const std::vector<Case> cases = {
      {"one file", manifest({file("a.bin")}), upload, std::nullopt},
      {"no files", manifest({}), upload, TransferError::invalid("The transfer has no files.")},
      {"no files and a long name", named(manifest({}), long300), upload,
       TransferError::invalid("The transfer has no files.")},
      {"4096 files", manifest(many(4096)), upload, std::nullopt},
      {"4097 files", manifest(many(4097)), upload, TransferError::tooManyFiles(4097)},
      {"4097 files and a long name", named(manifest(many(4097)), long300), upload, TransferError::tooManyFiles(4097)},
      {"name of 256", named(manifest({file("a")}), repeated("n", 256)), upload, std::nullopt},
      {"name of 257", named(manifest({file("a")}), repeated("n", 257)), upload,
       TransferError::invalid("Name or note too long.")},
      {"note of 4096", named(manifest({file("a")}), "", repeated("n", 4096)), upload, std::nullopt},
      {"note of 4097", named(manifest({file("a")}), "", repeated("n", 4097)), upload,
       TransferError::invalid("Name or note too long.")},
      {"name of 256 emoji", named(manifest({file("a")}), repeated("👩‍🔬", 256)), upload, std::nullopt},
      {"name of 257 emoji", named(manifest({file("a")}), repeated("😀", 257)), upload,
       TransferError::invalid("Name or note too long.")},
      {"name of 256 letters with two marks each", named(manifest({file("a")}), repeated("e\xCC\x81\xCC\xA3", 256)),
       upload, std::nullopt},
      {"long name before a bad path", named(manifest({file("../x")}), long300), upload,
       TransferError::invalid("Name or note too long.")},
      {"unsafe path", manifest({file("a"), file("../x")}), upload, TransferError::unsafePath("../x")},
      {"same path in another case", manifest({file("data/A.bin"), file("Data/a.BIN")}), upload,
       TransferError::invalid("Data/a.BIN is listed twice.")},
      {"same path twice", manifest({file("a"), file("b"), file("a")}), upload,
       TransferError::invalid("a is listed twice.")},
      {"non-ASCII letters in another case", manifest({file("Ärger/Ωmega"), file("ärger/ωMEGA")}), upload,
       TransferError::invalid("ärger/ωMEGA is listed twice.")},
      {"lower case, not case folding: ß and SS differ", manifest({file("straße"), file("STRASSE")}), upload,
       std::nullopt},
      {"capital I with dot lowers to i and a combining dot", manifest({file("\xC4\xB0.txt"), file("i\xCC\x87.txt")}),
       upload, TransferError::invalid("i\xCC\x87.txt is listed twice.")},
      {"a prefix is no duplicate", manifest({file("a.bin"), file("a.bin2")}), upload, std::nullopt},
      {"size -1", manifest({file("a", -1)}), upload, TransferError::tooLarge(-1)},
      {"size of the file limit", manifest({file("a", 536'870'912)}), standard.maxDownloadBytes, std::nullopt},
      {"size over the file limit", manifest({file("a", 536'870'913)}), standard.maxDownloadBytes,
       TransferError::tooLarge(536'870'913)},
      {"hash of 63", manifest({file("x/a", 1, hashA.substr(1))}), upload, TransferError::invalid("x/a: bad SHA-256.")},
      {"hash of 65", manifest({file("x/a", 1, hashA + "0")}), upload, TransferError::invalid("x/a: bad SHA-256.")},
      {"hash in upper case", manifest({file("x/a", 1, "E" + hashA.substr(1))}), upload,
       TransferError::invalid("x/a: bad SHA-256.")},
      {"hash with g", manifest({file("x/a", 1, "g" + hashA.substr(1))}), upload,
       TransferError::invalid("x/a: bad SHA-256.")},
      {"first file's hash before second file's path", manifest({file("a", 1, "bad"), file("../x")}), upload,
       TransferError::invalid("a: bad SHA-256.")},
      {"first file's size before second file's path", manifest({file("a", -2), file("/x")}), upload,
       TransferError::tooLarge(-2)},
      {"path before the file's own size", manifest({file("a//b", -2)}), upload, TransferError::unsafePath("a//b")},
      {"duplicate before the file's own hash", manifest({file("a"), file("A", 1, "bad")}), upload,
       TransferError::invalid("A is listed twice.")},
      {"a file's errors before the total", manifest({file("a", 100), file("b", 1, "bad")}), 10,
       TransferError::invalid("b: bad SHA-256.")},
      {"total equal to the limit", manifest({file("a", 60), file("b", 40)}), 100, std::nullopt},
      {"total one over the limit", manifest({file("a", 60), file("b", 41)}), 100, TransferError::tooLarge(101)},
      {"two files of 40 MiB against the upload limit", manifest({file("a", 41'943'040), file("b", 41'943'040)}),
       upload, TransferError::tooLarge(83'886'080)},
  };
  for (const Case& c : cases) {
    try {
      c.manifest.validate(c.maxTotal, standard);
      EXPECT_FALSE(c.error) << c.name << " passed; expected " << c.error->message();
    } catch (const TransferFailure& f) {
      ASSERT_TRUE(c.error) << c.name << ": " << f.error.message();
      EXPECT_EQ(f.error, *c.error) << c.name << ": " << f.error.message();
    }
  }
}

TEST(TransferManifestTest, ValidateWithOtherLimits) {
  TransferLimits limits;
  limits.maxFiles = 2;
  limits.maxFileBytes = 5;
  const TransferManifest three = manifest({file("a", 1), file("b", 1), file("c", 1)});
  EXPECT_THROW(three.validate(100, limits), TransferFailure);
  EXPECT_NO_THROW(manifest({file("a", 5)}).validate(100, limits));
  try {
    manifest({file("a", 6)}).validate(100, limits);
    ADD_FAILURE();
  } catch (const TransferFailure& f) {
    EXPECT_EQ(f.error.message(), "6 bytes is over the transfer size limit.");
  }
  // Sizes that add up past 64 bits fail the total rather than wrap.
  TransferLimits huge;
  huge.maxFileBytes = std::numeric_limits<std::int64_t>::max();
  const auto max = std::numeric_limits<std::int64_t>::max();
  try {
    manifest({file("a", max), file("b", max)}).validate(max - 1, huge);
    ADD_FAILURE();
  } catch (const TransferFailure& f) {
    EXPECT_EQ(f.error, TransferError::tooLarge(max));
  }
}

TEST(TransferManifestTest, EveryFieldCountsForEqualityAndHash) {
  const TransferManifest base = manifest({file("a"), file("b")});
  std::vector<TransferManifest> variants(7, base);
  variants[0].transferID.bytes[15] ^= 1;
  variants[1].kind = RemoteFileKind::profile;
  variants[2].name += "!";
  variants[3].note = "n";
  variants[4].files.pop_back();
  variants[5].files[1].byteCount = 11;
  variants[6].files[0].sha256.back() = '0';
  std::unordered_set<TransferManifest> set{base};
  for (const auto& v : variants) {
    EXPECT_NE(v, base);
    set.insert(v);
  }
  EXPECT_EQ(set.size(), variants.size() + 1);
}

}  // namespace pollwick::remote_wire_transfer_manifest_test
