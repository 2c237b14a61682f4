#include "pollwick/ui_shell/main_window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_commands.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_shell/setup_chrome.hpp"
#include "pollwick/app_shell/setup_flow.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/ui_kit/after_first_frame.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_kit/whole_in_sight.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"
#include "pollwick/ui_shell/console_view.hpp"
#include "pollwick/ui_shell/device_exports_menu.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/setup_chrome.hpp"
#include "pollwick/ui_shell/setup_view.hpp"
#include "pollwick/ui_shell/status_bar.hpp"

namespace pollwick::ui {

namespace main_window_parts {
QToolButton* toolbarSwitch(const QString& text, std::string_view symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setIcon(symbolIcon(symbol));
  button->setCheckable(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  return button;
}

// Fades `widget` from `from` to `to` opacity, then runs `done`.
void fade(QWidget* widget, double from, double to, std::function<void()> done) {
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(from);
  widget->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", widget);
  animation->setDuration(static_cast<int>(setup::pageTransitionSeconds * 1000));
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, done = std::move(done)] {
    widget->setGraphicsEffect(nullptr);
    if (done) done();
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The main window `widget` sits in, through the parents of its dialogs and
// menus; null for another window's widgets.
MainWindow* owningMainWindow(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* main = dynamic_cast<MainWindow*>(w)) return main;
  }
  return nullptr;
}

// Which main window the user input being handled went to, and which main
// window was the last to be active. The input counts only until the events
// it set off have run: a request made later has no window it came from.
class InputWindows final : public QObject {
 public:
  static InputWindows& instance() {
    static QPointer<InputWindows> shared;
    if (!shared) {
      shared = new InputWindows(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(shared);
    }
    return *shared;
  }
  // Null when no input is being handled or it went to no main window.
  MainWindow* inputWindow() const { return input_; }
  MainWindow* lastActive() const { return lastActive_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchEnd:
        if (watched->isWidgetType()) {
          input_ = owningMainWindow(static_cast<QWidget*>(watched));
          if (!clearPending_) {
            clearPending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                  clearPending_ = false;
                  input_ = nullptr;
                },
                Qt::QueuedConnection);
          }
        }
        break;
      case QEvent::WindowActivate:
        if (auto* main = dynamic_cast<MainWindow*>(watched)) lastActive_ = main;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  using QObject::QObject;
  QPointer<MainWindow> input_;
  QPointer<MainWindow> lastActive_;
  bool clearPending_ = false;
};

// The main windows alive, oldest first.
std::vector<MainWindow*>& mainWindows() {
  static std::vector<MainWindow*> windows;
  return windows;
}
}  // namespace main_window_parts

MainWindow::MainWindow(AppModel& model, ProjectOpenRouter& router, const PaneRegistry& panes,
                       std::function<void()> showMain, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      router_(router),
      panes_(panes),
      showMain_(std::move(showMain)),
      dialogs_(std::make_unique<QtDialogs>()),
      columns_(new YieldingSplitter(Qt::Horizontal, this)),
      subtitle_(new PlainLabel),
      search_(new QLineEdit),
      consoleSwitch_(nullptr),
      inspectorSwitch_(nullptr) {
  setObjectName(QStringLiteral("mainWindow"));
  const shell::WindowSpec& spec = *shell::windowSpec("main");
  setMinimumSize(spec.minimumWidth, spec.minimumHeight);

  columns_->setObjectName(QStringLiteral("columns"));
  // The columns, and over them the first-run flow while it shows.
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  auto* stack = new QStackedLayout(central);
  stack->setStackingMode(QStackedLayout::StackAll);
  stack->addWidget(columns_);
  setCentralWidget(central);
  // The first-run flow covers the columns and the toolbar: they are built
  // once its first frame is up (or sooner, when something asks for them).
  if (setup::isOn(*model_.settings(), setup::setupCompletedSetting)) {
    buildBody();
  } else {
    afterFirstFrame(this, [this] { buildBody(); });
  }

  if (const char* report = std::getenv("POLLWICK_PRIMARY_ACTIONS_REPORT"); report != nullptr && *report != '\0') {
    primaryActionsReport_ = new QTimer(this);
    primaryActionsReport_->setSingleShot(true);
    // Long enough for the columns' rounds of layout to settle.
    primaryActionsReport_->setInterval(300);
    connect(primaryActionsReport_, &QTimer::timeout, this, [this] { reportPrimaryActions(); });
  }
  watch(this, {&model_.selection, &model_.devices, &model_.showInspector, &model_.showConsole, &model_.searchText},
        [this] { refresh(); });
  refresh();
  setupSetting_ = model_.settings()->changed().connect([this](const std::string& key) {
    if (key == setup::setupCompletedSetting) refreshSetup(true);
  });
  refreshSetup(false);
  // The window a request came from is known only while the input that made
  // it is handled: the choice is made as the request is set.
  main_window_parts::mainWindows().push_back(this);
  main_window_parts::InputWindows::instance();
  annotationRequestSet_ =
      model_.research().annotationRequest.observe([this](const std::optional<AnnotationRequest>& request) {
        if (request) claimAnnotationRequest(qstr(request->id.text()));
      });
  watch(this, {&model_.research().annotationRequest}, [this] { syncAnnotationEditor(); });
  // A request made before the window was built shows once it is up.
  QMetaObject::invokeMethod(this, [this] { syncAnnotationEditor(); }, Qt::QueuedConnection);
  built_ = true;
}

void MainWindow::buildBody() {
  if (bodyBuilt_) return;
  bodyBuilt_ = true;
  const shell::WindowSpec& spec = *shell::windowSpec("main");
  middle_ = new QSplitter(Qt::Vertical);
  navigator_ = new Navigator(model_);
  paneHost_ = new QWidget;
  console_ = new ConsoleView(model_.console);
  status_ = new StatusBar(model_);
  inspector_ = panes_.makeInspector(model_);
  // Navigator, the middle column, the inspector.
  columns_->setChildrenCollapsible(false);
  navigator_->setMinimumWidth(shell::sidebarWidth.minimum);
  navigator_->setMaximumWidth(shell::sidebarWidth.maximum);
  columns_->addWidget(navigator_);
  auto* middleColumn = new QWidget;
  auto* middleLayout = new QVBoxLayout(middleColumn);
  middleLayout->setContentsMargins(0, 0, 0, 0);
  middleLayout->setSpacing(0);
  middle_->setObjectName(QStringLiteral("middle"));
  middle_->setChildrenCollapsible(false);
  paneHost_->setObjectName(QStringLiteral("paneHost"));
  auto* paneLayout = new QVBoxLayout(paneHost_);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  // The pane's area asks for the pane's least width, so the inspector
  // steps aside for a wide pane before it would scroll sideways; but no more
  // than the room beside the navigator at its usual width in the smallest
  // window: a wider pane scrolls sideways rather than making the window
  // wider or the navigator narrower.
  auto* paneScroll =
      new ContentWidthScroll(nullptr, spec.minimumWidth - shell::sidebarWidth.ideal - columns_->handleWidth());
  paneScroll->setObjectName(QStringLiteral("paneScroll"));
  paneScroll->setFrameShape(QFrame::NoFrame);
  paneScroll->setFocusPolicy(Qt::NoFocus);
  paneScroll->setWidgetResizable(true);
  paneScroll->setMinimumHeight(shell::paneMinimumHeight);
  paneScroll->setWidget(paneHost_);
  middle_->addWidget(paneScroll);
  console_->setMinimumHeight(static_cast<int>(shell::consoleMinimumHeight));
  console_->setMaximumHeight(static_cast<int>(shell::consoleMaximumHeight));
  middle_->addWidget(console_);
  middle_->setStretchFactor(0, 1);
  middle_->setStretchFactor(1, 0);
  middleLayout->addWidget(middle_, 1);
  middleLayout->addWidget(status_);
  columns_->addWidget(middleColumn);
  inspector_->setMinimumWidth(shell::inspectorWidth.minimum);
  inspector_->setMaximumWidth(shell::inspectorWidth.maximum);
  columns_->addWidget(inspector_);
  columns_->setYieldingColumn(inspector_);
  columns_->setOnFitChanged([this] { refreshSwitches(); });
  columns_->setStretchFactor(0, 0);
  columns_->setStretchFactor(1, 1);
  columns_->setStretchFactor(2, 0);
  columns_->setSizes({shell::sidebarWidth.ideal, spec.initialWidth - shell::sidebarWidth.ideal - shell::inspectorWidth.ideal,
                      shell::inspectorWidth.ideal});
  // The navigator keeps its width from pane to pane.
  columns_->setKeptColumn(navigator_, shell::sidebarWidth.ideal);
  const double height = shell::consoleIdealHeight(model_.settings()->number(shell::consoleHeightSetting));
  middle_->setSizes({spec.initialHeight, static_cast<int>(height)});
  connect(middle_, &QSplitter::splitterMoved, this, [this] {
    if (console_->isVisible()) recordConsoleHeight(console_->height());
  });

  // The toolbar: subtitle, search field, the two switches.
  auto* toolbar = toolbar_ = addToolBar(tr("Toolbar"));
  toolbar->setObjectName(QStringLiteral("toolbar"));
  toolbar->setMovable(false);
  toolbar->setFloatable(false);
  toolbar->toggleViewAction()->setEnabled(false);
  subtitle_->setObjectName(QStringLiteral("subtitle"));
  subtitle_->setContentsMargins(8, 0, 8, 0);
  {
    QPalette p = subtitle_->palette();
    p.setColor(QPalette::WindowText, colour(Colour::secondaryLabel, p));
    subtitle_->setPalette(p);
  }
  toolbar->addWidget(subtitle_);
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  // The shown pane's own items (the protocol inspector's import and
  // exports) sit before the window's search field and device exports.
  paneTools_ = new QWidget(toolbar);
  paneTools_->setObjectName(QStringLiteral("paneToolbarItems"));
  {
    auto* row = new QHBoxLayout(paneTools_);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(0);
  }
  paneToolsAction_ = toolbar->addWidget(paneTools_);
  search_->setObjectName(QStringLiteral("searchField"));
  search_->setPlaceholderText(tr("Name, VID:PID, serial"));
  search_->setAccessibleName(tr("Search devices"));
  // Its clear button reads the icon theme: left until the window is up.
  afterFirstFrame(this, [this] {
    search_->setClearButtonEnabled(true);
    for (auto* button : search_->findChildren<QToolButton*>()) button->setAccessibleName(tr("Clear search"));
  });
  search_->setFixedWidth(240);
  search_->setText(qstr(model_.searchText()));
  toolbar->addWidget(search_);
  // "Export": the listed devices, and the selected device while it is listed.
  toolbar->addWidget(makeExportButton(model_, *dialogs_, toolbar));
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_.searchText.set(text.toStdString()); });
  consoleSwitch_ = main_window_parts::toolbarSwitch(tr("Bottom Panel"), "rectangle.bottomthird.inset.filled", toolbar);
  consoleSwitch_->setObjectName(QStringLiteral("bottomPanelSwitch"));
  toolbar->addWidget(consoleSwitch_);
  inspectorSwitch_ = main_window_parts::toolbarSwitch(tr("Inspector"), "sidebar.right", toolbar);
  inspectorSwitch_->setObjectName(QStringLiteral("inspectorSwitch"));
  toolbar->addWidget(inspectorSwitch_);
  connect(consoleSwitch_, &QToolButton::toggled, this, [this](bool on) { model_.showConsole.set(on); });
  connect(inspectorSwitch_, &QToolButton::toggled, this, [this](bool on) { model_.showInspector.set(on); });
  if (built_) {
    // Built late, under the first-run flow: hidden like the columns while
    // it shows; Qt's own toolbar button gets its name now.
    if (setup_ != nullptr) toolbar_->hide();
    nameQtButtons();
    refresh();
  }
}

