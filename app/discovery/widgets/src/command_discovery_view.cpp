#include "pollwick/ui_discovery/command_discovery_view.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <QAction>
#include <QKeySequence>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/app_lab/capture_import_types.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_discovery/analysis_console.hpp"
#include "pollwick/ui_discovery/candidate_inspector.hpp"
#include "pollwick/ui_discovery/candidate_table.hpp"
#include "pollwick/ui_discovery/capture_comparison_pane.hpp"
#include "pollwick/ui_discovery/patterns_pane.hpp"
#include "pollwick/ui_discovery/discovery_sidebar.hpp"
#include "pollwick/ui_discovery/discovery_timeline_pane.hpp"
#include "pollwick/ui_discovery/observation_sheet.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"

namespace pollwick::ui {

namespace texts = discovery_texts;
using PlatformTexts::Key;

namespace command_discovery_detail {

QString text(std::string_view t) { return qstr(t); }

QToolButton* menuButton(const QString& title, std::string_view symbol, const char* name, QMenu* menu, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(title);
  button->setIcon(symbolIcon(symbol));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setMenu(menu);
  return button;
}

// The type the save panel offers for a session file: the system's type for
// the extension when it knows one as a kind of data, else JSON.
QMimeType sessionFileType(const QString& name) {
  const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  if (type.isValid() && !type.isDefault() && type.inherits(QStringLiteral("application/octet-stream"))) return type;
  return database.mimeTypeForName(QStringLiteral("application/json"));
}

}  // namespace command_discovery_detail

namespace d = command_discovery_detail;

CommandDiscoveryView::CommandDiscoveryView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      model_(model),
      dialogs_(dialogs),
      workspace_(std::make_unique<discovery_pane::DiscoveryWorkspace>(model)) {
  setObjectName(QStringLiteral("commandDiscoveryView"));
  buildToolbar();
  stack_ = new QStackedWidget(this);
  stack_->addWidget(buildEmptyState());
  stack_->addWidget(buildSessionArea());
  // Each tab's pane, in the stack in the tabs' order.
  const auto place = [this](CommandDiscoveryTab tab, QWidget* pane) {
    resultPanes_[static_cast<std::size_t>(tab)] = pane;
  };
  place(CommandDiscoveryTab::candidates, new CandidateTable(model_, results_));
  place(CommandDiscoveryTab::diff, new CaptureComparisonPane(model_, results_));
  place(CommandDiscoveryTab::patterns, new PatternsPane(model_, results_));
  place(CommandDiscoveryTab::timeline, new DiscoveryTimelinePane(*workspace_, results_));
  for (QWidget* pane : resultPanes_) results_->addWidget(pane);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar_);
  column->addWidget(horizontalDivider(this));
  column->addWidget(stack_, 1);

  Lab& lab = model_.lab();
  watch(this,
        {&lab.currentDiscoveryID, &lab.discoverySessions, &lab.discoveryReports, &lab.discoveryTab, &lab.importName,
         &lab.sessions, &lab.analysisRunning, &lab.analysisProgress, &model_.showConsole, &model_.showInspector},
        [this] { refresh(); });
  watch(this, {&workspace_->showNewSession, &workspace_->editingSession}, [this] { refreshSheets(); });
  watch(this, {&workspace_->addingEvent}, [this] { refreshObservationSheet(); });
  // An import asked here that fails says so here; the next one clears it.
  watch(this, {&lab.importFailure}, [this] {
    const auto& failure = model_.lab().importFailure();
    if (!failure) {
      importFailure_->clear();
    } else if (workspace_->askedImport() == failure->import) {
      importFailure_->showFailure(qstr(failure->text));
    }
  });
  // The toolbar's and the sidebar's import menus set the role; the picker
  // opens for it.
  watch(this, {&workspace_->importRole}, [this] {
    if (workspace_->importRole() && !picking_) pickCaptureFile();
  });
  refresh();
}

