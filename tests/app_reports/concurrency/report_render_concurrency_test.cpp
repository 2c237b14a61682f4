// The PDF of a built report is drawn on the studio state's render task from
// a copy of the report and the page size, while the main thread changes the
// page size, rebuilds the state's report and discards it: the task reads
// nothing the main thread writes, and only the latest render stores a PDF.

#include <gtest/gtest.h>

#include "../../support/app_model_world.hpp"
#include "../../support/scoped_environment.hpp"
#include "pollwick/app_reports/report_studio.hpp"

namespace pollwick {
namespace {

ReportDocument tableReport(int rows) {
  ReportTable table{"rows", "Rows", {"#", "Value"}, {}, ""};
  for (int i = 0; i < rows; ++i) table.rows.push_back({std::to_string(i), "value " + std::to_string(i)});
  return ReportDocument::make(UUID::random(), ReportKind::communication, std::nullopt, Date{}, "Pollwick test",
                              {{"capture", "test", std::nullopt, ""}}, {{"Host", "Linux"}},
                              ReportDeviceInfo{"Device", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
                              {"None."}, "", {{"Rows", {ReportBlock::table(table)}}});
}

TEST(ReportRenderConcurrency, TheMainThreadChangesTheStateWhileAPDFIsDrawn) {
  testing::TemporaryXDGFolders folders;
  testing::AppModelWorld world;
  AppModel& model = *world.model;
  ReportStudioState& state = model.lab().reports;
  state.report.set(tableReport(400));
  ReportStudio::renderPDF(model, state);
  // Meanwhile: the page size changes twice, the report is built anew.
  ReportStudio::choosePageSize(model, state, ReportPageSize::usLetter);
  state.report.set(tableReport(300));
  ReportStudio::choosePageSize(model, state, ReportPageSize::a4);
  state.extraConditions.set("Cable: 1 m");
  state.render.wait();
  world.world->runReady();
  ASSERT_TRUE(state.pdf().has_value());
  const std::string text(state.pdf()->begin(), state.pdf()->end());
  EXPECT_NE(text.find("595.2756 841.8898"), std::string::npos);  // the last size asked for

  // A render the kind change overtakes stores nothing.
  ReportStudio::choosePageSize(model, state, ReportPageSize::usLetter);
  ReportStudio::chooseKind(state, ReportChoice::descriptor);
  state.render.wait();
  world.world->runReady();
  EXPECT_FALSE(state.pdf().has_value());
}

}  // namespace
}  // namespace pollwick
