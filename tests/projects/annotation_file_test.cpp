#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "annotation_samples.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/projects/annotation_set.hpp"

namespace pollwick {
namespace {

using namespace annotation_samples;
using ErrorKind = AnnotationFileError::Kind;
using JSONKind = json::JSONError::Kind;

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

AnnotationFileError fileErrorOf(std::string_view document) {
  try {
    (void)AnnotationSet::decode(document);
  } catch (const AnnotationFileFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "read without an annotation file error: " << document;
  return {};
}

json::JSONError structureErrorOf(std::string_view document) {
  try {
    (void)AnnotationSet::decode(document);
  } catch (const json::JSONFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "read without a structural error: " << document;
  return {};
}

// A document of one annotation whose target is `target` (JSON text), with
// `extra` members added to the annotation.
std::string documentWithTarget(std::string_view target, std::string_view extra = "") {
  return fmt::format(R"({{"format": "pollwick.annotations", "formatVersion": 1,
    "id": "01234567-89AB-CDEF-0123-456789ABCDEF", "title": "Notes",
    "annotations": [{{"id": "11111111-1111-1111-1111-111111111111",
      "createdAt": "2025-01-31T14:05:09Z", "modifiedAt": "2025-01-31T14:05:09Z",
      "target": {}, "content": {{"text": "hi"}}, "tags": []{}}}]}})",
                     target, extra);
}

// A set with every kind of target and every optional field filled in.
AnnotationSet fullSet() {
  DrawingSummary summary{.strokeCount = 3,
                         .pointCount = 120,
                         .bounds = DrawingSummary::Rect{0.5, -1, 100.25, 1e-3},
                         .inks = {"pen", "marker"},
                         .colors = {"#FF0000FF", "systemBlue"},
                         .canvasWidth = 834,
                         .canvasHeight = 1194.5};
  Bytes data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  Annotation drawn(uuid(1), Date::fromUnixSeconds(1738332309.75), "Ada Lovelace", AnnotationTarget::transfer(uuid(10), 7),
                   AnnotationContent{"LED on\n“quoted” / ünïcödé", AnnotationDrawing{"com.apple.pencilkit.drawing", data, summary}},
                   {"led", "on"});
  drawn.modifiedAt = Date::fromUnixSeconds(1738332400.5);
  return AnnotationSet(
      uuid(100), "Keyboard LEDs",
      {drawn,
       noteOn(AnnotationTarget::timeRange(uuid(10), -0.25, 1e6 + 1.0 / 3), 2),
       noteOn(AnnotationTarget::byteRange(payloadSource(uuid(10), std::numeric_limits<std::uint64_t>::max()), 0, 64), 3),
       noteOn(AnnotationTarget::byteRange(fileSource(uuid(20)), 2, 8), 4),
       noteOn(AnnotationTarget::descriptorField(
                  AnnotationDescriptorField(digestB, "usb:1-2", "Configuration", 9, "bmAttributes", 16, 1)),
              5),
       noteOn(AnnotationTarget::freeNote(), 6, "whole project")});
}

// The set with every date cut to whole seconds, as writing does.
AnnotationSet inWholeSeconds(AnnotationSet set) {
  for (Annotation& a : set.annotations) {
    a.createdAt.sinceReferenceDate = std::floor(a.createdAt.sinceReferenceDate);
    a.modifiedAt.sinceReferenceDate = std::floor(a.modifiedAt.sinceReferenceDate);
  }
  return set;
}

TEST(AnnotationFile, RoundTripKeepsEverythingButFractionsOfSeconds) {
  const AnnotationSet set = fullSet();
  ASSERT_TRUE(set.problems().empty());
  const AnnotationSet read = AnnotationSet::decode(set.encoded());
  EXPECT_NE(read, set);
  EXPECT_EQ(read, inWholeSeconds(set));
  EXPECT_EQ(hashValue(read), hashValue(inWholeSeconds(set)));
  EXPECT_EQ(read.annotations[0].content.drawing->data, set.annotations[0].content.drawing->data);
  // Writing what was read gives the same bytes.
  EXPECT_EQ(read.encoded(), set.encoded());

  const AnnotationSet empty(uuid(5), "Empty", {});
  EXPECT_EQ(empty.format, "pollwick.annotations");
  EXPECT_EQ(empty.formatVersion, 1);
  EXPECT_NE(textOf(empty.encoded()).find(R"("annotations": [])"), std::string::npos);
  EXPECT_EQ(AnnotationSet::decode(empty.encoded()), empty);
}

TEST(AnnotationFile, WritesSortedPrettyJSONInTheDocumentedForms) {
  const json::Value written = json::parse(textOf(fullSet().encoded()));
  EXPECT_EQ(written["format"], "pollwick.annotations");
  EXPECT_EQ(written["formatVersion"], 1);
  EXPECT_EQ(written["id"], "64646464-6464-6464-6464-646464646464");
  const auto& first = written["annotations"][0];
  EXPECT_EQ(first["createdAt"], "2025-01-31T14:05:09Z");
  EXPECT_EQ(first["target"], json::parse(R"({"transfer": {"captureID": "0A0A0A0A-0A0A-0A0A-0A0A-0A0A0A0A0A0A", "transferID": 7}})"));
  EXPECT_EQ(first["content"]["drawing"]["data"].get<std::string>().substr(0, 8), "AAcOFRwj");
  EXPECT_EQ(written["annotations"][2]["target"]["byteRange"]["source"]["transferID"].dump(), "18446744073709551615");
  EXPECT_EQ(written["annotations"][4]["target"]["descriptorField"]["_0"]["fieldName"], "bmAttributes");
  EXPECT_EQ(written["annotations"][5]["target"], json::parse(R"({"freeNote": {}})"));
  // Absent optionals are left out, never null.
  EXPECT_FALSE(written["annotations"][1].contains("author"));
  EXPECT_FALSE(written["annotations"][1]["content"].contains("drawing"));
  EXPECT_FALSE(written["annotations"][3]["target"]["byteRange"]["source"].contains("captureID"));

  // Pretty-printed with keys in ascending order.
  const std::string text = textOf(AnnotationSet(uuid(5), "T", {}).encoded());
  EXPECT_EQ(text, "{\n  \"annotations\": [],\n  \"format\": \"pollwick.annotations\",\n  \"formatVersion\": 1,\n"
                  "  \"id\": \"05050505-0505-0505-0505-050505050505\",\n  \"title\": \"T\"\n}");
}

TEST(AnnotationFile, WritingANonFiniteNumberFailsWholly) {
  AnnotationSet set = fullSet();
  set.annotations[0].content.drawing->summary.canvasWidth = std::nan("");
  EXPECT_TRUE(set.problems().empty());  // no check looks at it
  try {
    (void)set.encoded();
    FAIL() << "a NaN was written";
  } catch (const json::JSONFailure& failure) {
    EXPECT_EQ(failure.error.kind, JSONKind::invalidValue);
  }
  // Invalid sets are written unchanged.
  AnnotationSet invalid(uuid(5), "T", {noteOn(AnnotationTarget::timeRange(uuid(1), 3, 2))});
  EXPECT_NO_THROW((void)invalid.encoded());
}

TEST(AnnotationFile, HeaderFailures) {
  const AnnotationFileError notAnnotations = AnnotationFileError::notAnnotations();
  const char* documents[] = {
      R"({"format": "pollwick.capture", "formatVersion": 1})",
      R"({"format": "Pollwick.annotations", "formatVersion": 1})",
      R"({"format": "pollwick.annotations ", "formatVersion": 1})",
      R"({"formatVersion": 1, "id": "x"})",
      R"({"format": null, "formatVersion": 1})",
      R"({"format": "pollwick.annotations", "formatVersion": "1"})",
      R"({"format": "pollwick.annotations", "formatVersion": 1.5})",
      R"({"format": "pollwick.annotations", "formatVersion": 99999999999999999999})",
      R"({"format": "pollwick.annotations"})",
      R"([{"format": "pollwick.annotations", "formatVersion": 1}])",
      "not JSON",
      "",
      R"({"format": "pollwick.annotations", "formatVersion": 1)",
      // The strict parser refuses a repeated key: the text is not a document.
      R"({"format": "pollwick.annotations", "formatVersion": 1, "title": "a", "title": "b"})",
  };
  for (const char* document : documents) {
    const AnnotationFileError error = fileErrorOf(document);
    EXPECT_EQ(error.kind, AnnotationFileError::Kind::notAnnotations) << document;
    // The sentence, then what the reader found.
    EXPECT_TRUE(error.message().starts_with(notAnnotations.message() + " ")) << error.message();
  }
  EXPECT_EQ(notAnnotations.message(), "The file isn't a Pollwick annotation file.");
  const struct {
    const char* document;
    std::string message;
  } reasons[] = {
      {R"({"format": "pollwick.capture", "formatVersion": 1})",
       "The file isn't a Pollwick annotation file. Its format is “pollwick.capture”, not “pollwick.annotations”."},
      {R"([1])", "The file isn't a Pollwick annotation file. It isn't a JSON object."},
      {R"({"format": "pollwick.annotations"})",
       "The file isn't a Pollwick annotation file. The data is missing the key “formatVersion”."},
  };
  for (const auto& c : reasons) EXPECT_EQ(fileErrorOf(c.document).message(), c.message);
  EXPECT_TRUE(fileErrorOf(R"({"format": "pollwick.annotations", "formatVersion": 1)")
                  .message()
                  .starts_with("The file isn't a Pollwick annotation file. The data isn't valid JSON: parse error at "
                               "line 1, column "));

  // A newer version is refused before the rest is read.
  const AnnotationFileError newer = fileErrorOf(R"({"format": "pollwick.annotations", "formatVersion": 2, "annotations": 5})");
  EXPECT_EQ(newer, AnnotationFileError::newerFormat(2));
  EXPECT_EQ(newer.message(), "The annotations use format version 2, which is newer than this version of Pollwick.");

  // Older versions, 0 and negative included, are read and kept.
  for (const std::int64_t version : {0, -3}) {
    std::string document = documentWithTarget(R"({"freeNote": {}})");
    document.replace(document.find("\"formatVersion\": 1"), 18, fmt::format("\"formatVersion\": {}", version));
    const AnnotationSet set = AnnotationSet::decode(document);
    EXPECT_EQ(set.formatVersion, version);
    EXPECT_EQ(json::parse(textOf(set.encoded()))["formatVersion"], version);
  }
}

TEST(AnnotationFile, OptionalKeysMayBeMissingOrNullAndUnknownKeysAreIgnored) {
  const AnnotationSet missing = AnnotationSet::decode(documentWithTarget(R"({"freeNote": {}})"));
  const AnnotationSet null = AnnotationSet::decode(documentWithTarget(R"({"freeNote": {}})", R"(, "author": null)"));
  const AnnotationSet unknown =
      AnnotationSet::decode(documentWithTarget(R"({"freeNote": {"ignored": 1}, "other": true})", R"(, "mood": [1])"));
  EXPECT_FALSE(missing.annotations[0].author);
  EXPECT_EQ(missing, null);
  EXPECT_EQ(missing, unknown);
  EXPECT_EQ(textOf(null.encoded()).find("author"), std::string::npos);

  const AnnotationSet authored = AnnotationSet::decode(documentWithTarget(R"({"freeNote": {}})", R"(, "author": "Ada")"));
  EXPECT_EQ(authored.annotations[0].author, "Ada");
}

TEST(AnnotationFile, TargetsNeedExactlyOneAlternativeKey) {
  const char* const invalidNumber = "Invalid number of keys found, expected one";
  for (const char* target : {R"({"transfer": {"captureID": "01234567-89AB-CDEF-0123-456789ABCDEF", "transferID": 1},
                                  "timeRange": {"captureID": "01234567-89AB-CDEF-0123-456789ABCDEF", "start": 0, "end": 1}})",
                             "{}", R"({"Transfer": {}})"}) {
    const json::JSONError error = structureErrorOf(documentWithTarget(target));
    EXPECT_EQ(error.kind, JSONKind::typeMismatch) << target;
    EXPECT_EQ(error.detail, invalidNumber) << target;
    EXPECT_EQ(error.path, "annotations[0].target") << target;
  }

  const AnnotationSet transfer = AnnotationSet::decode(documentWithTarget(
      R"({"transfer": {"captureID": "01234567-89ab-cdef-0123-456789abcdef", "transferID": 18446744073709551615}, "x": 1})"));
  EXPECT_EQ(transfer.annotations[0].target,
            AnnotationTarget::transfer(*UUID::parse("01234567-89AB-CDEF-0123-456789ABCDEF"),
                                       std::numeric_limits<std::uint64_t>::max()));

  // freeNote must hold an object, of any members.
  EXPECT_EQ(structureErrorOf(documentWithTarget(R"({"freeNote": []})")).kind, JSONKind::typeMismatch);
  EXPECT_EQ(structureErrorOf(documentWithTarget(R"({"freeNote": null})")).kind, JSONKind::typeMismatch);

  const AnnotationSet field = AnnotationSet::decode(documentWithTarget(fmt::format(
      R"({{"descriptorField": {{"_0": {{"bufferSHA256": "{}", "descriptorKind": "Device", "descriptorOffset": 0,
          "fieldName": "bLength", "fieldOffset": 0, "fieldSize": 1}}}}}})",
      std::string(64, 'A'))));
  const auto& f = std::get<AnnotationDescriptorField>(field.annotations[0].target.value);
  EXPECT_EQ(f.bufferSHA256, std::string(64, 'A'));  // kept as written
  EXPECT_FALSE(f.device);
}

