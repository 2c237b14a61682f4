#include "pollwick/ui_inspector/sources_menu.hpp"

#include <vector>

#include <QBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace cv = capture_views;

void openCaptureStatus(AppModel& model) {
  const auto status = WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus);
  if (model.selection() != status) model.setSelection(status);
}

QMessageBox* openConfirmation(QWidget* parent, const Confirmation& c, std::function<void(bool)> done) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QString::fromLatin1(c.objectName));
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(c.icon);
  box->setTextFormat(Qt::PlainText);
  if (!c.title.isEmpty()) box->setWindowTitle(c.title);
  box->setText(c.text);
  box->setInformativeText(c.message);
  auto* confirm = box->addButton(menuText(c.confirm), QMessageBox::AcceptRole);
  confirm->setObjectName(QString::fromLatin1(c.confirmName));
  auto* cancel = box->addButton(qstr(cv::cancelTitle), QMessageBox::RejectRole);
  cancel->setObjectName(QString::fromLatin1(c.cancelName));
  box->setEscapeButton(cancel);
  box->setDefaultButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, confirm, done = std::move(done)] { done(box->clickedButton() == confirm); });
  box->open();
  return box;
}

// ---- Sources menu -----------------------------------------------------------

SourcesMenu::SourcesMenu(AppModel& model, QWidget* parent) : QToolButton(parent), model_(model) {
  setObjectName(QStringLiteral("sourcesMenu"));
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setAutoRaise(true);
  setIconSize(QSize(14, 14));
  plainToolTip(this, qstr(cv::sourcesToolTip));
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("sourcesMenuEntries"));
  setMenu(menu_);
  // The entries come from the models each time the menu opens.
  connect(menu_, &QMenu::aboutToShow, this, [this] { rebuild(); });
  Lab& lab = model_.lab();
  watch(this, {&lab.sourceTick, &lab.hid, &lab.interfaces}, [this] { refreshLabel(); });
  refreshLabel();
}

void SourcesMenu::refreshLabel() {
  const auto running = cv::RunningSources::of(model_.lab());
  const auto menu = cv::sourcesMenu({}, running);
  setText(qstr(menu.label));
  setIcon(symbolIcon(menu.symbol));
  setAccessibleName(qstr(menu.label));
}

void SourcesMenu::rebuild() {
  refreshLabel();
  menu_->clear();
  const std::vector<USBDevice> devices = model_.devices();
  const auto model = cv::sourcesMenu(devices, cv::RunningSources::of(model_.lab()));
  if (model.noDevices) menu_->addAction(qstr(cv::noDevicesItem))->setEnabled(false);
  for (const auto& section : model.sections) {
    // A section's title is drawn as written (no mnemonic to escape).
    menu_->addSection(qstr(section.title));
    const USBDevice& device = devices[section.device];
    for (const auto& item : section.items) {
      QAction* action = menu_->addAction(menuText(qstr(item.title)));
      action->setEnabled(item.enabled);
      Lab* lab = &model_.lab();
      switch (item.action) {
        case cv::SourcesMenuItem::Action::startHID:
          connect(action, &QAction::triggered, this, [lab, device] { lab->startHIDListener(device); });
          break;
        case cv::SourcesMenuItem::Action::stopHID:
          connect(action, &QAction::triggered, this, [lab, device] { lab->stopHIDListener(device); });
          break;
        case cv::SourcesMenuItem::Action::claim: {
          const USBInterfaceInfo interface = device.interfaces[item.interfaceIndex];
          connect(action, &QAction::triggered, this, [this, device, interface] { askToClaim(device, interface); });
          break;
        }
        case cv::SourcesMenuItem::Action::release:
          connect(action, &QAction::triggered, this,
                  [lab, device, number = item.interfaceNumber] { lab->releaseInterface(device, number); });
          break;
      }
    }
  }
  menu_->addSeparator();
  QAction* stopAll = menu_->addAction(menuText(qstr(cv::stopAllTitle)));
  stopAll->setObjectName(QStringLiteral("stopAllSources"));
  stopAll->setEnabled(model.stopAllEnabled);
  connect(stopAll, &QAction::triggered, this, [this] { model_.lab().stopAllSources(); });
  QAction* status = menu_->addAction(menuText(qstr(cv::captureStatusItem)));
  connect(status, &QAction::triggered, this, [this] { openCaptureStatus(model_); });
  elideSectionTitles(*menu_);
}

void SourcesMenu::askToClaim(const USBDevice& device, const USBInterfaceInfo& interface) {
  if (confirmation_) return;
  claimTarget_ = std::make_pair(device, interface);
  const QString title = qstr(cv::claimTitle(cv::menuInterfaceNumber(interface), device.displayName()));
  QPointer<SourcesMenu> guard = this;
  confirmation_ = openConfirmation(window(), {"claimConfirmation", QMessageBox::Question, title, title,
                                              qstr(cv::claimMessage), qstr(cv::claimAndReadTitle), "confirmClaim",
                                              "cancelClaim"},
                                   [guard](bool confirmed) {
                                     if (!guard) return;
                                     guard->confirmation_ = nullptr;
                                     // The target stays until the next claim request replaces it.
                                     if (confirmed && guard->claimTarget_) {
                                       guard->model_.lab().claimInterface(guard->claimTarget_->first,
                                                                          guard->claimTarget_->second);
                                     }
                                   });
}

