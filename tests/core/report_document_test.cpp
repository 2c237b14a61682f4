#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/report_document.hpp"

namespace pollwick {
namespace {

using Kind = json::JSONError::Kind;

const UUID reportID = *UUID::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");

ReportTable sampleTable(std::string id = "transfers") {
  return {std::move(id), "Transfers", {"time", "bytes"}, {{"0.5", "8"}, {"1.0", "64"}}, "first/second"};
}

ReportChart sampleChart(std::string id = "latency") {
  return {std::move(id), "Latency", "time (s)", "ms", {{"IN 0x81", {0, 1.5}, {0.25, -3}}}};
}

ReportDocument validDocument() {
  ReportDeviceInfo device{"Keyboard", 0x046D, 0xC52B, "12.03", std::nullopt, {{"Class", "HID"}}};
  return ReportDocument::make(
      reportID, ReportKind::communication, std::nullopt, Date::fromUnixSeconds(1767225600), "1.0 (42)",
      {{"capture", "session.pollwickcapture", std::string(64, 'a'), ""}}, {{"Host", "Linux"}}, device,
      {"Only HID traffic was seen."}, "",
      {{"Overview", {ReportBlock::paragraph("Seen on bus 1/port 2."), ReportBlock::table(sampleTable()),
                     ReportBlock::chart(sampleChart())}},
       {"More", {ReportBlock::bullets({"a", "b"}), ReportBlock::facts({{"k", "v"}}), ReportBlock::chart(sampleChart("c2")),
                 ReportBlock::preformatted("  x\n  y"), ReportBlock::chart(sampleChart("c3"))}}});
}

std::optional<ReportValidationError> brokenRule(const std::function<void(ReportDocument&)>& change) {
  ReportDocument d = validDocument();
  change(d);
  return d.firstBrokenRule();
}

template <class F>
json::JSONError jsonError(F&& f) {
  try {
    f();
  } catch (const json::JSONFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no JSON error";
  return {};
}

template <class F>
ReportValidationError validationError(F&& f) {
  try {
    f();
  } catch (const ReportValidationFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no validation error";
  return ReportValidationError::invalid("");
}

// The document's JSON with one change made through a parsed tree.
std::string edited(const std::function<void(json::Value&)>& change) {
  json::Value v = json::parse(validDocument().encoded());
  change(v);
  return json::write(v);
}

TEST(ReportDocumentTest, MadeWithHeaderTitleAndValidation) {
  for (const ReportKind kind : allReportKinds()) {
    const auto d = ReportDocument::make(reportID, kind, std::nullopt, Date{}, "1", {{"k", "n", {}, ""}}, {{"a", "b"}},
                                        {"Dev", {}, {}, {}, {}, {}}, {"l"}, "", {});
    EXPECT_EQ(d.format, "pollwick.report");
    EXPECT_EQ(d.formatVersion, 1);
    EXPECT_EQ(d.title, title(kind));
    EXPECT_EQ(reportKindFromRaw(rawValue(kind)), kind);
  }
  EXPECT_EQ(title(ReportKind::commandVerification), "Command Verification Report");
  EXPECT_EQ(allReportKinds().size(), 8u);
  EXPECT_FALSE(reportKindFromRaw("DeviceAnalysis"));

  const auto error = validationError([] {
    ReportDocument::make(reportID, ReportKind::diagnostic, std::string(), Date{}, "1", {{"k", "n", {}, ""}},
                         {{"a", "b"}}, {"Dev", {}, {}, {}, {}, {}}, {"l"}, "", {});
  });
  EXPECT_EQ(error, ReportValidationError::missing("title"));
  EXPECT_EQ(error.message(), "The report is missing a required field: title.");
}

TEST(ReportDocumentTest, DeviceFactsChartsAndTables) {
  ReportDeviceInfo device{"Pad", 1, 255, std::nullopt, std::nullopt, {{"A", "1"}, {"B", "2"}}};
  EXPECT_EQ(device.vidPidText(), "0001:00FF");
  auto facts = device.displayFacts();
  ASSERT_EQ(facts.size(), 5u);
  EXPECT_EQ(facts[0], (ReportFact{"Device", "Pad"}));
  EXPECT_EQ(facts[1], (ReportFact{"VID:PID", "0001:00FF"}));
  EXPECT_EQ(facts[2], (ReportFact{"Revision (bcdDevice)", "not observed"}));
  EXPECT_EQ(facts[3].label, "A");

  device.serialNumber = "SN1";
  device.productID.reset();
  EXPECT_FALSE(device.vidPidText());
  facts = device.displayFacts();
  ASSERT_EQ(facts.size(), 6u);
  EXPECT_EQ(facts[1].value, "not observed");
  EXPECT_EQ(facts[3], (ReportFact{"Serial number", "SN1"}));

  const auto d = validDocument();
  const auto charts = d.charts();
  ASSERT_EQ(charts.size(), 3u);
  EXPECT_EQ(charts[0].id, "latency");
  EXPECT_EQ(charts[1].id, "c2");
  EXPECT_EQ(charts[2].id, "c3");
  ASSERT_EQ(d.tables().size(), 1u);
  auto noBlocks = d;
  noBlocks.sections = {{"Empty", {ReportBlock::paragraph("p")}}};
  EXPECT_TRUE(noBlocks.charts().empty());
  EXPECT_TRUE(noBlocks.tables().empty());
}

TEST(ReportDocumentTest, EqualityAndHashing) {
  const auto a = validDocument();
  auto b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));
  std::get<ReportTable>(b.sections[0].blocks[1].value).rows[1][0] = "1.5";
  EXPECT_NE(a, b);
  std::get<ReportChart>(b.sections[0].blocks[2].value).series[0].x[0] = -0.0;
  std::get<ReportTable>(b.sections[0].blocks[1].value).rows[1][0] = "1.0";
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));
  const std::unordered_set<ReportDocument> set{a, b};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ReportDocumentTest, ValidationRulesInOrder) {
  using E = ReportValidationError;
  struct Case {
    const char* name;
    std::function<void(ReportDocument&)> change;
    E error;
  };
  const Case cases[] = {
      {"blank title", [](ReportDocument& d) { d.title = "  \n"; }, E::missing("title")},
      {"unicode blank title", [](ReportDocument& d) { d.title = "\xE3\x80\x80\xC2\xA0\t"; }, E::missing("title")},
      {"version", [](ReportDocument& d) { d.pollwickVersion = ""; }, E::missing("Pollwick version")},
      {"no sources", [](ReportDocument& d) { d.dataSources.clear(); }, E::missing("data sources")},
      {"source kind", [](ReportDocument& d) { d.dataSources[0].kind = " "; }, E::missing("data source name or kind")},
      {"no conditions", [](ReportDocument& d) {
         d.measurementConditions.clear();
         d.limitations.clear();
       },
       E::missing("measurement conditions")},
      {"condition value", [](ReportDocument& d) { d.measurementConditions.push_back({"Speed", ""}); },
       E::missing("measurement condition label or value")},
      {"device", [](ReportDocument& d) { d.device.name = "\n"; }, E::missing("device information")},
      {"no limitations", [](ReportDocument& d) { d.limitations.clear(); }, E::missing("analysis limitations")},
      {"only blank limitations", [](ReportDocument& d) { d.limitations = {" ", ""}; }, E::missing("analysis limitations")},
      {"one blank limitation", [](ReportDocument& d) { d.limitations.push_back("  "); }, E::invalid("a limitation is empty")},
      {"no columns", [](ReportDocument& d) { d.sections[0].blocks[1] = ReportBlock::table({"t", "", {}, {}, ""}); },
       E::invalid("table t has no columns")},
      {"row width beats id", [](ReportDocument& d) {
         auto t = sampleTable("bad id");
         t.rows[1].push_back("extra");
         d.sections[0].blocks[1] = ReportBlock::table(t);
       },
       E::invalid("table bad id row 2 has 3 cells for 2 columns")},
      {"empty table id", [](ReportDocument& d) { d.sections[0].blocks[1] = ReportBlock::table(sampleTable("")); },
       E::invalid("table id  may only use letters, digits, - and _")},
      {"65 letters", [](ReportDocument& d) { d.sections[0].blocks[1] = ReportBlock::table(sampleTable(std::string(65, 'a'))); },
       E::invalid("table id " + std::string(65, 'a') + " may only use letters, digits, - and _")},
      {"accented id", [](ReportDocument& d) { d.sections[0].blocks[1] = ReportBlock::table(sampleTable("caf\xC3\xA9")); },
       E::invalid("table id caf\xC3\xA9 may only use letters, digits, - and _")},
      {"chart id beats lengths", [](ReportDocument& d) {
         auto c = sampleChart("a.b");
         c.series[0].y.pop_back();
         d.sections[0].blocks[2] = ReportBlock::chart(c);
       },
       E::invalid("chart id a.b may only use letters, digits, - and _")},
      {"series lengths", [](ReportDocument& d) {
         d.sections[1].blocks[2] = ReportBlock::chart({"c2", "", "", "", {{"ok", {}, {}}, {"s", {1, 2}, {1}}}});
       },
       E::invalid("chart c2 series s has 2 x values and 1 y value")},
      {"NaN", [](ReportDocument& d) {
         std::get<ReportChart>(d.sections[1].blocks[4].value).series[0].y[1] = std::nan("");
       },
       E::invalid("chart c3 series IN 0x81 contains a value that isn't a finite number")},
      {"first broken block wins", [](ReportDocument& d) {
         d.sections[1].blocks[4] = ReportBlock::table(sampleTable("x y"));
         d.sections[0].blocks[1] = ReportBlock::table({"t", "", {}, {}, ""});
       },
       E::invalid("table t has no columns")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brokenRule(c.change), c.error);
  }
  EXPECT_EQ(E::invalid("a limitation is empty").message(), "The report is invalid: a limitation is empty.");

  // What no rule covers.
  const std::function<void(ReportDocument&)> fine[] = {
      [](ReportDocument& d) { d.sections.clear(); },
      [](ReportDocument& d) { d.title = " \xFF "; },  // an ill-formed byte is no white space
      [](ReportDocument& d) { d.sections[0].blocks[1] = ReportBlock::table(sampleTable(std::string(64, 'Z'))); },
      [](ReportDocument& d) { d.sections[0].blocks[2] = ReportBlock::chart({"c-_9", "", "", "", {{"", {}, {}}}}); },
      [](ReportDocument& d) {
        d.summary = "";
        d.device.facts.clear();
        d.dataSources[0].detail = " ";
        d.sections[0].title = "";
        d.sections[1].blocks[0] = ReportBlock::bullets({""});
      },
  };
  for (const auto& change : fine) EXPECT_FALSE(brokenRule(change));
}