// The pane goes first: it may hold the dialogs.
MainWindow::~MainWindow() {
  std::erase(main_window_parts::mainWindows(), this);
  delete pane_;
  // A window closed under the first-run flow before its first frame never
  // built its toolbar, which would have taken these two.
  if (!bodyBuilt_) {
    delete subtitle_;
    delete search_;
  }
}

QString MainWindow::subtitle() const { return subtitle_->text(); }

// The columns and the toolbar are built when first asked for.
const MainWindow& MainWindow::withBody() const {
  const_cast<MainWindow*>(this)->buildBody();
  return *this;
}
QWidget* MainWindow::pane() const { return withBody().pane_; }
Navigator* MainWindow::navigator() const { return withBody().navigator_; }
StatusBar* MainWindow::statusBar() const { return withBody().status_; }
ConsoleView* MainWindow::console() const { return withBody().console_; }
QWidget* MainWindow::inspectorColumn() const { return withBody().inspector_; }
QSplitter* MainWindow::middle() const { return withBody().middle_; }
QLineEdit* MainWindow::searchField() const { return withBody().search_; }
QToolBar* MainWindow::toolbar() const { return withBody().toolbar_; }

bool MainWindow::inspectorShown() const { return !inspectorColumn()->isHidden(); }
bool MainWindow::consoleShown() const { return !console()->isHidden(); }

