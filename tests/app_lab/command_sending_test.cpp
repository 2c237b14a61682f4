// Sending profile commands through the workspace model on the simulated bus:
// one executor per device whose boxes are refreshed before each send, the
// biometric copy of a profile, and the console lines of each outcome.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "scoped_environment.hpp"

namespace pollwick::command_sending_test {
using Level = ConsoleEntry::Level;
using Kind = SimulatedBusOperation::Kind;

using testing::sendingProfile;
using testing::verifiedCommand;

class CommandSendingTest : public ::testing::Test {
 protected:
  Lab& lab() { return w_.model->lab(); }
  Lab::SendOutcome send(const CommandDefinition& c, const DeviceProfile& p, const USBDevice& d) {
    std::optional<Lab::SendOutcome> outcome;
    lab().send(c, p, d, [&](Lab::SendOutcome o) { outcome = std::move(o); });
    testing::awaitOnMain(w_, [&] { return outcome.has_value(); });
    return *outcome;
  }
  static std::optional<CommandSendError> refusal(const Lab::SendOutcome& outcome) {
    const auto* failure = std::get_if<std::exception_ptr>(&outcome);
    if (failure == nullptr) return std::nullopt;
    try {
      std::rethrow_exception(*failure);
    } catch (const CommandSendFailure& f) {
      return f.error;
    } catch (...) {
    }
    return std::nullopt;
  }
  std::vector<std::pair<Level, std::string>> linesSince(std::size_t from) const {
    std::vector<std::pair<Level, std::string>> out;
    const auto& all = w_.model->console.entries();
    for (std::size_t i = from; i < all.size(); ++i) out.emplace_back(all[i].level, all[i].message);
    return out;
  }
  std::size_t lineCount() const { return w_.model->console.entries().size(); }
  std::size_t operations(Kind kind) const { return testing::operationCount(*w_.bus, kind); }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
};

TEST_F(CommandSendingTest, OneExecutorServesBothSendsAndAListenerStartedBetweenThemReachesTheSecond) {
  const USBDevice widget = testing::connect(w_, testing::widgetBuilder().build());
  const DeviceProfile profile = sendingProfile(0x0001);
  CommandDefinition blink = verifiedCommand("Blink", 0x0001, CommandTransport::hidOutputReport(0), Bytes{1, 2, 0, 0, 0, 0, 0, 0});
  blink.interfaceNumber = 1;

  std::size_t from = lineCount();
  const auto first = send(blink, profile, widget);
  const auto notReady = refusal(first);
  ASSERT_TRUE(notReady.has_value());
  EXPECT_EQ(*notReady, CommandSendError::notReady(std::string(DeviceCommandExecutor::startHIDListenerText)));
  EXPECT_EQ(linesSince(from),
            (std::vector<std::pair<Level, std::string>>{
                {Level::request, "Command Blink \u2192 Widget: HID Output Report (ID 0) 01 02 00 00 00 00 00 00"},
                {Level::error, "Blink: " + std::string(DeviceCommandExecutor::startHIDListenerText)}}));
  ASSERT_EQ(lab().executors().size(), 1u);
  const auto executor = lab().executors().at(widget.id);
  const ExecutorBoxes boxes = lab().executorBoxes().at(widget.id);
  EXPECT_EQ(boxes.monitor->get(), nullptr);
  EXPECT_TRUE(boxes.facts->get().isConnected);

  bool started = false;
  lab().startHIDListener(widget, [&] { started = true; });
  testing::awaitOnMain(w_, [&] { return started; });
  // The boxes change only with the next command.
  EXPECT_EQ(boxes.monitor->get(), nullptr);

  from = lineCount();
  const auto second = send(blink, profile, widget);
  ASSERT_TRUE(std::holds_alternative<CommandResult>(second)) << refusal(second).value_or(CommandSendError{}).message();
  const CommandResult& result = std::get<CommandResult>(second);
  EXPECT_TRUE(result.passed());
  EXPECT_EQ(operations(Kind::hidSetReport), 1u);
  EXPECT_EQ(lab().executors().at(widget.id), executor);
  EXPECT_EQ(lab().executorBoxes().at(widget.id), boxes);
  EXPECT_EQ(boxes.monitor->get(), lab().hid().at(widget.id));
  EXPECT_EQ(linesSince(from).back(), std::make_pair(Level::request, "Blink: Success. " + result.message));
}

TEST_F(CommandSendingTest, ADeviceTheLabDeemsBiometricIsJudgedByTheBiometricRulesUnderACopy) {
  const USBDevice reader = testing::connect(w_, testing::widgetBuilder(0x0007, "Fingerprint Reader", 6, "SN-7").build());
  const USBDevice widget = testing::connect(w_, testing::widgetBuilder().build());
  lab().saveProfile(sendingProfile(0x0007, SafetyClass::stateChanging), "");
  lab().saveProfile(sendingProfile(0x0001, SafetyClass::stateChanging), "");
  const DeviceProfile& readerProfile = *lab().profilesFor(reader).front();
  const auto poke = [](std::uint16_t pid) {
    return verifiedCommand("Poke", pid, CommandTransport::control({0x40, 0x01, 0, 0, 0}), {}, SafetyClass::stateChanging);
  };

  const std::size_t from = lineCount();
  const auto blocked = refusal(send(poke(0x0007), readerProfile, reader));
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(*blocked,
            CommandSendError::blocked({"Biometric device: only read-only and indicator commands are allowed."}));
  EXPECT_EQ(linesSince(from).back(),
            std::make_pair(Level::error,
                           std::string("Poke: Not sent: Biometric device: only read-only and indicator commands are allowed.")));
  EXPECT_FALSE(lab().profilesFor(reader).front()->safety.isBiometricDevice);
  EXPECT_TRUE(w_.bus->trafficTo(reader.id).empty());

  // The same command under the same kind of profile passes for a device that isn't biometric.
  testing::answerVendorOut(*w_.bus, widget.id);
  const auto sent = send(poke(0x0001), *lab().profilesFor(widget).front(), widget);
  ASSERT_TRUE(std::holds_alternative<CommandResult>(sent));
  EXPECT_TRUE(std::get<CommandResult>(sent).passed());
}

TEST_F(CommandSendingTest, ASuccessWhoseResponseDidNotMatchIsLoggedAsAnError) {
  const USBDevice widget = testing::connect(w_, testing::widgetBuilder().build());
  w_.bus->onControl(widget.id, SetupMatch{0xC0, 0x01, std::nullopt, std::nullopt}, ControlReply{0, Bytes{0x55, 0x00}});
  CommandDefinition read = verifiedCommand("Read status", 0x0001, CommandTransport::control({0xC0, 0x01, 0, 0, 2}), {},
                                    SafetyClass::readOnly);
  ResponseExpectation expected;
  expected.pattern = {0xAA};
  expected.timeoutMs = 500;
  read.expectedResponse = expected;

  const auto outcome = send(read, sendingProfile(0x0001), widget);
  ASSERT_TRUE(std::holds_alternative<CommandResult>(outcome));
  const CommandResult& result = std::get<CommandResult>(outcome);
  EXPECT_EQ(result.status, CompletionStatus::success);
  EXPECT_EQ(result.responseMatched, false);
  EXPECT_EQ(linesSince(0).back(), std::make_pair(Level::error, "Read status: Success. " + result.message));
}

TEST_F(CommandSendingTest, ADeviceThatComesBackUnderANewIDGetsANewExecutor) {
  const USBDevice widget = testing::connect(w_, testing::widgetBuilder().build());
  const auto first = lab().executor(widget);
  EXPECT_EQ(lab().executor(widget), first);
  w_.model->handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{widget.id, "Widget"}});
  w_.bus->detach(widget.id);
  const USBDevice again = testing::connect(w_, testing::widgetBuilder().build());
  ASSERT_NE(again.id, widget.id);
  EXPECT_NE(lab().executor(again), first);
  EXPECT_EQ(lab().executors().size(), 1u);
}

}  // namespace pollwick::command_sending_test
