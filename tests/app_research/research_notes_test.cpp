// Research notes: the preview's line parser and inline source, the links a
// note may open, the editor's stored mode, the draft rule and the note
// operations of the controller over real packages.

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/app_research/markdown_blocks.hpp"
#include "pollwick/app_research/research_notes.hpp"
#include "research_world.hpp"

namespace pollwick {

void PrintTo(const MarkdownBlock& block, std::ostream* out) {
  *out << "{kind " << static_cast<int>(block.kind) << ", level " << block.level << ", number \"" << block.number
       << "\", text \"" << block.text << "\"}";
}

namespace research_test {
namespace {

using Block = MarkdownBlock;

using Blocks = std::vector<MarkdownBlock>;

struct ParseCase {
  const char* name;
  std::string text;
  Blocks blocks;
};

TEST(MarkdownBlocksTest, ParsesTheLinePatterns) {
  const std::vector<ParseCase> cases = {
      {"empty", "", {}},
      {"blank lines", "\n  \n\t\n", {}},
      {"lone hash", "# ", {Block::paragraph("#")}},
      {"no space", "#Title", {Block::paragraph("#Title")}},
      {"seven hashes", "####### x", {Block::paragraph("####### x")}},
      {"level two", "##   Title", {Block::heading(2, "Title")}},
      {"closing hash kept", "# Title #", {Block::heading(1, "Title #")}},
      {"tab after hash", "#\tTitle", {Block::heading(1, "Title")}},
      {"no-break space after hash", "#\xC2\xA0Title", {Block::heading(1, "Title")}},
      {"ideographic space after hash", "###\xE3\x80\x80T", {Block::heading(3, "T")}},
      {"indented bullet", "  - item", {Block::bullet("item")}},
      {"bullet of hyphens", "- - -", {Block::bullet("- -")}},
      {"plus and star bullets", "+ a\n* b", {Block::bullet("a"), Block::bullet("b")}},
      {"four hyphens", "----", {Block::paragraph("----")}},
      {"underscores", "___", {Block::paragraph("___")}},
      {"rules", "---\n***", {Block::rule(), Block::rule()}},
      {"parenthesis number", "1) first", {Block::numbered("1", "first")}},
      {"dot number", "12. twelfth", {Block::numbered("12", "twelfth")}},
      {"no space after number", "1.first", {Block::paragraph("1.first")}},
      {"Arabic-Indic digits", "\xD9\xA3. x", {Block::numbered("\xD9\xA3", "x")}},
      {"lone quote", ">", {Block::quote("")}},
      {"quote keeps a space", ">  x", {Block::quote(" x")}},
      {"two lines", "a\nb", {Block::paragraph("a b")}},
      {"blank between", "a\n\nb", {Block::paragraph("a"), Block::paragraph("b")}},
      {"heading ends paragraph", "a\n# H", {Block::paragraph("a"), Block::heading(1, "H")}},
      {"fenced code", "```c\n  int x;\n# not a heading\n```",
       {Block::code("  int x;\n# not a heading")}},
      {"unclosed fence", "x\n```\na\n\nb", {Block::paragraph("x"), Block::code("a\n\nb")}},
      {"empty code", "```\n```", {Block::code("")}},
      {"fence ends paragraph", "a\nb\n```\nc\n```\nd",
       {Block::paragraph("a b"), Block::code("c"), Block::paragraph("d")}},
      {"line separator in a heading", "# a\xE2\x80\xA8" "b", {Block::paragraph("# a\xE2\x80\xA8" "b")}},
      {"ill-formed UTF-8 kept", "- \xFF\xFE", {Block::bullet("\xFF\xFE")}},
      // CR LF: the patterns read as with LF; paragraph and code text keep
      // the carriage return.
      {"CR LF heading", "# Title\r\n## Two \r\n", {Block::heading(1, "Title"), Block::heading(2, "Two")}},
      {"CR LF items and quote", "- a\r\n2) b\r\n> c\r\n",
       {Block::bullet("a"), Block::numbered("2", "b"), Block::quote("c")}},
      {"CR LF lone hash", "# \r\n", {Block::paragraph("# \r")}},
      {"CR LF paragraph and code", "a\r\n```\r\nx\r\n```\r\n", {Block::paragraph("a\r"), Block::code("x\r")}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parseMarkdownBlocks(c.text), c.blocks) << c.name;
  }
}

TEST(MarkdownBlocksTest, InlineSourceKeepsBlockMarksAsText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain *em* and `code`", "plain *em* and `code`"},
      {"- -", "\\- -"},
      {"*em* first", "*em* first"},
      {"* x", "\\* x"},
      {"***", "\\***"},
      {"___", "\\___"},
      {"1. x", "1\\. x"},
      {"2) y", "2\\) y"},
      {"# not a heading", "\\# not a heading"},
      {"> quoted", "\\> quoted"},
      {"```fence", "\\```fence"},
      {"[a]: http://x", "\\[a]: http://x"},
      {"[link](http://x)", "[link](http://x)"},
      {"    four spaces", "\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0" "four spaces"},
      {"a\rb", "a b"},
  };
  for (const auto& [text, source] : cases) EXPECT_EQ(inlineMarkdownSource(text), source) << text;
}

TEST(MarkdownBlocksTest, OnlyWebAndMailLinksOpen) {
  for (const char* url : {"http://a", "HTTPS://a", "mailto:x@y"}) EXPECT_TRUE(isOpenableNoteLink(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:x", "ssh://h", "x-custom:y", "relative/path", ""}) {
    EXPECT_FALSE(isOpenableNoteLink(url)) << url;
  }
}

TEST(ResearchNotesTextTest, StoredModeReadsItsThreeNamesElseSplit) {
  testing::TemporaryXDGFolders xdg;
  const auto main = std::make_shared<ManualExecutor>();
  Settings settings(xdg::settingsFile(), main);
  EXPECT_EQ(research_notes::storedMode(settings), NoteEditorMode::split);
  for (const NoteEditorMode mode : {NoteEditorMode::edit, NoteEditorMode::preview, NoteEditorMode::split}) {
    research_notes::storeMode(settings, mode);
    EXPECT_EQ(research_notes::storedMode(settings), mode);
  }
  EXPECT_EQ(settings.text("researchNoteMode"), "split");
  for (const char* other : {"Preview", "", "side"}) {
    settings.setText("researchNoteMode", other);
    EXPECT_EQ(research_notes::storedMode(settings), NoteEditorMode::split) << other;
  }
  settings.setInteger("researchNoteMode", 1);
  EXPECT_EQ(research_notes::storedMode(settings), NoteEditorMode::split);
  EXPECT_EQ(research_notes::newNoteText("T"), "# T\n\n");
  main->stop();
}

class ResearchNotesTest : public ::testing::Test {
 protected:
  ResearchWorld w;
  ResearchProjects& research() { return *w.research; }

  std::filesystem::path openWithNote(const std::string& text, bool readOnly = false) {
    const auto url = w.package("Notes.pollwick", "Notes");
    {
      auto project = ResearchProject::open(url, ResearchProject::OpenMode::readWrite);
      note = project->addNote("Idea", text);
      project->close();
    }
    w.open(url, readOnly);
    return url;
  }
  std::optional<std::string> read(const UUID& id) {
    std::optional<std::string> text;
    bool answered = false;
    research().noteText(id, [&](std::optional<std::string> got) {
      text = std::move(got);
      answered = true;
    });
    w.settle();
    EXPECT_TRUE(answered);
    return text;
  }
  std::optional<bool> save(const std::string& text) {
    std::optional<bool> saved;
    research().saveNote(note.id, text, [&](bool ok) { saved = ok; });
    w.settle();
    return saved;
  }

  ResearchProjectItem note;
};

TEST_F(ResearchNotesTest, DraftsFollowTheEditsAndRevert) {
  openWithNote("abc");
  const UUID other = UUID::random();
  research().editNote(note.id, "abcd", "abc");
  research().editNote(other, "x", "");
  EXPECT_EQ(research().noteDrafts(), (std::map<UUID, std::string>{{note.id, "abcd"}, {other, "x"}}));
  // Typing the change back removes the draft; the other note keeps its own.
  research().editNote(note.id, "abc", "abc");
  EXPECT_EQ(research().noteDrafts(), (std::map<UUID, std::string>{{other, "x"}}));
  research().revertNote(other);
  EXPECT_TRUE(research().noteDrafts().empty());
}

TEST_F(ResearchNotesTest, SavingReplacesTheFileAndDropsTheDraft) {
  const auto url = openWithNote("# Idea\n\n");
  research().editNote(note.id, "# Idea\n\nmore", "# Idea\n\n");
  ASSERT_EQ(save("# Idea\n\nmore"), true);
  const ResearchProjectItem saved = research().items().front();
  EXPECT_EQ(saved.id, note.id);
  EXPECT_NE(saved.path, note.path);
  EXPECT_NE(saved.sha256, note.sha256);
  EXPECT_EQ(saved.byteCount, 12);
  EXPECT_EQ(saved.contentFormat, "markdown");
  EXPECT_FALSE(std::filesystem::exists(url / note.path));
  EXPECT_TRUE(research().noteDrafts().empty());
  EXPECT_EQ(w.lastLine(), (std::pair{ConsoleEntry::Level::info, std::string("Saved the note Idea.")}));
  EXPECT_EQ(read(note.id), "# Idea\n\nmore");
  EXPECT_FALSE(research().busy());
}

TEST_F(ResearchNotesTest, TypingWhileSavingKeepsTheNewerDraft) {
  openWithNote("a");
  research().editNote(note.id, "ab", "a");
  std::optional<bool> saved;
  research().saveNote(note.id, "ab", [&](bool ok) { saved = ok; });
  EXPECT_EQ(research().busy(), "Saving the note");
  research().editNote(note.id, "abc", "a");
  w.settle();
  EXPECT_EQ(saved, true);
  EXPECT_EQ(research().noteDrafts(), (std::map<UUID, std::string>{{note.id, "abc"}}));
}

TEST_F(ResearchNotesTest, RefusedAndFailedSavesKeepTheDraft) {
  openWithNote("a");
  const std::string huge(ResearchProject::maxNoteBytes + 1, 'x');
  research().editNote(note.id, huge, "a");
  EXPECT_EQ(save(huge), false);
  EXPECT_EQ(w.lastLine(),
            (std::pair{ConsoleEntry::Level::error,
                       std::string("Saving the note failed: The file can't be added to Notes: notes are limited to "
                                   "16 MB")}));
  EXPECT_EQ(research().noteDrafts().at(note.id), huge);
  EXPECT_EQ(research().items().front().sha256, note.sha256);
  EXPECT_EQ(research().items().front().path, note.path);
  EXPECT_FALSE(research().busy());

  research().editNote(note.id, "\xFF", "a");
  EXPECT_EQ(save("\xFF"), false);
  EXPECT_TRUE(w.lastLine().second.starts_with("Saving the note failed: ")) << w.lastLine().second;
  EXPECT_EQ(research().noteDrafts().at(note.id), "\xFF");
}

TEST_F(ResearchNotesTest, ReadOnlyProjectRefusesTheSave) {
  openWithNote("a", true);
  research().editNote(note.id, "b", "a");
  EXPECT_EQ(save("b"), false);
  EXPECT_EQ(w.lastLine().first, ConsoleEntry::Level::error);
  EXPECT_EQ(w.lastLine().second, research().editBlockedReason());
  EXPECT_EQ(research().noteDrafts().at(note.id), "b");
}

TEST_F(ResearchNotesTest, ReadingReportsBadFiles) {
  const auto url = openWithNote("ok");
  EXPECT_EQ(read(note.id), "ok");
  std::ofstream(url / note.path, std::ios::binary) << "changed";
  const std::size_t lines = w.owner->lines.size();
  EXPECT_EQ(read(note.id), std::nullopt);
  ASSERT_EQ(w.owner->lines.size(), lines + 1);
  EXPECT_TRUE(w.lastLine().second.starts_with("Couldn't read the item: ")) << w.lastLine().second;
  research().closeProject();
  w.settle();
  EXPECT_EQ(read(note.id), std::nullopt);
  EXPECT_EQ(w.owner->lines.size(), lines + 1);
}

TEST_F(ResearchNotesTest, AnnotatingCoversTheSavedFileOrTheProject) {
  openWithNote("# Idea\n");
  research().annotateNote(note, "# Idea\n");
  ASSERT_TRUE(research().annotationRequest());
  const AnnotationRequest request = *research().annotationRequest();
  EXPECT_EQ(request.subject, "Note Idea");
  EXPECT_EQ(request.preview, AnnotationRequest::Preview(AnnotationRequest::TextPreview{"# Idea\n"}));
  EXPECT_EQ(request.captureID, std::nullopt);
  const AnnotationByteSource source(AnnotationByteSource::Kind::file, note.sha256, std::string("Idea"), note.id,
                                    std::nullopt, std::nullopt, 7);
  EXPECT_EQ(request.target, AnnotationTarget::byteRange(source, 0, 7));
  Annotation annotation;
  annotation.target = request.target;
  EXPECT_TRUE(research_notes::annotatesNote(annotation, note.id));
  EXPECT_FALSE(research_notes::annotatesNote(annotation, UUID::random()));

  ResearchProjectItem empty = note;
  empty.byteCount = 0;
  research().annotateNote(empty, "");
  EXPECT_EQ(research().annotationRequest()->target, AnnotationTarget::freeNote());
  EXPECT_NE(research().annotationRequest()->id, request.id);
}

}  // namespace
}  // namespace research_test
}  // namespace pollwick
