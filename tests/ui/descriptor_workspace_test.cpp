// The descriptor workspace: what it publishes to the application model and
// when, clicks on bytes and issues, the tree's marks, the field table's red
// "Missing", the issue panel, the byte strip and the "String 0" switch.

#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "ui_test_support.hpp"

namespace pollwick::descriptor_workspace_view_test {

Bytes hex(const char* text) { return *Hex::parse(text); }

// A configuration with one HID interface, its HID descriptor and one
// interrupt IN endpoint (34 bytes).
const Bytes configuration =
    hex("09 02 22 00 01 01 00 A0 32 09 04 00 00 01 03 01 01 00 09 21 11 01 00 01 22 3F 00 07 05 81 03 08 00 0A");
// An 18-byte device descriptor.
const Bytes deviceDescriptor = hex("12 01 00 02 00 00 00 40 6D 04 2B C5 00 01 01 02 00 01");

DescriptorBlob blob(Bytes bytes, DescriptorBufferKind kind, std::string title = "Configuration 0") {
  DescriptorBlob b;
  b.title = std::move(title);
  b.kind = kind;
  b.source = DataSource::osCachedDescriptor;
  b.bytes = std::move(bytes);
  return b;
}

class DescriptorWorkspaceTest : public ::testing::Test {
 protected:
  AppModel& model() { return *world_.model; }
  std::optional<std::string> inspectedDescriptorID() {
    return model().inspectedDescriptor() ? std::optional(model().inspectedDescriptor()->id()) : std::nullopt;
  }
  std::optional<std::string> inspectedFieldID() {
    return model().inspectedField() ? std::optional(model().inspectedField()->id()) : std::nullopt;
  }
  void show(QWidget& w) {
    w.resize(1000, 700);
    w.show();
    ui_test::settle();
  }

