// What may enter a package: the content check by kind, the format header of
// JSON documents, and the names of new items' files.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project_test_support.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using ItemKind = ResearchItemKind;

std::string captureDocument() {
  return CaptureDocument::make(uuid(9), "trace", CaptureDocument::Role::imported, wholeSecond, "Pollwick 1.0", {}, {},
                               {}, {}, 0, {})
      .encoded();
}

std::string refusalOf(ItemKind kind, std::string_view bytes) {
  const auto error = projectErrorOf([&] { (void)ResearchProject::checkContent(kind, bytesOf(bytes)); });
  if (!error) return "(accepted)";
  const auto* invalid = error->as<ResearchProjectError::InvalidContent>();
  if (invalid == nullptr || invalid->kind != kind) return "(another error: " + error->message() + ")";
  return invalid->reason;
}

TEST(ResearchProjectContent, AcceptedContentGivesItsFormat) {
  const std::string pcapng("\x0A\x0D\x0D\x0A", 4);
  const Bytes annotations = AnnotationSet(uuid(4), "Notes", {}).encoded();
  const struct {
    ItemKind kind;
    std::string bytes;
    std::optional<std::string> format;
  } cases[] = {
      {ItemKind::captures, std::string("\xD4\xC3\xB2\xA1", 4), "pcap"},
      {ItemKind::captures, std::string("\xA1\xB2\xC3\xD4rest", 8), "pcap"},
      {ItemKind::captures, std::string("\x4D\x3C\xB2\xA1", 4), "pcap"},
      {ItemKind::captures, std::string("\xA1\xB2\x3C\x4D", 4), "pcap"},
      // Only the magic is looked at.
      {ItemKind::captures, pcapng + "anything at all", "pcapng"},
      {ItemKind::captures, captureDocument(), "pollwick.capture"},
      {ItemKind::snapshots, R"({"formatVersion": 1, "format": "pollwick.export", "device": {"a": [1, {"format": 2}]}})",
       "pollwick.export"},
      {ItemKind::discovery, R"({"format": "pollwick.discovery"})", "pollwick.discovery"},
      {ItemKind::notes, "", "markdown"},
      {ItemKind::notes, "# Überblick\n\n- LED an", "markdown"},
      {ItemKind::notes, std::string(ResearchProject::maxNoteBytes, 'n'), "markdown"},
      {ItemKind::annotations, textOf(annotations), "pollwick.annotations"},
      {ItemKind::results, R"({"format": "pollwick.testresult", "x": null})", "pollwick.testresult"},
      {ItemKind::results, R"({"format": "pollwick."})", "pollwick."},
      {ItemKind::attachments, "\xFF\x00 anything", std::nullopt},
      {ItemKind::attachments, "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string> format;
    EXPECT_NO_THROW(format = ResearchProject::checkContent(c.kind, bytesOf(c.bytes))) << rawValue(c.kind);
    EXPECT_EQ(format, c.format) << rawValue(c.kind) << ": " << c.bytes.substr(0, 40);
  }
}

TEST(ResearchProjectContent, RefusedContentSaysWhy) {
  const std::string captureReason = "it isn't a Pollwick capture, PCAP or PCAPNG file (";
  EXPECT_TRUE(refusalOf(ItemKind::captures, "\xD4\xC3\xB2").starts_with(captureReason)) << refusalOf(ItemKind::captures, "abc");
  // Whatever the capture document reader says goes inside the reason.
  for (const std::string bytes : {R"({"format": "pollwick.annotations", "formatVersion": 1})",
                                  R"({"format": "pollwick.capture", "formatVersion": 2})", "abc"}) {
    std::string readerSays;
    try {
      (void)CaptureDocument::decode(bytesOf(bytes));
    } catch (const std::exception& e) {
      readerSays = e.what();
    }
    EXPECT_FALSE(readerSays.empty());
    EXPECT_EQ(refusalOf(ItemKind::captures, bytes), captureReason + readerSays + ")");
  }

  const std::string export_ = "it isn't a Pollwick device export (format pollwick.export)";
  const std::string discovery = "it isn't a Command Discovery session (format pollwick.discovery)";
  const std::string result = "it isn't a Pollwick result file (JSON with a pollwick.* format)";
  const struct {
    ItemKind kind;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {ItemKind::snapshots, R"({"format": "pollwick.exports"})", export_},
      {ItemKind::snapshots, R"({"format": "Pollwick.export"})", export_},
      {ItemKind::snapshots, R"({"format": 1})", export_},
      {ItemKind::snapshots, R"([{"format": "pollwick.export"}])", export_},
      {ItemKind::snapshots, R"({"device": {"format": "pollwick.export"}})", export_},
      {ItemKind::snapshots, R"({"format": "pollwick.export", "format": "pollwick.export"})", export_},
      {ItemKind::snapshots, R"({"format": "pollwick.export")", export_},
      {ItemKind::snapshots, R"({"format": "pollwick.export"} trailing)", export_},
      {ItemKind::snapshots, "", export_},
      {ItemKind::discovery, R"({"format": "pollwick.discovery.report"})", discovery},
      {ItemKind::results, R"({"format": "pollwickx"})", result},
      {ItemKind::results, R"({"format": "pollwick"})", result},
      {ItemKind::results, "not json", result},
      {ItemKind::notes, "\xC3\x28", "notes must be UTF-8 Markdown text"},
      {ItemKind::notes, std::string(ResearchProject::maxNoteBytes + 1, 'n'), "notes are limited to 16 MB"},
      // Both faults: the text is judged first.
      {ItemKind::notes, std::string(ResearchProject::maxNoteBytes, 'n') + "\xFF", "notes must be UTF-8 Markdown text"},
      {ItemKind::annotations, R"({"format": "pollwick.capture"})",
       "The file isn't a Pollwick annotation file. The data is missing the key “formatVersion”."},
      {ItemKind::annotations, R"({"format": "pollwick.capture", "formatVersion": 1})",
       "The file isn't a Pollwick annotation file. Its format is “pollwick.capture”, not “pollwick.annotations”."},
      {ItemKind::annotations, R"({"format": "pollwick.annotations", "formatVersion": 3})",
       "The annotations use format version 3, which is newer than this version of Pollwick."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusalOf(c.kind, c.bytes), c.reason) << c.bytes.substr(0, 60);

  // An annotation file above the limit of files read from disk is refused
  // before it is decoded, however good its contents; one at the limit is
  // decoded (and this one fails at its first byte).
  std::string annotations = "x";
  annotations.resize(AnnotationSet::maxFileBytes, ' ');
  EXPECT_NE(refusalOf(ItemKind::annotations, annotations), "annotation files are limited to 64 MB");
  annotations = textOf(AnnotationSet(uuid(4), "Notes", {}).encoded());
  annotations.resize(AnnotationSet::maxFileBytes + 1, ' ');
  EXPECT_EQ(refusalOf(ItemKind::annotations, annotations), "annotation files are limited to 64 MB");

  // A structural fault of an annotation file comes with the reader's words.
  const std::string noTitle = R"({"format": "pollwick.annotations", "formatVersion": 1,
      "id": "01234567-89AB-CDEF-0123-456789ABCDEF", "annotations": []})";
  EXPECT_NE(refusalOf(ItemKind::annotations, noTitle).find("title"), std::string::npos) << refusalOf(ItemKind::annotations, noTitle);
}

