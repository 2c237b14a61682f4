#pragma once

// The welcome pages' chrome: the dark backdrop with our blurred artwork, the
// scaffold that places one page above the page indicator, the primary button
// and the Back and Skip row at the lower left of the window (scrolling when
// it does not fit), and the page parts: page, headline, panel and row, with
// the three button styles. Always dark; the Reduce Motion and Reduce
// Transparency wishes come from the settings (Linux desktops tell Qt
// neither). The geometry is the Qt-free setup_chrome.hpp of the shell's
// model; lengths are logical pixels.

#include <functional>
#include <string_view>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "pollwick/ui_kit/label_height_memo.hpp"

class QEvent;
class QShortcut;
class QVariantAnimation;
class QVBoxLayout;

namespace pollwick::ui {

// The widgets of type T below `root`. The setup's widgets have no meta
// object of their own, so they are found by their real type.
template <class T>
QList<T*> setupParts(const QWidget* root) {
  QList<T*> found;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (auto* part = dynamic_cast<T*>(widget)) found << part;
  }
  return found;
}

// ---- Style ----

namespace setup_style {
// Our accent ("AccentColor"): row symbols, emphasized headline text, the
// primary button.
QColor accent();
QColor secondaryText();  // white at 65 %
QColor backdrop();       // the plain dark colour under everything
QFont sublineFont();     // 17, regular
QFont eyebrowFont();     // 13, semibold
QFont rowTitleFont();    // 14, semibold
QFont rowDetailFont();   // 13, regular
QFont wordmarkFont();    // 26, semibold
// How the headline and the primary button scale with the application font.
double textScale();
// The dark palette every part of the flow is drawn with.
QPalette palette();
// The application icon, `size` logical pixels square.
QPixmap appIcon(int size, qreal devicePixelRatio);
}  // namespace setup_style

// ---- Backdrop ----

// The full-window background: the dark colour, and unless transparency is
// reduced our artwork upside down, blurred and darkened towards the bottom
// and the leading edge. The picture of the last size is kept at a quarter of
// the window's pixels each way and scaled up as it is painted (a full-size
// copy would hold 4 MB at 1280×800); only a new size blurs again.
class SetupBackdrop final {
 public:
  void paint(QPainter& painter, QSize size, qreal devicePixelRatio, bool reduceTransparency);
  // How often a picture was made (each time with a new blur when the artwork shows).
  int renders() const { return renders_; }

 private:
  QImage picture_;  // null: the plain colour
  QSize size_;
  qreal ratio_ = 0;
  bool reduced_ = false;
  int renders_ = 0;
};

// The artwork "SetupBackground" (736:1017) stretched to `size` pixels,
// turned by 180° and blurred (radius `radius` pixels, opaque edges).
QImage blurredArtwork(QSize size, double radius);

namespace setup_parts {
// Three box blurs of each row, then of each column, in place: close to a
// Gaussian of standard deviation `sigma`; edge pixels repeat. Each channel
// of a pixel is the floor of its window's mean, pass after pass.
void boxBlur(QImage& image, double sigma);
}  // namespace setup_parts

// ---- Buttons ----

class SetupButton final : public QAbstractButton {
 public:
  enum class Style {
    primary,  // full width, accent capsule with a glow, 16 semibold
    text,     // row title font, white at 0.78
    outline,  // 13 semibold on a faint capsule with a border
  };
  SetupButton(Style style, const QString& text, QWidget* parent = nullptr);

  Style style() const { return style_; }
  // The primary button's height follows the text scale.
  void setScale(double scale);
  // For the transitions of a slot: the whole button drawn at this opacity.
  void setOpacity(qreal opacity);
  qreal opacity() const { return opacity_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Style style_;
  double scale_ = 1;
  qreal opacity_ = 1;
  bool keyboardFocus_ = false;
};

// ---- Page parts ----

// A headline written with "\n" and "*…*": bold, white, the emphasized part
// upright in the accent colour; 70 % of its size in a compact scaffold.
// Its heights for widths are remembered (label_height_memo.hpp): its rich
// text is written here and loads nothing.
class SetupHeadline final : public QLabel {
 public:
  explicit SetupHeadline(std::string_view markup, QWidget* parent = nullptr);
  void setCompact(bool compact);
  bool compact() const { return compact_; }
  double pixelSize() const;
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;

