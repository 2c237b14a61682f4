#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/failure.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"

namespace pollwick {
namespace {

TEST(USBAccessError, MeaningOfEveryListedCodeAndTheRest) {
  struct Row {
    std::uint32_t pattern;
    const char* meaning;
  };
  const Row rows[] = {
      {0xE00002BC, "General I/O error."},
      {0xE00002C0, "The device is no longer connected."},
      {0xE00002C1, "Linux refused access (no permission for the device node)."},
      {0xE00002C5, "Another client has the device open exclusively."},
      {0xE00002C7, "The operation isn't supported for this device."},
      {0xE00002CD, "The device isn't open; Linux requires opening it for this request."},
      {0xE00002D6, "The request timed out."},
      {0xE00002ED, "The device isn't responding."},
      {0xE000404F, "The device stalled the request (it doesn't support it)."},
      // The table is closed: everything else shares one sentence.
      {0x00000000, "USB access error."},
      {0xE00002C2, "USB access error."},
      {0xE00002EB, "USB access error."},
      {0xE00002D5, "USB access error."},
      {0xE0004051, "USB access error."},
      {0xFFFFFFFF, "USB access error."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(USBAccessError::meaning(static_cast<std::int32_t>(r.pattern)), r.meaning) << std::hex << r.pattern;
  }
}

// Users read the operation, the meaning and what Linux said; the code stays
// for callers and documents.
TEST(USBAccessError, DescriptionShowsOperationMeaningAndTheLinuxCauseNeverTheCode) {
  const USBAccessError claim{IOReturn::exclusiveAccess, "Claim interface 2"};
  EXPECT_EQ(claim.description(), "Claim interface 2: Another client has the device open exclusively.");
  EXPECT_EQ(claim.hexCode(), "0xE00002C5");
  EXPECT_EQ(claim.meaning(), "Another client has the device open exclusively.");
  EXPECT_EQ((USBAccessError{0, "Read"}).description(), "Read: USB access error.");
  const USBAccessError busy{IOReturn::exclusiveAccess, "Claim interface 2", PlatformCause{"LIBUSB_ERROR_BUSY", "Resource busy"}};
  EXPECT_EQ(busy.description(),
            "Claim interface 2: Another client has the device open exclusively. Cause: Resource busy (LIBUSB_ERROR_BUSY).");
  EXPECT_EQ(USBAccessError::statusText(IOReturn::timeout, PlatformCause{"ETIMEDOUT", "Connection timed out"}),
            "The request timed out. Cause: Connection timed out (ETIMEDOUT).");
  EXPECT_EQ(USBAccessError::hexCode(0x2A), "0x0000002A");

  const Failure<USBAccessError> failure(busy);
  EXPECT_EQ(std::string(failure.what()), busy.description());
  // The cause is for reading now, not kept in documents.
  EXPECT_EQ(busy.toJSON(), claim.toJSON());
}

TEST(USBAccessError, JSONHoldsTheSignedCode) {
  const USBAccessError e{IOReturn::noDevice, "GET_DESCRIPTOR Device index 0"};
  const std::string text = json::write(e.toJSON(), {.pretty = false});
  EXPECT_EQ(text, R"({"code":-536870208,"operation":"GET_DESCRIPTOR Device index 0"})");
  const json::Value parsed = json::parse(text);
  EXPECT_EQ(USBAccessError::fromJSON(json::In(parsed)), e);

  for (const char* bad : {R"({"code":-536870208})", R"({"operation":"x"})", R"({"code":"-5","operation":"x"})",
                          R"({"code":3758096064,"operation":"x"})", R"({"code":1.5,"operation":"x"})"}) {
    const json::Value v = json::parse(bad);
    EXPECT_THROW(USBAccessError::fromJSON(json::In(v)), json::JSONFailure) << bad;
  }
}

TEST(USBAccessError, EqualityAndHashUseBothFields) {
  const USBAccessError a{IOReturn::timeout, "Read endpoint 0x81"};
  const USBAccessError b{IOReturn::timeout, "Read endpoint 0x82"};
  const USBAccessError c{IOReturn::error, "Read endpoint 0x81"};
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  const std::unordered_set<USBAccessError> set{a, b, c, a};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace pollwick
