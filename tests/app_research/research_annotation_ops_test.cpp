// The open project's annotations: saving and deleting (one write at a time,
// read back from the package), the check against the bytes at hand,
// showing an annotated transfer, and the requests the other tools make.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "research_lab_world.hpp"

namespace pollwick::research_test {
namespace {

using Level = ConsoleEntry::Level;
using Kind = AnnotationCheck::Kind;
namespace fs = std::filesystem;

Annotation note(std::string text, AnnotationTarget target = AnnotationTarget::freeNote(), std::int64_t seconds = 0) {
  return Annotation(UUID::random(), Date::fromUnixSeconds(1'797'000'000 + seconds), std::nullopt, std::move(target),
                    {std::move(text), std::nullopt}, {});
}

// The SHA-256 sha256sum gives for the bytes.
std::string sha256sum(const Bytes& bytes, const fs::path& scratch) {
  const fs::path file = scratch / "digest.bin";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto [out, status] = testing::runCommand("sha256sum " + testing::shellQuoted(file.string()));
  EXPECT_EQ(status, 0);
  return out.substr(0, 64);
}

AnnotationTarget payloadRange(const UUID& capture, std::uint64_t transfer, const std::string& digest,
                              std::int64_t offset = 0, std::int64_t length = 1) {
  return AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::transferPayload, digest,
                                                          "Transfer #" + std::to_string(transfer), std::nullopt,
                                                          capture, transfer, 4),
                                     offset, length);
}

class ResearchAnnotationOpsTest : public ::testing::Test {
 protected:
  ResearchLabWorld w;
  ResearchProjects& research() { return *w.research; }
  Lab& lab() { return w.lab(); }

