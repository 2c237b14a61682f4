#include "pollwick/reporting/report_pdf.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "pollwick/core/utf8.hpp"
#include "external_tools.hpp"
#include "report_samples.hpp"
#include "test_paths.hpp"

namespace pollwick::reporting_pdf_test {

namespace R = ReportPDFRenderer;
using reporting_test::sampleChart;
using reporting_test::sampleDocument;
using reporting_test::writeText;

// Text is measured with DejaVu only (tests/reporting/fonts.conf), set before
// fontconfig first starts in this process.
class ReportPDF : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("FONTCONFIG_FILE", (testing::sourceDir() / "tests" / "reporting" / "fonts.conf").c_str(), 1);
  }

  static R::Cursor cursor(ReportPageSize size = ReportPageSize::a4) {
    R::Cursor c;
    c.size = ReportPageSizes::size(size);
    return c;
  }

  static std::vector<const R::TextOp*> texts(const R::Page& page) {
    std::vector<const R::TextOp*> out;
    for (const R::Op& op : page.ops) {
      if (const auto* text = std::get_if<R::TextOp>(&op)) out.push_back(text);
    }
    return out;
  }

  static ReportDocument documentWith(std::vector<ReportSection> sections, std::string title = "T") {
    ReportDocument document = sampleDocument();
    document.title = std::move(title);
    document.sections = std::move(sections);
    return document;
  }

  R::TextMeasurer measurer;
};

TEST_F(ReportPDF, PageSizes) {
  EXPECT_EQ(ReportPageSizes::size(ReportPageSize::a4), (ReportPageDimensions{595.2756, 841.8898}));
  EXPECT_EQ(ReportPageSizes::size(ReportPageSize::usLetter), (ReportPageDimensions{612, 792}));
  EXPECT_EQ(ReportPageSizes::title(ReportPageSize::usLetter), "US Letter");
  EXPECT_EQ(ReportPageSizes::fromRawValue("usLetter"), ReportPageSize::usLetter);
  EXPECT_EQ(ReportPageSizes::fromRawValue("a4"), ReportPageSize::a4);
  EXPECT_EQ(ReportPageSizes::fromRawValue("A4"), std::nullopt);
  EXPECT_EQ(ReportPDFError{}.message(), "The PDF context couldn't be created.");
}

// The title's first line starts at the body's top; a heading keeps 2 × 11.5 +
// 12 + room below the cursor or moves to the next page, and gets its 6 pt
// space only below other content.
TEST_F(ReportPDF, HeadingsKeepTheirRoom) {
  const R::Layout laid = R::layout(sampleDocument(), ReportPageSize::a4);
  const auto first = texts(laid.pages.front()).front();
  EXPECT_EQ(first->text->text, sampleDocument().title);
  EXPECT_DOUBLE_EQ(first->rect.y + first->rect.height, 841.8898 - 62);
  EXPECT_EQ(texts(laid.pages.front())[1]->text->text,
            "Communication Report \xC2\xB7 2026-01-01T00:00:00Z \xC2\xB7 Pollwick 1.0 \"beta\"");

  for (const double room : {40.0, 56.0, 228.0}) {
    const double needed = 2 * 11.5 + 12 + room;
    for (const double left : {needed - 0.5, needed + 0.5}) {
      R::Cursor c = cursor();
      c.y = c.size.height - 48 - left;
      R::addHeading(c, measurer, "Heading", 11.5, room);
      const bool moved = left < needed;
      ASSERT_EQ(c.pages.size(), moved ? 2U : 1U) << room << " " << left;
      const auto* heading = std::get_if<R::TextOp>(&c.pages.back().ops.front());
      ASSERT_NE(heading, nullptr);
      const double top = c.size.height - (heading->rect.y + heading->rect.height);
      EXPECT_DOUBLE_EQ(top, moved ? 62 : c.size.height - 48 - left + 6);
      const auto* rule = std::get_if<R::LineOp>(&c.pages.back().ops.back());
      ASSERT_NE(rule, nullptr);
      EXPECT_EQ(rule->from.x, 50);
      EXPECT_DOUBLE_EQ(rule->to.x, c.size.width - 50);
      EXPECT_DOUBLE_EQ(rule->from.y, heading->rect.y - 2);
    }
  }
}

