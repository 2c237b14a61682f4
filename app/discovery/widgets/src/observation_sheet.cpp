#include "pollwick/ui_discovery/observation_sheet.hpp"

#include <limits>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_discovery/decimal_field.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

namespace ot = discovery_pane::observation_texts;

namespace {

QLabel* sheetCaption(std::string_view text, QWidget* parent) {
  auto* label = new PlainLabel(qstr(text), parent);
  label->setFont(ui::font(TextStyle::caption));
  label->setWordWrap(true);
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

}  // namespace

ObservationSheet::ObservationSheet(Lab& lab, DiscoverySession session, const discovery_pane::ObservationDraft& draft,
                                   std::optional<ObservationEvent> editing, QWidget* parent)
    : QDialog(parent),
      form_(std::make_unique<discovery_pane::ObservationForm>(lab, std::move(session), draft, std::move(editing))) {
  setObjectName(QStringLiteral("observationSheet"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(ot::width);
  setWindowTitle(qstr(form_->header()));

  auto* group = new QGroupBox(qstr(form_->header()), this);
  auto* fields = new QFormLayout(group);
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

  capture_ = new QComboBox(group);
  capture_->setObjectName(QStringLiteral("capturePicker"));
  capture_->setAccessibleName(qstr(ot::capture));
  for (const SessionCapture& c : form_->session().captures) {
    capture_->addItem(qstr(visibleText(discovery_pane::capturePickerTitle(c))), qstr(c.id.text()));
  }
  capture_->setCurrentIndex(-1);
  if (form_->captureID) capture_->setCurrentIndex(capture_->findData(qstr(form_->captureID->text())));
  fields->addRow(qstr(ot::capture), capture_);

  warning_ = new QWidget(group);
  warning_->setObjectName(QStringLiteral("baselineWarning"));
  auto* warningRow = new QHBoxLayout(warning_);
  warningRow->setContentsMargins(0, 0, 0, 0);
  auto* symbol = new QLabel(warning_);
  symbol->setPixmap(symbolPixmap(ot::warningSymbol, 12, colour(Colour::orange), devicePixelRatioF()));
  auto* warningText = new PlainLabel(qstr(ot::baselineWarning), warning_);
  warningText->setFont(ui::font(TextStyle::caption));
  warningText->setWordWrap(true);
  setTextColour(warningText, Colour::orange);
  warningRow->addWidget(symbol, 0, Qt::AlignVCenter);
  warningRow->addWidget(warningText, 1, Qt::AlignVCenter);
  fields->addRow(warning_);

  kind_ = new QComboBox(group);
  kind_->setObjectName(QStringLiteral("kindPicker"));
  kind_->setAccessibleName(qstr(ot::event));
  for (ObservationKind k : allObservationKinds()) {
    kind_->addItem(symbolIcon(discovery_pane::symbolName(k)), qstr(title(k)), static_cast<int>(k));
  }
  kind_->setCurrentIndex(kind_->findData(static_cast<int>(form_->kind())));
  fields->addRow(qstr(ot::event), kind_);

  name_ = new QLineEdit(qstr(form_->label), group);
  name_->setObjectName(QStringLiteral("eventName"));
  name_->setAccessibleName(qstr(ot::name));
  fields->addRow(qstr(ot::name), name_);
  fields->addRow(sheetCaption(ot::nameCaption, group));

  time_ = new DecimalField(qstr(ot::time), ot::timeDecimals, ot::timeFieldWidth, group);
  time_->setObjectName(QStringLiteral("timeField"));
  time_->setValue(form_->time());
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(time_);
  timeRow->addWidget(new QLabel(qstr(ot::seconds), group));
  timeRow->addStretch(1);
  fields->addRow(qstr(ot::time), timeRow);

  correction_ = new DecimalField(qstr(ot::correction), ot::correctionDecimals, ot::correctionFieldWidth, group);
  correction_->setObjectName(QStringLiteral("correctionField"));
  correction_->setValue(form_->correction());
  stepper_ = new Stepper(qstr(ot::correction), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                         hundredthsPerStep, group);
  stepper_->setObjectName(QStringLiteral("correctionStepper"));
  stepper_->setScale(2);
  stepper_->setShowsValue(false);
  stepper_->setValue(0);
  auto* correctionRow = new QHBoxLayout;
  correctionRow->addWidget(correction_);
  correctionRow->addWidget(new QLabel(qstr(ot::seconds), group));
  correctionRow->addWidget(stepper_);
  correctionRow->addStretch(1);
  fields->addRow(qstr(ot::correction), correctionRow);
  fields->addRow(sheetCaption(ot::correctionCaption, group));

  note_ = growingField(1, 3, group);
  note_->setPlainText(qstr(form_->note));
  note_->setObjectName(QStringLiteral("noteField"));
  note_->setAccessibleName(qstr(ot::note));
  fields->addRow(qstr(ot::note), note_);

  const SheetButtons buttons =
      sheetButtons(this, qstr(ot::cancel), "cancelButton", qstr(form_->commitTitle()), "commitButton");
  commit_ = buttons.commit;

  auto* column = new QVBoxLayout(this);
  column->addWidget(group);
  column->addLayout(buttons.row);

  connect(capture_, &QComboBox::currentIndexChanged, this, [this](int index) {
    form_->captureID = index < 0 ? std::nullopt : UUID::parse(capture_->itemData(index).toString().toStdString());
    refresh();
  });
  connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    form_->setKind(static_cast<ObservationKind>(kind_->itemData(index).toInt()));
    name_->setText(qstr(form_->label));
    refresh();
  });
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    form_->label = text.toStdString();
    refresh();
  });
  connect(time_, &DecimalField::valueEdited, this, [this](double v) { form_->setTime(v); });
  connect(correction_, &DecimalField::valueEdited, this, [this](double v) { form_->setCorrection(v); });
  connect(stepper_, &Stepper::valueChanged, this, [this](qint64 value) {
    // Each step moves the correction from its current value, not a rounded one.
    const auto steps = static_cast<int>(value / hundredthsPerStep);
    stepper_->blockSignals(true);
    stepper_->setValue(0);
    stepper_->blockSignals(false);
    form_->stepCorrection(steps);
    correction_->setValue(form_->correction());
  });
  connect(note_, &QPlainTextEdit::textChanged, this, [this] { form_->note = note_->toPlainText().toStdString(); });
  connect(commit_, &QPushButton::clicked, this, [this] {
    if (!form_->canCommit()) return;
    form_->commit();
    accept();
  });
  refresh();
}

ObservationSheet::~ObservationSheet() = default;

void ObservationSheet::refresh() {
  warning_->setVisible(form_->showsBaselineWarning());
  commit_->setEnabled(form_->canCommit());
}

}  // namespace pollwick::ui
