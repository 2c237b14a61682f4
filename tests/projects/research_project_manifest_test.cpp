// The manifest's file form, the lock record, the item path rule and the
// reading of manifest files with their version rules and migrations.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "project_test_support.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using JSONKind = json::JSONError::Kind;

// The keys of the top-level object of a pretty-printed document, in order.
std::vector<std::string> topLevelKeys(const std::string& text) {
  std::vector<std::string> keys;
  const std::regex key(R"re(^  "([^"]+)":)re", std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

// A manifest file's text with one item, `version` and `item` members given.
std::string manifestText(std::string_view version = R"("formatVersion": 1, "formatMinorVersion": 0)",
                         std::string_view item = R"({"id": "01234567-89ab-cdef-0123-456789abcdef", "kind": "notes",
      "path": "notes/a.md", "displayName": "A", "sha256": "00", "byteCount": 0,
      "addedAt": "2025-01-31T14:05:09Z", "modifiedAt": "2025-01-31T14:05:09Z"})") {
  return fmt::format(R"({{"format": "pollwick.project", {},
    "id": "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB", "title": "T", "tags": [], "generator": "Pollwick 1.0",
    "createdAt": "2025-01-31T14:05:09Z", "modifiedAt": "2025-01-31T14:05:09Z", "saveGeneration": 4,
    "items": [{}]}})",
                     version, item);
}

ResearchProjectManifest decodeText(std::string_view text) { return ResearchProjectManifest::decode(bytesOf(text)); }

