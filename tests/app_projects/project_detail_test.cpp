// The open project's pane and its item inspector without Qt: banners, facts
// and detail lines, the menus, the runs offered, the annotations that match
// an item, the parts of an annotation row and a drawing's summary line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <vector>

#include "pollwick/app_projects/item_inspector.hpp"
#include "pollwick/app_projects/project_detail.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::projects_view {
namespace {

UUID id(int n) { return UUID::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)).value(); }

std::string plainDate(Date date) { return fmt::format("D{:.0f}", date.unixSeconds()); }

ProjectIntegrityIssue issue(ProjectIntegrityIssue::Kind kind, std::string path, std::optional<UUID> item) {
  return {std::move(kind), std::move(path), item};
}

std::vector<Banner::Kind> kinds(const BannerRegion& region) {
  std::vector<Banner::Kind> out;
  for (const Banner& b : region.banners) out.push_back(b.kind);
  return out;
}

TEST(ProjectDetail, BannersAppearInTheirOrderEachOnlyWhenItsConditionHolds) {
  DetailState none;
  EXPECT_TRUE(bannerRegion(none).banners.empty());  // no verification: no integrity block at all

  DetailState all;
  all.projectOpen = all.hasURL = all.isReadOnly = true;
  all.readOnlyReason = "it was opened read-only";
  all.recovery = ProjectRecovery{ProjectRecovery::InterruptedSaveFound{}};
  all.migratedFrom = 0;
  all.verification = ProjectVerification{3, {}};
  all.annotationProblems = {{id(1), "a.json is damaged."}, {id(2), "b.json is damaged."}};
  const BannerRegion region = bannerRegion(all);
  using K = Banner::Kind;
  EXPECT_EQ(kinds(region), (std::vector{K::readOnly, K::recovery, K::migration, K::integrityHealthy, K::annotationFiles}));
  EXPECT_EQ(region.banners[0].symbol, "lock");
  EXPECT_TRUE(region.banners[0].text.starts_with("Read-only: ")) << region.banners[0].text;
  EXPECT_TRUE(region.banners[0].text.ends_with(".")) << region.banners[0].text;
  EXPECT_EQ(region.banners[3].text, "3 items checked with SHA-256: no missing, changed or damaged file.");
  EXPECT_EQ(region.banners[3].tint, Tint::green);
  EXPECT_EQ(region.banners[4].text, "2 annotation files can't be read: a.json is damaged. b.json is damaged.");
  EXPECT_FALSE(region.untrackedLabel);
}

TEST(ProjectDetail, OpenForEditingIsOfferedByTheBannerUnlessANewerVersionSavedTheProject) {
  const struct {
    std::string reason;
    bool hasURL;
    bool button;
  } cases[] = {
      {"it was saved by a newer version of Pollwick (format 2.0); saving here could drop what that version added",
       true, false},
      {"it was opened read-only", true, true},
      {"it was opened read-only", false, false},  // no URL: nothing to open again
  };
  for (const auto& c : cases) {
    DetailState state;
    state.projectOpen = state.isReadOnly = true;
    state.hasURL = c.hasURL;
    state.readOnlyReason = c.reason;
    const BannerRegion region = bannerRegion(state);
    ASSERT_EQ(region.banners.size(), 1u);
    EXPECT_EQ(region.banners[0].openForEditing, c.button) << c.reason;
    // The menu offers it whatever the reason.
    const auto menu = projectMenu(state);
    EXPECT_TRUE(std::any_of(menu.begin(), menu.end(),
                            [](const auto& e) { return e.action == ProjectMenuAction::openForEditing; }));
  }
  DetailState noReason;
  noReason.projectOpen = noReason.isReadOnly = true;
  EXPECT_TRUE(bannerRegion(noReason).banners.empty());  // read-only without a known reason: no banner
}

