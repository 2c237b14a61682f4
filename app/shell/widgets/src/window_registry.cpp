#include "pollwick/ui_shell/window_registry.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_commands.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/screen_fit.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/qt_attention.hpp"

namespace pollwick::ui {

namespace window_parts {
// Sizes a window opening for the first time: `initial`, made smaller where
// `room` is smaller (its minimum too), centred in `room`. Its frame is not
// known before it shows, so the room keeps space for a title bar and thin
// borders. An empty room leaves the position to the window manager.
void placeFirstFrame(QWidget& window, QSize initial, const QRect& room) {
  if (room.isEmpty()) {
    window.resize(initial);
    return;
  }
  fitToRoom(window, room);
  const QRect inside = insideFrame(window, room);
  const QSize size = initial.boundedTo(inside.size()).expandedTo(window.minimumSize());
  window.resize(size);
  const QPoint frame = inside.topLeft() - room.topLeft();
  window.move(std::max(room.x(), inside.x() + (inside.width() - size.width()) / 2 - frame.x()),
              std::max(room.y(), inside.y() + (inside.height() - size.height()) / 2 - frame.y()));
}

// A window whose content is one pane, built from the registry with the
class PaneWindow final : public QMainWindow {
 public:
  PaneWindow(const PaneRegistry& panes, std::string_view id, AppModel& model, const std::string& windowName,
             const QString& title, std::function<void()> shown)
      : dialogs_(std::make_unique<QtDialogs>()), shown_(std::move(shown)) {
    setCentralWidget(panes.makeWindowContent(id, {model, windowName, *dialogs_}, title));
    auto* close = new QAction(QCoreApplication::translate("WindowRegistry", "Close Window"), this);
    close->setObjectName(QStringLiteral("closeWindow"));
    // Ctrl+W first, then the platform's own keys for closing (Ctrl+F4).
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
    keys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_W));
    keys.prepend(QKeySequence(Qt::CTRL | Qt::Key_W));
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
  }
  // The content goes first: it may hold the dialogs.
  ~PaneWindow() override { delete takeCentralWidget(); }

 protected:
  void showEvent(QShowEvent* event) override {
    QMainWindow::showEvent(event);
    if (shown_) shown_();
  }

 private:
  std::unique_ptr<Dialogs> dialogs_;
  std::function<void()> shown_;
};

// Keeps a window's frame under its name: saved whenever the shown window
// moves or changes size, and when it closes.
class FrameKeeper final : public QObject {
 public:
  FrameKeeper(QWidget* window, std::shared_ptr<Settings> settings, std::string name)
      : QObject(window), window_(window), settings_(std::move(settings)), name_(std::move(name)) {
    setObjectName(QStringLiteral("frameKeeper"));
    window->installEventFilter(this);
  }

  void save() {
    if (window_->isVisible()) settings_->setText(name_, window_->saveGeometry().toBase64().toStdString());
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Close:
        save();
        break;
      default: break;
    }
    return false;
  }

 private:
  QWidget* window_;
  std::shared_ptr<Settings> settings_;
  std::string name_;
};
// A window above the others whose content is one registered window
// content, sized to it (also when it changes) and centred on the screen the
// first time it shows. Escape is the content's.
class FloatingWindow final : public QWidget {
 public:
  FloatingWindow(const PaneRegistry& panes, std::string_view id, AppModel& model, const QString& title)
      : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), dialogs_(std::make_unique<QtDialogs>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    const std::string noFrame;
    layout->addWidget(panes.makeWindowContent(id, {model, noFrame, *dialogs_}, title));
  }
  // The content goes first: it may hold the dialogs.
  ~FloatingWindow() override {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (centred_) return;
    centred_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      adjustSize();
      move(screen->availableGeometry().center() - rect().center());
    }
  }

 private:
  std::unique_ptr<Dialogs> dialogs_;
  bool centred_ = false;
};

// Closing the program's last window ends the program: with unsaved work
// that close waits and Quit asks instead, over the main window, so the
// work is saved, let go or kept by the user's answer. A window that is not
// the last, and every window once a quit has been let through, closes
// unasked.
class CloseGuard final : public QObject {
 public:
  CloseGuard(QWidget* window, std::function<bool()> mayClose)
      : QObject(window), mayClose_(std::move(mayClose)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Close || mayClose_()) return false;
    event->ignore();
    return true;
  }

 private:
  std::function<bool()> mayClose_;
};

// The main window's rule for the approval window: whenever the number of
// requests waiting for the user changes to one or more, and when the main
// window is first shown with some waiting, `open` runs.
class ApprovalOpener final : public QObject {
 public:
  ApprovalOpener(QWidget* mainWindow, const std::shared_ptr<RemoteLabHost>& host, std::function<void()> open)
      : QObject(mainWindow), host_(host), open_(std::move(open)) {
    setObjectName(QStringLiteral("approvalOpener"));
    mainWindow->installEventFilter(this);
    if (host) {
      last_ = host->waitingRequests();
      watch_ = host->waitingRequestsChanges().connectChange([this] { changed(); });
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && !shown_) {
      shown_ = true;
      if (last_ >= 1) open_();
    }
    return false;
  }

 private:
  void changed() {
    const auto host = host_.lock();
    const std::size_t count = host ? host->waitingRequests() : 0;
    if (count == last_) return;
    last_ = count;
    if (count >= 1) open_();
  }