TEST(AnnotationFile, StructuralFailuresNameTheKeyAndPassUnchanged) {
  const std::string source = R"({"byteRange": {"source": {"kind": "%KIND%", "sha256": "%SHA%", "byteCount": 10}, "offset": %OFFSET%, "length": 1}})";
  const auto byteRange = [&](std::string kind, std::string offset) {
    std::string target = source;
    target.replace(target.find("%KIND%"), 6, kind);
    target.replace(target.find("%SHA%"), 5, digestA);
    target.replace(target.find("%OFFSET%"), 8, offset);
    return documentWithTarget(target);
  };
  EXPECT_NO_THROW((void)AnnotationSet::decode(byteRange("file", "0")));

  const struct {
    std::string document;
    JSONKind kind;
    std::string path;
  } cases[] = {
      {byteRange("File", "0"), JSONKind::dataCorrupted, "annotations[0].target.byteRange.source.kind"},
      {byteRange("file", "1.5"), JSONKind::typeMismatch, "annotations[0].target.byteRange.offset"},
      {byteRange("file", "9223372036854775808"), JSONKind::typeMismatch, "annotations[0].target.byteRange.offset"},
      {byteRange("file", "\"0\""), JSONKind::typeMismatch, "annotations[0].target.byteRange.offset"},
      {byteRange("file", "null"), JSONKind::valueNotFound, "annotations[0].target.byteRange.offset"},
      {documentWithTarget(R"({"transfer": {"captureID": "01234567-89AB-CDEF-0123-456789ABCDEF", "transferID": -1}})"),
       JSONKind::typeMismatch, "annotations[0].target.transfer.transferID"},
      {documentWithTarget(R"({"transfer": {"captureID": "not a uuid", "transferID": 1}})"), JSONKind::dataCorrupted,
       "annotations[0].target.transfer.captureID"},
      {documentWithTarget(R"({"timeRange": {"captureID": "01234567-89AB-CDEF-0123-456789ABCDEF", "start": "0", "end": 1}})"),
       JSONKind::typeMismatch, "annotations[0].target.timeRange.start"},
  };
  for (const auto& c : cases) {
    const json::JSONError error = structureErrorOf(c.document);
    EXPECT_EQ(error.kind, c.kind) << c.document;
    EXPECT_EQ(error.path, c.path) << c.document;
  }

  // Required keys and types at every level.
  const AnnotationSet set(uuid(5), "T", {noteOn(AnnotationTarget::freeNote())});
  json::Value document = json::parse(textOf(set.encoded()));
  document["annotations"][0].erase("createdAt");
  EXPECT_EQ(structureErrorOf(json::write(document)).kind, JSONKind::keyNotFound);
  document = json::parse(textOf(set.encoded()));
  document["annotations"][0]["createdAt"] = "2025-01-31T14:05:09.5Z";
  EXPECT_EQ(structureErrorOf(json::write(document)).path, "annotations[0].createdAt");
  document = json::parse(textOf(set.encoded()));
  document["annotations"] = json::Value::object();
  EXPECT_EQ(structureErrorOf(json::write(document)).path, "annotations");
  document = json::parse(textOf(set.encoded()));
  document["annotations"][0]["tags"] = json::Value::object();
  EXPECT_EQ(structureErrorOf(json::write(document)), (json::JSONError{JSONKind::typeMismatch, "annotations[0].tags",
                                                                       "expected an array, found an object"}));
  document = json::parse(textOf(set.encoded()));
  document["title"] = nullptr;
  EXPECT_EQ(structureErrorOf(json::write(document)).kind, JSONKind::valueNotFound);
}

