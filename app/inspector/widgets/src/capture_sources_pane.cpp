#include "pollwick/ui_inspector/capture_sources_pane.hpp"

#include <algorithm>
#include <memory>

#include <QBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/device_fact_texts.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace cv = capture_views;

namespace capture_sources_detail {

// A row drawn flat whose whole rectangle takes clicks: a symbol, a title
// over a subtitle, then what the caller puts at its end.
struct Row {
  QPushButton* button;
  QHBoxLayout* line;
  QVBoxLayout* texts;
  QLabel* title;
  PlainLabel* subtitle;
};

// Puts a device row's condition badge at the row's end where the row has
// room for the whole name, the VID:PID and the badge side by side, and on a
// line of its own below the VID:PID where it has not: a narrow column then
// gives the name and the VID:PID its whole width instead of cutting both
// down beside a long badge ("Capturing, No Traffic"). Placed again when the
// row is resized and when the badge's text changes.
class BadgePlacement : public QObject {
 public:
  BadgePlacement(const Row& row, Badge* badge) : QObject(row.button), row_(row), badge_(badge) {
    row.button->installEventFilter(this);
    place();
  }

  void place() {
    const QMargins margins = row_.line->contentsMargins();
    const int spacing = row_.line->spacing();
    const auto* title = static_cast<const ElidedLabel*>(row_.title);
    const int texts = std::max(title->fontMetrics().horizontalAdvance(title->fullText()),
                               row_.subtitle->fontMetrics().horizontalAdvance(row_.subtitle->text()));
    // Margins, the symbol, the texts, the 2-point gap and the badge.
    const int beside = margins.left() + 16 + spacing + texts + spacing + 2 + spacing + badge_->sizeHint().width() +
                       margins.right();
    const bool wantBeside = row_.button->width() >= beside;
    if (wantBeside != (row_.line->indexOf(badge_) >= 0)) {
      if (wantBeside) {
        row_.texts->removeWidget(badge_);
        row_.line->addWidget(badge_);
      } else {
        row_.line->removeWidget(badge_);
        row_.texts->addWidget(badge_, 0, Qt::AlignLeft);
      }
    }
    const int height = row_.line->sizeHint().height();
    if (row_.button->minimumHeight() != height) row_.button->setMinimumHeight(height);
  }

 protected:
  // A resized row, or a badge whose new text asks the row for another layout.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) place();
    return false;
  }

 private:
  Row row_;
  Badge* badge_;
};

Row makeRow(std::string_view symbol, const QColor& symbolColour, const QString& title, const QString& subtitle,
            bool semibold, QWidget* parent, bool elide = false) {
  auto* button = new QPushButton(parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setAccessibleName(title);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0px; }"));
  auto* line = new QHBoxLayout(button);
  line->setContentsMargins(6, 3, 6, 3);
  line->setSpacing(6);
  auto* icon = new QLabel(button);
  icon->setPixmap(symbolPixmap(symbol, 16, symbolColour, button->devicePixelRatioF()));
  icon->setFixedWidth(16);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  QLabel* titleLabel = nullptr;
  if (elide) {
    auto* elided = new ElidedLabel(button);
    elided->setFullText(title);
    // The label lets the mouse through: the row shows the whole title.
    plainToolTip(button, title);
    titleLabel = elided;
  } else {
    titleLabel = new PlainLabel(title, button);
  }
  titleLabel->setObjectName(QStringLiteral("rowTitle"));
  titleLabel->setFont(font(semibold ? TextStyle::headline : TextStyle::body));
  titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(titleLabel);
  auto* subtitleLabel = new PlainLabel(subtitle, button);
  subtitleLabel->setObjectName(QStringLiteral("rowSubtitle"));
  subtitleLabel->setFont(ui::font(TextStyle::caption));
  setTextColour(subtitleLabel, Colour::secondaryLabel);
  subtitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subtitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(subtitleLabel);
  line->addLayout(texts, 1);
  button->setMinimumHeight(line->sizeHint().height());
  return {button, line, texts, titleLabel, subtitleLabel};
}

}  // namespace capture_sources_detail

