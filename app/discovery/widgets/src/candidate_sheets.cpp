#include "pollwick/ui_discovery/candidate_sheets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_discovery/candidate_badges.hpp"
#include "pollwick/ui_discovery/session_settings_sheet.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace dt = discovery_pane::decision_texts;
namespace rt = discovery_pane::register_texts;

// ---- Decision sheet ----

DecisionSheet::DecisionSheet(AppModel& model, DiscoverySession session, CommandCandidate candidate,
                             CandidateStatus status, QWidget* parent)
    : QDialog(parent),
      model_(model),
      session_(std::move(session)),
      candidate_(std::move(candidate)),
      status_(status) {
  setObjectName(QStringLiteral("decisionSheet"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(dt::width);
  const QString title = qstr(discovery_pane::decisionTitle(candidate_.id, status_));
  setWindowTitle(title);

  auto* group = new QGroupBox(title, this);
  group->setObjectName(QStringLiteral("decisionSection"));
  auto* fields = new QFormLayout(group);
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Titles above their fields: the note's title is long.
  fields->setRowWrapPolicy(QFormLayout::WrapAllRows);
  if (status_ == CandidateStatus::manuallyVerified) {
    basis_ = new QComboBox(group);
    basis_->setObjectName(QStringLiteral("verificationBasis"));
    basis_->setAccessibleName(candidateText(dt::verifiedBy));
    for (VerificationBasis basis : allVerificationBases()) {
      basis_->addItem(menuText(candidateText(discovery_pane::basisTitle(basis))));
    }
    fields->addRow(candidateText(dt::verifiedBy), basis_);
    reference_ = new QLineEdit(group);
    reference_->setObjectName(QStringLiteral("decisionReference"));
    reference_->setAccessibleName(candidateText(dt::reference));
    reference_->setPlaceholderText(candidateText(dt::referencePrompt));
    fields->addRow(candidateText(dt::reference), reference_);
    fields->addRow(QString(), candidateCaption(candidateText(dt::verifiedCaption), Colour::secondaryLabel, group));
  }
  note_ = growingField(dt::noteMinimumLines, dt::noteMaximumLines, group);
  note_->setObjectName(QStringLiteral("decisionNoteField"));
  const QString noteTitle = candidateText(discovery_pane::decisionNoteTitle(status_));
  note_->setAccessibleName(noteTitle);
  note_->setPlaceholderText(noteTitle);
  fields->addRow(noteTitle, note_);
  error_ = candidateCaption(QString(), Colour::red, group);
  error_->setObjectName(QStringLiteral("decisionError"));
  error_->hide();
  fields->addRow(QString(), error_);

  const SheetButtons buttons = sheetButtons(this, candidateText(discovery_texts::cancelTitle), "cancelDecision",
                                            candidateText(discovery_pane::decisionButton(status_)), "saveDecision");
  commit_ = buttons.commit;
  connect(commit_, &QPushButton::clicked, this, [this] { save(); });
  auto* column = new QVBoxLayout(this);
  column->addWidget(group);
  column->addStretch(1);
  column->addLayout(buttons.row);
}

void DecisionSheet::save() {
  const auto bases = allVerificationBases();
  const VerificationBasis basis =
      basis_ != nullptr && basis_->currentIndex() >= 0 ? bases[static_cast<std::size_t>(basis_->currentIndex())]
                                                       : VerificationBasis::officialSpecification;
  const std::string reference = reference_ != nullptr ? reference_->text().toStdString() : std::string();
  const auto error = discovery_pane::saveDecision(model_.lab(), session_, candidate_, status_, basis,
                                                  note_->toPlainText().toStdString(), reference);
  if (error) {
    error_->setText(qstr(*error));
    error_->show();
    return;
  }
  accept();
}

// ---- Register sheet ----

RegisterCommandSheet::RegisterCommandSheet(AppModel& model, DiscoverySession session, CommandCandidate candidate,
                                           QWidget* parent)
    : QDialog(parent), model_(model), session_(std::move(session)), candidate_(std::move(candidate)) {
  setObjectName(QStringLiteral("registerCommandSheet"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(rt::width);
  const QString header = qstr(discovery_pane::registerTitle(candidate_.id));
  setWindowTitle(header);
  // The defaults, once, from the profiles as they are now.
  form_ = discovery_pane::defaultForm(model_.lab(), session_, candidate_, QLocale().name().toStdString());

  auto* group = new QGroupBox(header, this);
  group->setObjectName(QStringLiteral("registerSection"));
  auto* fields = new QFormLayout(group);
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

  profile_ = new QComboBox(group);
  profile_->setObjectName(QStringLiteral("registerProfile"));
  profile_->setAccessibleName(candidateText(rt::profile));
  fields->addRow(candidateText(rt::profile), profile_);
  copy_ = new QPushButton(group);
  copy_->setObjectName(QStringLiteral("copyBuiltInProfile"));
  fields->addRow(QString(), copy_);
  connect(copy_, &QPushButton::clicked, this, [this] {
    const auto builtIn = discovery_pane::builtInProfiles(model_.lab(), session_);
    if (builtIn.empty()) return;
    const DeviceProfile chosen = *builtIn.front();
    discovery_pane::createEditableCopy(model_.lab(), chosen, form_);
    refreshProfiles();
  });

  name_ = new QLineEdit(qstr(form_.name), group);
  name_->setObjectName(QStringLiteral("commandName"));
  name_->setAccessibleName(candidateText(rt::commandName));
  name_->setPlaceholderText(candidateText(rt::namePrompt));
  fields->addRow(candidateText(rt::commandName), name_);

  category_ = new QComboBox(group);
  category_->setObjectName(QStringLiteral("commandCategory"));
  category_->setAccessibleName(candidateText(rt::category));
  for (CommandCategory c : allCommandCategories()) category_->addItem(menuText(candidateText(sectionTitle(c))));
  category_->setCurrentIndex(static_cast<int>(form_.category));
  fields->addRow(candidateText(rt::category), category_);
  illumination_ = new QWidget(group);
  illumination_->setObjectName(QStringLiteral("illuminationNote"));
  auto* illuminationRow = new QHBoxLayout(illumination_);
  illuminationRow->setContentsMargins(0, 0, 0, 0);
  auto* warning = new QLabel(illumination_);
  warning->setPixmap(symbolPixmap(rt::illuminationSymbol, 12, colour(Colour::orange), devicePixelRatioF()));
  illuminationRow->addWidget(warning, 0, Qt::AlignTop);
  illuminationRow->addWidget(candidateCaption(candidateText(rt::illuminationNote), Colour::orange, illumination_), 1);
  fields->addRow(QString(), illumination_);

  safety_ = new QComboBox(group);
  safety_->setObjectName(QStringLiteral("commandSafety"));
  safety_->setAccessibleName(candidateText(rt::safetyClass));
  for (SafetyClass s : allSafetyClasses()) safety_->addItem(menuText(candidateText(pollwick::title(s))));
  safety_->setCurrentIndex(static_cast<int>(form_.safety));
  fields->addRow(candidateText(rt::safetyClass), safety_);

  notes_ = growingField(1, rt::safetyNotesMaximumLines, group);
  notes_->setObjectName(QStringLiteral("safetyNotes"));
  notes_->setAccessibleName(candidateText(rt::safetyNotes));
  fields->addRow(candidateText(rt::safetyNotes), notes_);

  if (const auto toggle = discovery_pane::responseToggleTitle(candidate_)) {
    response_ = new QCheckBox(menuText(qstr(*toggle)), group);
    response_->setObjectName(QStringLiteral("expectResponse"));
    response_->setChecked(form_.useResponse);
    fields->addRow(QString(), response_);
    connect(response_, &QCheckBox::toggled, this, [this](bool on) { form_.useResponse = on; });
  }

  auto* timeoutRow = new QHBoxLayout;
  auto* timeoutText = new QLabel(qstr(discovery_pane::timeoutTitle(form_.timeoutMs)), group);
  timeoutText->setObjectName(QStringLiteral("timeoutText"));
  timeout_ = new Stepper(qstr(discovery_pane::timeoutTitle(form_.timeoutMs)), rt::timeoutMinimum, rt::timeoutMaximum,
                         rt::timeoutStep, group);
  timeout_->setObjectName(QStringLiteral("commandTimeout"));
  timeout_->setShowsValue(false);
  timeout_->setValue(form_.timeoutMs);
  timeoutRow->addWidget(timeoutText);
  timeoutRow->addWidget(timeout_);
  timeoutRow->addStretch(1);
  fields->addRow(QString(), timeoutRow);
  connect(timeout_, &Stepper::valueChanged, this, [this, timeoutText](qint64 value) {
    form_.timeoutMs = value;
    timeoutText->setText(qstr(discovery_pane::timeoutTitle(value)));
    timeout_->setAccessibleName(timeoutText->text());
  });

  auto* notice = new QWidget(this);
  auto* noticeColumn = new QVBoxLayout(notice);
  noticeColumn->setContentsMargins(0, 0, 0, 0);
  noticeColumn->addWidget(candidateCaption(candidateText(rt::notSendable), Colour::secondaryLabel, notice));
  error_ = candidateCaption(QString(), Colour::red, notice);
  error_->setObjectName(QStringLiteral("registerError"));
  error_->hide();
  noticeColumn->addWidget(error_);

  const SheetButtons buttons = sheetButtons(this, candidateText(discovery_texts::cancelTitle), "cancelRegister",
                                            candidateText(rt::save), "saveAsCandidate");
  commit_ = buttons.commit;
  connect(commit_, &QPushButton::clicked, this, [this] { save(); });

  auto* column = new QVBoxLayout(this);
  column->addWidget(group);
  column->addWidget(notice);
  column->addStretch(1);
  column->addLayout(buttons.row);

  connect(profile_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (filling_ || index < 0) return;
    const QVariant id = profile_->itemData(index);
    form_.profileID = id.isValid() ? UUID::parse(id.toString().toStdString()) : std::nullopt;
    refreshState();
  });
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    form_.name = text.toStdString();
    refreshState();
  });
  connect(category_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const auto all = allCommandCategories();
    if (index >= 0 && index < static_cast<int>(all.size())) form_.category = all[static_cast<std::size_t>(index)];
    refreshState();
  });
  connect(safety_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const auto all = allSafetyClasses();
    if (index >= 0 && index < static_cast<int>(all.size())) form_.safety = all[static_cast<std::size_t>(index)];
  });
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] { form_.safetyNotes = notes_->toPlainText().toStdString(); });

  // Later changes of the library redraw the picker, never the defaults.
  watch(this, {&model_.lab().profiles}, [this] { refreshProfiles(); });
  refreshProfiles();
}

