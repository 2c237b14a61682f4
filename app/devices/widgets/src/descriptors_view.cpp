#include "pollwick/ui_devices/descriptors_view.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_devices/descriptors_tab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace descriptors_view {

namespace tab = descriptors_tab;

Dialogs& realDialogs() {
  static QtDialogs dialogs;
  return dialogs;
}

QProgressBar* busyIndicator(QWidget* parent, int width, int height) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(width, height);
  return bar;
}

}  // namespace descriptors_view

using namespace descriptors_view;

DeviceDescriptorsView::DeviceDescriptorsView(AppModel& model, USBDevice device, Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), model_(model), device_(std::move(device)), dialogs_(dialogs ? dialogs : &realDialogs()) {
  setObjectName(QStringLiteral("descriptorsView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* toolbar = new QWidget(this);
  toolbar->setObjectName(QStringLiteral("descriptorsToolbar"));
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(10);
  auto* pickerLabel = new QLabel(qstr(tab::pickerTitle), toolbar);
  picker_ = new QComboBox(toolbar);
  picker_->setObjectName(QStringLiteral("bufferPicker"));
  picker_->setAccessibleName(qstr(tab::pickerTitle));
  picker_->setMaximumWidth(380);
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  pickerLabel->setBuddy(picker_);
  progress_ = busyIndicator(toolbar, 40, 10);
  progress_->setObjectName(QStringLiteral("descriptorJobProgress"));
  progress_->setAccessibleName(QStringLiteral("Reading descriptors"));

  read_ = new QToolButton(toolbar);
  read_->setObjectName(QStringLiteral("readFromDevice"));
  read_->setText(qstr(tab::readTitle));
  read_->setIcon(symbolIcon("arrow.down.circle"));
  read_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  plainToolTip(read_, qstr(tab::readHelp));

  export_ = new QToolButton(toolbar);
  export_->setObjectName(QStringLiteral("exportMenu"));
  export_->setText(qstr(tab::exportTitle));
  export_->setIcon(symbolIcon("square.and.arrow.up"));
  export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  export_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(export_);
  exportRaw_ = menu->addAction(qstr(tab::exportRawTitle));
  copyHex_ = menu->addAction(qstr(tab::copyHexTitle));
  export_->setMenu(menu);

  row->addWidget(pickerLabel);
  row->addWidget(picker_);
  row->addStretch(1);
  row->addWidget(progress_, 0, Qt::AlignVCenter);
  row->addWidget(read_);
  row->addWidget(export_);
  column->addWidget(toolbar);
  column->addWidget(horizontalDivider(this));
  readFailure_ = new FailureBanner(this);
  readFailure_->setObjectName(QStringLiteral("readFailure"));
  column->addWidget(readFailure_);

  stack_ = new QStackedWidget(this);
  loading_ = new QWidget(stack_);
  loading_->setObjectName(QStringLiteral("descriptorsLoading"));
  {
    auto* centre = new QVBoxLayout(loading_);
    centre->addStretch(1);
    centre->addWidget(busyIndicator(loading_, 120, 10), 0, Qt::AlignHCenter);
    auto* text = new PlainLabel(qstr(tab::loadingText()), loading_);
    text->setObjectName(QStringLiteral("loadingText"));
    text->setAlignment(Qt::AlignCenter);
    setTextColour(text, Colour::secondaryLabel);
    centre->addWidget(text);
    centre->addStretch(1);
    for (auto* bar : loading_->findChildren<QProgressBar*>()) bar->setAccessibleName(text->text());
  }
  empty_ = new EmptyState("doc.text.magnifyingglass", qstr(tab::emptyTitle), QString(), stack_);
  empty_->setObjectName(QStringLiteral("noDescriptorsYet"));
  {
    // The action sits under the text, above the column's closing stretch.
    auto* again = new QPushButton(qstr(tab::readTitle), empty_);
    again->setObjectName(QStringLiteral("emptyReadFromDevice"));
    auto* column = static_cast<QVBoxLayout*>(empty_->layout());
    column->insertSpacing(column->count() - 1, 8);
    column->insertWidget(column->count() - 1, again, 0, Qt::AlignHCenter);
    connect(again, &QPushButton::clicked, this, [this] { askToRead(); });
  }
  stack_->addWidget(loading_);
  stack_->addWidget(empty_);
  column->addWidget(stack_, 1);

  connect(picker_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(pickerIDs_.size())) return;
    selectedBlobID_ = pickerIDs_[static_cast<std::size_t>(index)];
    refresh();
  });
  connect(read_, &QToolButton::clicked, this, [this] { askToRead(); });
  connect(exportRaw_, &QAction::triggered, this, [this] { exportRawBytes(); });
  connect(copyHex_, &QAction::triggered, this, [this] { copyAsHex(); });
  watch(this, {&model_.descriptorsProperty(), &model_.busy}, [this] { refresh(); });

  model_.loadCachedDescriptors(device_);
  refresh();
}