void MainWindow::recordConsoleHeight(double height) {
  const auto& settings = model_.settings();
  const double stored = shell::consoleIdealHeight(settings->number(shell::consoleHeightSetting));
  if (const auto kept = shell::consoleHeightToStore(stored, height)) settings->setNumber(shell::consoleHeightSetting, *kept);
}

void MainWindow::refresh() {
  const auto& selection = model_.selection();
  std::optional<USBDevice> device;
  if (selection && selection->kind == WorkspaceSelection::Kind::device) device = model_.deviceWithRegistryID(selection->registryID);
  const shell::Route next = shell::route(selection, device ? &*device : nullptr);
  if (bodyBuilt() && (pane_ == nullptr || next.pane != route_.pane || next.registryID != route_.registryID)) {
    delete pane_;
    const std::string windowName = frameName;
    pane_ = panes_.makePane({model_, next, windowName, *dialogs_}, paneHost_);
    paneHost_->layout()->addWidget(pane_);
    QWidget* items = nullptr;
    if (auto* provider = dynamic_cast<PaneToolbarItems*>(pane_)) items = provider->takeToolbarItems();
    if (items != nullptr) paneTools_->layout()->addWidget(items);
    paneToolsAction_->setVisible(items != nullptr);
    if (auto* panels = dynamic_cast<PaneSidePanels*>(pane_)) panels->setOnPanelsChanged([this] { refreshSwitches(); });
    ++paneBuilds_;
    // The new pane's least width decides afresh.
    columns_->refit();
  }
  route_ = next;
  setWindowTitle(QCoreApplication::translate("MainWindow", route_.title.c_str()));
  subtitle_->setText(qstr(shell::windowSubtitle(selection, device ? &*device : nullptr, model_.devices().size())));
  if (search_->text().toStdString() != model_.searchText()) search_->setText(qstr(model_.searchText()));
  refreshColumns();
  schedulePrimaryActionsReport();
}