TEST_F(ReportPDF, ChartBoxAndBulletColumn) {
  R::Cursor c = cursor(ReportPageSize::usLetter);
  c.y = 792 - 48 - 219;
  R::addChart(c, sampleChart());
  ASSERT_EQ(c.pages.size(), 2U);
  const auto& chart = std::get<R::ChartOp>(c.pages.back().ops.front());
  EXPECT_EQ(chart.rect, (ChartRect{50, 792 - 62 - 220, 512, 220}));
  EXPECT_EQ(c.y, 62 + 228);
  R::addChart(c, sampleChart());  // exactly 220 left: stays
  c.y = 792 - 48 - 220;
  R::addChart(c, sampleChart());
  EXPECT_EQ(c.pages.size(), 2U);

  const R::Layout laid = R::layout(documentWith({{"S", {ReportBlock::bullets({"first item", "second"})}}}),
                                   ReportPageSize::a4);
  std::vector<const R::TextOp*> markers;
  std::vector<const R::TextOp*> items;
  for (const auto& page : laid.pages) {
    for (const auto* text : texts(page)) {
      if (text->text->text == "\xE2\x80\xA2") markers.push_back(text);
      if (text->text->text == "first item" || text->text->text == "second") items.push_back(text);
    }
  }
  ASSERT_EQ(items.size(), 2U);
  ASSERT_GE(markers.size(), 2U);
  markers.erase(markers.begin(), markers.end() - 2);  // the information sections' bullets come first
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(markers[i]->rect.x, 50);
    EXPECT_EQ(markers[i]->rect.width, 12);
    EXPECT_EQ(items[i]->rect.x, 62);
    EXPECT_EQ(markers[i]->rect.y, items[i]->rect.y);
  }
}

TEST_F(ReportPDF, ColumnWidths) {
  const double a = 495.2756;
  // Narrow columns are stretched in proportion to fill the width exactly.
  const std::vector<std::string> header{"A", "Bb", "Ccc"};
  const std::vector<std::vector<std::string>> rows{{"1", "22", "333 333 333 333"}};
  auto widths = R::columnWidths(measurer, header, rows, a, 7.5);
  ASSERT_EQ(widths.size(), 3U);
  EXPECT_NEAR(widths[0] + widths[1] + widths[2], a, 1e-9);
  EXPECT_LT(widths[0], widths[2]);

  // A very wide column is held to 55 % before the others are fitted; no
  // column is narrower than min(36, A / n).
  const std::vector<std::vector<std::string>> wide{{std::string(400, 'w'), "x", std::string(45, 'y')}};
  widths = R::columnWidths(measurer, header, wide, a, 7.5);
  EXPECT_GE(widths[1], 36);
  EXPECT_LE(widths[0], 0.55 * a + 1e-9);
  EXPECT_GT(widths[0], widths[2]);

  const std::vector<std::string> many(40, "h");
  widths = R::columnWidths(measurer, many, {}, a, 7.5);
  for (const double w : widths) EXPECT_GE(w, std::min(36.0, a / 40) - 1e-9);

  // The first 199 rows are measured, then only each column's longest cell,
  // and of a cell its first 120 characters.
  std::vector<std::vector<std::string>> late(199, {"a", "b", "c"});
  const auto even = R::columnWidths(measurer, header, late, a, 7.5);
  late.push_back({std::string(300, 'w'), "b", "c"});
  const auto longestLater = R::columnWidths(measurer, header, late, a, 7.5);
  late[0][0] = std::string(120, 'w') + std::string(2000, 'i');
  const auto cutAt120 = R::columnWidths(measurer, header, late, a, 7.5);
  EXPECT_EQ(longestLater, cutAt120);
  EXPECT_NE(even, cutAt120);
  EXPECT_TRUE(R::columnWidths(measurer, {}, late, a, 7.5).empty());
}

// A capture's transfer list: the first 199 times below 10 s, the later ones
// from 10 s on. Every time cell, and every other short cell, fits one line
// of its column; the wide columns give way first.
TEST_F(ReportPDF, TimeCellsNeverWrap) {
  const std::vector<std::string> header{"ID",     "Time (s)", "Device", "Type",
                                        "Dir",    "Endpoint", "Length", "Status",
                                        "Payload (first 16 bytes)"};
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 400; ++i) {
    rows.push_back({std::to_string(i + 1), fmt::format("{:.6f}", 0.0491 + i * 0.0491), "Widget (1209:0001)",
                    "interrupt", "IN", "0x81", "64", "success",
                    "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"});
  }
  rows.back()[1] = "1234.472967";
  for (const ReportPageSize size : {ReportPageSize::a4, ReportPageSize::usLetter}) {
    const double room = ReportPageSizes::size(size).width - 2 * R::margin;
    const auto widths = R::columnWidths(measurer, header, rows, room, 7.5);
    ASSERT_EQ(widths.size(), header.size());
    const double oneLine = measurer.fit(*R::styled("0", R::StyledText::Face::regular, 7.5), 0, 100, std::nullopt).height;
    for (const std::string time : {"9.819000", "10.472967", "1234.472967"}) {
      EXPECT_EQ(measurer.fit(*R::styled(time, R::StyledText::Face::regular, 7.5), 0, widths[1] - 6, std::nullopt).height,
                oneLine)
          << time;
    }
    for (std::size_t j = 0; j + 1 < header.size(); ++j) {
      EXPECT_EQ(measurer.fit(*R::styled(rows.back()[j], R::StyledText::Face::regular, 7.5), 0, widths[j] - 6,
                             std::nullopt)
                    .height,
                oneLine)
          << header[j];
    }
    EXPECT_NEAR(std::accumulate(widths.begin(), widths.end(), 0.0), room, 1e-6);
  }
}