TEST(ReportDocumentTest, WritesPrettySortedWithEscapedSlashes) {
  const std::string text = validDocument().encoded();
  EXPECT_EQ(text.substr(0, 42), "{\n  \"createdAt\": \"2026-01-01T00:00:00Z\",\n ");
  EXPECT_NE(text.find(R"("paragraph": {)" "\n" R"(            "_0": "Seen on bus 1\/port 2.")"), std::string::npos);
  EXPECT_NE(text.find(R"("note": "first\/second")"), std::string::npos);
  EXPECT_NE(text.find(R"("id": "6F9619FF-8B86-D011-B42D-00C04FC964FF")"), std::string::npos);
  EXPECT_NE(text.find(R"("summary": "")"), std::string::npos);
  EXPECT_EQ(text.find("serialNumber"), std::string::npos);
  EXPECT_EQ(text.find('/'), text.find("\\/") + 1);  // every slash escaped
  // Top-level keys in byte order.
  const json::Value v = json::parse(text);
  std::string previous;
  for (const auto& key : json::In(v).keys()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
  EXPECT_EQ(v.size(), 13u);
  EXPECT_EQ(ReportDocument::decode(text), validDocument());
}

TEST(ReportDocumentTest, WritingValidatesFirst) {
  auto d = validDocument();
  d.limitations.push_back("");
  EXPECT_EQ(validationError([&] { (void)d.encoded(); }), ReportValidationError::invalid("a limitation is empty"));
  d = validDocument();
  std::get<ReportChart>(d.sections[0].blocks[2].value).series[0].x[0] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(validationError([&] { (void)d.encoded(); }),
            ReportValidationError::invalid("chart latency series IN 0x81 contains a value that isn't a finite number"));
}

TEST(ReportDocumentTest, ReadingChecksTheHeaderFirst) {
  const auto newer = validationError([] {
    ReportDocument::decode(R"({"format": "pollwick.report", "formatVersion": 2, "kind": 7})");
  });
  EXPECT_EQ(newer, ReportValidationError::unsupportedFormat("pollwick.report", 2));
  EXPECT_EQ(newer.message(), "Not a Pollwick report this version can read (format pollwick.report, version 2).");
  EXPECT_EQ(validationError([] { ReportDocument::decode(edited([](json::Value& v) { v["format"] = "pollwick.capture"; })); }),
            ReportValidationError::unsupportedFormat("pollwick.capture", 1));
  EXPECT_EQ(ReportDocument::decode(edited([](json::Value& v) { v["formatVersion"] = 0; })).formatVersion, 0);

  // Both header keys are read before the check.
  const auto noVersion = jsonError([] { ReportDocument::decode(R"({"format": "other"})"); });
  EXPECT_EQ(noVersion.kind, Kind::keyNotFound);
  EXPECT_EQ(noVersion.detail, "formatVersion");
}

TEST(ReportDocumentTest, ReadingRules) {
  // A missing or null summary reads as empty and is written again.
  for (const bool remove : {true, false}) {
    const auto d = ReportDocument::decode(edited([&](json::Value& v) {
      if (remove) {
        v.erase("summary");
      } else {
        v["summary"] = nullptr;
      }
    }));
    EXPECT_EQ(d.summary, "");
    EXPECT_NE(d.encoded().find(R"("summary": "")"), std::string::npos);
  }
  const auto noVendor = ReportDocument::decode(edited([](json::Value& v) {
    v["device"]["vendorID"] = nullptr;
    v["dataSources"][0]["sha256"] = nullptr;
  }));
  EXPECT_FALSE(noVendor.device.vendorID);
  EXPECT_FALSE(noVendor.dataSources[0].sha256);
  EXPECT_EQ(noVendor.encoded().find("vendorID"), std::string::npos);

  const auto paragraphAndMore = ReportDocument::decode(edited([](json::Value& v) {
    v["sections"][0]["blocks"][0]["comment"] = 1;
    v["unknown"] = {1, 2};
  }));
  EXPECT_EQ(paragraphAndMore.sections[0].blocks[0], ReportBlock::paragraph("Seen on bus 1/port 2."));

  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
    Kind kind;
    const char* path;
    const char* detail;
  };
  const Case cases[] = {
      {"two cases", [](json::Value& v) { v["sections"][0]["blocks"][0]["bullets"] = {{"_0", {"x"}}}; },
       Kind::typeMismatch, "sections[0].blocks[0]", "Invalid number of keys found, expected one"},
      {"kind case", [](json::Value& v) { v["kind"] = "Communication"; }, Kind::dataCorrupted, "kind",
       "“Communication” is not one of the allowed values"},
      {"vendor range", [](json::Value& v) { v["device"]["vendorID"] = 65536; }, Kind::typeMismatch, "device.vendorID",
       "65536 does not fit in 0 to 65535"},
      {"date form", [](json::Value& v) { v["createdAt"] = "2026-01-01 00:00:00"; }, Kind::dataCorrupted, "createdAt",
       "Expected date string to be ISO8601-formatted"},
      {"uuid", [](json::Value& v) { v["id"] = "x"; }, Kind::dataCorrupted, "id",
       "Attempted to decode UUID from invalid UUID string"},
      {"missing title", [](json::Value& v) { v.erase("title"); }, Kind::keyNotFound, "", "title"},
      {"row of numbers", [](json::Value& v) { v["sections"][0]["blocks"][1]["table"]["_0"]["rows"][0][1] = 8; },
       Kind::typeMismatch, "sections[0].blocks[1].table._0.rows[0][1]", "expected a string, found an integer"},
      {"limitations object", [](json::Value& v) { v["limitations"] = json::Value::object(); }, Kind::typeMismatch,
       "limitations", "expected an array, found an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = jsonError([&] { ReportDocument::decode(edited(c.change)); });
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.path, c.path);
    EXPECT_EQ(error.detail, c.detail);
  }
  // Reading validates.
  EXPECT_EQ(validationError([] { ReportDocument::decode(edited([](json::Value& v) { v["measurementConditions"] = json::Value::array(); })); }),
            ReportValidationError::missing("measurement conditions"));
}

}  // namespace
}  // namespace pollwick
