#pragma once

#include <exception>
#include <string>

namespace pollwick {

// The text of what was thrown: an exception's what() (a Failure's message),
// "Unknown error." for anything else.
inline std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

}  // namespace pollwick
