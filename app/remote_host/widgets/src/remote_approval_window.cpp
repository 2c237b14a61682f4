#include "pollwick/ui_remote_host/remote_approval_window.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_remote_host/remote_run_confirm_sheet.hpp"

namespace pollwick::ui {

namespace approval_parts {

// The detail lines' box: a rounded, faintly filled rectangle.
class DetailBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour(Colour::tertiaryLabel, palette());
    fill.setAlphaF(fill.alphaF() * 0.25);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

PlainLabel* wrappingLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(font(style));
  label->setWordWrap(true);
  // Its height follows its width: the policy keeps that word wrap set.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  return label;
}

QString translated(std::string_view key) {
  return QCoreApplication::translate("RemoteApprovalWindow", std::string(key).c_str());
}

}  // namespace approval_parts

using namespace approval_parts;

RemoteApprovalSheet::RemoteApprovalSheet(RemoteLabModel& host, RemoteApproval approval, std::size_t waiting,
                                         QWidget* parent)
    : QWidget(parent), host_(host), approval_(std::move(approval)) {
  setObjectName(QStringLiteral("approvalSheet"));
  setFixedWidth(width);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(12);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(symbolPixmap(pollwick::remote_host::approvalSymbol, 18, colour(Colour::orange), devicePixelRatioF()));
  heading->addWidget(symbol, 0, Qt::AlignTop);
  auto* title = wrappingLabel(qstr(approval_.title), TextStyle::headline, this);
  title->setObjectName(QStringLiteral("approvalTitle"));
  heading->addWidget(title, 1);
  rows->addLayout(heading);

  auto* message = wrappingLabel(qstr(approval_.message), TextStyle::body, this);
  message->setObjectName(QStringLiteral("approvalMessage"));
  rows->addWidget(message);

  if (const std::string key = pollwick::remote_host::requesterKeyText(approval_.fingerprint); !key.empty()) {
    auto* keyLine = wrappingLabel(qstr(key), TextStyle::caption, this);
    keyLine->setObjectName(QStringLiteral("approvalKey"));
    keyLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColour(keyLine, Colour::secondaryLabel);
    rows->addWidget(keyLine);
  }

  if (!approval_.details.empty()) {
    auto* box = new DetailBox(this);
    box->setObjectName(QStringLiteral("approvalDetails"));
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(8, 8, 8, 8);
    lines->setSpacing(4);
    for (const std::string& line : approval_.details) {
      lines->addWidget(wrappingLabel(qstr(pollwick::remote_host::detailBullet(line)), TextStyle::callout, box));
    }
    rows->addWidget(box);
  }

  auto* notice = wrappingLabel(translated(pollwick::remote_host::approvalNoticeText), TextStyle::caption, this);
  notice->setObjectName(QStringLiteral("approvalNotice"));
  setTextColour(notice, Colour::secondaryLabel);
  rows->addWidget(notice);

  if (waiting > 1) {
    auto* more = wrappingLabel(qstr(pollwick::remote_host::moreRequestsText(static_cast<std::size_t>(waiting - 1))),
                               TextStyle::caption, this);
    more->setObjectName(QStringLiteral("moreRequests"));
    setTextColour(more, Colour::secondaryLabel);
    rows->addWidget(more);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* refuse = new QPushButton(menuText(translated(pollwick::remote_host::dontAllowTitle)), this);
  refuse->setObjectName(QStringLiteral("dontAllow"));
  auto* allow = new QPushButton(menuText(qstr(approval_.allowTitle)), this);
  allow->setObjectName(QStringLiteral("allow"));
  allow->setDefault(true);
  buttons->addWidget(refuse);
  buttons->addWidget(allow);
  rows->addLayout(buttons);

  const UUID id = approval_.id;
  // The answer may close the window and this sheet with it: nothing of the
  // sheet is touched after it.
  connect(refuse, &QPushButton::clicked, this, [&host, id] { host.answerApproval(id, false); });
  connect(allow, &QPushButton::clicked, this, [&host, id] { host.answerApproval(id, true); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, refuse, &QPushButton::click);
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* accept = new QShortcut(QKeySequence(key), this);
    accept->setContext(Qt::WidgetWithChildrenShortcut);
    connect(accept, &QShortcut::activated, allow, &QPushButton::click);
  }
}

QSize RemoteApprovalSheet::sizeHint() const {
  const int height = layout()->totalHeightForWidth(width);
  return height < 0 ? QWidget::sizeHint() : QSize(width, height);
}

RemoteApprovalWindow::RemoteApprovalWindow(RemoteLabModel& host, Lab& lab, QWidget* parent)
    : QWidget(parent), host_(host), lab_(lab), layout_(new QVBoxLayout(this)), lastCount_(waiting()) {
  setObjectName(QStringLiteral("remoteApprovalWindow"));
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  // The window closes itself as soon as nothing waits any more.
  watching_ += host_.approvals.connectChange([this] { countChanged(); });
  watching_ += lab_.pendingConfirmation.connectChange([this] { countChanged(); });
  watch(this, {&host_.approvals, &lab_.pendingConfirmation, &lab_.remoteRunOwner}, [this] { refresh(); });
  refresh();
}

std::size_t RemoteApprovalWindow::waiting() const {
  return host_.approvals().size() + (lab_.pendingConfirmation().has_value() ? 1 : 0);
}

void RemoteApprovalWindow::countChanged() {
  const std::size_t count = waiting();
  if (count == lastCount_) return;
  lastCount_ = count;
  if (count == 0) window()->close();
}

void RemoteApprovalWindow::refresh() {
  const auto& approvals = host_.approvals();
  delete shown_;
  sheet_ = nullptr;
  runSheet_ = nullptr;
  if (!approvals.empty()) {
    sheet_ = new RemoteApprovalSheet(host_, approvals.front(), approvals.size(), this);
    shown_ = sheet_;
  } else if (lab_.remoteRunOwner() && lab_.pendingConfirmation()) {
    // A client's run waits on its question.
    runSheet_ = new RemoteRunConfirmSheet(lab_, *lab_.pendingConfirmation(), this);
    shown_ = runSheet_;
  } else {
    auto* none = new PlainLabel(translated(pollwick::remote_host::noRequestsText), this);
    none->setObjectName(QStringLiteral("noRequests"));
    none->setMargin(30);
    setTextColour(none, Colour::secondaryLabel);
    shown_ = none;
  }
  layout_->addWidget(shown_);
  if (sheet_) sheet_->setFocus();
  if (runSheet_) runSheet_->setFocus();
}

}  // namespace pollwick::ui
