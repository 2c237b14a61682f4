#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_samples.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/projects/annotation_set.hpp"

namespace pollwick {
namespace {

using namespace annotation_samples;
using Problems = std::vector<std::string>;

Problems editProblems(const std::function<void()>& edit) {
  try {
    edit();
  } catch (const AnnotationFileFailure& failure) {
    EXPECT_EQ(failure.error.kind, AnnotationFileError::Kind::invalid);
    return failure.error.problems;
  }
  ADD_FAILURE() << "the edit succeeded";
  return {};
}

std::vector<std::uint8_t> idsOf(const std::vector<Annotation>& annotations) {
  std::vector<std::uint8_t> ids;
  for (const Annotation& a : annotations) ids.push_back(a.id.bytes[0]);
  return ids;
}

TransferEvent transferAt(std::uint64_t id, double timestamp) {
  TransferEvent e;
  e.id = id;
  e.timestamp = timestamp;
  return e;
}

TEST(AnnotationSetEdits, AddAppendsValidAnnotationsWithNewIDs) {
  AnnotationSet set(uuid(9), "Notes", {});
  Annotation first = noteOn(AnnotationTarget::freeNote(), 1);
  first.modifiedAt.sinceReferenceDate += 5;  // dates are kept as given
  set.add(first);
  EXPECT_EQ(set.annotations, std::vector<Annotation>{first});

  EXPECT_EQ(editProblems([&] { set.add(first); }), Problems{"An annotation with this ID exists."});
  EXPECT_EQ(set.annotations.size(), 1u);

  // Validation comes before the id test.
  EXPECT_EQ(editProblems([&] { set.add(noteOn(AnnotationTarget::freeNote(), 1, "")); }),
            Problems{"An annotation needs text or a drawing."});
  const AnnotationFileError error = AnnotationFileError::invalid({"An annotation with this ID exists."});
  EXPECT_EQ(error.message(), "The annotations are invalid: An annotation with this ID exists.");

  set.add(noteOn(AnnotationTarget::transfer(uuid(3), 1), 2));
  EXPECT_EQ(idsOf(set.annotations), (std::vector<std::uint8_t>{1, 2}));
}

TEST(AnnotationSetEdits, ReplaceKeepsPositionAndCreationAndNeverMovesModificationBack) {
  const Date created = Date::fromUnixSeconds(1000);
  const Date now = Date::fromUnixSeconds(5000);
  AnnotationSet set(uuid(9), "Notes", {noteOn(AnnotationTarget::freeNote(), 1), noteOn(AnnotationTarget::freeNote(), 2),
                                       noteOn(AnnotationTarget::freeNote(), 3)});
  set.annotations[1].createdAt = created;
  set.annotations[1].modifiedAt = Date::fromUnixSeconds(2000);

  Annotation edited = noteOn(AnnotationTarget::transfer(uuid(3), 4), 2, "edited");
  edited.createdAt = Date::fromUnixSeconds(9999);
  edited.modifiedAt = Date::fromUnixSeconds(1);
  set.replace(edited, now);
  EXPECT_EQ(idsOf(set.annotations), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(set.annotations[1].content.text, "edited");
  EXPECT_EQ(set.annotations[1].target, edited.target);
  EXPECT_EQ(set.annotations[1].createdAt, created);
  EXPECT_EQ(set.annotations[1].modifiedAt, now);

  // A stored modification time in the future is kept.
  set.annotations[1].modifiedAt = Date::fromUnixSeconds(8000);
  set.replace(edited, now);
  EXPECT_EQ(set.annotations[1].modifiedAt, Date::fromUnixSeconds(8000));
  EXPECT_EQ(set.annotations[1].createdAt, created);

  const AnnotationSet before = set;
  EXPECT_EQ(editProblems([&] { set.replace(noteOn(AnnotationTarget::freeNote(), 7), now); }),
            Problems{"No annotation with this ID."});
  EXPECT_EQ(editProblems([&] { set.replace(noteOn(AnnotationTarget::timeRange(uuid(3), 2, 1), 7), now); }),
            Problems{"The time range ends before it starts."});
  EXPECT_EQ(set, before);
}

TEST(AnnotationSetEdits, RemoveDropsEveryMatchAndIgnoresUnknownIDs) {
  AnnotationSet set(uuid(9), "Notes", {noteOn(AnnotationTarget::freeNote(), 1), noteOn(AnnotationTarget::freeNote(), 2),
                                       noteOn(AnnotationTarget::freeNote(), 1), noteOn(AnnotationTarget::freeNote(), 3)});
  const AnnotationSet before = set;
  set.remove(uuid(8));
  EXPECT_EQ(set, before);
  set.remove(uuid(1));
  EXPECT_EQ(idsOf(set.annotations), (std::vector<std::uint8_t>{2, 3}));
}

TEST(AnnotationSetQueries, AnnotationsOnATransfer) {
  const UUID c = uuid(50);
  AnnotationByteSource noTransfer = payloadSource(c, 7);
  noTransfer.transferID.reset();
  AnnotationByteSource fileNamingTransfer = fileSource(uuid(20));
  fileNamingTransfer.captureID = c;
  fileNamingTransfer.transferID = 7;
  const AnnotationSet set(uuid(9), "Notes",
                          {noteOn(AnnotationTarget::transfer(c, 7), 1), noteOn(AnnotationTarget::transfer(uuid(51), 7), 2),
                           noteOn(AnnotationTarget::byteRange(payloadSource(c, 7), 0, 4), 3),
                           noteOn(AnnotationTarget::byteRange(noTransfer, 0, 4), 4),
                           noteOn(AnnotationTarget::byteRange(fileNamingTransfer, 0, 4), 5),
                           noteOn(AnnotationTarget::transfer(c, 8), 6), noteOn(AnnotationTarget::timeRange(c, 0, 100), 7),
                           noteOn(AnnotationTarget::freeNote(), 8)});
  const auto found = set.annotationsOnTransfer(c, 7);
  EXPECT_EQ(idsOf(found), (std::vector<std::uint8_t>{1, 3, 5}));
  EXPECT_EQ(found[0], set.annotations[0]);
}

TEST(AnnotationSetQueries, AnnotationsInACaptureWindow) {
  const UUID c = uuid(50);
  const AnnotationSet set(
      uuid(9), "Notes",
      {noteOn(AnnotationTarget::transfer(c, 1), 1),             // at 2.0
       noteOn(AnnotationTarget::transfer(c, 2), 2),             // at 2.5
       noteOn(AnnotationTarget::transfer(c, 99), 3),            // not among the transfers
       noteOn(AnnotationTarget::timeRange(c, 2.0, 3.0), 4),     // touches the window
       noteOn(AnnotationTarget::timeRange(c, 2.1, 3.0), 5),     // after it
       noteOn(AnnotationTarget::timeRange(c, 0.0, 1.0), 6),     // touches its start
       noteOn(AnnotationTarget::byteRange(payloadSource(c, 1), 0, 1), 7),
       noteOn(AnnotationTarget::transfer(uuid(51), 1), 8),      // another capture
       noteOn(AnnotationTarget::timeRange(uuid(51), 0, 9), 9),
       noteOn(AnnotationTarget::byteRange(fileSource(uuid(20)), 0, 1), 10),
       noteOn(AnnotationTarget::freeNote(), 11),
       noteOn(AnnotationTarget::transfer(c, 3), 12)});          // at 1.0, then again at 9.0
  const std::vector<TransferEvent> transfers = {transferAt(1, 2.0), transferAt(2, 2.5), transferAt(3, 1.0),
                                                transferAt(3, 9.0)};
  const AnnotationSet::TimeWindow window{1.0, 2.0};

  EXPECT_EQ(idsOf(set.annotationsInCapture(c, window, transfers)), (std::vector<std::uint8_t>{1, 4, 6, 12}));
  EXPECT_EQ(idsOf(set.annotationsInCapture(c, std::nullopt, transfers)), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 12}));
  EXPECT_EQ(idsOf(set.annotationsInCapture(c, std::nullopt, std::span<const TransferEvent>())), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 12}));

  // The capture store's shared records give the same answer.
  std::vector<std::shared_ptr<const TransferEvent>> shared;
  for (const TransferEvent& e : transfers) shared.push_back(std::make_shared<const TransferEvent>(e));
  EXPECT_EQ(set.annotationsInCapture(c, window, shared), set.annotationsInCapture(c, window, transfers));
}

