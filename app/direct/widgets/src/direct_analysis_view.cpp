#include "pollwick/ui_direct/direct_analysis_view.hpp"

#include <utility>

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/ui_direct/direct_parts.hpp"
#include "pollwick/ui_direct/direct_tabs.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui {

namespace dt = direct_pane;

namespace direct_view_detail {

QAction* toolAction(QToolBar* bar, std::string_view symbol, std::string_view title, const char* name,
                    std::string_view help = {}) {
  QAction* action = bar->addAction(symbolIcon(symbol), qstr(title));
  action->setObjectName(QString::fromLatin1(name));
  if (!help.empty()) action->setToolTip(qstr(help));
  return action;
}

}  // namespace direct_view_detail

namespace dv = direct_view_detail;

DirectAnalysisView::DirectAnalysisView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      model_(model),
      dialogs_(dialogs),
      workspace_(std::make_unique<dt::DirectWorkspace>(model)) {
  setObjectName(QStringLiteral("directAnalysisView"));
  buildToolbar();

  split_ = new QSplitter(Qt::Vertical, this);
  split_->setObjectName(QStringLiteral("directSplit"));
  split_->setChildrenCollapsible(false);
  columns_ = new QSplitter(Qt::Horizontal, split_);
  columns_->setObjectName(QStringLiteral("directColumns"));
  columns_->setChildrenCollapsible(false);
  columns_->setMinimumHeight(300);

  sidebar_ = new DirectSidebar(*workspace_, columns_);
  sidebar_->setMinimumWidth(210);
  sidebar_->setMaximumWidth(320);

  main_ = new QStackedWidget(columns_);
  main_->setObjectName(QStringLiteral("directMainColumn"));
  main_->setMinimumWidth(460);
  empty_ = new EmptyState(dt::emptySymbol, qstr(dt::emptyTitle), qstr(dt::emptyMessage()), main_);
  empty_->setObjectName(QStringLiteral("directEmptyState"));
  main_->addWidget(empty_);
  main_->addWidget(buildSessionColumn());

  detail_ = new DirectDetailPane(*workspace_, columns_);
  detail_->setMinimumWidth(280);
  detail_->setMaximumWidth(560);
  columns_->addWidget(sidebar_);
  columns_->addWidget(main_);
  columns_->addWidget(detail_);
  columns_->setStretchFactor(1, 1);
  columns_->setSizes({240, 600, 360});

  log_ = new DirectLog(*workspace_, split_);
  log_->setMinimumHeight(60);
  log_->setMaximumHeight(320);
  split_->addWidget(columns_);
  split_->addWidget(log_);
  split_->setStretchFactor(0, 1);
  split_->setSizes({600, 120});

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar_);
  column->addWidget(horizontalDivider(this));
  column->addWidget(split_, 1);

  Lab& lab = model_.lab();
  watch(this,
        {&lab.directSessions, &lab.currentDirectID, &lab.probeRunning, &lab.directTab, &model_.devices,
         &model_.showInspector, &model_.showConsole, &lab.profiles, &lab.discoveryReports, &lab.probeSessionID,
         &lab.probeLiveActivity, &lab.directSelectedStep},
        [this] { refresh(); });
  watch(this, {&workspace_->showOptions}, [this] { refreshOptions(); });
  watch(this, {&workspace_->confirmDelete}, [this] { refreshConfirmation(); });
  refresh();
}

QString DirectAnalysisView::whyPanelCannotShow(Panel panel) const {
  if (panel == Panel::inspector && !model_.lab().currentDirectSession()) {
    return tr("Choose a device or a session to show its detail");
  }
  return {};
}

void DirectAnalysisView::setOnPanelsChanged(std::function<void()> changed) { panelsChanged_ = std::move(changed); }

DirectAnalysisView::~DirectAnalysisView() {
  // The popover and the dialog act on the workspace: they go first.
  delete optionsForm_.data();
  delete confirmation_.data();
}

