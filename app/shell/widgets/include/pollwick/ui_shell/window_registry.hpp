#pragma once

// Opens the application's windows by identifier: "main", "extensions" and
// "remote-approval" are single windows (opened again, the open one comes to
// the front), "monitor" opens a new window each time. "remote-approval" is
// a small tool window above the others, sized to its content and centred
// when it opens; the main window opens it whenever the number of requests
// waiting for the user changes to one or more (and when it is first shown
// with some waiting), asking for the user's attention too. Frames of windows with a frame
// name are restored from the settings when they open and saved there (Base64
// of Qt's saved geometry) whenever they move or change size, so they come
// back after a restart; the first opening uses the window's initial size,
// made smaller where the screen's room (its available geometry) is smaller,
// its minimum too, and places it inside that room; a kept frame fits the
// room as well, and so does every dialog as it shows (screen_fit.hpp).
// Every window gets the shared menu commands. What the windows show comes
// from the pane registry the areas filled.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "pollwick/app_shell/attention.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick {
class AppModel;
class ProjectOpenRouter;
}

namespace pollwick::ui {

class AppActions;
class DialogScreenFit;
class MainWindow;

class WindowRegistry final {
 public:
  WindowRegistry(AppModel& model, ProjectOpenRouter& router, PaneRegistry panes);
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Opens the window `id` (or brings it to the front) and gives it; null for
  // an identifier no window has here.
  QWidget* open(std::string_view id);
  // The open single window `id`, or null.
  QWidget* window(std::string_view id) const;
  MainWindow* mainWindow() const;
  // The open monitor windows, oldest first.
  std::vector<QWidget*> monitorWindows() const;
  AppActions& actions() { return *actions_; }
  // How the windows ask for the user's attention (Qt's by default).
  const std::shared_ptr<Attention>& attention() const { return attention_; }
  void setAttention(std::shared_ptr<Attention> attention) { attention_ = std::move(attention); }
  AppModel& model() { return model_; }
  ProjectOpenRouter& router() { return router_; }
  const PaneRegistry& panes() const { return panes_; }

  // The room a window or a dialog has when it opens: by default the
  // available geometry of the screen it opens on.
  using ScreenRoom = std::function<QRect(const QWidget&)>;
  void setScreenRoom(ScreenRoom room) { screenRoom_ = std::move(room); }

  // Writes the frame of every open window that has a frame name.
  void saveFrames();

 private:
  QWidget* make(std::string_view id);
  // Whether `closing` may close now: not while it is the last window and
  // work is unsaved (Quit is asked instead).
  bool mayClose(const QWidget& closing);

  AppModel& model_;
  ProjectOpenRouter& router_;
  PaneRegistry panes_;
  std::unique_ptr<AppActions> actions_;
  QPointer<QWidget> main_;
  QPointer<QWidget> extensions_;
  QPointer<QWidget> approval_;
  std::shared_ptr<Attention> attention_;
  std::vector<QPointer<QWidget>> monitors_;
  ScreenRoom screenRoom_;
  // Every dialog fits the screen it opens on.
  std::unique_ptr<DialogScreenFit> dialogFit_;
};

}  // namespace pollwick::ui
