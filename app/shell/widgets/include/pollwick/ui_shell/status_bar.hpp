#pragma once

// The main window's status bar: the device count, the backend's name, the
// capture state and the newest console message (shortened in the middle).
// Read-only; it refreshes once per turn in which a field it shows changed.

#include <QCoreApplication>
#include <QWidget>

class QLabel;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class ElidedLabel;

class StatusBar final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(StatusBar)
 public:
  static constexpr int barHeight = 22;

  explicit StatusBar(AppModel& model, QWidget* parent = nullptr);

  QString deviceCountText() const;
  QString backendText() const;
  QString captureText() const;
  QString captureHelp() const;
  bool showsCapturing() const { return capturing_; }
  ElidedLabel* message() const { return message_; }
  int refreshCount() const { return refreshes_; }

 private:
  void refresh();

  AppModel& model_;
  QLabel* countIcon_;
  QLabel* count_;
  QLabel* backend_;
  QLabel* captureIcon_;
  QLabel* capture_;
  ElidedLabel* message_;
  bool capturing_ = false;
  int refreshes_ = 0;
};

}  // namespace pollwick::ui