CommandDiscoveryView::~CommandDiscoveryView() = default;

void CommandDiscoveryView::buildToolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("discoveryToolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  // 1. The session switcher.
  switcherMenu_ = new QMenu(this);
  switcherMenu_->setObjectName(QStringLiteral("sessionSwitcherMenu"));
  switcher_ = d::menuButton(d::text("Sessions"), "square.stack.3d.up", "sessionSwitcher", switcherMenu_, toolbar_);
  switcher_->setToolTip(d::text(texts::switcherHelp));
  switcher_->setAccessibleName(d::text(texts::switcherHelp));
  toolbar_->addWidget(switcher_);
  connect(switcherMenu_, &QMenu::aboutToShow, this, [this] { refreshSwitcherMenu(); });

  // 2. "New Session".
  newSession_ = toolbar_->addAction(symbolIcon("plus.rectangle.on.rectangle"), d::text(texts::newSessionTitle));
  newSession_->setObjectName(QStringLiteral("newSessionAction"));
  newSession_->setToolTip(d::text(PlatformTexts::text(Key::discoveryNewSessionHelp)));
  connect(newSession_, &QAction::triggered, this, [this] { workspace_->showNewSession.set(true); });

  // 3. "Import Capture".
  auto* importMenu = new QMenu(this);
  importMenu->setObjectName(QStringLiteral("importCaptureMenu"));
  importMenu->addAction(d::text(texts::importExperiment), this,
                        [this] { workspace_->importRole.set(SessionCaptureRole::experiment); });
  importMenu->addAction(d::text(texts::importBaseline), this,
                        [this] { workspace_->importRole.set(SessionCaptureRole::baseline); });
  addLoaded_ = new QMenu(d::text(texts::addLoadedCapture), importMenu);
  addLoaded_->setObjectName(QStringLiteral("addLoadedCaptureMenu"));
  addLoadedAction_ = importMenu->addMenu(addLoaded_);
  connect(addLoaded_, &QMenu::aboutToShow, this, [this] { refreshAddLoadedMenu(); });
  import_ = d::menuButton(d::text(texts::importTitle), "square.and.arrow.down", "importCaptureButton", importMenu,
                          toolbar_);
  importAction_ = toolbar_->addWidget(import_);
  // Ctrl+O opens the menu under its button while the pane is shown, as
  // desktop programs open files.
  auto* importShortcut = new QAction(this);
  importShortcut->setObjectName(QStringLiteral("importCaptureShortcut"));
  importShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  importShortcut->setShortcutContext(Qt::WindowShortcut);
  addAction(importShortcut);
  connect(importShortcut, &QAction::triggered, this, [this, importMenu] {
    // A shortcut may arrive while the item is not offered.
    if (!importAction_->isVisible() || !import_->isEnabled()) return;
    importMenu->popup(import_->mapToGlobal(QPoint(0, import_->height())));
  });

  // 4. "Compare".
  compare_ = toolbar_->addAction(symbolIcon("rectangle.split.2x1"), d::text(texts::compareTitle));
  compare_->setObjectName(QStringLiteral("compareAction"));
  compare_->setToolTip(d::text(texts::compareHelp));
  connect(compare_, &QAction::triggered, this, [this] { workspace_->showComparison(); });

  // 5. "Add Event".
  addEvent_ = toolbar_->addAction(symbolIcon("flag.badge.ellipsis"), d::text(texts::addEventTitle));
  addEvent_->setObjectName(QStringLiteral("addEventAction"));
  addEvent_->setToolTip(d::text(texts::addEventHelp));
  connect(addEvent_, &QAction::triggered, this, [this] { workspace_->beginObservationAtSelection(); });

  // 6a. The progress and "Stop Analysis"; 6b. "Run Analysis" (Ctrl+R while
  // the pane is shown, also after a toolbar item outside it took the focus).
  progress_ = new QProgressBar(toolbar_);
  progress_->setObjectName(QStringLiteral("analysisProgress"));
  progress_->setAccessibleName(d::text(texts::analysisProgressName));
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(texts::toolbarProgressWidth);
  progress_->setMaximumHeight(10);
  progressAction_ = toolbar_->addWidget(progress_);
  stop_ = toolbar_->addAction(symbolIcon("stop.circle"), d::text(texts::stopTitle));
  stop_->setObjectName(QStringLiteral("stopAnalysisAction"));
  connect(stop_, &QAction::triggered, this, [this] { workspace_->stopAnalysis(); });
  run_ = toolbar_->addAction(symbolIcon("play.circle"), d::text(texts::runTitle));
  run_->setObjectName(QStringLiteral("runAnalysisAction"));
  run_->setToolTip(d::text(PlatformTexts::text(Key::discoveryRunAnalysisHelp)));
  run_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  run_->setShortcutContext(Qt::WindowShortcut);
  addAction(run_);
  connect(run_, &QAction::triggered, this, [this] {
    // A shortcut may arrive while the item is not offered.
    if (workspace_->toolbar().runEnabled) workspace_->runAnalysis();
  });

  // 7. "Session".
  auto* sessionMenu = new QMenu(this);
  sessionMenu->setObjectName(QStringLiteral("sessionMenu"));
  sessionMenu->addAction(d::text(texts::sessionSettingsItem), this, [this] {
    if (model_.lab().currentDiscoveryID()) workspace_->editingSession.set(true);
  });
  sessionMenu->addAction(d::text(texts::saveSessionFileItem), this, [this] { saveSessionFile(); });
  sessionMenu->addSeparator();
  QAction* trash = sessionMenu->addAction(d::text(texts::trashSessionItem), this, [this] { workspace_->trashSession(); });
  trash->setObjectName(QStringLiteral("trashSessionAction"));
  trash->setIcon(symbolIcon("trash"));
  sessionMenu_ = d::menuButton(d::text(texts::sessionMenuTitle), "doc.badge.gearshape", "sessionMenuButton",
                               sessionMenu, toolbar_);
  sessionMenuAction_ = toolbar_->addWidget(sessionMenu_);

  // 8. "Export Report": the payload policy, then the four formats.
  namespace ex = discovery_pane::export_texts;
  exportMenu_ = new QMenu(this);
  exportMenu_->setObjectName(QStringLiteral("exportReportMenu"));
  connect(exportMenu_, &QMenu::aboutToShow, this, [this] { refreshExportMenu(); });
  export_ = d::menuButton(d::text(ex::menuTitle), "square.and.arrow.up", "exportReportButton", exportMenu_, toolbar_);
  export_->setToolTip(d::text(texts::exportReportHelp));
  exportAction_ = toolbar_->addWidget(export_);
  refreshExportMenu();

  // Qt's own overflow button gets a name for assistive tools.
  for (auto* button : toolbar_->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    button->setAccessibleName(tr("More toolbar items"));
  }

  // The empty state's "New Session…" answers Ctrl+Shift+N while the pane is
  // shown, wherever the focus is in its window.
  newSessionShortcut_ = new QAction(this);
  newSessionShortcut_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  newSessionShortcut_->setShortcutContext(Qt::WindowShortcut);
  addAction(newSessionShortcut_);
  connect(newSessionShortcut_, &QAction::triggered, this, [this] { workspace_->showNewSession.set(true); });
}