TEST(ProjectDetail, IntegrityProblemsCountOnlyTheDamagedAndListUntrackedFilesApart) {
  DetailState state;
  state.verification = ProjectVerification{
      4,
      {issue(ProjectIntegrityIssue::MissingFile{}, "captures/a.pcapng", id(1)),
       issue(ProjectIntegrityIssue::UntrackedFile{}, "notes/stray.md", std::nullopt),
       issue(ProjectIntegrityIssue::HashMismatch{"aa", "bb"}, "notes/b.md", id(2))}};
  const BannerRegion region = bannerRegion(state);
  ASSERT_EQ(region.banners.size(), 1u);
  EXPECT_EQ(region.banners[0].kind, Banner::Kind::integrityProblems);
  EXPECT_EQ(region.banners[0].tint, Tint::red);
  EXPECT_TRUE(region.banners[0].text.starts_with("2 integrity problems. ")) << region.banners[0].text;
  EXPECT_EQ(region.problemLines.size(), 2u);
  EXPECT_TRUE(region.problemLines[0].starts_with("captures/a.pcapng")) << region.problemLines[0];
  EXPECT_EQ(region.untrackedLabel,
            "1 file in the package isn't listed in the manifest. It isn't part of the project.");
  ASSERT_EQ(region.untrackedLines.size(), 1u);
  EXPECT_EQ(damagedItemIDs(state.verification), (std::set<UUID>{id(1), id(2)}));
  EXPECT_TRUE(damagedItemIDs(std::nullopt).empty());

  // Only untracked files: the green banner, then the disclosure.
  state.verification = ProjectVerification{0, {issue(ProjectIntegrityIssue::UntrackedFile{}, "x", std::nullopt)}};
  const BannerRegion healthy = bannerRegion(state);
  EXPECT_EQ(kinds(healthy), (std::vector{Banner::Kind::integrityHealthy}));
  EXPECT_TRUE(healthy.untrackedLabel.has_value());
}

TEST(ProjectDetail, FactsAndDetailLinesJoinTheirPresentParts) {
  ResearchProjectManifest manifest;
  manifest.generator = "Pollwick 1.0";
  manifest.createdAt = Date::fromUnixSeconds(100);
  manifest.saveGeneration = 7;
  EXPECT_EQ(factsLine(manifest, plainDate), "Created by Pollwick 1.0 \u00B7 D100 \u00B7 save 7");
  manifest.tags = {"a", "b"};
  EXPECT_EQ(factsLine(manifest, plainDate), "#a #b \u00B7 Created by Pollwick 1.0 \u00B7 D100 \u00B7 save 7");

  ResearchProjectItem item;
  item.byteCount = 1536;
  item.modifiedAt = Date::fromUnixSeconds(5);
  EXPECT_EQ(itemDetailLine(item, plainDate), "2 KB \u00B7 D5");  // no content format
  item.contentFormat = "pcapng";
  item.byteCount = 2048;
  EXPECT_EQ(itemDetailLine(item, plainDate), "pcapng \u00B7 2 KB \u00B7 D5");
}

TEST(ProjectDetail, RowsMenusAndOpeningFollowTheKind) {
  using K = ResearchItemKind;
  const struct {
    K kind;
    std::optional<std::string_view> button;
    OpenItem open;
  } cases[] = {
      {K::captures, "Open in Protocol Inspector", OpenItem::captureInInspector},
      {K::snapshots, std::nullopt, OpenItem::selectAndInspect},
      {K::discovery, "Open in Command Discovery", OpenItem::discoverySession},
      {K::notes, "Open in Research Notes", OpenItem::noteInEditor},
      {K::annotations, "Show Annotations", OpenItem::annotationBrowser},
      {K::results, std::nullopt, OpenItem::selectAndInspect},
      {K::attachments, std::nullopt, OpenItem::selectAndInspect},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(itemRowButton(c.kind, false), c.button);
    EXPECT_EQ(itemRowButton(c.kind, true), std::nullopt);  // a damaged row has no button
    EXPECT_EQ(itemRowSymbol(c.kind, true), "exclamationmark.triangle.fill");
    EXPECT_EQ(openItemAction(c.kind), c.open);
    const auto menu = itemMenu(c.kind, false);
    const bool hasOpen = menu.front().action == ItemMenuAction::open;
    EXPECT_EQ(hasOpen, c.button.has_value());
    if (hasOpen) {
      EXPECT_EQ(menu.front().title, *c.button);
    }
    // Read-only: rename and remove disabled; save a copy and open stay.
    for (const MenuEntry& e : menu) {
      const bool edits = e.action == ItemMenuAction::rename || e.action == ItemMenuAction::remove;
      EXPECT_EQ(e.enabled, !edits) << e.title;
    }
  }
  EXPECT_EQ(itemRowSymbol(K::captures, false), "waveform");

  ResearchProjectItem a;
  a.id = id(1);
  EXPECT_EQ(itemUnderClick({id(9), id(1)}, {a}), std::nullopt);  // the first id decides
  EXPECT_EQ(itemUnderClick({}, {a}), std::nullopt);
  EXPECT_EQ(itemUnderClick({id(1)}, {a})->id, id(1));
}

