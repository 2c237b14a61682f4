#include "pollwick/usb_access/ioreturn.hpp"

#include <array>
#include <cerrno>

namespace pollwick::PlatformResults {

namespace {

constexpr int raw(LibusbError e) { return static_cast<int>(e); }
constexpr int raw(LibusbTransferStatus s) { return static_cast<int>(s); }

// A claim refused because a kernel driver or another program holds the
// interface is `busy` in libusb: that is exclusive access here.
constexpr std::array<PlatformResultRow, 14> kLibusbErrors{{
    {raw(LibusbError::success), "LIBUSB_SUCCESS", IOReturn::success},
    {raw(LibusbError::io), "LIBUSB_ERROR_IO", IOReturn::error},
    {raw(LibusbError::invalidParam), "LIBUSB_ERROR_INVALID_PARAM", IOReturn::badArgument},
    {raw(LibusbError::access), "LIBUSB_ERROR_ACCESS", IOReturn::notPrivileged},
    {raw(LibusbError::noDevice), "LIBUSB_ERROR_NO_DEVICE", IOReturn::noDevice},
    {raw(LibusbError::notFound), "LIBUSB_ERROR_NOT_FOUND", IOReturn::notFound},
    {raw(LibusbError::busy), "LIBUSB_ERROR_BUSY", IOReturn::exclusiveAccess},
    {raw(LibusbError::timeout), "LIBUSB_ERROR_TIMEOUT", IOReturn::timeout},
    {raw(LibusbError::overflow), "LIBUSB_ERROR_OVERFLOW", IOReturn::overrun},
    {raw(LibusbError::pipe), "LIBUSB_ERROR_PIPE", IOReturn::pipeStalled},
    {raw(LibusbError::interrupted), "LIBUSB_ERROR_INTERRUPTED", IOReturn::aborted},
    {raw(LibusbError::noMem), "LIBUSB_ERROR_NO_MEM", IOReturn::noMemory},
    {raw(LibusbError::notSupported), "LIBUSB_ERROR_NOT_SUPPORTED", IOReturn::unsupported},
    {raw(LibusbError::other), "LIBUSB_ERROR_OTHER", IOReturn::error},
}};

constexpr std::array<PlatformResultRow, 7> kLibusbTransferStatuses{{
    {raw(LibusbTransferStatus::completed), "LIBUSB_TRANSFER_COMPLETED", IOReturn::success},
    {raw(LibusbTransferStatus::error), "LIBUSB_TRANSFER_ERROR", IOReturn::error},
    {raw(LibusbTransferStatus::timedOut), "LIBUSB_TRANSFER_TIMED_OUT", IOReturn::timeout},
    {raw(LibusbTransferStatus::cancelled), "LIBUSB_TRANSFER_CANCELLED", IOReturn::aborted},
    {raw(LibusbTransferStatus::stall), "LIBUSB_TRANSFER_STALL", IOReturn::pipeStalled},
    {raw(LibusbTransferStatus::noDevice), "LIBUSB_TRANSFER_NO_DEVICE", IOReturn::noDevice},
    {raw(LibusbTransferStatus::overflow), "LIBUSB_TRANSFER_OVERFLOW", IOReturn::overrun},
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

std::int32_t lookUp(std::span<const PlatformResultRow> rows, int value) {
  for (const auto& row : rows) {
    if (row.platformValue == value) return row.ioReturn;
  }
  return IOReturn::error;
}

}  // namespace

std::span<const PlatformResultRow> libusbErrors() { return kLibusbErrors; }
std::span<const PlatformResultRow> libusbTransferStatuses() { return kLibusbTransferStatuses; }
std::span<const PlatformResultRow> errnoValues() { return kErrnoValues; }

std::int32_t fromLibusb(int result) {
  if (result >= 0) return IOReturn::success;
  return lookUp(kLibusbErrors, result);
}
std::int32_t fromLibusb(LibusbError result) { return fromLibusb(static_cast<int>(result)); }

std::int32_t fromLibusbTransferStatus(int status) { return lookUp(kLibusbTransferStatuses, status); }
std::int32_t fromLibusbTransferStatus(LibusbTransferStatus status) {
  return fromLibusbTransferStatus(static_cast<int>(status));
}

std::int32_t fromErrno(int errnoValue) { return lookUp(kErrnoValues, errnoValue); }

}  // namespace pollwick::PlatformResults