void DirectAnalysisView::buildToolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("directToolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  // 1a. "Start Analysis"; 1b. the progress and "Stop", in the same place.
  start_ = dv::toolAction(toolbar_, "play.fill", dt::startTitle, "startAnalysisAction", dt::startHelp);
  connect(start_, &QAction::triggered, this, [this] { workspace_->start(); });
  progress_ = new QProgressBar(toolbar_);
  progress_->setObjectName(QStringLiteral("probeProgress"));
  progress_->setAccessibleName(qstr(dt::progressName));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(60);
  progress_->setMaximumHeight(10);
  progressAction_ = toolbar_->addWidget(progress_);
  stop_ = dv::toolAction(toolbar_, "stop.fill", dt::stopTitle, "stopAnalysisAction", dt::stopHelp);
  connect(stop_, &QAction::triggered, this, [this] { workspace_->stop(); });

  // 2. "Probe Options", a popover while open.
  options_ = dv::toolAction(toolbar_, "slider.horizontal.3", dt::optionsTitle, "probeOptionsAction");
  connect(options_, &QAction::triggered, this, [this] { workspace_->showOptions.set(true); });

  // 3. "Send to Command Discovery".
  send_ = dv::toolAction(toolbar_, "arrow.right.circle", dt::sendTitle, "sendToDiscoveryAction", dt::sendHelp);
  connect(send_, &QAction::triggered, this, [this] { workspace_->sendToDiscovery(); });

  // 4. "Export".
  exportMenu_ = new QMenu(this);
  exportMenu_->setObjectName(QStringLiteral("directExportMenu"));
  exportMenu_->addAction(qstr(dt::exportMarkdownItem), this, [this] { exportMarkdown(); })
      ->setObjectName(QStringLiteral("exportMarkdownAction"));
  exportMenu_->addAction(qstr(dt::exportJSONItem), this, [this] { exportSessionJSON(); })
      ->setObjectName(QStringLiteral("exportJSONAction"));
  exportMenu_->addSeparator();
  exportMenu_->addAction(qstr(dt::exportInspectorItem), this, [this] { workspace_->showTransfersInInspector(); })
      ->setObjectName(QStringLiteral("openInInspectorAction"));
  export_ = new QToolButton(toolbar_);
  export_->setObjectName(QStringLiteral("directExportButton"));
  export_->setText(qstr(dt::exportTitle));
  export_->setIcon(symbolIcon("square.and.arrow.up"));
  export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  export_->setPopupMode(QToolButton::InstantPopup);
  export_->setMenu(exportMenu_);
  export_->setToolTip(qstr(dt::exportHelp));
  exportAction_ = toolbar_->addWidget(export_);

  // 5. "Save Session".
  save_ = dv::toolAction(toolbar_, "square.and.arrow.down.on.square", dt::saveTitle, "saveSessionAction");
  connect(save_, &QAction::triggered, this, [this] { workspace_->saveSession(); });

  for (auto* button : toolbar_->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    button->setAccessibleName(tr("More toolbar items"));
  }
}

QWidget* DirectAnalysisView::buildSessionColumn() {
  sessionColumn_ = new QWidget(main_);
  sessionColumn_->setObjectName(QStringLiteral("directSessionColumn"));
  header_ = new DirectHeader(sessionColumn_);
  ladder_ = new StageLadder(sessionColumn_);

  QStringList titles;
  for (DirectAnalysisTab tab : allDirectAnalysisTabs()) titles << qstr(title(tab));
  tabs_ = new SegmentedControl(qstr(dt::tabPickerName), titles, sessionColumn_);
  tabs_->setObjectName(QStringLiteral("directTabPicker"));
  connect(tabs_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    if (index >= 0) workspace_->chooseTab(allDirectAnalysisTabs()[static_cast<std::size_t>(index)]);
  });
  auto* pickerRow = new QHBoxLayout;
  pickerRow->setContentsMargins(8, 8, 8, 8);
  pickerRow->addWidget(tabs_);
  pickerRow->addStretch(1);

  tabStack_ = new QStackedWidget(sessionColumn_);
  tabStack_->setObjectName(QStringLiteral("directTabs"));
  results_ = new ResultsView(*workspace_, tabStack_);
  activity_ = new ActivityList(*workspace_, tabStack_);
  led_ = new LEDObservationView(*workspace_, tabStack_);
  commands_ = new CommandInformationView(*workspace_, tabStack_);
  tabPanes_ = {activity_, results_, led_, commands_};
  for (DirectAnalysisTab tab : allDirectAnalysisTabs()) tabStack_->addWidget(tabPanes_[static_cast<std::size_t>(tab)]);

  auto* column = new QVBoxLayout(sessionColumn_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header_);
  column->addWidget(horizontalDivider(sessionColumn_));
  column->addWidget(ladder_);
  column->addWidget(horizontalDivider(sessionColumn_));
  column->addLayout(pickerRow);
  column->addWidget(horizontalDivider(sessionColumn_));
  column->addWidget(tabStack_, 1);
  return sessionColumn_;
}

