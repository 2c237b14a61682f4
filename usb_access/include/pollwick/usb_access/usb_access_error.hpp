#pragma once

// The one error of USB access: the IOReturn status code of a failed platform
// call, what was attempted and, where Linux failed, what Linux said. The
// code is what callers compare and documents keep; users read the
// operation, its meaning and Linux's cause, never the code. Operations that
// fail throw it as Failure<USBAccessError>; device state keeps it as a value.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/json.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

struct USBAccessError {
  std::int32_t code = 0;  // the IOReturn, as the signed value of its bit pattern
  std::string operation;  // "Claim interface 2", a transport's summary, ...
  // What Linux said ("EACCES", "Permission denied"); none when the failure
  // is the access layer's own (a device gone from the registry) or came
  // from a document. Not written to JSON.
  std::optional<PlatformCause> cause;

  // The fixed sentence for a status code ("The device is no longer
  // connected."); every code the table does not list shares one sentence.
  static std::string_view meaning(std::int32_t code);
  std::string_view meaning() const { return meaning(code); }
  // "0xE00002C5": the unsigned bit pattern, eight upper-case hex digits
  // (for logs and documents, not for users).
  static std::string hexCode(std::int32_t code);
  std::string hexCode() const { return hexCode(code); }
  // The meaning, and " Cause: <text> (<name>)." when Linux said why:
  // "The request timed out. Cause: Operation timed out (LIBUSB_ERROR_TIMEOUT)."
  // A failed transfer's status text.
  static std::string statusText(std::int32_t code, const std::optional<PlatformCause>& cause);
  // "<operation>: " and the status text.
  std::string description() const;
  // The same; the text Failure<USBAccessError> carries.
  std::string message() const { return description(); }

  // {"code": -536870208, "operation": "..."}; both keys required on reading.
  nlohmann::json toJSON() const;
  static USBAccessError fromJSON(const json::In& in);

  friend bool operator==(const USBAccessError&, const USBAccessError&) = default;
};

std::size_t hashValue(const USBAccessError& e);

}  // namespace pollwick

template <>
struct std::hash<pollwick::USBAccessError> {
  std::size_t operator()(const pollwick::USBAccessError& e) const { return pollwick::hashValue(e); }
};