QWidget* CommandDiscoveryView::buildEmptyState() {
  empty_ = new EmptyState(texts::emptySymbol, d::text(texts::emptyTitle), d::text(texts::emptyMessage), this);
  empty_->setObjectName(QStringLiteral("discoveryEmptyState"));
  auto* create = new QPushButton(d::text(texts::newSessionEllipsis), empty_);
  create->setObjectName(QStringLiteral("emptyNewSession"));
  create->setToolTip(d::text(PlatformTexts::text(Key::discoveryNewSessionHelp)));
  auto* direct = new QPushButton(d::text(PlatformTexts::text(Key::discoveryDirectAnalysisButton)), empty_);
  direct->setObjectName(QStringLiteral("emptyDirectAnalysis"));
  empty_->addButton(create);
  empty_->addButton(direct);
  connect(create, &QPushButton::clicked, this, [this] { workspace_->showNewSession.set(true); });
  connect(direct, &QPushButton::clicked, this, [this] { workspace_->openDirectAnalysis(); });
  return empty_;
}

QWidget* CommandDiscoveryView::buildSessionArea() {
  sessionArea_ = new QWidget(this);
  sessionArea_->setObjectName(QStringLiteral("discoverySessionArea"));
  split_ = new QSplitter(Qt::Vertical, sessionArea_);
  split_->setObjectName(QStringLiteral("discoverySplit"));
  split_->setChildrenCollapsible(false);

  // With less room than the three columns' minimums (the smallest main
  // window beside the navigator), the inspector steps aside.
  columns_ = new YieldingSplitter(Qt::Horizontal, split_);
  columns_->setObjectName(QStringLiteral("discoveryColumns"));
  columns_->setChildrenCollapsible(false);
  columns_->setMinimumHeight(texts::resultsMinimumHeight);

  auto* sidebar = new QWidget(columns_);
  sidebar->setObjectName(QStringLiteral("discoverySidebarColumn"));
  auto* sidebarColumn = new QVBoxLayout(sidebar);
  sidebarColumn->setContentsMargins(0, 6, 0, 0);
  sidebarColumn->setSpacing(0);
  banner_ = makeBiometricBanner(sidebar);
  sidebar_ = new DiscoverySidebar(*workspace_, sidebar);
  importFailure_ = new FailureBanner(sidebar);
  importFailure_->setObjectName(QStringLiteral("importFailure"));
  sidebarColumn->addWidget(banner_);
  sidebarColumn->addWidget(importFailure_);
  sidebarColumn->addWidget(sidebar_, 1);
  sidebar->setMinimumWidth(texts::sidebarMinimumWidth);
  sidebar->setMaximumWidth(texts::sidebarMaximumWidth);

  auto* centre = new QWidget(columns_);
  centre->setObjectName(QStringLiteral("discoveryCentre"));
  centre->setMinimumWidth(texts::centreMinimumWidth);
  auto* stackColumn = new QVBoxLayout(centre);
  stackColumn->setContentsMargins(0, 0, 0, 0);
  stackColumn->setSpacing(0);
  QStringList tabTitles;
  for (CommandDiscoveryTab tab : allCommandDiscoveryTabs()) tabTitles << qstr(title(tab));
  tabs_ = new SegmentedControl(d::text(texts::tabPickerName), tabTitles, centre);
  tabs_->setObjectName(QStringLiteral("discoveryTabs"));
  auto* tabRow = new QHBoxLayout;
  tabRow->setContentsMargins(0, 6, 0, 6);
  tabRow->addStretch(1);
  tabRow->addWidget(tabs_);
  tabRow->addStretch(1);
  stackColumn->addLayout(tabRow);
  connect(tabs_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    const auto all = allCommandDiscoveryTabs();
    if (index >= 0 && index < static_cast<int>(all.size())) workspace_->chooseTab(all[static_cast<std::size_t>(index)]);
  });

  // The LED warning: a red line across the column.
  ledWarning_ = new QWidget(centre);
  ledWarning_->setObjectName(QStringLiteral("ledWarning"));
  auto* warningRow = new QHBoxLayout(ledWarning_);
  warningRow->setContentsMargins(10, 4, 10, 4);
  warningRow->setSpacing(6);
  auto* warningSymbol = new QLabel(ledWarning_);
  warningSymbol->setPixmap(symbolPixmap("exclamationmark.octagon", 14, colour(Colour::red), devicePixelRatioF()));
  auto* warningText = new PlainLabel(d::text(texts::ledWarning), ledWarning_);
  warningText->setObjectName(QStringLiteral("ledWarningText"));
  QFont warningFont = ui::font(TextStyle::callout);
  warningFont.setWeight(QFont::DemiBold);
  warningText->setFont(warningFont);
  warningText->setWordWrap(true);
  setTextColour(warningText, Colour::red);
  warningRow->addWidget(warningSymbol, 0, Qt::AlignTop);
  warningRow->addWidget(warningText, 1);
  ledWarning_->setToolTip(d::text(texts::ledWarningHelp));
  stackColumn->addWidget(ledWarning_);
  stackColumn->addWidget(horizontalDivider(centre));

  results_ = new QStackedWidget(centre);
  results_->setObjectName(QStringLiteral("discoveryResults"));
  stackColumn->addWidget(results_, 1);

  inspector_ = new CandidateInspector(model_, columns_);
  inspector_->setMinimumWidth(texts::inspectorMinimumWidth);
  inspector_->setMaximumWidth(texts::inspectorMaximumWidth);

  columns_->addWidget(sidebar);
  columns_->addWidget(centre);
  columns_->addWidget(inspector_);
  columns_->setStretchFactor(0, 0);
  columns_->setStretchFactor(1, 1);
  columns_->setStretchFactor(2, 0);
  columns_->setSizes({texts::sidebarIdealWidth, 600, texts::inspectorIdealWidth});
  columns_->setYieldingColumn(inspector_);
  columns_->setOnFitChanged([this] {
    if (panelsChanged_) panelsChanged_();
  });

  console_ = new AnalysisConsole(model_.lab(), split_);
  console_->setMinimumHeight(texts::consoleMinimumHeight);
  console_->setMaximumHeight(texts::consoleMaximumHeight);
  split_->addWidget(columns_);
  split_->addWidget(console_);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 0);
  split_->setSizes({600, texts::consoleIdealHeight});

  auto* column = new QVBoxLayout(sessionArea_);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(split_);
  return sessionArea_;
}

