#include "pollwick/core/shared_text.hpp"

#include <cstring>
#include <new>

namespace pollwick {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(sizeof(Block) + text.size() + 1);
  block_ = new (memory) Block{{1}, text.size()};
  std::memcpy(block_->text(), text.data(), text.size());
  block_->text()[text.size()] = '\0';
}

void SharedText::release() noexcept {
  if (block_ == nullptr) return;
  if (block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}


SharedText TextInterner::intern(std::string_view text) {
  if (text.empty()) return {};
  const auto it = texts_.find(text);
  if (it != texts_.end()) return *it;
  return *texts_.emplace(text).first;
}

void TextInterner::intern(SharedText& text) {
  if (text.empty()) return;
  const auto [it, added] = texts_.insert(text);
  if (!added && !it->sharesStorageWith(text)) text = *it;
}

}  // namespace pollwick
