// The inspector pane: a chosen field wins over the selected device, the
// device facts come back when the field is cleared, a gone device shows the
// placeholder, and the favourite button follows the favourites.

#include <QApplication>
#include <QClipboard>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/ui_devices/inspector_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "ui_test_support.hpp"

namespace pollwick::inspector_view_test {

USBDevice device(std::uint64_t id) {
  USBDevice d;
  d.id = id;
  d.vendorID = Observed<std::uint16_t>(0x1209);
  d.productID = Observed<std::uint16_t>(0x0001);
  d.product = Observed<std::string>("Keys <b>&</b>");
  d.speed = Observed<USBSpeed>(USBSpeed::full);
  d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(id << 20));
  return d;
}

DescriptorField field() {
  DescriptorField f;
  f.name = DescriptorText("bmAttributes");
  f.offset = 18;
  f.size = 1;
  f.rawValue = 0xA0;
  f.display = DescriptorText("0xA0");
  f.dataType = DescriptorText("UInt8");
  f.meaning = DescriptorText("Configuration characteristics.");
  BitField wake;
  wake.name = DescriptorText("Remote Wakeup");
  wake.lowBit = 5;
  wake.value = 1;
  BitField reserved;
  reserved.name = DescriptorText("Reserved (set to one)");
  reserved.lowBit = 7;
  reserved.value = 1;
  reserved.violation = "must be one";
  f.bits = BitRuns{wake, reserved};
  return f;
}

class InspectorViewTest : public ::testing::Test {
 protected:
  AppModel& model() { return *w.model; }
  testing::AppModelWorld w;
};

TEST_F(InspectorViewTest, FieldWinsOverTheDeviceAndTheDeviceComesBack) {
  model().upsertDevice(device(1));
  ui::InspectorView view(model());
  EXPECT_EQ(view.content(), inspector_column::Content::placeholder);
  model().setSelection(WorkspaceSelection::device(1));
  ui_test::settle();
  EXPECT_EQ(view.content(), inspector_column::Content::device);
  EXPECT_TRUE(view.shownTexts().contains(QStringLiteral("Keys <b>&</b>")));
  EXPECT_TRUE(view.shownTexts().contains(QStringLiteral("Full Speed")));

  ParsedDescriptor configuration;
  configuration.name = DescriptorText("Configuration Descriptor");
  configuration.reference = DescriptorText("USB 2.0 \xC2\xA7" "9.6.3");
  model().inspectedDescriptor.set(configuration);
  model().inspectedField.set(field());
  ui_test::settle();
  EXPECT_EQ(view.content(), inspector_column::Content::field);
  const QStringList texts = view.shownTexts();
  for (const char* expected : {"bmAttributes", "Configuration Descriptor", "0x0012 (18)", "10100000", "Bits", "D5",
                               "Remote Wakeup", "D7", "must be one", "Specification", "USB 2.0 \xC2\xA7" "9.6.3",
                               "Configuration characteristics."}) {
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << "\n" << texts.join("|").toStdString();
  }
  EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("bitViolation")).size(), 1);

  // Outside any descriptor, without bits: neither heading.
  model().inspectedDescriptor.set(std::nullopt);
  DescriptorField plain = field();
  plain.bits = BitRuns{};
  model().inspectedField.set(plain);
  ui_test::settle();
  EXPECT_FALSE(view.shownTexts().contains(QStringLiteral("Bits")));
  EXPECT_FALSE(view.shownTexts().contains(QStringLiteral("Specification")));
  EXPECT_FALSE(view.shownTexts().contains(QStringLiteral("Configuration Descriptor")));

  model().inspectedField.set(std::nullopt);
  ui_test::settle();
  EXPECT_EQ(view.content(), inspector_column::Content::device);

  // The device goes: the placeholder, not stale facts.
  model().handleDeviceEvent(USBDeviceEvent{USBDeviceEvent::Disconnected{1}});
  ui_test::settle();
  EXPECT_EQ(view.content(), inspector_column::Content::placeholder);
  EXPECT_EQ(view.shownTexts(),
            QStringList{QStringLiteral("Select a device or a descriptor field to see its details here.")});
}

TEST_F(InspectorViewTest, FavouriteButtonFollowsTheIdentityKey) {
  model().upsertDevice(device(1));
  model().upsertDevice(device(2));  // the same identity key
  model().setSelection(WorkspaceSelection::device(2));
  ui::InspectorView view(model());
  ASSERT_NE(view.favoriteButton(), nullptr);
  EXPECT_EQ(view.favoriteButton()->text(), QStringLiteral("Add Favorite"));
  view.favoriteButton()->click();
  ui_test::settle();
  ASSERT_NE(view.favoriteButton(), nullptr);
  EXPECT_EQ(view.favoriteButton()->text(), QStringLiteral("Remove Favorite"));
  EXPECT_TRUE(model().isFavorite(device(1)));
  // Copy Details puts the shown device's detail text on the clipboard.
  auto* copy = view.findChild<QPushButton*>(QStringLiteral("copyDetailsButton"));
  ASSERT_NE(copy, nullptr);
  QApplication::clipboard()->setText(QStringLiteral("old"));
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), ui::qstr(Exporters::deviceDetailText(*model().deviceWithRegistryID(2))));
  EXPECT_TRUE(ui_test::inaccessibleControls(&view).isEmpty())
      << ui_test::inaccessibleControls(&view).join(", ").toStdString();
}

TEST_F(InspectorViewTest, AnalyzerShowsItsFieldOnly) {
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::descriptorFile));
  ui::InspectorView view(model());
  EXPECT_EQ(view.content(), inspector_column::Content::placeholder);
  model().inspectedField.set(field());
  ui_test::settle();
  EXPECT_EQ(view.content(), inspector_column::Content::field);
  model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::monitor));
  ui_test::settle();
  EXPECT_EQ(view.content(), inspector_column::Content::placeholder);
}

}  // namespace pollwick::inspector_view_test