TEST(ResearchProjectContent, FormatHeaderWalksWithoutBuilding) {
  EXPECT_EQ(ResearchProject::readFormatHeader(bytesOf(R"( {"a": [[[{"format": "inner"}]]], "format": "outer"} )")),
            ResearchProject::FormatHeader{"outer"});
  std::string deep(100000, '[');
  deep = R"({"format": "x", "d": )" + deep + std::string(100000, ']') + "}";
  EXPECT_EQ(ResearchProject::readFormatHeader(bytesOf(deep)), ResearchProject::FormatHeader{"x"});
  EXPECT_FALSE(ResearchProject::readFormatHeader(bytesOf(R"({"format": "\xFF"})")));
  EXPECT_FALSE(ResearchProject::readFormatHeader(bytesOf(R"({"format": null})")));
  EXPECT_FALSE(ResearchProject::readFormatHeader(bytesOf(R"({"format": {"format": "x"}})")));
  constexpr char withNUL[] = "{\"format\": \"a\0\"}";
  EXPECT_FALSE(ResearchProject::readFormatHeader(bytesOf(std::string(withNUL, sizeof withNUL - 1))));
}

TEST(ResearchProjectNames, SafeFileStems) {
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"my capture.pcapng", 80, "my_capture.pcapng"},
      {"...hidden", 80, "hidden"},
      {"..hidden", 80, "hidden"},
      {"***", 80, "item"},
      {"", 80, "item"},
      {"...", 80, "item"},
      {"Ünïcödé 2", 80, "Ünïcödé_2"},
      // Decomposed input comes out composed.
      {"U\xCC\x88" "ber", 80, "Über"},
      {"My trace (2).pcapng", 80, "My_trace_2.pcapng"},
      {"a/b\\c:d\te\nf", 80, "abcdef"},
      {"../../etc/passwd", 80, "etcpasswd"},
      {"日本語 ١٢٣ Ωμέγα", 80, "日本語_١٢٣_Ωμέγα"},
      {"a.b-c_d", 80, "a.b-c_d"},
      {"*.x", 80, "x"},
      {"\xFF\xFEok", 80, "ok"},
      {"emoji 😀 x", 80, "emoji__x"},
      {std::string(100, 'a'), 80, std::string(80, 'a')},
      {std::string(120, 'b'), 100, std::string(100, 'b')},
      // Characters, not code points: a letter with its marks counts once.
      {"e\xCC\x81\xCC\x81\xCC\x81xyz", 2, "\xC3\xA9\xCC\x81\xCC\x81x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResearchProject::safeFileStem(c.text, c.max), c.expected) << c.text;
  EXPECT_EQ(ResearchProject::safeFileStem("ééé", 80, 5), "éé");
  EXPECT_EQ(ResearchProject::safeFileStem("***", 80, 2), "item");
}

