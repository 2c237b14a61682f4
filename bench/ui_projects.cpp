// The project sidebar's refresh with 200 library listings and 12 recent
// projects (target: under 4 ms): each iteration replaces the library, which
// makes every row again once. The project detail of 10,000 items built
// (target: under 50 ms), and a selection change in it (under 4 ms, the
// sections not rebuilt). Runs offscreen with temporary XDG folders.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "pollwick/ui_projects/project_sidebar.hpp"
#include "widget_bench_main.hpp"

namespace pollwick::bench_ui_projects {

std::vector<ProjectListing> listings(int count, int variant) {
  std::vector<ProjectListing> out;
  for (int i = 0; i < count; ++i) {
    ProjectListing l;
    l.url = "/home/ana/.local/share/Pollwick/Projects/Project " + std::to_string(i) + ".pollwick";
    l.title = "Project " + std::to_string(i) + (variant ? " (b)" : "");
    if (i % 10 == 9) {
      l.problem = std::string(ResearchProjects::unreadableManifestProblem);
    } else {
      l.modifiedAt = Date::fromUnixSeconds(1'797'460'000.0 - i * 3600.0);
      l.itemCount = i;
    }
    out.push_back(std::move(l));
  }
  return out;
}

void BM_SidebarRefresh(benchmark::State& state) {
  testing::AppModelWorld world;
  ResearchProjects& research = world.model->research();
  std::vector<RecentProject> recents;
  for (int i = 0; i < 12; ++i) {
    recents.push_back({"/srv/shared/bench/Outside " + std::to_string(i) + ".pollwick", "Outside " + std::to_string(i),
                       {}, {}});
  }
  research.recents.set(recents);
  ui::ProjectSidebar sidebar(*world.model, [](const ProjectListing&) {});
  sidebar.resize(250, 860);
  sidebar.setAttribute(Qt::WA_DontShowOnScreen);
  sidebar.show();
  QApplication::processEvents();
  const std::vector<ProjectListing> lists[2] = {listings(static_cast<int>(state.range(0)), 0),
                                                listings(static_cast<int>(state.range(0)), 1)};
  const int before = sidebar.refreshCount();
  int turn = 0;
  for (auto _ : state) {
    research.library.set(lists[turn ^= 1]);
    QCoreApplication::sendPostedEvents();
  }
  state.counters["refreshes_per_change"] =
      static_cast<double>(sidebar.refreshCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SidebarRefresh)->Arg(200)->Unit(benchmark::kMillisecond);

// Items of every kind in turn, one in ten damaged.
void fillProject(ResearchProjects& research, int count) {
  std::vector<ResearchProjectItem> items;
  ProjectVerification verification{count, {}};
  const auto kinds = allResearchItemKinds();
  for (int i = 0; i < count; ++i) {
    ResearchProjectItem item;
    item.id = UUID::random();
    item.kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
    item.displayName = "Item " + std::to_string(i);
    item.path = std::string(rawValue(item.kind)) + "/item-" + std::to_string(i);
    item.byteCount = 1000 + i;
    item.modifiedAt = Date::fromUnixSeconds(1'797'460'000.0 - i);
    item.contentFormat = "json";
    if (i % 10 == 0) verification.issues.push_back({ProjectIntegrityIssue::MissingFile{}, item.path, item.id});
    items.push_back(std::move(item));
  }
  research.items.set(std::move(items));
  research.verification.set(std::move(verification));
}

void BM_ProjectDetailBuild(benchmark::State& state) {
  testing::AppModelWorld world;
  fillProject(world.model->research(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ui::ProjectDetail detail(*world.model);
    detail.resize(700, 800);
    benchmark::DoNotOptimize(detail.itemsModel()->rowCount());
  }
}
BENCHMARK(BM_ProjectDetailBuild)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ProjectDetailSelection(benchmark::State& state) {
  testing::AppModelWorld world;
  ResearchProjects& research = world.model->research();
  fillProject(research, static_cast<int>(state.range(0)));
  ui::ProjectDetail detail(*world.model);
  detail.resize(700, 800);
  detail.setAttribute(Qt::WA_DontShowOnScreen);
  detail.show();
  QApplication::processEvents();
  const UUID ids[2] = {research.items()[17].id, research.items()[9'001].id};
  const int before = detail.rebuildCount();
  int turn = 0;
  for (auto _ : state) {
    research.selectedItemID.set(ids[turn ^= 1]);
    QCoreApplication::sendPostedEvents();
  }
  state.counters["rebuilds"] = static_cast<double>(detail.rebuildCount() - before);
}
BENCHMARK(BM_ProjectDetailSelection)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace pollwick::bench_ui_projects

POLLWICK_WIDGET_BENCHMARK_MAIN()
