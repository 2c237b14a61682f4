#include "pollwick/remote_wire/peer_text.hpp"

#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"

namespace pollwick::PeerText {

bool isUnsafe(char32_t scalar) { return needsMakingVisible(scalar); }

std::string visible(std::string_view text) { return visibleText(text); }

std::string name(std::string_view text) {
  std::string shown = visible(text);
  if (shown.size() <= maxNameBytes) return shown;
  std::size_t keep = graphemesWithin(shown, maxNameBytes).size();
  if (keep == 0) {
    // The first character alone is longer: cut between two code points.
    keep = maxNameBytes;
    while (keep > 0 && (static_cast<unsigned char>(shown[keep]) & 0xC0) == 0x80) --keep;
  }
  shown.resize(keep);
  return shown;
}

}  // namespace pollwick::PeerText
