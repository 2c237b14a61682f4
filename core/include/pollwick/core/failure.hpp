#pragma once

#include <exception>
#include <string>
#include <utility>

namespace pollwick {

// Every area has one error value type E with `std::string message() const`
// and `operator==`. Operations that fail throw it wrapped in Failure<E>;
// callers that need the case catch Failure<E> and read `.error`, which is
// fixed at construction so that it always agrees with what().
template <class E>
class Failure : public std::exception {
 public:
  explicit Failure(E error) : error(std::move(error)), message_(this->error.message()) {}

  const char* what() const noexcept override { return message_.c_str(); }

  const E error;

 private:
  std::string message_;
};

template <class E>
[[noreturn]] void fail(E error) {
  throw Failure<E>(std::move(error));
}

}  // namespace pollwick
