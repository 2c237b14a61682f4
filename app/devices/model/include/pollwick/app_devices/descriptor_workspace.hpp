#pragma once

// The Qt-free half of the descriptor workspace: the buffer decoded once per
// content (the views redraw often, the decoder walks every byte), which
// descriptor and field are shown for the user's choice, and the texts of the
// byte strip and the field table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_access/usb_device.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

namespace pollwick {

// A blob's analysis, made again only when the bytes, the buffer kind or the
// speed differ from the last call's. Main thread only.
class DescriptorDecodeCache {
 public:
  DescriptorDecodeCache() = default;
  // The descriptor list points into the cache's own analysis.
  DescriptorDecodeCache(const DescriptorDecodeCache&) = delete;
  DescriptorDecodeCache& operator=(const DescriptorDecodeCache&) = delete;

  const DescriptorAnalysis& analysis(const DescriptorBlob& blob, std::optional<bool> superSpeed);
  // Every descriptor of the last analysis, depth first, parents first.
  const std::vector<const ParsedDescriptor*>& allDescriptors() const { return all_; }
  // How many times the decoder ran.
  std::int64_t decodeCount() const { return decodes_; }

 private:
  struct Stamp {
    Bytes bytes;
    DescriptorBufferKind kind = DescriptorBufferKind::auto_;
    std::optional<bool> superSpeed;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> stamp_;
  DescriptorAnalysis analysis_;
  std::vector<const ParsedDescriptor*> all_;
  std::int64_t decodes_ = 0;
};

// The descriptor whose id is `selectedID`, else the first top-level one,
// else none.
const ParsedDescriptor* shownDescriptor(const DescriptorAnalysis& analysis,
                                        const std::vector<const ParsedDescriptor*>& all,
                                        const std::optional<std::string>& selectedID);
// The field of `descriptor` whose id is `selectedID`, or none.
const DescriptorField* shownField(const ParsedDescriptor* descriptor, const std::optional<std::string>& selectedID);

namespace descriptor_workspace_texts {

// "<n> bytes · SHA-256 <first 16 hex digits>…"; "<n> bytes" alone when no
// digest can be made.
std::string byteSummary(ByteSpan bytes);
// "<name> @ 0x%04X, <size> byte", "s" appended unless the size is 1.
std::string fieldLocation(const DescriptorField& field);
// A value shown in red: the display text is exactly "Missing".
bool isMissingValue(const DescriptorField& field);

}  // namespace descriptor_workspace_texts
}  // namespace pollwick
