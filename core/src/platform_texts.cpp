#include "pollwick/core/platform_texts.hpp"

#include <array>

namespace pollwick::PlatformTexts {
namespace {

constexpr std::array<Adaptation, 27> kAdaptations{{
    {Key::dataSourceIORegistryTitle, "I/O Registry", "sysfs device registry"},
    {Key::dataSourceOSCachedDescriptorTitle, "Descriptor cached by macOS", "Descriptor cached by Linux"},
    {Key::sourcePollwickRequestSummary,
     "Only the transfers Pollwick sends. Traffic from macOS drivers and other apps isn't visible.",
     "Only the transfers Pollwick sends. Traffic from kernel drivers and other apps isn't visible."},
    {Key::sourceHIDManagerTitle, "HID input reports (IOHIDManager)", "HID input reports (hidraw)"},
    {Key::sourceHIDManagerSummary,
     "Input reports macOS delivers to every HID client. Output and feature reports sent by other apps aren't "
     "visible, and the endpoint isn't reported.",
     "Input reports the kernel delivers to every hidraw reader. Output and feature reports sent by other apps "
     "aren't visible, and the endpoint isn't reported."},
    {Key::sourceInterfaceMonitorTitle, "Interface pipes (IOUSBLib)", "Interface pipes (libusb)"},
    {Key::sourceInterfaceMonitorSummary,
     "IN pipes of an interface Pollwick claimed. Fails when a macOS driver or another app owns the interface.",
     "IN pipes of an interface Pollwick claimed. Fails when a kernel driver or another app owns the interface."},
    {Key::featureExplorerEnumerateName, "List connected USB devices (IOUSBHostDevice)",
     "List connected USB devices (sysfs and udev)"},
    {Key::featureExplorerEnumerateNote,
     "Public IOKit matching on IOUSBHostDevice. Checked with a vendor-specific device behind a USB 2 / USB 3 hub "
     "(2026-11-27).",
     "Reads the USB devices in sysfs through udev, those behind hubs included."},
    {Key::featureExplorerHistoryNote,
     "Events observed while Pollwick is running. macOS doesn't report when a device was connected before launch.",
     "Events observed while Pollwick is running. Linux doesn't report when a device was connected before launch."},
    {Key::featureExplorerRegistryName, "I/O Registry properties of a device", "sysfs and udev properties of a device"},
    {Key::featureTopologyTreeName, "Logical tree from the IOUSB plane", "Logical tree from sysfs"},
    {Key::featureTopologyTreeNote,
     "Host controller → hubs → devices → interfaces, as macOS reports them. Physical port layout isn't inferred.",
     "Host controller → hubs → devices → interfaces, as sysfs reports them. Physical port layout isn't inferred."},
    {Key::featureCaptureOwnNote,
     "Checked with GET_DESCRIPTOR on a real device. Durations under ~0.1 ms suggest macOS answered from its own "
     "copy without a bus round trip. Library commands not sent yet.",
     "Records GET_DESCRIPTOR and the other requests Pollwick sends, with how long each took. Library commands not "
     "sent yet."},
    {Key::featureCaptureHIDName, "HID input reports through IOHIDManager (non-exclusive)",
     "HID input reports through hidraw (non-exclusive)"},
    {Key::featureCaptureHIDNote,
     "Real input reports macOS delivers. Endpoint is taken from the configuration descriptor. Keyboards need "
     "Input Monitoring. Not checked on real hardware yet.",
     "Real input reports the kernel delivers. Endpoint is taken from the configuration descriptor. Keyboards need "
     "read access to their hidraw node. Not checked on real hardware yet."},
    {Key::featureCaptureInterfaceName, "Claim an interface and read its IN pipes (IOUSBLib)",
     "Claim an interface and read its IN pipes (libusb)"},
    {Key::featureCaptureOSName, "Capture all USB traffic of other apps on the Mac",
     "Capture all USB traffic of other apps on this computer"},
    {Key::featureCaptureOSNote,
     "macOS has no public API for this and Pollwick doesn't require disabling SIP. Record on Windows/Linux and "
     "import, or use analyzer hardware.",
     "Pollwick doesn't record other programs' traffic itself. Record with usbmon (for example in Wireshark) and "
     "import, or use analyzer hardware."},
    {Key::featureCaptureNativeName, "Native passive USB capture on macOS (XHC packet interfaces)",
     "Native passive USB capture (usbmon)"},
    {Key::featureCaptureNativeNote,
     "Pollwick checks whether XHC interfaces exist and says so. Reading them needs root and SIP turned off "
     "(macOS 11+); none existed on the Apple Silicon Mac it was checked on (macOS 27, 2026-11-28).",
     "Pollwick checks whether usbmon devices exist and says so, but never opens them: reading them needs root."},
    {Key::featurePowerPDNote, "Not available through public macOS APIs for arbitrary devices.",
     "Not available through the kernel's USB interfaces for arbitrary devices."},
    {Key::gateHIDInterface, "HID reports need an interface macOS bound a HID driver to.",
     "HID reports need an interface the kernel bound a HID driver to."},
    {Key::accessNotPrivilegedMeaning, "macOS refused access (not privileged).",
     "Linux refused access (no permission for the device node)."},
    {Key::accessNotOpenMeaning, "The device isn't open; macOS requires opening it for this request.",
     "The device isn't open; Linux requires opening it for this request."},
    {Key::accessUnlistedCodeMeaning, "IOKit error.", "USB access error."},
    {Key::claimRefusalHub, "Pollwick doesn't claim hub interfaces; macOS manages hubs.",
     "Pollwick doesn't claim hub interfaces; the kernel manages hubs."},
}};

constexpr bool inKeyOrder() {
  for (std::size_t i = 0; i < kAdaptations.size(); ++i) {
    if (static_cast<std::size_t>(kAdaptations[i].key) != i) return false;
  }
  return true;
}
static_assert(inKeyOrder(), "one adaptation per key, in key order");

}  // namespace

std::span<const Adaptation> all() { return kAdaptations; }

std::string_view text(Key key) { return kAdaptations[static_cast<std::size_t>(key)].onLinux; }

}  // namespace pollwick::PlatformTexts
