// Reads arbitrary text with json::parse and with json::parseWithNlohmann, the
// nlohmann-json parser under the same checks that parse must match: the same
// value, type for type and bit for bit, or errors of the same kind and key
// path; and with json::parseTree, which must give parse's value or error,
// every view over it reading as the same view over parse's value. Any
// difference stops the run with both readings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "../tests/support/json_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string difference = pollwick::testing::readingDifference(text);
  if (!difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    __builtin_trap();
  }
  return 0;
}
