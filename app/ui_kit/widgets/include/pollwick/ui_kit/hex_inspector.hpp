#pragma once

// The byte inspector placed under a payload: a search row (hex patterns with
// ?? wildcards, or text), a note when the bytes are compared with another
// payload, the hex view, and a row that reads the selection as a typed value
// (the shared settings "hexInterpretation" and "hexByteOrder") with an
// optional annotate action. Its view state (selection, query, mode, match
// index) starts afresh with each new payload.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "pollwick/app_ui_kit/hex_inspector_model.hpp"
#include "pollwick/core/bytes/byte_interpreter.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace pollwick {
class Settings;
}

namespace pollwick::ui {

class ElidedLabel;
class HexView;
class PlainLabel;
class SegmentedControl;

class HexInspector : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* interpretationKey = "hexInterpretation";
  static constexpr const char* byteOrderKey = "hexByteOrder";

  struct Payload {
    std::shared_ptr<const Bytes> bytes;
    std::shared_ptr<const Bytes> compareTo;  // null: no comparison
    QString compareLabel;
    std::function<void(HexRange)> onAnnotate;  // empty: no annotate button
  };

  // `settings` must outlive the inspector.
  explicit HexInspector(Settings& settings, QWidget* parent = nullptr);

  // Shows another payload: the view state starts afresh.
  void setPayload(Payload payload);
  // Compares the same bytes with another payload (null: none); the view
  // state stays.
  void setComparison(std::shared_ptr<const Bytes> compareTo, QString compareLabel);
  const Payload& payload() const { return payload_; }
  const HexInspectorState& state() const { return state_; }
  // Steps through the matches (+1 or -1).
  void stepMatch(int step);
  HexView* view() const { return view_; }

  ByteInterpretation interpretation() const;
  ByteOrder byteOrder() const;

 private:
  void refresh();
  void refreshInterpretation();

  Settings& settings_;
  Payload payload_;
  HexInspectorState state_;
  std::vector<HexRange> matches_;
  std::vector<std::int64_t> differing_;
  // The query and mode `matches_` were found for.
  using SearchKey = std::pair<std::string, bool>;
  std::optional<SearchKey> searchedFor_;

  SegmentedControl* mode_;
  QLineEdit* query_;
  QLabel* invalid_;
  QLabel* count_;
  QToolButton* previous_;
  QToolButton* next_;
  QWidget* note_;
  PlainLabel* noteText_;
  HexView* view_;
  QComboBox* interpret_;
  SegmentedControl* order_;
  QLabel* range_;
  ElidedLabel* value_;
  QLabel* detail_;
  QLabel* problem_;
  QToolButton* annotate_;
  ElidedLabel* hint_;
  QLabel* length_;
};

}  // namespace pollwick::ui
