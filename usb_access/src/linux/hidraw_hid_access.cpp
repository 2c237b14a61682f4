#include "pollwick/usb_access/hidraw_hid_access.hpp"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_decoding/hid.hpp"

namespace pollwick {

namespace {

// The largest report the kernel hands over (HID_MAX_BUFFER_SIZE).
constexpr std::size_t kMaxReport = 16384;
// The largest report descriptor (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::uint64_t kMaxDescriptor = 4096;

std::uint64_t monotonicNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The (prefix, data) of every short item of a report descriptor in order, as
// the report parser reads them.
template <class Visit>
void visitItems(ByteSpan reportDescriptor, Visit&& visit) {
  const ParsedDescriptor parsed = HIDReportParser::parse(ByteReader(reportDescriptor));
  std::vector<const ParsedDescriptor*> stack;
  for (auto it = parsed.children.rbegin(); it != parsed.children.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const ParsedDescriptor* item = stack.back();
    stack.pop_back();
    std::optional<std::uint64_t> prefix;
    std::uint64_t data = 0;
    for (const auto& field : item->fields) {
      if (field.name == "Prefix") prefix = field.rawValue;
      if (field.name == "Data" && field.rawValue) data = *field.rawValue;
    }
    if (prefix) visit(static_cast<std::uint8_t>(*prefix & 0xFC), data);
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) stack.push_back(&*it);
  }
}

constexpr std::uint8_t kInput = 0x80;
constexpr std::uint8_t kReportSize = 0x74;
constexpr std::uint8_t kReportID = 0x84;
constexpr std::uint8_t kReportCount = 0x94;
constexpr std::uint8_t kPush = 0xA4;
constexpr std::uint8_t kPop = 0xB4;

}  // namespace

