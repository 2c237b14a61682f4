// The device list's filters and the favourites, on the application model.

#include <gtest/gtest.h>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "scoped_environment.hpp"

namespace pollwick::device_filters_test {

USBInterfaceInfo interfaceOfClass(std::uint8_t code) {
  USBInterfaceInfo i;
  i.interfaceClass = Observed<std::uint8_t>(code);
  return i;
}

USBDevice device(std::uint64_t id, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> product,
                 std::optional<std::string> serial = std::nullopt) {
  USBDevice d;
  d.id = id;
  d.vendorID = Observed<std::uint16_t>(vid);
  d.productID = Observed<std::uint16_t>(pid);
  d.product = Observed<std::string>::from(std::move(product));
  d.serialNumber = Observed<std::string>::from(std::move(serial));
  d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(id));
  return d;
}

class DeviceFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = makeModel();
    // A composite receiver (class 0x00; audio and HID interfaces), a
    // nameless device and a hub of unknown speed.
    USBDevice receiver = device(1, 0x046D, 0xC52B, "Unifying Receiver", "ABC-9");
    receiver.deviceClass = Observed<std::uint8_t>(0x00);
    receiver.interfaces = {interfaceOfClass(0x01), interfaceOfClass(0x03)};
    receiver.speed = Observed<USBSpeed>(USBSpeed::full);
    receiver.manufacturer = Observed<std::string>("Logitech");
    USBDevice nameless = device(2, 0x1209, 0x0001, std::nullopt);
    nameless.deviceClass = Observed<std::uint8_t>(0xEF);
    nameless.speed = Observed<USBSpeed>(USBSpeed::high);
    USBDevice hub = device(3, 0x05E3, 0x0610, "USB2.0 Hub");
    hub.deviceClass = Observed<std::uint8_t>(0x09);
    hub.speed = Observed<USBSpeed>::unavailable();
    for (auto& d : {receiver, nameless, hub}) model_->upsertDevice(d);
  }
  void TearDown() override {
    model_.reset();
    world_->stop();
  }

  std::shared_ptr<AppModel> makeModel() {
    AppModelEnvironment environment;
    environment.main = world_;
    environment.settings = settings_;
    environment.makeBackend = [this](std::shared_ptr<CapturePipeline> pipeline, const USBBackendPlatform&) {
      return std::make_shared<PlatformUSBBackend>(USBBackendPlatform::of(bus_), pipeline, world_);
    };
    environment.log = [](std::string_view) {};
    environment.nativeCaptureFacts = [] { return NativeCaptureProbe::Facts{}; };
    return AppModel::create(std::move(environment));
  }

  std::vector<std::uint64_t> shown() const {
    std::vector<std::uint64_t> ids;
    for (const auto& d : model_->filteredDevices()) ids.push_back(d.id);
    return ids;
  }

  testing::TemporaryXDGFolders xdg_;
  std::shared_ptr<ManualExecutor> world_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus_ = std::make_shared<SimulatedUSBBus>(world_);
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>(xdg::settingsFile(), world_);
  std::shared_ptr<AppModel> model_;
};

using Ids = std::vector<std::uint64_t>;

TEST_F(DeviceFiltersTest, SearchWordsIgnoreCaseAndHexPrefixes) {
  const std::pair<std::string, Ids> cases[] = {
      {"", {1, 2, 3}},
      {" \t  ", {1, 2, 3}},
      {"046d c52b", {1}},
      {"c52b 046d", {1}},
      {"0x046D", {1}},
      {"046d:c52b", {1}},
      {"046D:C52B", {1}},
      {"USB", {2, 3}},  // "USB Device" (no names) and "USB2.0 Hub"
      {"usb   hub", {3}},
      {"abc-9", {1}},
      {"logitech", {1}},
      {"0x", {1, 2, 3}},  // nothing left of the word: it matches every device
      {"0x0x", {1, 2, 3}},
      {"046d zzz", {}},
      {"receiver\n", {}},  // line breaks are not trimmed
      {"\xff\xfe<b>&amp;", {}},
  };
  for (const auto& [query, ids] : cases) {
    model_->searchText.set(query);
    EXPECT_EQ(shown(), ids) << query;
  }
}

TEST_F(DeviceFiltersTest, ClassSpeedAndFavouritesNarrowInOrder) {
  EXPECT_EQ(model_->availableClasses(), (std::vector<std::uint8_t>{0x00, 0x01, 0x03, 0x09, 0xEF}));
  // Every class the filter offers finds its devices: an interface's, and the
  // device's own, 0x00 and 0xEF included.
  const std::pair<std::uint8_t, Ids> classes[] = {
      {0x03, {1}}, {0x01, {1}}, {0x00, {1}}, {0xEF, {2}}, {0x09, {3}}, {0xFF, {}}};
  for (const auto& [code, ids] : classes) {
    model_->classFilter.set(code);
    EXPECT_EQ(shown(), ids) << int{code};
  }
  model_->classFilter.set(std::nullopt);

  model_->speedFilter.set(USBSpeed::high);
  EXPECT_EQ(shown(), Ids{2});
  model_->speedFilter.set(USBSpeed::other);
  EXPECT_EQ(shown(), Ids{});  // the hub's unknown speed never passes
  model_->speedFilter.set(std::nullopt);

  model_->favoritesOnly.set(true);
  EXPECT_EQ(shown(), Ids{});
  model_->toggleFavorite(*model_->deviceWithRegistryID(3));
  EXPECT_EQ(shown(), Ids{3});
}

TEST_F(DeviceFiltersTest, FavouritesAreSavedSortedAndFollowTheIdentity) {
  const auto hub = *model_->deviceWithRegistryID(3);
  const auto receiver = *model_->deviceWithRegistryID(1);
  model_->toggleFavorite(hub);
  model_->toggleFavorite(receiver);
  EXPECT_EQ(settings_->texts("favorites"), (std::vector<std::string>{"046D:C52B#ABC-9", "05E3:0610"}));

  // The same model elsewhere, without a serial number: one star for both.
  USBDevice twin = hub;
  twin.id = 44;
  twin.locationID = Observed<std::uint32_t>(0x02300000);
  EXPECT_TRUE(model_->isFavorite(twin));
  model_->toggleFavorite(twin);
  EXPECT_FALSE(model_->isFavorite(hub));
  EXPECT_EQ(settings_->texts("favorites"), (std::vector<std::string>{"046D:C52B#ABC-9"}));

  // A new model reads them back.
  model_.reset();
  auto again = makeModel();
  EXPECT_EQ(again->favorites(), (std::set<std::string>{"046D:C52B#ABC-9"}));
}

TEST_F(DeviceFiltersTest, FavouritesThatAreNotAListOfTextsReadAsNone) {
  settings_->setText("favorites", "05E3:0610");
  model_.reset();
  EXPECT_TRUE(makeModel()->favorites().empty());
}

}  // namespace pollwick::device_filters_test
