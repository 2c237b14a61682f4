#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access/native_capture_probe.hpp"

namespace pollwick {
namespace {

using Facts = NativeCaptureProbe::Facts;
using Strings = std::vector<std::string>;

const std::string kNoDevice{PlatformTexts::text(PlatformTexts::Key::nativeProbeNoCaptureDevice)};

TEST(NativeCaptureProbe, KeepsEachCaptureDeviceOnceInTheOrderFound) {
  const auto result = NativeCaptureProbe::evaluate(Facts{{"usbmon0", "usbmon2"}, {"lo", "usbmon20", "usbmon20",
                                                                                  "eth0", "usbmon0", "usbmon3"}});
  EXPECT_EQ(result.interfaces, (Strings{"usbmon0", "usbmon2", "usbmon20", "usbmon3"}));
  EXPECT_EQ(result.detail,
            "usbmon devices exist (usbmon0, usbmon2, usbmon20, usbmon3), but reading them normally needs root. "
            "Pollwick never opens them; record with Wireshark or tcpdump on usbmon and import the capture instead.");
}

TEST(NativeCaptureProbe, OnlyNamesBeginningWithTheExactPrefixCount) {
  const auto result = NativeCaptureProbe::evaluate(Facts{{}, {"USBMON1", "Usbmon2", "enusbmon", "xusbmon0"}});
  EXPECT_TRUE(result.interfaces.empty());
  EXPECT_EQ(result.detail, kNoDevice);
  EXPECT_EQ(NativeCaptureProbe::evaluate(Facts{}), result);
  EXPECT_EQ(kNoDevice,
            "No usbmon device on this computer (the usbmon module isn't loaded). Pollwick doesn't capture other "
            "programs' USB traffic; import a PCAP/PCAPNG recorded with usbmon or elsewhere.");
}

TEST(NativeCaptureProbe, ResultsHashByValue) {
  const auto a = NativeCaptureProbe::evaluate(Facts{{"usbmon1"}, {}});
  const auto b = NativeCaptureProbe::evaluate(Facts{{}, {"usbmon1"}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<NativeCaptureProbe::Result>{}(a), std::hash<NativeCaptureProbe::Result>{}(b));
  EXPECT_NE(std::hash<NativeCaptureProbe::Result>{}(a),
            std::hash<NativeCaptureProbe::Result>{}(NativeCaptureProbe::evaluate(Facts{})));
}

// Names of the entries of `folder` that something opened since the watch
// began (an open of the folder itself has no name and is left out).
Strings openedEntries(int watch) {
  Strings names;
  alignas(inotify_event) std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = read(watch, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

TEST(NativeCaptureProbe, GatherListsCaptureDevicesInNumberOrderWithoutOpeningThem) {
  testing::TemporaryFolder folder("pollwick-usbmon-");
  ASSERT_FALSE(folder.path().empty());
  for (const char* name : {"usbmon10", "usbmon2", "usbmon0", "usbmonitor", "usbmon", "hidraw0", "usbmon1x"}) {
    std::ofstream(folder.path() / name) << "x";
  }
  // A FIFO: opening it to read would block, so a probe that opens entries
  // would hang here rather than pass.
  ASSERT_EQ(mkfifo((folder.path() / "usbmon3").c_str(), 0600), 0);

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_OPEN | IN_ACCESS), 0);

  const Facts facts = NativeCaptureProbe::gather(folder.path());

  EXPECT_EQ(facts.deviceNodes, (Strings{"usbmon0", "usbmon2", "usbmon3", "usbmon10"}));
  EXPECT_TRUE(openedEntries(watch).empty());
  // The watch does see an open.
  std::ifstream(folder.path() / "hidraw0").get();
  const Strings seen = openedEntries(watch);
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "hidraw0"), static_cast<std::ptrdiff_t>(seen.size()));
  close(watch);

  // The network interfaces are the machine's; the list is read, not judged.
  const auto result = NativeCaptureProbe::evaluate(facts);
  EXPECT_EQ((Strings{result.interfaces.begin(), result.interfaces.begin() + 4}),
            (Strings{"usbmon0", "usbmon2", "usbmon3", "usbmon10"}));
}

TEST(NativeCaptureProbe, GatherTakesAMissingFolderAsEmpty) {
  testing::TemporaryFolder folder("pollwick-usbmon-");
  EXPECT_TRUE(NativeCaptureProbe::gather(folder.path() / "absent").deviceNodes.empty());
}

}  // namespace
}  // namespace pollwick
