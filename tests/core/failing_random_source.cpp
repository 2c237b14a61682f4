#include "failing_random_source.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

std::atomic<int> failingWith{0};  // 0: the kernel answers

}  // namespace

// Defined in the test program, this takes the place of the C library's
// getrandom for every caller in it.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
  if (const int error = failingWith.load(); error != 0) {
    errno = error;
    return -1;
  }
  return ::syscall(SYS_getrandom, buffer, length, flags);
}

namespace pollwick::testing {

FailingRandomSource::FailingRandomSource(int error) { failingWith.store(error); }
FailingRandomSource::~FailingRandomSource() { failingWith.store(0); }

}  // namespace pollwick::testing
