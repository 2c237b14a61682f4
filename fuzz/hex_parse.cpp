// Hex typed or pasted by a user: parsing never reads outside the text, and
// whatever it reads comes back unchanged from its own hex form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/core/bytes/hex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = pollwick::Hex::parse(text);
  if (!bytes) return 0;
  if (bytes->size() * 2 > size) std::abort();  // two digits at least for every byte

  for (const std::string_view separator : {" ", "", ", ", ":"}) {
    const auto again = pollwick::Hex::parse(pollwick::Hex::string(*bytes, separator));
    if (!again || *again != *bytes) std::abort();
  }
  const auto fromC = pollwick::Hex::parse(pollwick::Hex::cArrayText(*bytes));
  if (!fromC || *fromC != *bytes) std::abort();
  (void)pollwick::Hex::dump(*bytes, static_cast<int>(size % 20) - 2);
  return 0;
}