ProbeOptionsForm* DirectAnalysisView::optionsForm() const { return optionsForm_.data(); }
QMessageBox* DirectAnalysisView::trashConfirmation() const { return confirmation_.data(); }

QWidget* DirectAnalysisView::tabPane(DirectAnalysisTab tab) const { return tabPanes_[static_cast<std::size_t>(tab)]; }

void DirectAnalysisView::refresh() {
  Lab& lab = model_.lab();
  const std::optional<DirectAnalysisSession> session = lab.currentDirectSession();
  refreshToolbar();
  detail_->setVisible(model_.showInspector() && session.has_value());
  log_->setVisible(model_.showConsole());
  if (panelsChanged_) panelsChanged_();
  const DirectAnalysisSession* shown = session ? &*session : nullptr;
  log_->setSession(shown);
  detail_->setSession(shown);
  activity_->setSession(shown);
  led_->setSession(shown);
  commands_->setSession(shown);
  if (!session) {
    main_->setCurrentWidget(empty_);
    results_->setSession(nullptr);
    return;
  }
  main_->setCurrentWidget(sessionColumn_);
  header_->setState(dt::headerState(*session, lab.directTargetDevice(*session).has_value()));
  ladder_->setCells(dt::ladderCells(lab.directStageResults(*session)));
  const auto tab = static_cast<int>(lab.directTab());
  tabs_->setCurrentIndex(tab);
  tabStack_->setCurrentIndex(tab);
  results_->setSession(&*session);
}

void DirectAnalysisView::refreshToolbar() {
  const dt::ToolbarState state = workspace_->toolbar();
  start_->setVisible(state.showsStart);
  start_->setEnabled(state.startEnabled);
  progressAction_->setVisible(!state.showsStart);
  stop_->setVisible(!state.showsStart);
  options_->setEnabled(state.optionsEnabled);
  send_->setEnabled(state.sendEnabled);
  export_->setEnabled(state.exportEnabled);
  save_->setEnabled(state.saveEnabled);
}

void DirectAnalysisView::refreshOptions() {
  if (!workspace_->showOptions()) {
    if (optionsForm_) optionsForm_->close();
    return;
  }
  if (optionsForm_) return;
  auto* form = new ProbeOptionsForm(*workspace_, this);
  optionsForm_ = form;
  connect(form, &QObject::destroyed, this, [this] { workspace_->showOptions.set(false); });
  QWidget* anchor = toolbar_->widgetForAction(options_);
  const QPoint at = anchor != nullptr ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(0, 0));
  form->move(at);
  form->show();
}

void DirectAnalysisView::refreshConfirmation() {
  const auto& held = workspace_->confirmDelete();
  if (!held) {
    if (confirmation_) confirmation_->close();
    return;
  }
  if (confirmation_) return;
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("trashConfirmation"));
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(qstr(dt::trashTitle));
  box->setInformativeText(qstr(dt::trashMessage(held->name)));
  auto* trash = box->addButton(qstr(dt::trashConfirm), QMessageBox::DestructiveRole);
  trash->setObjectName(QStringLiteral("confirmTrash"));
  auto* cancel = box->addButton(qstr(dt::trashCancel), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelTrash"));
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, trash] {
    const bool confirmed = box->clickedButton() == trash;
    confirmation_ = nullptr;
    workspace_->answerTrash(confirmed);
  });
  box->open();
}

void DirectAnalysisView::exportMarkdown() {
  const std::optional<DirectAnalysisSession> session = model_.lab().currentDirectSession();
  if (!session) return;
  std::optional<std::string> report = workspace_->markdownReport(QLocale().name().toStdString());
  if (!report) return;
  saveTextWithPanel(dialogs_, this, std::move(*report), qstr(dt::markdownFileName(*session)));
}

void DirectAnalysisView::exportSessionJSON() {
  const std::optional<DirectAnalysisSession> session = model_.lab().currentDirectSession();
  if (!session) return;
  std::string encoded;
  try {
    encoded = session->encoded();
  } catch (const json::JSONFailure&) {
    return;
  }
  Bytes bytes(encoded.begin(), encoded.end());
  saveDataWithPanel(dialogs_, this, std::move(bytes), qstr(dt::sessionFileName()),
                    QMimeDatabase().mimeTypeForName(QStringLiteral("application/json")));
}

}  // namespace pollwick::ui