// The shortcut for one-line cells gives what laying the text out gives, and
// leaves to the layout whatever it can't be sure of.
TEST_F(ReportPDF, OneLineCellsMeasureAsTheirLayout) {
  using Face = R::StyledText::Face;
  for (const Face face : {Face::regular, Face::bold}) {
    for (const char* text : {"0x81", "Bulk IN", "12.345678", " ", "WWWWWWWW", "a-b_c (d) [e] {f} ~|"}) {
      const R::SharedText shown = R::styled(text, face, 7.5);
      const std::optional<double> quick = measurer.oneLineHeight(*shown, 200);
      ASSERT_TRUE(quick.has_value()) << text;
      EXPECT_EQ(*quick, measurer.fit(*shown, 0, 200, std::nullopt).height) << text;
    }
  }
  const auto none = [&](std::string_view text, double width) {
    return !measurer.oneLineHeight(*R::styled(text, Face::regular, 7.5), width).has_value();
  };
  EXPECT_TRUE(none("two\nlines", 200));
  EXPECT_TRUE(none("tab\there", 200));
  EXPECT_TRUE(none("caf\xC3\xA9", 200));
  EXPECT_TRUE(none("", 200));
  EXPECT_TRUE(none("x", 0));
  // A text near the width is left to the layout, which may break it.
  const std::string wide(60, 'w');
  const double natural = measurer.lineWidth(wide, Face::regular, 7.5);
  EXPECT_TRUE(none(wide, natural));
  EXPECT_FALSE(none(wide, natural * 1.2));
}

TEST_F(ReportPDF, FactsAndLongCells) {
  R::Cursor c = cursor();
  const std::vector<std::vector<std::string>> facts{{"Label", "Value"}};
  R::addTable(c, measurer, nullptr, facts, true, 8.5);
  const auto cells = texts(c.pages.front());
  ASSERT_EQ(cells.size(), 2U);
  EXPECT_NEAR(cells[0]->rect.width + 6, 0.34 * 495.2756, 1e-9);
  EXPECT_NEAR(cells[1]->rect.width + 6, 0.66 * 495.2756, 1e-9);
  EXPECT_EQ(cells[0]->text->face, R::StyledText::Face::bold);
  EXPECT_EQ(cells[1]->text->face, R::StyledText::Face::regular);
  EXPECT_EQ(cells[0]->text->size, 8.5);
  EXPECT_EQ(c.shortened, 0);

  // Cells are cut at 1,500 user-perceived characters, a combining mark never
  // split from its letter.
  std::string accented;
  for (int i = 0; i < 1600; ++i) accented += "e\xCC\x81";
  ReportTable table{"t", "", {"A", "B"}, {{std::string(1600, 'x'), accented}}, ""};
  const R::Layout laid = R::layout(documentWith({{"S", {ReportBlock::table(table)}}}), ReportPageSize::a4);
  EXPECT_EQ(laid.shortened, 2);
  bool sawCut = false;
  std::string lastText;
  for (const auto& page : laid.pages) {
    for (const auto* text : texts(page)) {
      if (text->text->text == std::string(1500, 'x') + " \xE2\x80\xA6") sawCut = true;
      if (text->text->text.find("e\xCC\x81 \xE2\x80\xA6") != std::string::npos) {
        EXPECT_EQ(graphemeCount(text->text->text), 1502U);
      }
      lastText = text->text->text;
    }
  }
  EXPECT_TRUE(sawCut);
  EXPECT_EQ(lastText,
            "2 table cells were too long for the page and are shortened in this PDF. The CSV and JSON outputs "
            "contain the full text.");
}

