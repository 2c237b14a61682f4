// Adding generated files to research projects, and the helpers of generated
// files: base names, the machine's description, writing into a folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "../app_research/research_world.hpp"
#include "child_process.hpp"
#include "pollwick/app_shell/generated_files.hpp"
#include "pollwick/app_shell/project_attach.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/device_export.hpp"

namespace pollwick {
namespace ProjectAttach {
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.success ? "success: " : "failure: ") << outcome.message;
}
}  // namespace ProjectAttach
namespace {

using research_test::ResearchWorld;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes readFile(const std::filesystem::path& file) { return readFileLimited(file, 1 << 20); }

std::vector<ProjectAttach::Item> reportItems() {
  return {{bytes("%PDF-1.4\n%%EOF\n"), ResearchItemKind::attachments, "report.pdf", "Report (PDF)"},
          {bytes("# Report\n"), ResearchItemKind::attachments, "report.md", "Report (Markdown)"}};
}

std::vector<std::string> originalNames(const std::filesystem::path& url) {
  auto project = ResearchProject::open(url, ResearchProject::OpenMode::readOnly);
  std::vector<std::string> out;
  for (const auto& item : project->items()) out.push_back(item.originalFileName.value_or("") + "=" + item.displayName);
  project->close();
  return out;
}

// Runs ProjectAttach::add to its end and gives its outcome.
ProjectAttach::Outcome attach(ResearchWorld& world, std::vector<ProjectAttach::Item> items,
                              const std::filesystem::path& url, std::optional<std::string> title = std::nullopt) {
  std::optional<ProjectAttach::Outcome> outcome;
  ProjectAttach::add(*world.research, std::move(items), url, std::move(title),
                     [&](ProjectAttach::Outcome o) { outcome = std::move(o); });
  // Nothing runs on the calling thread: the store calls wait for the worker.
  EXPECT_FALSE(outcome.has_value());
  world.settle();
  EXPECT_TRUE(outcome.has_value());
  return outcome.value_or(ProjectAttach::Outcome{});
}

TEST(ProjectAttach, AddsToAnExistingOrNewPackageOnTheWorkerAndClosesIt) {
  ResearchWorld world;
  const auto url = world.package("Bench.pollwick", "Bench board");
  EXPECT_EQ(attach(world, reportItems(), url),
            (ProjectAttach::Outcome{true, "Added report.pdf, report.md to the project Bench board."}));
  EXPECT_EQ(originalNames(url), (std::vector<std::string>{"report.pdf=Report (PDF)", "report.md=Report (Markdown)"}));
  EXPECT_FALSE(ResearchWorld::locked(url));

  const auto made = world.outside.path() / "Made here.pollwick";
  EXPECT_EQ(attach(world, {reportItems()[1]}, made, "Made here"),
            (ProjectAttach::Outcome{true, "Added report.md to the project Made here."}));
  // A project made here opens, as New Project…'s does: the views show it.
  ASSERT_NE(world.research->current(), nullptr);
  EXPECT_EQ(world.research->current()->url(), made);
  EXPECT_EQ(world.research->items().size(), 1u);
  EXPECT_TRUE(ResearchWorld::locked(made));
  world.research->closeProject();
  world.settle();
  EXPECT_EQ(originalNames(made), (std::vector<std::string>{"report.md=Report (Markdown)"}));

  // Creating over an existing package refuses, leaves it whole and opens nothing.
  const auto again = attach(world, reportItems(), made, "Made here");
  EXPECT_EQ(world.research->current(), nullptr);
  EXPECT_FALSE(again.success);
  EXPECT_TRUE(again.message.starts_with("Couldn't add to Made here.pollwick: ")) << again.message;
  EXPECT_EQ(originalNames(made).size(), 1u);
}

TEST(ProjectAttach, RefusalsCarryTheStoresOwnWords) {
  ResearchWorld world;
  // Another process took the lock and never gave it back.
  const auto held = world.package("Held.pollwick", "Held");
  ASSERT_EQ(testing::failureInChild([&] {
              ResearchProject::open(held, ResearchProject::OpenMode::readWrite, false, "Other 1.0");
              return true;
            }),
            "");
  const auto lock = ProjectLockInfo::decode(readFile(held / ResearchProject::lockFileName));
  EXPECT_EQ(attach(world, reportItems(), held).message,
            "Couldn't add to Held.pollwick: " + ResearchProjectError::locked(lock).message());
  EXPECT_EQ(ProjectLockInfo::decode(readFile(held / ResearchProject::lockFileName)), lock);
  EXPECT_TRUE(originalNames(held).empty());

  // A manifest of a newer minor version opens read-only: nothing is added.
  const auto newer = world.package("Newer.pollwick", "Newer");
  auto manifest = ResearchProjectManifest::decode(readFile(newer / ResearchProject::manifestFileName));
  manifest.formatMinorVersion += 1;
  writeFileAtomically(newer / ResearchProject::manifestFileName, ByteSpan(manifest.encoded()));
  EXPECT_EQ(attach(world, reportItems(), newer).message,
            "Newer.pollwick is read-only: " + ResearchProject::newerMinorVersionReason(manifest.formatMinorVersion));
  EXPECT_TRUE(originalNames(newer).empty());

  // Content the kind refuses stops at that item; the ones before it stay.
  const auto bench = world.package("Bench.pollwick", "Bench");
  auto items = reportItems();
  items.insert(items.begin() + 1, {bytes("not a capture"), ResearchItemKind::captures, "bad.pollwickcapture", "Bad"});
  const auto partial = attach(world, items, bench);
  EXPECT_FALSE(partial.success);
  EXPECT_TRUE(partial.message.starts_with("Couldn't add to Bench.pollwick: ")) << partial.message;
  EXPECT_EQ(originalNames(bench), (std::vector<std::string>{"report.pdf=Report (PDF)"}));
  EXPECT_FALSE(ResearchWorld::locked(bench));
}

TEST(ProjectAttach, TheOpenProjectTakesTheItemsThroughTheControllersRunner) {
  ResearchWorld world;
  const auto url = world.package("Open.pollwick", "Open one");
  world.open(url);
  ASSERT_NE(world.research->current(), nullptr);
  // Through the trailing "/" too: the same package.
  EXPECT_EQ(attach(world, reportItems(), url.string() + "/"),
            (ProjectAttach::Outcome{true, "Added report.pdf, report.md to the project Open one."}));
  EXPECT_EQ(world.research->items().size(), 2u);  // the views see them at once
  EXPECT_TRUE(ResearchWorld::locked(url));         // still the controller's

  // Open for viewing: refused at once, nothing posted.
  world.open(url, /*readOnly=*/true);
  std::optional<ProjectAttach::Outcome> refused;
  ProjectAttach::add(*world.research, reportItems(), url, std::nullopt,
                     [&](ProjectAttach::Outcome o) { refused = std::move(o); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message, "Open.pollwick is read-only: opened for viewing");
}

TEST(ProjectAttach, PackageChoicesAndNames) {
  EXPECT_EQ(ProjectAttach::refusedPackage("/tmp/A.POLLWICK")->message,
            "A.POLLWICK isn't a Pollwick research project (.pollwick folder).");
  EXPECT_EQ(ProjectAttach::refusedPackage("/tmp/notes")->message,
            "notes isn't a Pollwick research project (.pollwick folder).");
  EXPECT_FALSE(ProjectAttach::refusedPackage("/tmp/A.pollwick/").has_value());
  EXPECT_EQ(ProjectAttach::newPackageLocation("/tmp/Run 4"), "/tmp/Run 4.pollwick");
  EXPECT_EQ(ProjectAttach::newPackageLocation("/tmp/Run 4.pollwick"), "/tmp/Run 4.pollwick");
  EXPECT_EQ(ProjectAttach::newPackageLocation("/tmp/Run.Pollwick"), "/tmp/Run.Pollwick.pollwick");
  EXPECT_EQ(ProjectAttach::newPackageTitle("/tmp/Run 4.pollwick"), "Run 4");
  EXPECT_EQ(ProjectAttach::proposedPackageName("   "), "report.pollwick");
}

TEST(GeneratedFiles, SafeFileBaseNames) {
  const struct {
    std::string title;
    std::string base;
  } cases[] = {
      {"", "report"},
      {"    ", "report"},
      {"Test 1.2 final", "Test 1-2 final"},
      {"Trailing ", "Trailing"},
      {"?!.", "---"},
      {"a/b\\c", "a-b-c"},
      {"tab\there", "tab-here"},
      {"Größe_ä-1", "Größe_ä-1"},
      {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},   // a combining mark is kept
      {"\xF0\x9F\x94\x8C plug", "- plug"},             // one "-" per scalar of an emoji
      {"\xFF", "-"},                                   // ill-formed: U+FFFD, a symbol
      {std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileBaseName(c.title), c.base) << c.title;
}

TEST(GeneratedFiles, DigestOfNothingIsTheKnownOne) {
  EXPECT_EQ(Integrity::sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(GeneratedFiles, HardwareModelAndMachineDescription) {
  testing::TemporaryFolder root;
  EXPECT_EQ(hardwareModel(root.path()), std::nullopt);
  EXPECT_EQ(machineDescription(hardwareModel(root.path()), "Debian GNU/Linux 12 (bookworm), Linux 6.1.0"),
            "unknown model, Debian GNU/Linux 12 (bookworm), Linux 6.1.0");
  std::filesystem::create_directories(root.path() / "proc/device-tree");
  writeFileAtomically(root.path() / "proc/device-tree/model", std::string_view("Raspberry Pi 4 Model B\0junk", 27));
  EXPECT_EQ(hardwareModel(root.path()), "Raspberry Pi 4 Model B");
  std::filesystem::create_directories(root.path() / "sys/class/dmi/id");
  writeFileAtomically(root.path() / "sys/class/dmi/id/product_name", std::string_view("  \n"));
  EXPECT_EQ(hardwareModel(root.path()), "Raspberry Pi 4 Model B");  // an empty name counts as none
  writeFileAtomically(root.path() / "sys/class/dmi/id/product_name", std::string_view("ThinkPad X1\n"));
  EXPECT_EQ(machineDescription(hardwareModel(root.path()), "Linux"), "ThinkPad X1, Linux");
  EXPECT_TRUE(machineDescription().ends_with(", " + Exporters::operatingSystem()));
  EXPECT_EQ(machineDescription().find("macOS"), std::string::npos);
}

TEST(GeneratedFiles, WritingIntoAFolderStaysInItAndStopsAtTheFirstFailure) {
  testing::TemporaryFolder folder;
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../escaped-attach-test", "a/b", std::string("a\0b", 3)}) {
    const auto result = writeFilesToFolder(folder.path(), {{"first.txt", bytes("1")}, {name, bytes("2")}});
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << name;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "escaped-attach-test"));

  // The second file's place is a folder with something in it.
  std::filesystem::create_directories(folder.path() / "second.txt" / "inside");
  writeFileAtomically(folder.path() / "first.txt", std::string_view("old"));
  const auto failed = writeFilesToFolder(
      folder.path(), {{"first.txt", bytes("new")}, {"second.txt", bytes("2")}, {"third.txt", bytes("3")}});
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_FALSE(std::get<std::string>(failed).empty());
  EXPECT_EQ(readFile(folder.path() / "first.txt"), bytes("new"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "third.txt"));

  std::filesystem::remove_all(folder.path() / "second.txt");
  EXPECT_EQ(std::get<std::size_t>(writeFilesToFolder(folder.path(), {{"a.md", bytes("a")}, {"b.md", bytes("b")}})),
            2u);
  EXPECT_EQ(readFile(folder.path() / "b.md"), bytes("b"));
}

}  // namespace
}  // namespace pollwick