RegisterCommandSheet::~RegisterCommandSheet() = default;

void RegisterCommandSheet::refreshProfiles() {
  Lab& lab = model_.lab();
  const auto editable = discovery_pane::editableProfiles(lab, session_);
  const auto builtIn = discovery_pane::builtInProfiles(lab, session_);
  filling_ = true;
  profile_->clear();
  if (editable.empty()) profile_->addItem(menuText(qstr(discovery_pane::noEditableProfileEntry(session_))));
  int chosen = 0;
  for (const DeviceProfile* p : editable) {
    if (form_.profileID == p->id) chosen = profile_->count();
    profile_->addItem(menuText(qstr(discovery_pane::profileLabel(*p))), qstr(p->id.text()));
  }
  profile_->setCurrentIndex(chosen);
  filling_ = false;
  copy_->setVisible(editable.empty() && !builtIn.empty());
  if (!builtIn.empty()) copy_->setText(menuText(qstr(discovery_pane::copyButtonTitle(*builtIn.front()))));
  refreshState();
}

void RegisterCommandSheet::refreshState() {
  illumination_->setVisible(form_.category == CommandCategory::illumination);
  commit_->setEnabled(discovery_pane::canSaveRegistration(form_));
}

void RegisterCommandSheet::save() {
  if (!discovery_pane::canSaveRegistration(form_)) return;
  switch (discovery_pane::saveRegistration(model_.lab(), session_, candidate_, form_)) {
    case discovery_pane::RegisterOutcome::nothing: return;
    case discovery_pane::RegisterOutcome::refused:
      error_->setText(qstr(form_.error.value_or(std::string())));
      error_->show();
      return;
    case discovery_pane::RegisterOutcome::saved: accept(); return;
  }
}

}  // namespace pollwick::ui
