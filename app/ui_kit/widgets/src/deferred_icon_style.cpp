#include "pollwick/ui_kit/deferred_icon_style.hpp"

#include <memory>

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

namespace pollwick::ui {

namespace deferred_icon_parts {
// A copy of an option of the kinds DeferredIconStyle keeps.
std::unique_ptr<QStyleOption> copyOf(const QStyleOption* option) {
  if (option == nullptr) return nullptr;
  if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
    return std::make_unique<QStyleOptionFrame>(*frame);
  }
  return std::make_unique<QStyleOption>(*option);
}

// Asks the base style for its icon the first time the icon is used; every
// question after that is the base icon's.
class DeferredIconEngine final : public QIconEngine {
 public:
  DeferredIconEngine(const QStyle* base, QStyle::StandardPixmap which, std::unique_ptr<QStyleOption> option,
                     const QWidget* widget)
      : base_(const_cast<QStyle*>(base)), which_(which), option_(std::move(option)), widget_(widget) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  bool isNull() override { return icon().isNull(); }
  QString iconName() override { return icon().name(); }
  QString key() const override { return QStringLiteral("pollwick-deferred"); }
  QIconEngine* clone() const override {
    auto* copy = new DeferredIconEngine(base_, which_, copyOf(option_.get()), widget_);
    copy->icon_ = icon_;
    copy->loaded_ = loaded_;
    return copy;
  }

 private:
  const QIcon& icon() {
    if (!loaded_) {
      loaded_ = true;
      if (base_) icon_ = base_->standardIcon(which_, option_.get(), widget_);
    }
    return icon_;
  }

  QPointer<QStyle> base_;
  QStyle::StandardPixmap which_;
  std::unique_ptr<QStyleOption> option_;
  QPointer<const QWidget> widget_;
  QIcon icon_;
  bool loaded_ = false;
};
}  // namespace deferred_icon_parts

DeferredIconStyle::DeferredIconStyle() = default;

QIcon DeferredIconStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const {
  // The option is kept whole: the plain one (the toolbars' and menu bar's
  // extensions) or a frame's (the search field's clear button); with any
  // other the icon is read now.
  std::unique_ptr<QStyleOption> kept;
  if (option == nullptr) {
  } else if ((option->type == QStyleOption::SO_Default && option->version == QStyleOption::Version) ||
             (option->type == QStyleOption::SO_Frame && option->version == QStyleOptionFrame::Version)) {
    kept = deferred_icon_parts::copyOf(option);
  } else {
    return QProxyStyle::standardIcon(which, option, widget);
  }
  return QIcon(new deferred_icon_parts::DeferredIconEngine(baseStyle(), which, std::move(kept), widget));
}

}  // namespace pollwick::ui
