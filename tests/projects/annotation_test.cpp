#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_samples.hpp"
#include "comma_locale.hpp"
#include "pollwick/projects/annotation.hpp"

namespace pollwick {
namespace {

using namespace annotation_samples;
using Kind = AnnotationByteSource::Kind;

TEST(AnnotationRecords, ConstructorsSetBothDatesAndLowerCaseDigests) {
  const Date d = Date::fromUnixSeconds(1738332309.25);
  const Annotation a(uuid(1), d, "ada", AnnotationTarget::freeNote(), AnnotationContent{"x", {}}, {"t"});
  EXPECT_EQ(a.createdAt, d);
  EXPECT_EQ(a.modifiedAt, d);

  const AnnotationByteSource source(Kind::file, "ABCDEF0123", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt);
  EXPECT_EQ(source.sha256, "abcdef0123");
  const AnnotationDescriptorField field("FFEE", std::nullopt, "Device", 0, "bLength", 0, 1);
  EXPECT_EQ(field.bufferSHA256, "ffee");
  // Full-width letters follow Unicode's lower-case mapping too.
  const AnnotationByteSource wide(Kind::file, "\uFF21\uFF22", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt);
  EXPECT_EQ(wide.sha256, "\uFF41\uFF42");

  // A record built field by field (as the file reader does) keeps the case,
  // and is then unlike the constructed one.
  AnnotationByteSource asWritten = source;
  asWritten.sha256 = "ABCDEF0123";
  EXPECT_NE(asWritten, source);
}

TEST(AnnotationRecords, ByteSourceKindTexts) {
  EXPECT_EQ(AnnotationByteSource::allKinds(), (std::vector<Kind>{Kind::file, Kind::transferPayload, Kind::descriptorBytes}));
  for (const Kind kind : AnnotationByteSource::allKinds()) {
    EXPECT_EQ(AnnotationByteSource::kindFromText(AnnotationByteSource::text(kind)), kind);
  }
  EXPECT_EQ(AnnotationByteSource::text(Kind::transferPayload), "transferPayload");
  EXPECT_EQ(AnnotationByteSource::kindFromText("File"), std::nullopt);
  EXPECT_EQ(AnnotationByteSource::kindFromText(""), std::nullopt);
}

TEST(AnnotationRecords, TargetLabels) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  AnnotationByteSource unnamed = fileSource(uuid(2), "0123456789abcdef" + std::string(48, '0'));
  unnamed.fileName.reset();
  AnnotationByteSource shortDigest = unnamed;
  shortDigest.sha256 = "abc";
  AnnotationByteSource combining = unnamed;
  combining.sha256 = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301zzz";