SessionSettingsSheet* CommandDiscoveryView::settingsSheet() const { return sheet_.data(); }

ObservationSheet* CommandDiscoveryView::observationSheet() const { return observationSheet_.data(); }

QWidget* CommandDiscoveryView::resultPane(CommandDiscoveryTab tab) const {
  return resultPanes_[static_cast<std::size_t>(tab)];
}

void CommandDiscoveryView::refresh() {
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  stack_->setCurrentWidget(session != nullptr ? static_cast<QWidget*>(sessionArea_) : empty_);
  if (session != nullptr) {
    const auto tab = lab.discoveryTab();
    tabs_->setCurrentIndex(static_cast<int>(tab));
    results_->setCurrentWidget(resultPane(tab));
    ledWarning_->setVisible(discovery_pane::showsLEDWarning(lab, session));
    banner_->setVisible(session->isBiometricDevice);
    columns_->setColumnWanted(model_.showInspector());
    console_->setVisible(model_.showConsole());
  }
  refreshToolbar();
  if (panelsChanged_) panelsChanged_();
}

QString CommandDiscoveryView::whyPanelCannotShow(Panel panel) const {
  if (discovery_pane::currentSession(model_.lab()) == nullptr) {
    return panel == Panel::inspector ? tr("Start or choose a session to show its inspector")
                                     : tr("Start or choose a session to show its log");
  }
  return panel == Panel::inspector ? inspectorRoomProblem(*columns_) : QString();
}