TEST(ProjectDetail, AddAndProjectMenusFollowTheProjectsState) {
  DetailState closed;
  EXPECT_FALSE(addMenuEnabled(closed));
  EXPECT_EQ(addMenuTooltip("No project is open. Open or create a project in Projects first."),
            "No project is open. Open or create a project in Projects first.");
  EXPECT_EQ(addMenuTooltip(std::nullopt), "Add to the project. Originals are copied; they aren't changed.");
  auto titles = [](const std::vector<ProjectMenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) out.push_back(e.title.empty() ? "-" : e.title);
    return out;
  };
  const std::vector<std::string> closedTitles{
      "Rename\u2026", "Duplicate\u2026", "-", "Export Package\u2026", "Export as ZIP\u2026", "-", "Verify Again",
      "-", "Close Project"};
  EXPECT_EQ(titles(projectMenu(closed)), closedTitles);
  EXPECT_FALSE(projectMenu(closed).front().enabled);

  DetailState editing;
  editing.projectOpen = editing.hasURL = true;
  EXPECT_TRUE(addMenuEnabled(editing));
  const auto menu = projectMenu(editing);
  EXPECT_TRUE(menu.front().enabled);
  EXPECT_EQ(menu[7].title, PlatformTexts::text(PlatformTexts::Key::projectsShowInFileManager));
  EXPECT_EQ(menu[8].title, "Reopen Read-Only");
  DetailState readOnly = editing;
  readOnly.isReadOnly = true;
  EXPECT_FALSE(addMenuEnabled(readOnly));
  EXPECT_EQ(projectMenu(readOnly)[8].title, "Open for Editing");
  EXPECT_TRUE(projectMenu(readOnly)[1].enabled);  // duplicating stays

  const auto add = addMenuEntries();
  EXPECT_EQ(add.front().title, "Capture from This Computer");
  EXPECT_TRUE(add.front().submenu);
  EXPECT_EQ(add.back().fileKind, ResearchItemKind::attachments);

  EXPECT_EQ(submenu(AddEntry::captureFromThisComputer, {}).emptyText, "No saved or imported captures");
  EXPECT_EQ(submenu(AddEntry::deviceSnapshot, {}).emptyText, "No devices connected");
  EXPECT_EQ(submenu(AddEntry::discoverySession, {}).emptyText, "No Command Discovery sessions");
  EXPECT_EQ(submenu(AddEntry::testResult, {}).emptyText, "No test runs");
  EXPECT_EQ(submenu(AddEntry::testResult, {"a"}), (Submenu{{"a"}, std::nullopt}));
}

TEST(ProjectDetail, TestResultOffersTheThirtyNewestRunsWordedBySequenceOutcomeAndStart) {
  std::vector<StoredTestRun> runs(45);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].result.sequenceName = fmt::format("run {}", i);
  const auto offered = offeredRuns(runs);
  ASSERT_EQ(offered.size(), 30u);
  EXPECT_EQ(offered.back().result.sequenceName, "run 29");
  EXPECT_EQ(offeredRuns(std::vector<StoredTestRun>(3)).size(), 3u);

  TestRunResult result;
  result.sequenceName = "Boot";
  result.outcome = TestRunResult::Outcome::emergencyStopped;
  result.startedAt = Date::fromUnixSeconds(9);
  EXPECT_EQ(testRunLabel(result, plainDate), "Boot \u00B7 Emergency Stop \u00B7 D9");
}

TEST(ProjectDetail, SheetsStartFromTheManifest) {
  ResearchProjectManifest manifest;
  manifest.title = "Bench";
  EXPECT_EQ(duplicateInitialTitle(manifest), "Bench copy");
  EXPECT_EQ(duplicateInitialTitle(std::nullopt), " copy");
  EXPECT_TRUE(renameFootnote().ends_with("Rename the package in your file manager if you want.")) << renameFootnote();
  EXPECT_EQ(newNoteContent("Plan"), "# Plan\n\n");
  ResearchProjectItem item;
  item.displayName = "trace";
  EXPECT_EQ(removeButtonTitle(item), "Remove trace");
  EXPECT_TRUE(removeMessage(item).starts_with("trace is deleted from the package."));
}

