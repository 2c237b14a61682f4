#include "pollwick/capture_files/link_layer_decoders.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/capture_files/capture_bytes.hpp"

namespace pollwick {

namespace {

// A header field known to lie inside the packet.
std::uint64_t headerField(ByteSpan packet, std::int64_t offset, std::int64_t width, bool bigEndian = false) {
  return readUnsigned(packet, offset, width, bigEndian).value();
}

// Transfer types by their code: USBPcap and usbmon share one numbering;
// USB on Darwin numbers them as TransferType does.
using TypeCodes = std::array<TransferType, 4>;
constexpr TypeCodes hostTypeCodes{TransferType::isochronous, TransferType::interrupt, TransferType::control,
                                  TransferType::bulk};
constexpr TypeCodes darwinTypeCodes{TransferType::control, TransferType::isochronous, TransferType::bulk,
                                    TransferType::interrupt};

std::optional<TransferType> transferTypeOf(const TypeCodes& codes, std::uint64_t code) {
  if (code >= codes.size()) return std::nullopt;
  return codes[code];
}

void setStatus(Fragment& f, StatusMeaning meaning, std::int64_t code) {
  f.status = meaning.status;
  f.statusText = std::move(meaning.text);
  f.statusCode = code;
}

// "<bus>:<address>" and "Bus <bus> · Device <address>".
void setBusDevice(Fragment& f, std::uint64_t bus, std::uint64_t address) {
  f.deviceKey = fmt::format("{}:{}", bus, address);
  f.deviceLabel = fmt::format("Bus {} \xC2\xB7 Device {}", bus, address);
}

struct CodeRow {
  std::uint32_t code;
  CompletionStatus status;
  std::string_view text;
};

constexpr std::array<CodeRow, 21> usbdStatuses{{
    {0x00000000, CompletionStatus::success, "USBD_STATUS_SUCCESS"},
    {0xC0000001, CompletionStatus::error, "USBD_STATUS_CRC"},
    {0xC0000002, CompletionStatus::error, "USBD_STATUS_BTSTUFF"},
    {0xC0000003, CompletionStatus::error, "USBD_STATUS_DATA_TOGGLE_MISMATCH"},
    {0xC0000004, CompletionStatus::stall, "USBD_STATUS_STALL_PID"},
    {0xC0000005, CompletionStatus::timeout, "USBD_STATUS_DEV_NOT_RESPONDING"},
    {0xC0000006, CompletionStatus::error, "USBD_STATUS_PID_CHECK_FAILURE"},
    {0xC0000007, CompletionStatus::error, "USBD_STATUS_UNEXPECTED_PID"},
    {0xC0000008, CompletionStatus::overrun, "USBD_STATUS_DATA_OVERRUN"},
    {0xC0000009, CompletionStatus::error, "USBD_STATUS_DATA_UNDERRUN"},
    {0xC000000C, CompletionStatus::overrun, "USBD_STATUS_BUFFER_OVERRUN"},
    {0xC000000D, CompletionStatus::error, "USBD_STATUS_BUFFER_UNDERRUN"},
    {0xC000000F, CompletionStatus::error, "USBD_STATUS_NOT_ACCESSED"},
    {0xC0000010, CompletionStatus::error, "USBD_STATUS_FIFO"},
    {0xC0000011, CompletionStatus::error, "USBD_STATUS_XACT_ERROR"},
    {0xC0000012, CompletionStatus::error, "USBD_STATUS_BABBLE_DETECTED"},
    {0xC0000013, CompletionStatus::error, "USBD_STATUS_DATA_BUFFER_ERROR"},
    {0xC0000030, CompletionStatus::stall, "USBD_STATUS_ENDPOINT_HALTED"},
    {0xC0006000, CompletionStatus::timeout, "USBD_STATUS_TIMEOUT"},
    {0xC0007000, CompletionStatus::error, "USBD_STATUS_DEVICE_GONE"},
    {0xC0010000, CompletionStatus::cancelled, "USBD_STATUS_CANCELED"},
}};

// Linux URB statuses; the texts are the errno symbols with a minus sign.
struct URBRow {
  std::int32_t code;
  CompletionStatus status;
  std::string_view text;
};

constexpr std::array<URBRow, 13> urbStatuses{{
    {0, CompletionStatus::success, "0"},
    {-2, CompletionStatus::cancelled, "-ENOENT"},
    {-18, CompletionStatus::error, "-EXDEV"},
    {-19, CompletionStatus::error, "-ENODEV"},
    {-32, CompletionStatus::stall, "-EPIPE"},
    {-71, CompletionStatus::error, "-EPROTO"},
    {-75, CompletionStatus::overrun, "-EOVERFLOW"},
    {-84, CompletionStatus::error, "-EILSEQ"},
    {-104, CompletionStatus::cancelled, "-ECONNRESET"},
    {-108, CompletionStatus::cancelled, "-ESHUTDOWN"},
    {-110, CompletionStatus::timeout, "-ETIMEDOUT"},
    {-115, CompletionStatus::error, "-EINPROGRESS"},
    {-121, CompletionStatus::error, "-EREMOTEIO"},
}};

constexpr std::array<CodeRow, 7> ioReturnStatuses{{
    {0x00000000, CompletionStatus::success, "kIOReturnSuccess"},
    {0xE00002D6, CompletionStatus::timeout, "kIOReturnTimeout"},
    {0xE00002E7, CompletionStatus::error, "kIOReturnUnderrun"},
    {0xE00002E8, CompletionStatus::overrun, "kIOReturnOverrun"},
    {0xE00002EB, CompletionStatus::cancelled, "kIOReturnAborted"},
    {0xE00002ED, CompletionStatus::error, "kIOReturnNotResponding"},
    {0xE000404F, CompletionStatus::stall, "kIOUSBPipeStalled"},
}};

template <std::size_t N>
const CodeRow* findCode(const std::array<CodeRow, N>& rows, std::uint32_t code) {
  for (const CodeRow& row : rows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

std::uint8_t hostTransferTypeCode(TransferType type) {
  for (std::size_t code = 0; code < hostTypeCodes.size(); ++code) {
    if (hostTypeCodes[code] == type) return static_cast<std::uint8_t>(code);
  }
  return 0;  // every type has a code
}

StatusMeaning usbdStatus(std::uint32_t code) {
  if (const CodeRow* row = findCode(usbdStatuses, code)) return {row->status, std::string(row->text)};
  return {CompletionStatus::error, fmt::format("USBD_STATUS 0x{:08X}", code)};
}

StatusMeaning linuxURBStatus(std::int32_t code) {
  for (const URBRow& row : urbStatuses) {
    if (row.code == code) return {row.status, std::string(row.text)};
  }
  return {CompletionStatus::error, fmt::format("{}", code)};
}

StatusMeaning ioReturnStatus(std::uint32_t code) {
  if (const CodeRow* row = findCode(ioReturnStatuses, code)) return {row->status, std::string(row->text)};
  return {CompletionStatus::error, fmt::format("IOReturn 0x{:08X}", code)};
}

DecodeOutcome decodeUSBPcap(std::optional<std::int64_t> timestamp, ByteSpan packet, std::int64_t originalLength) {
  constexpr std::int64_t baseHeader = 27;
  const auto size = static_cast<std::int64_t>(packet.size());
  if (size < baseHeader) return DecodeOutcome::shortHeader();
  const auto headerLength = static_cast<std::int64_t>(headerField(packet, 0, 2));
  if (headerLength < baseHeader || headerLength > size) return DecodeOutcome::shortHeader();
  const std::uint64_t typeCode = headerField(packet, 22, 1);
  if (typeCode >= 4) return DecodeOutcome::notTransfer();

  const std::uint64_t irp = headerField(packet, 2, 8);
  const auto usbd = static_cast<std::uint32_t>(headerField(packet, 10, 4));
  const bool completion = (headerField(packet, 16, 1) & 0x01) != 0;
  const std::uint64_t bus = headerField(packet, 17, 2);
  const std::uint64_t address = headerField(packet, 19, 2);
  const auto endpoint = static_cast<std::uint8_t>(headerField(packet, 21, 1));
  const auto dataLength = static_cast<std::int64_t>(headerField(packet, 23, 4));
  const auto type = transferTypeOf(hostTypeCodes, typeCode);

  // The control stage byte exists only in the longer control header.
  std::uint64_t stage = 0;
  if (type == TransferType::control) {
    if (headerLength < baseHeader + 1) return DecodeOutcome::shortHeader();
    stage = headerField(packet, 27, 1);
    if (stage >= 4) return DecodeOutcome::notTransfer();
  }

  const auto onWire = std::max<std::int64_t>(0, originalLength - headerLength);
  const auto present = std::min(dataLength, size - headerLength);  // the slice's length
  const std::int64_t dataOriginal = std::max(present, std::min(dataLength, onWire));
  auto payload = [&] { return sliceBytes(packet, headerLength, dataLength); };

  Fragment f;
  f.key = fmt::format("usbpcap:{}:{}", bus, irp);
  f.isCompletion = completion;
  f.startsTransfer = !completion;
  f.isFinal = completion;
  f.timestamp = timestamp;
  setBusDevice(f, bus, address);
  f.endpoint = endpoint;
  f.transferType = type;
  if (completion) {
    setStatus(f, usbdStatus(usbd), usbd);
    f.actualFromCompletionData = true;
  }

  if (type == TransferType::control) {
    switch (stage) {
      case 0: {  // setup: the slice starts with the setup stage
        const auto setupBytes = static_cast<std::size_t>(std::min<std::int64_t>(present, 8));
        f.setup = SetupPacket::fromBytes(packet.subspan(static_cast<std::size_t>(headerLength), setupBytes));
        if (!f.setup) return DecodeOutcome::shortHeader();
        f.isFinal = false;
        // USBPcap writes the data of a control OUT request behind its setup
        // stage, in the same packet: it is the transfer's payload.
        if (dataOriginal >= 9 && f.setup->direction() == TransferDirection::hostToDevice) {
          f.data = sliceBytes(packet, headerLength + 8, dataLength - 8);
          f.dataOriginal = std::max(dataOriginal - 8, static_cast<std::int64_t>(f.data->size()));
        }
        return DecodeOutcome::fragment(std::move(f));
      }
      case 1:  // data
        f.startsTransfer = false;
        f.isFinal = false;
        break;
      default:  // status, complete
        f.startsTransfer = false;
        break;
    }
    if (dataLength != 0) {
      f.data = payload();
      f.dataOriginal = dataOriginal;
    }
    return DecodeOutcome::fragment(std::move(f));
  }

  if (dataLength != 0) {
    f.data = payload();
    f.dataOriginal = dataOriginal;
  }
  if (!completion && (endpoint & 0x80) == 0) f.requested = dataLength;
  return DecodeOutcome::fragment(std::move(f));
}

DecodeOutcome decodeUsbmon(bool bigEndian, std::optional<std::int64_t> timestamp, ByteSpan packet,
                           bool memoryMapped) {
  const std::int64_t headerLength = memoryMapped ? 64 : 48;
  const auto size = static_cast<std::int64_t>(packet.size());
  if (size < headerLength) return DecodeOutcome::shortHeader();
  const auto read = [&](std::int64_t offset, std::int64_t width) {
    return headerField(packet, offset, width, bigEndian);
  };

  const std::uint64_t event = read(8, 1);
  if (event != 'S' && event != 'C' && event != 'E') return DecodeOutcome::notTransfer();
  const bool submit = event == 'S';
  const std::uint64_t urb = read(0, 8);
  const auto type = transferTypeOf(hostTypeCodes, read(9, 1));
  const auto endpoint = static_cast<std::uint8_t>(read(10, 1));
  const std::uint64_t address = read(11, 1);
  const std::uint64_t bus = read(12, 2);
  const bool setupValid = read(14, 1) == 0;
  const bool hasData = read(15, 1) == 0;
  const auto status = static_cast<std::int32_t>(static_cast<std::uint32_t>(read(28, 4)));
  const auto length = static_cast<std::int64_t>(read(32, 4));
  const auto captured = static_cast<std::int64_t>(read(36, 4));

  std::int64_t payloadOffset = headerLength;
  if (memoryMapped && type == TransferType::isochronous) {
    // Isochronous descriptors of 16 bytes each precede the data; their count
    // is bounded by the packet before it is multiplied.
    const auto descriptors = static_cast<std::int64_t>(read(60, 4));
    payloadOffset = 64 + 16 * std::min(descriptors, size / 16 + 1);
  }

  Fragment f;
  f.key = fmt::format("usbmon:{}:{}", bus, urb);
  f.isCompletion = !submit;
  f.startsTransfer = submit;
  f.isFinal = !submit;
  f.timestamp = timestamp;
  setBusDevice(f, bus, address);
  f.endpoint = endpoint;
  f.transferType = type;
  if (hasData) {
    f.data = sliceBytes(packet, payloadOffset, captured);
    f.dataOriginal = std::max({static_cast<std::int64_t>(f.data->size()), captured, length});
  }
  if (submit) {
    f.requested = length;
    if (type == TransferType::control && setupValid) f.setup = SetupPacket::fromBytes(packet.subspan(40, 8));
  } else {
    if (event == 'C') f.actual = length;
    setStatus(f, linuxURBStatus(status), status);
  }
  return DecodeOutcome::fragment(std::move(f));
}

DecodeOutcome decodeUSBDarwin(std::optional<std::int64_t> timestamp, ByteSpan packet, std::int64_t originalLength) {
  constexpr std::int64_t minimumHeader = 32;
  const auto size = static_cast<std::int64_t>(packet.size());
  if (size < minimumHeader) return DecodeOutcome::shortHeader();
  const auto headerLength = static_cast<std::int64_t>(headerField(packet, 2, 1));
  if (headerLength < minimumHeader || headerLength > size) return DecodeOutcome::shortHeader();
  const std::uint64_t request = headerField(packet, 3, 1);
  if (request > 1) return DecodeOutcome::notTransfer();
  const bool completion = request == 1;
  const auto ioLength = static_cast<std::int64_t>(headerField(packet, 4, 4));
  const auto ioStatus = static_cast<std::uint32_t>(headerField(packet, 8, 4));
  const std::uint64_t io = headerField(packet, 16, 8);
  const auto location = static_cast<std::uint32_t>(headerField(packet, 24, 4));
  const auto address = static_cast<unsigned>(headerField(packet, 29, 1));
  const auto endpoint = static_cast<std::uint8_t>(headerField(packet, 30, 1));
  const auto type = transferTypeOf(darwinTypeCodes, headerField(packet, 31, 1));

  const ByteSpan area = packet.subspan(static_cast<std::size_t>(headerLength));
  const auto areaCount = static_cast<std::int64_t>(area.size());
  const std::int64_t dataOriginal = std::max(areaCount, originalLength - headerLength);

  Fragment f;
  f.key = fmt::format("darwin:{}", io);
  f.isCompletion = completion;
  f.startsTransfer = !completion;
  f.isFinal = completion;
  f.timestamp = timestamp;
  f.deviceKey = fmt::format("0x{:08X}:{}", location, address);
  f.deviceLabel = fmt::format("Location 0x{:08X} \xC2\xB7 Device {}", location, address);
  f.endpoint = endpoint;
  f.transferType = type;

  if (completion || type != TransferType::control) {
    if (completion) {
      f.actual = ioLength;
      setStatus(f, ioReturnStatus(ioStatus), ioStatus);
    } else {
      f.requested = ioLength;
    }
    if (dataOriginal > 0) {
      f.data = Bytes(area.begin(), area.end());
      f.dataOriginal = dataOriginal;
    }
    return DecodeOutcome::fragment(std::move(f));
  }

  // A control submit: the area starts with the setup stage.
  f.setup = SetupPacket::fromBytes(area);
  if (!f.setup) return DecodeOutcome::shortHeader();
  if (dataOriginal >= 9) {
    const ByteSpan rest = area.subspan(8);
    f.data = Bytes(rest.begin(), rest.end());
    f.dataOriginal = std::max(dataOriginal - 8, static_cast<std::int64_t>(rest.size()));
  }
  return DecodeOutcome::fragment(std::move(f));
}

std::optional<DecodeOutcome> decodeRawPacket(const RawPacket& packet) { return decodePacket(PacketView::of(packet)); }

std::optional<DecodeOutcome> decodePacket(const PacketView& packet) {
  switch (packet.linkType) {
    case USBLinkType::usbPcap:
      return decodeUSBPcap(packet.timestamp, packet.data, packet.originalLength);
    case USBLinkType::usbLinux:
      return decodeUsbmon(packet.bigEndian, packet.timestamp, packet.data, false);
    case USBLinkType::usbLinuxMemoryMapped:
      return decodeUsbmon(packet.bigEndian, packet.timestamp, packet.data, true);
    case USBLinkType::usbDarwin:
      return decodeUSBDarwin(packet.timestamp, packet.data, packet.originalLength);
    default:
      return std::nullopt;
  }
}

}  // namespace pollwick