  testing::AppModelWorld world_;
};

// The detail's header in a narrow column (the device pane beside the
// inspector at 1280x800): each text is whole or ends in an ellipsis, with
// the whole text as its tooltip.
TEST_F(DescriptorWorkspaceTest, TheHeadersTextsWithoutRoomEndInAnEllipsis) {
  ui::DescriptorWorkspace workspace(model(), blob(configuration, DescriptorBufferKind::configuration), false);
  for (const int width : {1000, 560, 440}) {
    SCOPED_TRACE(width);
    workspace.resize(width, 700);
    workspace.show();
    ui_test::settle();
    auto* header = workspace.findChild<QWidget*>(QStringLiteral("descriptorHeader"));
    ASSERT_NE(header, nullptr);
    int elided = 0;
    for (QLabel* label : header->findChildren<QLabel*>()) {
      if (label->text().isEmpty() || !label->isVisible()) continue;
      SCOPED_TRACE(label->objectName().toStdString() + " " + label->text().toStdString());
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
      EXPECT_LE(label->geometry().right(), label->parentWidget()->rect().right());
      if (auto* shortened = dynamic_cast<ui::ElidedLabel*>(label); shortened && shortened->text() != shortened->fullText()) {
        EXPECT_TRUE(shortened->text().endsWith(u'…'));
        EXPECT_TRUE(shortened->toolTip().contains(shortened->fullText().toHtmlEscaped()) ||
                    shortened->toolTip().contains(shortened->fullText()));
        ++elided;
      }
    }
    if (width == 440) {
      EXPECT_GT(elided, 0);
    }
  }
}

TEST_F(DescriptorWorkspaceTest, PublishesOnScreenThenForFieldAndDescriptorChoicesAndANewBlob) {
  ui::DescriptorWorkspace workspace(model(), blob(configuration, DescriptorBufferKind::configuration), false);
  // Nothing reaches the model before the workspace is on screen.
  EXPECT_EQ(model().inspectedDescriptor(), std::nullopt);
  show(workspace);
  EXPECT_EQ(inspectedDescriptorID(), "0-configuration");
  EXPECT_EQ(inspectedFieldID(), std::nullopt);
  EXPECT_EQ(workspace.headerTitle(), QStringLiteral("Configuration Descriptor"));
  EXPECT_TRUE(workspace.tree()->selectionModel()->selectedIndexes().isEmpty());

  // A field of the shown (first) descriptor: descriptor, then field.
  workspace.fieldTable()->selectRow(7);  // bMaxPower at offset 8
  EXPECT_EQ(inspectedDescriptorID(), "0-configuration");
  EXPECT_EQ(inspectedFieldID(), "8:bMaxPower");
  EXPECT_EQ(workspace.fieldLocationText(), QStringLiteral("bMaxPower @ 0x0008, 1 byte"));
  ASSERT_TRUE(workspace.hexView()->input().highlight.has_value());
  EXPECT_EQ(*workspace.hexView()->input().highlight, (HexRange{8, 9}));
  EXPECT_EQ(*workspace.hexView()->input().secondary, (HexRange{0, 9}));

  // Another descriptor without that field: the field choice goes.
  const QModelIndex configurationRow = workspace.treeModel()->index(0, 0);
  const QModelIndex interfaceRow = workspace.treeModel()->index(0, 0, configurationRow);
  workspace.tree()->selectionModel()->setCurrentIndex(interfaceRow, QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(inspectedDescriptorID(), "9-interface");
  EXPECT_EQ(inspectedFieldID(), std::nullopt);
  EXPECT_EQ(workspace.choice().selectedFieldID(), std::nullopt);
  EXPECT_TRUE(workspace.fieldLocationText().isEmpty());
  EXPECT_EQ(workspace.headerTitle(), QStringLiteral("Interface Descriptor"));

  // A new blob while a descriptor is chosen: none is published although the
  // new buffer's first descriptor is shown.
  workspace.setBlob(blob(deviceDescriptor, DescriptorBufferKind::device, "Device Descriptor"), false);
  EXPECT_EQ(model().inspectedDescriptor(), std::nullopt);
  EXPECT_EQ(model().inspectedField(), std::nullopt);
  EXPECT_EQ(workspace.headerTitle(), QStringLiteral("Device Descriptor"));
  EXPECT_EQ(workspace.choice().selectedDescriptorID(), std::nullopt);
  EXPECT_EQ(workspace.fieldModel()->rowCount(), 14);
  // The values stay after the workspace has gone.
  workspace.fieldTable()->selectRow(7);
  workspace.hide();
  EXPECT_EQ(inspectedFieldID(), "8:idVendor");
}

TEST_F(DescriptorWorkspaceTest, ByteAndIssueClicksGoThroughTheFieldAtTheOffset) {
  ui::DescriptorWorkspace workspace(model(), blob(configuration, DescriptorBufferKind::configuration), false);
  show(workspace);
  workspace.fieldTable()->selectRow(0);  // bLength of the configuration
  EXPECT_EQ(inspectedFieldID(), "0:bLength");

  // A byte in another descriptor's field: both choices move together, and
  // the field stays chosen because that descriptor has it.
  workspace.selectAt(29);  // the endpoint's bmAttributes... its address is at 29
  EXPECT_EQ(inspectedDescriptorID(), "27-endpoint");
  EXPECT_EQ(inspectedFieldID(), "29:bEndpointAddress");
  EXPECT_EQ(workspace.fieldTable()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(workspace.fieldTable()->selectionModel()->selectedRows().front().row(), 2);
  const QModelIndexList treeRows = workspace.tree()->selectionModel()->selectedIndexes();
  ASSERT_EQ(treeRows.size(), 1);
  EXPECT_EQ(workspace.treeModel()->descriptor(treeRows.front())->id(), "27-endpoint");
  EXPECT_TRUE(workspace.tree()->isExpanded(treeRows.front().parent()));

  // The hex view's pick lands in the same place.
  workspace.hexView()->setOnSelectOffset([&](std::int64_t o) { workspace.selectAt(o); });
  workspace.selectAt(3);
  EXPECT_EQ(inspectedFieldID(), "2:wTotalLength");
  // Past the end: no descriptor holds it, nothing changes.
  workspace.selectAt(400);
  EXPECT_EQ(inspectedDescriptorID(), "0-configuration");
  EXPECT_EQ(inspectedFieldID(), "2:wTotalLength");
}

TEST_F(DescriptorWorkspaceTest, AByteNoFieldCoversSelectsTheDescriptorAlone) {
  // An interface descriptor three bytes longer than defined: those bytes
  // belong to it, but to none of its fields.
  const Bytes longer =
      hex("09 02 1D 00 01 01 00 A0 32 0C 04 00 00 01 03 01 01 00 AA BB CC 07 05 81 03 08 00 0A");
  ui::DescriptorWorkspace workspace(model(), blob(longer, DescriptorBufferKind::configuration), false);
  show(workspace);
  workspace.fieldTable()->selectRow(0);
  workspace.selectAt(19);
  EXPECT_EQ(inspectedDescriptorID(), "9-interface");
  EXPECT_EQ(inspectedFieldID(), std::nullopt);
  EXPECT_EQ(workspace.choice().selectedFieldID(), std::nullopt);
  EXPECT_TRUE(workspace.showsIssuePanel());
}

TEST_F(DescriptorWorkspaceTest, EmptyBufferShowsNoDescriptorsAndItsIssueClickChangesNothing) {
  ui::DescriptorWorkspace workspace(model(), blob({}, DescriptorBufferKind::auto_, "Pasted"), std::nullopt);
  show(workspace);
  EXPECT_TRUE(workspace.showsEmptyState());
  EXPECT_EQ(workspace.emptyState()->title(), QStringLiteral("No Descriptors"));
  ASSERT_TRUE(workspace.showsIssuePanel());
  ASSERT_EQ(workspace.issueModel()->rowCount(), 1);
  EXPECT_EQ(workspace.issueModel()->index(0, 2).data().toString(), QStringLiteral("No data."));
  EXPECT_EQ(workspace.byteSummaryText().left(8), QStringLiteral("0 bytes "));
  const QRect row = workspace.issueList()->visualRect(workspace.issueModel()->index(0, 2));
  QTest::mouseClick(workspace.issueList()->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(model().inspectedDescriptor(), std::nullopt);
  EXPECT_EQ(workspace.choice().selectedDescriptorID(), std::nullopt);
  EXPECT_TRUE(ui_test::inaccessibleControls(&workspace).isEmpty())
      << ui_test::inaccessibleControls(&workspace).join(", ").toStdString();
}

TEST_F(DescriptorWorkspaceTest, IssuePanelIsAbsentWithoutIssuesAndNeverTallerThan96) {
  ui::DescriptorWorkspace clean(model(), blob(configuration, DescriptorBufferKind::configuration), false);
  show(clean);
  EXPECT_FALSE(clean.showsIssuePanel());
  EXPECT_TRUE(clean.issueModel()->issues().empty());

  // Forty truncated descriptors each raise an issue.
  Bytes many;
  for (int i = 0; i < 40; ++i) {
    for (std::uint8_t b : hex("05 24 00 10 01")) many.push_back(b);
  }
  many.push_back(0x01);  // a descriptor header shorter than 2 bytes
  ui::DescriptorWorkspace noisy(model(), blob(many, DescriptorBufferKind::auto_, "Pasted"), std::nullopt);
  show(noisy);
  ASSERT_TRUE(noisy.showsIssuePanel());
  EXPECT_LE(noisy.issueList()->height(), ui::DescriptorWorkspace::issuePanelMaximumHeight);
  EXPECT_EQ(noisy.issueList()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(DescriptorWorkspaceTest, MissingIsRedOnlyWhenExactAndRowsCarryTheirMark) {
  // A device descriptor cut after 10 bytes: its later fields are missing and
  // the descriptor carries an error.
  const Bytes cut(deviceDescriptor.begin(), deviceDescriptor.begin() + 10);
  ui::DescriptorWorkspace workspace(model(), blob(cut, DescriptorBufferKind::device, "Device"), std::nullopt);
  show(workspace);
  auto* fields = workspace.fieldModel();
  const int valueColumn = 3;
  int missing = 0;
  for (int row = 0; row < fields->rowCount(); ++row) {
    const QModelIndex value = fields->index(row, valueColumn);
    const bool isMissing = value.data().toString() == QStringLiteral("Missing");
    const QVariant foreground = value.data(Qt::ForegroundRole);
    if (isMissing) {
      ++missing;
      EXPECT_EQ(foreground.value<QColor>(), ui::colour(ui::Colour::red));
    } else {
      EXPECT_FALSE(foreground.isValid()) << value.data().toString().toStdString();
    }
  }
  EXPECT_GT(missing, 0);
  const QModelIndex top = workspace.treeModel()->index(0, 0);
  EXPECT_TRUE(top.data(Qt::AccessibleTextRole).toString().endsWith(QStringLiteral(", error")))
      << top.data(Qt::AccessibleTextRole).toString().toStdString();

  ui::DescriptorWorkspace clean(model(), blob(deviceDescriptor, DescriptorBufferKind::device, "Device"), false);
  EXPECT_FALSE(clean.treeModel()->index(0, 0).data(Qt::UserRole + 1).isValid());
}

TEST_F(DescriptorWorkspaceTest, StringZeroIsTheLanguageTableOnlyByItsTitle) {
  const Bytes languages = hex("04 03 09 04");
  ui::DescriptorWorkspace zero(model(), blob(languages, DescriptorBufferKind::string, "String 0"), std::nullopt);
  ui::DescriptorWorkspace other(model(), blob(languages, DescriptorBufferKind::string, "String 2"), std::nullopt);
  ASSERT_NE(zero.choice().shown(), nullptr);
  ASSERT_NE(other.choice().shown(), nullptr);
  EXPECT_EQ(zero.choice().shown()->kind, DescriptorKind::stringLanguages);
  EXPECT_EQ(other.choice().shown()->kind, DescriptorKind::string);
}

TEST_F(DescriptorWorkspaceTest, DecodesOncePerBlobWhateverIsChosen) {
  ui::DescriptorWorkspace workspace(model(), blob(configuration, DescriptorBufferKind::configuration), false);
  show(workspace);
  for (std::int64_t offset : {0, 3, 12, 20, 29, 33}) workspace.selectAt(offset);
  workspace.fieldTable()->selectRow(1);
  EXPECT_EQ(workspace.choice().decodeCount(), 1);
  workspace.setBlob(blob(configuration, DescriptorBufferKind::configuration, "Configuration 1"), false);
  EXPECT_EQ(workspace.choice().decodeCount(), 1);
  workspace.setBlob(blob(deviceDescriptor, DescriptorBufferKind::device), false);
  EXPECT_EQ(workspace.choice().decodeCount(), 2);
}

}  // namespace pollwick::descriptor_workspace_view_test
