#include "pollwick/ui_inspector/capture_status_view.hpp"

#include <memory>

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"

namespace pollwick::ui {

namespace cv = capture_views;

namespace capture_status_detail {

PlainLabel* label(const QString& text, TextStyle style, Colour tint, QWidget* parent) {
  auto* l = new PlainLabel(text, parent);
  l->setFont(font(style));
  setTextColour(l, tint);
  return l;
}

// A sentence that wraps in its column and can be selected and copied.
PlainLabel* detailText(const std::string& text, QWidget* parent) {
  auto* l = label(qstr(text), TextStyle::callout, Colour::secondaryLabel, parent);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // It grows downwards, never sideways.
  l->setMinimumWidth(120);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  l->setSizePolicy(policy);
  return l;
}

QLabel* icon(std::string_view symbol, cv::Tint tint, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(symbolPixmap(symbol, 14, tintColour(tint), parent->devicePixelRatioF()));
  l->setFixedWidth(14);
  l->setAlignment(Qt::AlignTop);
  return l;
}

void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    if (item->layout()) clear(item->layout());
    delete item;
  }
}

}  // namespace capture_status_detail

// ---- Device detail ------------------------------------------------------------

DeviceCaptureDetail::DeviceCaptureDetail(AppModel& model, Dialogs& dialogs, std::function<void(const USBDevice&)> allow,
                                         QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), onAllow_(std::move(allow)) {
  namespace d = capture_status_detail;
  setObjectName(QStringLiteral("deviceCaptureDetail"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  // Short of room the device's label ends in an ellipsis.
  title_ = new ElidedLabel(this, Qt::ElideRight);
  title_->setObjectName(QStringLiteral("detailTitle"));
  QFont titleFont = ui::font(TextStyle::title);
  titleFont.setPixelSize(15);
  title_->setFont(titleFont);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(title_, 1);
  badge_ = conditionBadge(CaptureCondition::notConnected, this);
  header->addWidget(badge_);
  menu_ = new SourcesMenu(model_, this);
  header->addWidget(menu_);
  column->addLayout(header);

  summary_ = d::label({}, TextStyle::body, Colour::secondaryLabel, this);
  summary_->setObjectName(QStringLiteral("detailSummary"));
  summary_->setWordWrap(true);
  column->addWidget(summary_);

  ladder_ = new QFrame(this);
  ladder_->setObjectName(QStringLiteral("captureLadder"));
  const QColor shade = colour(Colour::label);
  ladder_->setStyleSheet(QStringLiteral("QFrame#captureLadder { background: rgba(%1, %2, %3, 10); border-radius: 6px; }")
                             .arg(shade.red())
                             .arg(shade.green())
                             .arg(shade.blue()));
  auto* ladderGrid = new QGridLayout(ladder_);
  ladderGrid->setContentsMargins(10, 10, 10, 10);
  ladderGrid->setHorizontalSpacing(10);
  ladderGrid->setVerticalSpacing(5);
  column->addWidget(ladder_);

  // The facts and controls.
  auto* facts = new QGridLayout;
  facts->setHorizontalSpacing(14);
  facts->setVerticalSpacing(4);
  const auto factLabel = [this](std::string_view text) {
    return capture_status_detail::label(qstr(text), TextStyle::callout, Colour::secondaryLabel, this);
  };
  facts->addWidget(factLabel(cv::lastEventTimeLabel), 0, 0);
  lastEvent_ = new PlainLabel(this);
  lastEvent_->setObjectName(QStringLiteral("lastEventTime"));
  lastEvent_->setFont(monospacedFont(TextStyle::callout));
  lastEvent_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  facts->addWidget(lastEvent_, 0, 1);

  facts->addWidget(factLabel(cv::payloadCaptureLabel), 1, 0);
  auto* payloadRow = new QHBoxLayout;
  payloadRow->setSpacing(8);
  payload_ = d::label({}, TextStyle::callout, Colour::label, this);
  payload_->setObjectName(QStringLiteral("payloadCapture"));
  payloadRow->addWidget(payload_);
  allow_ = new QPushButton(menuText(qstr(cv::allowTitle)), this);
  allow_->setObjectName(QStringLiteral("allowPayloads"));
  payloadRow->addWidget(allow_);
  turnOff_ = new QPushButton(menuText(qstr(cv::turnOffTitle)), this);
  turnOff_->setObjectName(QStringLiteral("turnOffPayloads"));
  payloadRow->addWidget(turnOff_);
  payloadRow->addStretch(1);
  facts->addLayout(payloadRow, 1, 1);

  facts->addWidget(factLabel(cv::biometricLabel), 2, 0);
  biometric_ = new QCheckBox(qstr(cv::biometricToggle), this);
  biometric_->setObjectName(QStringLiteral("biometricToggle"));
  biometric_->setFont(ui::font(TextStyle::callout));
  facts->addWidget(biometric_, 2, 1);

  accessLabel_ = factLabel(cv::listenAccessLabel());
  facts->addWidget(accessLabel_, 3, 0);
  accessRow_ = new QWidget(this);
  accessRow_->setObjectName(QStringLiteral("listenAccessRow"));
  auto* accessLine = new QHBoxLayout(accessRow_);
  accessLine->setContentsMargins(0, 0, 0, 0);
  accessLine->setSpacing(8);
  access_ = d::label({}, TextStyle::callout, Colour::label, accessRow_);
  access_->setObjectName(QStringLiteral("listenAccess"));
  accessLine->addWidget(access_);
  auto* request = new QPushButton(menuText(qstr(cv::requestAccessTitle)), accessRow_);
  request->setObjectName(QStringLiteral("requestListenAccess"));
  accessLine->addWidget(request);
  accessLine->addStretch(1);
  facts->addWidget(accessRow_, 3, 1);
  facts->setColumnStretch(1, 1);
  column->addLayout(facts);

  sources_ = new QWidget(this);
  sources_->setObjectName(QStringLiteral("sourceBlocks"));
  sourcesLayout_ = new QVBoxLayout(sources_);
  sourcesLayout_->setContentsMargins(0, 0, 0, 0);
  sourcesLayout_->setSpacing(12);
  column->addWidget(sources_);
  column->addStretch(1);

  connect(allow_, &QPushButton::clicked, this, [this] {
    if (device_ && onAllow_) onAllow_(*device_);
  });
  connect(turnOff_, &QPushButton::clicked, this, [this] {
    if (device_) model_.lab().setPayloadRecording(*device_, false);
  });
  connect(biometric_, &QCheckBox::toggled, this, [this](bool on) {
    if (device_) model_.lab().setBiometric(*device_, on);
  });
  connect(request, &QPushButton::clicked, this, [this] { requestAccess(); });
}

void DeviceCaptureDetail::show(const USBDevice& device) {
  Lab& lab = model_.lab();
  const CaptureRuntimeState state = lab.captureStatus(device);
  const DeviceCaptureDiagnosis diagnosis = CaptureDiagnostics::diagnose(device, state);
  const bool sameDevice = device_ && device_->id == device.id;
  device_ = device;

  title_->setFullText(qstr(device.captureLabel()));
  showCondition(badge_, diagnosis.condition);
  summary_->setText(qstr(diagnosis.summary));
  lastEvent_->setText(qstr(cv::lastEventTimeText(diagnosis.lastEventTime, state.now)));
  payload_->setText(qstr(diagnosis.payloadCapture));
  const auto button =
      cv::payloadButton(lab.payloadWithheldReason(device).has_value(), lab.payloadOptIn().contains(device.captureKey()));
  allow_->setVisible(button == cv::PayloadButton::allow);
  turnOff_->setVisible(button == cv::PayloadButton::turnOff);
  {
    const QSignalBlocker blocker(biometric_);
    biometric_->setChecked(lab.isBiometric(device));
  }
  const bool input = device.isSystemInputDevice();
  accessLabel_->setVisible(input);
  accessRow_->setVisible(input);
  access_->setText(qstr(cv::listenAccessText(state.listenAccess)));

  if (!sameDevice || !shown_ || shown_->stages != diagnosis.stages) rebuildLadder(diagnosis);
  if (!sameDevice || !shown_ || shown_->sources != diagnosis.sources) rebuildSources(diagnosis);
  shown_ = diagnosis;
}

void DeviceCaptureDetail::rebuildLadder(const DeviceCaptureDiagnosis& diagnosis) {
  namespace d = capture_status_detail;
  auto* grid = static_cast<QGridLayout*>(ladder_->layout());
  d::clear(grid);
  int row = 0;
  for (const CaptureStage& stage : diagnosis.stages) {
    const auto style = cv::toneStyle(tone(stage.status));
    grid->addWidget(d::icon(style.symbol, style.tint, ladder_), row, 0, Qt::AlignTop);
    auto* kind = d::label(qstr(cv::stageKindTitle(stage.kind)), TextStyle::callout, Colour::secondaryLabel, ladder_);
    kind->setFixedWidth(150);
    grid->addWidget(kind, row, 1, Qt::AlignTop);
    auto* status = new PlainLabel(qstr(title(stage.status)), ladder_);
    status->setObjectName(QStringLiteral("stageStatus"));
    QFont medium = ui::font(TextStyle::callout);
    medium.setWeight(QFont::Medium);
    status->setFont(medium);
    status->setStyleSheet(QStringLiteral("color: %1;").arg(tintColour(style.tint).name()));
    // A long status ("Capturing, No Traffic") wraps at its words rather than
    // widening the pane beside a narrow window's inspector column.
    status->setWordWrap(true);
    QSizePolicy statusPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    statusPolicy.setHeightForWidth(true);
    status->setSizePolicy(statusPolicy);
    grid->addWidget(status, row, 2, Qt::AlignTop);
    grid->addWidget(d::detailText(stage.detail, ladder_), row, 3);
    ++row;
  }
  grid->setColumnStretch(3, 1);
}

void DeviceCaptureDetail::rebuildSources(const DeviceCaptureDiagnosis& diagnosis) {
  namespace d = capture_status_detail;
  d::clear(sourcesLayout_);
  for (const SourceDiagnosis& source : diagnosis.sources) {
    auto* block = new QWidget(sources_);
    block->setObjectName(QStringLiteral("sourceBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* title = d::label(qstr(source.title), TextStyle::headline, Colour::label, block);
    title->setObjectName(QStringLiteral("sourceTitle"));
    head->addWidget(title);
    head->addWidget(conditionBadge(source.condition, block));
    head->addStretch(1);
    auto* events = d::label(qstr(cv::eventsText(source.events)), TextStyle::caption, Colour::secondaryLabel, block);
    events->setObjectName(QStringLiteral("sourceEvents"));
    head->addWidget(events);
    column->addLayout(head);
    auto* description =
        d::label(qstr(cv::sourceDescription(source.source)), TextStyle::caption, Colour::secondaryLabel, block);
    description->setObjectName(QStringLiteral("sourceDescription"));
    description->setWordWrap(true);
    column->addWidget(description);
    auto* checks = new QGridLayout;
    checks->setHorizontalSpacing(8);
    checks->setVerticalSpacing(3);
    int row = 0;
    for (const CaptureCheck& check : source.checks) {
      const auto style = cv::checkStyle(check.state);
      checks->addWidget(d::icon(style.symbol, style.tint, block), row, 0, Qt::AlignTop);
      auto* name = d::label(qstr(check.title), TextStyle::callout, Colour::label, block);
      name->setFixedWidth(190);
      checks->addWidget(name, row, 1, Qt::AlignTop);
      checks->addWidget(d::detailText(check.detail, block), row, 2);
      ++row;
    }
    checks->setColumnStretch(2, 1);
    column->addLayout(checks);
    if (!source.actions.empty()) {
      auto* actions = new QWidget(block);
      actions->setObjectName(QStringLiteral("sourceActions"));
      auto* list = new QVBoxLayout(actions);
      list->setContentsMargins(0, 0, 0, 0);
      list->setSpacing(2);
      for (const std::string& action : source.actions) {
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->addWidget(d::icon(cv::actionSymbol, cv::Tint::secondary, actions));
        auto* text = d::label(qstr(action), TextStyle::caption, Colour::secondaryLabel, actions);
        text->setWordWrap(true);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(text, 1);
        list->addLayout(line);
      }
      column->addWidget(actions);
    }
    column->addSpacing(4);
    column->addWidget(horizontalDivider(block));
    sourcesLayout_->addWidget(block);
  }
}

void DeviceCaptureDetail::requestAccess() {
  if (!device_) return;
  const USBDevice device = *device_;
  // Linux asks nobody: the access is looked at again, and where it is still
  // missing the udev rule that grants it is shown.
  bool granted = false;
  if (const auto& hid = model_.hidAccess()) granted = HIDInputMonitor::requestListenAccess(*hid, device);
  if (!granted) {
    dialogs_.showCopyableText(this, qstr(cv::listenAccessLabel()), qstr(cv::listenAccessGuidance(device)),
                              qstr(CaptureDiagnostics::udevRule(device, CaptureDiagnostics::UdevTarget::hidraw)));
  }
  show(device);
}

// ---- Capture status pane --------------------------------------------------------

CaptureStatusView::CaptureStatusView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model) {
  namespace d = capture_status_detail;
  setObjectName(QStringLiteral("captureStatusView"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("captureStatusSplit"));
  split->setChildrenCollapsible(false);
  outer->addWidget(split);

  auto* left = new QWidget(split);
  left->setObjectName(QStringLiteral("captureStatusSidebar"));
  left->setMinimumWidth(180);
  left->setMaximumWidth(340);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(8, 8, 8, 8);
  leftColumn->setSpacing(4);
  auto* devicesHeader = d::label(qstr(cv::connectedDevicesSection), TextStyle::captionSemibold,
                                 Colour::secondaryLabel, left);
  leftColumn->addWidget(devicesHeader);
  none_ = d::label(qstr(cv::noneText), TextStyle::body, Colour::secondaryLabel, left);
  none_->setObjectName(QStringLiteral("noConnectedDevices"));
  leftColumn->addWidget(none_);
  list_ = new QListWidget(left);
  list_->setObjectName(QStringLiteral("captureDevices"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAccessibleName(qstr(cv::connectedDevicesSection));
  leftColumn->addWidget(list_, 1);

  pipeline_ = new QWidget(left);
  pipeline_->setObjectName(QStringLiteral("pipelineCounters"));
  pipeline_->setFont(ui::font(TextStyle::caption));
  auto* pipelineGrid = new QGridLayout(pipeline_);
  pipelineGrid->setContentsMargins(0, 8, 0, 0);
  pipelineGrid->setVerticalSpacing(2);
  pipelineGrid->addWidget(d::label(qstr(cv::pipelineSection), TextStyle::captionSemibold, Colour::secondaryLabel,
                                   pipeline_),
                          0, 0, 1, 2);
  const auto rows = cv::pipelineRows(model_.lab().live(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    pipelineGrid->addWidget(d::label(qstr(rows[i].label), TextStyle::caption, Colour::label, pipeline_), r, 0);
    auto* value = d::label({}, TextStyle::caption, Colour::label, pipeline_);
    value->setObjectName(QStringLiteral("pipelineValue"));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pipelineGrid->addWidget(value, r, 1);
    pipelineValues_.push_back(value);
  }
  leftColumn->addWidget(pipeline_);
  split->addWidget(left);

  right_ = new QStackedWidget(split);
  right_->setObjectName(QStringLiteral("captureDetailArea"));
  // The detail asks for its ladder's least width: the window's inspector
  // column steps aside before the detail would be cut.
  detailScroll_ = new ContentWidthScroll(right_);
  detailScroll_->setObjectName(QStringLiteral("captureDetailScroll"));
  detailScroll_->setFrameShape(QFrame::NoFrame);
  detailScroll_->setFocusPolicy(Qt::NoFocus);
  detailScroll_->setWidgetResizable(true);
  detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  detailScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  detail_ = new DeviceCaptureDetail(model_, dialogs, [this](const USBDevice& device) { askToRecordPayloads(device); });
  detailScroll_->setWidget(detail_);
  right_->addWidget(detailScroll_);
  empty_ = new EmptyState(cv::noDevicesSymbol, qstr(cv::noDevicesTitle), qstr(cv::noDevicesMessage), right_);
  empty_->setObjectName(QStringLiteral("noUSBDevices"));
  right_->addWidget(empty_);
  split->addWidget(right_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({260, 1000});

  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int row = list_->row(item);
    if (row < 0 || row >= static_cast<int>(rowIDs_.size())) return;
    selected_ = rowIDs_[static_cast<std::size_t>(row)];
    model_.tableDevice.set(selected_);
    refresh();
  });

  // The pane opens on the device chosen last and follows it.
  selected_ = model_.tableDevice();
  watch(this, {&model_.tableDevice}, [this] {
    selected_ = model_.tableDevice();
    refresh();
  });
  Lab& lab = model_.lab();
  watch(this,
        {&model_.devices, &lab.sourceTick, &lab.hid, &lab.interfaces, &lab.payloadOptIn, &lab.biometricDevices,
         &lab.notBiometricDevices},
        [this] { refresh(); });
  // The live store's counters and the times since the last event announce
  // no change: once a second.
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_->start();
  refresh();
}

void CaptureStatusView::refresh() {
  ++refreshes_;
  Lab& lab = model_.lab();
  const std::vector<USBDevice>& devices = model_.devices();

  std::vector<std::uint64_t> ids;
  for (const auto& device : devices) ids.push_back(device.id);
  const QSignalBlocker blocker(list_);
  if (ids != rowIDs_) {
    list_->clear();
    rowBadges_.clear();
    rowIDs_ = ids;
    const auto names = std::make_shared<ElidedLabel::Peers>();
    for (const auto& device : devices) {
      auto* item = new QListWidgetItem(list_);
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("captureDeviceRow"));
      auto* column = new QVBoxLayout(row);
      column->setContentsMargins(4, 3, 4, 3);
      column->setSpacing(2);
      auto* name = new ElidedLabel(row);
      name->setFullText(qstr(device.displayName()));
      name->setObjectName(QStringLiteral("deviceName"));
      name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      name->joinPeers(names);
      column->addWidget(name);
      auto* line = new QHBoxLayout;
      line->setSpacing(4);
      rowBadges_.push_back(conditionBadge(CaptureCondition::notConnected, row));
      line->addWidget(rowBadges_.back());
      auto* vidPid = new PlainLabel(qstr(device.vidPidText()), row);
      vidPid->setFont(monospacedFont(TextStyle::caption));
      setTextColour(vidPid, Colour::secondaryLabel);
      line->addWidget(vidPid);
      line->addStretch(1);
      column->addLayout(line);
      item->setSizeHint(row->sizeHint());
      item->setData(Qt::AccessibleTextRole, qstr(device.displayName()));
      list_->setItemWidget(item, row);
    }
  }
  for (std::size_t i = 0; i < devices.size() && i < rowBadges_.size(); ++i) {
    const auto diagnosis = CaptureDiagnostics::diagnose(devices[i], lab.captureStatus(devices[i]));
    showCondition(rowBadges_[i], diagnosis.condition);
  }
  none_->setVisible(devices.empty());
  list_->setVisible(!devices.empty());

  const auto rows = cv::pipelineRows(lab.live(), lab.activeSourceCount());
  for (std::size_t i = 0; i < rows.size() && i < pipelineValues_.size(); ++i) {
    pipelineValues_[i]->setText(qstr(rows[i].value));
  }

  const auto shown = cv::shownDevice(devices, selected_, lab.suggestedDevice());
  if (shown.selectedRow) {
    list_->setCurrentRow(static_cast<int>(*shown.selectedRow));
  } else {
    list_->clearSelection();
    list_->setCurrentItem(nullptr);
  }
  if (shown.device) {
    detail_->show(*shown.device);
    right_->setCurrentWidget(detailScroll_);
  } else {
    right_->setCurrentWidget(empty_);
  }
}

void CaptureStatusView::askToRecordPayloads(const USBDevice& device) {
  if (consent_) return;
  optInTarget_ = device;
  QPointer<CaptureStatusView> guard = this;
  consent_ = openConfirmation(window(), {"payloadConsent", QMessageBox::Warning, {}, qstr(cv::consentTitle),
                                         qstr(cv::consentMessage()), qstr(cv::consentConfirmTitle), "recordPayloads",
                                         "cancelPayloads"},
                              [guard](bool confirmed) {
                                if (!guard) return;
                                const auto target = std::move(guard->optInTarget_);
                                guard->optInTarget_.reset();
                                guard->consent_ = nullptr;
                                if (confirmed && target) guard->model_.lab().setPayloadRecording(*target, true);
                                guard->refresh();
                              });
}

}  // namespace pollwick::ui
