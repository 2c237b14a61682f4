// The descriptor reader over a device that answers with arbitrary bytes: the
// configuration blob it holds and every GET_DESCRIPTOR reply come from the
// input. Only GET_DESCRIPTOR of types 1, 3 and 15 may be asked, at most one
// device descriptor, two BOS and 256 strings; every request gives exactly
// one blob or one error (a BOS header and the full BOS together give one).
// The input is also read as sysfs names and "version" attributes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/usb_access/descriptor_reader.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"

namespace {

using namespace pollwick;

// Replies taken from the input in turn: a control byte (bit 7: the request
// fails) and a length byte, then that many bytes (fewer at the end).
class ScriptedBackend final : public USBBackend {
 public:
  explicit ScriptedBackend(ByteSpan script) : script_(script) {}

  std::string name() const override { return "fuzz"; }
  std::vector<USBDevice> devices() override { return {}; }
  std::unique_ptr<USBDeviceEventStream> events() override { return nullptr; }
  std::optional<RegistryEntrySnapshot> registrySnapshot(std::uint64_t) override { return std::nullopt; }
  std::vector<TopologyNode> topology() override { return {}; }
  DescriptorBlobsResult cachedConfigurationDescriptors(const USBDevice&) override { return USBAccessError{}; }

  DescriptorBlobResult requestDescriptor(const USBDevice&, std::uint8_t type, std::uint8_t index, std::uint16_t,
                                         std::uint16_t length) override {
    ++requests;
    if (type != 1 && type != 3 && type != 15) std::abort();
    if (type == 1 && (index != 0 || ++deviceRequests > 1)) std::abort();
    if (type == 15 && ++bosRequests > 2) std::abort();
    if (type == 3 && ++stringRequests > 256) std::abort();
    if (script_.size() < 2) return USBAccessError{IOReturn::pipeStalled, "fuzz"};
    const bool fails = (script_[0] & 0x80) != 0;
    std::size_t count = std::min<std::size_t>({script_[1], length, script_.size() - 2});
    DescriptorBlob blob;
    blob.bytes.assign(script_.begin() + 2, script_.begin() + 2 + static_cast<std::ptrdiff_t>(count));
    script_ = script_.subspan(2 + count);
    if (fails) return USBAccessError{IOReturn::timeout, "fuzz"};
    return blob;
  }

  int requests = 0;
  int bosRequests = 0;

 private:
  ByteSpan script_;
  int deviceRequests = 0;
  int stringRequests = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan input(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)LinuxSysfs::portPath(text);
  (void)LinuxSysfs::bcdVersion(text);

  // The first byte: how much of the rest is the held configuration blob.
  const std::size_t held = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
  DescriptorBlob configuration;
  if (held > 0) configuration.bytes.assign(data + 1, data + 1 + held);
  ScriptedBackend backend(input.subspan(size == 0 ? 0 : 1 + held));
  USBDevice device;
  if (size % 2 == 0) device.usbVersion = std::uint16_t{0x0210};
  const auto outcome = DescriptorReader(backend).read(device, {configuration});
  // A BOS header followed by the full BOS is recorded once.
  const int recorded = backend.requests - (backend.bosRequests == 2 ? 1 : 0);
  if (static_cast<int>(outcome.blobs.size() + outcome.errors.size()) != recorded) std::abort();
  return 0;
}
