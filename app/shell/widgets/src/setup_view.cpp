#include "pollwick/ui_shell/setup_view.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QApplication>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "pollwick/app_shell/setup_chrome.hpp"
#include "pollwick/ui_kit/announce.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_shell/setup_chrome.hpp"

namespace pollwick::ui {

namespace setup_view_parts {
QString text(std::string_view key) {
  return QCoreApplication::translate("SetupView", std::string(key).c_str());
}

QColor green(double alpha) {
  QColor c = colour(Colour::green);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The spring the row's changes follow.
QEasingCurve spring() {
  QEasingCurve curve;
  curve.setCustomType(&setup::springEasing);
  return curve;
}
}  // namespace setup_view_parts

// ---- The Input Monitoring row ----

// "… is on": a check in a green circle beside the text, on a green capsule.
// Drawn at an opacity and a scale about its centre for its transition; its
// symbol bounces when access has just been granted.
class InputMonitoringSetupRow::Badge final : public QWidget {
 public:
  Badge(const QString& text, QWidget* parent) : QWidget(parent), text_(text), bounce_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("listenAccessBadge"));
    setFont(setup_style::rowTitleFont());
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bounce_->setStartValue(0.0);
    bounce_->setEndValue(1.0);
    bounce_->setDuration(520);
    connect(bounce_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      bounceValue_ = v.toDouble();
      update();
    });
    connect(bounce_, &QVariantAnimation::finished, this, [this] {
      bounceValue_ = 0;
      update();
    });
  }

  void setAppearance(double opacity, double scale) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    scale_ = scale;
    update();
  }
  void bounce() {
    bounce_->stop();
    bounce_->start();
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {14 + 24 + 10 + metrics.horizontalAdvance(text_) + 14, std::max(24, metrics.height()) + 16};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QRectF box = QRectF(rect());
    painter.translate(box.center());
    painter.scale(scale_, scale_);
    painter.translate(-box.center());
    QPainterPath shape;
    shape.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(shape, setup_view_parts::green(0.18));
    QPainterPath border;
    const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
    border.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    painter.setPen(QPen(setup_view_parts::green(0.55), 1));
    painter.drawPath(border);
    // The symbol in two styles: a white check in a green circle.
    const QRectF symbol(14, (box.height() - 24) / 2, 24, 24);
    painter.save();
    const double lift = 1 + 0.22 * std::sin(std::numbers::pi * bounceValue_);
    painter.translate(symbol.center());
    painter.scale(lift, lift);
    painter.translate(-symbol.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(symbol.adjusted(5, 5, -5, -5));
    painter.drawPixmap(symbol.topLeft(), symbolPixmap(setup::listenAccessBadgeSymbol, 24, colour(Colour::green),
                                                      devicePixelRatioF()));
    painter.restore();
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRectF(symbol.right() + 10, 0, box.width() - symbol.right() - 10 - 14, box.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text_);
  }

 private:
  QString text_;
  double opacity_ = 1;
  double scale_ = 1;
  double bounceValue_ = 0;
  QVariantAnimation* bounce_;
};

// The button and the badge in one place at the leading edge: the one that
// leaves fades out while the other fades in (the badge also grows from
// 85 %), on the spring unless motion is reduced.
class InputMonitoringSetupRow::Slot final : public QWidget {
 public:
  Slot(SetupButton* button, Badge* badge, QWidget* parent)
      : QWidget(parent), button_(button), badge_(badge), animation_(new QVariantAnimation(this)) {
    button_->setParent(this);
    badge_->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(static_cast<int>(std::lround(setup::springSettlingSeconds() * 1000)));
    animation_->setEasingCurve(setup_view_parts::spring());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { draw(v.toDouble()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] { settle(); });
  }

  // Shows the badge (granted) or the button.
  void show(bool granted, bool animated) {
    animation_->stop();
    granted_ = granted;
    if (!animated) {
      settle();
      return;
    }
    button_->show();
    badge_->show();
    updateGeometry();
    place();
    animation_->start();
  }