void CommandDiscoveryView::setOnPanelsChanged(std::function<void()> changed) { panelsChanged_ = std::move(changed); }

void CommandDiscoveryView::refreshToolbar() {
  Lab& lab = model_.lab();
  const discovery_pane::ToolbarState state = workspace_->toolbar();
  switcher_->setText(qstr(discovery_pane::sessionSwitcherTitle(discovery_pane::currentSession(lab))));
  importAction_->setEnabled(state.importEnabled);
  import_->setEnabled(state.importEnabled);
  addLoadedAction_->setVisible(state.showsAddLoadedCapture);
  compare_->setEnabled(state.compareEnabled);
  progressAction_->setVisible(state.showsStop);
  stop_->setVisible(state.showsStop);
  run_->setVisible(!state.showsStop);
  run_->setEnabled(state.runEnabled);
  progress_->setValue(static_cast<int>(std::clamp(lab.analysisProgress(), 0.0, 1.0) * 1000));
  addEvent_->setEnabled(state.addEventEnabled);
  export_->setEnabled(state.exportEnabled);
  exportAction_->setEnabled(state.exportEnabled);
  sessionMenu_->setEnabled(state.sessionMenuEnabled);
  sessionMenuAction_->setEnabled(state.sessionMenuEnabled);
  newSessionShortcut_->setEnabled(discovery_pane::currentSession(lab) == nullptr);
}