void MainWindow::refreshColumns() {
  if (!bodyBuilt()) return;
  const auto& selection = model_.selection();
  columns_->setColumnWanted(shell::inspectorPresented(model_.showInspector(), selection));
  console_->setVisible(shell::showsConsole(model_.showConsole(), selection));
  const QSignalBlocker blockConsole(consoleSwitch_);
  const QSignalBlocker blockInspector(inspectorSwitch_);
  consoleSwitch_->setChecked(model_.showConsole());
  inspectorSwitch_->setChecked(model_.showInspector());
  refreshSwitches();
}

void MainWindow::refreshSwitches() {
  if (!bodyBuilt() || consoleSwitch_ == nullptr || inspectorSwitch_ == nullptr) return;
  const auto& selection = model_.selection();
  auto* panels = dynamic_cast<PaneSidePanels*>(pane_);
  // A pane without the window's inspector or console answers for its own;
  // the window's inspector column needs the room beside the pane.
  QString noInspector;
  if (shell::hidesInspector(selection)) {
    if (panels != nullptr) noInspector = panels->whyPanelCannotShow(PaneSidePanels::Panel::inspector);
  } else {
    noInspector = inspectorRoomProblem(*columns_);
  }
  QString noBottom;
  if (shell::hidesConsole(selection) && panels != nullptr) {
    noBottom = panels->whyPanelCannotShow(PaneSidePanels::Panel::bottom);
  }
  // A disabled switch that is on still looks pressed: Fusion draws no panel
  // for a disabled flat button.
  for (QToolButton* button : {inspectorSwitch_, consoleSwitch_}) {
    const bool can = (button == inspectorSwitch_ ? noInspector : noBottom).isEmpty();
    button->setAutoRaise(can || !button->isChecked());
  }
  inspectorSwitch_->setEnabled(noInspector.isEmpty());
  plainToolTip(inspectorSwitch_, noInspector.isEmpty() ? tr("Show or hide the right pane (Ctrl+Alt+0)") : noInspector);
  consoleSwitch_->setEnabled(noBottom.isEmpty());
  if (!noBottom.isEmpty()) {
    plainToolTip(consoleSwitch_, noBottom);
  } else {
    plainToolTip(consoleSwitch_, shell::hidesConsole(selection) ? tr("Show or hide the log at the bottom (Ctrl+Shift+Y)")
                                                                : tr("Show or hide the Event Console (Ctrl+Shift+Y)"));
  }
}

