#include "pollwick/usb_access/ioreturn.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/errno_text.hpp"

namespace pollwick::PlatformResults {

namespace {

constexpr int raw(LibusbError e) { return static_cast<int>(e); }
constexpr int raw(LibusbTransferStatus s) { return static_cast<int>(s); }

// A claim refused because a kernel driver or another program holds the
// interface is `busy` in libusb: that is exclusive access here.
// The texts are libusb's own (libusb_strerror, and the descriptions of its
// transfer states).
constexpr std::array<PlatformResultRow, 14> kLibusbErrors{{
    {raw(LibusbError::success), "LIBUSB_SUCCESS", IOReturn::success, "Success"},
    {raw(LibusbError::io), "LIBUSB_ERROR_IO", IOReturn::error, "Input/Output Error"},
    {raw(LibusbError::invalidParam), "LIBUSB_ERROR_INVALID_PARAM", IOReturn::badArgument, "Invalid parameter"},
    {raw(LibusbError::access), "LIBUSB_ERROR_ACCESS", IOReturn::notPrivileged,
     "Access denied (insufficient permissions)"},
    {raw(LibusbError::noDevice), "LIBUSB_ERROR_NO_DEVICE", IOReturn::noDevice,
     "No such device (it may have been disconnected)"},
    {raw(LibusbError::notFound), "LIBUSB_ERROR_NOT_FOUND", IOReturn::notFound, "Entity not found"},
    {raw(LibusbError::busy), "LIBUSB_ERROR_BUSY", IOReturn::exclusiveAccess, "Resource busy"},
    {raw(LibusbError::timeout), "LIBUSB_ERROR_TIMEOUT", IOReturn::timeout, "Operation timed out"},
    {raw(LibusbError::overflow), "LIBUSB_ERROR_OVERFLOW", IOReturn::overrun, "Overflow"},
    {raw(LibusbError::pipe), "LIBUSB_ERROR_PIPE", IOReturn::pipeStalled, "Pipe error"},
    {raw(LibusbError::interrupted), "LIBUSB_ERROR_INTERRUPTED", IOReturn::aborted,
     "System call interrupted (perhaps due to signal)"},
    {raw(LibusbError::noMem), "LIBUSB_ERROR_NO_MEM", IOReturn::noMemory, "Insufficient memory"},
    {raw(LibusbError::notSupported), "LIBUSB_ERROR_NOT_SUPPORTED", IOReturn::unsupported,
     "Operation not supported or unimplemented on this platform"},
    {raw(LibusbError::other), "LIBUSB_ERROR_OTHER", IOReturn::error, "Other error"},
}};

constexpr std::array<PlatformResultRow, 7> kLibusbTransferStatuses{{
    {raw(LibusbTransferStatus::completed), "LIBUSB_TRANSFER_COMPLETED", IOReturn::success, "Transfer completed"},
    {raw(LibusbTransferStatus::error), "LIBUSB_TRANSFER_ERROR", IOReturn::error, "Transfer failed"},
    {raw(LibusbTransferStatus::timedOut), "LIBUSB_TRANSFER_TIMED_OUT", IOReturn::timeout, "Transfer timed out"},
    {raw(LibusbTransferStatus::cancelled), "LIBUSB_TRANSFER_CANCELLED", IOReturn::aborted, "Transfer was cancelled"},
    {raw(LibusbTransferStatus::stall), "LIBUSB_TRANSFER_STALL", IOReturn::pipeStalled,
     "For bulk/interrupt endpoints: halt condition detected (endpoint stalled). For control endpoints: control "
     "request not supported"},
    {raw(LibusbTransferStatus::noDevice), "LIBUSB_TRANSFER_NO_DEVICE", IOReturn::noDevice, "Device was disconnected"},
    {raw(LibusbTransferStatus::overflow), "LIBUSB_TRANSFER_OVERFLOW", IOReturn::overrun,
     "Device sent more data than requested"},
}};

// The results of opening device nodes (usbfs, hidraw), their ioctls, reads
// and writes, and of reading sysfs. A node that has disappeared (ENOENT,
// ENODEV, ENXIO, ESHUTDOWN) means the device is gone; a node that may not be
// opened (EACCES, EPERM) means missing permission; an interface held by
// another driver or program (EBUSY) is exclusive access.
constexpr std::array<PlatformResultRow, 21> kErrnoValues{{
    {0, "0", IOReturn::success},
    {EPERM, "EPERM", IOReturn::notPrivileged},
    {EACCES, "EACCES", IOReturn::notPrivileged},
    {ENOENT, "ENOENT", IOReturn::noDevice},
    {ENODEV, "ENODEV", IOReturn::noDevice},
    {ENXIO, "ENXIO", IOReturn::noDevice},
    {ESHUTDOWN, "ESHUTDOWN", IOReturn::noDevice},
    {EBUSY, "EBUSY", IOReturn::exclusiveAccess},
    {ETIMEDOUT, "ETIMEDOUT", IOReturn::timeout},
    {EPIPE, "EPIPE", IOReturn::pipeStalled},
    {EOVERFLOW, "EOVERFLOW", IOReturn::overrun},
    {EINTR, "EINTR", IOReturn::aborted},
    {ECONNRESET, "ECONNRESET", IOReturn::aborted},
    {ENOMEM, "ENOMEM", IOReturn::noMemory},
    {EINVAL, "EINVAL", IOReturn::badArgument},
    {ENOSYS, "ENOSYS", IOReturn::unsupported},
    {ENOTTY, "ENOTTY", IOReturn::unsupported},
    {EOPNOTSUPP, "EOPNOTSUPP", IOReturn::unsupported},
    {EIO, "EIO", IOReturn::error},
    {EPROTO, "EPROTO", IOReturn::error},
    {EILSEQ, "EILSEQ", IOReturn::error},
}};

const PlatformResultRow* rowOf(std::span<const PlatformResultRow> rows, int value) {
  for (const auto& row : rows) {
    if (row.platformValue == value) return &row;
  }
  return nullptr;
}

// The cause of the last failure converted on this thread.
struct NotedCause {
  std::int32_t code = IOReturn::success;
  std::optional<PlatformCause> cause;
};
thread_local NotedCause noted;

void note(std::int32_t code, PlatformCause cause) {
  noted.code = code;
  noted.cause = std::move(cause);
}

// A libusb result or transfer state: its row's code, its name and text noted.
std::int32_t convert(std::span<const PlatformResultRow> rows, int value, std::string_view unlisted) {
  const PlatformResultRow* row = rowOf(rows, value);
  const std::int32_t code = row != nullptr ? row->ioReturn : IOReturn::error;
  if (code == IOReturn::success) return code;
  if (row != nullptr) {
    note(code, {std::string(row->platformName), std::string(row->text)});
  } else {
    note(code, {fmt::format("{} {}", unlisted, value), std::string(unlisted)});
  }
  return code;
}

}  // namespace

std::span<const PlatformResultRow> libusbErrors() { return kLibusbErrors; }
std::span<const PlatformResultRow> libusbTransferStatuses() { return kLibusbTransferStatuses; }
std::span<const PlatformResultRow> errnoValues() { return kErrnoValues; }

std::int32_t fromLibusb(int result) {
  if (result >= 0) return IOReturn::success;
  return convert(kLibusbErrors, result, "libusb error");
}
std::int32_t fromLibusb(LibusbError result) { return fromLibusb(static_cast<int>(result)); }

std::int32_t fromLibusbTransferStatus(int status) {
  return convert(kLibusbTransferStatuses, status, "libusb transfer status");
}
std::int32_t fromLibusbTransferStatus(LibusbTransferStatus status) {
  return fromLibusbTransferStatus(static_cast<int>(status));
}

std::int32_t fromErrno(int errnoValue) {
  const PlatformResultRow* row = rowOf(kErrnoValues, errnoValue);
  const std::int32_t code = row != nullptr ? row->ioReturn : IOReturn::error;
  if (code != IOReturn::success) note(code, {errnoName(errnoValue), std::system_category().message(errnoValue)});
  return code;
}

void forgetCause() { noted = NotedCause{}; }

std::optional<PlatformCause> takeCause(std::int32_t code) {
  if (!noted.cause || noted.code != code || code == IOReturn::success) return std::nullopt;
  std::optional<PlatformCause> out = std::move(noted.cause);
  forgetCause();
  return out;
}

}  // namespace pollwick::PlatformResults