json::JSONError decodeErrorOf(std::string_view text) {
  try {
    (void)decodeText(text);
  } catch (const json::JSONFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "decoded: " << text;
  return {};
}

TEST(ResearchProjectManifest, NewManifestFileHoldsTheElevenKeysSortedAndEscapesSlashes) {
  const ResearchProjectManifest manifest = ResearchProjectManifest::make(
      uuid(0xAB), "Bench study", {"usb", "a/b"}, Date::fromUnixSeconds(1738332309.75), "Pollwick/1.0");
  EXPECT_EQ(manifest.format, "pollwick.project");
  EXPECT_EQ(manifest.formatVersion, 1);
  EXPECT_EQ(manifest.formatMinorVersion, 0);
  EXPECT_EQ(manifest.saveGeneration, 1);
  EXPECT_EQ(manifest.createdAt, manifest.modifiedAt);
  EXPECT_TRUE(manifest.items.empty());

  const std::string text = textOf(manifest.encoded());
  EXPECT_EQ(topLevelKeys(text),
            (std::vector<std::string>{"createdAt", "format", "formatMinorVersion", "formatVersion", "generator", "id",
                                      "items", "modifiedAt", "saveGeneration", "tags", "title"}));
  EXPECT_NE(text.find("\n  \"items\": []"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("createdAt": "2025-01-31T14:05:09Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("id": "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("generator": "Pollwick\/1.0")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("a\/b")"), std::string::npos) << text;

  // The fraction of a second is lost; everything else reads back.
  ResearchProjectManifest expected = manifest;
  expected.createdAt = expected.modifiedAt = Date::fromUnixSeconds(1738332309);
  EXPECT_EQ(ResearchProjectManifest::decode(manifest.encoded()), expected);
}

TEST(ResearchProjectManifest, ItemsKeepTheirFieldsAndLeaveOutAbsentOptionals) {
  ResearchProjectItem bare = itemOf(ResearchItemKind::captures, "captures/3f2a9c1e-trace.pcapng", "abc", 1);
  ResearchProjectItem full = itemOf(ResearchItemKind::notes, "notes/0a0b0c0d-a.md", "# A", 2);
  full.originalFileName = "a.md";
  full.contentFormat = "markdown";
  full.displayName = "Überblick \"A\"";
  const ResearchProjectManifest manifest = manifestOf({bare, full});

  const std::string text = textOf(manifest.encoded());
  EXPECT_NE(text.find(R"("path": "captures\/3f2a9c1e-trace.pcapng")"), std::string::npos) << text;
  // Only the second item has the two optional keys.
  EXPECT_EQ(text.find("originalFileName"), text.rfind("originalFileName"));
  EXPECT_EQ(text.find("contentFormat"), text.rfind("contentFormat"));
  EXPECT_GT(text.find("originalFileName"), text.find("02020202"));

  const ResearchProjectManifest read = ResearchProjectManifest::decode(manifest.encoded());
  EXPECT_EQ(read, manifest);
  EXPECT_EQ(hashValue(read), hashValue(manifest));
  EXPECT_FALSE(read.items[0].originalFileName);
  EXPECT_FALSE(read.items[0].contentFormat);
}

TEST(ResearchProjectManifest, ReadingIsStrict) {
  // Both slash forms read, UUIDs in either case, unknown keys ignored, an
  // absent or null optional reads as absent.
  const ResearchProjectManifest read = decodeText(manifestText(
      R"("formatVersion": 1, "formatMinorVersion": 0, "extra": {"x": 1})",
      R"({"id": "01234567-89ab-cdef-0123-456789abcdef", "kind": "notes", "path": "notes\/a.md",
          "displayName": "A", "sha256": "00", "byteCount": 0, "contentFormat": null,
          "addedAt": "2025-01-31T14:05:09Z", "modifiedAt": "2025-01-31T14:05:09Z", "more": true})"));
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_EQ(read.items[0].path, "notes/a.md");
  EXPECT_EQ(read.items[0].id.text(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_FALSE(read.items[0].contentFormat);
  EXPECT_EQ(read.saveGeneration, 4);

  // An item's members; `without` leaves one out, `with` replaces one's value.
  const std::vector<std::pair<std::string, std::string>> members{
      {"id", R"("01234567-89ab-cdef-0123-456789abcdef")"}, {"kind", R"("notes")"}, {"path", R"("notes/a.md")"},
      {"displayName", R"("A")"}, {"sha256", R"("00")"}, {"byteCount", "0"},
      {"addedAt", R"("2025-01-31T14:05:09Z")"}, {"modifiedAt", R"("2025-01-31T14:05:09Z")"}};
  const auto itemWith = [&](std::string_view key, std::optional<std::string_view> value) {
    std::string item;
    for (const auto& [name, json] : members) {
      if (name == key && !value) continue;
      item += fmt::format("{}\"{}\": {}", item.empty() ? "{" : ", ", name, name == key ? *value : json);
    }
    return item + "}";
  };
  const auto version = R"("formatVersion": 1, "formatMinorVersion": 0)";
  EXPECT_EQ(decodeText(manifestText(version, itemWith("", std::nullopt))).items.size(), 1u);
  // Each required item key, removed, makes the manifest unreadable.
  for (const auto& [key, json] : members) {
    EXPECT_EQ(decodeErrorOf(manifestText(version, itemWith(key, std::nullopt))).kind, JSONKind::keyNotFound) << key;
  }
  const struct {
    const char* key;
    const char* value;
    JSONKind kind;
  } broken[] = {
      {"kind", R"("capture")", JSONKind::dataCorrupted},
      {"kind", R"("Captures")", JSONKind::dataCorrupted},
      {"addedAt", R"("2025-01-31T14:05:09.750Z")", JSONKind::dataCorrupted},
      {"modifiedAt", R"("2025-01-31 14:05:09")", JSONKind::dataCorrupted},
      {"byteCount", "1.5", JSONKind::typeMismatch},
      {"byteCount", R"("3")", JSONKind::typeMismatch},
      {"id", R"("not-a-uuid")", JSONKind::dataCorrupted},
      {"path", "null", JSONKind::valueNotFound},
  };
  for (const auto& b : broken) {
    EXPECT_EQ(decodeErrorOf(manifestText(version, itemWith(b.key, b.value))).kind, b.kind) << b.key << b.value;
  }
  EXPECT_EQ(decodeErrorOf(R"({"format": "pollwick.project"})").kind, JSONKind::keyNotFound);
  EXPECT_EQ(decodeErrorOf("[]").kind, JSONKind::typeMismatch);
}

TEST(ResearchProjectManifest, LockRecordIsCompactAndReadsBack) {
  const ProjectLockInfo lock{uuid(3), -5, "lab/pc", "Pollwick 1.0", Date::fromUnixSeconds(1738332309)};
  const std::string text = textOf(lock.encoded());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("sessionID":"03030303-0303-0303-0303-030303030303")"), std::string::npos) << text;
  EXPECT_EQ(ProjectLockInfo::decode(lock.encoded()), lock);
  EXPECT_THROW((void)ProjectLockInfo::decode(bytesOf(R"({"sessionID":"03030303-0303-0303-0303-030303030303"})")),
               json::JSONFailure);
  EXPECT_THROW((void)ProjectLockInfo::decode(bytesOf("")), json::JSONFailure);
}

TEST(ResearchProjectPaths, ItemPathRule) {
  for (const char* safe : {"captures/a.bin", "captures/sub/a.bin", "notes/.hidden", "a/b", "captures/ü.md"}) {
    EXPECT_TRUE(ResearchProject::isSafeRelativePath(safe)) << safe;
  }
  for (const std::string& unsafe : std::vector<std::string>{
           "", "a.bin", "/captures/a.bin", "captures//a.bin", "captures/", "captures/./a.bin", "captures/../notes/a.md",
        "../captures/a.bin", "captures/..", "captures\\a.bin", std::string("captures/a\0b", 12), "./captures/a"}) {
    EXPECT_FALSE(ResearchProject::isSafeRelativePath(unsafe)) << unsafe;
  }
}

class ManifestFileTest : public ::testing::Test {
 protected:
  ManifestFileTest() {
    setUpManifest(textOf(manifestOf({}).encoded()));
  }
  void setUpManifest(std::string_view text) { writeFile(package / "manifest.json", text); }
  void setUpPrevious(std::string_view text) { writeFile(package / "manifest.previous.json", text); }

  ResearchProjectError readError(const std::vector<ResearchProjectMigration>& migrations = {},
                                 std::string_view name = "manifest.json") {
    const auto error = projectErrorOf([&] { (void)ResearchProject::readManifest(package / name, migrations); });
    if (!error) ADD_FAILURE() << "read without an error";
    return error.value_or(ResearchProjectError::manifestMissing());
  }

  TemporaryFolder package;
};

TEST_F(ManifestFileTest, ReadsAWholeManifest) {
  const auto read = ResearchProject::readManifest(package / "manifest.json");
  EXPECT_EQ(read.manifest, manifestOf({}));
  EXPECT_FALSE(read.migratedFrom);
  // A newer minor version is the opening's business, not the reader's.
  setUpManifest(manifestText(R"("formatVersion": 1, "formatMinorVersion": 3)"));
  EXPECT_EQ(ResearchProject::readManifest(package / "manifest.json").manifest.formatMinorVersion, 3);
}

TEST_F(ManifestFileTest, RefusalsInTheirOrder) {
  const std::string item = R"({"id": "01234567-89ab-cdef-0123-456789abcdef"})";
  const struct {
    std::string text;
    ResearchProjectError expected;
  } cases[] = {
      {"", ResearchProjectError::manifestDamaged("empty file", false)},
      {manifestText().substr(0, 60), ResearchProjectError::manifestDamaged("not valid JSON or truncated", false)},
      {"[1, 2]", ResearchProjectError::manifestDamaged("not valid JSON or truncated", false)},
      {R"({"format": "pollwick.project"})", ResearchProjectError::manifestDamaged("not valid JSON or truncated", false)},
      {R"({"format": "pollwick.project", "formatVersion": "1"})",
       ResearchProjectError::manifestDamaged("not valid JSON or truncated", false)},
      {R"({"format": "pollwick.capture", "formatVersion": 1})", ResearchProjectError::notAProject("pollwick.capture")},
      {R"({"format": "pollwick.project", "formatVersion": 2})", ResearchProjectError::newerMajorVersion(2)},
      {R"({"format": "pollwick.project", "formatVersion": 0})", ResearchProjectError::noMigration(0)},
      {R"({"format": "pollwick.project", "formatVersion": 1})",
       ResearchProjectError::manifestDamaged("fields are missing or have the wrong type", false)},
      {manifestText(R"("formatVersion": 1, "formatMinorVersion": 0)", item),
       ResearchProjectError::manifestDamaged("fields are missing or have the wrong type", false)},
      {fmt::format(R"({{"format": "pollwick.project", "formatVersion": 1, "formatMinorVersion": 0,
          "id": "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB", "title": "T", "tags": [], "generator": "g",
          "createdAt": "2025-01-31T14:05:09Z", "modifiedAt": "2025-01-31T14:05:09Z", "saveGeneration": 1,
          "items": {{}}}})"),
       ResearchProjectError::manifestDamaged("fields are missing or have the wrong type", false)},
  };
  for (const auto& c : cases) {
    setUpManifest(c.text);
    EXPECT_EQ(readError(), c.expected) << c.text;
  }
}

TEST_F(ManifestFileTest, PreviousManifestIsAvailableOnlyBesideManifestJSONAndOnlyWhenItDecodes) {
  setUpManifest("{");
  EXPECT_EQ(readError(), ResearchProjectError::manifestDamaged("not valid JSON or truncated", false));
  setUpPrevious("garbage");
  EXPECT_EQ(readError(), ResearchProjectError::manifestDamaged("not valid JSON or truncated", false));
  // Its versions are not looked at: a newer previous manifest still counts.
  setUpPrevious(manifestText(R"("formatVersion": 9, "formatMinorVersion": 0)"));
  EXPECT_EQ(readError(), ResearchProjectError::manifestDamaged("not valid JSON or truncated", true));
  // Another file name never has a previous manifest.
  writeFile(package / "manifest.v0.json", "");
  EXPECT_EQ(readError({}, "manifest.v0.json"), ResearchProjectError::manifestDamaged("empty file", false));
  // A link in place of the previous manifest is not followed.
  std::filesystem::rename(package / "manifest.previous.json", package / "elsewhere.json");
  std::filesystem::create_symlink("elsewhere.json", package / "manifest.previous.json");
  EXPECT_EQ(readError(), ResearchProjectError::manifestDamaged("not valid JSON or truncated", false));
}

TEST_F(ManifestFileTest, AManifestThatCannotBeReadIsMissingButALinkIsDamage) {
  EXPECT_EQ(readError({}, "nothing.json"), ResearchProjectError::manifestMissing());
  std::filesystem::remove(package / "manifest.json");
  EXPECT_EQ(readError(), ResearchProjectError::manifestMissing());
  std::filesystem::create_directory(package / "manifest.json");
  EXPECT_EQ(readError(), ResearchProjectError::manifestMissing());
  std::filesystem::remove(package / "manifest.json");

  // A link to a perfectly good manifest elsewhere is never followed.
  writeFile(package / "real.json", textOf(manifestOf({}).encoded()));
  std::filesystem::create_symlink("real.json", package / "manifest.json");
  setUpPrevious(textOf(manifestOf({}).encoded()));
  EXPECT_EQ(readError(), ResearchProjectError::manifestDamaged("manifest.json is a symbolic link", true));

  // A manifest far beyond any real one is refused before it is read.
  std::filesystem::remove(package / "manifest.json");
  setUpManifest("{}");
  std::filesystem::resize_file(package / "manifest.json", ResearchProject::maxManifestBytes + 1);
  EXPECT_EQ(readError(), ResearchProjectError::manifestDamaged("the file is larger than 64 MB", true));

  EXPECT_EQ(projectErrorOf([&] { (void)ResearchProject::readManifest(package / "none" / "manifest.json"); }),
            ResearchProjectError::manifestMissing());
}

TEST_F(ManifestFileTest, MigrationsRunStepByStepFromTheStoredVersion) {
  std::vector<std::int64_t> ran;
  const auto step = [&](std::int64_t from) {
    return ResearchProjectMigration{from, [&ran, from](ByteSpan bytes) {
                                      ran.push_back(from);
                                      std::string text(bytes.begin(), bytes.end());
                                      const std::string old = fmt::format("\"formatVersion\": {}", from);
                                      text.replace(text.find(old), old.size(),
                                                   fmt::format("\"formatVersion\": {}", from + 1));
                                      return Bytes(text.begin(), text.end());
                                    }};
  };
  setUpManifest(manifestText(R"("formatVersion": -1, "formatMinorVersion": 0)"));

  // The registered list is empty.
  EXPECT_TRUE(ResearchProject::registeredMigrations().empty());
  EXPECT_EQ(readError(ResearchProject::registeredMigrations()), ResearchProjectError::noMigration(-1));

  const auto read = ResearchProject::readManifest(package / "manifest.json", {step(0), step(-1), step(-1)});
  EXPECT_EQ(ran, (std::vector<std::int64_t>{-1, 0}));
  EXPECT_EQ(read.manifest.formatVersion, 1);
  EXPECT_EQ(read.migratedFrom, -1);
  EXPECT_EQ(read.manifest.items.size(), 1u);

  // A missing step names the stored version, not the one it stopped at.
  EXPECT_EQ(readError({step(-1)}), ResearchProjectError::noMigration(-1));

  // A step's own error passes on unchanged.
  const ResearchProjectMigration refusing{-1, [](ByteSpan) -> Bytes {
                                            fail(ResearchProjectError::exportUnavailable("step refused"));
                                          }};
  EXPECT_EQ(readError({refusing}), ResearchProjectError::exportUnavailable("step refused"));

  // A migrated manifest is decoded like any other, and can be damaged.
  setUpManifest(manifestText(R"("formatVersion": 0, "formatMinorVersion": 0)"));
  const ResearchProjectMigration breaking{0, [](ByteSpan) {
                                            const std::string text = R"({"format": "pollwick.project"})";
                                            return Bytes(text.begin(), text.end());
                                          }};
  EXPECT_EQ(readError({breaking}),
            ResearchProjectError::manifestDamaged("fields are missing or have the wrong type", false));
}

}  // namespace
}  // namespace pollwick
