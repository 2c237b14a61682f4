#include "pollwick/ui_devices/source_badge.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "pollwick/app_devices/descriptor_workspace.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

SourceBadge::SourceBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sourceBadge"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  symbol_ = new QLabel(this);
  symbol_->setFixedSize(12, 12);
  // Short of room the title ends in an ellipsis.
  title_ = new ElidedLabel(this, Qt::ElideRight);
  title_->setObjectName(QStringLiteral("sourceTitle"));
  title_->setFont(ui::font(TextStyle::caption));
  setTextColour(title_, Colour::secondaryLabel);
  row->addWidget(symbol_, 0, Qt::AlignVCenter);
  row->addWidget(title_, 0, Qt::AlignVCenter);
}

void SourceBadge::setSource(DataSource source) {
  namespace texts = descriptor_workspace_texts;
  symbol_->setPixmap(
      symbolPixmap(texts::sourceSymbol(source), 12, colour(Colour::secondaryLabel), devicePixelRatioF()));
  title_->setFullText(qstr(pollwick::title(source)));
  const QString tip = qstr(pollwick::title(source)) + QStringLiteral("\n") + qstr(texts::sourceToolTip(source));
  plainToolTip(this, tip);
  plainToolTip(title_, tip);
}

}  // namespace pollwick::ui