  QSize sizeHint() const override {
    const bool both = animation_->state() == QAbstractAnimation::Running;
    const QSize b = button_->sizeHint();
    const QSize g = badge_->sizeHint();
    if (both) return b.expandedTo(g);
    return granted_ ? g : b;
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    button_->setGeometry(QRect(QPoint(0, 0), button_->sizeHint()));
    badge_->setGeometry(QRect(QPoint(0, 0), badge_->sizeHint()));
  }
  // `p` runs from 0 (the old state) to 1 (the new one), overshooting on the
  // spring.
  void draw(double p) {
    const double in = std::clamp(p, 0.0, 1.0);
    const double badgeShare = granted_ ? in : 1 - in;
    const double badgeScale = granted_ ? 0.85 + 0.15 * p : 1 - 0.15 * in;
    button_->setOpacity(1 - badgeShare);
    badge_->setAppearance(badgeShare, badgeScale);
  }
  void settle() {
    button_->setVisible(!granted_);
    badge_->setVisible(granted_);
    button_->setOpacity(1);
    badge_->setAppearance(1, 1);
    updateGeometry();
    place();
  }

  SetupButton* button_;
  Badge* badge_;
  QVariantAnimation* animation_;
  bool granted_ = false;
};

InputMonitoringSetupRow::InputMonitoringSetupRow(std::shared_ptr<HIDAccess> hid, std::shared_ptr<Executor> executor,
                                                 std::function<Dialogs&()> dialogs, bool reduceMotion,
                                                 QWidget* parent)
    : QWidget(parent),
      watch_(setup::ListenAccessWatch::create(std::move(hid), std::move(executor))),
      dialogs_(std::move(dialogs)),
      reduceMotion_(reduceMotion) {
  setObjectName(QStringLiteral("listenAccessRow"));
  const auto texts = setup::listenAccessTexts(watch_->access());
  row_ = new SetupRow(setup::listenAccessSymbol, setup_view_parts::text(texts.title),
                      setup_view_parts::text(texts.detail), this);
  button_ = new SetupButton(SetupButton::Style::outline, menuText(setup_view_parts::text(texts.button)));
  button_->setObjectName(QStringLiteral("listenAccessButton"));
  badge_ = new Badge(setup_view_parts::text(texts.badge), nullptr);
  slot_ = new Slot(button_, badge_, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(row_);
  auto* indented = new QHBoxLayout;
  // In line with the row's text: the symbol's 26 and the row's 14.
  indented->setContentsMargins(40, 0, 0, 0);
  indented->addWidget(slot_);
  indented->addStretch(1);
  layout->addLayout(indented);
  slot_->show(watch_->access() == HIDListenAccess::granted, false);

  connect(button_, &QAbstractButton::clicked, this, [this] { requestAccess(); });
  changes_ = watch_->changed().connect(
      [this](const HIDListenAccess& access, const bool& becameGranted) { apply(access, becameGranted, !reduceMotion_); });
  // Back from the system's settings or a terminal: read again at once.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && watch_->running()) watch_->refresh();
  });
}

InputMonitoringSetupRow::~InputMonitoringSetupRow() { watch_->stop(); }

HIDListenAccess InputMonitoringSetupRow::access() const { return watch_->access(); }

bool InputMonitoringSetupRow::watching() const { return watch_->running(); }

QWidget* InputMonitoringSetupRow::badge() const { return badge_; }

void InputMonitoringSetupRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watch_->start();
}

void InputMonitoringSetupRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  watch_->stop();
}

void InputMonitoringSetupRow::requestAccess() {
  if (watch_->request()) return;
  const auto help = setup::listenAccessHelp();
  dialogs_().showCopyableText(this, setup_view_parts::text(help.title), qstr(help.message), qstr(help.rule));
}

void InputMonitoringSetupRow::apply(HIDListenAccess access, bool becameGranted, bool animated) {
  const auto texts = setup::listenAccessTexts(access);
  row_->setDetail(setup_view_parts::text(texts.detail));
  slot_->show(access == HIDListenAccess::granted, animated);
  if (!becameGranted) return;
  ++celebrations_;
  if (!reduceMotion_) badge_->bounce();
  announce(badge_, setup_view_parts::text(texts.badge));
}

// ---- The flow ----

