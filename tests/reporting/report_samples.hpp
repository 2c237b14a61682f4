#pragma once

// Shared by the reporting tests: one small document that uses every block
// kind, the folder of its golden files, and tools that read the outputs.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pollwick/core/report_document.hpp"
#include "test_paths.hpp"

namespace pollwick::reporting_test {

inline const UUID sampleID = *UUID::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");

// Two series (the second a single point), axis labels with markup.
inline ReportChart sampleChart() {
  return {"latency-ms",
          "Latency & <jitter>",
          "time (s)",
          "delay \"ms\"",
          {{"IN 0x81 interrupt endpoint", {0, 0.5, 1, 1.5, 2}, {1.25, 3, 2.5, 4, 0.75}},
           {"OUT 0x01", {1}, {2}}}};
}

inline ReportDocument sampleDocument() {
  ReportDeviceInfo device{"Key|board *Pro*", 0x046D, 0xC52B, "12.03", std::nullopt, {{"Class", "HID_boot"}}};
  ReportTable transfers{"transfers",
                        "Transfers [IN]",
                        {"Time", "Bytes", "Data"},
                        {{"0.500", "8", "01 02 <b>"}, {"1.000", "64", "a|b\nc & ]]>"}},
                        "Times since the first transfer; `raw` bytes."};
  ReportTable empty{"empty", "", {"A", "B", "C"}, {}, ""};
  return ReportDocument::make(
      sampleID, ReportKind::communication, std::string("USB <report> & \"notes\""), Date::fromUnixSeconds(1767225600),
      "1.0 \"beta\"",
      {{"capture", "session.pollwickcapture", std::string(64, 'a'), "bus 1, port 2"},
       {"snapshot", "device.json", std::nullopt, ""}},
      {{"Host", "Linux #1"}, {"Duration", "10 s"}}, device, {"Only HID traffic was seen.", "No *isochronous* data."},
      "First line.\n\nThird line with _emphasis_!",
      {{"Traffic",
        {ReportBlock::paragraph("Seen on bus 1\nport 2."), ReportBlock::bullets({"one [link](x)", "two\r\nlines"}),
         ReportBlock::facts({{"Packets", "12"}, {"Errors", "0"}}), ReportBlock::table(transfers),
         ReportBlock::table(empty), ReportBlock::chart(sampleChart()),
         ReportBlock::preformatted("```\n  <raw> & text\n```")}},
       {"Empty charts", {ReportBlock::chart({"none", "No series", "x", "y", {}}), ReportBlock::bullets({})}}});
}

inline std::filesystem::path goldenDir() { return testing::sourceDir() / "tests" / "reporting" / "golden"; }

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace pollwick::reporting_test
