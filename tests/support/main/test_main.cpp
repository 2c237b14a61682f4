// The main of every test program without Qt: GoogleTest, with the user's
// data, settings and runtime folders pointed at a private folder removed at
// the end, so that no test (nor the code under it) writes into the real
// ~/.config or ~/.local/share. Tests that need folders of their own still
// make them (TemporaryXDGFolders); this is the floor under them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "scoped_environment.hpp"

int main(int argc, char** argv) {
  pollwick::testing::TemporaryFolder home("pollwick-tests-");
  pollwick::testing::usePrivateXDGFolders(home.path());
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
