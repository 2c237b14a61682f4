#pragma once

// The workspace model inside an application model over temporary folders,
// in virtual time: a world made on demand (and made again over the same
// folders for a restart), its console, the background work waited for, and
// captures built in code. Inline only: the test binaries are built in unity
// batches.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "scoped_environment.hpp"
#include "transfer_builders.hpp"

namespace pollwick::testing {

using ConsoleLine = std::pair<ConsoleEntry::Level, std::string>;

class LabWorldTest : public ::testing::Test {
 protected:
  // Builds the world, or builds it again over the same folders (a restart).
  AppModelWorld& start(std::function<void(LabEnvironment&)> adjustLab = {}) {
    world_.reset();
    world_ = std::make_unique<AppModelWorld>(std::move(adjustLab));
    return *world_;
  }
  AppModelWorld& world() { return world_ ? *world_ : start(); }
  Lab& lab() { return world().model->lab(); }

  // Lets the analysis, the import and the worker end what they were given,
  // running on the main executor what they report, until nothing is left.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      lab().waitForAnalysis();
      lab().waitForImport();
      lab().waitForWrites();
      world().world->runReady();
    }
  }

  std::vector<ConsoleLine> consoleLines() {
    std::vector<ConsoleLine> out;
    for (const ConsoleEntry& e : world().model->console.entries()) out.emplace_back(e.level, e.message);
    return out;
  }

  static std::filesystem::path folder(const std::string& name) { return xdg::applicationDataFolder() / name; }

  TemporaryXDGFolders xdg_;
  std::unique_ptr<AppModelWorld> world_;
};

// A saved capture of those transfers, with its devices.
inline std::shared_ptr<const CaptureDocument> labCapture(std::string name, std::vector<TransferPointer> events,
                                                         std::vector<CaptureSourceKind> sources = {CaptureSourceKind::interfaceMonitor},
                                                         std::vector<std::string> notes = {}) {
  std::map<std::string, std::string> devices;
  for (const TransferPointer& e : events) devices[e->deviceKey.str()] = e->deviceLabel.str();
  return std::make_shared<const CaptureDocument>(CaptureDocument::make(
      UUID::random(), std::move(name), CaptureDocument::Role::live, Date::fromUnixSeconds(1'797'400'000),
      "Pollwick test", std::move(sources), std::move(devices), std::move(events), {}, 0, std::move(notes)));
}

}  // namespace pollwick::testing
