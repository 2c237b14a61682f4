// The descriptor workspace's model: one decode per blob content, the shown
// descriptor and field for a choice, and the byte strip's texts.

#include <gtest/gtest.h>

#include "pollwick/app_devices/descriptor_workspace.hpp"
#include "pollwick/core/bytes/integrity.hpp"

namespace pollwick::descriptor_workspace_test {
namespace texts = descriptor_workspace_texts;

// A full-speed device descriptor, 18 bytes.
const Bytes deviceDescriptor{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x6D, 0x04,
                             0x2B, 0xC5, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};

DescriptorBlob blob(Bytes bytes, DescriptorBufferKind kind = DescriptorBufferKind::device) {
  DescriptorBlob b;
  b.title = "Device";
  b.kind = kind;
  b.bytes = std::move(bytes);
  return b;
}

TEST(DescriptorWorkspaceModel, DecodesOncePerContentKindAndSpeed) {
  DescriptorDecodeCache cache;
  const DescriptorBlob b = blob(deviceDescriptor);
  const DescriptorAnalysis& a = cache.analysis(b, std::nullopt);
  ASSERT_EQ(a.descriptors.size(), 1u);
  cache.analysis(b, std::nullopt);
  EXPECT_EQ(cache.decodeCount(), 1);
  EXPECT_EQ(cache.takeRetired(), std::nullopt);
  cache.analysis(b, true);
  EXPECT_EQ(cache.decodeCount(), 2);
  // The replaced analysis is handed over once, for its owner to free.
  const auto retired = cache.takeRetired();
  ASSERT_TRUE(retired.has_value());
  EXPECT_EQ(retired->bytes, deviceDescriptor);
  EXPECT_EQ(cache.takeRetired(), std::nullopt);
  // A string buffer's title decides how it reads; the other kinds ignore it.
  DescriptorBlob zero = blob(Bytes{0x04, 0x03, 0x09, 0x04}, DescriptorBufferKind::string);
  zero.title = "String 0";
  DescriptorBlob other = zero;
  other.title = "String 1";
  EXPECT_EQ(stringIndexFor(zero), 0);
  EXPECT_EQ(stringIndexFor(other), 1);
  EXPECT_EQ(stringIndexFor(blob(deviceDescriptor)), std::nullopt);
  DescriptorDecodeCache strings;
  EXPECT_EQ(strings.analysis(zero, std::nullopt).descriptors.at(0).kind, DescriptorKind::stringLanguages);
  EXPECT_EQ(strings.analysis(other, std::nullopt).descriptors.at(0).kind, DescriptorKind::string);
  cache.analysis(blob(deviceDescriptor, DescriptorBufferKind::auto_), true);
  EXPECT_EQ(cache.decodeCount(), 3);
  Bytes changed = deviceDescriptor;
  changed[8] = 0x09;
  cache.analysis(blob(changed, DescriptorBufferKind::auto_), true);
  EXPECT_EQ(cache.decodeCount(), 4);
  EXPECT_EQ(cache.allDescriptors().size(), 1u);
}

TEST(DescriptorWorkspaceModel, ShownDescriptorAndFieldFollowTheChoice) {
  DescriptorDecodeCache cache;
  const DescriptorAnalysis& a = cache.analysis(blob(deviceDescriptor), std::nullopt);
  const ParsedDescriptor* first = shownDescriptor(a, cache.allDescriptors(), std::nullopt);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(shownDescriptor(a, cache.allDescriptors(), std::string("no such id")), first);
  EXPECT_EQ(shownDescriptor(a, cache.allDescriptors(), first->id()), first);
  EXPECT_EQ(shownField(first, std::nullopt), nullptr);
  EXPECT_EQ(shownField(first, std::string("0:nothing")), nullptr);
  const DescriptorField& vendor = first->fields.at(7);
  EXPECT_EQ(shownField(first, vendor.id()), &vendor);

  DescriptorDecodeCache empty;
  const DescriptorAnalysis& none = empty.analysis(blob({}, DescriptorBufferKind::auto_), std::nullopt);
  EXPECT_EQ(shownDescriptor(none, empty.allDescriptors(), std::nullopt), nullptr);
}

TEST(DescriptorWorkspaceModel, ByteStripTexts) {
  const std::string digest = Integrity::sha256Hex(deviceDescriptor);
  EXPECT_EQ(texts::byteSummary(deviceDescriptor), "18 bytes \xC2\xB7 SHA-256 " + digest.substr(0, 16) + "\xE2\x80\xA6");
  EXPECT_TRUE(texts::byteSummary(Bytes{0x01}).starts_with("1 bytes \xC2\xB7 SHA-256 "));

  DescriptorField field;
  field.name = DescriptorText("idVendor");
  field.offset = 8;
  field.size = 2;
  EXPECT_EQ(texts::fieldLocation(field), "idVendor @ 0x0008, 2 bytes");
  field.size = 1;
  field.offset = 0x1234;
  EXPECT_EQ(texts::fieldLocation(field), "idVendor @ 0x1234, 1 byte");
  field.size = 0;
  EXPECT_EQ(texts::fieldLocation(field), "idVendor @ 0x1234, 0 bytes");

  field.display = DescriptorText("Missing");
  EXPECT_TRUE(texts::isMissingValue(field));
  for (const char* other : {"missing", "Missing ", "", "(Missing)"}) {
    field.display = DescriptorText(other);
    EXPECT_FALSE(texts::isMissingValue(field)) << other;
  }
}

}  // namespace pollwick::descriptor_workspace_test
