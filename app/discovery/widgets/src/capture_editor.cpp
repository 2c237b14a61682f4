#include "pollwick/ui_discovery/capture_editor.hpp"

#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_discovery/discovery_sidebar.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_discovery/decimal_field.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace ce = discovery_pane::capture_editor_texts;


CaptureEditor::CaptureEditor(Lab& lab, const UUID& sessionID, SessionCapture capture, QWidget* parent)
    : QFrame(parent, Qt::Popup),
      form_(std::make_unique<discovery_pane::CaptureEditorForm>(lab, sessionID, std::move(capture))) {
  setObjectName(QStringLiteral("captureEditor"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(ce::width);
  auto* fields = new QFormLayout;
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

  label_ = new QLineEdit(qstr(form_->capture.label), this);
  label_->setObjectName(QStringLiteral("captureLabel"));
  label_->setAccessibleName(qstr(ce::label));
  fields->addRow(qstr(ce::label), label_);
  condition_ = new QLineEdit(qstr(form_->capture.condition), this);
  condition_->setObjectName(QStringLiteral("captureCondition"));
  condition_->setAccessibleName(qstr(ce::condition));
  condition_->setPlaceholderText(qstr(ce::conditionPlaceholder));
  fields->addRow(qstr(ce::condition), condition_);

  role_ = new QComboBox(this);
  role_->setObjectName(QStringLiteral("captureRole"));
  role_->setAccessibleName(qstr(ce::role));
  for (SessionCaptureRole r : {SessionCaptureRole::baseline, SessionCaptureRole::experiment}) {
    role_->addItem(qstr(discovery_pane::roleTitle(r)), static_cast<int>(r));
  }
  role_->setCurrentIndex(role_->findData(static_cast<int>(form_->capture.role)));
  fields->addRow(qstr(ce::role), role_);
  origin_ = new QComboBox(this);
  origin_->setObjectName(QStringLiteral("captureOrigin"));
  origin_->setAccessibleName(qstr(ce::origin));
  for (SessionCaptureProvenance p : allSessionCaptureProvenances()) {
    origin_->addItem(qstr(discovery_pane::originTitle(p)), static_cast<int>(p));
  }
  origin_->setCurrentIndex(origin_->findData(static_cast<int>(form_->capture.provenance)));
  fields->addRow(qstr(ce::origin), origin_);

  offset_ = new DecimalField(qstr(ce::offset), 3, ce::offsetFieldWidth, this);
  offset_->setObjectName(QStringLiteral("offsetField"));
  offset_->setValue(form_->capture.eventTimeOffset);
  stepper_ = new Stepper(qstr(ce::offset), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                         hundredthsPerStep, this);
  stepper_->setObjectName(QStringLiteral("offsetStepper"));
  stepper_->setScale(2);
  stepper_->setShowsValue(false);
  stepper_->setValue(0);
  auto* offsetRow = new QHBoxLayout;
  offsetRow->addWidget(offset_);
  offsetRow->addWidget(new QLabel(qstr(ce::seconds), this));
  offsetRow->addWidget(stepper_);
  offsetRow->addStretch(1);
  fields->addRow(qstr(ce::offset), offsetRow);
  auto* note = new PlainLabel(qstr(ce::offsetNote), this);
  note->setFont(ui::font(TextStyle::caption));
  note->setWordWrap(true);
  setTextColour(note, Colour::secondaryLabel);
  fields->addRow(note);

  auto* column = new QVBoxLayout(this);
  column->addLayout(fields);
  if (form_->showsTargetDevices()) {
    auto* group = new QGroupBox(qstr(ce::targetDevices), this);
    group->setObjectName(QStringLiteral("targetDevices"));
    auto* list = new QVBoxLayout(group);
    for (const std::string& key : form_->keysInFile()) {
      auto* box = new QCheckBox(qstr(visibleText(key)), group);
      list->addWidget(box);
      switches_ << box;
      connect(box, &QCheckBox::clicked, this, [this, key](bool on) {
        form_->setTarget(key, on);
        refreshSwitches();
      });
    }
    column->addWidget(group);
    refreshSwitches();
  }

  cancel_ = new QPushButton(qstr(ce::cancel), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAutoDefault(false);
  save_ = new QPushButton(qstr(ce::save), this);
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(label_, &QLineEdit::textEdited, this, [this](const QString& s) { form_->capture.label = s.toStdString(); });
  connect(condition_, &QLineEdit::textEdited, this,
          [this](const QString& s) { form_->capture.condition = s.toStdString(); });
  connect(role_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) form_->capture.role = static_cast<SessionCaptureRole>(role_->itemData(index).toInt());
  });
  connect(origin_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) form_->capture.provenance = static_cast<SessionCaptureProvenance>(origin_->itemData(index).toInt());
  });
  connect(offset_, &DecimalField::valueEdited, this, [this](double v) { form_->setOffset(v); });
  connect(stepper_, &Stepper::valueChanged, this, [this](qint64 value) {
    const auto steps = static_cast<int>(value / hundredthsPerStep);
    stepper_->blockSignals(true);
    stepper_->setValue(0);
    stepper_->blockSignals(false);
    form_->stepOffset(steps);
    offset_->setValue(form_->capture.eventTimeOffset);
  });
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
  connect(save_, &QPushButton::clicked, this, [this] {
    // A value typed but not yet read is taken first.
    Q_EMIT offset_->editingFinished();
    form_->save();
    close();
  });
}

CaptureEditor::~CaptureEditor() = default;

void CaptureEditor::refreshSwitches() {
  for (int i = 0; i < switches_.size(); ++i) {
    switches_[i]->setChecked(form_->targetOn(form_->keysInFile()[static_cast<std::size_t>(i)]));
  }
}

}  // namespace pollwick::ui
