// Payload privacy in the workspace model: the reason of each device and the
// map installed in the pipeline, marks and opt-ins by identity and capture
// key, the device events that recompute the map, an opted-in keyboard's
// reports and the notes of a saved capture.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "scoped_environment.hpp"

namespace pollwick::payload_privacy_test {
using namespace std::chrono_literals;

USBDevice device(std::uint64_t id, std::uint16_t pid, std::string product, std::optional<std::string> serial = {}) {
  USBDevice d = testing::listedDevice(id, std::move(product), pid);
  if (serial) d.serialNumber = Observed<std::string>(*serial);
  return d;
}

USBDevice keyboard(std::uint64_t id, std::uint16_t pid) {
  USBDevice d = device(id, pid, "Keys");
  USBInterfaceInfo keys;
  keys.number = Observed<std::uint8_t>(0);
  keys.interfaceClass = Observed<std::uint8_t>(3);
  keys.interfaceSubClass = Observed<std::uint8_t>(1);
  keys.interfaceProtocol = Observed<std::uint8_t>(1);
  d.interfaces.push_back(keys);
  return d;
}

DeviceProfile profileFor(std::uint16_t pid, std::string name, bool biometric, bool allowPayloadCapture) {
  DeviceProfile p;
  p.id = UUID::random();
  p.name = std::move(name);
  p.vendorID = 0x1209;
  p.productID = pid;
  p.safety.isBiometricDevice = biometric;
  p.safety.allowPayloadCapture = allowPayloadCapture;
  return p;
}

class PayloadPrivacyTest : public ::testing::Test {
 protected:
  AppModel& model() { return *w_.model; }
  Lab& lab() { return w_.model->lab(); }
  std::map<std::string, std::string, std::less<>> installed() { return lab().pipeline()->policy().withheld; }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
};

TEST_F(PayloadPrivacyTest, EachDeviceGetsTheReasonOfTheFirstRuleThatAppliesAndTheMapListsThem) {
  struct Case {
    const char* what;
    USBDevice device;
    std::optional<std::string> reason;
  };
  USBDevice noVendor = keyboard(9, 0x0009);
  noVendor.vendorID = Observed<std::uint16_t>::unavailable();
  const std::vector<Case> cases{
      {"plain device", device(1, 0x0001, "Widget"), std::nullopt},
      {"marked biometric", device(2, 0x0002, "Scanner"), "biometric device"},
      {"profile says biometric", device(3, 0x0003, "Reader"), "biometric device"},
      {"first profile allows, second forbids", device(4, 0x0004, "Lamp"), std::nullopt},
      {"first profile forbids", device(5, 0x0005, "Meter"), "profile policy"},
      {"name looks biometric", device(6, 0x0006, "Fingerprint Sensor"), "biometric device"},
      {"looks biometric, marked not", device(7, 0x0007, "Biometric Pad"), std::nullopt},
      {"marked not, profile says biometric", device(8, 0x0008, "Finger Print Pad"), "biometric device"},
      {"keyboard without a vendor ID (no profiles)", noVendor, "keyboard or pointing device"},
      {"keyboard", keyboard(10, 0x000A), "keyboard or pointing device"},
      {"opted-in biometric device", device(11, 0x000B, "Fingerprint Key"), std::nullopt},
  };
  lab().saveProfile(profileFor(0x0003, "Reader", true, true), "");
  lab().saveProfile(profileFor(0x0004, "A lamp that allows", false, true), "");
  lab().saveProfile(profileFor(0x0004, "B lamp that forbids", false, false), "");
  lab().saveProfile(profileFor(0x0005, "Meter", false, false), "");
  lab().saveProfile(profileFor(0x0008, "Pad", true, true), "");
  lab().saveProfile(profileFor(0x0009, "Hidden", false, false), "");
  for (const Case& c : cases) model().upsertDevice(c.device);
  lab().setBiometric(cases[1].device, true);
  lab().setBiometric(cases[6].device, false);
  lab().setBiometric(cases[7].device, false);
  lab().setPayloadRecording(cases[10].device, true);

  std::map<std::string, std::string, std::less<>> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(lab().payloadWithheldReason(c.device), c.reason) << c.what;
    if (c.reason) expected[c.device.captureKey()] = *c.reason;
  }
  EXPECT_EQ(installed(), expected);
  EXPECT_EQ(lab().notBiometricDevices(), (std::set<std::string>{cases[6].device.identityKey(), cases[7].device.identityKey()}));
  EXPECT_TRUE(lab().isBiometric(cases[7].device));

  // Without the application model, nothing is listed.
  lab().setApp({});
  lab().applyPayloadPolicy();
  EXPECT_TRUE(installed().empty());
}

