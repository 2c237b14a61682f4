// Every text the project store shows: each error case's message and each
// integrity finding's one-line text, in one table.

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "project_test_support.hpp"
#include "pollwick/projects/research_project_error.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using Issue = ProjectIntegrityIssue;
using E = ResearchProjectError;

Issue issue(Issue::Kind kind, std::string path = "captures/x.bin") { return Issue{std::move(kind), std::move(path), uuid(7)}; }

const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ResearchProjectTexts, EveryIssueAndEveryErrorReadsAsDesigned) {
  ProjectLockInfo holder{uuid(2), 4242, "lab-pc", "Pollwick 1.2", Date::fromUnixSeconds(1738332309.75)};
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      // Findings: the path, then what is wrong; the file's length first.
      {issue(Issue::SizeMismatch{10, 12}).description(), "captures/x.bin: 12 bytes, the manifest says 10."},
      {issue(Issue::SizeMismatch{-1, 1234567}).description(), "captures/x.bin: 1234567 bytes, the manifest says -1."},
      {issue(Issue::HashMismatch{"ABCDEF0123456789ABCDEF", digest}).description(),
       "captures/x.bin: SHA-256 0123456789abcdef… doesn't match the manifest (ABCDEF0123456789…). The file was "
       "changed or damaged."},
      // A stored hash shorter than 16 characters is shown whole.
      {issue(Issue::HashMismatch{"abc", digest}).description(),
       "captures/x.bin: SHA-256 0123456789abcdef… doesn't match the manifest (abc…). The file was changed or "
       "damaged."},
      // Characters, not bytes: an accented letter is never cut in two.
      {issue(Issue::HashMismatch{"éééééééééééééééééé", ""}).description(),
       "captures/x.bin: SHA-256 … doesn't match the manifest (éééééééééééééééé…). The file was changed or damaged."},
      {issue(Issue::Unreadable{"Permission denied"}).description(),
       "captures/x.bin: can't be read (Permission denied)."},
      {issue(Issue::MissingFile{}).description(), "captures/x.bin: the file is missing."},
      {issue(Issue::UnsafePath{}, "notes/../a.md").description(),
       "notes/../a.md: the path isn't inside its folder of the project; the entry is ignored."},
      {issue(Issue::DuplicateEntry{}).description(), "captures/x.bin: listed more than once in the manifest."},
      {issue(Issue::UntrackedFile{}, "notes/old/a.md").description(),
       "notes/old/a.md: not listed in the manifest (not part of the project)."},

      // Errors.
      {E::alreadyExists("Bench.pollwick").message(), "Bench.pollwick already exists."},
      {E::notAProjectPackage("Bench").message(), "Bench isn't a Pollwick research project (.pollwick folder)."},
      {E::manifestDamaged("not valid JSON or truncated", false).message(),
       "The project manifest is damaged (not valid JSON or truncated)."},
      {E::manifestDamaged("empty file", true).message(),
       "The project manifest is damaged (empty file). The previous manifest is available and can be restored."},
      {E::notAProject("pollwick.capture").message(),
       "The manifest is for \"pollwick.capture\", not a Pollwick research project."},
      {E::newerMajorVersion(2).message(),
       "The project uses format version 2, which is newer than this version of Pollwick (1). Update Pollwick to "
       "open it."},
      {E::noMigration(-1).message(),
       "The project uses format version -1, and this version of Pollwick has no migration from it."},
      {E::readOnly("opened for viewing").message(), "The project is open read-only: opened for viewing"},
      {E::locked(holder).message(),
       "The project is open in another session (Pollwick 1.2 on lab-pc, process 4242, since "
       "2025-01-31T14:05:09Z)."},
      {E::itemNotFound(UUID::parse("3f2a9c1e-0000-4000-8000-00000000abcd").value()).message(),
       "No item 3F2A9C1E-0000-4000-8000-00000000ABCD in the project."},
      {E::notEditable(ResearchItemKind::captures).message(),
       "Captures are evidence and can't be changed. Add a new item instead."},
      {E::notEditable(ResearchItemKind::snapshots).message(),
       "Device Snapshots are evidence and can't be changed. Add a new item instead."},
      {E::invalidContent(ResearchItemKind::notes, "notes are limited to 16 MB").message(),
       "The file can't be added to Notes: notes are limited to 16 MB"},
      {E::invalidContent(ResearchItemKind::discovery, "x").message(), "The file can't be added to Discovery Sessions: x"},
      {E::integrity({issue(Issue::MissingFile{}), issue(Issue::UntrackedFile{}, "notes/a.md")}).message(),
       "Integrity check failed: captures/x.bin: the file is missing. notes/a.md: not listed in the manifest (not "
       "part of the project)."},
      {E::integrity({}).message(), "Integrity check failed: "},
      {E::invalidName("   ").message(), "\"   \" can't be used as a name."},
      {E::exportUnavailable("No space left on device").message(), "Export failed: No space left on device"},
      {E::manifestMissing().message(), "The project has no manifest.json."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ResearchProjectTexts, NumbersIgnoreTheLocale) {
  const testing::CommaLocale comma;
  if (!comma.active()) POLLWICK_SKIP_FOR_WANT("no de_DE.UTF-8 locale");
  EXPECT_EQ(issue(Issue::SizeMismatch{1000000, 1234567}).description(),
            "captures/x.bin: 1234567 bytes, the manifest says 1000000.");
  EXPECT_EQ(E::newerMajorVersion(12345).message(),
            "The project uses format version 12345, which is newer than this version of Pollwick (1). Update Pollwick "
            "to open it.");
}

TEST(ResearchProjectTexts, KindTitlesAndEditability) {
  const struct {
    ResearchItemKind kind;
    const char* raw;
    const char* title;
    bool editable;
    const char* extension;
  } cases[] = {
      {ResearchItemKind::captures, "captures", "Captures", false, "pollwickcapture"},
      {ResearchItemKind::snapshots, "snapshots", "Device Snapshots", false, "json"},
      {ResearchItemKind::discovery, "discovery", "Discovery Sessions", true, "pollwickdiscovery"},
      {ResearchItemKind::notes, "notes", "Notes", true, "md"},
      {ResearchItemKind::annotations, "annotations", "Annotations", true, "json"},
      {ResearchItemKind::results, "results", "Test Results", false, "json"},
      {ResearchItemKind::attachments, "attachments", "Attachments", false, "bin"},
  };
  std::vector<ResearchItemKind> inOrder;
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.kind), c.raw);
    EXPECT_EQ(title(c.kind), c.title);
    EXPECT_EQ(isEditable(c.kind), c.editable) << c.raw;
    EXPECT_EQ(defaultExtension(c.kind), c.extension);
    EXPECT_EQ(researchItemKindFromRaw(c.raw), c.kind);
    inOrder.push_back(c.kind);
  }
  EXPECT_EQ(allResearchItemKinds(), inOrder);
  for (const char* other : {"capture", "Captures", "", "captures ", "notes/"}) {
    EXPECT_FALSE(researchItemKindFromRaw(other)) << other;
  }
}