void DeviceDescriptorsView::setDevice(USBDevice device) {
  const bool otherSpeed = descriptors_tab::superSpeedOf(device) != descriptors_tab::superSpeedOf(device_);
  device_ = std::move(device);
  if (otherSpeed) refresh();
}

void DeviceDescriptorsView::setDialogs(Dialogs* dialogs) { dialogs_ = dialogs ? dialogs : &realDialogs(); }

const DescriptorBlob* DeviceDescriptorsView::chosen() const {
  const auto& all = model_.descriptors();
  const auto found = all.find(device_.id);
  if (found == all.end()) return nullptr;
  return descriptors_tab::chosenBlob(found->second.blobs, selectedBlobID_);
}

QWidget* DeviceDescriptorsView::shownContent() const { return stack_->currentWidget(); }

void DeviceDescriptorsView::refresh() {
  const auto& all = model_.descriptors();
  const auto found = all.find(device_.id);
  const DeviceDescriptors none;
  const DeviceDescriptors& entry = found == all.end() ? none : found->second;
  const bool busy = model_.busy().contains(device_.id);

  std::vector<std::string> ids;
  for (const DescriptorBlob& blob : entry.blobs) ids.push_back(blob.id());
  if (ids != pickerIDs_) {
    picker_->clear();
    for (const DescriptorBlob& blob : entry.blobs) picker_->addItem(qstr(descriptors_tab::pickerEntry(blob)));
    pickerIDs_ = std::move(ids);
  }
  const DescriptorBlob* blob = descriptors_tab::chosenBlob(entry.blobs, selectedBlobID_);
  if (blob) picker_->setCurrentIndex(static_cast<int>(blob - entry.blobs.data()));
  picker_->setEnabled(!entry.blobs.empty());
  progress_->setVisible(busy);
  read_->setEnabled(!busy);
  export_->setEnabled(blob != nullptr);

  if (blob) {
    const auto speed = descriptors_tab::superSpeedOf(device_);
    if (!workspace_) {
      workspace_ = new DescriptorWorkspace(model_, *blob, speed, stack_);
      stack_->addWidget(workspace_);
    } else if (workspace_->blob() != *blob || workspace_->choice().superSpeed() != speed) {
      workspace_->setBlob(*blob, speed);
    }
    stack_->setCurrentWidget(workspace_);
  } else if (!entry.cachedLoaded) {
    stack_->setCurrentWidget(loading_);
  } else {
    empty_->setTexts(qstr(descriptors_tab::emptyTitle), qstr(descriptors_tab::emptyMessage(entry.errors)));
    stack_->setCurrentWidget(empty_);
  }
}

void DeviceDescriptorsView::askToRead() {
  if (confirmation_) return;
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("readConfirmation"));
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Question);
  box->setTextFormat(Qt::PlainText);
  box->setText(qstr(descriptors_tab::confirmationTitle(device_)));
  box->setInformativeText(qstr(descriptors_tab::confirmationMessage(device_)));
  auto* readButton = box->addButton(menuText(qstr(descriptors_tab::confirmTitle)), QMessageBox::AcceptRole);
  readButton->setObjectName(QStringLiteral("confirmRead"));
  auto* cancel = box->addButton(qstr(descriptors_tab::cancelTitle), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelRead"));
  box->setEscapeButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, readButton] {
    const bool confirmed = box->clickedButton() == readButton;
    confirmation_ = nullptr;
    if (!confirmed) return;
    readFailure_->clear();
    const auto& all = model_.descriptors();
    const auto found = all.find(device_.id);
    const std::size_t before = found == all.end() ? 0 : found->second.errors.size();
    QPointer<DeviceDescriptorsView> self(this);
    model_.readDescriptorsFromDevice(device_, [self, before] {
      if (self) self->showReadFailure(before);
    });
  });
  box->open();
}

void DeviceDescriptorsView::showReadFailure(std::size_t before) {
  const auto& all = model_.descriptors();
  const auto found = all.find(device_.id);
  if (found == all.end() || found->second.errors.size() <= before) return;
  QStringList lines;
  for (std::size_t i = before; i < found->second.errors.size(); ++i) {
    lines << qstr(found->second.errors[i].description());
  }
  readFailure_->showFailure(qstr(descriptors_tab::readFailureText(device_)) + QLatin1Char('\n') +
                            lines.join(QLatin1Char('\n')));
}

void DeviceDescriptorsView::exportRawBytes() {
  const DescriptorBlob* blob = chosen();
  if (!blob) return;
  const QMimeType binary = QMimeDatabase().mimeTypeForName(QStringLiteral("application/octet-stream"));
  saveDataWithPanel(*dialogs_, this, blob->bytes, qstr(descriptors_tab::exportFileName(device_, *blob)), binary);
}

void DeviceDescriptorsView::copyAsHex() {
  const DescriptorBlob* blob = chosen();
  if (!blob) return;
  QApplication::clipboard()->setText(qstr(descriptors_tab::hexText(*blob)));
}

}  // namespace pollwick::ui
