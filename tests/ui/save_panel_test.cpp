#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "ui_test_support.hpp"

namespace pollwick::save_panel_test {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SavePanel, OffersTheTypeOfTheSuggestedNameAndWritesUTF8) {
  testing::TemporaryFolder folder;
  ui_test::FakeDialogs dialogs;
  std::vector<SaveOutcome> outcomes;
  const auto record = [&](SaveOutcome o) { outcomes.push_back(o); };
  struct Case {
    QString name;
    QString pattern;  // in the offered filter
    QString suffix;   // added to a name typed without one
  };
  for (const Case& c : {Case{QStringLiteral("usb-topology.json"), QStringLiteral("*.json"), QStringLiteral("json")},
                        Case{QStringLiteral("pollwick-transfers.csv"), QStringLiteral("*.csv"), QStringLiteral("csv")},
                        Case{QStringLiteral("notes"), QStringLiteral("*.txt"), QStringLiteral("txt")},
                        Case{QStringLiteral("capture.tar.gz"), QStringLiteral("*.gz"), QStringLiteral("gz")},
                        // A name the type doesn't know keeps its extension, and the filter matches it.
                        Case{QStringLiteral("report.unknownextension"), QStringLiteral("(*.unknownextension *.txt"),
                             QStringLiteral("unknownextension")}}) {
    // The user keeps another name; the text is written there unchanged.
    dialogs.saveAnswer = folder.path() / "chosen.out";
    const std::string text = "Größe: 5 µs ✓\r\nline two";
    ui::saveTextWithPanel(dialogs, nullptr, text, c.name, record);
    ASSERT_FALSE(dialogs.saveRequests.empty());
    EXPECT_EQ(dialogs.saveRequests.back().suggestedName, c.name);
    EXPECT_TRUE(dialogs.saveRequests.back().filter.contains(c.pattern))
        << c.name.toStdString() << ": " << dialogs.saveRequests.back().filter.toStdString();
    EXPECT_EQ(dialogs.saveRequests.back().suffix, c.suffix) << c.name.toStdString();
    EXPECT_EQ(contents(folder.path() / "chosen.out"), text);  // no byte-order mark, line endings kept
  }
  EXPECT_EQ(outcomes, std::vector<SaveOutcome>(5, SaveOutcome::saved));
  ui::saveTextWithPanel(dialogs, nullptr, "", QStringLiteral("empty.txt"), record);
  EXPECT_EQ(contents(folder.path() / "chosen.out"), "");
  EXPECT_TRUE(dialogs.alerts.empty());
}

TEST(SavePanel, ASuggestedNameNamesNoFolder) {
  ui_test::FakeDialogs dialogs;
  for (const auto& [given, offered] : {std::pair{QStringLiteral("../../x.pollwickprofile"), QStringLiteral("..-..-x.pollwickprofile")},
                                       {QStringLiteral("/etc/passwd"), QStringLiteral("-etc-passwd")},
                                       {QStringLiteral("A\\B: C.json"), QStringLiteral("A\\B: C.json")}}) {
    ui::saveTextWithPanel(dialogs, nullptr, "x", given);  // the fake cancels
    ASSERT_FALSE(dialogs.saveRequests.empty());
    EXPECT_EQ(dialogs.saveRequests.back().suggestedName, offered);
    ui::saveBuiltDataWithPanel(dialogs, nullptr, given, ui::contentTypeForName(given), [] { return Bytes{}; },
                               [](auto write, auto written) { written(write()); });
    EXPECT_EQ(dialogs.saveRequests.back().suggestedName, offered);
  }
}

TEST(SavePanel, CancelIsSilentAndAFailedWriteSaysSoAndKeepsTheOldFile) {
  testing::TemporaryFolder folder;
  ui_test::FakeDialogs dialogs;
  std::vector<SaveOutcome> outcomes;
  const auto record = [&](SaveOutcome o) { outcomes.push_back(o); };
  const auto target = folder.path() / "keep.bin";
  {
    std::ofstream(target) << "old";
  }
  dialogs.saveAnswer.reset();
  ui::saveDataWithPanel(dialogs, nullptr, Bytes{1, 2, 3}, QStringLiteral("keep.bin"),
                        ui::contentTypeForName(QStringLiteral("keep.bin")), record);
  EXPECT_EQ(contents(target), "old");
  EXPECT_TRUE(dialogs.alerts.empty());

  dialogs.saveAnswer = folder.path() / "missing-folder" / "a.json";
  ui::saveTextWithPanel(dialogs, nullptr, "{}", QStringLiteral("a.json"), record);
  ASSERT_EQ(dialogs.alerts.size(), 1u);
  EXPECT_EQ(dialogs.alerts[0], QStringLiteral("Couldn't save a.json: No such file or directory."));

  // A folder no one may write into, not even root: the file there stays whole.
  const std::filesystem::path version = "/proc/version";
  if (std::filesystem::exists(version)) {
    const std::string before = contents(version);
    dialogs.saveAnswer = version;
    ui::saveTextWithPanel(dialogs, nullptr, "replaced", QStringLiteral("version"), record);
    EXPECT_EQ(contents(version), before);
    ASSERT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_TRUE(dialogs.alerts[1].startsWith(QStringLiteral("Couldn't save version: "))) << dialogs.alerts[1].toStdString();
  }
  ASSERT_GE(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], SaveOutcome::cancelled);
  EXPECT_EQ(outcomes[1], SaveOutcome::failed);
  EXPECT_EQ(outcomes.back(), SaveOutcome::failed);
}

}  // namespace pollwick::save_panel_test
