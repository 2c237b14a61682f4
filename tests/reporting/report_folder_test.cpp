#include "pollwick/reporting/report_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "report_samples.hpp"
#include "test_paths.hpp"

namespace pollwick::reporting_folder_test {

namespace RR = ReportRenderer;
using reporting_test::readText;
using reporting_test::sampleDocument;
using reporting_test::writeText;

TEST(ReportCSV, FieldsGuardFormulasButNotNumbers) {
  const struct {
    std::string_view value;
    std::string_view field;
  } cases[] = {
      {"=1+1", "'=1+1"},   {"-5", "-5"},       {"+3", "+3"},         {"-12.5e3", "-12.5e3"}, {"-inf", "-inf"},
      {"+0x1p4", "+0x1p4"}, {"-x", "'-x"},      {"@cmd", "'@cmd"},    {"- 5", "'- 5"},        {"-5 ", "'-5 "},
      {"\t5", "'\t5"},      {"\r5", "\"'\r5\""}, {"a,b", "\"a,b\""},  {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},         {"", ""},           {"plain", "plain"},
      {std::string_view("-5\0x", 4), std::string_view("'-5\0x", 5)},
  };
  for (const auto& item : cases) EXPECT_EQ(RR::csvField(item.value), item.field) << item.value;
}

TEST(ReportCSV, TablesAreNamedByIdInReportOrder) {
  ReportDocument document = sampleDocument();
  document.sections = {{"Own",
                        {ReportBlock::table({"data_sources", "", {"A"}, {{"1"}}, ""}),
                         ReportBlock::table({"data_sources", "", {"B", "C"}, {}, ""}),
                         ReportBlock::table({"data_sources_2", "", {"D"}, {{"x"}}, ""})}}};
  const auto files = RR::csvTables(document);
  ASSERT_EQ(files.size(), 4U);
  EXPECT_EQ(files[0].first, "data_sources.csv");
  EXPECT_EQ(files[0].second.substr(0, 29), "Kind,Name,SHA-256,Detail\r\ncap");
  EXPECT_EQ(files[1].first, "data_sources_2.csv");
  EXPECT_EQ(files[1].second, "A\r\n1\r\n");
  EXPECT_EQ(files[2].first, "data_sources_3.csv");
  EXPECT_EQ(files[2].second, "B,C\r\n");
  EXPECT_EQ(files[3].first, "data_sources_2_2.csv");
}

class ReportFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("FONTCONFIG_FILE", (testing::sourceDir() / "tests" / "reporting" / "fonts.conf").c_str(), 1);
  }
  testing::TemporaryFolder temporary;
};

// Written in order, earlier files of the same names replaced and others kept;
// the CSV reads back by Python's csv and report.json by jq.
TEST_F(ReportFolder, WritesEveryFormatInOrder) {
  ASSERT_FALSE(temporary.path().empty());
  const auto folder = temporary.path() / "a" / "b";
  std::filesystem::create_directories(folder);
  writeText(folder / "report.md", "old");
  writeText(folder / "keep.txt", "mine");
  const ReportDocument document = sampleDocument();
  const auto written = RR::writeFolder(document, folder, ReportPageSize::a4);
  std::vector<std::string> names;
  for (const auto& path : written) names.push_back(path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"report.md", "report.html", "report.json", "report.pdf",
                                             "data_sources.csv", "transfers.csv", "empty.csv", "latency-ms.svg",
                                             "latency-ms.png", "none.svg", "none.png"}));
  EXPECT_EQ(readText(folder / "report.md"), RR::markdown(document));
  EXPECT_EQ(readText(folder / "keep.txt"), "mine");
  EXPECT_EQ(RR::decodeJSON(readText(folder / "report.json")), document);
  EXPECT_EQ(readText(folder / "report.pdf").substr(0, 5), "%PDF-");

  const auto python = testing::findProgram("python3");
  const auto jq = testing::findProgram("jq");
  if (!python || !jq) {
    POLLWICK_SKIP_FOR_WANT("python3 or jq is not installed");
  }
  const auto [rows, status] = testing::runCommand(
      python->string() + " -c 'import csv,sys; r=list(csv.reader(open(sys.argv[1], newline=\"\"))); "
                         "print(len(r), repr(r[2][2]))' " +
      testing::shellQuoted((folder / "transfers.csv").string()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rows, "3 'a|b\\nc & ]]>'\n");
  const auto [title, jqStatus] =
      testing::runCommand(jq->string() + " -r .title " + testing::shellQuoted((folder / "report.json").string()));
  EXPECT_EQ(jqStatus, 0);
  EXPECT_EQ(title, document.title + "\n");
}

TEST_F(ReportFolder, AFailedPDFKeepsTheEarlierFiles) {
  ASSERT_FALSE(temporary.path().empty());
  const auto folder = temporary.path() / "out";
  EXPECT_THROW(RR::writeFolder(sampleDocument(), folder, ReportPageSize::usLetter,
                               [](const ReportDocument&, ReportPageSize) -> std::vector<std::uint8_t> {
                                 throw ReportPDFFailure(ReportPDFError{});
                               }),
               ReportPDFFailure);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report.html", "report.json", "report.md"}));

  // A file where the folder should be.
  writeText(temporary.path() / "file", "x");
  EXPECT_THROW(RR::writeFolder(sampleDocument(), temporary.path() / "file", ReportPageSize::a4), FileSystemFailure);
}

TEST(ReportFormats, RawValuesAndExtensions) {
  std::string all;
  for (ReportFormat format : ReportFormats::all) {
    all += std::string(ReportFormats::rawValue(format)) + "." + std::string(ReportFormats::fileExtension(format)) + " ";
    EXPECT_EQ(ReportFormats::fromRawValue(ReportFormats::rawValue(format)), format);
  }
  EXPECT_EQ(all, "markdown.md html.html json.json csv.csv pdf.pdf ");
  EXPECT_EQ(ReportFormats::fromRawValue("md"), std::nullopt);
}

}  // namespace pollwick::reporting_folder_test