TEST_F(PayloadPrivacyTest, OneMarkCoversEveryPortWhileOptInsArePerPort) {
  const USBDevice left = device(1, 0x0001, "Widget", "SN-1");
  USBDevice right = device(2, 0x0001, "Widget", "SN-1");
  ASSERT_EQ(left.identityKey(), right.identityKey());
  ASSERT_NE(left.captureKey(), right.captureKey());
  model().upsertDevice(left);
  model().upsertDevice(right);

  lab().setBiometric(left, true);
  EXPECT_EQ(w_.settings->texts("biometricDevices"), std::vector<std::string>{left.identityKey()});
  EXPECT_EQ(w_.settings->texts("notBiometricDevices"), std::vector<std::string>{});
  lab().setPayloadRecording(left, true);
  lab().setPayloadRecording(right, true);
  EXPECT_TRUE(installed().empty());
  EXPECT_EQ(testing::consoleMessages(model()).back(), "Payload recording allowed for Widget until Pollwick quits.");

  // Marking it biometric again withdraws the opt-in of that port only.
  lab().setBiometric(right, true);
  EXPECT_EQ(lab().payloadOptIn(), std::set<std::string>{left.captureKey()});
  EXPECT_EQ(installed(), (std::map<std::string, std::string, std::less<>>{{right.captureKey(), "biometric device"}}));
  lab().setPayloadRecording(left, false);
  EXPECT_EQ(installed().size(), 2u);
  EXPECT_EQ(testing::consoleMessages(model()).back(), "Payload recording off for Widget.");

  // Unmarking a device whose names don't look biometric adds no negative mark.
  lab().setBiometric(left, false);
  EXPECT_TRUE(lab().biometricDevices().empty());
  EXPECT_TRUE(lab().notBiometricDevices().empty());
  EXPECT_TRUE(installed().empty());
}

TEST_F(PayloadPrivacyTest, ConnectionsAndUpdatesRecomputeTheMapAndARemovalLeavesItUntilTheNext) {
  const USBDevice keys = testing::connect(w_, testing::keyboardDevice());
  EXPECT_EQ(installed(), (std::map<std::string, std::string, std::less<>>{{keys.captureKey(), "keyboard or pointing device"}}));

  USBDevice renamed = keys;
  renamed.product = Observed<std::string>("Fingerprint Keys");
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Updated{renamed}});
  EXPECT_EQ(installed().at(keys.captureKey()), "biometric device");

  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{keys.id, "Keys"}});
  EXPECT_EQ(installed().size(), 1u);
  lab().applyPayloadPolicy();
  EXPECT_TRUE(installed().empty());
}

TEST_F(PayloadPrivacyTest, AnOptedInKeyboardsReportsKeepTheirBytes) {
  const USBDevice keys = testing::connect(w_, testing::keyboardDevice());
  const Bytes report{0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto captured = [&]() -> std::vector<PayloadState> {
    std::vector<PayloadState> out;
    for (const auto& e : lab().pipeline()->drain(true).events) out.push_back(e->payload);
    return out;
  };

  lab().setPayloadRecording(keys, true);
  bool started = false;
  lab().startHIDListener(keys, [&] { started = true; });
  testing::awaitOnMain(w_, [&] { return started; });
  ASSERT_EQ(lab().hid().size(), 1u);
  w_.bus->injectHIDReport(keys.id, 0, 0, report);
  w_.bus->advance(1ms);
  const auto recorded = captured();
  ASSERT_EQ(recorded.size(), 1u);
  ASSERT_NE(recorded[0].capturedPayload(), nullptr);
  EXPECT_EQ(recorded[0].capturedPayload()->bytes, report);

  lab().setPayloadRecording(keys, false);
  w_.bus->injectHIDReport(keys.id, 0, 0, report);
  w_.bus->advance(1ms);
  const auto withheld = captured();
  ASSERT_EQ(withheld.size(), 1u);
  EXPECT_EQ(withheld[0], PayloadState::withheld("keyboard or pointing device"));
}

TEST_F(PayloadPrivacyTest, ASavedCaptureNotesEveryListedDeviceWhosePayloadsAreWithheld) {
  USBDevice anonymous = device(1, 0x0001, "Fingerprint Reader");
  anonymous.vendorID = Observed<std::uint16_t>::unavailable();
  model().upsertDevice(anonymous);
  model().upsertDevice(device(2, 0x0002, "Widget"));
  model().upsertDevice(keyboard(3, 0x0003));
  lab().addMarker("start", "");

  const auto saved = lab().saveLiveCapture("notes", CaptureDocument::Role::live);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->notes, (std::vector<std::string>{"Payloads withheld for ????:0001 (biometric device).",
                                                     "Payloads withheld for 1209:0003 (keyboard or pointing device)."}));
}

}  // namespace pollwick::payload_privacy_test
