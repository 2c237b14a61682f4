#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/capture/payload_policy.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {
namespace {

std::shared_ptr<SettableUptimeSource> uptime(std::uint64_t nanos, HostTimebase timebase = {}) {
  return std::make_shared<SettableUptimeSource>(nanos, timebase);
}

TEST(CaptureClock, NowCountsFromTheStartAndGoesNegativeBeforeIt) {
  auto source = uptime(5'000'000'000);
  CaptureClock atStart(5'000'000'000, source);
  EXPECT_EQ(atStart.now(), 0.0);
  source->advance(1'500'000);
  EXPECT_DOUBLE_EQ(atStart.now(), 0.0015);

  CaptureClock ahead(source->uptimeNanoseconds() + 1'000'000'000, source);
  EXPECT_DOUBLE_EQ(ahead.now(), -1.0);

  // The subtraction wraps instead of failing: a start above every uptime.
  CaptureClock wrapped(std::numeric_limits<std::uint64_t>::max(), uptime(0));
  EXPECT_DOUBLE_EQ(wrapped.now(), 1e-9);

  auto later = uptime(42);
  EXPECT_EQ(CaptureClock::startingNow(later).now(), 0.0);
}

TEST(CaptureClock, FollowsACoreClock) {
  auto clock = std::make_shared<SettableClock>(std::chrono::seconds(3));
  CaptureClock capture(1'000'000'000, std::make_shared<ClockUptimeSource>(clock));
  EXPECT_EQ(capture.numer(), 1u);
  EXPECT_EQ(capture.denom(), 1u);
  EXPECT_EQ(capture.now(), 2.0);
  clock->advance(std::chrono::milliseconds(250));
  EXPECT_EQ(capture.now(), 2.25);
}

TEST(CaptureClock, TimebaseIsReadOnceAndAZeroDenominatorBecomesOne) {
  CaptureClock clock(0, uptime(0, {125, 0}));
  EXPECT_EQ(clock.numer(), 125u);
  EXPECT_EQ(clock.denom(), 1u);

  CaptureClock plain(0, uptime(0));
  EXPECT_EQ(plain.numer(), 1u);
  EXPECT_EQ(plain.denom(), 1u);
}

TEST(CaptureClock, OneToOneTicksAreUptimeNanoseconds) {
  CaptureClock clock(1'000, uptime(0));
  for (std::uint64_t ticks : {0ull, 999ull, 1'000ull, 2'500'001'000ull, 1ull << 62}) {
    ASSERT_TRUE(clock.secondsFromMachTime(ticks).has_value());
    EXPECT_EQ(*clock.secondsFromMachTime(ticks), clock.secondsFromUptimeNanoseconds(ticks)) << ticks;
  }
}

TEST(CaptureClock, TicksConvertWithTheTimebaseAndDivideFirstOnOverflow) {
  CaptureClock clock(500, uptime(0, {125, 3}));
  // 3000 ticks × 125 / 3 = 125000 ns.
  EXPECT_EQ(clock.nanosecondsFromMachTime(3000), 125000u);
  EXPECT_DOUBLE_EQ(*clock.secondsFromMachTime(3000), (125000.0 - 500.0) / 1e9);
  // 10 × 125 / 3 = 416 (integer division after the product).
  EXPECT_EQ(clock.nanosecondsFromMachTime(10), 416u);

  // ticks × 125 overflows 64 bits: (ticks / 3) × 125, the remainder lost.
  const std::uint64_t ticks = std::numeric_limits<std::uint64_t>::max() / 200;
  EXPECT_EQ(clock.nanosecondsFromMachTime(ticks), (ticks / 3) * 125);
  EXPECT_EQ(*clock.secondsFromMachTime(ticks),
            static_cast<double>(static_cast<std::int64_t>((ticks / 3) * 125 - 500)) / 1e9);

  // Even the divided product overflows: no defined result.
  CaptureClock huge(0, uptime(0, {125, 1}));
  EXPECT_FALSE(huge.secondsFromMachTime(std::numeric_limits<std::uint64_t>::max()).has_value());
}

TEST(CaptureClock, TheMonotonicSourceMovesForward) {
  const auto source = MonotonicUptimeSource::shared();
  const std::uint64_t a = source->uptimeNanoseconds();
  const std::uint64_t b = source->uptimeNanoseconds();
  EXPECT_LE(a, b);
  EXPECT_EQ(source->timebase(), (HostTimebase{1, 1}));
  CaptureClock clock = CaptureClock::startingNow();
  EXPECT_GE(clock.now(), 0.0);
}

// --- Payload policy ---

TransferEvent capturedTransfer(std::string key) {
  TransferEvent e;
  e.deviceKey = std::move(key);
  e.actualLength = std::int64_t{4};
  e.requestedLength = std::int64_t{8};
  e.reportID = 3;
  e.status = CompletionStatus::success;
  e.payload = PayloadState::captured({1, 2, 3, 4}, 4);
  return e;
}

TEST(PayloadPolicy, WithholdsOnlyCapturedPayloadsOfListedDevices) {
  const PayloadPolicy policy{{{"K", "biometric device"}}};

  TransferEvent listed = capturedTransfer("K");
  TransferEvent expected = listed;
  expected.payload = PayloadState::withheld("biometric device");
  policy.apply(listed);
  EXPECT_EQ(listed, expected);  // lengths, status and report ID stay
  EXPECT_EQ(listed.byteCount(), 4);

  TransferEvent otherCase = capturedTransfer("k");
  const TransferEvent otherCaseBefore = otherCase;
  policy.apply(otherCase);
  EXPECT_EQ(otherCase, otherCaseBefore);

  TransferEvent unavailable = capturedTransfer("K");
  unavailable.payload = PayloadState::unavailable();
  policy.apply(unavailable);
  EXPECT_EQ(unavailable.payload, PayloadState::unavailable());

  TransferEvent alreadyWithheld = capturedTransfer("K");
  alreadyWithheld.payload = PayloadState::withheld("profile policy");
  policy.apply(alreadyWithheld);
  EXPECT_EQ(alreadyWithheld.payload, PayloadState::withheld("profile policy"));

  TransferEvent untouched = capturedTransfer("K");
  PayloadPolicy{}.apply(untouched);
  EXPECT_EQ(untouched, capturedTransfer("K"));
}

TEST(PayloadPolicy, ReasonFollowsTheDevicesTraitsInOrder) {
  using T = PayloadPolicy::DeviceTraits;
  struct Case {
    T traits;
    std::optional<std::string_view> reason;
  };
  const std::vector<Case> cases{
      {T{}, std::nullopt},
      {T{.recordingAllowedUntilQuit = true, .biometric = true, .profileForbidsPayload = true,
         .keyboardOrPointing = true},
       std::nullopt},
      {T{.biometric = true, .profileForbidsPayload = true, .keyboardOrPointing = true}, "biometric device"},
      {T{.profileForbidsPayload = true, .keyboardOrPointing = true}, "profile policy"},
      {T{.keyboardOrPointing = true}, "keyboard or pointing device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PayloadPolicy::reason(c.traits), c.reason)
        << c.traits.recordingAllowedUntilQuit << c.traits.biometric << c.traits.profileForbidsPayload
        << c.traits.keyboardOrPointing;
  }
}

TEST(PayloadPolicy, JSONFormAndEquality) {
  EXPECT_EQ(json::write(PayloadPolicy{}.toJSON(), {.pretty = false}), R"({"withheld":{}})");

  const PayloadPolicy policy{{{"@01230000", "keyboard or pointing device"}, {"7", "profile policy"}}};
  const auto value = json::parse(json::write(policy.toJSON()));
  EXPECT_EQ(PayloadPolicy::fromJSON(json::In(value)), policy);
  EXPECT_EQ(std::hash<PayloadPolicy>{}(policy), std::hash<PayloadPolicy>{}(PayloadPolicy::fromJSON(json::In(value))));
  EXPECT_NE(policy, PayloadPolicy{});

  const auto extra = json::parse(R"({"withheld":{"A":"x"},"other":1})");
  EXPECT_EQ(PayloadPolicy::fromJSON(json::In(extra)), (PayloadPolicy{{{"A", "x"}}}));

  for (const char* bad : {R"({})", R"({"withheld":null})", R"({"withheld":[]})", R"({"withheld":{"A":1}})", "[]"}) {
    const auto v = json::parse(bad);
    EXPECT_THROW(PayloadPolicy::fromJSON(json::In(v)), json::JSONFailure) << bad;
  }
}

}  // namespace
}  // namespace pollwick
