#pragma once

// The studio's panels: one FeaturePanelView per feature of the chosen
// profile (its action row, colours, levels and software blink test, or a
// monitor, or the diagnostics Query), the MonitorPanelView inside monitor
// features, and the DiagnosticsPanelView that closes the column. What they
// show is worked out by the Qt-free feature_panel model; a press hands the
// command to the studio (requestSend / startBlink), which sends only through
// Lab::send.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <string_view>

#include <QPushButton>
#include <QWidget>

#include "pollwick/app_control/feature_panel.hpp"

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace pollwick {
class AppModel;
class ControlStudio;
}  // namespace pollwick

namespace pollwick::ui {

// A command button: the title as given ("&" shown), disabled unless its
// command can be sent, its help as a plain tooltip; a press hands the
// resolved command to `action`.
class ActionButton final : public QPushButton {
 public:
  ActionButton(const ActionButtonModel& model, std::function<void(const CommandDefinition&)> action,
               QWidget* parent = nullptr);
  const ActionButtonModel& model() const { return model_; }

 private:
  ActionButtonModel model_;
};

// The one-line notice where nothing is configured.
QWidget* notConfiguredPanel(std::string_view text, QWidget* parent);

// "<title>  <note>" with the title in an 80-pixel column.
QWidget* controlRowNote(std::string_view title, std::string_view note, QWidget* parent);

// The blink test's view state of one feature panel: kept while the panel is
// shown, across redraws.
struct BlinkValues {
  std::int64_t interval = BlinkSection::initialInterval;
  std::int64_t count = BlinkSection::initialCount;
  std::int64_t seconds = BlinkSection::initialSeconds;
};

class FeaturePanelView final : public QWidget {
 public:
  FeaturePanelView(AppModel& model, ControlStudio& studio, const ProfileFeature& feature,
                   const DeviceProfile& profile, const USBDevice& device, const FeatureResolver& resolver,
                   std::shared_ptr<BlinkValues> values, QWidget* parent = nullptr);

 private:
  void addActions(const FeaturePanelModel& panel, QVBoxLayout* layout);
  void addBlink(const BlinkSection& blink, QVBoxLayout* layout);

  ControlStudio& studio_;
  // What the panel was drawn for: a press sends for these.
  DeviceProfile profile_;
  USBDevice device_;
  std::shared_ptr<BlinkValues> values_;
};

// The newest decoded input of the device, redrawn after every drain.
class MonitorPanelView final : public QWidget {
 public:
  MonitorPanelView(AppModel& model, const ProfileFeature& feature, const DeviceProfile& profile,
                   const USBDevice& device, QWidget* parent = nullptr);

 private:
  void refresh();

  AppModel& model_;
  ProfileFeature feature_;
  DeviceProfile profile_;
  USBDevice device_;
  MonitorState shown_;
  QWidget* content_ = nullptr;
  // The decoded grid's display and raw labels, row by row, and the caption.
  std::vector<std::pair<QLabel*, QLabel*>> values_;
  QLabel* caption_ = nullptr;
};

// The device's capture condition with its summary, speed, release and
// interface count, and "Capture Status".
class DiagnosticsPanelView final : public QWidget {
 public:
  DiagnosticsPanelView(AppModel& model, const USBDevice& device, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void arrange(int width);

  AppModel& model_;
  USBDevice device_;
  QWidget* content_ = nullptr;
  std::array<QBoxLayout*, 2> rows_{};  // condition and summary; the speed line and the button
};

}  // namespace pollwick::ui