  std::weak_ptr<RemoteLabHost> host_;
  std::function<void()> open_;
  std::size_t last_ = 0;
  bool shown_ = false;
  Connection watch_;
};
}  // namespace window_parts

WindowRegistry::WindowRegistry(AppModel& model, ProjectOpenRouter& router, PaneRegistry panes)
    : model_(model),
      router_(router),
      panes_(std::move(panes)),
      actions_(std::make_unique<AppActions>(model, *this)),
      attention_(std::make_shared<QtAttention>([this] { return main_.data(); })),
      dialogFit_(std::make_unique<DialogScreenFit>(
          [this](const QWidget& dialog) { return screenRoom_ ? screenRoom_(dialog) : availableRoom(dialog); })) {}

WindowRegistry::~WindowRegistry() {
  saveFrames();
  delete main_.data();
  delete extensions_.data();
  delete approval_.data();
  for (const auto& window : monitors_) delete window.data();
}

QWidget* WindowRegistry::open(std::string_view id) {
  QPointer<QWidget>* single = id == "main"                ? &main_
                              : id == "extensions"        ? &extensions_
                              : id == "remote-approval"   ? &approval_
                                                          : nullptr;
  if (single != nullptr && *single) {
    (*single)->show();
    (*single)->raise();
    (*single)->activateWindow();
    return *single;
  }
  QWidget* window = make(id);
  if (window == nullptr) return nullptr;
  if (single != nullptr) {
    *single = window;
  } else {
    std::erase_if(monitors_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    monitors_.emplace_back(window);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

QWidget* WindowRegistry::make(std::string_view id) {
  const shell::WindowSpec* spec = shell::windowSpec(id);
  if (spec == nullptr) return nullptr;
  const QString title = QCoreApplication::translate("WindowRegistry", std::string(spec->title).c_str());
  if (spec->kind == shell::WindowKind::floating) {
    auto* floating = new window_parts::FloatingWindow(panes_, id, model_, title);
    floating->setObjectName(qstr(id) + QStringLiteral("Window"));
    floating->setAttribute(Qt::WA_DeleteOnClose);
    floating->setWindowTitle(title);
    return floating;
  }
  QMainWindow* window = nullptr;
  const std::string name(spec->autosaveName);
  if (id == "main") {
    window = new MainWindow(model_, router_, panes_, [this] { open("main"); });
    new window_parts::ApprovalOpener(window, model_.remoteLab(), [this] {
      open("remote-approval");
      if (attention_) attention_->request(Attention::Kind::critical);
    });
  } else if (id == "monitor") {
    window = new window_parts::PaneWindow(panes_, id, model_, name,
                                          QCoreApplication::translate("WindowRegistry", "Live Signal Monitor"),
                                          [this] { model_.startMonitoring(); });
  } else {
    window = new window_parts::PaneWindow(panes_, id, model_, name,
                                          QCoreApplication::translate("WindowRegistry", "Extensions"), {});
  }
  window->setObjectName(qstr(id) + QStringLiteral("Window"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  new window_parts::CloseGuard(window, [this, window] { return mayClose(*window); });
  // The main window takes its title from the selection.
  if (id != "main") window->setWindowTitle(title);
  window->setMinimumSize(spec->minimumWidth, spec->minimumHeight);
  actions_->fillMenuBar(window->menuBar());
  bool restored = false;
  if (!name.empty()) {
    if (const auto frame = model_.settings()->text(name)) {
      restored = window->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*frame)));
    }
    new window_parts::FrameKeeper(window, model_.settings(), name);
  }
  const QRect room = screenRoom_ ? screenRoom_(*window) : availableRoom(*window);
  if (restored) {
    // A frame kept from a larger screen fits this one.
    fitToRoom(*window, room);
  } else {
    window_parts::placeFirstFrame(*window, QSize(spec->initialWidth, spec->initialHeight), room);
  }
  return window;
}

bool WindowRegistry::mayClose(const QWidget& closing) {
  if (actions_->ending() || !actions_->hasUnsavedWork()) return true;
  std::vector<QWidget*> others{main_.data(), extensions_.data()};
  for (const auto& monitor : monitors_) others.push_back(monitor.data());
  for (const QWidget* other : others) {
    if (other != nullptr && other != &closing && other->isVisible()) return true;
  }
  // Asked a turn later, once the close has been refused.
  QMetaObject::invokeMethod(actions_.get(), &AppActions::quit, Qt::QueuedConnection);
  return false;
}

QWidget* WindowRegistry::window(std::string_view id) const {
  if (id == "main") return main_;
  if (id == "extensions") return extensions_;
  if (id == "remote-approval") return approval_;
  return nullptr;
}

MainWindow* WindowRegistry::mainWindow() const { return static_cast<MainWindow*>(main_.data()); }

std::vector<QWidget*> WindowRegistry::monitorWindows() const {
  std::vector<QWidget*> out;
  for (const auto& window : monitors_) {
    if (window) out.push_back(window);
  }
  return out;
}

void WindowRegistry::saveFrames() {
  for (QWidget* window : {main_.data(), extensions_.data()}) {
    if (window == nullptr) continue;
    // Not a Q_OBJECT class: found by name, then checked by its real type.
    QObject* found = window->findChild<QObject*>(QStringLiteral("frameKeeper"), Qt::FindDirectChildrenOnly);
    if (auto* keeper = dynamic_cast<window_parts::FrameKeeper*>(found)) keeper->save();
  }
}

}  // namespace pollwick::ui
