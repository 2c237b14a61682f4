#include "pollwick/usb_decoding/descriptor_text.hpp"

#include <cstring>
#include <ostream>

#include "pollwick/core/json_impl.hpp"

namespace pollwick {

void DescriptorText::copyToHeap(std::string_view text) {
  char* copy = new char[text.size()];
  std::memcpy(copy, text.data(), text.size());
  u_.far = {Kind::heap, copy, text.size()};
}

std::ostream& operator<<(std::ostream& out, const DescriptorText& text) { return out << text.view(); }

void to_json(nlohmann::json& j, const DescriptorText& text) { j = std::string(text.view()); }

}  // namespace pollwick
