#pragma once

namespace pollwick::testing {

// While an instance lives, every getrandom(2) call of this test program fails
// with `error`; afterwards the kernel's random source is used again. The
// core tests run one at a time, so no other test sees the failure.
class FailingRandomSource {
 public:
  explicit FailingRandomSource(int error);
  ~FailingRandomSource();
  FailingRandomSource(const FailingRandomSource&) = delete;
  FailingRandomSource& operator=(const FailingRandomSource&) = delete;
};

}  // namespace pollwick::testing
