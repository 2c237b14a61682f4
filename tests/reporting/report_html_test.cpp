#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "report_samples.hpp"
#include "test_paths.hpp"

namespace pollwick::reporting_html_test {

using namespace pollwick::reporting_test;
namespace R = ReportRenderer;

struct BlockCase {
  const char* name;
  ReportBlock block;
  std::string html;
};

TEST(HTMLReport, EachBlockKind) {
  const ReportChart chart{"c", "T<", "x", "y", {}};
  const BlockCase cases[] = {
      {"paragraph lines", ReportBlock::paragraph("a<\nb"), "<p>a&lt;<br>b</p>\n"},
      {"bullets", ReportBlock::bullets({"'a'"}), "<ul>\n<li>&#39;a&#39;</li>\n</ul>\n"},
      {"no bullets", ReportBlock::bullets({}), "<ul>\n</ul>\n"},
      {"facts", ReportBlock::facts({{"k&", "v"}}), "<table>\n<tr><th scope=\"row\">k&amp;</th><td>v</td></tr>\n</table>\n"},
      {"table without rows, title or note", ReportBlock::table({"t", "", {"A", "B", "C", "D"}, {}, ""}),
       "<table>\n<thead><tr><th scope=\"col\">A</th><th scope=\"col\">B</th><th scope=\"col\">C</th>"
       "<th scope=\"col\">D</th></tr></thead>\n<tbody>\n<tr><td colspan=\"4\">(no rows)</td></tr>\n"
       "</tbody>\n</table>\n"},
      {"table with title and note", ReportBlock::table({"t", "T", {"A"}, {{"1\n2"}}, "\"n\""}),
       "<table>\n<caption>T</caption>\n<thead><tr><th scope=\"col\">A</th></tr></thead>\n<tbody>\n"
       "<tr><td>1\n2</td></tr>\n</tbody>\n</table>\n<p class=\"note\">&quot;n&quot;</p>\n"},
      {"chart", ReportBlock::chart(chart),
       "<figure>\n" + ReportChartRenderer::svg(chart, 640, 320) +
           "\n<figcaption class=\"note\">T&lt;</figcaption>\n</figure>\n"},
      {"preformatted keeps line feeds", ReportBlock::preformatted("<a>\n  b"), "<pre>&lt;a&gt;\n  b</pre>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::htmlBlock(c.block), c.html) << c.name;
  }
}

TEST(HTMLReport, GoldenDocument) {
  const std::string expected = readText(goldenDir() / "report.html");
  ASSERT_FALSE(expected.empty());
  const std::string page = R::html(sampleDocument());
  EXPECT_EQ(page, expected);
  // Thirteen style lines between the style tags.
  const std::size_t open = page.find("<style>\n") + 8;
  const std::string sheet = page.substr(open, page.find("\n</style>") - open);
  EXPECT_EQ(std::count(sheet.begin(), sheet.end(), '\n'), 12);
}

// A Python interpreter that has html5lib (the system's, when a newer one
// without it comes first on PATH).
std::optional<std::string> pythonWithHTML5Lib() {
  std::vector<std::string> candidates = {"/usr/bin/python3"};
  if (const auto onPath = testing::findProgram("python3")) candidates.push_back(onPath->string());
  for (const auto& python : candidates) {
    if (testing::runCommand(testing::shellQuoted(python) + " -c 'import html5lib' 2>/dev/null").second == 0) {
      return python;
    }
  }
  return std::nullopt;
}

// The page parses without a single error in a strict HTML5 parser, hostile
// table text included.
TEST(HTMLReport, ParsesStrictlyAsHTML5) {
  const auto python = pythonWithHTML5Lib();
  if (!python) {
    POLLWICK_SKIP_FOR_WANT("html5lib is not installed");
  }
  ReportDocument d = sampleDocument();
  d.sections.push_back({"Hostile", {ReportBlock::table({"h", "<script>x</script>", {"<b>", "&amp;", "]]>"},
                                                       {{"<!-- a", "</td></tr></table>", "'\"&"}}, "<i>"})}});
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  writeText(folder.path() / "report.html", R::html(d));
  const std::string script =
      "import html5lib, sys\n"
      "doc = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(open(sys.argv[1], 'rb'))\n"
      "cells = [''.join(c.itertext()) for c in doc.iter() if c.tag in ('td', 'th', 'caption')]\n"
      "print(len(list(doc.iter('section'))), len(list(doc.iter('{http://www.w3.org/2000/svg}svg'))))\n"
      "print('\\n'.join(cells[-7:]))\n";
  writeText(folder.path() / "check.py", script);
  const auto [out, status] = testing::runCommand(*python + " " + testing::shellQuoted((folder.path() / "check.py").string()) +
                                                 " " + testing::shellQuoted((folder.path() / "report.html").string()) +
                                                 " 2>&1");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "9 2\n<script>x</script>\n<b>\n&amp;\n]]>\n<!-- a\n</td></tr></table>\n'\"&\n");
}

}  // namespace pollwick::reporting_html_test
