// The judgement reports: findings checked for evidence and sorted by
// severity, the verification state of a profile's commands, and the
// experiment's required hypothesis and procedure.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/reporting/report_renderer.hpp"

namespace pollwick::report_builder_findings_test {

using Severity = ReportFinding::Severity;

ReportFrame frame(std::vector<std::string> limitations = {"Caller's note."}) {
  return {{{"Host", "test"}}, "1.0", std::move(limitations), Date::fromUnixSeconds(1800000000)};
}
const ReportDeviceInfo kDevice{"Dev", {}, {}, {}, {}, {}};
const std::vector<ReportDataSource> kSources = {{"Checks", "run 1", std::nullopt, ""}};

const ReportTable& table(const ReportDocument& d, std::size_t section) {
  return *d.sections.at(section).blocks.at(0).tableValue();
}

TEST(ReportBuilderDiagnostic, SortsBySeverityKeepingTheCallersOrder) {
  const std::vector<ReportFinding> findings = {
      {Severity::info, "Timing", "Slow", "  padded  "},
      {Severity::error, "Descriptors", "Bad length", "offset 9"},
      {Severity::warning, "Power", "High draw", "500 mA"},
      {Severity::error, "Descriptors", "Second", "offset 18"},
  };
  const ReportDocument d = ReportBuilder::diagnosticReport(findings, kDevice, kSources, frame());
  EXPECT_EQ(d.kind, ReportKind::diagnostic);
  EXPECT_EQ(d.title, "Diagnostic Report");
  EXPECT_EQ(d.limitations, (std::vector<std::string>{"Caller's note."}));
  EXPECT_EQ(d.summary, "2 error, 1 warning, 1 info.");
  EXPECT_EQ(table(d, 0).rows, (std::vector<std::vector<std::string>>{
                                  {"error", "Descriptors", "Bad length", "offset 9"},
                                  {"error", "Descriptors", "Second", "offset 18"},
                                  {"warning", "Power", "High draw", "500 mA"},
                                  {"info", "Timing", "Slow", "  padded  "}}));

  const ReportDocument none = ReportBuilder::diagnosticReport({}, kDevice, kSources, frame());
  EXPECT_EQ(none.summary, "No findings.");
  EXPECT_EQ(table(none, 0).columns.size(), 4u);
  EXPECT_TRUE(table(none, 0).rows.empty());
}

TEST(ReportBuilderDiagnostic, TheFirstFindingWithoutEvidenceRefusesTheReport) {
  for (const std::string blank : {"", " ", "\n", "\t \r\n"}) {
    const std::vector<ReportFinding> findings = {{Severity::info, "A", "Fine", "ok"},
                                                 {Severity::info, "A", "Unsupported", blank},
                                                 {Severity::error, "B", "Also bare", ""}};
    try {
      ReportBuilder::diagnosticReport(findings, kDevice, kSources, frame());
      FAIL() << "accepted evidence \"" << blank << "\"";
    } catch (const ReportValidationFailure& failure) {
      EXPECT_EQ(failure.error, ReportValidationError::invalid("finding \"Unsupported\" has no evidence"));
      EXPECT_STREQ(failure.what(), "The report is invalid: finding \"Unsupported\" has no evidence.");
    }
  }
}

TEST(ReportFindingJSON, RoundTripsAndRefusesAnUnknownSeverity) {
  const ReportFinding f{Severity::warning, "Area", "Found", "Because"};
  std::string text;
  {
    json::TextWriter writer(text);
    f.write(writer);
    writer.finish();
  }
  const auto value = nlohmann::json::parse(text);
  EXPECT_EQ(value, nlohmann::json::parse(R"({"area":"Area","evidence":"Because","finding":"Found","severity":"warning"})"));
  EXPECT_EQ(ReportFinding::fromJSON(json::In(value)), f);
  EXPECT_EQ(std::hash<ReportFinding>{}(f), std::hash<ReportFinding>{}(ReportFinding(f)));

  auto bad = value;
  bad["severity"] = "critical";
  EXPECT_THROW(ReportFinding::fromJSON(json::In(bad)), json::JSONFailure);
  auto missing = value;
  missing.erase("evidence");
  EXPECT_THROW(ReportFinding::fromJSON(json::In(missing)), json::JSONFailure);
}

DeviceProfile profileWith(std::size_t commands) {
  DeviceProfile p;
  p.name = "Lamp";
  p.revision = 7;
  for (std::size_t i = 0; i < commands; ++i) {
    CommandDefinition c;
    c.id = UUID::random();
    c.name = "Command " + std::to_string(i);
    c.category = CommandCategory::led;
    c.transport = CommandTransport::bulkOut();
    p.commands.push_back(c);
  }
  return p;
}

TEST(ReportBuilderCommandVerification, CellsRecordsAndTheFilter) {
  DeviceProfile p = profileWith(12);
  CommandDefinition& verified = p.commands[0];
  verified.payload = Bytes(20, 0x01);
  verified.safety = SafetyClass::indicator;
  verified.verification = VerificationStatus::verified;
  verified.sourceReference = "Datasheet p. 4";
  verified.lastVerified = Date::fromUnixSeconds(1700000000);
  VerificationRecord bare;
  bare.date = Date::fromUnixSeconds(1700000000);
  bare.method = VerificationRecord::Method::sentAndObserved;
  bare.outcome = VerificationRecord::Outcome::noVisibleEffect;
  VerificationRecord full = bare;
  full.deviceRevision = std::uint16_t{0x0102};
  full.evidence = {"marker:A", "event:12"};
  full.responseHex = "01 02";
  full.observedEffect = "LED lit";
  verified.records = {bare, full};
  p.commands[1].verification = VerificationStatus::documented;

  const ReportDocument all = ReportBuilder::commandVerificationReport(p, std::nullopt, kDevice, frame());
  EXPECT_EQ(all.kind, ReportKind::commandVerification);
  EXPECT_EQ(all.summary, "12 commands; 2 Documented or Verified (sendable), 10 not sendable.");
  EXPECT_EQ(all.dataSources,
            (std::vector<ReportDataSource>{{"Device profile", "Lamp", std::nullopt, "revision 7, 12 commands"}}));
  EXPECT_EQ(all.limitations.size(), 3u);
  const auto& commands = table(all, 0).rows;
  ASSERT_EQ(commands.size(), 12u);
  EXPECT_EQ(commands[0][3], "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 \u2026 (20 bytes)");
  EXPECT_EQ(commands[0][4], "Indicator");
  EXPECT_EQ(commands[0][5], "Verified");
  EXPECT_EQ(commands[0][6], "Datasheet p. 4");
  EXPECT_EQ(commands[0][7], "2023-11-14T22:13:20Z");
  EXPECT_EQ(commands[0][8], "2");
  EXPECT_EQ(commands[2][6], "(none recorded)");
  EXPECT_EQ(commands[2][7], "never");
  EXPECT_EQ(commands[2][8], "0");
  EXPECT_EQ(table(all, 1).rows,
            (std::vector<std::vector<std::string>>{
                {"Command 0", "2023-11-14T22:13:20Z", "sentAndObserved", "No Visible Effect", "", "", "not recorded",
                 ""},
                {"Command 0", "2023-11-14T22:13:20Z", "sentAndObserved", "No Visible Effect", "LED lit", "01 02",
                 "0102", "marker:A; event:12"}}));

  const std::vector<UUID> ids = {p.commands[5].id, p.commands[2].id, p.commands[5].id, p.commands[9].id};
  const ReportDocument some = ReportBuilder::commandVerificationReport(p, ids, kDevice, frame());
  EXPECT_EQ(some.summary, "3 commands; 0 Documented or Verified (sendable), 3 not sendable.");
  EXPECT_EQ(some.dataSources.at(0).detail, "revision 7, 12 commands");
  const auto& listed = table(some, 0).rows;
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0][0], "Command 2") << "in the profile's order";
  EXPECT_TRUE(table(some, 1).rows.empty());
}