// A long table repeats its gray header on each page; a long paragraph goes on
// from the first character that did not fit, with one text on each page.
TEST_F(ReportPDF, FlowsOverPages) {
  std::vector<std::vector<std::string>> rows(150, {"row", "value"});
  ReportTable table{"t", "Title", {"Name", "Value"}, rows, ""};
  std::string paragraph;
  for (int i = 0; i < 900; ++i) paragraph += "word" + std::to_string(i) + " ";
  const R::Layout laid = R::layout(
      documentWith({{"Table", {ReportBlock::table(table)}}, {"Text", {ReportBlock::paragraph(paragraph)}}}),
      ReportPageSize::a4);
  std::size_t fills = 0;
  std::size_t paragraphStart = 0;
  std::size_t paragraphPages = 0;
  for (const auto& page : laid.pages) {
    for (const R::Op& op : page.ops) {
      if (const auto* fill = std::get_if<R::FillOp>(&op)) {
        ++fills;
        EXPECT_EQ(fill->gray, 0.92);
      }
      if (const auto* text = std::get_if<R::TextOp>(&op); text && text->text->text == paragraph) {
        EXPECT_EQ(text->location, paragraphStart);
        EXPECT_GE(text->rect.y, 48);
        paragraphStart += text->length;
        ++paragraphPages;
      }
    }
  }
  EXPECT_GE(fills, 2U);
  EXPECT_EQ(paragraphStart, paragraph.size());
  EXPECT_GE(paragraphPages, 2U);
  // The header comes back first on the page after a break.
  EXPECT_TRUE(std::holds_alternative<R::FillOp>(laid.pages[1].ops.front()));
}

// Input of any size lays out within the cuts and never fails.
TEST_F(ReportPDF, HugeInputLaysOut) {
  std::string title;
  while (title.size() < 20000) title += "Title ";
  std::vector<std::vector<std::string>> rows(20000, {"r"});
  rows[5][0] = std::string(1000000, 'c');
  ReportTable table{"t", "", {"C"}, rows, ""};
  const R::Layout laid = R::layout(
      documentWith({{"S", {ReportBlock::table(table), ReportBlock::preformatted(std::string(3000, 'p') + std::string(5000, '\n'))}}}, title),
      ReportPageSize::a4);
  EXPECT_EQ(laid.shortened, 1);
  EXPECT_GT(laid.pages.size(), 50U);
}

TEST_F(ReportPDF, RenderedPDFReadsBack) {
  const auto pdfinfo = testing::findProgram("pdfinfo");
  const auto pdftotext = testing::findProgram("pdftotext");
  const auto qpdf = testing::findProgram("qpdf");
  if (!pdfinfo || !pdftotext || !qpdf) {
    POLLWICK_SKIP_FOR_WANT("poppler-utils or qpdf is not installed");
  }
  std::vector<std::vector<std::string>> rows(120, {"cell", "more"});
  ReportDocument document = sampleDocument();
  document.title = std::string(90, 'h') + " / end";
  document.sections.push_back({"Long", {ReportBlock::table({"long", "", {"Head1", "Head2"}, rows, ""})}});
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const struct {
    ReportPageSize size;
    std::string_view pageSize;
  } cases[] = {{ReportPageSize::a4, "595.276 x 841.89 pts (A4)"}, {ReportPageSize::usLetter, "612 x 792 pts (letter)"}};
  for (const auto& item : cases) {
    // The counted form is the same PDF, with the page count pdfinfo reads.
    const auto counted = R::renderCounted(document, item.size);
    const auto& bytes = counted.bytes;
    const auto path = folder.path() / "report.pdf";
    writeText(path, std::string(bytes.begin(), bytes.end()));
    const std::string quoted = testing::shellQuoted(path.string());
    const auto [info, infoStatus] = testing::runCommand(pdfinfo->string() + " " + quoted + " 2>&1");
    ASSERT_EQ(infoStatus, 0) << info;
    const int pages = counted.pages;
    EXPECT_EQ(pages, R::pageCount(document, item.size));
    EXPECT_NE(info.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find(item.pageSize), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           " + document.title + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         Pollwick 1.0 \"beta\"\n"), std::string::npos) << info;
    const auto [text, textStatus] = testing::runCommand(pdftotext->string() + " -layout " + quoted + " - 2>&1");
    ASSERT_EQ(textStatus, 0) << text;
    EXPECT_NE(text.find("Page 1 of " + std::to_string(pages)), std::string::npos);
    EXPECT_NE(text.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)), std::string::npos);
    EXPECT_NE(text.find(std::string(80, 'h')), std::string::npos);
    EXPECT_EQ(text.find(std::string(81, 'h')), std::string::npos);  // the head is cut, the title wraps
    std::size_t headers = 0;
    for (std::size_t at = text.find("Head1"); at != std::string::npos; at = text.find("Head1", at + 1)) ++headers;
    EXPECT_GE(headers, 2U);
    EXPECT_NE(text.find("Communication Report"), std::string::npos);
    const auto [check, checkStatus] = testing::runCommand(qpdf->string() + " --check " + quoted + " 2>&1");
    EXPECT_EQ(checkStatus, 0) << check;
  }
}

}  // namespace pollwick::reporting_pdf_test
