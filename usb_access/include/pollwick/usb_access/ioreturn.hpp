#pragma once

// IOReturn status codes: the one status vocabulary of USB access. Every
// platform result (a libusb error, a libusb transfer status, an errno) is
// turned into one of these codes by the tables below, so saved documents,
// texts and peers see the same codes whatever the platform.
//
// A code is held as the signed 32-bit value of its bit pattern
// (0xE00002C0 is -536870208).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pollwick {

namespace IOReturn {

constexpr std::int32_t fromPattern(std::uint32_t pattern) { return static_cast<std::int32_t>(pattern); }

inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t error = fromPattern(0xE00002BC);            // kIOReturnError
inline constexpr std::int32_t noMemory = fromPattern(0xE00002BD);         // kIOReturnNoMemory
inline constexpr std::int32_t noResources = fromPattern(0xE00002BE);      // kIOReturnNoResources
inline constexpr std::int32_t noDevice = fromPattern(0xE00002C0);         // kIOReturnNoDevice
inline constexpr std::int32_t notPrivileged = fromPattern(0xE00002C1);    // kIOReturnNotPrivileged
inline constexpr std::int32_t badArgument = fromPattern(0xE00002C2);      // kIOReturnBadArgument
inline constexpr std::int32_t exclusiveAccess = fromPattern(0xE00002C5);  // kIOReturnExclusiveAccess
inline constexpr std::int32_t unsupported = fromPattern(0xE00002C7);      // kIOReturnUnsupported
inline constexpr std::int32_t notOpen = fromPattern(0xE00002CD);          // kIOReturnNotOpen
inline constexpr std::int32_t busy = fromPattern(0xE00002D5);             // kIOReturnBusy
inline constexpr std::int32_t timeout = fromPattern(0xE00002D6);          // kIOReturnTimeout
inline constexpr std::int32_t notPermitted = fromPattern(0xE00002E2);     // kIOReturnNotPermitted
inline constexpr std::int32_t overrun = fromPattern(0xE00002E8);          // kIOReturnOverrun
inline constexpr std::int32_t aborted = fromPattern(0xE00002EB);          // kIOReturnAborted
inline constexpr std::int32_t notResponding = fromPattern(0xE00002ED);    // kIOReturnNotResponding
inline constexpr std::int32_t notFound = fromPattern(0xE00002F0);         // kIOReturnNotFound
inline constexpr std::int32_t pipeStalled = fromPattern(0xE000404F);      // kIOUSBPipeStalled
inline constexpr std::int32_t transactionTimeout = fromPattern(0xE0004051);  // kIOUSBTransactionTimeout

}  // namespace IOReturn

// libusb's error codes (enum libusb_error), by our own names; the values are
// libusb's, so the C layer over libusb passes its results through unchanged
// (it checks the values against <libusb.h> at compile time).
enum class LibusbError : int {
  success = 0,
  io = -1,
  invalidParam = -2,
  access = -3,
  noDevice = -4,
  notFound = -5,
  busy = -6,
  timeout = -7,
  overflow = -8,
  pipe = -9,
  interrupted = -10,
  noMem = -11,
  notSupported = -12,
  other = -99,
};

// libusb's completion states of an asynchronous transfer (enum
// libusb_transfer_status), by our own names, with libusb's values.
enum class LibusbTransferStatus : int {
  completed = 0,
  error = 1,
  timedOut = 2,
  cancelled = 3,
  stall = 4,
  noDevice = 5,
  overflow = 6,
};

// One row of a platform result table: the platform's value, its name as the
// platform spells it, the IOReturn it becomes, and the platform's own text
// for it (libusb's wording; errno's text comes from the C library).
struct PlatformResultRow {
  int platformValue;
  std::string_view platformName;
  std::int32_t ioReturn;
  std::string_view text = {};
};

// What Linux said when a call failed, as users read it: the result's name
// ("EACCES", "LIBUSB_ERROR_BUSY", "LIBUSB_TRANSFER_STALL") and its text.
struct PlatformCause {
  std::string name;
  std::string text;
  friend bool operator==(const PlatformCause&, const PlatformCause&) = default;
};

namespace PlatformResults {

// The rows of each table; any value not listed becomes IOReturn::error.
std::span<const PlatformResultRow> libusbErrors();
std::span<const PlatformResultRow> libusbTransferStatuses();
std::span<const PlatformResultRow> errnoValues();

// A libusb return value (0 or a negative libusb_error). Positive values are
// byte counts, not errors, and give success.
std::int32_t fromLibusb(int result);
std::int32_t fromLibusb(LibusbError result);
// A finished asynchronous transfer's status.
std::int32_t fromLibusbTransferStatus(int status);
std::int32_t fromLibusbTransferStatus(LibusbTransferStatus status);
// An errno value (0 gives success).
std::int32_t fromErrno(int errnoValue);

// Each conversion above of a failure notes its Linux cause for the calling
// thread, as errno does: the access layer reads it right after the platform
// call that failed, on the same thread, to tell the user what Linux said,
// while the IOReturn stays what callers compare and documents keep.
//
// Forgets what was noted on this thread (before a call whose failure will
// be told).
void forgetCause();
// The cause noted on this thread since, if it was noted for `code` (a
// failure made here, not converted from Linux, has none); taken once.
std::optional<PlatformCause> takeCause(std::int32_t code);

}  // namespace PlatformResults

}  // namespace pollwick