// ---- No-capture banner --------------------------------------------------------

NoCaptureBanner::NoCaptureBanner(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("noCaptureBanner"));
  setMaximumWidth(620 + 24);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(symbolPixmap(cv::bannerSymbol, 14, colour(Colour::label), devicePixelRatioF()));
  head->addWidget(symbol);
  headline_ = new PlainLabel(this);
  headline_->setObjectName(QStringLiteral("bannerHeadline"));
  headline_->setFont(ui::font(TextStyle::headline));
  head->addWidget(headline_, 1);
  column->addLayout(head);
  explanation_ = new PlainLabel(this);
  explanation_->setObjectName(QStringLiteral("bannerExplanation"));
  explanation_->setWordWrap(true);
  setTextColour(explanation_, Colour::secondaryLabel);
  column->addWidget(explanation_);
  rows_ = new QWidget(this);
  rows_->setObjectName(QStringLiteral("bannerDevices"));
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(4);
  column->addWidget(rows_);
  auto* buttons = new QHBoxLayout;
  auto* status = new QPushButton(menuText(qstr(cv::captureStatusButton)), this);
  status->setObjectName(QStringLiteral("bannerCaptureStatus"));
  buttons->addWidget(status);
  menu_ = new SourcesMenu(model_, this);
  buttons->addWidget(menu_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  connect(status, &QPushButton::clicked, this, [this] { openCaptureStatus(model_); });
  Lab& lab = model_.lab();
  watch(this, {&model_.devices, &lab.sourceTick}, [this] { refresh(); });
  // The devices' conditions announce no change: once a second.
  auto* timer = new QTimer(this);
  timer->setInterval(1000);
  connect(timer, &QTimer::timeout, this, [this] { refresh(); });
  timer->start();
  refresh();
}

void NoCaptureBanner::refresh() {
  Lab& lab = model_.lab();
  const auto& devices = model_.devices();
  const auto texts = cv::banner(lab.monitorIsLive(), devices.size(), lab.activeSourceCount());
  std::vector<DeviceCaptureDiagnosis> diagnoses;
  QStringList shown{qstr(texts.headline), texts.explanation ? qstr(*texts.explanation) : QString(),
                    qstr(texts.moreDevices)};
  for (std::size_t i = 0; i < texts.deviceRows; ++i) {
    diagnoses.push_back(CaptureDiagnostics::diagnose(devices[i], lab.captureStatus(devices[i])));
    shown << QString::number(static_cast<int>(diagnoses.back().condition)) << qstr(devices[i].captureLabel())
          << qstr(diagnoses.back().summary);
  }
  // Checked once a second: unchanged, the banner is left alone (no layout,
  // no repaint).
  if (shown == shown_) return;
  shown_ = shown;
  headline_->setText(qstr(texts.headline));
  explanation_->setVisible(texts.explanation.has_value());
  if (texts.explanation) explanation_->setText(qstr(*texts.explanation));
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (std::size_t i = 0; i < texts.deviceRows; ++i) {
    const USBDevice& device = devices[i];
    const DeviceCaptureDiagnosis& diagnosis = diagnoses[i];
    auto* row = new QWidget(rows_);
    row->setObjectName(QStringLiteral("bannerDevice"));
    row->setFont(ui::font(TextStyle::caption));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(conditionBadge(diagnosis.condition, row));
    auto* label = new PlainLabel(qstr(device.captureLabel()), row);
    label->setObjectName(QStringLiteral("bannerDeviceLabel"));
    line->addWidget(label);
    // A summary longer than the banner ends in "…"; the whole is its tooltip.
    auto* summary = new ElidedLabel(row, Qt::ElideRight);
    summary->setObjectName(QStringLiteral("bannerDeviceSummary"));
    summary->setFullText(qstr(diagnosis.summary));
    setTextColour(summary, Colour::secondaryLabel);
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(summary, 1);
    rowsLayout_->addWidget(row);
  }
  if (!texts.moreDevices.empty()) {
    auto* more = new PlainLabel(qstr(texts.moreDevices), rows_);
    more->setObjectName(QStringLiteral("bannerMoreDevices"));
    more->setFont(ui::font(TextStyle::caption));
    setTextColour(more, Colour::secondaryLabel);
    rowsLayout_->addWidget(more);
  }
  rows_->setVisible(texts.deviceRows > 0);
}

void NoCaptureBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 6, 6);
  painter.fillPath(path, palette().color(QPalette::Window));
  painter.setPen(QPen(colour(Colour::separator), 1));
  painter.drawPath(path);
}

}  // namespace pollwick::ui
