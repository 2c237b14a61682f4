#pragma once

// Whether this computer offers passive capture of other programs' USB
// traffic, and the sentence that explains it to the user. On Linux that
// capture is usbmon: its character devices (/dev/usbmon0, /dev/usbmon1, ...)
// exist once the usbmon module is loaded, and reading them normally needs
// root. Pollwick only looks whether they exist; it never opens or reads them.
//
// The probe is split in two so the answer stays a pure function: `gather`
// lists names from the system (a directory listing and the network
// interface list, nothing else), `evaluate` turns them into the result.
// The workspace runs the probe once when it starts and keeps the result.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pollwick {

struct NativeCaptureProbe {
  struct Result {
    // The names of the capture devices found, each once, in the order found.
    std::vector<std::string> interfaces;
    // The sentence that explains what they mean.
    std::string detail;

    friend bool operator==(const Result&, const Result&) = default;
  };

  // The names the probe looks at.
  struct Facts {
    // Entries of the device folder named "usbmon" and a decimal number,
    // in number order (usbmon2 before usbmon10). Listed, never opened.
    std::vector<std::string> deviceNodes;
    // The machine's network interface names, one per address (so a name
    // can repeat), in the order the system lists them.
    std::vector<std::string> networkInterfaces;

    friend bool operator==(const Facts&, const Facts&) = default;
  };

  // Lists `deviceFolder` (its entries' names only) and the network
  // interfaces. A folder or interface list that cannot be read counts as
  // empty. Never opens a device node.
  static Facts gather(const std::filesystem::path& deviceFolder = "/dev");
  // The names that begin with "usbmon" (case-sensitive), device nodes
  // first, then network interfaces, each name once; and the sentence.
  // Pure; never fails.
  static Result evaluate(const Facts& facts);
  // evaluate(gather()).
  static Result run();
};

std::size_t hashValue(const NativeCaptureProbe::Result& r);

}  // namespace pollwick

template <>
struct std::hash<pollwick::NativeCaptureProbe::Result> {
  std::size_t operator()(const pollwick::NativeCaptureProbe::Result& r) const { return pollwick::hashValue(r); }
};
