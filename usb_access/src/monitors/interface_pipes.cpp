#include "pollwick/usb_access/interface_pipes.hpp"

#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

std::vector<InterfacePipe> recordedPipes(ioUSBInterfaceContext* context) {
  std::vector<InterfacePipe> pipes;
  const int count = ioUSBPipeCount(context);
  int seen = 0;
  for (int ref = 1; ref <= 255 && seen < count; ++ref) {
    std::uint8_t address = 0;
    std::uint8_t type = 0;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
    const std::int32_t read =
        ioUSBPipeProperties(context, static_cast<std::uint8_t>(ref), &address, &type, &maxPacketSize, &interval);
    if (read == IOReturn::badArgument) continue;  // no recorded pipe has this reference
    ++seen;
    if (read != IOReturn::success) continue;  // recorded, but its properties can't be read now
    // The transfer type code's low two bits: 0 control, 1 isochronous, 2 bulk, 3 interrupt.
    pipes.push_back(InterfacePipe{address, static_cast<TransferType>(type & 0x03), maxPacketSize, interval});
  }
  return pipes;
}

}  // namespace pollwick
