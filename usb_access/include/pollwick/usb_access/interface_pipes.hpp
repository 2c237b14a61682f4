#pragma once

// The pipe table of an interface opened through the I/O layer (iousb.hpp),
// read the one way every user of an opened interface reads it.

#include <cstdint>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/usb_access/iousb.hpp"

namespace pollwick {

struct InterfacePipe {
  std::uint8_t address = 0;  // bit 7 set for IN
  TransferType type = TransferType::control;
  std::int64_t maxPacketSize = 0;  // as the interface reports it, possibly 0
  std::int64_t interval = 0;
  friend bool operator==(const InterfacePipe&, const InterfacePipe&) = default;
};

// The context's pipes in pipe-reference order. The context keeps each pipe
// under the interface's own reference and leaves out those it could not
// read at the claim, so the references may have gaps (ref 1 missing, ref 2
// present): every reference is looked at until each recorded pipe has been
// seen, not only 1 to the pipe count. A recorded pipe whose properties can't
// be read now is left out. Empty for no context.
std::vector<InterfacePipe> recordedPipes(ioUSBInterfaceContext* context);

}  // namespace pollwick
