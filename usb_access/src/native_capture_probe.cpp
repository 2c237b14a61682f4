#include "pollwick/usb_access/native_capture_probe.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {

namespace native_capture_probe {
namespace {

constexpr std::string_view kCaptureDevicePrefix = "usbmon";

void appendOnce(std::vector<std::string>& names, const std::string& name) {
  if (!name.starts_with(kCaptureDevicePrefix)) return;
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(name);
}

}  // namespace
}  // namespace native_capture_probe

using native_capture_probe::appendOnce;

NativeCaptureProbe::Result NativeCaptureProbe::evaluate(const Facts& facts) {
  Result result;
  for (const auto& name : facts.deviceNodes) appendOnce(result.interfaces, name);
  for (const auto& name : facts.networkInterfaces) appendOnce(result.interfaces, name);
  if (result.interfaces.empty()) {
    result.detail = PlatformTexts::text(PlatformTexts::Key::nativeProbeNoCaptureDevice);
  } else {
    const std::string names = fmt::format("{}", fmt::join(result.interfaces, ", "));
    result.detail = PlatformTexts::fill(PlatformTexts::Key::nativeProbeCaptureDevicesExist, names);
  }
  return result;
}

NativeCaptureProbe::Result NativeCaptureProbe::run() { return evaluate(gather()); }

std::size_t hashValue(const NativeCaptureProbe::Result& r) {
  Hasher h;
  h.add(r.interfaces.size());
  for (const auto& name : r.interfaces) h.addText(name);
  h.addText(r.detail);
  return h.value();
}

}  // namespace pollwick
