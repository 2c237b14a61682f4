#include "pollwick/ui_remote_host/remote_run_confirm_sheet.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/remote_test_runs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

RemoteRunConfirmSheet::RemoteRunConfirmSheet(Lab& lab, PendingConfirmation pending, QWidget* parent)
    : QWidget(parent), lab_(lab), pending_(std::move(pending)) {
  const auto translated = [](std::string_view key) { return tr(std::string(key).c_str()); };
  setObjectName(QStringLiteral("runConfirmSheet"));
  setFixedWidth(width);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(12);

  auto* heading = new PlainLabel(translated(pollwick::remote_host::runSheetHeading), this);
  heading->setObjectName(QStringLiteral("runHeading"));
  heading->setFont(ui::font(TextStyle::headline));
  rows->addWidget(heading);

  // The sequence's own words, as they stand.
  auto* question = new PlainLabel(qstr(pending_.question), this);
  question->setObjectName(QStringLiteral("runQuestion"));
  question->setFont(ui::font(TextStyle::body));
  question->setWordWrap(true);
  QSizePolicy wrapping(QSizePolicy::Preferred, QSizePolicy::Minimum);
  wrapping.setHeightForWidth(true);
  question->setSizePolicy(wrapping);
  rows->addWidget(question);

  auto* buttons = new QHBoxLayout;
  auto* stop = new QPushButton(menuText(translated(pollwick::remote_host::emergencyStopTitle)), this);
  stop->setObjectName(QStringLiteral("runEmergencyStop"));
  stop->setAutoDefault(false);
  QPalette red = stop->palette();
  red.setColor(QPalette::ButtonText, colour(Colour::red, red));
  stop->setPalette(red);
  auto* no = new QPushButton(menuText(translated(pollwick::remote_host::noTitle)), this);
  no->setObjectName(QStringLiteral("runNo"));
  no->setAutoDefault(false);
  auto* yes = new QPushButton(menuText(translated(pollwick::remote_host::yesTitle)), this);
  yes->setObjectName(QStringLiteral("runYes"));
  yes->setDefault(true);
  buttons->addWidget(stop, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  buttons->addWidget(no, 0, Qt::AlignVCenter);
  buttons->addWidget(yes, 0, Qt::AlignVCenter);
  rows->addLayout(buttons);

  // An answer replaces this sheet: nothing of it is touched afterwards.
  Lab* target = &lab_;
  connect(stop, &QPushButton::clicked, this, [target] { target->emergencyStop(); });
  connect(no, &QPushButton::clicked, this, [this] { answer(false); });
  connect(yes, &QPushButton::clicked, this, [this] { answer(true); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, stop, &QPushButton::click);
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* accept = new QShortcut(QKeySequence(key), this);
    accept->setContext(Qt::WidgetWithChildrenShortcut);
    connect(accept, &QShortcut::activated, yes, &QPushButton::click);
  }
}

void RemoteRunConfirmSheet::answer(bool yes) {
  Lab& lab = lab_;
  const PendingConfirmation shown = pending_;
  if (shown.answer) shown.answer(yes);
  // Only the question answered leaves the workspace; a newer one stays.
  if (lab.pendingConfirmation() && lab.pendingConfirmation()->id == shown.id) lab.pendingConfirmation.set(std::nullopt);
}

QSize RemoteRunConfirmSheet::sizeHint() const {
  const int height = layout()->totalHeightForWidth(width);
  return height < 0 ? QWidget::sizeHint() : QSize(width, height);
}

}  // namespace pollwick::ui