namespace Hidraw {

std::optional<std::int64_t> maxInputReportSize(ByteSpan reportDescriptor) {
  struct Globals {
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::uint64_t id = 0;
  };
  Globals globals;
  std::vector<Globals> pushed;
  std::map<std::uint64_t, std::uint64_t> bitsByReport;
  bool numbered = false;
  visitItems(reportDescriptor, [&](std::uint8_t item, std::uint64_t data) {
    switch (item) {
      case kReportSize: globals.size = data; break;
      case kReportCount: globals.count = data; break;
      case kReportID:
        globals.id = data;
        numbered = true;
        break;
      case kPush:
        if (pushed.size() < 64) pushed.push_back(globals);
        break;
      case kPop:
        if (!pushed.empty()) {
          globals = pushed.back();
          pushed.pop_back();
        }
        break;
      case kInput: {
        // Sizes and counts are at most 32 bits each: the product fits.
        const std::uint64_t bits = (globals.size & 0xFFFFFFFF) * (globals.count & 0xFFFFFFFF);
        auto& total = bitsByReport[globals.id];
        total = std::min<std::uint64_t>(total + bits, std::uint64_t{1} << 62);
        break;
      }
      default: break;
    }
  });
  if (bitsByReport.empty()) return std::nullopt;
  std::uint64_t largest = 0;
  for (const auto& [id, bits] : bitsByReport) largest = std::max(largest, (bits + 7) / 8);
  const std::uint64_t bytes = std::min<std::uint64_t>(largest + (numbered ? 1 : 0), kMaxReport);
  if (bytes == 0) return std::nullopt;  // input items of no bits at all
  return static_cast<std::int64_t>(bytes);
}

bool usesReportIDs(ByteSpan reportDescriptor) {
  bool numbered = false;
  visitItems(reportDescriptor, [&](std::uint8_t item, std::uint64_t) { numbered = numbered || item == kReportID; });
  return numbered;
}

std::vector<HidrawNode> sysfsNodes(const std::filesystem::path& classFolder,
                                   const std::filesystem::path& deviceFolder) {
  std::vector<HidrawNode> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(classFolder, ec)) {
    try {
      HidrawNode node;
      node.node = deviceFolder / entry.path().filename();
      std::error_code resolved;
      node.sysfsPath = std::filesystem::canonical(entry.path(), resolved);
      if (resolved) node.sysfsPath.clear();
      // The HID device the node belongs to: its "device" link, or where
      // sysfs has none (a mocked sysfs), the folder the node sits in, as
      // the kernel lays it out (<HID device>/hidraw/hidrawN).
      std::filesystem::path hidDevice = entry.path() / "device";
      std::error_code linked;
      if (!std::filesystem::is_directory(hidDevice, linked) && !node.sysfsPath.empty()) {
        hidDevice = node.sysfsPath.parent_path().parent_path();
      }
      const Bytes uevent = readFileLimited(hidDevice / "uevent", 65536);
      const std::string_view text(reinterpret_cast<const char*>(uevent.data()), uevent.size());
      // HID_ID=0003:00001209:00000001 (bus, vendor, product).
      const auto at = text.find("HID_ID=");
      if (at == std::string_view::npos) continue;
      const std::string_view id = text.substr(at + 7, text.find('\n', at) - at - 7);
      const auto first = id.find(':');
      const auto second = id.find(':', first + 1);
      if (first == std::string_view::npos || second == std::string_view::npos) continue;
      if (id.substr(0, first) != "0003") continue;  // USB only
      std::uint32_t vendor = 0;
      std::uint32_t product = 0;
      const std::string_view v = id.substr(first + 1, second - first - 1);
      const std::string_view p = id.substr(second + 1);
      if (std::from_chars(v.data(), v.data() + v.size(), vendor, 16).ec != std::errc{}) continue;
      if (std::from_chars(p.data(), p.data() + p.size(), product, 16).ec != std::errc{}) continue;
      node.vendorID = static_cast<std::uint16_t>(vendor);
      node.productID = static_cast<std::uint16_t>(product);
      node.reportDescriptor = readFileLimited(hidDevice / "report_descriptor", kMaxDescriptor);
      nodes.push_back(std::move(node));
    } catch (const std::exception&) {
      continue;  // gone or unreadable: not listed
    }
  }
  std::sort(nodes.begin(), nodes.end(), [](const HidrawNode& a, const HidrawNode& b) { return a.node < b.node; });
  return nodes;
}

}  // namespace Hidraw

bool HidrawNode::belongsTo(const HIDMatching& matching) const {
  if (matching.vendorID && *matching.vendorID != vendorID) return false;
  if (matching.productID && *matching.productID != productID) return false;
  if (matching.portPath && !sysfsPath.empty()) {
    // The USB device's folder is named by its port path ("1-2.19"), a name
    // no other device of the system has.
    return std::any_of(sysfsPath.begin(), sysfsPath.end(),
                       [&](const std::filesystem::path& part) { return part == *matching.portPath; });
  }
  if (matching.locationID && locationID != matching.locationID) return false;
  return true;
}

namespace {

// One open hidraw node.
class HidrawDevice final : public PlatformHIDDevice {
 public:
  HidrawDevice(HidrawNode node, int fd)
      : node_(std::move(node)),
        fd_(fd),
        numbered_(Hidraw::usesReportIDs(node_.reportDescriptor)),
        maxInput_(Hidraw::maxInputReportSize(node_.reportDescriptor)) {}
  ~HidrawDevice() override { closeNode(); }

  void closeNode() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    callback_ = nullptr;
  }

  int fd() const { return fd_; }  // fixed while the manager's reader runs

  std::optional<PropertyValue> property(std::string_view key) override {
    if (key == RegistryKey::maxInputReportSize && maxInput_) return PropertyValue{PropertyValue::Number{*maxInput_}};
    if (key == RegistryKey::reportDescriptor) return PropertyValue{node_.reportDescriptor};
    if (key == RegistryKey::hidVendorID) return PropertyValue{PropertyValue::Number{std::int64_t{node_.vendorID}}};
    if (key == RegistryKey::hidProductID) return PropertyValue{PropertyValue::Number{std::int64_t{node_.productID}}};
    if (key == RegistryKey::hidLocationID && node_.locationID) {
      return PropertyValue{PropertyValue::Number{std::int64_t{*node_.locationID}}};
    }
    return std::nullopt;
  }

