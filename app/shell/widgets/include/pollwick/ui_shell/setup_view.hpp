#pragma once

// The first-run welcome flow the main window lays over itself until it is
// finished: five pages in the setup chrome, driven by the process's one
// presenter. Return is the primary action and Escape goes back wherever Back
// is shown. Its one live part is the Input Monitoring row, which on Linux is
// access to the hidraw nodes: read at once, then every second while the row
// is shown, when the application becomes active and after a request; when
// asking cannot grant it (Linux has no prompt), its button shows the udev
// rule to copy.

#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_shell/setup_flow.hpp"
#include "pollwick/core/signal.hpp"

class QVariantAnimation;

namespace pollwick::ui {

class Dialogs;
class SetupButton;
class SetupRow;
class SetupScaffold;

// The row's state: the row and, in one slot, the button that shows how to
// allow access or the badge that says it is on.
class InputMonitoringSetupRow final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(InputMonitoringSetupRow)
 public:
  // `executor` runs the once-a-second reading; `dialogs` gives the window's
  // dialogs when one is shown.
  InputMonitoringSetupRow(std::shared_ptr<HIDAccess> hid, std::shared_ptr<Executor> executor,
                          std::function<Dialogs&()> dialogs, bool reduceMotion, QWidget* parent = nullptr);
  ~InputMonitoringSetupRow() override;

  HIDListenAccess access() const;
  bool watching() const;
  SetupRow* row() const { return row_; }
  SetupButton* button() const { return button_; }
  QWidget* badge() const;
  // How often the badge's symbol has bounced.
  int celebrations() const { return celebrations_; }

  // The button's action: ask, and show how to allow access when asking
  // cannot grant it.
  void requestAccess();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Badge;
  class Slot;
  void apply(HIDListenAccess access, bool becameGranted, bool animated);

  std::shared_ptr<setup::ListenAccessWatch> watch_;
  std::function<Dialogs&()> dialogs_;
  bool reduceMotion_;
  SetupRow* row_;
  Slot* slot_;
  SetupButton* button_;
  Badge* badge_;
  int celebrations_ = 0;
  Connection changes_;
};

class SetupView final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(SetupView)
 public:
  struct Services {
    std::shared_ptr<Settings> settings;  // "reduceMotion", "reduceTransparency"
    std::shared_ptr<HIDAccess> hid;
    std::shared_ptr<Executor> executor;
    std::function<Dialogs&()> dialogs;  // the window's; the real ones when not given
  };

  // `finish` runs when "Open Pollwick" is chosen on the last page.
  SetupView(setup::SetupPresenter& presenter, std::function<void()> finish, Services services,
            QWidget* parent = nullptr);
  ~SetupView() override;

  setup::Step step() const { return navigation_.step(); }
  bool forward() const { return navigation_.forward(); }
  SetupScaffold* scaffold() const { return scaffold_; }
  // The Input Monitoring row while the permissions page shows it.
  InputMonitoringSetupRow* listenAccessRow() const;

 private:
  void showStep();
  void readSettings();
  QWidget* makePage(setup::Step step);

  setup::SetupNavigation navigation_;
  Services services_;
  std::unique_ptr<Dialogs> ownDialogs_;
  SetupScaffold* scaffold_;
  Connection stepChanges_;
  Connection settingChanges_;
};

}  // namespace pollwick::ui
