#include "pollwick/usb_access/usb_access_error.hpp"

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

std::string_view USBAccessError::meaning(std::int32_t code) {
  switch (code) {
    case IOReturn::error: return "General I/O error.";
    case IOReturn::noDevice: return "The device is no longer connected.";
    case IOReturn::notPrivileged: return PlatformTexts::text(PlatformTexts::Key::accessNotPrivilegedMeaning);
    case IOReturn::exclusiveAccess: return "Another client has the device open exclusively.";
    case IOReturn::unsupported: return "The operation isn't supported for this device.";
    case IOReturn::notOpen: return PlatformTexts::text(PlatformTexts::Key::accessNotOpenMeaning);
    case IOReturn::timeout: return "The request timed out.";
    case IOReturn::notResponding: return "The device isn't responding.";
    case IOReturn::pipeStalled: return "The device stalled the request (it doesn't support it).";
    default: return PlatformTexts::text(PlatformTexts::Key::accessUnlistedCodeMeaning);
  }
}

std::string USBAccessError::hexCode(std::int32_t code) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
}

std::string USBAccessError::statusText(std::int32_t code, const std::optional<PlatformCause>& cause) {
  std::string text(meaning(code));
  if (cause) text += fmt::format(" Cause: {} ({}).", cause->text, cause->name);
  return text;
}

std::string USBAccessError::description() const { return fmt::format("{}: {}", operation, statusText(code, cause)); }

nlohmann::json USBAccessError::toJSON() const {
  return nlohmann::json{{"code", code}, {"operation", validUTF8(operation)}};
}

USBAccessError USBAccessError::fromJSON(const json::In& in) {
  return USBAccessError{in["code"].integer<std::int32_t>(), in["operation"].string()};
}

std::size_t hashValue(const USBAccessError& e) {
  Hasher h;
  h.add(static_cast<std::uint32_t>(e.code));
  h.addText(e.operation);
  return h.value();
}

}  // namespace pollwick
