#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "report_samples.hpp"
#include "test_paths.hpp"

namespace pollwick::reporting_markdown_test {

using namespace pollwick::reporting_test;
namespace R = ReportRenderer;

std::vector<std::string> titlesOf(const std::vector<ReportSection>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.push_back(s.title);
  return out;
}

TEST(ReportSections, SummaryOnlyWhenNotEmptyThenTheFiveThenTheDocumentsOwn) {
  ReportDocument d = sampleDocument();
  EXPECT_EQ(titlesOf(R::reportSections(d)),
            (std::vector<std::string>{"Summary", "Report Information", "Device", "Data Sources",
                                      "Measurement Conditions", "Analysis Limitations", "Traffic", "Empty charts"}));
  d.summary = "";
  const auto sections = R::reportSections(d);
  EXPECT_EQ(sections.front().title, "Report Information");
  EXPECT_EQ(sections.size(), 7u);
  EXPECT_EQ(sections[5], d.sections[0]);
  EXPECT_EQ(R::markdown(d).rfind("# USB \\<report\\> & \"notes\"\n\n## Report Information\n\n", 0), 0u);
}

TEST(ReportSections, InformationBlocksHoldTheDocumentsFacts) {
  ReportDocument d = sampleDocument();
  d.kind = ReportKind::testExecution;
  const auto info = R::informationSections(d);
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[0].blocks, (std::vector<ReportBlock>{ReportBlock::facts({
                                {"Report type", "Test Execution Report"},
                                {"Created", "2026-01-01T00:00:00Z"},
                                {"Pollwick version", "1.0 \"beta\""},
                                {"Report ID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                            })}));
  EXPECT_EQ(info[1].blocks, std::vector<ReportBlock>{ReportBlock::facts(d.device.displayFacts())});
  const ReportTable* sources = info[2].blocks.at(0).tableValue();
  ASSERT_NE(sources, nullptr);
  EXPECT_EQ(sources->id, "data_sources");
  EXPECT_EQ(sources->title, "Data sources");
  EXPECT_EQ(sources->columns, (std::vector<std::string>{"Kind", "Name", "SHA-256", "Detail"}));
  // No digest and an empty detail show as em dashes.
  EXPECT_EQ(sources->rows[1], (std::vector<std::string>{"snapshot", "device.json", "—", "—"}));
  EXPECT_EQ(info[3].blocks, std::vector<ReportBlock>{ReportBlock::facts(d.measurementConditions)});
  EXPECT_EQ(info[4].blocks, std::vector<ReportBlock>{ReportBlock::bullets(d.limitations)});

  // Without data sources (a document only code can make) the table stays,
  // and reads "(no rows)" across its four columns.
  d.dataSources.clear();
  const auto noSources = R::informationSections(d)[2].blocks.at(0);
  EXPECT_TRUE(noSources.tableValue()->rows.empty());
  EXPECT_NE(R::markdownBlock(noSources).find("|---|---|---|---|\n| (no rows) |  |  |  |\n"), std::string::npos);
}

TEST(Markdown, EscapesTheElevenCharactersAndLineBreaks) {
  EXPECT_EQ(R::escapeMarkdown("\\`*_[]#<>|!"), "\\\\\\`\\*\\_\\[\\]\\#\\<\\>\\|\\!");
  EXPECT_EQ(R::escapeMarkdown("a\nb\rc\r\nd"), "a b c  d");
  EXPECT_EQ(R::escapeMarkdown("plain - + ~ & \" é \x01"), "plain - + ~ & \" é \x01");
  EXPECT_EQ(R::escapeHTML("<a href=\"x\">'&amp;'</a> é"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;amp;&#39;&lt;/a&gt; é");
}

struct BlockCase {
  const char* name;
  ReportBlock block;
  std::string markdown;
};

TEST(Markdown, EachBlockKind) {
  const BlockCase cases[] = {
      {"paragraph keeps empty lines as hard breaks", ReportBlock::paragraph("a\n\nb"), "a  \n  \nb\n"},
      {"paragraph line ends", ReportBlock::paragraph("x|y\n"), "x\\|y  \n\n"},
      {"bullets", ReportBlock::bullets({"a*", "b"}), "- a\\*\n- b\n"},
      {"no bullets", ReportBlock::bullets({}), "\n"},
      {"facts", ReportBlock::facts({{"k|", "v\nw"}}), "| Item | Value |\n|---|---|\n| k\\| | v w |\n"},
      {"one-column table without rows", ReportBlock::table({"t", "", {"A"}, {}, ""}), "| A |\n|---|\n| (no rows) |\n"},
      {"table with title and note", ReportBlock::table({"t", "T_", {"A", "B"}, {{"1", "2"}}, "n"}),
       "**T\\_**\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n_n_\n"},
      {"chart with two series",
       ReportBlock::chart({"c_1", "Ti*", "x", "y", {{"a", std::vector<double>(10, 1), std::vector<double>(10, 1)},
                                                    {"b", {1, 2, 3}, {1, 2, 3}}}}),
       "**Ti\\*** — chart file `c_1.svg` (x vs y; a: 10 points; b: 3 points)\n"},
      {"chart without series", ReportBlock::chart({"c", "T", "x", "y", {}}),
       "**T** — chart file `c.svg` (x vs y; no data)\n"},
      {"preformatted raw", ReportBlock::preformatted("<a>|*"), "```\n<a>|*\n```\n"},
      {"preformatted with backticks", ReportBlock::preformatted("x ``` y"), "~~~\nx ``` y\n~~~\n"},
      {"preformatted with tildes", ReportBlock::preformatted("~~~~"), "```\n~~~~\n```\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::markdownBlock(c.block), c.markdown) << c.name;
  }
}

TEST(Markdown, GoldenDocument) {
  const std::string expected = readText(goldenDir() / "report.md");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(R::markdown(sampleDocument()), expected);
}

// cmark-gfm with the table extension reads the text as intended: every
// table is a table with its rows, and escaped markup shows literally.
TEST(Markdown, ReadByAGitHubFlavouredMarkdownParser) {
  const auto cmark = testing::findProgram("cmark-gfm");
  if (!cmark) {
    POLLWICK_SKIP_FOR_WANT("cmark-gfm is not installed");
  }
  ReportDocument d = sampleDocument();
  // Markup, entities, a CDATA end and control characters in every place a
  // table has text.
  d.sections.push_back({"Hostile", {ReportBlock::table({"h", "<script>x</script>", {"<b>", "R&D", "]]>"},
                                                       {{"<i>a</i>", "a\tb\x01", "|x|\r\ny"}}, "*n*"})}});
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  writeText(folder.path() / "report.md", R::markdown(d));
  const auto [html, status] =
      testing::runCommand(cmark->string() + " -e table " + testing::shellQuoted((folder.path() / "report.md").string()));
  ASSERT_EQ(status, 0);
  // Report Information, Device, Data Sources, Measurement Conditions, the
  // facts and two tables of Traffic, and the hostile table.
  std::size_t tables = 0;
  for (std::size_t at = html.find("<table>"); at != std::string::npos; at = html.find("<table>", at + 1)) ++tables;
  EXPECT_EQ(tables, 8u);
  EXPECT_NE(html.find("<td>a|b c &amp; ]]&gt;</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>(no rows)</td>\n<td></td>\n<td></td>"), std::string::npos);
  EXPECT_NE(html.find("<strong>&lt;script&gt;x&lt;/script&gt;</strong>"), std::string::npos);
  EXPECT_NE(html.find("<th>&lt;b&gt;</th>\n<th>R&amp;D</th>\n<th>]]&gt;</th>"), std::string::npos);
  EXPECT_NE(html.find("<td>&lt;i&gt;a&lt;/i&gt;</td>\n<td>a\tb\x01</td>\n<td>|x|  y</td>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("<em>*n*</em>"), std::string::npos);
  EXPECT_NE(html.find("<pre><code>```\n  &lt;raw&gt; &amp; text\n```\n</code></pre>"), std::string::npos);
  EXPECT_NE(html.find("<li>one [link](x)</li>"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

// Preformatted text never closes its fence early, whatever runs of
// backticks and tildes it holds: read without cmark-gfm's safe mode, the
// text comes out whole as code and no markup in it is live.
TEST(Markdown, PreformattedTextNeverClosesItsFence) {
  const struct {
    const char* name;
    std::string text;
    std::string fence;
  } cases[] = {
      {"both fences as lines", "```\n~~~~\n<script>alert(1)</script>\n````", "`````"},
      {"longer tildes", "~~~~~~\n```\n<script>alert(2)</script>", "````"},
      {"runs inside lines", "a ````` b ~~~~~ c\n  ``````\n<script>alert(3)</script>", "~~~~~~"},
      {"a carriage return ends a line too", "x\r~~~~\r```\r<script>alert(4)</script>", "````"},
      {"nothing to avoid", "<script>alert(5)</script>", "```"},
  };
  const auto cmark = testing::findProgram("cmark-gfm");
  if (!cmark && testing::runningInCI()) FAIL() << "cmark-gfm is missing (scripts/install-deps.sh installs it)";
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string block = R::markdownBlock(ReportBlock::preformatted(c.text));
    EXPECT_EQ(block, c.fence + "\n" + c.text + "\n" + c.fence + "\n");
    if (!cmark) continue;
    writeText(folder.path() / "block.md", "before\n\n" + block + "\nafter\n");
    const auto [html, status] =
        testing::runCommand(cmark->string() + " --unsafe " + testing::shellQuoted((folder.path() / "block.md").string()));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("<pre><code>"), std::string::npos) << html;
    EXPECT_TRUE(html.ends_with("</code></pre>\n<p>after</p>\n")) << html;
  }
  if (!cmark) POLLWICK_SKIP_FOR_WANT("cmark-gfm is not installed");
}

}  // namespace pollwick::reporting_markdown_test