  std::optional<RegistryEntryID> service() override { return node_.service; }

  void registerInputReportCallback(std::span<std::uint8_t> buffer, HIDInputReportCallback callback,
                                   void* context) override {
    std::lock_guard lock(mutex_);
    buffer_ = buffer;
    callback_ = callback;
    context_ = context;
  }

  std::int32_t setReport(HIDReportType type, std::uint32_t reportID, ByteSpan data) override {
    // hidraw wants the report number first, 0 for an unnumbered report.
    Bytes buffer;
    buffer.reserve(data.size() + 1);
    if (reportID == 0) buffer.push_back(0);
    buffer.insert(buffer.end(), data.begin(), data.end());
    if (buffer.size() > kMaxReport) return IOReturn::badArgument;
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return IOReturn::noDevice;
    ssize_t done = -1;
    if (type == HIDReportType::feature) {
      done = ::ioctl(fd_, HIDIOCSFEATURE(buffer.size()), buffer.data());
    } else if (type == HIDReportType::output) {
      done = ::write(fd_, buffer.data(), buffer.size());
    } else {
      return IOReturn::unsupported;
    }
    return done < 0 ? PlatformResults::fromErrno(errno) : IOReturn::success;
  }

  std::int32_t getReport(HIDReportType type, std::uint32_t reportID, std::span<std::uint8_t> buffer,
                         std::size_t& length) override {
    const std::size_t room = std::min({length, buffer.size(), kMaxReport});
    length = 0;
    if (room == 0) return IOReturn::badArgument;
    Bytes request(room, 0);
    request[0] = static_cast<std::uint8_t>(reportID & 0xFF);
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return IOReturn::noDevice;
    int done = -1;
    switch (type) {
      case HIDReportType::feature: done = ::ioctl(fd_, HIDIOCGFEATURE(request.size()), request.data()); break;
#ifdef HIDIOCGINPUT
      case HIDReportType::input: done = ::ioctl(fd_, HIDIOCGINPUT(request.size()), request.data()); break;
#endif
#ifdef HIDIOCGOUTPUT
      case HIDReportType::output: done = ::ioctl(fd_, HIDIOCGOUTPUT(request.size()), request.data()); break;
#endif
      default: return IOReturn::unsupported;
    }
    if (done < 0) return PlatformResults::fromErrno(errno);
    // The kernel puts the report number first; an unnumbered report's 0 is
    // not part of it.
    std::size_t begin = reportID == 0 && done > 0 ? 1 : 0;
    const std::size_t count = std::min(static_cast<std::size_t>(done), room) - begin;
    std::memcpy(buffer.data(), request.data() + begin, count);
    length = count;
    return IOReturn::success;
  }

  // Hands one report read from the node to the registered callback (on the
  // manager's queue).
  void deliver(const Bytes& report, std::uint64_t timestamp) {
    HIDInputReportCallback callback = nullptr;
    void* context = nullptr;
    std::span<std::uint8_t> buffer;
    {
      std::lock_guard lock(mutex_);
      if (callback_ == nullptr) return;
      callback = callback_;
      context = context_;
      buffer = buffer_;
    }
    const std::size_t length = std::min(buffer.size(), report.size());
    if (length > 0) std::memcpy(buffer.data(), report.data(), length);
    const std::uint32_t reportID = numbered_ && !report.empty() ? report[0] : 0;
    callback(context, IOReturn::success, this, HIDReportType::input, reportID, buffer.data(), length, timestamp);
  }

 private:
  const HidrawNode node_;
  int fd_;
  const bool numbered_;
  const std::optional<std::int64_t> maxInput_;
  std::mutex mutex_;
  HIDInputReportCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::span<std::uint8_t> buffer_;
};

