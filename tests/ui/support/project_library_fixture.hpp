#pragma once

// The fixture of the widget tests of the Projects workspace: an application
// model in virtual time whose project library starts and ends empty.

#include <filesystem>
#include <memory>
#include <system_error>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "ui_test_support.hpp"

namespace pollwick::ui_test {

class ProjectLibraryTest : public ::testing::Test {
 protected:
  static std::filesystem::path library() { return Lab::storageFolder("Projects"); }
  static void clearLibrary() {
    std::error_code ignored;
    std::filesystem::remove_all(library(), ignored);
  }
  void SetUp() override { clearLibrary(); }
  // A fixture's own TearDown drops its widgets first, then calls this.
  void TearDown() override {
    world_.reset();
    clearLibrary();
  }

  AppModel& model() { return *world_->model; }
  ResearchProjects& research() { return model().research(); }
  // Qt's events and the virtual world's work, in turn, until both are done.
  void run() { settleWith(*world_->world); }

  std::unique_ptr<testing::AppModelWorld> world_ = std::make_unique<testing::AppModelWorld>();
};

}  // namespace pollwick::ui_test