SetupView::SetupView(setup::SetupPresenter& presenter, std::function<void()> finish, Services services,
                     QWidget* parent)
    : QWidget(parent),
      navigation_(presenter, std::move(finish)),
      services_(std::move(services)),
      scaffold_(new SetupScaffold(this)) {
  setObjectName(QStringLiteral("setupView"));
  if (!services_.dialogs) {
    ownDialogs_ = std::make_unique<QtDialogs>();
    services_.dialogs = [dialogs = ownDialogs_.get()]() -> Dialogs& { return *dialogs; };
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold_);
  readSettings();
  showStep();
  stepChanges_ = presenter.step.connectChange([this] { showStep(); });
  if (services_.settings) {
    settingChanges_ = services_.settings->changed().connect([this](const std::string& key) {
      if (key == setup::reduceMotionSetting || key == setup::reduceTransparencySetting) readSettings();
    });
  }
}

SetupView::~SetupView() = default;

InputMonitoringSetupRow* SetupView::listenAccessRow() const {
  QWidget* page = scaffold_->page();
  if (page == nullptr) return nullptr;
  const auto rows = setupParts<InputMonitoringSetupRow>(page);
  return rows.isEmpty() ? nullptr : rows.front();
}

void SetupView::readSettings() {
  const bool motion = services_.settings && setup::isOn(*services_.settings, setup::reduceMotionSetting);
  const bool transparency = services_.settings && setup::isOn(*services_.settings, setup::reduceTransparencySetting);
  scaffold_->setReduceMotion(motion);
  scaffold_->setReduceTransparency(transparency);
}

void SetupView::showStep() {
  using setup::Step;
  const Step step = navigation_.step();
  SetupScaffold::Actions actions;
  actions.primary = [this] { navigation_.advance(); };
  if (setup::offersBack(step)) actions.back = [this] { navigation_.goBack(); };
  if (setup::offersSkip(step)) actions.skip = [this] { navigation_.skipToReady(); };
  scaffold_->showPage(makePage(step), static_cast<int>(setup::rawValue(step)), static_cast<int>(setup::pageCount),
                      navigation_.forward(), menuText(setup_view_parts::text(setup::primaryTitle(step))),
                      std::move(actions));
  // Keyboard focus stays in the flow.
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || !isAncestorOf(focus) || !focus->isVisible()) scaffold_->primaryButton()->setFocus();
}

QWidget* SetupView::makePage(setup::Step step) {
  const setup::SetupPageContent content = setup::pageContent(step);
  if (step == setup::Step::welcome) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(14);
    auto* icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("setupAppIcon"));
    icon->setPixmap(setup_style::appIcon(72, devicePixelRatioF()));
    icon->setFixedSize(72, 72);
    icon->setAccessibleName(setup_view_parts::text(setup::appIconName));
    brand->addWidget(icon);
    // The product word is shown as it is.
    auto* word = new PlainLabel(qstr(setup::productWord), page);
    word->setObjectName(QStringLiteral("setupWordmark"));
    word->setFont(setup_style::wordmarkFont());
    QPalette p = word->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    word->setPalette(p);
    brand->addWidget(word);
    brand->addStretch(1);
    layout->addLayout(brand);
    layout->addSpacing(28);
    auto* headline = new SetupHeadline(setup_view_parts::text(content.headline).toStdString(), page);
    headline->setObjectName(QStringLiteral("setupHeadline"));
    layout->addWidget(headline);
    layout->addSpacing(16);
    auto* subline = new PlainLabel(setup_view_parts::text(content.subline), page);
    subline->setObjectName(QStringLiteral("setupSubline"));
    subline->setWordWrap(true);
    subline->setFont(setup_style::sublineFont());
    p = subline->palette();
    p.setColor(QPalette::WindowText, setup_style::secondaryText());
    subline->setPalette(p);
    layout->addWidget(subline);
    return page;
  }
  auto* panel = new SetupPanel;
  panel->setObjectName(QStringLiteral("setupPanel"));
  for (const auto& row : content.rows) {
    QWidget* shown = nullptr;
    if (row.listenAccess) {
      shown = new InputMonitoringSetupRow(services_.hid, services_.executor, services_.dialogs,
                                          scaffold_->reduceMotion(), panel);
    } else {
      const QString title = row.title.empty() ? QString() : setup_view_parts::text(row.title);
      shown = new SetupRow(row.symbol, title, setup_view_parts::text(row.detail), panel);
    }
    panel->contentLayout()->addWidget(shown);
  }
  return new SetupPage(setup_view_parts::text(content.eyebrow),
                       setup_view_parts::text(content.headline).toStdString(),
                       setup_view_parts::text(content.subline), panel);
}

}  // namespace pollwick::ui
