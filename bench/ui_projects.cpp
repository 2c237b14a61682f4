// The project sidebar's refresh with 200 library listings and 12 recent
// projects (target: under 4 ms): each iteration replaces the library, which
// makes every row again once. Runs offscreen with temporary XDG folders.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "app_model_world.hpp"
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

}  // namespace pollwick::bench_ui_projects

POLLWICK_WIDGET_BENCHMARK_MAIN()
