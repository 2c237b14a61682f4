#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_samples.hpp"
#include "pollwick/projects/annotation.hpp"
#include "pollwick/projects/annotation_set.hpp"

namespace pollwick {
namespace {

using namespace annotation_samples;
using Problems = std::vector<std::string>;
using Kind = AnnotationByteSource::Kind;

constexpr auto maxI64 = std::numeric_limits<std::int64_t>::max();

TEST(AnnotationChecks, ContentAndDrawing) {
  Annotation blank = noteOn(AnnotationTarget::freeNote(), 1, "   \n");
  EXPECT_EQ(blank.validate(), Problems{"An annotation needs text or a drawing."});
  // Unicode white space and line breaks count as blank too.
  blank.content.text = "\t\u00A0\u2028\u3000\r\n\u0085";
  EXPECT_EQ(blank.validate(), Problems{"An annotation needs text or a drawing."});
  blank.content.text = "";
  EXPECT_EQ(blank.validate(), Problems{"An annotation needs text or a drawing."});
  // A zero-width space is not white space.
  EXPECT_TRUE(noteOn(AnnotationTarget::freeNote(), 1, "\u200B").validate().empty());

  Annotation drawn = noteOn(AnnotationTarget::freeNote(), 1, "   \n");
  drawn.content.drawing = drawing(AnnotationDrawing::maxDataBytes);
  EXPECT_TRUE(drawn.validate().empty());  // exactly 8 MiB passes; empty text is fine with a drawing

  drawn.content.drawing->data.push_back(0);
  EXPECT_EQ(drawn.validate(), Problems{"The drawing is larger than 8 MB."});

  drawn.content.drawing = drawing(9 << 20);
  drawn.content.drawing->dataFormat = "";
  drawn.content.drawing->summary.strokeCount = -1;
  EXPECT_EQ(drawn.validate(), (Problems{"The drawing has no data format.", "The drawing is larger than 8 MB.",
                                         "The drawing summary has negative counts."}));

  // A single space is a format; one message for both counts; other fields untested.
  Annotation odd = noteOn(AnnotationTarget::freeNote());
  odd.content.drawing = drawing();
  odd.content.drawing->dataFormat = " ";
  odd.content.drawing->summary.strokeCount = -1;
  odd.content.drawing->summary.pointCount = -1;
  odd.content.drawing->summary.canvasWidth = std::nan("");
  EXPECT_EQ(odd.validate(), Problems{"The drawing summary has negative counts."});
}

TEST(AnnotationChecks, Targets) {
  const auto descriptor = [](std::int64_t descriptorOffset, std::int64_t fieldOffset, std::int64_t fieldSize,
                             std::string sha = digestA) {
    return AnnotationTarget::descriptorField(
        AnnotationDescriptorField(sha, std::nullopt, "Device", descriptorOffset, "bLength", fieldOffset, fieldSize));
  };
  AnnotationByteSource noCount = fileSource(uuid(2));
  noCount.byteCount.reset();
  AnnotationByteSource payloadWithoutTransfer = payloadSource(uuid(3), 7);
  payloadWithoutTransfer.transferID.reset();
  AnnotationByteSource payloadWithoutIDs = payloadWithoutTransfer;
  payloadWithoutIDs.captureID.reset();
  AnnotationByteSource fileWithoutIDs(Kind::file, digestA, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt);
  AnnotationByteSource descriptorBytes(Kind::descriptorBytes, digestA, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, 18);
  AnnotationByteSource upperCase = fileSource(uuid(2));
  upperCase.sha256 = std::string(64, 'F');
  AnnotationByteSource shortDigest = fileSource(uuid(2), std::string(63, 'a'));
  AnnotationByteSource letterG = fileSource(uuid(2), std::string(63, 'a') + "g");
  AnnotationByteSource oneByte = fileSource(uuid(2), digestA, 1);
  AnnotationByteSource allWrong = payloadWithoutIDs;
  allWrong.sha256 = "short";
  allWrong.byteCount = -20;

  const struct {
    const char* name;
    AnnotationTarget target;
    Problems problems;
  } cases[] = {
      {"transfer", AnnotationTarget::transfer(UUID{}, 0), {}},
      {"free note", AnnotationTarget::freeNote(), {}},
      {"empty time range", AnnotationTarget::timeRange(uuid(1), 2.0, 2.0), {}},
      {"backwards", AnnotationTarget::timeRange(uuid(1), 3.0, 2.0), {"The time range ends before it starts."}},
      {"NaN start", AnnotationTarget::timeRange(uuid(1), std::nan(""), 2.0), {"The time range isn't finite."}},
      {"infinite end", AnnotationTarget::timeRange(uuid(1), 3.0, -INFINITY), {"The time range isn't finite."}},
      {"fits", AnnotationTarget::byteRange(fileSource(uuid(2)), 8, 2), {}},
      {"past the end", AnnotationTarget::byteRange(fileSource(uuid(2)), 8, 3),
       {"The byte range runs past the end of the source (10 bytes)."}},
      {"past a one-byte end", AnnotationTarget::byteRange(oneByte, 1, 1),
       {"The byte range runs past the end of the source (1 bytes)."}},
      {"no byte count", AnnotationTarget::byteRange(noCount, 1000, 3), {}},
      {"negative and empty", AnnotationTarget::byteRange(fileSource(uuid(2)), -1, 0),
       {"The byte offset is negative.", "The byte range is empty."}},
      // The end test compares the plain sum: -20 + 5 lies before the end.
      {"negative offset in range", AnnotationTarget::byteRange(fileSource(uuid(2)), -20, 5), {"The byte offset is negative."}},
      {"negative offset past end", AnnotationTarget::byteRange(fileSource(uuid(2)), -1, 12),
       {"The byte offset is negative.", "The byte range runs past the end of the source (10 bytes)."}},
      {"overflow", AnnotationTarget::byteRange(fileSource(uuid(2)), maxI64, 1), {"The byte range is too large."}},
      {"upper-case digest", AnnotationTarget::byteRange(upperCase, 0, 1), {}},
      {"63 digits", AnnotationTarget::byteRange(shortDigest, 0, 1), {"The source SHA-256 isn't 64 hex digits."}},
      {"a letter g", AnnotationTarget::byteRange(letterG, 0, 1), {"The source SHA-256 isn't 64 hex digits."}},
      {"payload without transfer", AnnotationTarget::byteRange(payloadWithoutTransfer, 0, 1),
       {"A payload byte range needs the capture and transfer IDs."}},
      {"payload without either", AnnotationTarget::byteRange(payloadWithoutIDs, 0, 1),
       {"A payload byte range needs the capture and transfer IDs."}},
      {"file without IDs", AnnotationTarget::byteRange(fileWithoutIDs, 0, 1), {}},
      {"descriptor bytes", AnnotationTarget::byteRange(descriptorBytes, 0, 18), {}},
      {"every byte-range problem", AnnotationTarget::byteRange(allWrong, -5, -5),
       {"The byte offset is negative.", "The byte range is empty.", "The byte range runs past the end of the source (-20 bytes).",
        "The source SHA-256 isn't 64 hex digits.", "A payload byte range needs the capture and transfer IDs."}},
      {"descriptor field", descriptor(0, 0, 1), {}},
      {"field size 0", descriptor(0, 0, 0), {"The descriptor field position is invalid."}},
      {"field offset -1", descriptor(0, -1, 1), {"The descriptor field position is invalid."}},
      {"descriptor offset -1", descriptor(-1, 0, 1), {"The descriptor field position is invalid."}},
      {"descriptor digest", descriptor(-1, 0, 1, "nope"),
       {"The descriptor buffer SHA-256 isn't 64 hex digits.", "The descriptor field position is invalid."}},
  };
  for (const auto& c : cases) EXPECT_EQ(noteOn(c.target).validate(), c.problems) << c.name;
}

TEST(AnnotationChecks, ProblemsComeInContentDrawingTargetOrder) {
  Annotation a = noteOn(AnnotationTarget::timeRange(uuid(1), 3, 2), 1, "");
  a.content.drawing = drawing();
  a.content.drawing->dataFormat = "";
  EXPECT_EQ(a.validate(), (Problems{"The drawing has no data format.", "The time range ends before it starts."}));
  a.content.drawing.reset();
  EXPECT_EQ(a.validate(), (Problems{"An annotation needs text or a drawing.", "The time range ends before it starts."}));
}

TEST(AnnotationChecks, SHA256Text) {
  const std::string fullWidth = "\uFF10\uFF19\uFF21\uFF26\uFF41\uFF46";
  std::string mixed;
  for (int i = 0; i < 10; ++i) mixed += fullWidth;
  mixed += "abcd";
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {digestA, true},
      {std::string(64, 'F'), true},
      {std::string(32, '0') + std::string(32, '9'), true},
      {mixed, true},  // 60 full-width digits and 4 ASCII ones
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"+" + std::string(63, 'a'), false},
      {std::string(63, 'a') + "\uFF27", false},  // full-width G
      {std::string(63, 'a') + "a\u0301", false},  // a digit with a combining mark
      {std::string(63, 'a') + "\xFF", false},     // not UTF-8
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSHA256Hex(c.text), c.valid) << c.text;
}

