#include "pollwick/app_devices/descriptor_workspace.hpp"

#include <fmt/format.h>

#include "pollwick/core/bytes/integrity.hpp"

namespace pollwick {

const DescriptorAnalysis& DescriptorDecodeCache::analysis(const DescriptorBlob& blob, std::optional<bool> superSpeed) {
  const bool same = stamp_ && stamp_->kind == blob.kind && stamp_->superSpeed == superSpeed &&
                    stamp_->bytes == blob.bytes;
  if (!same) {
    analysis_ = DescriptorParser::parse(blob.bytes, blob.kind, superSpeed);
    all_ = analysis_.allDescriptors();
    stamp_ = Stamp{blob.bytes, blob.kind, superSpeed};
    ++decodes_;
  }
  return analysis_;
}

const ParsedDescriptor* shownDescriptor(const DescriptorAnalysis& analysis,
                                        const std::vector<const ParsedDescriptor*>& all,
                                        const std::optional<std::string>& selectedID) {
  if (selectedID) {
    for (const ParsedDescriptor* d : all) {
      if (d->id() == *selectedID) return d;
    }
  }
  if (analysis.descriptors.empty()) return nullptr;
  return &analysis.descriptors.front();
}

const DescriptorField* shownField(const ParsedDescriptor* descriptor, const std::optional<std::string>& selectedID) {
  if (!descriptor || !selectedID) return nullptr;
  for (const DescriptorField& f : descriptor->fields) {
    if (f.id() == *selectedID) return &f;
  }
  return nullptr;
}

namespace descriptor_workspace_texts {

std::string byteSummary(ByteSpan bytes) {
  std::string out = fmt::format("{} bytes", bytes.size());
  try {
    out += fmt::format(" \xC2\xB7 SHA-256 {}\xE2\x80\xA6", Integrity::sha256Hex(bytes).substr(0, 16));
  } catch (const Integrity::IntegrityFailure&) {
    // The count alone still tells the user what is shown.
  }
  return out;
}

std::string fieldLocation(const DescriptorField& field) {
  return fmt::format("{} @ 0x{:04X}, {} byte{}", field.name.str(), field.offset, field.size,
                     field.size == 1 ? "" : "s");
}

bool isMissingValue(const DescriptorField& field) { return field.display.str() == "Missing"; }

}  // namespace descriptor_workspace_texts
}  // namespace pollwick
