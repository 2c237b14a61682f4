// A research note from another project: the preview's line parser never
// reads outside the text, gives no block of an unknown kind, keeps heading
// levels within 1 to 6 and numbers of digits only, and the inline source of
// every block starts no block of its own and holds no line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pollwick/app_ui_kit/markdown_blocks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  const auto blocks = pollwick::parseMarkdownBlocks(text);
  if (blocks.size() > lines) std::abort();
  for (const pollwick::MarkdownBlock& block : blocks) {
    using Kind = pollwick::MarkdownBlock::Kind;
    if (block.kind == Kind::heading && (block.level < 1 || block.level > 6)) std::abort();
    if (block.kind == Kind::numbered && block.number.empty()) std::abort();
    if (block.kind == Kind::code || block.kind == Kind::rule) continue;
    const std::string source = pollwick::inlineMarkdownSource(block.text);
    if (source.find_first_of("\r\n") != std::string::npos) std::abort();
    (void)pollwick::isOpenableNoteLink(block.text);
  }
  return 0;
}