TEST(AnnotationChecks, SetProblems) {
  EXPECT_TRUE(AnnotationSet::problems(std::vector<Annotation>{}).empty());

  // Three annotations with one id, the second with an empty byte range.
  const std::vector<Annotation> sameID = {
      noteOn(AnnotationTarget::freeNote(), 7),
      noteOn(AnnotationTarget::byteRange(fileSource(uuid(2)), 0, 0), 7),
      noteOn(AnnotationTarget::transfer(uuid(3), 1), 7),
  };
  EXPECT_EQ(AnnotationSet::problems(sameID),
            (Problems{"Two annotations share an ID.", "Annotation 2: The byte range is empty."}));

  // Two pairs of shared ids still give one message; positions count valid annotations.
  const std::vector<Annotation> twoPairs = {
      noteOn(AnnotationTarget::freeNote(), 1),     noteOn(AnnotationTarget::freeNote(), 1),
      noteOn(AnnotationTarget::freeNote(), 2),     noteOn(AnnotationTarget::freeNote(), 2, " "),
  };
  EXPECT_EQ(AnnotationSet::problems(twoPairs),
            (Problems{"Two annotations share an ID.", "Annotation 4: An annotation needs text or a drawing."}));

  const AnnotationSet set(uuid(9), "Notes", sameID);
  EXPECT_EQ(set.problems(), AnnotationSet::problems(sameID));
}

}  // namespace
}  // namespace pollwick
