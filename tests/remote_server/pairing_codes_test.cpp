#include "pollwick/remote_server/pairing_codes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "pollwick/core/executor.hpp"

namespace pollwick::pairing_codes_test {

using namespace std::chrono_literals;
using Kind = PairingError::Kind;

// The refusal `redeem` throws, or nothing when it accepts.
std::optional<Kind> redeemed(PairingAuthority& authority, std::string_view code, Date now) {
  try {
    authority.redeem(code, now);
    return std::nullopt;
  } catch (const PairingFailure& failure) {
    return failure.error.kind;
  }
}

// The calendar time of a virtual clock: its nanoseconds as seconds.
Date dateOf(const ManualExecutor& executor) {
  return Date{std::chrono::duration<double>(executor.clock()->now()).count()};
}

// A code of the same form that is not `code`.
std::string otherThan(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

TEST(PairingAuthority, ANewAuthorityHasNoCode) {
  PairingAuthority authority;
  EXPECT_EQ(redeemed(authority, "123456", Date{0}), Kind::noActiveCode);
  EXPECT_EQ(PairingError{Kind::noActiveCode}.message(), "No pairing code is active on the computer.");
  EXPECT_EQ(authority.active(Date{0}), std::nullopt);
  authority.recordFailure();  // nothing to count against
  EXPECT_EQ(authority.current(), std::nullopt);
}

TEST(PairingAuthority, CodesAreSixDigitsDrawnEvenly) {
  PairingAuthority authority;
  std::set<char> firstDigits;
  std::set<std::string> codes;
  for (int i = 0; i < 2000; ++i) {
    const PairingOffer offer = authority.issue(Date{0});
    ASSERT_EQ(offer.code.size(), 6u);
    ASSERT_TRUE(PairingAuthority::isWellFormed(offer.code)) << offer.code;
    firstDigits.insert(offer.code[0]);
    codes.insert(offer.code);
  }
  EXPECT_EQ(firstDigits.size(), 10u);  // leading zeros included
  EXPECT_GT(codes.size(), 1990u);
}

TEST(PairingAuthority, ExpiryInVirtualTime) {
  ManualExecutor executor;
  PairingAuthority authority;
  const PairingOffer offer = authority.issue(dateOf(executor));
  EXPECT_EQ(offer.remaining(dateOf(executor)), 120.0);
  EXPECT_EQ(offer.expiresAt.sinceReferenceDate - offer.issuedAt.sinceReferenceDate, 120.0);
  executor.advance(119s);
  EXPECT_EQ(authority.active(dateOf(executor)), offer);
  EXPECT_EQ(redeemed(authority, offer.code, dateOf(executor)), std::nullopt);
  EXPECT_EQ(redeemed(authority, offer.code, dateOf(executor)), Kind::alreadyUsed);
  EXPECT_EQ(authority.active(dateOf(executor)), std::nullopt);

  const PairingOffer late = authority.issue(dateOf(executor));
  executor.advance(120s);
  EXPECT_EQ(authority.active(dateOf(executor)), std::nullopt);
  EXPECT_EQ(redeemed(authority, late.code, dateOf(executor)), Kind::expired);
  EXPECT_EQ(late.remaining(dateOf(executor) ), 0.0);
  executor.advance(10s);
  EXPECT_EQ(late.remaining(dateOf(executor)), 0.0);

  // The server's one-shot timer at expiresAt removes an offer nobody used.
  const PairingOffer timed = authority.issue(dateOf(executor));
  ASSERT_TRUE(executor.postAfter(120s, [&] {
    if (authority.current() && authority.current()->id == timed.id) authority.cancel();
  }));
  executor.advance(119s);
  EXPECT_TRUE(authority.active(dateOf(executor)));
  executor.advance(1s);
  EXPECT_EQ(authority.current(), std::nullopt);
  EXPECT_EQ(redeemed(authority, timed.code, dateOf(executor)), Kind::noActiveCode);
}

TEST(PairingAuthority, TheFifthFailureBurnsTheCode) {
  ManualExecutor executor;
  PairingAuthority authority;
  const PairingOffer offer = authority.issue(dateOf(executor));
  for (int i = 0; i < 4; ++i) {
    executor.advance(1s);
    EXPECT_EQ(redeemed(authority, otherThan(offer.code), dateOf(executor)), Kind::wrongCode);
  }
  EXPECT_EQ(redeemed(authority, offer.code + "0", dateOf(executor)), Kind::tooManyAttempts);
  EXPECT_EQ(redeemed(authority, offer.code, dateOf(executor)), Kind::tooManyAttempts);
  EXPECT_EQ(authority.active(dateOf(executor)), std::nullopt);

  // A new code starts clean.
  const PairingOffer fresh = authority.issue(dateOf(executor));
  EXPECT_NE(fresh.id, offer.id);
  EXPECT_EQ(redeemed(authority, otherThan(fresh.code), dateOf(executor)), Kind::wrongCode);
  // Failed handshakes count as well; four more burn it.
  for (int i = 0; i < 4; ++i) authority.recordFailure();
  EXPECT_EQ(redeemed(authority, fresh.code, dateOf(executor)), Kind::tooManyAttempts);

  // An expired code still counts failures; a used one does not.
  const PairingOffer expiring = authority.issue(dateOf(executor));
  executor.advance(121s);
  for (int i = 0; i < 5; ++i) authority.recordFailure();
  EXPECT_EQ(redeemed(authority, expiring.code, dateOf(executor)), Kind::tooManyAttempts);
  const PairingOffer used = authority.issue(dateOf(executor));
  authority.redeem(used.code, dateOf(executor));
  for (int i = 0; i < 5; ++i) authority.recordFailure();
  EXPECT_EQ(redeemed(authority, used.code, dateOf(executor)), Kind::alreadyUsed);

  authority.cancel();
  EXPECT_EQ(redeemed(authority, used.code, dateOf(executor)), Kind::noActiveCode);

  // The refusals' texts name no code.
  for (Kind k : {Kind::noActiveCode, Kind::expired, Kind::wrongCode, Kind::alreadyUsed, Kind::tooManyAttempts}) {
    const std::string text = PairingError{k}.message();
    EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << text;
  }
  EXPECT_EQ(PairingError{Kind::tooManyAttempts}.message(), "Too many failed attempts. Show a new code on the computer.");
}

TEST(PairingAuthority, CodeFormAndComparison) {
  struct Case {
    std::string text;
    bool wellFormed;
  };
  for (const Case& k : std::vector<Case>{{"012345", true}, {"12345", false}, {"1234567", false}, {"12345a", false},
                                         {"12 345", false}, {"12345\xD9\xA3", false} /* Arabic-Indic three */,
                                         {"\xEF\xBC\x91" "23456", false} /* full-width one */,
                                         {"12345" "6\xCC\x81", false} /* with a combining accent */, {"", false}}) {
    EXPECT_EQ(PairingAuthority::isWellFormed(k.text), k.wellFormed) << k.text;
  }
  EXPECT_TRUE(PairingAuthority::codesMatch("", ""));
  EXPECT_TRUE(PairingAuthority::codesMatch("123456", "123456"));
  EXPECT_FALSE(PairingAuthority::codesMatch("123456", "1234567"));
  EXPECT_FALSE(PairingAuthority::codesMatch("123456", "12345"));
  EXPECT_FALSE(PairingAuthority::codesMatch("123456", "123457"));
  EXPECT_FALSE(PairingAuthority::codesMatch("023456", "123456"));
}

const std::string fingerprint = "ba7816bf8f01cfea414140de5dae2223";

TEST(PairingInvitation, RoundTripsThroughItsURL) {
  const PairingInvitation plain{"192.168.1.20", 52011, fingerprint, "004217"};
  EXPECT_EQ(plain.url(), "pollwick-lab://pair?v=1&h=192.168.1.20&p=52011&fp=" + fingerprint + "&c=004217");
  for (const PairingInvitation& invitation :
       {plain, PairingInvitation{"fe80::1%eth0", 1, fingerprint, "999999"},
        PairingInvitation{"Lab Mac's host & = ? # + \xC3\xA9", 65535, fingerprint, "000000"}}) {
    EXPECT_EQ(PairingInvitation::parse(invitation.url()), invitation) << invitation.url();
  }
  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto read = PairingInvitation::parse("pollwick-lab://pair?c=123456&fp=" + upper + "&p=%2B80&x=1&h=h&v=1&v=2");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (PairingInvitation{"h", 80, fingerprint, "123456"}));
  EXPECT_EQ(std::hash<PairingInvitation>{}(*read), std::hash<PairingInvitation>{}(PairingInvitation{"h", 80, fingerprint, "123456"}));
}

TEST(PairingInvitation, RefusesAnythingElse) {
  const std::string fp = "&fp=" + fingerprint;
  const std::string good = "pollwick-lab://pair?v=1&h=host&p=80" + fp + "&c=123456";
  ASSERT_TRUE(PairingInvitation::parse(good));
  ASSERT_TRUE(PairingInvitation::parse("pollwick-lab://pair?v=1&h=" + std::string(255, 'h') + "&p=+80" + fp + "&c=123456"));
  ASSERT_TRUE(PairingInvitation::parse("pollwick-lab://user@pair:7/path?v=1&h=h&p=80" + fp + "&c=123456#top"));
  for (const std::string& url : std::vector<std::string>{
           "other://pair?v=1&h=host&p=80" + fp + "&c=123456",
           "Pollwick-lab://pair?v=1&h=host&p=80" + fp + "&c=123456",
           "pollwick-lab://PAIR?v=1&h=host&p=80" + fp + "&c=123456",
           "pollwick-lab://pairs?v=1&h=host&p=80" + fp + "&c=123456",
           "pollwick-lab:pair?v=1&h=host&p=80" + fp + "&c=123456",
           "pollwick-lab://pair",
           "pollwick-lab://pair?h=host&p=80" + fp + "&c=123456",
           "pollwick-lab://pair?v=2&h=host&p=80" + fp + "&c=123456",
           "pollwick-lab://pair?v&v=1&h=host&p=80" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=&p=80" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=" + std::string(256, 'h') + "&p=80" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=0" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=65536" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=http" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=-1" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=+" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=80&fp=" + fingerprint.substr(1) + "&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=80&fp=" + fingerprint + "0&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=80&fp=" + fingerprint.substr(1) + "g&c=123456",
           "pollwick-lab://pair?v=1&h=host&p=80" + fp + "&c=12345",
           "pollwick-lab://pair?v=1&h=host&p=80" + fp + "&c=12345x",
           "pollwick-lab://pair?v=1&h=host&p=80" + fp,
           "pollwick-lab://pair?v=1&h=ho st&p=80" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=host%2&p=80" + fp + "&c=123456",
           "pollwick-lab://pair?v=1&h=%FF&p=80" + fp + "&c=123456",
           "pollwick-lab://pair:x?v=1&h=host&p=80" + fp + "&c=123456",
       }) {
    EXPECT_EQ(PairingInvitation::parse(url), std::nullopt) << url;
  }
}

}  // namespace pollwick::pairing_codes_test
