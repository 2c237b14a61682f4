// The byte-count texts: binary units for the timelines, decimal units for
// file sizes; neither depends on the process locale.

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "../support/comma_locale.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::core_byte_count_text_test {

TEST(ByteCountTextTest, Binary) {
  struct Case {
    double bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},          {512, "512 B"},         {1023, "1023 B"},         {1023.6, "1024 B"},
      {1024, "1.0 KB"},    {2048, "2.0 KB"},       {1048575, "1024.0 KB"},   {1048576, "1.00 MB"},
      {3145728, "3.00 MB"}, {5e12, "4768371.58 MB"}, {-5, "-5 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
  testing::CommaLocale comma;
  EXPECT_EQ(byteCountText(1536), "1.5 KB");
  EXPECT_EQ(byteCountText(3145728), "3.00 MB");
}

TEST(ByteCountTextTest, CountsTakeTheirNounsNumber) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  const Case cases[] = {{0, "0 items"},   {1, "1 item"},     {-1, "-1 item"},
                        {2, "2 items"},   {11, "11 items"},  {1000000, "1000000 items"},
                        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 items"}};
  for (const Case& c : cases) EXPECT_EQ(countedText(c.count, "item", "items"), c.text) << c.count;
  testing::CommaLocale comma;
  EXPECT_EQ(countedText(1234567, "run", "runs"), "1234567 runs");
}

TEST(ByteCountTextTest, Decimal) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {-1, "-1 byte"},
      {-5, "-5 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},  // half up
      {999'499, "999 KB"},
      {999'500, "1 MB"},  // 1000 KB is written as 1 MB
      {1'000'000, "1 MB"},
      {1'050'000, "1.1 MB"},
      {1'049'999, "1 MB"},
      {67'108'864, "67.1 MB"},
      {536'870'912, "536.9 MB"},
      {536'870'913, "536.9 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1 GB"},
      {1'073'741'824, "1.07 GB"},
      {1'073'741'825, "1.07 GB"},
      {1'100'000'000, "1.1 GB"},
      {1'005'000'000, "1.01 GB"},
      {999'995'000'000, "1 TB"},
      {-2'500, "-3 KB"},
      {9'223'372'036'854'775'807, "9.22 EB"},
      {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimalByteCountText(c.bytes), c.text) << c.bytes;
  testing::CommaLocale comma;
  EXPECT_EQ(decimalByteCountText(536'870'913), "536.9 MB");
}

}  // namespace pollwick::core_byte_count_text_test
