// The annotation browser, detail and editor without Qt: scopes and the
// capture filter, the capture choices, the detail's rows and formats, the
// editor's capture to copy, problems, previews, Save rule and the save.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/app_projects/annotation_views.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "transfer_builders.hpp"

namespace pollwick::annotation_views_test {
namespace {

using namespace projects_view;

UUID id(int n) { return UUID::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)).value(); }

const std::string digest(64, 'a');

Annotation made(AnnotationTarget target, std::string text = "text", std::optional<AnnotationDrawing> drawing = {}) {
  return Annotation(UUID::random(), Date::fromUnixSeconds(1'797'000'000), std::nullopt, std::move(target),
                    {std::move(text), std::move(drawing)}, {});
}
AnnotationTarget payloadRange(const UUID& capture) {
  return AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::transferPayload, digest,
                                                          "Transfer #3", std::nullopt, capture, 3, 8),
                                     0, 4);
}
AnnotationTarget fileRange() {
  return AnnotationTarget::byteRange(
      AnnotationByteSource(AnnotationByteSource::Kind::file, digest, "notes.md", id(90), std::nullopt, std::nullopt, 8),
      16, 1);
}
AnnotationTarget field(std::optional<std::string> device = std::nullopt) {
  return AnnotationTarget::descriptorField(
      AnnotationDescriptorField(digest, std::move(device), "Configuration", 9, "bmAttributes", 7, 1));
}
AnnotationDrawing drawing() { return {std::string(AnnotationDrawing::pencilKitFormat), {1, 2}, {}}; }

CheckAnnotation checks(const std::function<bool(const Annotation&)>& stale) {
  return [stale](const Annotation& a) {
    return stale(a) ? AnnotationCheck{AnnotationCheck::Kind::stale, "changed"}
                    : AnnotationCheck{AnnotationCheck::Kind::unchecked, "can't compare"};
  };
}

TEST(AnnotationBrowser, EachScopeListsItsKindAndTheCaptureFilterComesFirst) {
  const UUID capture = id(1), other = id(2);
  const std::vector<ProjectAnnotation> all{
      {id(50), made(AnnotationTarget::transfer(capture, 7))},          // 0
      {id(50), made(AnnotationTarget::timeRange(capture, 1, 2))},      // 1
      {id(50), made(payloadRange(capture))},                          // 2
      {id(50), made(fileRange())},                                    // 3
      {id(50), made(field())},                                        // 4
      {id(50), made(AnnotationTarget::freeNote())},                   // 5
      {id(51), made(AnnotationTarget::freeNote(), "", drawing())},    // 6: a drawing without text
      {id(51), made(AnnotationTarget::transfer(other, 9), "stale")},  // 7
  };
  // Only the annotation with the text "stale" is stale; the others can't be
  // compared, which is not stale.
  const CheckAnnotation check = checks([](const Annotation& a) { return a.content.text == "stale"; });
  auto indices = [&](AnnotationFilter filter) {
    std::vector<int> out;
    for (const ProjectAnnotation& entry : shownAnnotations(all, filter, check)) {
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == entry) out.push_back(static_cast<int>(i));
      }
    }
    return out;
  };
  using S = AnnotationScope;
  const struct {
    S scope;
    std::optional<UUID> capture;
    std::vector<int> shown;
  } cases[] = {
      {S::all, std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7}},
      {S::transfers, std::nullopt, {0, 7}},
      {S::timeRanges, std::nullopt, {1}},
      {S::byteRanges, std::nullopt, {2, 3}},  // a payload range is a byte range, not a transfer
      {S::descriptorFields, std::nullopt, {4}},
      {S::projectNotes, std::nullopt, {5, 6}},
      {S::drawings, std::nullopt, {6}},
      {S::stale, std::nullopt, {7}},
      // A capture chosen: fields, notes and byte ranges of a file drop out.
      {S::all, capture, {0, 1, 2}},
      {S::byteRanges, capture, {2}},
      {S::projectNotes, capture, {}},
      {S::stale, capture, {}},
      {S::all, id(3), {}},  // a capture no longer among the choices keeps filtering
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indices({c.scope, c.capture}), c.shown) << scopeTitle(c.scope);
  }
  // The check runs for the stale scope only, and only past the capture filter.
  int checked = 0;
  const CheckAnnotation counting = [&](const Annotation& a) {
    ++checked;
    return check(a);
  };
  (void)shownAnnotations(all, {S::all, std::nullopt}, counting);
  EXPECT_EQ(checked, 0);
  (void)shownAnnotations(all, {S::stale, capture}, counting);
  EXPECT_EQ(checked, 3);

  EXPECT_TRUE(canShowInInspector(all[2].annotation));
  EXPECT_FALSE(canShowInInspector(all[3].annotation));
  EXPECT_FALSE(canShowInInspector(all[5].annotation));
  EXPECT_EQ(entryWithID(all, all[4].annotation.id), all[4]);
  EXPECT_EQ(entryWithID(all, id(99)), std::nullopt);
  EXPECT_EQ(entryWithID(all, std::nullopt), std::nullopt);

  std::vector<std::string> titles;
  for (S scope : allAnnotationScopes) titles.emplace_back(scopeTitle(scope));
  EXPECT_EQ(titles, (std::vector<std::string>{"All", "Transfers", "Time Ranges", "Byte Ranges", "Descriptor Fields",
                                              "Project Notes", "With Drawings", "Stale"}));
}