TEST(AnnotationSetQueries, StaleAnnotationsOfAFile) {
  const UUID item = uuid(20);
  AnnotationByteSource upper = fileSource(item);
  upper.sha256 = std::string(64, 'A');
  const AnnotationSet set(uuid(9), "Notes",
                          {noteOn(AnnotationTarget::byteRange(fileSource(item, digestA), 0, 1), 1),
                           noteOn(AnnotationTarget::byteRange(fileSource(item, digestB), 0, 1), 2),
                           noteOn(AnnotationTarget::byteRange(upper, 0, 1), 3),
                           noteOn(AnnotationTarget::byteRange(fileSource(uuid(21), digestB), 0, 1), 4),
                           noteOn(AnnotationTarget::freeNote(), 5)});
  // The given digest is compared in lower case; a stored upper-case one is always stale.
  EXPECT_EQ(idsOf(set.staleAnnotationsOfFile(std::string(64, 'A'), item)), (std::vector<std::uint8_t>{2, 3}));
  EXPECT_EQ(idsOf(set.staleAnnotationsOfFile(digestB, item)), (std::vector<std::uint8_t>{1, 3}));
}

TEST(AnnotationSetQueries, MatchesBytes) {
  const Annotation range = noteOn(AnnotationTarget::byteRange(fileSource(uuid(20), digestA), 0, 1));
  EXPECT_TRUE(range.matchesBytes(std::string(64, 'A')));
  EXPECT_FALSE(range.matchesBytes(digestB));
  Annotation upper = range;
  std::get<AnnotationTarget::ByteRange>(upper.target.value).source.sha256 = std::string(64, 'A');
  EXPECT_FALSE(upper.matchesBytes(std::string(64, 'A')));

  const Annotation field = noteOn(AnnotationTarget::descriptorField(
      AnnotationDescriptorField(digestB, std::nullopt, "Device", 0, "bLength", 0, 1)));
  EXPECT_TRUE(field.matchesBytes(std::string(64, 'B')));
  EXPECT_FALSE(field.matchesBytes(digestA));

  for (const auto& target : {AnnotationTarget::freeNote(), AnnotationTarget::transfer(uuid(1), 1),
                             AnnotationTarget::timeRange(uuid(1), 0, 1)}) {
    EXPECT_TRUE(noteOn(target).matchesBytes("anything"));
  }
}

}  // namespace
}  // namespace pollwick
