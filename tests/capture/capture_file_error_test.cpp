#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "pollwick/capture/capture_file_error.hpp"

namespace pollwick {
namespace {

TEST(CaptureFileErrorTest, MessagesOfEveryCase) {
  struct Case {
    CaptureFileError error;
    CaptureFileError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {CaptureFileError::notACapture(), CaptureFileError::Kind::notACapture, "The file isn't a Pollwick capture."},
      {CaptureFileError::newerFormat(2), CaptureFileError::Kind::newerFormat,
       "The capture uses format version 2, which is newer than this version of Pollwick."},
      {CaptureFileError::unsupportedLinkType(1, "Ethernet"), CaptureFileError::Kind::unsupportedLinkType,
       "Link type 1 (Ethernet) isn't USB traffic Pollwick can decode."},
      {CaptureFileError::unsupportedLinkType(4294967295u, "LINKTYPE_X"), CaptureFileError::Kind::unsupportedLinkType,
       "Link type 4294967295 (LINKTYPE_X) isn't USB traffic Pollwick can decode."},
      {CaptureFileError::malformed("the packet at offset 24 is cut short"), CaptureFileError::Kind::malformed,
       "The file is damaged: the packet at offset 24 is cut short."},
      {CaptureFileError::empty(), CaptureFileError::Kind::empty, "The file contains no USB transfers."},
      {CaptureFileError::tooLarge(1610612736, 1073741824), CaptureFileError::Kind::tooLarge,
       "The file is 1536 MB; the import limit is 1024 MB. Split it in Wireshark (File › Export Specified Packets) "
       "and import the part you need."},
      {CaptureFileError::tooLarge(1048575, 1048576), CaptureFileError::Kind::tooLarge,
       "The file is 0 MB; the import limit is 1 MB. Split it in Wireshark (File › Export Specified Packets) "
       "and import the part you need."},
      {CaptureFileError::tooManyTransfers(2000001, 2000000), CaptureFileError::Kind::tooManyTransfers,
       "The file holds 2000001 transfers; the import limit is 2000000. Export a shorter time range in Wireshark "
       "and import that."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_STREQ(CaptureFileFailure(c.error).what(), c.message.c_str());
  }
}

TEST(CaptureFileErrorTest, EqualOnlyWithTheSameCaseAndValues) {
  EXPECT_EQ(CaptureFileError::newerFormat(2), CaptureFileError::newerFormat(2));
  EXPECT_NE(CaptureFileError::newerFormat(2), CaptureFileError::newerFormat(3));
  EXPECT_NE(CaptureFileError::tooLarge(1, 2), CaptureFileError::tooManyTransfers(1, 2));
  EXPECT_NE(CaptureFileError::notACapture(), CaptureFileError::empty());
  EXPECT_NE(CaptureFileError::unsupportedLinkType(1, "a"), CaptureFileError::unsupportedLinkType(1, "b"));

  const std::unordered_set<CaptureFileError> set{CaptureFileError::malformed("x"), CaptureFileError::malformed("x"),
                                                 CaptureFileError::malformed("y"), CaptureFileError::empty()};
  EXPECT_EQ(set.size(), 3u);
  ASSERT_NE(CaptureFileError::newerFormat(7).as<CaptureFileError::NewerFormat>(), nullptr);
  EXPECT_EQ(CaptureFileError::newerFormat(7).as<CaptureFileError::NewerFormat>()->version, 7);
  EXPECT_EQ(CaptureFileError::empty().as<CaptureFileError::NewerFormat>(), nullptr);
}

}  // namespace
}  // namespace pollwick
