#pragma once

// What a client of the iPadOS driver extension PollwickUSBDriver and the
// extension agree on: service name, protocol version, selectors with their
// scalar counts, the Write approval flag, limits, asynchronous-completion
// arguments, reply layouts and the control requests passed through. The
// generated driver-extension client writes these values into its program and
// the generator refuses commands the extension would refuse. The extension
// itself is not part of Pollwick.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pollwick/capture/transfer_event.hpp"

namespace pollwick {

struct DextUserClientContract {
  DextUserClientContract() = delete;

  static constexpr std::string_view headerPath = "Drivers/PollwickUSBDriver/PollwickDriverProtocol.h";
  static constexpr std::string_view serviceName = "PollwickUSBDriver";
  static constexpr std::uint32_t version = 1;
  static constexpr std::uint32_t selectorCount = 8;
  static constexpr std::uint64_t writeFlagGateApproved = 0x1;
  // Largest Write payload, largest ControlGet wLength, capacity of the
  // GetDescriptors reply.
  static constexpr std::size_t maxPayloadLength = 4096;
  // Largest Read length and FetchReadData reply.
  static constexpr std::size_t maxReadLength = 4096;
  // Timeouts of ControlGet, Read and Write run from 1 to this many ms.
  static constexpr std::uint32_t maxTimeoutMs = 30000;
  // The Abort argument that means every pipe.
  static constexpr std::uint8_t allPipes = 0xFF;
  static constexpr std::size_t asyncArgCount = 5;
  static constexpr std::size_t descriptorHeaderSize = 12;
  static constexpr std::size_t pipeInfoSize = 8;
  // An interface has at most 15 IN and 15 OUT endpoints.
  static constexpr std::size_t maxPipeCount = 30;
  // GET_STATUS, GET_DESCRIPTOR, GET_CONFIGURATION, GET_INTERFACE.
  static constexpr std::array<std::uint8_t, 4> allowedStandardGetRequests = {0, 6, 8, 10};

  // The numbered calls of the user client (32-bit raw values).
  enum class Selector : std::uint32_t {
    getDescriptors = 0,
    listPipes = 1,
    read = 2,
    write = 3,
    abort = 4,
    close = 5,
    fetchReadData = 6,
    controlGet = 7,
  };

  // Positions of the arguments of the asynchronous completion of Read and
  // Write.
  enum class AsyncArg { selector = 0, status = 1, byteCount = 2, timestamp = 3, pipeAddress = 4 };

  // Nothing above 7.
  static std::optional<Selector> selector(std::uint32_t raw);
  static std::array<Selector, selectorCount> allSelectors();
  // 64-bit scalar inputs, in order: 0, 0, 3, 3, 1, 0, 0, 6 in case order.
  static int scalarInputCount(Selector selector);
  // Write only.
  static bool takesStructInput(Selector selector);
  // GetDescriptors, ListPipes, FetchReadData, ControlGet.
  static bool returnsStructOutput(Selector selector);
  // Read and Write complete asynchronously.
  static bool isAsync(Selector selector);
  // "GetDescriptors", "ListPipes", ... (the header prefixes kPollwickSelector).
  static std::string_view headerName(Selector selector);

  // Nothing above 4.
  static std::optional<AsyncArg> asyncArg(int raw);
  // "Selector", "Status", ... (the header prefixes kPollwickAsyncArg).
  static std::string_view headerName(AsyncArg arg);

  // A standard device-to-host request to the device, an interface or an
  // endpoint with bRequest GET_STATUS, GET_DESCRIPTOR, GET_CONFIGURATION or
  // GET_INTERFACE: the only control requests ControlGet sends.
  static bool isAllowedControlGet(const SetupPacket& setup);
};

}  // namespace pollwick