 private:
  void applyFont();
  bool compact_ = false;
  mutable LabelHeightMemo heights_{LabelHeightMemo::Kept::plainTextOrOwnMarkup};
};

// The translucent rounded panel a page's rows sit on (opaque dark grey when
// transparency is reduced). Its content goes in `layout()`, inset by 22.
class SetupPanel final : public QWidget {
 public:
  explicit SetupPanel(QWidget* parent = nullptr, int spacing = 16);
  QVBoxLayout* contentLayout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
};

// A symbol in the accent colour beside a title and a wrapped detail; one
// element to assistive tools. Without a title the detail is larger and
// brighter.
class SetupRow final : public QWidget {
 public:
  SetupRow(std::string_view symbol, const QString& title, const QString& detail, QWidget* parent = nullptr);
  void setDetail(const QString& detail);
  QLabel* titleLabel() const { return title_; }
  QLabel* detailLabel() const { return detail_; }

 private:
  QLabel* title_ = nullptr;
  QLabel* detail_;
};

// One capsule per page, the current one wide; spoken as "Step 2 of 5".
class SetupPageIndicator final : public QWidget {
 public:
  explicit SetupPageIndicator(QWidget* parent = nullptr);
  void setPage(int index, int count, bool animated);
  int index() const { return index_; }
  int count() const { return count_; }
  // The drawn width of capsule `i` now (mid-animation too).
  double capsuleWidth(int i) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int index_ = 0;
  int previous_ = 0;
  int count_ = 0;
  double progress_ = 1;
  QVariantAnimation* animation_;
};

// A page: eyebrow, headline, subline and panel, leading-aligned.
class SetupPage final : public QWidget {
 public:
  SetupPage(const QString& eyebrow, std::string_view headline, const QString& subline, QWidget* panel,
            QWidget* parent = nullptr);
};

// ---- Scaffold ----

class SetupScaffold final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(SetupScaffold)
 public:
  explicit SetupScaffold(QWidget* parent = nullptr);
  ~SetupScaffold() override;

  struct Actions {
    std::function<void()> primary;
    std::function<void()> back;  // none: no Back button and no Escape
    std::function<void()> skip;  // none: no Skip button
  };
  // Shows `page` (the scaffold takes it) as page `index` of `count`. Unless
  // motion is reduced or it is the first page shown, the old page fades out
  // while the new one fades in from 28 to the right (`forward`) or left.
  void showPage(QWidget* page, int index, int count, bool forward, const QString& primaryTitle, Actions actions);

  void setReduceMotion(bool on);
  void setReduceTransparency(bool on);
  bool reduceMotion() const { return reduceMotion_; }
  bool reduceTransparency() const { return reduceTransparency_; }
  bool compact() const { return compact_; }
  // Whether a page transition is running.
  bool transitioning() const;

  QWidget* page() const;
  SetupPageIndicator* indicator() const { return indicator_; }
  SetupButton* primaryButton() const { return primary_; }
  SetupButton* backButton() const { return back_; }
  SetupButton* skipButton() const { return skip_; }
  QWidget* column() const { return column_; }
  const SetupBackdrop& backdrop() const { return backdrop_; }

  // The scaffold `widget` lies in, or null.
  static const SetupScaffold* of(const QWidget* widget);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class PageHost;
  class Content;
  void applyCompact();

  SetupBackdrop backdrop_;
  Content* content_;
  QWidget* column_;
  PageHost* host_;
  SetupPageIndicator* indicator_;
  SetupButton* primary_;
  SetupButton* back_;
  SetupButton* skip_;
  QShortcut* returnKey_;
  QShortcut* enterKey_;
  QShortcut* escapeKey_;
  Actions actions_;
  bool reduceMotion_ = false;
  bool reduceTransparency_ = false;
  bool compact_ = false;
};

}  // namespace pollwick::ui