TEST(ResearchProjectTexts, ErrorsAndIssuesAreValues) {
  EXPECT_EQ(E::manifestDamaged("a", true), E::manifestDamaged("a", true));
  EXPECT_NE(E::manifestDamaged("a", true), E::manifestDamaged("a", false));
  EXPECT_NE(E::alreadyExists("a"), E::notAProjectPackage("a"));
  EXPECT_EQ(E::manifestMissing().kind(), E::Kind::manifestMissing);
  EXPECT_EQ(E::invalidContent(ResearchItemKind::notes, "r").as<E::InvalidContent>()->reason, "r");

  std::unordered_set<E> errors{E::manifestMissing(), E::manifestMissing(), E::itemNotFound(uuid(1)),
                               E::itemNotFound(uuid(2)), E::integrity({issue(Issue::MissingFile{})})};
  EXPECT_EQ(errors.size(), 4u);
  EXPECT_EQ(hashValue(issue(Issue::SizeMismatch{1, 2})), hashValue(issue(Issue::SizeMismatch{1, 2})));
  EXPECT_NE(issue(Issue::SizeMismatch{1, 2}), issue(Issue::SizeMismatch{2, 1}));

  ProjectVerification verification{3, {issue(Issue::UntrackedFile{}, "captures/a"), Issue{Issue::UntrackedFile{}, "b/c", std::nullopt}}};
  EXPECT_TRUE(verification.isHealthy());
  EXPECT_TRUE(verification.problemItemIDs().empty());
  verification.issues.push_back(issue(Issue::MissingFile{}));
  verification.issues.push_back(Issue{Issue::UnsafePath{}, "x", std::nullopt});
  EXPECT_FALSE(verification.isHealthy());
  EXPECT_EQ(verification.problemItemIDs(), std::set<UUID>{uuid(7)});
  EXPECT_TRUE(ProjectVerification{}.isHealthy());
}

}  // namespace
}  // namespace pollwick
