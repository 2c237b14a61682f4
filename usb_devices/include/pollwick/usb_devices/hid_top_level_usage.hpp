#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

namespace HIDTopLevelUsage {

// (usage page, usage) of one top-level collection.
using Usage = std::pair<std::uint32_t, std::uint32_t>;

// The usages of the top-level collections of a HID report descriptor, in
// order, from one forward pass over the items (no tree is built); a
// descriptor cut off inside an item gives the usages found before it.
std::vector<Usage> usages(ByteSpan reportDescriptor);

}  // namespace HIDTopLevelUsage

}  // namespace pollwick
