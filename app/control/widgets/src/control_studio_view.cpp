#include "pollwick/ui_control/control_studio_view.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/app_control/control_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_control/control_log_view.hpp"
#include "pollwick/ui_control/feature_panel_view.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/pane_toolbar.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "stop_key.hpp"

namespace pollwick::ui {
namespace {

using Kind = WorkspaceSelection::Kind;

// A callout label in the secondary style that wraps.
PlainLabel* secondaryText(const std::string& text, QWidget* parent) {
  auto* label = new PlainLabel(qstr(text), parent);
  label->setWordWrap(true);
  label->setFont(ui::font(TextStyle::callout));
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

// A symbol, then text that wraps, on one row.
QWidget* symbolRow(std::string_view symbol, Colour tint, const QString& text, QFont textFont, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (hasSymbol(symbol)) {
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolPixmap(symbol, 14, colour(tint, row->palette()), row->devicePixelRatioF()));
    layout->addWidget(icon);
  }
  auto* label = new PlainLabel(text, row);
  label->setFont(textFont);
  label->setWordWrap(true);
  layout->addWidget(label, 1);
  return row;
}

// The gate summary: what the profile lets the studio send at all.
QWidget* gateSummary(const DeviceProfile& profile, QWidget* parent) {
  const auto summary = control_texts::gateSummary(profile);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("gateSummary"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  // The headline and the biometric rule each take the column's width and
  // wrap there, rather than the rule squeezed beside the headline.
  auto* headline = symbolRow(summary.allowed ? "checkmark.circle.fill" : "lock",
                             summary.allowed ? Colour::green : Colour::orange, qstr(summary.headline),
                             font(TextStyle::callout), box);
  headline->setObjectName(QStringLiteral("gateHeadline"));
  layout->addWidget(headline);
  if (!summary.biometric.empty()) {
    auto* biometric = secondaryText(summary.biometric, box);
    biometric->setObjectName(QStringLiteral("gateBiometric"));
    layout->addWidget(biometric);
  }
  layout->addWidget(secondaryText(summary.counts, box));
  if (!summary.whyZero.empty()) layout->addWidget(secondaryText(summary.whyZero, box));
  return box;
}

// The LED test status: the indicator commands known for the device, or
// where to look instead.
QWidget* ledTestStatus(AppModel& model, const USBDevice& device, QWidget* parent) {
  const auto status = control_texts::ledTestStatus(model.lab().indicatorCommands(device.id), device);
  auto* box = new QGroupBox(parent);
  box->setObjectName(QStringLiteral("ledTestStatus"));
  auto* layout = new QVBoxLayout(box);
  layout->setSpacing(4);
  QFont titleFont = font(TextStyle::callout);
  titleFont.setWeight(QFont::DemiBold);
  layout->addWidget(symbolRow(status.available ? "circle.fill" : "circle.dotted", Colour::secondaryLabel,
                              qstr(status.title), titleFont, box));
  for (const std::string& line : status.commands) {
    auto* label = new PlainLabel(qstr(line), box);
    label->setFont(ui::font(TextStyle::caption));
    layout->addWidget(label);
  }
  layout->addWidget(secondaryText(status.caption, box));
  if (!status.available) {
    auto* open = new QPushButton(qstr(control_texts::openDirectAnalysis), box);
    open->setObjectName(QStringLiteral("openDirectAnalysis"));
    QObject::connect(open, &QPushButton::clicked, box,
                     [&model] { model.setSelection(WorkspaceSelection::of(Kind::directAnalysis)); });
    auto* row = new QHBoxLayout;
    row->addWidget(open);
    row->addStretch(1);
    layout->addLayout(row);
  }
  return box;
}

}  // namespace

// The one-line notice where nothing is configured.
QWidget* notConfiguredPanel(std::string_view text, QWidget* parent) {
  auto* panel = symbolRow("questionmark.square", Colour::secondaryLabel, qstr(text), font(TextStyle::callout), parent);
  panel->setObjectName(QStringLiteral("notConfiguredPanel"));
  for (auto* label : panel->findChildren<PlainLabel*>()) setTextColour(label, Colour::secondaryLabel);
  return panel;
}

ControlStudioView::ControlStudioView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), studio_(std::make_unique<ControlStudio>(model)) {
  setObjectName(QStringLiteral("controlStudio"));
  auto* layout = paneWithToolbar(this, [this](QHBoxLayout* bar) {
    const auto picker = [this, bar](std::string_view label, const char* name, int width) {
      auto* title = new QLabel(qstr(label), this);
      title->setFont(ui::font(TextStyle::small));
      auto* combo = new ElidedComboBox(this);
      combo->setObjectName(QString::fromLatin1(name));
      combo->setAccessibleName(qstr(label));
      combo->setFont(ui::font(TextStyle::small));
      // As wide as `width` where there is room; narrower in a small window.
      combo->setMinimumWidth(140);
      combo->setMaximumWidth(width);
      combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      combo->setMinimumContentsLength(10);
      title->setBuddy(combo);
      bar->addWidget(title);
      bar->addWidget(combo, 1);
      return combo;
    };
    devicePicker_ = picker(control_texts::deviceLabel, "devicePicker", 300);
    profilePicker_ = picker(control_texts::profileLabel, "profilePicker", 260);
    bar->addStretch(1);
    stopButton_ = new QPushButton(symbolIcon("xmark.octagon.fill"), qstr(control_texts::stopTest), this);
    stopButton_->setObjectName(QStringLiteral("stopTest"));
    stopButton_->setToolTip(QKeySequence(Qt::CTRL | Qt::Key_Period).toString(QKeySequence::NativeText));
    stopButton_->setFont(ui::font(TextStyle::small));
    bar->addWidget(stopButton_);
  });

  // Ctrl+. stops the test, only while one runs.
  new StopKey(
      this, [this] { return studio_->blinking()(); }, [this] { studio_->stopBlink(); });
  connect(stopButton_, &QPushButton::clicked, this, [this] { studio_->stopBlink(); });

  body_ = new QStackedWidget(this);
  noDevice_ = new EmptyState("cable.connector.slash", qstr(control_texts::noDevicesTitle),
                             qstr(control_texts::noDevicesMessage), body_);
  noDevice_->setObjectName(QStringLiteral("noDevices"));
  disconnected_ = new EmptyState("cable.connector.slash", qstr(control_texts::disconnectedTitle),
                                 qstr(control_texts::disconnectedMessage), body_);
  disconnected_->setObjectName(QStringLiteral("deviceDisconnected"));
  notConfigured_ = new EmptyState("slider.horizontal.3", qstr(control_texts::notConfiguredTitle), {}, body_);
  notConfigured_->setObjectName(QStringLiteral("notConfigured"));
  auto* create = new QPushButton(qstr(control_texts::createProfile), notConfigured_);
  create->setObjectName(QStringLiteral("createProfile"));
  connect(create, &QPushButton::clicked, this, [this] { studio_->createProfile(); });
  notConfigured_->addButton(create);

  auto* split = new QSplitter(Qt::Horizontal, body_);
  split->setChildrenCollapsible(false);
  configured_ = split;
  // The panels scroll up and down only: the pane asks for their least width.
  auto* scroll = new ContentWidthScroll(split);
  scroll->setObjectName(QStringLiteral("controlPanels"));
  scroll->setAccessibleName(QCoreApplication::translate("MainWindow", "Device Control Studio"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Ideally 460 and 360 wide; at the main window's smallest size (with the
  // inspector shown) the pane is about 560 wide, so the panels scroll and
  // the log narrows before the window has to grow.
  scroll->setMinimumWidth(300);
  auto* column = new QWidget(scroll);
  panels_ = new QVBoxLayout(column);
  panels_->setContentsMargins(12, 12, 12, 12);
  panels_->setSpacing(14);
  scroll->setWidget(column);
  log_ = new ControlLogView(*studio_, split);
  log_->setMinimumWidth(240);
  split->addWidget(scroll);
  split->addWidget(log_);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 0);
  split->setSizes({460, 360});
  for (QWidget* page : {static_cast<QWidget*>(noDevice_), static_cast<QWidget*>(disconnected_),
                        static_cast<QWidget*>(notConfigured_), configured_}) {
    body_->addWidget(page);
  }
  layout->addWidget(body_, 1);

  connect(devicePicker_, &QComboBox::activated, this, [this](int index) {
    const QVariant id = devicePicker_->itemData(index);
    if (id.isValid()) studio_->chooseDevice(id.toULongLong());
  });
  connect(profilePicker_, &QComboBox::activated, this, [this](int index) {
    const QVariant id = profilePicker_->itemData(index);
    if (!id.isValid()) return;
    if (const auto uuid = UUID::parse(id.toString().toStdString())) studio_->chooseProfile(*uuid);
  });

  watch(this,
        {&model_.devices, &model_.lab().profiles, &studio_->deviceID(), &studio_->profileID(), &studio_->blinking()},
        [this] { refresh(); });
  watch(this, {&studio_->pending()}, [this] { showConfirmation(); });
  refresh();
}

ControlStudioView::~ControlStudioView() {
  // The widgets that read the studio go before it.
  delete confirmation_;
  delete body_;
  log_ = nullptr;
}

QMessageBox* ControlStudioView::confirmation() const { return confirmation_.data(); }

void ControlStudioView::hideEvent(QHideEvent* event) {
  // Leaving the pane ends a blink test without a word.
  if (!event->spontaneous()) studio_->leave();
  QWidget::hideEvent(event);
}

void ControlStudioView::refresh() {
  refreshPickers();
  const bool blinking = studio_->blinking()();
  stopButton_->setVisible(blinking);
  switch (studio_->body()) {
    case StudioBody::noDevice: body_->setCurrentWidget(noDevice_); break;
    case StudioBody::disconnected: body_->setCurrentWidget(disconnected_); break;
    case StudioBody::notConfigured:
      notConfigured_->setTexts(qstr(control_texts::notConfiguredTitle),
                               qstr(control_texts::notConfiguredMessage(*studio_->selectedDevice())));
      body_->setCurrentWidget(notConfigured_);
      break;
    case StudioBody::configured:
      refreshPanels();
      body_->setCurrentWidget(configured_);
      break;
  }
  if (log_ != nullptr) log_->refresh();
}

void ControlStudioView::refreshPickers() {
  const QSignalBlocker deviceBlock(devicePicker_);
  const QSignalBlocker profileBlock(profilePicker_);
  devicePicker_->clear();
  const auto selected = studio_->selectedDevice();
  if (model_.devices().empty()) {
    devicePicker_->addItem(qstr(control_texts::noDeviceRow));
  } else {
    if (!selected) devicePicker_->addItem(qstr(control_texts::chooseDeviceRow));
    for (const USBDevice& d : model_.devices()) {
      devicePicker_->addItem(qstr(control_texts::deviceRow(d)), QVariant::fromValue<qulonglong>(d.id));
      if (selected && selected->id == d.id) devicePicker_->setCurrentIndex(devicePicker_->count() - 1);
    }
  }
  profilePicker_->clear();
  const auto profiles = studio_->applicableProfiles();
  const DeviceProfile* profile = studio_->selectedProfile();
  if (profiles.empty()) {
    profilePicker_->addItem(qstr(control_texts::notConfiguredRow));
  } else {
    for (const DeviceProfile* p : profiles) {
      profilePicker_->addItem(qstr(control_texts::profileRow(*p)), qstr(p->id.text()));
      if (p == profile) profilePicker_->setCurrentIndex(profilePicker_->count() - 1);
    }
  }
  devicePicker_->setToolTip(plainToolTipText(devicePicker_->currentText()));
  profilePicker_->setToolTip(plainToolTipText(profilePicker_->currentText()));
}

void ControlStudioView::refreshPanels() {
  while (QLayoutItem* item = panels_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const DeviceProfile* profile = studio_->selectedProfile();
  const auto device = studio_->selectedDevice();
  if (profile == nullptr || !device) return;
  QWidget* column = panels_->parentWidget();
  panels_->addWidget(gateSummary(*profile, column));
  panels_->addWidget(ledTestStatus(model_, *device, column));
  // The blink steppers' values live while the same device and profile are shown.
  const std::pair<std::uint64_t, UUID> shown{device->id, profile->id};
  if (shownPanels_ != shown) {
    shownPanels_ = shown;
    blinkValues_.clear();
  }
  if (profile->features.empty()) {
    panels_->addWidget(notConfiguredPanel(control_texts::noFeatures, column));
  } else {
    // The device's facts are read once for all the buttons.
    const FeatureResolver resolver(model_.lab(), *profile, *device);
    for (const ProfileFeature& feature : profile->features) {
      auto& values = blinkValues_[feature.id];
      if (!values) values = std::make_shared<BlinkValues>();
      panels_->addWidget(new FeaturePanelView(model_, *studio_, feature, *profile, *device, resolver, values, column));
    }
  }
  panels_->addWidget(new DiagnosticsPanelView(model_, *device, column));
  panels_->addStretch(1);
}

void ControlStudioView::showConfirmation() {
  if (!studio_->pending()()) {
    if (confirmation_) confirmation_->close();
    return;
  }
  if (confirmation_) {
    // A new request replaces the one waiting.
    confirmation_->setText(qstr(studio_->confirmationTitle()));
    confirmation_->setInformativeText(qstr(studio_->confirmationMessage()));
    return;
  }
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("sendConfirmation"));
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Question);
  box->setTextFormat(Qt::PlainText);
  box->setText(qstr(studio_->confirmationTitle()));
  box->setInformativeText(qstr(studio_->confirmationMessage()));
  auto* send = box->addButton(qstr(control_texts::send), QMessageBox::AcceptRole);
  send->setObjectName(QStringLiteral("confirmSend"));
  auto* cancel = box->addButton(qstr(control_texts::cancel), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelSend"));
  box->setEscapeButton(cancel);
  box->setDefaultButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, send] {
    const bool confirmed = box->clickedButton() == send;
    confirmation_ = nullptr;
    if (confirmed) {
      studio_->confirmPending();
    } else {
      studio_->cancelPending();
    }
  });
  box->open();
}

}  // namespace pollwick::ui
