#include "pollwick/ui_shell/status_bar.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/shell_rules.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

StatusBar::StatusBar(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      countIcon_(new QLabel(this)),
      count_(new QLabel(this)),
      backend_(new PlainLabel(this)),
      captureIcon_(new QLabel(this)),
      capture_(new QLabel(this)),
      message_(new ElidedLabel(this)) {
  setObjectName(QStringLiteral("statusBar"));
  setFixedHeight(barHeight);
  setAutoFillBackground(true);
  QPalette bar = palette();
  bar.setColor(QPalette::Window, bar.color(QPalette::Window).darker(103));
  bar.setColor(QPalette::WindowText, colour(Colour::secondaryLabel, bar));
  setPalette(bar);
  setFont(ui::font(TextStyle::caption));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(horizontalDivider(this));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(14);
  outer->addLayout(row, 1);

  auto* countBox = new QHBoxLayout;
  countBox->setSpacing(4);
  countIcon_->setPixmap(symbolPixmap("cable.connector", 12, colour(Colour::secondaryLabel, bar), devicePixelRatioF()));
  countBox->addWidget(countIcon_);
  count_->setObjectName(QStringLiteral("deviceCount"));
  countBox->addWidget(count_);
  row->addLayout(countBox);
  row->addWidget(verticalDivider(12, this));
  backend_->setObjectName(QStringLiteral("backendName"));
  row->addWidget(backend_);
  row->addWidget(verticalDivider(12, this));
  auto* captureBox = new QHBoxLayout;
  captureBox->setSpacing(4);
  captureBox->addWidget(captureIcon_);
  capture_->setObjectName(QStringLiteral("captureState"));
  captureBox->addWidget(capture_);
  row->addLayout(captureBox);
  row->addStretch(1);
  message_->setObjectName(QStringLiteral("consoleMessage"));
  message_->setMinimumWidth(40);
  row->addWidget(message_, 0, Qt::AlignRight | Qt::AlignVCenter);

  // The backend does not change while the program runs.
  backend_->setText(qstr(model_.backend()->name()));
  Lab& lab = model_.lab();
  watch(this, {&model_.devices, &model_.console, &lab.hid, &lab.interfaces, &model_.requestsSent},
        [this] { refresh(); });
  refresh();
  refreshes_ = 0;
}

QString StatusBar::deviceCountText() const { return count_->text(); }
QString StatusBar::backendText() const { return backend_->text(); }
QString StatusBar::captureText() const { return capture_->text(); }
QString StatusBar::captureHelp() const { return capture_->toolTip(); }

void StatusBar::refresh() {
  ++refreshes_;
  count_->setText(qstr(shell::deviceCountText(static_cast<std::int64_t>(model_.devices().size()))));
  const std::int64_t sources = model_.lab().activeSourceCount();
  capturing_ = sources > 0;
  const QColor tint = capturing_ ? colour(Colour::red, palette()) : colour(Colour::secondaryLabel, palette());
  QPalette p = capture_->palette();
  p.setColor(QPalette::WindowText, tint);
  capture_->setPalette(p);
  const std::int64_t sent = model_.requestsSent();
  captureIcon_->setPixmap(
      symbolPixmap(capturing_ ? "record.circle" : sent > 0 ? "lock.open" : "lock", 12, tint, devicePixelRatioF()));
  if (capturing_) {
    capture_->setText(qstr(shell::capturingText(sources)));
    plainToolTip(capture_, qstr(shell::capturingHelp));
  } else if (sent > 0) {
    capture_->setText(qstr(shell::requestsSentText(sent)));
    plainToolTip(capture_, qstr(shell::requestsSentHelp));
  } else {
    capture_->setText(qstr(shell::passiveText));
    plainToolTip(capture_, qstr(shell::passiveHelp()));
  }
  captureIcon_->setToolTip(capture_->toolTip());
  if (model_.console.empty()) {
    message_->setFullText({});
  } else {
    message_->setFullText(qstr(model_.console.entries().back().message));
  }
}

}  // namespace pollwick::ui
