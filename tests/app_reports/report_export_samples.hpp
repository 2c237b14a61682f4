#pragma once

// Reports for the export tests: a valid document with the given title,
// section tables (by id) and charts (by id).

#include <string>
#include <vector>

#include "pollwick/core/report_document.hpp"

namespace pollwick::report_export_test {

inline ReportTable table(std::string id, int rows = 1) {
  ReportTable t{std::move(id), "Transfers", {"Time", "Bytes"}, {}, ""};
  for (int i = 0; i < rows; ++i) t.rows.push_back({std::to_string(i) + ".000", "=1+" + std::to_string(i)});
  return t;
}

inline ReportChart chart(std::string id) {
  return {std::move(id), "Latency", "time (s)", "ms", {{"IN 0x81", {0, 1, 2}, {1.5, 3, 2}}}};
}

inline ReportDocument report(std::string title, const std::vector<std::string>& tables = {},
                             const std::vector<std::string>& charts = {}) {
  std::vector<ReportBlock> blocks{ReportBlock::paragraph("Seen on bus 1.")};
  for (const auto& id : tables) blocks.push_back(ReportBlock::table(table(id)));
  for (const auto& id : charts) blocks.push_back(ReportBlock::chart(chart(id)));
  return ReportDocument::make(UUID::random(), ReportKind::communication, std::move(title),
                              Date::fromUnixSeconds(1'800'000'000), "1.0",
                              {{"capture", "session.pollwickcapture", std::nullopt, "bus 1"}}, {{"Host", "Linux"}},
                              ReportDeviceInfo{"Widget", 0x1209, 0x0001, std::nullopt, std::nullopt, {}},
                              {"Only what the capture saw."}, "A summary.", {{"Traffic", std::move(blocks)}});
}

}  // namespace pollwick::report_export_test
