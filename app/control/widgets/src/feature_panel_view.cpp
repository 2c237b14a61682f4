#include "pollwick/ui_control/feature_panel_view.hpp"

#include <utility>

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "pollwick/app_control/control_studio.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_shell/condition_badge.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace {

constexpr int labelColumn = 80;

PlainLabel* textLabel(const QString& text, QFont font, Colour colour, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  setTextColour(label, colour);
  return label;
}

// The studio's texts go through the application's translations; the English
// text is the key.
QString localised(std::string_view text) {
  return QCoreApplication::translate("ControlStudio", std::string(text).c_str());
}

}  // namespace

ActionButton::ActionButton(const ActionButtonModel& model, std::function<void(const CommandDefinition&)> action,
                           QWidget* parent)
    : QPushButton(menuText(qstr(model.title)), parent), model_(model) {
  setObjectName(QStringLiteral("actionButton"));
  setAccessibleName(qstr(model.title));
  setMinimumWidth(54);
  setEnabled(model_.enabled);
  plainToolTip(this, qstr(model_.help));
  connect(this, &QPushButton::clicked, this, [this, action = std::move(action)] {
    if (model_.resolved.command) action(*model_.resolved.command);
  });
}

QWidget* controlRowNote(std::string_view title, std::string_view note, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("controlRowNote"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* name = textLabel(localised(title), ui::font(TextStyle::callout), Colour::label, row);
  name->setFixedWidth(labelColumn);
  name->setWordWrap(false);
  layout->addWidget(name);
  layout->addWidget(textLabel(localised(note), ui::font(TextStyle::callout), Colour::secondaryLabel, row), 1);
  return row;
}

FeaturePanelView::FeaturePanelView(AppModel& model, ControlStudio& studio, const ProfileFeature& feature,
                                   const DeviceProfile& profile, const USBDevice& device,
                                   const FeatureResolver& resolver, std::shared_ptr<BlinkValues> values,
                                   QWidget* parent)
    : QWidget(parent), studio_(studio), profile_(profile), device_(device), values_(std::move(values)) {
  setObjectName(QStringLiteral("featurePanel"));
  const FeaturePanelModel panel = featurePanel(feature, resolver, studio.blinking()());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* name = textLabel(qstr(panel.name), ui::font(TextStyle::headline), Colour::label, this);
  name->setObjectName(QStringLiteral("featureName"));
  name->setWordWrap(false);
  header->addWidget(name);
  auto* kind = textLabel(qstr(panel.kindTitle), ui::font(TextStyle::caption), Colour::secondaryLabel, this);
  kind->setWordWrap(false);
  header->addWidget(kind);
  header->addStretch(1);
  layout->addLayout(header);

  switch (panel.content) {
    case FeaturePanelModel::Content::actions: addActions(panel, layout); break;
    case FeaturePanelModel::Content::monitor:
      layout->addWidget(new MonitorPanelView(model, feature, profile, device, this));
      break;
    case FeaturePanelModel::Content::diagnostics:
      if (!panel.query) layout->addWidget(notConfiguredPanel(localised(panel.notConfigured).toStdString(), this));
      break;
  }
  if (panel.query) {
    auto* row = new QHBoxLayout;
    row->addWidget(new ActionButton(
        *panel.query, [this](const CommandDefinition& c) { studio_.requestSend(c, profile_, device_); }, this));
    row->addStretch(1);
    layout->addLayout(row);
  }
  layout->addWidget(horizontalDivider(this));
}

void FeaturePanelView::addActions(const FeaturePanelModel& panel, QVBoxLayout* layout) {
  const auto send = [this](const CommandDefinition& c) { studio_.requestSend(c, profile_, device_); };
  const auto buttonRow = [&](const std::vector<ActionButtonModel>& buttons, const QString& label) {
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    if (!label.isEmpty()) {
      auto* title = textLabel(label, ui::font(TextStyle::callout), Colour::label, row);
      title->setFixedWidth(labelColumn);
      title->setWordWrap(false);
      rowLayout->addWidget(title, 0, Qt::AlignVCenter);
    }
    auto* buttonsBox = new QWidget(row);
    auto* flow = new FlowLayout(buttonsBox, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const ActionButtonModel& b : buttons) flow->addWidget(new ActionButton(b, send, buttonsBox));
    rowLayout->addWidget(buttonsBox, 1);
    layout->addWidget(row);
  };
  buttonRow(panel.actions, {});
  for (const auto* choices : {&panel.colors, &panel.levels}) {
    if (!*choices) continue;
    if ((*choices)->buttons.empty()) {
      layout->addWidget(controlRowNote((*choices)->title, feature_texts::notConfigured, this));
    } else {
      buttonRow((*choices)->buttons, localised((*choices)->title));
    }
  }
  if (panel.blink) addBlink(*panel.blink, layout);
}

void FeaturePanelView::addBlink(const BlinkSection& blink, QVBoxLayout* layout) {
  // Put on screen: the interval comes up to the floor.
  values_->interval = blink.shownInterval(values_->interval);
  auto* section = new QWidget(this);
  section->setObjectName(QStringLiteral("blinkTest"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);
  QFont titleFont = ui::font(TextStyle::callout);
  titleFont.setWeight(QFont::DemiBold);
  column->addWidget(textLabel(localised(feature_texts::blinkTitle), titleFont, Colour::label, section));

  auto* controls = new QWidget(section);
  auto* flow = new FlowLayout(controls, 10, 4);
  flow->setContentsMargins(0, 0, 0, 0);
  const auto stepper = [&](std::string_view label, const char* name, std::int64_t minimum, std::int64_t maximum,
                           std::int64_t step, std::int64_t BlinkValues::*value, const char* suffix) {
    auto* box = new QWidget(controls);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* title = new QLabel(localised(label), box);
    title->setFont(ui::font(TextStyle::small));
    auto* stepper = new Stepper(localised(label), minimum, maximum, step, box);
    stepper->setObjectName(QString::fromLatin1(name));
    stepper->setSuffix(QString::fromLatin1(suffix));
    stepper->setValue((*values_).*value);
    stepper->setFont(ui::font(TextStyle::small));
    connect(stepper, &Stepper::valueChanged, this, [values = values_, value](qint64 v) { (*values).*value = v; });
    row->addWidget(title);
    row->addWidget(stepper);
    flow->addWidget(box);
  };
  stepper(feature_texts::intervalLabel, "blinkInterval", blink.intervalMinimum, blink.intervalMaximum,
          BlinkSection::intervalStep, &BlinkValues::interval, " ms");
  stepper(feature_texts::countLabel, "blinkCount", 1, ControlStudio::maximumBlinkCycles, 1, &BlinkValues::count, "");
  stepper(feature_texts::limitLabel, "blinkLimit", 1, ControlStudio::maximumBlinkSeconds, 1, &BlinkValues::seconds,
          " s");
  auto* start = new QPushButton(localised(feature_texts::start), controls);
  start->setObjectName(QStringLiteral("blinkStart"));
  start->setFont(ui::font(TextStyle::small));
  start->setEnabled(blink.startEnabled);
  connect(start, &QPushButton::clicked, this, [this, blink] {
    // The commands as resolved when the panel was drawn.
    if (!blink.on.command || !blink.off.command) return;
    studio_.startBlink(*blink.on.command, *blink.off.command, blink.startInterval(values_->interval),
                       values_->count, values_->seconds, profile_, device_);
  });
  flow->addWidget(start);
  column->addWidget(controls);

  auto* note = textLabel(qstr(blink.note), ui::font(TextStyle::caption),
                         blink.noteWarning ? Colour::orange : Colour::secondaryLabel, section);
  note->setObjectName(QStringLiteral("blinkNote"));
  column->addWidget(note);
  layout->addWidget(section);
}

MonitorPanelView::MonitorPanelView(AppModel& model, const ProfileFeature& feature, const DeviceProfile& profile,
                                   const USBDevice& device, QWidget* parent)
    : QWidget(parent), model_(model), feature_(feature), profile_(profile), device_(device) {
  setObjectName(QStringLiteral("monitorPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Only the monitors follow the drains; source changes move the empty text.
  watch(this, {&model_.lab().liveRevision, &model_.lab().sourceTick}, [this] { refresh(); });
  refresh();
}

void MonitorPanelView::refresh() {
  MonitorState state = monitorState(model_.lab(), feature_, profile_, device_);
  // Most drains bring nothing for this device: the panel stays as it is.
  if (content_ != nullptr && state == shown_) return;
  const auto names = [](const MonitorState& m) {
    std::vector<std::string> out;
    for (const auto& f : m.fields) out.push_back(f.name);
    return out;
  };
  if (content_ != nullptr && state.kind == MonitorState::Kind::decoded && shown_.kind == state.kind &&
      names(state) == names(shown_)) {
    // The same fields with new values: only the texts change.
    for (std::size_t i = 0; i < state.fields.size(); ++i) {
      values_[i].first->setText(qstr(state.fields[i].display));
      values_[i].second->setText(qstr(state.fields[i].raw));
    }
    caption_->setText(qstr(state.caption));
    shown_ = std::move(state);
    return;
  }
  values_.clear();
  caption_ = nullptr;
  delete content_;
  if (state.kind != MonitorState::Kind::decoded) {
    content_ = notConfiguredPanel(localised(state.note).toStdString(), this);
  } else {
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("monitorFields"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    const QFont mono = monospacedFont(TextStyle::callout);
    int row = 0;
    for (const ResponseDecoder::Decoded& field : state.fields) {
      grid->addWidget(textLabel(qstr(field.name), ui::font(TextStyle::callout), Colour::label, content_), row, 0);
      auto* display = textLabel(qstr(field.display), mono, Colour::label, content_);
      auto* raw = textLabel(qstr(field.raw), mono, Colour::secondaryLabel, content_);
      grid->addWidget(display, row, 1);
      grid->addWidget(raw, row, 2);
      values_.emplace_back(display, raw);
      ++row;
    }
    grid->setColumnStretch(3, 1);
    column->addLayout(grid);
    auto* caption = textLabel(qstr(state.caption), ui::font(TextStyle::caption), Colour::secondaryLabel, content_);
    caption->setObjectName(QStringLiteral("monitorCaption"));
    column->addWidget(caption);
    caption_ = caption;
  }
  shown_ = std::move(state);
  layout()->addWidget(content_);
}

DiagnosticsPanelView::DiagnosticsPanelView(AppModel& model, const USBDevice& device, QWidget* parent)
    : QWidget(parent), model_(model), device_(device) {
  setObjectName(QStringLiteral("diagnosticsPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Lab& lab = model_.lab();
  watch(this, {&lab.sourceTick, &lab.hid, &lab.interfaces, &lab.hidErrors, &lab.claimErrors, &lab.stoppedSources},
        [this] { refresh(); });
  refresh();
}

void DiagnosticsPanelView::refresh() {
  const DiagnosticsState state = diagnosticsState(model_.lab(), device_);
  delete content_;
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(textLabel(localised(feature_texts::deviceStatus), ui::font(TextStyle::headline), Colour::label,
                              content_));
  auto* conditionRow = new QBoxLayout(QBoxLayout::LeftToRight);
  conditionRow->setSpacing(6);
  rows_[0] = conditionRow;
  auto* badge = conditionBadge(state.condition, content_);
  conditionRow->addWidget(badge, 0, Qt::AlignTop | Qt::AlignLeft);
  auto* summary = textLabel(localised(state.summary), ui::font(TextStyle::callout), Colour::secondaryLabel, content_);
  summary->setObjectName(QStringLiteral("diagnosisSummary"));
  conditionRow->addWidget(summary, 1);
  column->addLayout(conditionRow);
  auto* lineRow = new QBoxLayout(QBoxLayout::LeftToRight);
  rows_[1] = lineRow;
  auto* line = textLabel(qstr(state.line), ui::font(TextStyle::callout), Colour::secondaryLabel, content_);
  line->setObjectName(QStringLiteral("diagnosisLine"));
  lineRow->addWidget(line, 1);
  auto* open = new QPushButton(localised(feature_texts::captureStatus), content_);
  open->setObjectName(QStringLiteral("openCaptureStatus"));
  open->setFont(ui::font(TextStyle::small));
  connect(open, &QPushButton::clicked, this, [this] {
    const auto status = WorkspaceSelection::of(WorkspaceSelection::Kind::captureStatus);
    if (model_.selection() != status) model_.setSelection(status);
  });
  lineRow->addWidget(open, 0, Qt::AlignBottom | Qt::AlignLeft);
  column->addLayout(lineRow);
  layout()->addWidget(content_);
  arrange(width());
}

void DiagnosticsPanelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width());
}

void DiagnosticsPanelView::arrange(int width) {
  // In a narrow column the summary and the button go below, not beside.
  const auto direction = width < 480 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  for (QBoxLayout* row : rows_) {
    if (row != nullptr && row->direction() != direction) row->setDirection(direction);
  }
}

}  // namespace pollwick::ui
