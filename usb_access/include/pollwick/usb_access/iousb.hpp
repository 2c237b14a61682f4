#pragma once

// The small layer of plain functions through which every device request,
// cached-configuration read, interface claim and pipe transfer passes. Each
// function takes integers, buffers and out-values and returns an IOReturn
// (0 is success); nothing throws and nothing is logged.
//
// Device functions keep no state: each makes its own user client for the
// device entry it is given and releases it before it returns, and may run on
// any thread, concurrently. Interface functions work on an interface context
// that `ioUSBOpenInterface` creates and `ioUSBCloseInterface` frees; each
// claimed interface has at most one reader thread, which runs the interface's
// event source, its asynchronous reads and the read callback.
//
// Every function first sets its out-values to 0, so a caller reads zeros on
// failure; `ioUSBPipeProperties` and `ioUSBOpenDeviceInterface` alone leave
// them untouched when they fail. Calling order on one interface: open; pipe
// count and properties at any time; start the reader at most once; writes at
// any time (from any thread); synchronous reads only before the reader starts;
// close exactly once, never from the read callback, and nothing after it.
//
// Time stamps are host times (USBUserClientAccess::hostTime); callers convert
// them to the capture clock.

#include <cstdint>
#include <memory>

#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

// One claimed interface: its user client, up to 32 pipes, the reader thread
// and its start handshake. Opaque to callers.
struct ioUSBInterfaceContext;

// The most pipes a context records.
inline constexpr int ioUSBMaxPipes = 32;

// Called on the reader thread for each finished or failed asynchronous read:
// refcon, the pipe, its endpoint address and transfer type, the result, the
// slot's buffer (null when issuing the read failed; reused by the next read,
// so copy what you keep), the bytes transferred, the buffer's size and the
// host times at which the read was issued and ended. Calls for one interface
// never overlap.
using ioUSBReadCallback = void (*)(void* refcon, std::uint8_t pipeRef, std::uint8_t address,
                                   std::uint8_t transferType, std::int32_t result, const std::uint8_t* buffer,
                                   std::uint32_t bytesTransferred, std::uint32_t bufferSize, std::uint64_t startTime,
                                   std::uint64_t endTime);

// Device functions. `service` is the registry entry of a USB device.

// The device's user client (not opened); the caller releases it.
std::int32_t ioUSBOpenDeviceInterface(USBUserClientAccess& platform, RegistryEntryID service,
                                      std::unique_ptr<USBDeviceUserClient>& device) noexcept;

// Copies the cached configuration descriptor set `configIndex` (no bus
// traffic): min(bufferSize, wTotalLength) bytes, or fewer when the system
// holds fewer (a set cut short); `totalLength` = its wTotalLength,
// `bytesCopied` = the bytes copied. Callers keep the first `bytesCopied`.
std::int32_t ioUSBCopyCachedConfiguration(USBUserClientAccess& platform, RegistryEntryID service,
                                          std::uint8_t configIndex, std::uint8_t* buffer, std::uint64_t bufferSize,
                                          std::uint64_t* totalLength, std::uint64_t* bytesCopied = nullptr) noexcept;

// Copies the device descriptor the system keeps (no bus traffic): at most
// bufferSize of its 18 bytes; `bytesCopied` = the bytes copied.
// IOReturn::unsupported where the system keeps none.
std::int32_t ioUSBCopyCachedDeviceDescriptor(USBUserClientAccess& platform, RegistryEntryID service,
                                             std::uint8_t* buffer, std::uint64_t bufferSize,
                                             std::uint64_t* bytesCopied) noexcept;

// One device request with both time-outs = timeoutMs. A request answered
// IOReturn::notOpen is sent once more after opening the device, which is
// closed again afterwards (`opened` = 1); the time stamps span the attempt
// whose code is returned. `bytesDone` is set on success only.
std::int32_t ioUSBDeviceRequestTimed(USBUserClientAccess& platform, RegistryEntryID service, std::uint8_t bmRequestType,
                                     std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                                     std::uint8_t* buffer, std::uint16_t wLength, std::uint32_t timeoutMs,
                                     std::uint32_t* bytesDone, std::int32_t* opened, std::uint64_t* startTime,
                                     std::uint64_t* endTime) noexcept;

// A standard GET_DESCRIPTOR of the device (wValue = type × 256 + index,
// wIndex = languageID), by the same steps, without time stamps.
std::int32_t ioUSBDeviceRequest(USBUserClientAccess& platform, RegistryEntryID service, std::uint8_t descriptorType,
                                std::uint8_t descriptorIndex, std::uint16_t languageID, std::uint8_t* buffer,
                                std::uint16_t length, std::uint32_t timeoutMs, std::uint32_t* bytesDone,
                                std::int32_t* opened) noexcept;

// Interface functions. `interfaceService` is the registry entry of an
// interface.

// Claims the interface exclusively and records its pipes (at most 32, in pipe
// order, skipping pipes whose properties can't be read; a reported maximum
// packet size of 0 is kept as 64). `context` is null on failure.
std::int32_t ioUSBOpenInterface(USBUserClientAccess& platform, RegistryEntryID interfaceService,
                                ioUSBInterfaceContext** context) noexcept;

// The number of recorded pipes (0 to 32); 0 for no context.
std::int32_t ioUSBPipeCount(const ioUSBInterfaceContext* context) noexcept;

// A recorded pipe's address, with the type, maximum packet size (as
// reported, 0 possible) and interval the system reports now.
std::int32_t ioUSBPipeProperties(ioUSBInterfaceContext* context, std::uint8_t pipeRef, std::uint8_t* address,
                                 std::uint8_t* transferType, std::uint16_t* maxPacketSize,
                                 std::uint8_t* interval) noexcept;

// Starts the reader thread, which reads every IN bulk and interrupt pipe
// continuously; returns the thread's start result. Once only.
std::int32_t ioUSBStartReader(ioUSBInterfaceContext* context, ioUSBReadCallback callback, void* refcon) noexcept;

// Writes to the OUT pipe with this endpoint address (time-outs = timeoutMs;
// a non-bulk pipe refusing the timed write with IOReturn::badArgument is
// written again untimed).
std::int32_t ioUSBWritePipe(ioUSBInterfaceContext* context, std::uint8_t address, const std::uint8_t* buffer,
                            std::uint32_t length, std::uint32_t timeoutMs, std::uint64_t* startTime,
                            std::uint64_t* endTime) noexcept;

// Reads once from the IN bulk or interrupt pipe with this endpoint address;
// refused with IOReturn::busy once the reader has started. `bytesRead` is set
// on success and on overrun only.
std::int32_t ioUSBReadPipe(ioUSBInterfaceContext* context, std::uint8_t address, std::uint8_t* buffer,
                           std::uint32_t length, std::uint32_t timeoutMs, std::uint32_t* bytesRead,
                           std::uint64_t* startTime, std::uint64_t* endTime) noexcept;

// Stops and joins the reader (pending reads are aborted and dropped),
// releases the interface and frees the context. Null does nothing. No
// callback runs after it returns.
void ioUSBCloseInterface(ioUSBInterfaceContext* context) noexcept;

}  // namespace pollwick