TEST(ResearchProjectNames, NewItemPaths) {
  const UUID id = UUID::parse("3F2A9C1E-0000-4000-8000-00000000ABCD").value();
  const struct {
    ItemKind kind;
    std::string fileName;
    std::string expected;
  } cases[] = {
      {ItemKind::captures, "trace.pcapng", "captures/3f2a9c1e-trace.pcapng"},
      {ItemKind::captures, "My trace (2).pcapng", "captures/3f2a9c1e-My_trace_2.pcapng"},
      {ItemKind::captures, "trace", "captures/3f2a9c1e-trace.pollwickcapture"},
      {ItemKind::notes, "Meeting notes", "notes/3f2a9c1e-Meeting_notes.md"},
      {ItemKind::notes, "***", "notes/3f2a9c1e-item.md"},
      {ItemKind::notes, "..hidden", "notes/3f2a9c1e-hidden.md"},
      {ItemKind::discovery, "s", "discovery/3f2a9c1e-s.pollwickdiscovery"},
      {ItemKind::snapshots, "s", "snapshots/3f2a9c1e-s.json"},
      {ItemKind::annotations, "s", "annotations/3f2a9c1e-s.json"},
      {ItemKind::results, "s", "results/3f2a9c1e-s.json"},
      {ItemKind::attachments, "s", "attachments/3f2a9c1e-s.bin"},
      // Cut to 80 characters before the extension test.
      {ItemKind::notes, std::string(100, 'x'), "notes/3f2a9c1e-" + std::string(80, 'x') + ".md"},
      {ItemKind::notes, std::string(118, 'x') + ".md", "notes/3f2a9c1e-" + std::string(80, 'x') + ".md"},
      {ItemKind::notes, std::string(72, 'x') + ".markdown", "notes/3f2a9c1e-" + std::string(72, 'x') + ".markdow"},
  };
  for (const auto& c : cases) {
    const std::string path = ResearchProject::newItemPath(c.kind, id, c.fileName);
    EXPECT_EQ(path, c.expected) << c.fileName;
    EXPECT_TRUE(ResearchProject::isSafeRelativePath(path)) << path;
  }

  // 80 characters of three bytes each would pass the 255 bytes a file name
  // holds: whole characters go, the extension stays.
  std::string japanese;
  for (int i = 0; i < 90; ++i) japanese += "語";
  const std::string path = ResearchProject::newItemPath(ItemKind::captures, id, japanese + ".pcapng");
  const std::string name = path.substr(path.find('/') + 1);
  EXPECT_LE(name.size(), ResearchProject::maxFileNameBytes);
  EXPECT_TRUE(name.starts_with("3f2a9c1e-語")) << name;
  EXPECT_TRUE(name.ends_with("語.pollwickcapture")) << name;  // the "." was beyond 80 characters
  EXPECT_EQ((name.size() - 9 - std::string(".pollwickcapture").size()) % 3, 0u);
  const std::string withExtension = ResearchProject::newItemPath(ItemKind::captures, id, japanese.substr(0, 70 * 3) + ".pcapng");
  EXPECT_TRUE(withExtension.ends_with("語.pcapng")) << withExtension;
  EXPECT_LE(withExtension.size() - std::string("captures/").size(), ResearchProject::maxFileNameBytes);
}

TEST(ResearchProjectNames, ControlAndFormatCharactersAreRemoved) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\tb\nc\x7F" "d", "abcd"},
      {"zero\xE2\x80\x8Bwidth\xE2\x80\x8Ejoin\xEF\xBB\xBF", "zerowidthjoin"},  // U+200B, U+200E, U+FEFF
      {"\xC2\x85next\xC2\x9F", "next"},                                      // C1 controls
      {"  spaces stay  ", "  spaces stay  "},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResearchProject::removingControlCharacters(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace pollwick