TEST(AnnotationFile, DrawingDataIsStrictBase64) {
  AnnotationSet set(uuid(5), "T", {noteOn(AnnotationTarget::freeNote())});
  set.annotations[0].content.drawing = drawing(0);
  Bytes every;
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<std::uint8_t>(i));
  set.annotations[0].content.drawing->data = every;
  EXPECT_EQ(AnnotationSet::decode(set.encoded()).annotations[0].content.drawing->data, every);

  for (const char* bad : {"AAE=\n", "AA E=", "AAE", "A===", "AAF=", "AA*="}) {
    json::Value document = json::parse(textOf(set.encoded()));
    document["annotations"][0]["content"]["drawing"]["data"] = bad;
    const json::JSONError error = structureErrorOf(json::write(document));
    EXPECT_EQ(error.kind, JSONKind::dataCorrupted) << bad;
    EXPECT_EQ(error.path, "annotations[0].content.drawing.data") << bad;
  }
}

TEST(AnnotationFile, ChecksRunAfterTheStructure) {
  AnnotationSet set(uuid(5), "T", {noteOn(AnnotationTarget::freeNote(), 1), noteOn(AnnotationTarget::freeNote(), 1)});
  const AnnotationFileError shared = fileErrorOf(textOf(set.encoded()));
  EXPECT_EQ(shared, AnnotationFileError::invalid({"Two annotations share an ID."}));

  set.annotations[1] = noteOn(AnnotationTarget::byteRange(fileSource(uuid(2)), 0, 0), 1);
  const AnnotationFileError both = fileErrorOf(textOf(set.encoded()));
  EXPECT_EQ(both.message(), "The annotations are invalid: Two annotations share an ID. Annotation 2: The byte range is empty.");

  // A digest in upper case passes the checks and is kept as written.
  set.annotations[1] = noteOn(AnnotationTarget::byteRange(fileSource(uuid(2)), 0, 1), 2);
  std::get<AnnotationTarget::ByteRange>(set.annotations[1].target.value).source.sha256 = std::string(64, 'C');
  const AnnotationSet read = AnnotationSet::decode(set.encoded());
  EXPECT_EQ(std::get<AnnotationTarget::ByteRange>(read.annotations[1].target.value).source.sha256, std::string(64, 'C'));
}

TEST(AnnotationFile, ReadFileRefusesLargeFilesBeforeReading) {
  const std::filesystem::path folder = makePrivateTemporaryFolder("pollwick-annotations-");
  const std::filesystem::path path = folder / "notes.json";
  const AnnotationSet set = inWholeSeconds(fullSet());
  writeFileAtomically(path, set.encoded());
  EXPECT_EQ(AnnotationSet::readFile(path), set);

  // A sparse file one byte over the limit.
  std::filesystem::resize_file(path, AnnotationSet::maxFileBytes + 1);
  try {
    (void)AnnotationSet::readFile(path);
    ADD_FAILURE() << "a file over the limit was read";
  } catch (const FileSystemFailure& failure) {
    EXPECT_EQ(failure.error.sizeLimit, AnnotationSet::maxFileBytes);
  }
  EXPECT_THROW((void)AnnotationSet::readFile(folder / "absent.json"), FileSystemFailure);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pollwick