TEST(ReportBuilderExperiment, HypothesisBeforeProcedureAndTheFourSections) {
  const auto build = [](std::string hypothesis, std::vector<std::string> procedure, std::string conclusion) {
    return ReportBuilder::experimentReport({"Blink test", std::move(hypothesis), std::move(procedure), {}, {},
                                            std::move(conclusion)},
                                           kDevice, kSources, frame());
  };
  try {
    build(" \n", {}, "");
    FAIL();
  } catch (const ReportValidationFailure& failure) {
    EXPECT_EQ(failure.error, ReportValidationError::missing("hypothesis"));
  }
  try {
    build("It blinks.", {}, "");
    FAIL();
  } catch (const ReportValidationFailure& failure) {
    EXPECT_EQ(failure.error, ReportValidationError::missing("procedure"));
  }

  const ReportDocument d = build(" It blinks. ", {"Send", "Watch"}, "");
  EXPECT_EQ(d.kind, ReportKind::experiment);
  EXPECT_EQ(d.title, "Blink test");
  ASSERT_EQ(d.sections.size(), 4u);
  EXPECT_EQ(d.sections[0].blocks, (std::vector<ReportBlock>{ReportBlock::paragraph(" It blinks. ")}));
  EXPECT_EQ(d.sections[1].blocks, (std::vector<ReportBlock>{ReportBlock::bullets({"Send", "Watch"})}));
  EXPECT_EQ(d.sections[2].title, "Observations");
  EXPECT_TRUE(d.sections[2].blocks.empty());
  EXPECT_EQ(d.sections[3].blocks, (std::vector<ReportBlock>{ReportBlock::paragraph("No conclusion recorded.")}));
  EXPECT_EQ(build("h", {"p"}, " ").sections[3].blocks,
            (std::vector<ReportBlock>{ReportBlock::paragraph(" ")}));

  ReportTable t{"t", "", {"A"}, {{"1"}}, ""};
  ReportChart c{"c", "C", "x", "y", {{"s", {0, 1}, {1, 2}}}};
  const ReportDocument observed = ReportBuilder::experimentReport(
      {"E", "h", {"p"}, {t}, {c}, "done"}, kDevice, kSources, frame());
  EXPECT_EQ(observed.sections[2].blocks, (std::vector<ReportBlock>{ReportBlock::table(t), ReportBlock::chart(c)}));
  EXPECT_FALSE(ReportRenderer::html(observed).empty());

  ReportTable ragged{"t", "", {"A", "B"}, {{"1"}}, ""};
  EXPECT_THROW(ReportBuilder::experimentReport({"E", "h", {"p"}, {ragged}, {}, ""}, kDevice, kSources, frame()),
               ReportValidationFailure);
}

}  // namespace pollwick::report_builder_findings_test