void CommandDiscoveryView::refreshSwitcherMenu() {
  switcherMenu_->clear();
  const Lab& lab = model_.lab();
  for (const auto& entry : discovery_pane::sessionMenuEntries(lab.discoverySessions(), lab.currentDiscoveryID())) {
    QAction* item = switcherMenu_->addAction(qstr(entry.title));
    // The current session carries the menu's check mark.
    item->setCheckable(true);
    item->setChecked(entry.checked);
    const UUID id = entry.id;
    connect(item, &QAction::triggered, this, [this, id] { workspace_->selectSession(id); });
  }
}

void CommandDiscoveryView::refreshAddLoadedMenu() {
  addLoaded_->clear();
  for (const auto& capture : model_.lab().sessions()) {
    const UUID id = capture->id;
    addLoaded_->addAction(menuText(qstr(visibleText(capture->name))), this, [this, id] { workspace_->addLoadedCapture(id); });
  }
}

void CommandDiscoveryView::refreshSheets() {
  const bool creating = workspace_->showNewSession();
  const bool editing = workspace_->editingSession();
  if (sheet_ || (!creating && !editing)) return;
  std::optional<DiscoverySession> session;
  if (!creating) {
    const DiscoverySession* current = discovery_pane::currentSession(model_.lab());
    if (current == nullptr) {
      // Its subject has gone: nothing to show.
      workspace_->editingSession.set(false);
      return;
    }
    session = *current;
  }
  sheet_ = new SessionSettingsSheet(model_, std::move(session), this);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet_, &QDialog::finished, this, [this] {
    workspace_->showNewSession.set(false);
    workspace_->editingSession.set(false);
  });
  sheet_->open();
}

void CommandDiscoveryView::pickCaptureFile() {
  picking_ = true;
  QPointer<CommandDiscoveryView> guard = this;
  dialogs_.chooseOpen(this, FileKind::captures, fileTypeFilter(captureImportContentTypes),
                      [guard](std::optional<std::filesystem::path> chosen) {
                        if (!guard) return;
                        guard->picking_ = false;
                        guard->workspace_->importPickedFile(chosen);
                      });
}

void CommandDiscoveryView::refreshObservationSheet() {
  const std::optional<discovery_pane::ObservationDraft> draft = workspace_->addingEvent();
  if (!draft) return;
  const DiscoverySession* session = discovery_pane::currentSession(model_.lab());
  if (session == nullptr || (observationSheet_ && observationSheet_->property("draft").toString() ==
                                                       qstr(draft->id.text()))) {
    return;
  }
  // A new draft opens a fresh sheet.
  if (observationSheet_) observationSheet_->close();
  observationSheet_ = new ObservationSheet(model_.lab(), *session, *draft, std::nullopt, this);
  observationSheet_->setProperty("draft", qstr(draft->id.text()));
  observationSheet_->setAttribute(Qt::WA_DeleteOnClose);
  const UUID id = draft->id;
  connect(observationSheet_, &QDialog::finished, this, [this, id] {
    if (workspace_->addingEvent() && workspace_->addingEvent()->id == id) workspace_->addingEvent.set(std::nullopt);
  });
  observationSheet_->open();
}

