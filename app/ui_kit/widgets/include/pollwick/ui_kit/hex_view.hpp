#pragma once

// The byte viewer: 16 bytes a line in offset, hex and ASCII columns on a
// virtual canvas (a widget cannot be taller than 16,777,215 pixels, a 16 MiB
// payload is about 18 million), drawn row by row for the exposed area only.
// The view keeps no selection: it draws the highlight its owner passes and
// reports picks through two callbacks; geometry and rules are HexLayout's and
// HexSelection's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QFont>

#include "pollwick/app_ui_kit/hex_layout.hpp"

class QMenu;

namespace pollwick::ui {

class HexView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Input {
    std::shared_ptr<const Bytes> bytes;
    std::optional<HexRange> highlight;   // drawn in the accent colour, copied by the copy commands
    std::optional<HexRange> secondary;   // drawn much fainter
    std::vector<HexRange> matches;       // drawn yellow
    std::vector<std::int64_t> differing;  // ascending; bold orange with a bar under the digits
  };

  explicit HexView(QWidget* parent = nullptr);

  // Stores the inputs, sizes the canvas and redraws; scrolls the highlight's
  // row into view when the bytes are unchanged and the highlight is new.
  void setInput(Input input);
  const Input& input() const { return input_; }
  std::int64_t byteCount() const { return input_.bytes ? static_cast<std::int64_t>(input_.bytes->size()) : 0; }

  // Called with one offset when the user picks a byte and there is no range
  // callback.
  void setOnSelectOffset(std::function<void(std::int64_t)> callback);
  // When set, every pick is a range, and dragging, Shift and Select All work.
  void setOnSelectRange(std::function<void(HexRange)> callback);

  const HexLayout& layout() const { return layout_; }
  // The canvas point at the top-left of the viewport.
  QPointF scrollOffset() const;
  // Scrolls so that `offset`'s row shows with one row above and below.
  void scrollToOffset(std::int64_t offset);
  std::optional<std::int64_t> anchor() const { return anchor_; }

  // The copy commands, each putting one plain-text string on the clipboard.
  void copyHex();
  void copyASCII();
  void copyCArray();
  void copyBase64();
  void selectAll();
  // The context menu (a new one each time).
  QMenu* contextMenu();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void updateSize();
  void apply(const HexSelection::Report& report);
  HexSelection::Inputs selectionInputs() const;
  ByteSpan selectedBytes() const;
  std::optional<std::int64_t> offsetAt(const QPoint& viewportPoint) const;

  Input input_;
  std::function<void(std::int64_t)> onSelectOffset_;
  std::function<void(HexRange)> onSelectRange_;
  std::optional<HexRange> lastScrolledTo_;
  std::optional<std::int64_t> anchor_;
  QFont font_;
  QFont boldFont_;
  double ascent_ = 0;
  HexLayout layout_;
};

}  // namespace pollwick::ui
