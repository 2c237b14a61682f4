#include "pollwick/core/shared_text.hpp"

#include <cstring>
#include <new>

namespace pollwick {

SharedText::SharedText(std::string_view text) {
  if (text.size() <= inlineCapacity) {
    std::memcpy(bytes_.data(), text.data(), text.size());
    bytes_[tagByte] = static_cast<char>(text.size());
    return;
  }
  void* memory = ::operator new(sizeof(Block) + text.size() + 1);
  Block* b = new (memory) Block{{1}, text.size()};
  std::memcpy(b->text(), text.data(), text.size());
  b->text()[text.size()] = '\0';
  std::memcpy(bytes_.data(), &b, sizeof b);
  bytes_[tagByte] = sharedTag;
}

void SharedText::release() noexcept {
  if (!isShared()) return;
  Block* b = block();
  if (b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    ::operator delete(b);
  }
  bytes_ = {};
}

SharedText TextInterner::intern(std::string_view text) {
  if (text.size() <= SharedText::inlineCapacity) return SharedText(text);
  const auto it = texts_.find(text);
  if (it != texts_.end()) return *it;
  return *texts_.emplace(text).first;
}

void TextInterner::intern(SharedText& text) {
  if (!text.isShared()) return;
  const auto [it, added] = texts_.insert(text);
  if (!added && !it->sharesStorageWith(text)) text = *it;
}

}  // namespace pollwick