TEST(AnnotationBrowser, CaptureChoicesSortByTheItemsNameByteByByte) {
  const std::map<UUID, UUID> captureItems{{id(1), id(11)}, {id(2), id(12)}, {id(3), id(13)}};
  const CaptureItemName name = [](const UUID& capture) -> std::optional<std::string> {
    if (capture == id(1)) return "alpha";
    if (capture == id(2)) return "Zeta";
    return std::nullopt;  // its item's name can't be found
  };
  EXPECT_EQ(captureChoices(captureItems, name),
            (std::vector<CaptureChoice>{{std::nullopt, "All Captures"},
                                        {id(3), id(3).text()},
                                        {id(2), "Zeta"},
                                        {id(1), "alpha"}}));
  EXPECT_EQ(captureChoices({}, name), (std::vector<CaptureChoice>{{std::nullopt, "All Captures"}}));
  EXPECT_EQ(footerCount(0, 0), "0 of 0 annotations");
  EXPECT_EQ(footerCount(3, 12), "3 of 12 annotations");
  EXPECT_EQ(footerHint(),
            "Drawings are made with Apple Pencil in Pollwick for iPad; this computer shows them and adds text "
            "annotations.");
}

TEST(AnnotationDetail, TargetRowsByKindWithBothCaptureForms) {
  const UUID held = id(1), missing = id(2);
  const CaptureItemName name = [&](const UUID& capture) -> std::optional<std::string> {
    if (capture == held) return "Keyboard run";
    return std::nullopt;
  };
  using Rows = std::vector<FactRow>;
  const std::string notIn = "Not in this project (" + missing.text() + ")";
  const struct {
    AnnotationTarget target;
    Rows rows;
  } cases[] = {
      {AnnotationTarget::transfer(held, 7), Rows{{"Capture", "Keyboard run"}, {"Transfer", "#7"}}},
      {AnnotationTarget::transfer(missing, 7), Rows{{"Capture", notIn}, {"Transfer", "#7"}}},
      {AnnotationTarget::timeRange(missing, 1.5, 2.0),
       Rows{{"Capture", notIn}, {"Range", "1.500000 \u2013 2.000000 s (500.000 ms)"}}},
      // The byte range names a missing capture by its bare UUID.
      {payloadRange(missing), Rows{{"Source", "Transfer payload"},
                                   {"Name", "Transfer #3"},
                                   {"Capture", missing.text()},
                                   {"Transfer", "#3"},
                                   {"Bytes", "0x0\u20130x3 (4)"},
                                   {"SHA-256", digest}}},
      {fileRange(), Rows{{"Source", "File"}, {"Name", "notes.md"}, {"Bytes", "0x10\u20130x10 (1)"}, {"SHA-256", digest}}},
      {field(), Rows{{"Descriptor", "Configuration @9"}, {"Field", "bmAttributes @7, 1 B"}, {"Buffer SHA-256", digest}}},
      {field("Keyboard (046D:C31C)"), Rows{{"Descriptor", "Configuration @9"},
                                           {"Field", "bmAttributes @7, 1 B"},
                                           {"Device", "Keyboard (046D:C31C)"},
                                           {"Buffer SHA-256", digest}}},
      {AnnotationTarget::freeNote(), Rows{{"Refers to", "The project"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(targetRows(c.target, name), c.rows) << c.target.label();
  EXPECT_EQ(byteSpanText(0, 256), "0x0\u20130xFF (256)");
  EXPECT_EQ(byteSourceTitle(AnnotationByteSource::Kind::descriptorBytes), "Descriptor buffer");
}

TEST(AnnotationDetail, InfoRowsNameTheAuthorWhenKnownAndTheFileElseItsSetID) {
  Annotation a = made(AnnotationTarget::freeNote());
  a.modifiedAt = Date::fromUnixSeconds(1'797'000'100);
  ResearchProjectItem item;
  item.id = id(40);
  item.displayName = "Annotations";
  const DateText date = [](Date d) { return fmt::format("D{:.0f}", d.unixSeconds()); };
  EXPECT_EQ(infoRows(a, id(40), {item}, date),
            (std::vector<FactRow>{{"Created", "D1797000000"}, {"Modified", "D1797000100"}, {"File", "Annotations"}}));
  a.author = "Ada";
  EXPECT_EQ(infoRows(a, id(41), {item}, date),
            (std::vector<FactRow>{
                {"Created", "D1797000000"}, {"Modified", "D1797000100"}, {"Author", "Ada"}, {"File", id(41).text()}}));
}

AnnotationRequest request(AnnotationTarget target, std::optional<UUID> capture = std::nullopt) {
  return {UUID::random(), std::move(target), "subject", std::monostate{}, capture};
}

TEST(AnnotationEditor, TheCaptureToAddIsOneThisComputerHoldsAndTheProjectDoesNot) {
  auto document = std::make_shared<CaptureDocument>();
  document->id = id(1);
  document->name = "Keyboard run";
  const std::vector<std::shared_ptr<const CaptureDocument>> sessions{document};
  const AnnotationRequest onCapture = request(AnnotationTarget::transfer(id(1), 3), id(1));
  EXPECT_EQ(captureToAdd(onCapture, {}, sessions), document);
  EXPECT_EQ(captureToAdd(onCapture, {{id(1), id(10)}}, sessions), nullptr);  // the project holds it
  EXPECT_EQ(captureToAdd(request(AnnotationTarget::transfer(id(2), 3), id(2)), {}, sessions), nullptr);  // nowhere
  EXPECT_EQ(captureToAdd(request(AnnotationTarget::freeNote()), {}, sessions), nullptr);
  EXPECT_EQ(addCaptureLabel("Keyboard run"),
            "Also add the capture Keyboard run to the project, so the annotation travels with it");
  EXPECT_TRUE(drawingsUnavailableNote().starts_with("Drawings can't be made on this computer: "));
}

TEST(AnnotationEditor, ProblemsShowOnlyOnceThereIsTextAndBlockSave) {
  AnnotationEditorState state(request(AnnotationTarget::timeRange(id(1), 1.25, 3.5), id(1)));
  EXPECT_EQ(state.start, 1.25);
  EXPECT_EQ(state.end, 3.5);
  const std::optional<std::string> open;
  // Blank text: Save disabled by the store's problem, without a red line.
  state.text = " \n\t ";
  EXPECT_EQ(editorStatus(state, open), EditorStatus{});
  EXPECT_FALSE(canSave(state, open));
  state.text = "  Wakes the LED \n";
  EXPECT_TRUE(canSave(state, open));
  EXPECT_EQ(state.trimmedText(), "Wakes the LED");
  state.end = 1;
  EXPECT_EQ(editorStatus(state, open), (EditorStatus{EditorStatus::Kind::problems, "The time range ends before it starts."}));
  EXPECT_FALSE(canSave(state, open));
  state.end = std::numeric_limits<double>::infinity();
  EXPECT_EQ(editorStatus(state, open).text, "The time range isn't finite.");
  state.end = 3.5;
  // A project that can't be changed: its reason in orange, whatever the text.
  const std::optional<std::string> blocked = "No research project is open.";
  EXPECT_EQ(editorStatus(state, blocked), (EditorStatus{EditorStatus::Kind::blocked, *blocked}));
  EXPECT_FALSE(canSave(state, blocked));
  state.saving = true;
  EXPECT_FALSE(canSave(state, open));

  // The saved annotation: the edited range, the trimmed text, the tags.
  state.tags = " usb ,, led\t,init, ,usb";
  const Annotation a = state.annotation(id(5), Date::fromUnixSeconds(1'797'000'000));
  EXPECT_EQ(a.target, AnnotationTarget::timeRange(id(1), 1.25, 3.5));
  EXPECT_EQ(a.content, (AnnotationContent{"Wakes the LED", std::nullopt}));
  EXPECT_EQ(a.tags, (std::vector<std::string>{"usb", "led", "init", "usb"}));
  EXPECT_EQ(a.createdAt, a.modifiedAt);
  EXPECT_EQ(a.author, std::nullopt);

  // Other targets keep theirs; a bad byte range of the request shows too.
  AnnotationEditorState bytes(request(AnnotationTarget::byteRange(
      AnnotationByteSource(AnnotationByteSource::Kind::file, "nope", "a.bin", id(9), std::nullopt, std::nullopt, 4),
      0, 1)));
  bytes.text = "x";
  EXPECT_EQ(bytes.start, 0);
  EXPECT_EQ(editorStatus(bytes, open).kind, EditorStatus::Kind::problems);
}

TEST(AnnotationEditor, PreviewsOfATransferAndOfBytes) {
  Bytes payload(100);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  TransferEvent event = *testing::labTransfer(7, 1.25, "A", 0x81, testing::IN, payload);
  const std::string text = transferPreviewText(event);
  const std::string first = "#7 \u00B7 1.250000 s \u00B7 EP " + event.endpointText() + " IN \u00B7 100 B";
  ASSERT_EQ(text.substr(0, text.find('\n')), first);
  const std::string hex = text.substr(text.find('\n') + 1);
  EXPECT_TRUE(hex.starts_with("00 01 02 ")) << hex;
  EXPECT_TRUE(hex.ends_with("3E 3F \u2026")) << hex;
  // A withheld payload: the first line only, with the observed length.
  event.payload = PayloadState::withheld("large");
  EXPECT_EQ(transferPreviewText(event), first);
  event.payload = PayloadState::captured({0xAB}, 1);
  event.actualLength = Observed<std::int64_t>(1);
  event.direction = testing::OUT;
  EXPECT_EQ(transferPreviewText(event),
            "#7 \u00B7 1.250000 s \u00B7 EP " + event.endpointText() + " OUT \u00B7 1 B\nAB");

  EXPECT_EQ(bytesPreviewText({0x01, 0xFE}, 32), "0x0020: 01 FE");
  const std::string many = bytesPreviewText(Bytes(129, 0xFF), 0x12345);
  EXPECT_TRUE(many.starts_with("0x12345: FF FF")) << many;
  EXPECT_EQ(many.size(), std::string("0x12345: ").size() + 128 * 3 - 1 + std::string(" \u2026").size());
}

// A controller stand-in whose answers the test gives when it likes.
struct FakeSteps {
  std::vector<std::string> calls;
  std::function<void(bool)> pendingCapture;
  std::function<void(bool)> pendingSave;
  std::vector<Annotation> saved;
  AnnotationSaveSteps steps() {
    return {[this](const CaptureDocument& d, std::function<void(bool)> done) {
              calls.push_back("addCapture " + d.name);
              pendingCapture = std::move(done);
            },
            [this](const Annotation& a, std::function<void(bool)> done) {
              calls.push_back("save " + a.content.text);
              saved.push_back(a);
              pendingSave = std::move(done);
            },
            [] { return Date::fromUnixSeconds(1'797'000'000); }};
  }
};

TEST(AnnotationEditor, SaveCopiesTheCaptureFirstAndStopsWhenThatFails) {
  auto document = std::make_shared<CaptureDocument>();
  document->name = "Keyboard run";
  auto state = std::make_shared<AnnotationEditorState>(request(AnnotationTarget::freeNote()));
  state->text = "note";
  FakeSteps fake;
  std::vector<bool> ended;
  auto onEnd = [&ended](bool saved) { ended.push_back(saved); };

  ASSERT_TRUE(startSave(state, document, fake.steps(), onEnd));
  EXPECT_TRUE(state->saving);
  EXPECT_FALSE(startSave(state, document, fake.steps(), onEnd));  // one save at a time
  fake.pendingCapture(false);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"addCapture Keyboard run"}));
  EXPECT_EQ(ended, (std::vector<bool>{false}));
  EXPECT_FALSE(state->saving);
  EXPECT_EQ(state->text, "note");  // everything typed stays

  // Again: the copy lands, then the write fails, then it succeeds.
  ASSERT_TRUE(startSave(state, document, fake.steps(), onEnd));
  fake.pendingCapture(true);
  EXPECT_TRUE(state->saving);
  fake.pendingSave(false);
  EXPECT_EQ(ended, (std::vector<bool>{false, false}));
  EXPECT_FALSE(state->saving);

  // With the checkbox off, no copy; the sheet gone (only the state kept
  // alive by the save), the write still ends.
  state->addCapture = false;
  fake.calls.clear();
  std::weak_ptr<AnnotationEditorState> weak = state;
  ASSERT_TRUE(startSave(state, document, fake.steps(), onEnd));
  state.reset();
  ASSERT_FALSE(weak.expired());
  fake.pendingSave(true);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"save note"}));
  EXPECT_EQ(ended, (std::vector<bool>{false, false, true}));
  fake.pendingSave = nullptr;
  fake.pendingCapture = nullptr;
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(fake.saved.back().target, AnnotationTarget::freeNote());
  EXPECT_EQ(fake.saved.back().createdAt, Date::fromUnixSeconds(1'797'000'000));
}

}  // namespace
}  // namespace pollwick::annotation_views_test