class HidrawManager final : public HIDManager {
 public:
  explicit HidrawManager(HidrawFinder finder) : finder_(std::move(finder)) {}
  ~HidrawManager() override { (void)close(); }

  void setDeviceMatching(const HIDMatching& matching) override { matching_ = matching; }
  void setDispatchQueue(std::shared_ptr<Executor> queue) override { queue_ = std::move(queue); }

  std::int32_t open() override {
    if (!devices_.empty()) return IOReturn::success;
    std::vector<HidrawNode> nodes;
    try {
      nodes = finder_();
    } catch (const std::exception&) {
      return IOReturn::error;
    }
    for (auto& node : nodes) {
      if (!node.belongsTo(matching_)) continue;
      const int fd = ::open(node.node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        const int error = errno;
        devices_.clear();
        return PlatformResults::fromErrno(error);
      }
      devices_.push_back(std::make_shared<HidrawDevice>(std::move(node), fd));
    }
    return IOReturn::success;
  }

  std::vector<std::shared_ptr<PlatformHIDDevice>> copyDevices() override {
    return {devices_.begin(), devices_.end()};
  }

  void activate() override {
    if (reader_.joinable() || devices_.empty() || !queue_) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    reader_ = std::thread([devices = devices_, queue = queue_, wake = wake_] { readLoop(devices, queue, wake); });
  }

  std::int32_t close() override {
    if (reader_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      reader_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    const bool wasOpen = !devices_.empty();
    for (const auto& device : devices_) device->closeNode();
    devices_.clear();
    return wasOpen ? IOReturn::success : IOReturn::notOpen;
  }

 private:
  static void readLoop(const std::vector<std::shared_ptr<HidrawDevice>>& devices,
                       const std::shared_ptr<Executor>& queue, int wake) {
    std::vector<pollfd> fds;
    fds.push_back({wake, POLLIN, 0});
    for (const auto& device : devices) fds.push_back({device->fd(), POLLIN, 0});
    Bytes buffer(kMaxReport);
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
          fds[i].fd = -1;  // the device went: stop waiting on it
          continue;
        }
        const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
        if (n <= 0) continue;
        const std::uint64_t timestamp = monotonicNanoseconds();
        Bytes report(buffer.begin(), buffer.begin() + n);
        std::weak_ptr<HidrawDevice> device = devices[i - 1];
        (void)queue->post([device, report = std::move(report), timestamp] {
          if (const auto d = device.lock()) d->deliver(report, timestamp);
        });
      }
    }
  }

  HidrawFinder finder_;
  HIDMatching matching_;
  std::shared_ptr<Executor> queue_;
  std::vector<std::shared_ptr<HidrawDevice>> devices_;
  std::thread reader_;
  int wake_ = -1;
};

}  // namespace

HidrawHIDAccess::HidrawHIDAccess(HidrawFinder finder) : finder_(std::move(finder)) {}

HidrawHIDAccess::~HidrawHIDAccess() = default;

std::unique_ptr<HIDManager> HidrawHIDAccess::createHIDManager() { return std::make_unique<HidrawManager>(finder_); }

HIDListenAccess HidrawHIDAccess::checkListenAccess(const HIDMatching& device) {
  std::vector<HidrawNode> nodes;
  try {
    nodes = finder_();
  } catch (const std::exception&) {
    return HIDListenAccess::unknown;
  }
  bool any = false;
  for (const auto& node : nodes) {
    if (!node.belongsTo(device)) continue;
    if (::access(node.node.c_str(), R_OK | W_OK) == 0) {
      any = true;
      continue;
    }
    // A node that has gone (or never had a device file) says nothing about
    // access; only a refusal counts.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return HIDListenAccess::denied;
  }
  return any ? HIDListenAccess::granted : HIDListenAccess::unknown;
}

bool HidrawHIDAccess::requestListenAccess(const HIDMatching& device) {
  return checkListenAccess(device) == HIDListenAccess::granted;
}

}  // namespace pollwick
