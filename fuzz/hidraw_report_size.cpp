// Reads arbitrary bytes as a HID report descriptor the way the hidraw HID
// manager sizes its report buffers: never a crash, never more than the
// kernel's largest report, never less than one byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pollwick/usb_access/hidraw_hid_access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pollwick::ByteSpan bytes(data, size);
  const auto largest = pollwick::Hidraw::maxInputReportSize(bytes);
  if (largest && (*largest < 1 || *largest > 16384)) std::abort();
  (void)pollwick::Hidraw::usesReportIDs(bytes);
  return 0;
}