TEST(ItemInspector, FactsIntegrityAndHandlingDescribeTheItemFromTheManifest) {
  ResearchProjectItem item;
  item.id = id(4);
  item.kind = ResearchItemKind::attachments;
  item.path = "attachments/x.bin";
  item.byteCount = 2048;
  item.sha256 = std::string(64, 'a');
  item.addedAt = Date::fromUnixSeconds(1);
  item.modifiedAt = Date::fromUnixSeconds(2);
  auto labels = [](const std::vector<FactRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label);
    return out;
  };
  const auto rows = inspectorFacts(item, plainDate);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Path", "Size", "SHA-256", "Added", "Modified", "Item ID"}));
  EXPECT_EQ(rows[1].value, "2 KB (2048 B)");
  EXPECT_EQ(rows[5].value, "00000000-0000-4000-8000-000000000004");
  item.contentFormat = "json";
  item.originalFileName = "x.bin";
  EXPECT_EQ(labels(inspectorFacts(item, plainDate)),
            (std::vector<std::string>{"Path", "Size", "SHA-256", "Format", "Original File", "Added", "Modified",
                                      "Item ID"}));

  const ProjectVerification verification{
      3,
      {issue(ProjectIntegrityIssue::MissingFile{}, "attachments/x.bin", id(4)),
       issue(ProjectIntegrityIssue::UntrackedFile{}, "attachments/y", std::nullopt),
       issue(ProjectIntegrityIssue::MissingFile{}, "notes/z.md", id(5))}};
  EXPECT_EQ(integrityLines(id(4), verification).size(), 1u);
  EXPECT_TRUE(integrityLines(id(6), verification).empty());  // an issue naming no item is nobody's
  EXPECT_TRUE(integrityLines(id(4), std::nullopt).empty());

  EXPECT_TRUE(handlingNote(ResearchItemKind::notes).starts_with("Editable: "));
  EXPECT_TRUE(handlingNote(ResearchItemKind::attachments).starts_with("Evidence: "));
}

Annotation annotation(int n, AnnotationTarget target) {
  return Annotation(id(100 + n), Date::fromUnixSeconds(n), std::nullopt, std::move(target), {}, {});
}

AnnotationByteSource source(std::optional<UUID> item, std::optional<UUID> capture) {
  return AnnotationByteSource(AnnotationByteSource::Kind::file, std::string(64, 'b'), "x", item, capture,
                              std::nullopt, std::nullopt);
}

TEST(ItemInspector, AnnotationsMatchThroughTheItemsCapturesOrAByteRangeNamingIt) {
  const UUID item = id(1);
  const UUID capture = id(50);
  const std::map<UUID, UUID> captureItems{{capture, item}, {id(51), id(2)}};
  const std::vector<ProjectAnnotation> all{
      {id(90), annotation(9, AnnotationTarget::transfer(capture, 3))},
      {id(90), annotation(8, AnnotationTarget::timeRange(capture, 1, 2))},
      {id(91), annotation(7, AnnotationTarget::byteRange(source(item, std::nullopt), 0, 4))},
      {id(91), annotation(6, AnnotationTarget::byteRange(source(std::nullopt, capture), 0, 4))},
      {id(91), annotation(5, AnnotationTarget::transfer(id(51), 3))},  // another item's capture
      {id(91), annotation(4, AnnotationTarget::freeNote())},
      {id(91), annotation(3, AnnotationTarget::descriptorField(AnnotationDescriptorField(
                                 std::string(64, 'c'), std::nullopt, "Configuration", 9, "bmAttributes", 7, 1)))},
      {id(91), annotation(2, AnnotationTarget::byteRange(source(id(2), capture), 0, 4))},  // capture matches
  };
  const auto matched = matchingAnnotations(item, all, captureItems);
  std::vector<UUID> ids;
  for (const auto& m : matched) ids.push_back(m.annotation.id);
  EXPECT_EQ(ids, (std::vector<UUID>{id(109), id(108), id(107), id(106), id(102)}));
  EXPECT_TRUE(matchingAnnotations(id(3), all, captureItems).empty());
}