void MainWindow::refreshSetup(bool animated) {
  const Settings& settings = *model_.settings();
  const bool completed = setup::isOn(settings, setup::setupCompletedSetting);
  animated = animated && isVisible() && !setup::isOn(settings, setup::reduceMotionSetting);
  auto* stack = static_cast<QStackedLayout*>(centralWidget()->layout());
  if (!completed && setup_ == nullptr) {
    setup_ = new SetupView(
        setup::SetupPresenter::shared(),
        [this] { model_.settings()->setBoolean(setup::setupCompletedSetting, true); },
        {model_.settings(), model_.hidAccess(), model_.mainExecutor(), [this]() -> Dialogs& { return *dialogs_; }},
        centralWidget());
    stack->addWidget(setup_);
    stack->setCurrentWidget(setup_);
    if (toolbar_ != nullptr) toolbar_->hide();
    // Covered, the columns leave the keyboard's and assistive tools' reach.
    if (animated) {
      main_window_parts::fade(setup_, 0, 1, [this] {
        if (setup_ != nullptr) columns_->hide();
      });
    } else {
      columns_->hide();
    }
    setup_->scaffold()->primaryButton()->setFocus();
  } else if (completed && setup_ != nullptr) {
    QWidget* leaving = setup_;
    setup_ = nullptr;
    buildBody();
    columns_->show();
    toolbar_->show();
    stack->setCurrentWidget(leaving);
    // Later: the flow's own button may have finished it.
    if (animated) {
      main_window_parts::fade(leaving, 1, 0, [leaving] { leaving->deleteLater(); });
    } else {
      leaving->hide();
      leaving->deleteLater();
    }
  }
}

void MainWindow::claimAnnotationRequest(const QString& id) {
  std::vector<MainWindow*> peers;
  for (MainWindow* window : main_window_parts::mainWindows()) {
    if (&window->model_ != &model_) continue;
    if (window->claimedRequest_ == id) return;
    peers.push_back(window);
  }
  if (peers.empty()) return;
  const auto among = [&peers](MainWindow* window) {
    return window != nullptr && std::find(peers.begin(), peers.end(), window) != peers.end();
  };
  const main_window_parts::InputWindows& input = main_window_parts::InputWindows::instance();
  MainWindow* presenter = peers.front();
  if (among(input.inputWindow())) {
    presenter = input.inputWindow();
  } else if (MainWindow* active = main_window_parts::owningMainWindow(QApplication::activeWindow()); among(active)) {
    presenter = active;
  } else if (among(input.lastActive())) {
    presenter = input.lastActive();
  }
  presenter->claimedRequest_ = id;
}