  bool save(const Annotation& annotation) {
    bool saved = false;
    research().saveAnnotation(annotation, [&](bool written) { saved = written; });
    w.settle();
    return saved;
  }
  // The annotation sets as the package holds them, by item ID.
  std::map<UUID, AnnotationSet> setsOnDisk() {
    std::map<UUID, AnnotationSet> out;
    for (const ResearchProjectItem& item : research().itemsOfKind(ResearchItemKind::annotations)) {
      out.emplace(item.id, AnnotationSet::decode(research().current()->readItem(item.id)));
    }
    return out;
  }
};

TEST_F(ResearchAnnotationOpsTest, SavesStartedTogetherLandInOneFile) {
  w.openNew();
  // Two first saves in one turn: one "Annotations" set with both.
  const Annotation a = note("first"), b = note("second", AnnotationTarget::freeNote(), 1);
  research().saveAnnotation(a);
  research().saveAnnotation(b);
  w.settle();
  auto disk = setsOnDisk();
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_EQ(disk.begin()->second.title, "Annotations");
  EXPECT_EQ(disk.begin()->second.annotations, (std::vector<Annotation>{a, b}));
  EXPECT_EQ(research().annotationSets(), disk);
  const auto messages = w.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Saved an annotation on Note."), 2);

  // Two more in one turn append to that file.
  const Annotation c = note("third", AnnotationTarget::freeNote(), 2), d = note("fourth", AnnotationTarget::freeNote(), 3);
  research().saveAnnotation(c);
  research().saveAnnotation(d);
  w.settle();
  disk = setsOnDisk();
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_EQ(disk.begin()->second.annotations, (std::vector<Annotation>{a, b, c, d}));
  EXPECT_EQ(research().allAnnotations().front().annotation, d);
}

TEST_F(ResearchAnnotationOpsTest, ASaveRacingAReloadIsKept) {
  w.openNew();
  // The first save adds the project's annotation file; a reload started
  // before that save lands lists the items without it, and its result
  // arrives after the save's.
  const Annotation first = note("first");
  research().saveAnnotation(first);
  research().reloadAnnotationSets();
  w.settle();
  ASSERT_EQ(research().annotationSets().size(), 1u);
  EXPECT_EQ(research().annotationSets().begin()->second.annotations, std::vector<Annotation>{first});
  EXPECT_EQ(research().annotationSets(), setsOnDisk());
}

TEST_F(ResearchAnnotationOpsTest, RefusalsWriteNothing) {
  // No project: validation first, then the runner's line.
  EXPECT_FALSE(save(note("")));
  EXPECT_EQ(w.lastLine(), std::make_pair(Level::error, std::string("The annotation wasn't saved: An annotation needs "
                                                                   "text or a drawing.")));
  EXPECT_FALSE(save(note("valid")));
  EXPECT_EQ(w.lastLine().second, "No project is open. Open or create a project in Projects first.");

  w.openNew();
  const Annotation kept = note("kept");
  ASSERT_TRUE(save(kept));
  EXPECT_FALSE(save(kept));  // its ID is in the set already
  EXPECT_EQ(w.lastLine().second, "The annotations are invalid: An annotation with this ID exists.");
  EXPECT_EQ(setsOnDisk().begin()->second.annotations, std::vector<Annotation>{kept});
}

TEST_F(ResearchAnnotationOpsTest, NewAnnotationsGoToTheFileWhoseIDSortsFirst) {
  w.openNew();
  for (int i = 0; i < 2; ++i) {
    std::optional<ResearchProjectItem> added;
    research().runEdit("Adding a set", [](ResearchProject& project) {
      return project.addAnnotations(AnnotationSet(UUID::random(), "Set", {}));
    }, [&](std::optional<ResearchProjectItem> item) { added = item; });
    w.settle();
    ASSERT_TRUE(added);
  }
  research().reloadAnnotationSets();
  w.settle();
  ASSERT_EQ(research().annotationSets().size(), 2u);
  auto ids = research().itemsOfKind(ResearchItemKind::annotations);
  const UUID first = std::min(ids[0].id, ids[1].id, &ResearchProjects::uuidStringAscending);
  ASSERT_TRUE(save(note("one")));
  ASSERT_TRUE(save(note("two")));
  for (const auto& [id, set] : setsOnDisk()) EXPECT_EQ(set.annotations.size(), id == first ? 2u : 0u);

  // Deleting the only annotations leaves the file with none, the item in place.
  research().selectedAnnotationID.set(research().annotationSets().at(first).annotations[0].id);
  for (const Annotation& a : research().annotationSets().at(first).annotations) research().deleteAnnotation(a, first);
  w.settle();
  EXPECT_TRUE(setsOnDisk().at(first).annotations.empty());
  EXPECT_FALSE(research().selectedAnnotationID());
  EXPECT_EQ(research().itemsOfKind(ResearchItemKind::annotations).size(), 2u);
}

TEST_F(ResearchAnnotationOpsTest, ChecksCompareTheBytesAtHand) {
  w.openNew();
  const Bytes payload = {1, 2, 3, 4};
  const std::string digest = sha256sum(payload, w.outside.path());
  ASSERT_EQ(digest, Integrity::sha256Hex(payload));
  auto withheld = std::make_shared<TransferEvent>(*payloadTransfer(2, 0.2, TransferDirection::deviceToHost, {}));
  withheld->payload = PayloadState::withheld("kept out");
  const auto capture = savedCapture("Run", {payloadTransfer(1, 0.1, TransferDirection::hostToDevice, payload), withheld});
  const auto changed = savedCapture("Run", {payloadTransfer(1, 0.1, TransferDirection::hostToDevice, {1, 2, 3, 5})});
  std::optional<ResearchProjectItem> noteItem;
  research().addNote("Ideas", "# Ideas\n", [&](std::optional<ResearchProjectItem> item) { noteItem = item; });
  w.settle();
  const std::string noteDigest = sha256sum(Bytes{'#', ' ', 'I', 'd', 'e', 'a', 's', '\n'}, w.outside.path());
  const auto noteRange = [&](std::string sha) {
    return AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::file, sha, "Ideas.md",
                                                            noteItem->id, std::nullopt, std::nullopt, 8),
                                       0, 2);
  };
  DescriptorBlob blob;
  blob.bytes = {18, 1, 0, 2};
  const std::string blobDigest = sha256sum(blob.bytes, w.outside.path());
  const auto field = AnnotationTarget::descriptorField(
      AnnotationDescriptorField(blobDigest, std::nullopt, "Device", 0, "bcdUSB", 2, 2));

  struct Case {
    std::string what;
    std::function<void()> arrange;
    AnnotationTarget target;
    AnnotationCheck expected;
  };
  const UUID other = UUID::random();
  const std::vector<Case> cases = {
      {"capture not loaded", [] {}, payloadRange(capture->id, 1, digest),
       {Kind::unchecked, "Open the capture in Protocol Inspector to check these bytes."}},
      {"payload unchanged", [&] { lab().storeCapture(capture, false); }, payloadRange(capture->id, 1, digest), {}},
      // Compared as text: the stored side as it was written.
      {"digest stored in upper case", [] {}, payloadRange(capture->id, 1, "", 0, 1),
       {Kind::stale, "The payload of transfer #1 differs from the bytes this annotation was made on."}},
      {"payload withheld", [] {}, payloadRange(capture->id, 2, digest),
       {Kind::unchecked, "The payload of transfer #2 isn't in the capture at hand."}},
      {"no such transfer", [] {}, payloadRange(capture->id, 9, digest),
       {Kind::unchecked, "The payload of transfer #9 isn't in the capture at hand."}},
      {"a byte outside the range changed", [&] { lab().storeCapture(changed, false); },
       payloadRange(changed->id, 1, digest, 0, 1),
       {Kind::stale, "The payload of transfer #1 differs from the bytes this annotation was made on."}},
      {"note unchanged", [] {}, noteRange(noteDigest), {}},
      {"note changed", [] {}, noteRange(std::string(64, '0')),
       {Kind::stale, "Ideas changed after this annotation was made (different SHA-256)."}},
      {"file outside, no name", [] {},
       AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::file, digest, std::nullopt,
                                                        std::nullopt, std::nullopt, std::nullopt, 4),
                                   0, 1),
       {Kind::unchecked, "The bytes are in a file outside the project (" + digest.substr(0, 12) +
                             "), so they can't be checked here."}},
      {"payload source without capture", [] {},
       AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::transferPayload, digest,
                                                        "Transfer #1", std::nullopt, std::nullopt, 1, 4),
                                   0, 1),
       {Kind::unchecked, "The bytes are in a file outside the project (Transfer #1), so they can't be checked here."}},
      {"descriptor buffer not read", [] {}, field,
       {Kind::unchecked, "No descriptor buffer Pollwick has read on this computer has this SHA-256, so the field "
                         "can't be checked."}},
      {"descriptor buffer read", [&] { w.owner->buffers[7] = {blob}; }, field, {}},
      {"transfer", [] {}, AnnotationTarget::transfer(other, 1), {}},
      {"project", [] {}, AnnotationTarget::freeNote(), {}},
  };
  for (const Case& c : cases) {
    c.arrange();
    Annotation a = note("x", c.target);
    if (c.what == "digest stored in upper case") {
      auto& range = std::get<AnnotationTarget::ByteRange>(a.target.value);
      range.source.sha256 = digest;
      for (char& ch : range.source.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(research().check(a), c.expected) << c.what;
  }

  // The note saved again: same text applies, other text is stale, removed is unchecked.
  research().runEdit("Saving", [id = noteItem->id](ResearchProject& project) {
    return project.replaceItem(id, bytesOf("# Ideas\n"));
  });
  w.settle();
  EXPECT_EQ(research().check(note("x", noteRange(noteDigest))).kind, Kind::applies);
  research().runEdit("Saving", [id = noteItem->id](ResearchProject& project) {
    return project.replaceItem(id, bytesOf("# Ideas, changed\n"));
  });
  w.settle();
  EXPECT_EQ(research().check(note("x", noteRange(noteDigest))).kind, Kind::stale);
  research().removeItem(noteItem->id);
  w.settle();
  EXPECT_EQ(research().check(note("x", noteRange(noteDigest))),
            (AnnotationCheck{Kind::unchecked, "The item these bytes belong to isn't in the project any more."}));
}

TEST_F(ResearchAnnotationOpsTest, ShowingAnAnnotationOpensItsCapture) {
  w.openNew();
  const auto capture = savedCapture("Run", {payloadTransfer(5, 1.0, TransferDirection::hostToDevice, {1}),
                                            payloadTransfer(6, 2.0, TransferDirection::hostToDevice, {2})});
  std::optional<ResearchProjectItem> item;
  research().addCapture(*capture, [&](std::optional<ResearchProjectItem> added) { item = added; });
  w.settle();
  ASSERT_TRUE(item);

  // Not on this computer: opened from the project, focused on the first
  // transfer at the start or later.
  research().showAnnotationInInspector(note("x", AnnotationTarget::timeRange(capture->id, 1.5, 3)));
  w.settle();
  EXPECT_EQ(lab().inspectorCaptureID(), capture->id);
  EXPECT_EQ(lab().inspectorFocus(), 6u);
  EXPECT_EQ(lab().selectedEventID(), 6u);

  // A start after the last transfer: shown, focus left as it was.
  lab().inspectorCaptureID.set(std::nullopt);
  research().showAnnotationInInspector(note("x", AnnotationTarget::timeRange(capture->id, 9, 10)));
  w.settle();
  EXPECT_EQ(lab().inspectorCaptureID(), capture->id);
  EXPECT_EQ(lab().inspectorFocus(), 6u);

  // A transfer of it, now held: no opening.
  const std::size_t lines = w.owner->lines.size();
  research().showAnnotationInInspector(note("x", AnnotationTarget::transfer(capture->id, 5)));
  w.settle();
  EXPECT_EQ(lab().inspectorFocus(), 5u);
  EXPECT_EQ(w.owner->lines.size(), lines);

  // Descriptor fields and the project do nothing; an unknown capture warns.
  research().showAnnotationInInspector(note("x"));
  w.settle();
  EXPECT_EQ(w.owner->lines.size(), lines);
  research().showAnnotationInInspector(note("x", AnnotationTarget::transfer(UUID::random(), 1)));
  w.settle();
  EXPECT_EQ(w.lastLine(), std::make_pair(Level::warning, std::string("The capture this annotation refers to isn't in "
                                                                     "the project or among this computer's "
                                                                     "captures.")));
}

TEST_F(ResearchAnnotationOpsTest, RequestsNameWhatTheyAnnotate) {
  const auto capture = savedCapture("Bench run", {});
  lab().storeCapture(capture, false);
  Bytes payload(6000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const TransferPointer transfer = payloadTransfer(42, 1, TransferDirection::deviceToHost, payload);

  research().annotateTransfer(*transfer, capture->id);
  ASSERT_TRUE(research().annotationRequest());
  EXPECT_EQ(research().annotationRequest()->subject, "Transfer #42 · Bench run");
  EXPECT_EQ(research().annotationRequest()->preview, AnnotationRequest::Preview(AnnotationRequest::TransferPreview{*transfer}));

  research().annotateBytes(*transfer, capture->id, 3, 10);
  const AnnotationRequest bytes = *research().annotationRequest();
  EXPECT_EQ(bytes.subject, "Bytes 3–9 of transfer #42");
  const auto& range = std::get<AnnotationTarget::ByteRange>(bytes.target.value);
  EXPECT_EQ(range.offset, 3);
  EXPECT_EQ(range.length, 7);
  EXPECT_EQ(range.source.byteCount, 6000);
  EXPECT_EQ(range.source.sha256, sha256sum(payload, w.outside.path()));
  EXPECT_EQ(range.source.fileName, "Transfer #42");
  EXPECT_EQ(range.source.transferID, 42u);

  research().annotateBytes(*transfer, capture->id, 100, 5100);
  const auto& preview = std::get<AnnotationRequest::BytesPreview>(research().annotationRequest()->preview);
  EXPECT_EQ(preview.offset, 100);
  EXPECT_EQ(preview.bytes, Bytes(payload.begin() + 100, payload.begin() + 1124));
  EXPECT_EQ(std::get<AnnotationTarget::ByteRange>(research().annotationRequest()->target.value).length, 5000);

  // Nothing, and no line: a withheld payload, an empty range, a range past the payload.
  auto withheld = std::make_shared<TransferEvent>(*transfer);
  withheld->payload = PayloadState::withheld("kept out");
  const auto before = research().annotationRequest();
  research().annotateBytes(*withheld, capture->id, 0, 1);
  research().annotateBytes(*transfer, capture->id, 4, 4);
  research().annotateBytes(*transfer, capture->id, 10, 6001);
  EXPECT_EQ(research().annotationRequest(), before);
  EXPECT_TRUE(w.owner->lines.empty());

  // The live capture: one warning per request, no editor.
  research().annotateTransfer(*transfer, std::nullopt);
  EXPECT_EQ(w.owner->lines, (std::vector<std::pair<Level, std::string>>{
                                {Level::warning, "Annotations refer to a saved capture. Save the live capture first "
                                                 "(Live Signal Monitor › Save), then annotate it here."}}));
  EXPECT_EQ(research().annotationRequest(), before);

  research().annotateTimeRange(UUID::random(), 1, 2);
  EXPECT_EQ(research().annotationRequest()->subject, "Timeline of Missing Capture");
  research().annotateProject();
  EXPECT_EQ(research().annotationRequest()->subject, "A note on the project");
  EXPECT_FALSE(research().annotationRequest()->captureID);
  EXPECT_EQ(research().annotationRequest()->preview, AnnotationRequest::Preview(std::monostate{}));
}

}  // namespace
}  // namespace pollwick::research_test