TEST(ItemInspector, AnnotationRowsShowTheirPartsInTheFullAndCompactForms) {
  const UUID capture = id(50);
  const CaptureName name = [](const UUID&) { return std::string("bench.pcapng"); };
  const AnnotationCheck stale{AnnotationCheck::Kind::stale, "The bytes changed."};
  const AnnotationCheck applies{};

  Annotation transfer = annotation(1, AnnotationTarget::transfer(capture, 7));
  transfer.tags = {"alpha", "beta"};
  transfer.content.text = "ten\nlines";
  AnnotationRowParts full = annotationRowParts(transfer, false, stale, name);
  EXPECT_EQ(full.symbol, "arrow.left.arrow.right");
  EXPECT_EQ(full.label, "Transfer #7");
  EXPECT_TRUE(full.staleBadge);
  EXPECT_EQ(full.captureLine, "bench.pcapng");
  EXPECT_EQ(full.tags, "#alpha #beta");
  EXPECT_EQ(full.textLines, 4);
  EXPECT_EQ(full.staleReason, std::nullopt);  // the full form shows the badge only
  const AnnotationRowParts compact = annotationRowParts(transfer, true, stale, name);
  EXPECT_EQ(compact.captureLine, std::nullopt);
  EXPECT_EQ(compact.staleReason, "The bytes changed.");
  EXPECT_EQ(compact.textLines, 3);
  EXPECT_EQ(annotationRowParts(transfer, true, {AnnotationCheck::Kind::unchecked, "?"}, name).staleReason,
            std::nullopt);

  const Annotation note = annotation(2, AnnotationTarget::freeNote());
  const AnnotationRowParts noteParts = annotationRowParts(note, false, applies, name);
  EXPECT_EQ(noteParts.symbol, "text.bubble");
  EXPECT_EQ(noteParts.label, "Note");
  EXPECT_EQ(noteParts.captureLine, std::nullopt);
  EXPECT_EQ(noteParts.text, std::nullopt);
  EXPECT_EQ(noteParts.tags, std::nullopt);
  const Annotation file = annotation(3, AnnotationTarget::byteRange(source(id(1), std::nullopt), 0, 4));
  EXPECT_EQ(annotationRowParts(file, false, applies, name).symbol, "number");
  EXPECT_EQ(annotationRowParts(file, false, applies, name).captureLine, std::nullopt);

  Annotation drawn = note;
  drawn.content.drawing = AnnotationDrawing{};
  EXPECT_EQ(annotationRowParts(drawn, false, applies, name).drawingHeight, 140);
  EXPECT_EQ(annotationRowParts(drawn, true, applies, name).drawingHeight, 90);
  EXPECT_EQ(staleCheckText("The bytes changed."), "Stale: The bytes changed. It isn't applied.");
}

TEST(DrawingPreview, EveryDrawingShowsItsNoticeAndSummaryLine) {
  AnnotationDrawing drawing;
  drawing.dataFormat = std::string(AnnotationDrawing::pencilKitFormat);
  EXPECT_EQ(drawingNotice(drawing), "The drawing data can't be decoded here; its summary is shown.");
  drawing.dataFormat = "public.png";
  EXPECT_EQ(drawingNotice(drawing),
            "The drawing is in a format this computer can't draw (public.png); its summary is shown.");

  const struct {
    DrawingSummary summary;
    std::string line;
  } cases[] = {
      {{1, 12, {}, {}, {}, {}, {}}, "1 stroke, 12 points"},
      {{0, 0, {}, {}, {}, {}, {}}, "0 strokes, 0 points"},
      {{3, 40, {}, {"pen", "marker"}, {"#FF0000", "#00FF00"}, 1024, 768},
       "3 strokes, 40 points, pen/marker \u00B7 canvas 1024\u00D7768 \u00B7 #FF0000 #00FF00"},
      {{2, 5, {}, {}, {}, 300, std::nullopt}, "2 strokes, 5 points"},  // one size known: no canvas
  };
  for (const auto& c : cases) EXPECT_EQ(drawingSummaryLine(c.summary), c.line);
}

}  // namespace
}  // namespace pollwick::projects_view
