#pragma once

// The application's style: the platform's own, but each of its standard
// icons (the toolbar's and menu bar's extension arrows, the search field's
// clear button, the message boxes' icons) is read from its files when it is
// first drawn or asked about, not when the widget carrying it is made. Qt
// reads those files through its image format plugins, which it loads (all
// of them, to learn which reads the file) on the first read: a start that
// draws none of these icons loads none of them.

#include <QProxyStyle>

namespace pollwick::ui {

class DeferredIconStyle final : public QProxyStyle {
 public:
  DeferredIconStyle();
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace pollwick::ui
