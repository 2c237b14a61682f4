#include "pollwick/app_inspector/inspector_pane_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::inspector_pane {

std::string endpointChoiceTitle(std::uint16_t key) {
  if (key > 0xFF) return "EP ?";
  return fmt::format("EP 0x{:02X}", key);
}

int lanesHeight(std::int64_t laneCount) { return 22 + 20 * static_cast<int>(std::clamp<std::int64_t>(laneCount, 1, 12)); }

std::string transferCountText(std::int64_t shown, std::int64_t total) {
  return fmt::format("{} of {}", shown, countedText(total, "transfer", "transfers"));
}

std::string rangeText(const std::pair<double, double>& range) {
  return fmt::format("{:.6f} \u2013 {:.6f} s", range.first, range.second);
}

std::string importingText(std::string_view fileName) { return fmt::format("Importing {}", fileName); }

std::string exportComment(std::string_view captureName) {
  return fmt::format("Exported by {} from {}. Payloads that weren't captured are empty.", generatorText(),
                     captureName);
}

std::string payloadHexText(const TransferEvent& event) {
  const CapturedPayload* captured = event.payload.capturedPayload();
  return captured != nullptr ? Hex::string(captured->bytes, " ") : std::string();
}

}  // namespace pollwick::inspector_pane
