// The entry points of libraries loaded on first call (cmake/lazy_libraries.py):
// a library is not loaded before its first call, every argument and the
// result pass through the first call unchanged, threads may make the first
// call together, and a library that cannot be loaded ends the program with
// the loader's reason.

#include <dlfcn.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
double pollwick_probe_mix(int a, long b, short c, char d, long long e, unsigned f, int g, long h, double x0, double x1,
                          double x2, double x3, double x4, double x5, double x6, double x7, double x8);
double pollwick_probe_sum(int count, ...);
int pollwick_probe_square(int value);
int pollwick_missing_probe(void);
}

namespace {

bool probeLoaded() {
  void* handle = dlopen("libpollwick_lazy_probe.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(LazyLibraries, LoadedOnFirstCallWithEveryArgument) {
  ASSERT_FALSE(probeLoaded());
  EXPECT_EQ(pollwick_probe_mix(1, 2, 3, 4, 5, 6, 7, 8, 2, 4, 1, 1, 1, 1, 1, 1, 0.5), 1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 1 + 1 + 6 + 50);
  EXPECT_TRUE(probeLoaded());
  // The slot now leads to the function itself.
  EXPECT_EQ(pollwick_probe_mix(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(pollwick_probe_sum(3, 0.5, 1.5, 2.0), 4.0);
  EXPECT_EQ(pollwick_probe_sum(9, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0), 9.0);
}

TEST(LazyLibraries, ThreadsMakeTheFirstCallTogether) {
  std::vector<int> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&results, i] { results[i] = pollwick_probe_square(i); });
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], i * i);
}

TEST(LazyLibrariesDeathTest, MissingLibraryEndsTheProgramWithTheReason) {
  EXPECT_DEATH(pollwick_missing_probe(),
               "pollwick: libpollwick_lazy_missing\\.so \\(for pollwick_missing_probe\\) could not be loaded: "
               ".*cannot open shared object file");
}

}  // namespace