void MainWindow::syncAnnotationEditor() {
  const std::optional<AnnotationRequest>& request = model_.research().annotationRequest();
  const QString key = request ? qstr(request->id.text()) : QString();
  // A request no window took (its window closed first) goes to another.
  if (request && claimedRequest_ != key) claimAnnotationRequest(key);
  const bool presents = request && claimedRequest_ == key;
  const QVariant shownID = annotationEditor_ ? annotationEditor_->property("requestID") : QVariant();
  if (presents && shownID.toString() == key) return;
  if (annotationEditor_) {
    // Replaced or withdrawn: the old sheet goes without touching the request.
    annotationEditor_->disconnect(this);
    annotationEditor_->close();
    annotationEditor_->deleteLater();
    annotationEditor_ = nullptr;
  }
  if (!presents) return;
  QDialog* sheet = panes_.makeAnnotationEditor(model_, *request, this);
  if (sheet == nullptr) return;
  annotationEditor_ = sheet;
  const UUID id = request->id;
  sheet->setProperty("requestID", qstr(id.text()));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  connect(sheet, &QDialog::finished, this, [this, id] {
    annotationEditor_ = nullptr;
    ResearchProjects& research = model_.research();
    if (research.annotationRequest() && research.annotationRequest()->id == id) research.annotationRequest.set(std::nullopt);
  });
  sheet->open();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  schedulePrimaryActionsReport();
}

void MainWindow::schedulePrimaryActionsReport() {
  if (primaryActionsReport_ != nullptr) primaryActionsReport_->start();
}

// The record: the pane's navigator title (or its window title), whether
// the inspector is switched on and whether it shows (a pane may leave it
// out, and it steps aside when short of room), the window's size, then one line per
// action the pane can show, named as in `shell::primaryActions`: "whole",
// "absent" (the pane made none in its state), or why it is not whole in
// sight (`cutBy`), a whole one followed by its rectangle in the window's
// coordinates (x, y, width, height: for a script that clicks it); then "end".
//
//   pane Bus Topology
//   inspector switch 1 shown 0
//   window 980x600
//   action topologyRefresh whole
//   rect topologyRefresh 880 44 64 28
//   action topologyExport cut by QScrollArea paneScroll
//   end
void MainWindow::reportPrimaryActions() {
  const char* file = std::getenv("POLLWICK_PRIMARY_ACTIONS_REPORT");
  if (file == nullptr || pane_ == nullptr) return;
  const auto& selection = model_.selection();
  const auto kind = selection ? selection->kind : WorkspaceSelection::Kind::devices;
  std::string title = route_.title;
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) {
      if (row.kind == kind && kind != WorkspaceSelection::Kind::device) title = std::string(row.title);
    }
  }
  std::string record = "pane " + title + "\n";
  record += "inspector switch " + std::to_string(model_.showInspector() ? 1 : 0) + " shown " +
            std::to_string(inspector_->isVisible() ? 1 : 0) + "\n";
  record += "window " + std::to_string(width()) + "x" + std::to_string(height()) + "\n";
  for (std::string_view name : shell::primaryActions(kind)) {
    const QString objectName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QWidget* widget = actionWidget(pane_, objectName);
    // The pane's toolbar items moved to the window's toolbar.
    if (widget == nullptr) widget = actionWidget(paneTools_, objectName);
    const std::string state = widget == nullptr ? "absent" : cutBy(widget, this);
    record += "action " + std::string(name) + " " + (state.empty() ? "whole" : state) + "\n";
    if (widget != nullptr && state.empty()) {
      const QPoint corner = widget->mapTo(this, QPoint(0, 0));
      record += "rect " + std::string(name) + " " + std::to_string(corner.x()) + " " + std::to_string(corner.y()) + " " +
                std::to_string(widget->width()) + " " + std::to_string(widget->height()) + "\n";
    }
  }
  record += "end\n";
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fputs(record.c_str(), out);
    std::fclose(out);
  } else {
    std::perror("POLLWICK_PRIMARY_ACTIONS_REPORT");
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  start();
}

void MainWindow::nameQtButtons() {
  // Qt's own buttons in the toolbar and the menu bar get names for assistive
  // tools (the search field's clear button when it is made).
  for (auto* button : findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    button->setAccessibleName(tr("More toolbar items"));
  }
  for (auto* button : findChildren<QToolButton*>(QStringLiteral("qt_menubar_ext_button"))) {
    button->setAccessibleName(tr("More menus"));
  }
}

void MainWindow::start() {
  nameQtButtons();
  model_.startMonitoring();
  router_.setShowMainWindow(showMain_);
}

}  // namespace pollwick::ui