  const struct {
    AnnotationTarget target;
    std::string label;
  } cases[] = {
      {AnnotationTarget::transfer(uuid(1), 7), "Transfer #7"},
      {AnnotationTarget::transfer(uuid(1), std::numeric_limits<std::uint64_t>::max()), "Transfer #18446744073709551615"},
      {AnnotationTarget::timeRange(uuid(1), 1.5, 2.25), "1.500000–2.250000 s"},
      {AnnotationTarget::timeRange(uuid(1), -0.0000004, 1234567.1234567), "-0.000000–1234567.123457 s"},
      {AnnotationTarget::byteRange(fileSource(uuid(2)), 16, 4), "Bytes 16–19 of notes.md"},
      {AnnotationTarget::byteRange(fileSource(uuid(2)), 0, 1), "Bytes 0–0 of notes.md"},
      {AnnotationTarget::byteRange(unnamed, 0, 2), "Bytes 0–1 of 0123456789ab"},
      {AnnotationTarget::byteRange(shortDigest, 0, 2), "Bytes 0–1 of abc"},
      // Twelve user-perceived characters, each a letter and a combining mark.
      {AnnotationTarget::byteRange(combining, 0, 1),
       "Bytes 0–0 of e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
      // Invalid ranges still label: the last byte wraps around.
      {AnnotationTarget::byteRange(fileSource(uuid(2)), i64max, 2), "Bytes 9223372036854775807–-9223372036854775808 of notes.md"},
      {AnnotationTarget::byteRange(fileSource(uuid(2)), 5, 0), "Bytes 5–4 of notes.md"},
      {AnnotationTarget::descriptorField(AnnotationDescriptorField(digestA, "dev", "Configuration", 9, "bmAttributes", 16, 1)),
       "Configuration @9 · bmAttributes"},
      {AnnotationTarget::freeNote(), "Note"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.target.label(), c.label);

  // The decimal point does not follow the process locale.
  const testing::CommaLocale comma;
  EXPECT_EQ(AnnotationTarget::timeRange(uuid(1), 1.5, 2.25).label(), "1.500000–2.250000 s");
}

TEST(AnnotationRecords, DrawingSummaryText) {
  const struct {
    DrawingSummary summary;
    std::string text;
  } cases[] = {
      {{.strokeCount = 3, .pointCount = 120, .inks = {"A", "B"}}, "3 strokes, 120 points, A/B"},
      {{.strokeCount = 1, .pointCount = 12}, "1 stroke, 12 points"},
      {{.strokeCount = 0, .pointCount = 1}, "0 strokes, 1 point"},
      {{.strokeCount = -1, .pointCount = 0}, "-1 stroke, 0 points"},
      {{.strokeCount = 2,
        .pointCount = 5,
        .bounds = DrawingSummary::Rect{1, 2, 3, 4},
        .inks = {"pen"},
        .colors = {"#FF0000"},
        .canvasWidth = 800,
        .canvasHeight = 600},
       "2 strokes, 5 points, pen"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.summary.summaryText(), c.text);
}

TEST(AnnotationRecords, EqualityAndHashingFollowNumbersAndAlternatives) {
  const auto fromPlusZero = AnnotationTarget::timeRange(uuid(1), 0.0, 2.0);
  const auto fromMinusZero = AnnotationTarget::timeRange(uuid(1), -0.0, 2.0);
  EXPECT_EQ(fromPlusZero, fromMinusZero);
  EXPECT_EQ(hashValue(fromPlusZero), hashValue(fromMinusZero));
  const auto withNaN = AnnotationTarget::timeRange(uuid(1), std::nan(""), 2.0);
  EXPECT_NE(withNaN, withNaN);

  EXPECT_EQ(AnnotationTarget::freeNote(), AnnotationTarget::freeNote());
  EXPECT_EQ(hashValue(AnnotationTarget::freeNote()), hashValue(AnnotationTarget::freeNote()));
  EXPECT_NE(AnnotationTarget::freeNote(), AnnotationTarget::transfer(UUID{}, 0));
  EXPECT_NE(AnnotationTarget::transfer(uuid(1), 7), AnnotationTarget::transfer(uuid(1), 8));
  EXPECT_NE(AnnotationTarget::transfer(uuid(1), 7), AnnotationTarget::transfer(uuid(2), 7));

  // Annotations compare every field: modifiedAt, the drawing's bytes, optional presence.
  const Annotation base = noteOn(AnnotationTarget::freeNote());
  Annotation later = base;
  later.modifiedAt.sinceReferenceDate += 1;
  EXPECT_NE(base, later);
  Annotation drawn = base;
  drawn.content.drawing = drawing();
  Annotation drawnOther = drawn;
  drawnOther.content.drawing->data.back() ^= 1;
  EXPECT_NE(drawn, drawnOther);
  Annotation authored = base;
  authored.author = "";
  EXPECT_NE(base, authored);
  Annotation wider = drawn;
  wider.content.drawing->summary.canvasWidth = 0.0;
  Annotation widerMinusZero = drawn;
  widerMinusZero.content.drawing->summary.canvasWidth = -0.0;
  EXPECT_EQ(wider, widerMinusZero);
  EXPECT_EQ(hashValue(wider), hashValue(widerMinusZero));

  // A copy is equal, hashes alike, and is independent of the original.
  Annotation copy = drawn;
  EXPECT_EQ(copy, drawn);
  EXPECT_EQ(hashValue(copy), hashValue(drawn));
  copy.content.drawing->data.clear();
  EXPECT_EQ(drawn.content.drawing->data.size(), 16u);

  // Tags compare in order.
  Annotation tagged = base;
  tagged.tags = {"a", "b"};
  Annotation swapped = base;
  swapped.tags = {"b", "a"};
  EXPECT_NE(tagged, swapped);
}

}  // namespace
}  // namespace pollwick
