#pragma once

// The application model over the real Linux backend, for tests that run
// inside umockdev: private XDG folders, a manual main executor, monitoring
// started; `runUntil` turns the executor in real time while the backend's
// threads deliver.

#include <chrono>
#include <memory>
#include <thread>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "scoped_environment.hpp"

namespace pollwick::testing {

struct LinuxAppModel {
  TemporaryXDGFolders folders;
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<AppModel> model;

  LinuxAppModel() {
    AppModelEnvironment environment;
    environment.main = main;
    environment.settings = std::make_shared<Settings>(xdg::settingsFile(), main);
    environment.log = [](std::string_view) {};
    model = AppModel::create(environment);
    model->startMonitoring();
  }
  ~LinuxAppModel() {
    model.reset();
    main->stop();
  }
  LinuxAppModel(const LinuxAppModel&) = delete;
  LinuxAppModel& operator=(const LinuxAppModel&) = delete;

  // Runs the main executor until `done` holds or ten seconds pass, then
  // once more.
  template <class Done>
  void runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      main->runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    main->runReady();
  }
};

}  // namespace pollwick::testing
