#include "pollwick/ui_kit/failure_banner.hpp"

#include <QHBoxLayout>
#include <QToolButton>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

FailureBanner::FailureBanner(QWidget* parent)
    : QWidget(parent), reason_(new ReasonText(QString(), "exclamationmark.triangle.fill", colour(Colour::red), this)) {
  setObjectName(QStringLiteral("failureBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 6, 6);
  row->setSpacing(6);
  row->addWidget(reason_, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("dismissFailure"));
  close->setIcon(symbolIcon("xmark.circle"));
  close->setAutoRaise(true);
  close->setAccessibleName(QStringLiteral("Dismiss"));
  plainToolTip(close, QStringLiteral("Dismiss"));
  row->addWidget(close, 0, Qt::AlignTop);
  connect(close, &QToolButton::clicked, this, [this] { clear(); });
  setVisible(false);
}

void FailureBanner::showFailure(const QString& text) {
  reason_->setText(text);
  setVisible(!text.isEmpty());
}

QString FailureBanner::text() const { return isHidden() ? QString() : reason_->text(); }

}  // namespace pollwick::ui