CaptureSourcesPane::CaptureSourcesPane(AppModel& model, Property<TransferFilter>& filter, QWidget* parent)
    : QScrollArea(parent), model_(model), filter_(filter) {
  setObjectName(QStringLiteral("captureSourcesPane"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(6, 6, 6, 6);
  column_->setSpacing(2);
  setWidget(content_);

  Lab& lab = model_.lab();
  watch(this, {&model_.devices, &lab.sessions, &lab.inspectorCaptureID, &lab.discoverySessions}, [this] { rebuild(); });
  watch(this, {&lab.liveRevision}, [this] { refreshLive(); });
  watch(this, {&lab.sourceTick}, [this] {
    refreshLive();
    rebuild();
  });
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { refreshBadges(); });
  timer_->start();
  rebuild();
}

QVBoxLayout* CaptureSourcesPane::section(std::string_view title) {
  auto* header = new PlainLabel(qstr(title), content_);
  header->setObjectName(QStringLiteral("sectionHeader"));
  header->setFont(ui::font(TextStyle::captionSemibold));
  setTextColour(header, Colour::secondaryLabel);
  header->setContentsMargins(6, column_->count() == 0 ? 0 : 10, 0, 2);
  column_->addWidget(header);
  return column_;
}

QPushButton* CaptureSourcesPane::captureRow(const cv::CaptureRow& row) {
  namespace d = capture_sources_detail;
  const QColor symbolColour = row.red ? colour(Colour::red) : colour(Colour::secondaryLabel);
  auto r = d::makeRow(row.symbol, symbolColour, qstr(row.title), qstr(row.subtitle), row.shown, content_, true);
  r.button->setObjectName(row.id ? QStringLiteral("captureRow") : QStringLiteral("liveCaptureRow"));
  auto* mark = new QLabel(r.button);
  mark->setObjectName(QStringLiteral("shownMark"));
  mark->setPixmap(symbolPixmap(cv::checkmarkSymbol, 10, colour(Colour::accent), r.button->devicePixelRatioF()));
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark->setVisible(row.shown);
  r.line->addWidget(mark);
  Lab* lab = &model_.lab();
  connect(r.button, &QPushButton::clicked, this, [lab, id = row.id] { lab->inspectorCaptureID.set(id); });
  if (row.id) {
    r.button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(r.button, &QWidget::customContextMenuRequested, this, [this, button = r.button, id = *row.id](QPoint at) {
      QMenu* menu = captureMenu(id);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(button->mapToGlobal(at));
    });
  }
  column_->addWidget(r.button);
  return r.button;
}

QMenu* CaptureSourcesPane::captureMenu(const UUID& captureID) {
  auto* menu = new QMenu(this);
  Lab* lab = &model_.lab();
  // Read when the menu opens: the current session then.
  const std::optional<UUID> current = lab->currentDiscoveryID();
  QAction* add = menu->addAction(menuText(qstr(cv::addToDiscoveryTitle)), this, [lab, captureID, current] {
    if (current) lab->addCaptureToDiscoverySession(captureID, *current, SessionCaptureRole::experiment);
  });
  add->setObjectName(QStringLiteral("addToDiscovery"));
  add->setEnabled(current.has_value());
  QAction* trash =
      menu->addAction(menuText(qstr(cv::moveToTrashTitle)), this, [lab, captureID] { lab->deleteCapture(captureID); });
  trash->setObjectName(QStringLiteral("moveToTrash"));
  return menu;
}

void CaptureSourcesPane::clickProject(const UUID& sessionID) {
  model_.lab().currentDiscoveryID.set(sessionID);
  const auto discovery = WorkspaceSelection::of(WorkspaceSelection::Kind::discovery);
  if (model_.selection() != discovery) model_.setSelection(discovery);
}

void CaptureSourcesPane::clickDevice(const USBDevice& device) {
  // The capture first: leaving a saved capture empties the filter at the end
  // of the turn, the device included.
  model_.lab().inspectorCaptureID.set(std::nullopt);
  const std::string key = device.captureKey();
  filter_.update([&](TransferFilter& f) { f.device = SharedText(key); });
}

void CaptureSourcesPane::rebuild() {
  namespace d = capture_sources_detail;
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  deviceRows_.clear();
  badges_.clear();
  captureRows_.clear();
  sourceRows_.clear();
  projectRows_.clear();
  Lab& lab = model_.lab();
  const auto shownCapture = lab.inspectorCaptureID();

  section(cv::liveSection);
  live_ = captureRow(cv::liveRow(lab.live().count(), lab.activeSourceCount(), shownCapture));

  section(cv::connectedDevicesSection);
  const std::vector<USBDevice>& devices = model_.devices();
  // Two devices never read alike, however short their names are cut.
  const auto names = std::make_shared<ElidedLabel::Peers>();
  for (const std::size_t i : cv::listedDevices(devices)) {
    const USBDevice& device = devices[i];
    auto r = d::makeRow(device_texts::symbolName(device), colour(Colour::secondaryLabel), qstr(device.displayName()),
                        qstr(device.vidPidText()), false, content_, true);
    r.button->setObjectName(QStringLiteral("deviceRow"));
    static_cast<ElidedLabel*>(r.title)->joinPeers(names);
    r.subtitle->setFont(monospacedFont(TextStyle::caption));
    r.line->addSpacing(2);
    const auto diagnosis = CaptureDiagnostics::diagnose(device, lab.captureStatus(device));
    auto* badge = conditionBadge(diagnosis.condition, r.button);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    r.line->addWidget(badge);
    new d::BadgePlacement(r, badge);
    connect(r.button, &QPushButton::clicked, this, [this, device] { clickDevice(device); });
    column_->addWidget(r.button);
    deviceRows_.push_back(r.button);
    badges_.emplace_back(device.id, badge);
  }

  section(cv::sourcesSection);
  for (const auto& source : cv::sourceRows(!lab.nativeProbe().interfaces.empty(), lab.activeSourceCount())) {
    const std::string_view symbol = source.available ? "checkmark.circle" : "xmark.circle";
    auto r = d::makeRow(symbol, source.available ? colour(Colour::green) : colour(Colour::secondaryLabel),
                        qstr(source.title), qstr(source.subtitle), false, content_);
    r.button->setObjectName(QStringLiteral("sourceRow"));
    r.button->setAccessibleDescription(qstr(source.available ? cv::availableText : cv::unavailableText));
    for (QLabel* text : {r.title, static_cast<QLabel*>(r.subtitle)}) {
      text->setWordWrap(true);
      text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    }
    r.title->setFont(ui::font(TextStyle::callout));
    r.button->setMinimumHeight(0);
    r.button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    connect(r.button, &QPushButton::clicked, this, [this] { openCaptureStatus(model_); });
    column_->addWidget(r.button);
    sourceRows_.push_back(r.button);
  }

  const auto& sessions = lab.sessions();
  const auto sections = cv::captureSections(sessions);
  const auto none = [&] {
    auto* line = new PlainLabel(qstr(cv::noneText), content_);
    line->setObjectName(QStringLiteral("noneRow"));
    setTextColour(line, Colour::secondaryLabel);
    line->setContentsMargins(6, 0, 0, 0);
    column_->addWidget(line);
  };
  const auto dateWords = listDateWords();
  const auto captures = [&](std::string_view title, const std::vector<std::size_t>& rows) {
    section(title);
    if (rows.empty()) return none();
    for (const std::size_t i : rows) {
      const auto& capture = *sessions[i];
      captureRows_.push_back(captureRow(cv::savedRow(capture, dateWords(capture.createdAt), shownCapture)));
    }
  };
  captures(cv::importedSection, sections.imported);
  captures(cv::savedSection, sections.saved);
  section(cv::projectsSection);
  if (lab.discoverySessions().empty()) none();
  for (const DiscoverySession& session : lab.discoverySessions()) {
    const cv::ProjectRow project = cv::projectRow(session);
    auto r = d::makeRow(cv::projectSymbol, colour(Colour::secondaryLabel), qstr(project.title), qstr(project.detail),
                        false, content_, true);
    r.button->setObjectName(QStringLiteral("projectRow"));
    r.subtitle->setFont(monospacedFont(TextStyle::caption));
    connect(r.button, &QPushButton::clicked, this, [this, id = project.id] { clickProject(id); });
    column_->addWidget(r.button);
    projectRows_.push_back(r.button);
  }
  column_->addStretch(1);
  ++badgeRefreshes_;
}

void CaptureSourcesPane::refreshLive() {
  if (!live_) return;
  Lab& lab = model_.lab();
  const auto row = cv::liveRow(lab.live().count(), lab.activeSourceCount(), lab.inspectorCaptureID());
  if (auto* subtitle = live_->findChild<PlainLabel*>(QStringLiteral("rowSubtitle"))) {
    const QString text = qstr(row.subtitle);
    if (subtitle->text() != text) subtitle->setText(text);
  }
}

void CaptureSourcesPane::refreshBadges() {
  ++badgeRefreshes_;
  Lab& lab = model_.lab();
  for (const auto& [id, badge] : badges_) {
    for (const USBDevice& device : model_.devices()) {
      if (device.id != id) continue;
      showCondition(badge, CaptureDiagnostics::diagnose(device, lab.captureStatus(device)).condition);
      break;
    }
  }
}

}  // namespace pollwick::ui