void CommandDiscoveryView::refreshExportMenu() {
  namespace ex = discovery_pane::export_texts;
  exportMenu_->clear();
  exportMenu_->addSection(d::text(ex::policyPicker));
  auto* policies = new QActionGroup(exportMenu_);
  for (PayloadExportPolicy policy : allPayloadExportPolicies()) {
    QAction* item = exportMenu_->addAction(qstr(discovery_pane::payloadPolicyTitle(policy)));
    item->setCheckable(true);
    item->setChecked(workspace_->exportPolicy() == policy);
    policies->addAction(item);
    connect(item, &QAction::triggered, this, [this, policy] { workspace_->exportPolicy.set(policy); });
  }
  exportMenu_->addSeparator();
  using F = discovery_pane::ReportFormat;
  for (const auto& [title, format] : {std::pair{ex::json, F::json}, std::pair{ex::csv, F::csv},
                                      std::pair{ex::markdown, F::markdown}, std::pair{ex::html, F::html}}) {
    QAction* item = exportMenu_->addAction(d::text(title));
    const F chosen = format;
    connect(item, &QAction::triggered, this, [this, chosen] { exportReport(chosen); });
  }
}

void CommandDiscoveryView::exportReport(discovery_pane::ReportFormat format) {
  Lab& lab = model_.lab();
  auto job = discovery_pane::gatherReportExport(lab, workspace_->exportPolicy());
  if (!job) return;
  const QString name = qstr(discovery_pane::reportFileName(job->session.name, format));
  const PayloadExportPolicy effective = job->effectivePolicy();
  auto shared = std::make_shared<const discovery_pane::ReportExport>(std::move(*job));
  Lab* labPointer = &lab;
  const BackgroundWrite background = [labPointer](std::function<std::optional<std::string>()> write,
                                                  std::function<void(std::optional<std::string>)> written) {
    labPointer->queueFileWrite(std::move(write), std::move(written));
  };
  const QMimeDatabase database;
  const QMimeType type = format == discovery_pane::ReportFormat::json
                             ? database.mimeTypeForName(QStringLiteral("application/json"))
                         : format == discovery_pane::ReportFormat::html
                             ? database.mimeTypeForName(QStringLiteral("text/html"))
                             : contentTypeForName(name);
  AppModel* model = &model_;
  saveBuiltDataWithPanel(
      dialogs_, this, name, type, [shared, format] { return discovery_pane::renderReport(*shared, format); },
      background, [model, effective](SaveOutcome outcome) {
        // Said only once the file is written, also when the view has closed.
        if (outcome == SaveOutcome::saved) {
          model->appendConsole(ConsoleEntry::Level::info, discovery_pane::exportedLine(effective));
        }
      });
}

void CommandDiscoveryView::saveSessionFile() {
  Lab& lab = model_.lab();
  const DiscoverySession* current = discovery_pane::currentSession(lab);
  if (current == nullptr) return;
  const DiscoverySession session = *current;
  std::string encoded;
  try {
    encoded = session.encoded();
  } catch (const std::exception&) {
    // A session that cannot be written is neither saved nor offered.
    return;
  }
  lab.saveDiscoverySession(session);
  const QString name = qstr(discovery_pane::sessionFileName(session.name));
  saveDataWithPanel(dialogs_, this, Bytes(encoded.begin(), encoded.end()), name, d::sessionFileType(name));
}

}  // namespace pollwick::ui
